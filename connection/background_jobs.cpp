// The main window's background jobs.

#include "connection/background_jobs.h"

#include "connection/promotion_schedule.h"
#include "foundation/clock.h"
#include "foundation/console_url.h"
#include "foundation/globals.h"
#include "foundation/txt_file_log.h"
#include "platform/os/url_protocol.h"

namespace {

// Runs the main window's recurring work as named jobs on timers. CreateAndStartAllThreads
// registers the standing jobs through add(), and the Start... methods add loaders on demand. Each
// job waits its period, runs its pass and arms the timer again until the pass returns false or
// Stop() is called. The window asks for work by setting atomic flags, which a later pass reads.
// Results go back through the window, cloud, store and companion ports, and the hooks must be
// given before the jobs start.
constexpr int kStatePeriodMs = 100;
constexpr int kSessionTypePeriodMs = 2000;
constexpr int kWatchdogPeriodMs = 1000;
constexpr int kInboxPeriodMs = 1000;
constexpr int kBadgePeriodMs = 10000;
constexpr int kPurgeDelayMs = 300000;
constexpr int kPromoFetchPeriodMs = 10000;
constexpr int kLoaderPeriodMs = 100;
const char kJobsEventCode[] = "JOBS";

}  // namespace

// --------------------------------------------------------------------------------- one job

TBackgroundJob::TBackgroundJob(QString name, IGatewayTimers& timers, int periodMs, std::function<bool()> pass)
    : name_(std::move(name)), timer_(timers.Create()), periodMs_(periodMs), pass_(std::move(pass)) {}

// The timer's callback holds a bare pointer to this job, so the timer has to be stopped before the
// job is freed.
TBackgroundJob::~TBackgroundJob() { Stop(); }

// A second call on a running job does nothing, which keeps one chain of timer shots per job. The
// first pass comes one full period after the start; a caller that needs it sooner runs the pass
// itself, as the badge job does.
void TBackgroundJob::Start() {
  if (running_) return;
  running_ = true;
  GF_Log(QStringLiteral("[") + name_ + QStringLiteral(".Begin] "));
  schedule();
}

// Reached from the owner, from the destructor and from schedule() when a pass is done. The
// running_ test makes repeated calls harmless, so each Begin line in the log gets at most one End
// line.
void TBackgroundJob::Stop() {
  if (!running_) return;
  running_ = false;
  timer_->Stop();
  GF_Log(QStringLiteral("[") + name_ + QStringLiteral(".End] "));
}

// Arms the timer for one pass and calls itself again after that pass. The next period therefore
// counts from the end of the pass: a 100 ms job whose pass takes 40 ms starts about every 140 ms,
// and passes never overlap.
void TBackgroundJob::schedule() {
  timer_->Start(periodMs_, [this] {
    if (!running_) return;
    // Stays true when the pass throws, so an exception costs one pass and not the job.
    bool again = true;
    ++passes;
    try {
      again = pass_();
    } catch (const std::exception& e) {
      // A failed pass is logged; the job goes on.
      GF_Log(QStringLiteral("[") + name_ + QStringLiteral(".Execute] EX ") + QString::fromUtf8(e.what()), true);
    }
    // The pass may have stopped its own job; arming the timer again here would bring it back to
    // life.
    if (!running_) return;
    if (again) schedule();
    else Stop();
  });
}

// ------------------------------------------------------------------------- promotions

int GF_PromotionToShow(const QList<TMarketingMessage>& list, const QList<TPromotionCounter>& counters,
                       const QDateTime& nowUtc, bool operatorLoggedIn) {
  // Receiver kinds are 1 for a logged-in operator and 0 for everybody else, the same values
  // GetPromoNotificationsPass sends with its request. A list fetched before a login or logout thus
  // ends the walk at its first message for the other kind.
  const int otherKind = operatorLoggedIn ? 0 : 1;
  for (int i = 0; i < list.size(); ++i) {
    const TMarketingMessage& m = list.at(i);
    if (m.receiverType == otherKind) return -1;
    if (m.eventCode != QLatin1String(kJobsEventCode)) continue;
    if (!(m.startUtc <= nowUtc && nowUtc <= m.endUtc)) continue;
    // A message that may be shown no times is never shown (and is no division by zero).
    if (m.occurrences <= 0) continue;
    const qint64 periodDays = m.startUtc.daysTo(m.endUtc);
    // Spreads the showings evenly over the period, at least one day apart. A 10-day period with 3
    // occurrences gives 10 / 3 = 3 days; with 20 occurrences it gives 1 day, since the division
    // would yield 0.
    const qint64 intervalDays = m.occurrences > periodDays ? 1 : periodDays / m.occurrences;
    const TPromotionCounter* counter = nullptr;
    // The loop runs to the end, so among counters with the same id the last one counts.
    for (const TPromotionCounter& c : counters)
      if (c.id == m.id) counter = &c;
    // A message without a counter has not been shown yet and is due at once.
    if (!counter) return i;
    // With 3 occurrences over 10 days, a message shown once on the 1st at noon is due again from
    // the 4th at noon. One that is used up or not yet due does not end the walk; the next message
    // gets its chance.
    if (counter->shown < m.occurrences &&
        (counter->shown == 0 || counter->lastShown.addSecs(intervalDays * 86400) <= nowUtc))
      return i;
  }
  return -1;
}

// ------------------------------------------------------------------------------ the jobs

TBackgroundJobs::TBackgroundJobs(IConnectionEnvironment& env, IConnectionWindow& window, ICloudCalls& cloud,
                                 ICompanionPrograms& companions, IConnectionStore& store, IGatewayTimers& timers,
                                 TBackgroundHooks hooksIn)
    : hooks(std::move(hooksIn)),
      env_(env),
      window_(window),
      cloud_(cloud),
      companions_(companions),
      store_(store),
      timers_(timers) {}

TBackgroundJobs::~TBackgroundJobs() { TerminateAllThread(); }

void TBackgroundJobs::log(const QString& line, bool always) const { GF_Log(line, always); }

// Names are unique: adding a name again stops and drops the old job, and the new one starts with a
// full period. Jobs are held by pointer, so growth of the vector does not move a job whose timer
// callback points to it. The returned pointer is valid until the name is added again.
TBackgroundJob* TBackgroundJobs::add(const QString& name, int periodMs, std::function<bool()> pass) {
  removeJob(name);
  jobs_.push_back(std::make_unique<TBackgroundJob>(name, timers_, periodMs, std::move(pass)));
  jobs_.back()->Start();
  return jobs_.back().get();
}

void TBackgroundJobs::removeJob(const QString& name) {
  for (auto it = jobs_.begin(); it != jobs_.end(); ++it)
    if ((*it)->Name() == name) {
      (*it)->Stop();
      jobs_.erase(it);
      return;
    }
}

TBackgroundJob* TBackgroundJobs::Job(const QString& name) const {
  for (const auto& j : jobs_)
    if (j->Name() == name) return j.get();
  return nullptr;
}

QStringList TBackgroundJobs::RunningJobs() const {
  QStringList out;
  for (const auto& j : jobs_)
    if (j->Running()) out << j->Name();
  return out;
}

// Reports by group: a single absent hook, such as clientState, is enough to list "connection
// state" once. Hooks that are not asked for here are optional, and the code that uses them has a
// fallback or skips the step.
QStringList TBackgroundJobs::MissingHooks() const {
  QStringList missing;
  const auto need = [&missing](bool given, const char* name) {
    if (!given) missing << QString::fromLatin1(name);
  };
  need(bool(hooks.updateStateLabel) && bool(hooks.stateChanged) && bool(hooks.labelChanged) && bool(hooks.clientState),
       "connection state");
  need(bool(hooks.multiUser) && bool(hooks.isRemoteSession), "session-type watch");
  need(bool(hooks.consoleAgentRunning) && bool(hooks.writeConsoleAgentFile) && bool(hooks.callConsoleAgent),
       "console agent");
  need(bool(hooks.pendingConsoleConnection) && bool(hooks.clearPendingConsoleConnection), "console link");
  return missing;
}

void TBackgroundJobs::CreateAndStartAllThreads() {
  // The watch runs only on a multi-user system when the program starts in a local session. It
  // looks for the change from local to remote, so a start inside a remote session needs no watch.
  if (hooks.multiUser && hooks.multiUser() && !(hooks.isRemoteSession && hooks.isRemoteSession())) {
    add(QStringLiteral("TTHControlTypeSession"), kSessionTypePeriodMs, [this] {
      // Tested before the session type, so that no restart is triggered once the flag is set.
      if (_CloseAllTask.load()) return false;
      if (hooks.isRemoteSession && hooks.isRemoteSession()) {
        log(QStringLiteral("[TTHControlTypeSession.Execute] session changed :restart Morvane Remote"));
        window_.RebootMorvaneRemote();
        return false;
      }
      return true;
    });
  }
  add(QStringLiteral("TTHUdateLabelConnectionState"), kStatePeriodMs, [this] {
    // A state change takes precedence because UpdateState() refreshes the label itself, with the
    // balloon. The second branch redraws only the label, without a balloon, and only while the
    // window is visible.
    if (hooks.stateChanged && hooks.stateChanged()) UpdateState();
    else if (hooks.labelChanged && hooks.labelChanged() && window_.IsVisible() && hooks.updateStateLabel)
      hooks.updateStateLabel(false);
    return true;
  });
  // Decided once per start of the jobs. An empty hook counts as not started separately, so the
  // watchdog then looks after the file viewer, and the chat along with it.
  controlFileViewer_ = !(hooks.fileViewerStartedSeparately && hooks.fileViewerStartedSeparately());
  watchdogFirstPass_ = true;
  add(QStringLiteral("TTHControlIfPipeProgramIsACtive"), kWatchdogPeriodMs, [this] { return ControlIfPipeProgramIsACtivePass(); });
  add(QStringLiteral("TTHStartInboxViewerProgramAndSincronizeInvite"), kInboxPeriodMs, [this] { return InboxPass(); });
  add(QStringLiteral("TTHClearOldSqlLiteDbData"), kPurgeDelayMs, [this] { return ClearOldSqlLiteDbDataPass(); });
  // An empty hook counts as enabled.
  if (!hooks.invitationsEnabled || hooks.invitationsEnabled()) {
    BadgePass();  // the first pass runs at once
    add(QStringLiteral("TTHShowUpdateBellButtonBadge"), kBadgePeriodMs, [this] { return BadgePass(); });
  }
  // Makes the first fetch pass read the user's usage type from the store again.
  promoUsageRead_ = false;
  add(QStringLiteral("TTHGetPromoNotifications"), kPromoFetchPeriodMs, [this] { return GetPromoNotificationsPass(); });
  add(QStringLiteral("TTHShowPromoNotifications"), GF_PromotionShowPeriodMs(),
      [this] { return ShowPromoNotificationsPass(); });
}

// A job with a single pass, 100 ms after its creation. The flag outlives the job, so creating the
// job again after that pass registers nothing.
void TBackgroundJobs::CreateRegistryKeyJob() {
  add(QStringLiteral("TTHSetRegistryKeyForHookExecution"), kLoaderPeriodMs, [this] {
    if (!_hookRegKeyWritten.load()) {
      const QString failure =
          QStringLiteral("[TTHSetRegistryKeyForHookExecution.SetRegistryKeyForHookExecution] error raised, with message : ");
      try {
        if (hooks.registerUrlProtocol) {
          hooks.registerUrlProtocol();
        } else {
          // The links of the web console open this program: this user's handler for them.
          QString scheme = QString::fromLatin1(kConsoleUrlScheme);
          scheme.chop(3);  // "://"
          const UrlProtocolRegistration done = PF_RegisterUrlProtocol(scheme, GF_State()->GV_AppFileName);
          if (!done.ok) log(failure + done.error, true);
        }
      } catch (const std::exception& e) {
        log(failure + QString::fromUtf8(e.what()), true);
      }
      // Set after a failure too: the error is logged and the registration is not tried again in
      // this run.
      _hookRegKeyWritten = true;
    }
    return false;  // once is all it does
  });
}

// Stops the jobs but keeps them in the list, so Job() still finds them while RunningJobs() comes
// back empty.
void TBackgroundJobs::TerminateAllThread() {
  for (auto& j : jobs_) j->Stop();
}

// The ids and the flag are set before the job is added, so its first pass finds a request waiting.
// The job then keeps running, and setting the flag again asks for the same hosts once more.
void TBackgroundJobs::StartHistoryHostsConnectionState(const QString& hostIds) {
  historyHostIds_ = hostIds;
  _updateHistoryConnStatus = true;
  add(QStringLiteral("TTHUpdateHistoryHostsConnectionState"), kLoaderPeriodMs, [this] {
    // With no ids the flag stays set, and the request is kept for a later pass.
    if (!_updateHistoryConnStatus.load() || historyHostIds_.isEmpty()) return true;
    // Cleared before the call, so a request made while the answer is on its way is served by a
    // later pass.
    _updateHistoryConnStatus = false;
    cloud_.HostsInHistoryStatus(historyHostIds_, [this](bool ok, const QStringList& states) {
      if (ok && !states.isEmpty()) window_.ShowHistoryHostStates(states);
    });
    return true;
  });
}

void TBackgroundJobs::StartLoadAddressBook(const QString& sender) {
  addressBookSender_ = sender;
  _updateLoadAddressBook = true;
  add(QStringLiteral("TTHLoadAddressBook"), kLoaderPeriodMs, [this] {
    // Reading and clearing the flag in one step means that a request raised during the load is not
    // lost; the next pass takes it.
    if (!_updateLoadAddressBook.exchange(false)) return true;
    window_.LoadAddressBook(addressBookSender_);
    return true;
  });
}

void TBackgroundJobs::StartLoadComputersInGroup() {
  _updateLoadComputersInGroup = true;
  add(QStringLiteral("TTHLoadComputersInGroup"), kLoaderPeriodMs, [this] {
    if (!_updateLoadComputersInGroup.exchange(false)) return true;
    window_.LoadComputersInGroup();
    return true;
  });
}

// -------------------------------------------------------------------------------- passes

void TBackgroundJobs::UpdateState() {
  // Without the hook the state counts as disconnected, and only the label is refreshed.
  const CT_TClientState state = hooks.clientState ? hooks.clientState() : CT_TClientState::Disconnected;
  if (hooks.updateStateLabel) hooks.updateStateLabel(true);
  if (state != CT_TClientState::Connected) return;
  // Caught here so that a failed address-book entry does not keep the console agent and the
  // pending connection below from being handled.
  try {
    if (hooks.rebrandingAddToBook) hooks.rebrandingAddToBook();
  } catch (const std::exception& e) {
    log(QStringLiteral("[TTHUdateLabelConnectionState.UpdateStateLabel] - Error first ") + QString::fromUtf8(e.what()), true);
  }
  if (hooks.consoleAgentRunning && hooks.consoleAgentRunning()) {
    try {
      if (hooks.writeConsoleAgentFile) hooks.writeConsoleAgentFile();
    } catch (const std::exception& e) {
      log(QStringLiteral("[TTHUdateLabelConnectionState.UpdateStateLabel.CT_TClientState.Connected] - error ") +
              QString::fromUtf8(e.what()),
          true);
    }
    // Also after a failed write: the agent then reads what it has.
    if (hooks.callConsoleAgent) hooks.callConsoleAgent();
  }
  if (!hooks.pendingConsoleConnection) return;
  const auto pending = hooks.pendingConsoleConnection();
  // Both ID and password are needed; with one of them empty nothing is asked and nothing is
  // cleared.
  if (pending.first.isEmpty() || pending.second.isEmpty()) return;
  // The ID is used up before the question is shown, so another state change while the question is
  // open does not ask again. The password is kept for the connect button.
  if (hooks.clearPendingConsoleConnection) hooks.clearPendingConsoleConnection(true);
  // The request came from an address any web page can open: the user says whether to connect.
  const QString id = pending.first;
  // The answer arrives later through the callback, after this method has returned, which is why
  // the lambda holds its own copy of the ID.
  window_.AskYesNo(env_.Translate(QStringLiteral("Notice")),
                   env_.Translate(QStringLiteral("Do you want to connect to @1 ?"), {id}), [this, id](bool yes) {
                     if (!yes) {
                       // The password must not stay behind for a connection the user did not want.
                       if (hooks.clearPendingConsoleConnection) hooks.clearPendingConsoleConnection(false);
                       return;
                     }
                     log(QStringLiteral("[TTHUdateLabelConnectionState.UpdateStateLabel.CT_TClientState.Connected] - Automatic Connection to HOST: ") +
                             id,
                         true);
                     window_.SetTargetIdText(id);
                     window_.ClickConnectButton();
                   });
}

// The bridge is restarted whenever the desktop is usable; the file viewer and the chat also wait
// until the user's environment is ready. The pass always returns true, so the watch goes on until
// the job is stopped.
bool TBackgroundJobs::ControlIfPipeProgramIsACtivePass() {
  if (!window_.DesktopUsable()) return true;
  watchdogFirstPass_ = false;
  if (!companions_.IsRunning(TCompanion::PipeBridge)) {
    log(QStringLiteral("[TTHControlIfPipeProgramIsACtive.Execute] NOT RUNNNIG AppPipeBrigde ( ") +
        QString::number(companions_.Pid(TCompanion::PipeBridge)) + QStringLiteral(" )"));
    companions_.Start(TCompanion::PipeBridge);
  }
  if (controlFileViewer_ && store_.UserEnvironmentReady()) {
    if (!companions_.IsRunning(TCompanion::FileTransferViewer)) {
      log(QStringLiteral("[TTHControlIfPipeProgramIsACtive.Execute] NOT RUNNNIG HostViewer ( ") +
          QString::number(companions_.Pid(TCompanion::FileTransferViewer)) + QStringLiteral(" )"));
      companions_.Start(TCompanion::FileTransferViewer);
    }
    if (!companions_.IsRunning(TCompanion::Chat)) {
      log(QStringLiteral("[TTHControlIfPipeProgramIsACtive.Execute] NOT RUNNNIG MRChat ( ") +
          QString::number(companions_.Pid(TCompanion::Chat)) + QStringLiteral(" )"));
      companions_.Start(TCompanion::Chat);
    }
  }
  return true;
}

bool TBackgroundJobs::InboxPass() {
  if (!window_.DesktopUsable() || !store_.UserEnvironmentReady()) return true;
  const bool running = companions_.IsRunning(TCompanion::Inbox);
  // With the inbox running, or with no permission to start it, all that is left is to serve a
  // refresh request. A request that arrives together with a start stays set and is served by the
  // next pass, a second later.
  if (running || !_allowStartInboxViewer.load()) {
    if (_callmetorefreshlist.exchange(false)) {
      log(QStringLiteral("[TTHControlIfInboxViewerProgramIsActive.Execute] refreshList "), true);
      companions_.SendInviteList();
    }
    return true;
  }
  log(QStringLiteral("[TTHControlIfInboxViewerProgramIsActive.Execute] GV_PID_InboxViewer OLD pid ") +
          QString::number(companions_.Pid(TCompanion::Inbox)),
      true);
  log(QStringLiteral("[TTHControlIfInboxViewerProgramIsActive.Execute] startinboxViewer"), true);
  companions_.Start(TCompanion::Inbox);
  // One permission is good for one start, so an inbox the user closes is not reopened until the
  // flag is set again.
  _allowStartInboxViewer = false;
  return true;
}

bool TBackgroundJobs::BadgePass() {
  if (!window_.DesktopUsable() || !store_.UserEnvironmentReady()) return true;
  const int count = store_.CountNotViewedInvite();
  QString hint;
  if (count == 1) hint = env_.Translate(QStringLiteral("You have a new invite"));
  else if (count > 1) hint = env_.Translate(QStringLiteral("You have @1 new invites"), {QString::number(count)});
  // A count of zero or less shows as 0 with an empty hint.
  window_.ShowInviteBadge(qMax(0, count), hint);
  return true;
}

bool TBackgroundJobs::ClearOldSqlLiteDbDataPass() {
  // Without the user's database by now the purge waits another period.
  if (!store_.UserEnvironmentReady()) return true;
  if (store_.PurgeOldRows()) {
    log(QStringLiteral("[TTHClearOldSqlLiteDbData.ClearOldSqlLiteDbData] DeleteOldHistoryRercord"));
    log(QStringLiteral("[TTHClearOldSqlLiteDbData.ClearOldSqlLiteDbData] DeleteExpiredInvite"));
  } else {
    log(QStringLiteral("[TTHClearOldSqlLiteDbData.ClearOldSqlLiteDbData] error raised, with message : the database cannot be used"));
  }
  // Done after one attempt, whether or not it succeeded; the purge runs again only when the jobs
  // are started anew.
  return false;
}

bool TBackgroundJobs::GetPromoNotificationsPass() {
  if (!store_.UserEnvironmentReady()) return true;
  // The store is asked once per start of the jobs; later passes use the remembered answer.
  if (!promoUsageRead_) {
    promoUsageRead_ = true;
    mostlyController = store_.MostUsageType() == QLatin1String("C");
  }
  if (!mostlyController.load() || !_AllowDownloadMarketingMessageList.load()) return true;
  // The day has two halves with a flag each: 11:59 still uses the morning flag, 12:00 the
  // afternoon one.
  const bool am = MorvaneClock::now().time().hour() < 12;
  std::atomic<bool>& halfFlag = am ? _morningMarketingMessage : _afternoonMarketingMessage;
  // The first pass in a half sets the flag and goes on to fetch; later ones turn back here. It is
  // set before the answer is known, so a failed call is not repeated while the flag stays set.
  if (halfFlag.exchange(true)) return true;
  log(QStringLiteral("[TTHGetPromoNotifications.GetMarketingMessageList] START "));
  const int receiver = hooks.operatorLoggedIn && hooks.operatorLoggedIn() ? 1 : 0;
  cloud_.MarketingMessages(receiver, [this](bool ok, const QList<TMarketingMessage>& list) {
    // A failed call leaves the earlier list in place.
    if (ok) GV_MarketingMessageList = list;
  });
  return true;
}

bool TBackgroundJobs::ShowPromoNotificationsPass() {
  if (!store_.UserEnvironmentReady()) return true;
  if (!mostlyController.load() || !window_.PromotionsSwitchOn() || window_.IsMinimized() || !window_.IsVisible() ||
      GV_MarketingMessageList.isEmpty())
    return true;
  QList<TPromotionCounter> counters;
  // Read afresh in every pass, so that the showing recorded below counts the next time a promotion
  // is chosen.
  for (const auto& c : store_.MarketingCounters()) counters.append({c.first, c.second.first, c.second.second});
  const bool loggedIn = hooks.operatorLoggedIn && hooks.operatorLoggedIn();
  const int index = GF_PromotionToShow(GV_MarketingMessageList, counters, MorvaneClock::now().toUTC(), loggedIn);
  if (index < 0) return true;
  window_.ShowMarketingMessage(GV_MarketingMessageList.at(index).url);
  store_.MarketingShown(GV_MarketingMessageList.at(index).id);
  return true;
}
