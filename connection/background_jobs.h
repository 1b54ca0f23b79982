#pragma once
// The main window's background work: the connection-state label, the watchdog of the
// companion programs, the inbox and its badge, the purge of old rows, the promotion messages,
// the URL protocol registration, the history host states, the address-book loaders and the
// session-type watch.
//
// Each is a TBackgroundJob: a pass that runs every period on the user-interface thread (where
// all of this work touches the window anyway), driven by a timer of IGatewayTimers and timed
// with the injected clock, so a test fires the passes by hand. A job stops when told to or
// when its pass says it is done; stopping cancels its timer at once, so no pass runs after
// Stop() and nothing a job uses is freed under it. The request flags are atomics, set by the
// window and read by the passes.

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "connection/connection_environment.h"
#include "connection/connection_ports.h"
#include "connection/connection_services.h"
#include "connection/gateway_socket.h"

class TBackgroundJob {
 public:
  // `pass` runs every periodMs; it returns false when the job is done.
  TBackgroundJob(QString name, IGatewayTimers& timers, int periodMs, std::function<bool()> pass);
  ~TBackgroundJob();
  void Start();
  void Stop();
  bool Running() const { return running_; }
  const QString& Name() const { return name_; }
  int PeriodMs() const { return periodMs_; }
  int passes = 0;

 private:
  void schedule();
  QString name_;
  std::unique_ptr<IGatewayTimer> timer_;
  int periodMs_;
  std::function<bool()> pass_;
  bool running_ = false;
};

// The promotion to show now, or -1: the walk stops at the first message for the other kind of
// user; messages that are not "JOBS", out of their period or without occurrences are passed by.
struct TPromotionCounter {
  QString id;
  int shown = 0;
  QDateTime lastShown;
};
int GF_PromotionToShow(const QList<TMarketingMessage>& list, const QList<TPromotionCounter>& counters,
                       const QDateTime& nowUtc, bool operatorLoggedIn);

// What the jobs need of the program beyond the ports.
struct TBackgroundHooks {
  std::function<void(bool showBalloon)> updateStateLabel;  // the link's label (and balloon)
  std::function<bool()> stateChanged;                       // _updateStatus
  std::function<bool()> labelChanged;                       // _updateLabelStatus
  std::function<CT_TClientState()> clientState;
  // Connected: the once-per-run rebranding address-book entry; while the console agent runs,
  // its data file and then its call; the pending console connection (a "morvaneremote"
  // address), whose ID is used up once asked about and whose password stays for the connect
  // button only when the user agreed (false: both are dropped).
  std::function<void()> rebrandingAddToBook;
  std::function<bool()> consoleAgentRunning;
  std::function<void()> writeConsoleAgentFile;
  std::function<void()> callConsoleAgent;
  std::function<QPair<QString, QString>()> pendingConsoleConnection;  // ID, password
  std::function<void(bool keepPassword)> clearPendingConsoleConnection;
  // The one-off URL protocol registration; empty: this user's desktop entry for the
  // console links, made the default handler (platform/os/url_protocol.h).
  std::function<bool()> registerUrlProtocol;
  std::function<bool()> isRemoteSession;      // the session-type watch
  std::function<bool()> operatorLoggedIn;
  std::function<bool()> fileViewerStartedSeparately;  // "pid_viewer.ini"
  std::function<bool()> invitationsEnabled;
  std::function<bool()> multiUser;
};

class TBackgroundJobs {
 public:
  TBackgroundJobs(IConnectionEnvironment& env, IConnectionWindow& window, ICloudCalls& cloud,
                  ICompanionPrograms& companions, IConnectionStore& store, IGatewayTimers& timers,
                  TBackgroundHooks hooks);
  ~TBackgroundJobs();

  void CreateAndStartAllThreads();
  // The URL registration, created last by the window's start-up.
  void CreateRegistryKeyJob();
  void TerminateAllThread();
  // The history page and the address book start their loaders on demand.
  void StartHistoryHostsConnectionState(const QString& hostIds);
  void StartLoadAddressBook(const QString& sender);
  void StartLoadComputersInGroup();
  TBackgroundJob* Job(const QString& name) const;
  // What the program gives the jobs; the window sets its part before the jobs start.
  TBackgroundHooks hooks;
  QStringList RunningJobs() const;
  // The hooks the program has to give before the jobs start (empty: all given); the program's
  // composition refuses to start without them.
  QStringList MissingHooks() const;

  // Request flags.
  std::atomic<bool> _hookRegKeyWritten{false};
  std::atomic<bool> _updateHistoryConnStatus{false};
  std::atomic<bool> _updateLoadAddressBook{false};
  std::atomic<bool> _updateLoadComputersInGroup{false};
  std::atomic<bool> _morningMarketingMessage{false};
  std::atomic<bool> _afternoonMarketingMessage{false};
  std::atomic<bool> _AllowDownloadMarketingMessageList{false};
  std::atomic<bool> _allowStartInboxViewer{false};
  std::atomic<bool> _callmetorefreshlist{false};
  std::atomic<bool> _CloseAllTask{false};
  std::atomic<bool> mostlyController{false};
  QList<TMarketingMessage> GV_MarketingMessageList;

  // The passes (public for tests).
  void UpdateState();
  bool ControlIfPipeProgramIsACtivePass();
  bool InboxPass();
  bool BadgePass();
  bool ClearOldSqlLiteDbDataPass();
  bool GetPromoNotificationsPass();
  bool ShowPromoNotificationsPass();

 private:
  TBackgroundJob* add(const QString& name, int periodMs, std::function<bool()> pass);
  void removeJob(const QString& name);
  void log(const QString& line, bool always = false) const;

  IConnectionEnvironment& env_;
  IConnectionWindow& window_;
  ICloudCalls& cloud_;
  ICompanionPrograms& companions_;
  IConnectionStore& store_;
  IGatewayTimers& timers_;
  std::vector<std::unique_ptr<TBackgroundJob>> jobs_;
  bool controlFileViewer_ = true;
  bool watchdogFirstPass_ = true;
  bool promoUsageRead_ = false;
  QString historyHostIds_;
  QString addressBookSender_;
};
