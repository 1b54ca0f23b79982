#pragma once
// The update check: asks the cloud which program version is the latest published one, keeps
// the answer, and compares it with the running version.
//
// The request itself is the cloud client's (a one-shot REST thread); the main program installs
// a factory for it with GF_SetVersionQueryFactory, so this unit does not depend on the client.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/looping_thread.h"
#include "foundation/process_helpers.h"

// The answer of one version request.
struct TVersionQueryResult {
  bool ok = false;
  CT_ProgramVersionInfo version_info;  // all zero on failure
  QString version_number;
  QString priority;
  QString link;
};

// One request, started once and polled until finished.
class IVersionQuery {
 public:
  virtual ~IVersionQuery() = default;
  virtual void start() = 0;
  virtual bool finished() const = 0;
  virtual TVersionQueryResult result() const = 0;
};
void GF_SetVersionQueryFactory(std::function<std::unique_ptr<IVersionQuery>()> factory);

// What the last request reported.
struct TPublishedVersion {
  CT_ProgramVersionInfo GV_LastPublishedVersion;
  QString GV_LastPublishedVersionNumber;
  QString GV_LastPublishedVersionLink;
};
TPublishedVersion GF_LastPublishedVersion();

// Major followed by minor, release and build each written with at least three digits, read as
// one number: 4.7.2.8 -> 4007002008.
int64_t GF_VersionNumberForCompare(int major, int minor, int release, int build);

// The published version is newer than the running one.
bool GF_IsNewVersionAvailable();
// Asks the cloud (waiting at most timeoutMs, events dispatched on the user-interface thread),
// stores the answer and returns the priority of a newer version, else -1.
int GF_ControlUpdate(int timeoutMs = 120000);

// The console update run: checks and, when a newer version exists, hands its link to the
// updater hook (the inter-process link's update).
void GF_SetUpdaterHook(std::function<void(const QString& link)> hook);
void GF_RunConsoleUpdate();

// The one-shot update check of the main window: started by its owner, it waits delayMs (in
// 50-ms slices, so a stop request ends it at once), asks the cloud once (GF_ControlUpdate,
// without dispatching events: it runs off the user-interface thread), and hands the result
// (-1 or the priority of a newer version) to OnResult on the user-interface thread, queued.
// Nothing is reported when it was stopped first. The owner stops it with terminate() and
// waitFor() (the destructor does both).
class TTHCheckUpdate : public TLoopingThread {
 public:
  explicit TTHCheckUpdate(int delayMs = 3000, int requestTimeoutMs = 120000);
  ~TTHCheckUpdate() override;
  std::function<void(int priority)> OnResult;

 protected:
  void execute() override;

 private:
  int _delayMs;
  int _requestTimeoutMs;
};
