#pragma once
// The cloud client seen from the main block: the version request and the endpoints. Kept in
// its own unit because the cloud client's records share names with the foundation's.

#include <QString>

struct TCloudVersionAnswer {
  bool ok = false;
  int major = 0, minor = 0, release = 0, build = 0, priority = 0;
  bool isBeta = false;
  QString number;
  QString priorityText;
  QString link;
  QString sha256;
};

// Starts one version request; poll with cloudVersionRequestFinished, then take the answer.
void* startCloudVersionRequest();
bool cloudVersionRequestFinished(void* request);
TCloudVersionAnswer takeCloudVersionAnswer(void* request);
void freeCloudVersionRequest(void* request);

// Hands the REST endpoints of the start-up state to the cloud client.
void forwardEndpointsToCloudClient(const QString& restUrl, int restPort, const QString& restPath,
                                   const QString& authUrl, int authPort, const QString& authPath);
