#pragma once
// The cloud client seen from the main block: the version request and the endpoints. Kept in
// its own unit because the cloud client's records share names with the foundation's.

#include <QString>

#include <memory>

struct TCloudVersionAnswer {
  bool ok = false;
  int major = 0, minor = 0, release = 0, build = 0, priority = 0;
  bool isBeta = false;
  QString number;
  QString priorityText;
  QString link;
  QString sha256;
};

class TRestThread;

// One version request, started at creation; poll Finished, then take the answer. Destroying
// it ends the request's thread.
class TCloudVersionRequest {
 public:
  TCloudVersionRequest();
  ~TCloudVersionRequest();
  TCloudVersionRequest(const TCloudVersionRequest&) = delete;
  TCloudVersionRequest& operator=(const TCloudVersionRequest&) = delete;

  bool Finished() const;
  TCloudVersionAnswer Answer() const;

 private:
  std::unique_ptr<TRestThread> thread_;
};

// Hands the REST endpoints of the start-up state to the cloud client.
void forwardEndpointsToCloudClient(const QString& restUrl, int restPort, const QString& restPath,
                                   const QString& authUrl, int authPort, const QString& authPath);
