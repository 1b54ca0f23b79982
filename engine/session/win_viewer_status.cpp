// The viewer's status: every way it changes inside the control, and the watchdog that
// follows it (frozen pictures, announced disconnections, reconnection).

#include "engine/session/text_command.h"
#include "engine/session/win_viewer.h"
#include "engine/session/win_viewer_link.h"
#include "foundation/clock.h"
#include "foundation/gui_thread.h"

namespace {

// The log line of each status, in the enumeration's order.
const char* const kStatusLines[kViewerStatusCount] = {
    "[SetStatus] : Disconnected",
    "[SetStatus] : Connecting",
    "[SetStatus] : Connected",
    "[SetStatus] : Disconnecting",
    "[SetStatus] : Freezed",
    "[SetStatus] : Unknow",
    "[SetStatus] : DisconnectedByHost",
    "[SetStatus] : WinLocked",
    "[SetStatus] : RDPMinimized",
    "[SetStatus] : DisconnectedToUpdate",
    "[SetStatus] : TryToReconnect",
    "[SetStatus] : DisconnectedToRestart",
    "[SetStatus] : AutoConnectionFailed",
    "[SetStatus] : DisconnectedToInstallService ",
    "[SetStatus] :ChangingScreen ",
    "[SetStatus] :ChangeDisplaySettings ",
    "[SetStatus] : not setted ",
    "[SetStatus] : DisconnectedToRestartSystem ",
    "[SetStatus] : not setted ",
};

constexpr const char* kReconnectedLine = "[SetStatus]: Connected - Reconnectiong sending info";

// How long the watch waits before it calls the host again, by the reason the call ended.
constexpr int kReconnectAfterDisconnectMs = 2000;
constexpr int kReconnectAfterUpdateMs = 30000;
constexpr int kReconnectAfterServiceUpdateMs = 60000;  // the host's service restarts it too
constexpr int kReconnectAfterRestartMs = 15000;
constexpr int kReconnectAfterServiceInstallMs = 30000;
// Seconds between two reconnection attempts while the host is away.
constexpr int kReconnectAttemptIntervalS = 6;
constexpr int kReconnectAttemptIntervalMacS = 15;

}  // namespace

void TMRTCWinViewer::SetStatus(ViewerStatus Value) {
  if (!_D2DPanel) {
    WriteLog(QStringLiteral("[SetStatus] :_D2DPanel nil "), false, false);
    return;
  }
  const int index = int(Value);
  if (index >= 0 && index < kViewerStatusCount) WriteLog(QString::fromLatin1(kStatusLines[index]), false, false);
  applyStatus(Value, isGuiThread());
}

// The reconnection flag and the status are written in one step under `statusLock_`, so two
// threads that change the status at once can neither both see the end of a reconnection
// nor both miss it. OnStatusChanging runs on the user-interface thread: called there it
// decides before the change; a change made on another thread is applied at once and the
// handler hears of it afterwards, its refusal putting the previous status back unless
// the status changed again meanwhile.
void TMRTCWinViewer::applyStatus(ViewerStatus value, bool onGuiThreadNow) {
  const ViewerStatus previous = Status();
  bool canChange = true;
  if (onGuiThreadNow && OnStatusChanging) OnStatusChanging(this, previous, value, canChange);
  bool reconnected = false;
  quint64 generation = 0;
  {
    std::lock_guard<std::mutex> lock(statusLock_);
    if (value == ViewerStatus::TryToReconnect) {
      reconnecting_ = true;
    } else if (value == ViewerStatus::Connected && reconnecting_) {
      reconnecting_ = false;
      reconnected = true;
    }
    if (canChange) {
      _D2DPanel->setStatus(value);
      generation = ++statusGeneration_;
    }
  }
  if (reconnected) {
    try {
      WriteLog(QString::fromLatin1(kReconnectedLine), false, false);
      RequestMonitorResolutions();
      WriteLog(QString::fromLatin1(kReconnectedLine), false, false);
      onGuiThread([this] {
        if (OnReconnectedToHost) OnReconnectedToHost(this);
      });
    } catch (const std::exception& e) {
      WriteLog(QStringLiteral("[SetStatus]: Connected - EX ") + QString::fromUtf8(e.what()), false, false);
    }
  }
  if (!onGuiThreadNow && OnStatusChanging) {
    onGuiThread([this, previous, value, generation] {
      bool allowed = true;
      OnStatusChanging(this, previous, value, allowed);
      if (allowed) return;
      {
        std::lock_guard<std::mutex> lock(statusLock_);
        if (statusGeneration_ != generation || !_D2DPanel) return;
        _D2DPanel->setStatus(previous);
        ++statusGeneration_;
      }
      RefreshPanel();
    });
  }
  // A picture that stopped here: the host is asked to start its stream again.
  if (canChange && value == ViewerStatus::Freezed && previous != ViewerStatus::Freezed) SendYouAreFreezed();
  if (canChange) requestRefresh();
}

void TMRTCWinViewer::DisconnectedByTheHost(TReasonsToDisconnect Reason) {
  if (!_D2DPanel) return;
  switch (Reason) {
    case TReasonsToDisconnect::toUpdate: SetStatus(ViewerStatus::DisconnectedToUpdate); break;
    case TReasonsToDisconnect::toRestart: SetStatus(ViewerStatus::DisconnectedToRestart); break;
    case TReasonsToDisconnect::toDisconnect: SetStatus(ViewerStatus::DisconnectedByHost); break;
    case TReasonsToDisconnect::toIstallService: SetStatus(ViewerStatus::DisconnectedToInstallService); break;
    case TReasonsToDisconnect::toChangeDisplaySettings:
      SetStatus(ViewerStatus::DisconnectedToChangeDisplaySettings);
      break;
    case TReasonsToDisconnect::toRestartSystem: SetStatus(ViewerStatus::DisconnectedToRestartSystem); break;
  }
  requestRefresh();
}

void TMRTCWinViewer::ConnectionFailed() {
  SetStatus(ViewerStatus::ConnectionFailed);
  requestRefresh();
}

// "The host's screen is shown" ends only the minimised state: the host reports it with
// every cursor message, and taking it as a sign of frames would turn a frozen or
// reconnecting view back into "Connected" ten times a second.
void TMRTCWinViewer::SetisRDPGUI(bool Value) {
  isRDPGUI_.store(Value);
  const ViewerStatus status = Status();
  if (Value && status == ViewerStatus::RDPMinimized) {
    WriteLog(QStringLiteral("[SetRDPGUI] Status = Connected "), false, false);
    SetStatus(ViewerStatus::Connected);
  } else if (!Value && status != ViewerStatus::RDPMinimized) {
    SetStatus(ViewerStatus::RDPMinimized);
  }
}

void TMRTCWinViewer::QueryGUIStatus() {
  try {
    if (const TPeerRef peer = Peer()) peer->SendDataToPeer(TTextCommand::Build(MRTCWords::kQGUIS));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[QueryGUIStatus]: EX") + QString::fromUtf8(e.what()), false, false);
  }
}

void TMRTCWinViewer::setCountDown(const QString& val) {
  if (!_D2DPanel) return;
  _D2DPanel->setCounterMsg(val);
  requestRefresh();
}

// ---- the watchdog's life ------------------------------------------------------------------

const TTHControConnection* TMRTCWinViewer::Watchdog() const {
  std::lock_guard<std::mutex> lock(watchdogLock_);
  return _THControConnection && _THControConnection->running() ? _THControConnection.get() : nullptr;
}

void TMRTCWinViewer::ensureWatchdog() {
  std::unique_ptr<TTHControConnection> ended;
  std::lock_guard<std::mutex> lock(watchdogLock_);
  if (!link_->Attached()) return;  // the control is going: no new watchdog
  if (_THControConnection && _THControConnection->running()) return;
  // A watchdog that ended by itself is joined (at once) and replaced.
  ended = std::move(_THControConnection);
  ended.reset();
  _THControConnection = std::make_unique<TTHControConnection>(this);
  _THControConnection->start();
}

void TMRTCWinViewer::stopWatchdog() {
  std::unique_ptr<TTHControConnection> watchdog;
  {
    std::lock_guard<std::mutex> lock(watchdogLock_);
    watchdog = std::move(_THControConnection);
  }
  if (!watchdog) return;
  if (!watchdog->terminated() && watchdog->running())
    WriteLog(QStringLiteral("[Destroy] terminate _THControConnection "), false, false);
  watchdog->terminate();
  watchdog->waitFor();
}

// ---- TTHControConnection ------------------------------------------------------------------

TTHControConnection::TTHControConnection(TMRTCWinViewer* viewer) : FViewer(viewer), FID(viewer->GetID()) {
  // The first wait counts from the creation, so a pass is due one second after Connect.
  passWatch_.Restart();
}

TTHControConnection::~TTHControConnection() {
  terminate();
  waitFor();
}

void TTHControConnection::execute() {
  FViewer->WriteLog(QStringLiteral("[TTHControConnection]: ") + FID + QStringLiteral("  Started"), false, false);
  while (!terminated()) {
    while (!terminated() && passWatch_.ElapsedMilliseconds() < kPassMs) sleepSlices(kSliceMs, kSliceMs);
    if (terminated()) break;
    bool goOn = true;
    try {
      goOn = Pass();
    } catch (const std::exception& e) {
      // One failed pass does not leave the session without supervision.
      FViewer->WriteLog(QStringLiteral("[TTHControConnection] EX ") + QString::fromUtf8(e.what()), true, false);
    } catch (...) {
      FViewer->WriteLog(QStringLiteral("[TTHControConnection] EX unknown"), true, false);
    }
    // The next wait starts before the pass is counted: whoever waits for the count and
    // then moves the clock moves it for the next pass.
    passWatch_.Restart();
    passes_.fetch_add(1);
    if (!goOn) break;
  }
  passWatch_.Stop();
  FViewer->WriteLog(QStringLiteral("[TTHControConnection] Exit "), false, false);
}

void TTHControConnection::dropCallAndTryToReconnect() {
  if (IDesktopControl* control = FViewer->DesktopControl()) control->ResetCalltoReconnect(FID, false);
  attemptIntervalS_ = 0;
  FViewer->SetStatus(ViewerStatus::TryToReconnect);
}

void TTHControConnection::delayedReconnection(int waitMs, bool countdown, const char* logBefore,
                                              const char* logAfter) {
  if (!waitWatch_.IsRunning()) waitWatch_.Start();
  const qint64 elapsed = waitWatch_.ElapsedMilliseconds();
  if (elapsed > waitMs && FViewer->DesktopControl()) {
    waitWatch_.Reset();
    if (logBefore) FViewer->WriteLog(QString::fromLatin1(logBefore), false, false);
    if (IDesktopControl* control = FViewer->DesktopControl()) control->ResetCalltoReconnect(FID, false);
    if (logAfter) FViewer->WriteLog(QString::fromLatin1(logAfter), false, false);
    attemptIntervalS_ = 0;
    FViewer->SetStatus(ViewerStatus::TryToReconnect);
  } else if (countdown) {
    FViewer->setCountDown(QString::number((waitMs - elapsed) / 1000));
  }
}

void TTHControConnection::StartReconnectAttempt() {
  TMRTCWinViewer& v = *FViewer;
  const int attempt = v.reconnectAttempt_.fetch_add(1) + 1;
  v.WriteLog(QStringLiteral("[TTHControConnection] Tentativo %1 di riconnessione con %2 Sec.%3 <%4>")
                 .arg(attempt)
                 .arg(FID)
                 .arg(secondsSinceContact_)
                 .arg(v.LastContact().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"))),
             false, false);
  // An attempt is contact too: the call it makes gets the same grace to show a frame as
  // a peer that just went quiet, instead of being dropped by the next pass.
  v.SetLastContact(MorvaneClock::now());
  v.Connect(FID, ViewerStatus::TryToReconnect);
  v.onGuiThread([viewer = FViewer, attempt] {
    if (viewer->OnReconnection) viewer->OnReconnection(viewer, attempt);
  });
}

bool TTHControConnection::Pass() {
  TMRTCWinViewer& v = *FViewer;
  if (!v.active_.load()) return true;
  if (!v._D2DPanel) return false;
  const ViewerStatus status = v.Status();
  // A wait belongs to the state that began it: a state left before its wait ended does not
  // shorten the wait of the next one.
  if (status != lastStatus_) {
    waitWatch_.Reset();
    lastStatus_ = status;
  }
  const QString device = v.HostPC().getDevice();
  switch (status) {
    case ViewerStatus::Disconnected:
      if (!v.DesktopControl()) break;
      v.connectionWatch_.Stop();
      waitMs_ = kReconnectAfterDisconnectMs;
      if (v.reconnectAttempt_.load() > 3) break;
      delayedReconnection(waitMs_, false, "[TTHControConnection] Disconnected : ResetCalltoReconnect ", nullptr);
      break;

    case ViewerStatus::Connecting: {
      if (!v.connectingWatch_.IsRunning()) v.connectingWatch_.Start();
      const qint64 seconds = v.connectingWatch_.ElapsedMilliseconds() / 1000;
      if (seconds > 3 && seconds <= 20) v.QueryGUIStatus();
      break;
    }

    case ViewerStatus::Connected: {
      if (v.connectingWatch_.IsRunning()) v.connectingWatch_.Reset();
      if (!v.isRDPGUI_.load()) {
        v.SetStatus(ViewerStatus::RDPMinimized);
        v.requestRefresh();
        if (v.noFrameWatch_.IsRunning()) v.noFrameWatch_.Reset();
        break;
      }
      if (v.FPS() != 0) {
        if (v.noFrameWatch_.IsRunning()) v.noFrameWatch_.Reset();
        break;
      }
      if (!v.noFrameWatch_.IsRunning()) {
        v.noFrameWatch_.Start();
        v.WriteLog(QStringLiteral("[TTHControConnection]") + FID + QStringLiteral("  Set TimeStartWithoutFrame to :") +
                       QString::number(v.noFrameWatch_.ElapsedMilliseconds()),
                   false, false);
      }
      const TPeerRef peer = v.Peer();
      const qint64 seconds = v.noFrameWatch_.ElapsedMilliseconds() / 1000;
      if (device == QLatin1String("PC") || (peer && peer->IsSession0())) {
        v.WriteLog(QStringLiteral("[TTHControConnection]") + FID + QStringLiteral("  Sec passed without frame :") +
                       QString::number(seconds),
                   false, false);
        if (seconds >= 7) {
          v.noFrameWatch_.Reset();
          v.SetStatus(ViewerStatus::Freezed);
        } else if (seconds >= 2 && device == QLatin1String("PC")) {
          v.WriteLog(QStringLiteral("[TTHControConnection]") + FID + QStringLiteral(" QueryGUIStatus"), false, false);
          v.QueryGUIStatus();
        }
      } else {
        v.WriteLog(QStringLiteral("[TTHControConnection]") + device + QStringLiteral(" [") + FID +
                       QStringLiteral("] sec without frame : ") + QString::number(seconds),
                   false, false);
      }
      break;
    }

    case ViewerStatus::Disconnecting:
      v.WriteLog(QStringLiteral("[TTHControConnection] Disconnecting "), false, false);
      return false;

    case ViewerStatus::Freezed: {
      const int checks = v.cFreezeCheck_.fetch_add(1) + 1;
      v.WriteLog(QStringLiteral("[TTHControConnection] Feeze check ") + QString::number(checks), false, false);
      if (checks >= 1 && v.DesktopControl()) {
        v.WriteLog(QStringLiteral("[TTHControConnection] Freezed: ResetCalltoReconnect "), false, false);
        dropCallAndTryToReconnect();
      }
      break;
    }

    case ViewerStatus::Unknow: v.requestRefresh(); break;

    case ViewerStatus::DisconnectedByHost:
      v.WriteLog(QStringLiteral("[TTHControConnection] DisconnectedByHost "), false, false);
      v.connectionWatch_.Stop();
      return false;

    case ViewerStatus::RDPMinimized: {
      if (v.isRDPGUI_.load()) {
        v.SetStatus(ViewerStatus::Connected);
        v.requestRefresh();
        if (v.noFrameWatch_.IsRunning()) v.noFrameWatch_.Reset();
        break;
      }
      const TPeerRef peer = v.Peer();
      if (peer && PeerStatusRefusesSend(peer->ConnectionStatus())) {
        v.WriteLog(QStringLiteral("[TTHControConnection] ResetCalltoReconnect "), false, false);
        dropCallAndTryToReconnect();
      }
      break;
    }

    case ViewerStatus::DisconnectedToUpdate: {
      v.connectionWatch_.Stop();
      if (!waitWatch_.IsRunning()) {
        waitWatch_.Start();
        waitMs_ = v.HostPC().getServiceInstalled() ? kReconnectAfterServiceUpdateMs : kReconnectAfterUpdateMs;
      }
      // The elapsed time goes into the line written before the call is dropped.
      const QByteArray before =
          QStringLiteral("[TTHControConnection] DisconnectedToUpdate: Tentativo di ri-connessione per update %1")
              .arg(waitWatch_.ElapsedMilliseconds())
              .toLatin1();
      delayedReconnection(waitMs_, true, before.constData(), nullptr);
      break;
    }

    case ViewerStatus::TryToReconnect: {
      waitWatch_.Reset();
      v.connectionWatch_.Stop();
      if (v.connectingWatch_.IsRunning()) v.connectingWatch_.Reset();
      if (const TPeerRef peer = v.Peer()) {
        v.WriteLog(QStringLiteral("[TTHControConnection] TryToReconnect : Peer not null "), false, false);
        const QDateTime now = MorvaneClock::now();
        secondsSinceContact_ = v.LastContact().secsTo(now);
        if (secondsSinceContact_ >= 5) {
          v.SetLastContact(now);
          v.WriteLog(QStringLiteral("[TTHControConnection] TryToReconnect : ResetCalltoReconnect "), false, false);
          if (IDesktopControl* control = v.DesktopControl()) control->ResetCalltoReconnect(FID, false);
        }
        break;
      }
      bool due = attemptIntervalS_ == 0;
      if (!due && attemptWatch_.IsRunning() && attemptWatch_.ElapsedMilliseconds() > qint64(attemptIntervalS_) * 1000) {
        attemptWatch_.Restart();
        due = true;
      } else if (!due && !attemptWatch_.IsRunning()) {
        attemptWatch_.Start();
      }
      if (due) {
        attemptIntervalS_ = device == QLatin1String("MAC") ? kReconnectAttemptIntervalMacS : kReconnectAttemptIntervalS;
        StartReconnectAttempt();
      }
      break;
    }

    case ViewerStatus::DisconnectedToRestart:
      v.connectionWatch_.Stop();
      waitMs_ = kReconnectAfterRestartMs;
      delayedReconnection(waitMs_, true, nullptr,
                          "[TTHControConnection] DisconnectedToRestart: Tentativo di ri-connessione per riavvio ");
      break;

    case ViewerStatus::AutoConnectionFailed:
      v.WriteLog(QStringLiteral("[TTHControConnection] AutoConnectionFailed "), false, false);
      v.connectionWatch_.Stop();
      return false;

    case ViewerStatus::DisconnectedToInstallService:
      v.connectionWatch_.Stop();
      waitMs_ = kReconnectAfterServiceInstallMs;
      delayedReconnection(
          waitMs_, true, nullptr,
          "[TTHControConnection] DisconnectedToInstallService: Tentativo di ri-connessione per disinstallazione servizio ");
      break;

    case ViewerStatus::DisconnectedToChangeDisplaySettings: {
      v.connectionWatch_.Stop();
      const QDateTime now = MorvaneClock::now();
      const QDateTime last = v.LastContact();
      secondsSinceContact_ = last.isValid() && last < now ? last.secsTo(now) : 0;
      if (IDesktopControl* control = v.DesktopControl()) control->ResetCalltoReconnect(FID, false);
      attemptIntervalS_ = 0;
      v.WriteLog(QStringLiteral(
                     "[TTHControConnection] DisconnectedToChangeDisplaySettings: Tentativo di ri-connessione per cambio display "),
                 false, false);
      v.SetStatus(ViewerStatus::TryToReconnect);
      break;
    }

    case ViewerStatus::DisconnectedToRestartSystem:
      v.connectionWatch_.Stop();
      waitMs_ = 60000;
      delayedReconnection(
          waitMs_, true, nullptr,
          "[TTHControConnection] DisconnectedToRestartSystem: Tentativo di ri-connessione per disinstallazione servizio ");
      break;

    case ViewerStatus::WinLocked:
    case ViewerStatus::ChangingScreen:
    case ViewerStatus::DisconnectedToChangeIDUser:
    case ViewerStatus::ConnectionFailed: break;
  }
  return true;
}
