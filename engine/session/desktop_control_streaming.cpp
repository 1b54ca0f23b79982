// The session component: screen streaming, the cursor thread, monitors and resolutions
// on the host; frames, cursor and monitor data of a host's viewer on the controller.

#include "engine/core/input_injection.h"
#include "engine/core/keyboard_layouts.h"
#include "engine/core/mrtc_global_vars.h"
#include "engine/core/mrtc_process.h"
#include "engine/core/file_to_print.h"
#include "engine/core/host_pc.h"
#include "engine/core/videorec_binding.h"
#include "engine/core/webrtc_client.h"
#include "engine/session/desktop_control.h"
#include "engine/session/desktop_control_internal.h"
#include "engine/session/session_time.h"
#include "engine/session/session_worker.h"
#include "foundation/clock.h"
#include "foundation/input_desktop.h"
#include "platform/display/display_backend.h"

#include <exception>

using DesktopControlInternal::peerIdOf;

// ---- the cursor thread --------------------------------------------------------------------

TTSendMouseCursorInfo::TTSendMouseCursorInfo(TMRTCDesktopControl* desktopControl) : _DesktopControl(desktopControl) {}

// Waits for execute to return, since it works on this object until its last line. The destructor
// must therefore not run on the cursor thread, which would wait for itself.
TTSendMouseCursorInfo::~TTSendMouseCursorInfo() {
  terminate();
  waitFor();
}

void TTSendMouseCursorInfo::execute() {
  // State and source belong to this one run and are handed to every pass, so they need no lock,
  // and a new thread starts with nothing recorded as sent.
  TMRTCDesktopControl::TCursorThreadState state;
  std::unique_ptr<ICursorSource> source;
  bool endedByItself = false;
  try {
    // Made inside the try block, so a failure here ends the thread in the same way as a failing
    // pass. A null source is allowed for; cursorPass tests it.
    source = _DesktopControl->makeCursorSource();
    while (!terminated()) {
      if (_DesktopControl->cursorPass(*this, state, source.get()) == TMRTCDesktopControl::TPassResult::NoControllers) {
        endedByItself = true;
        break;
      }
      // The pause is cut into slices so that terminate() is noticed early. Leaving this way does
      // not set endedByItself, because somebody else asked for the stop.
      if (!sleepSlices(TMRTCDesktopControl::kCursorPassMs, 50)) break;
    }
  } catch (const std::exception& e) {
    _DesktopControl->WriteLog(QStringLiteral("[TTSendMouseCursorInfo]: EX ") + QString::fromUtf8(e.what()), false,
                              false);
    // After an exception nobody has asked for a stop, yet no cursor data would flow any more, so
    // this counts as ending by itself and the stream is closed down.
    endedByItself = true;
  }
  // Only a thread that ended by itself ends the stream: one that was told to stop leaves
  // the controllers and the stream to whoever stopped it (a restart keeps both).
  if (endedByItself && !terminated()) _DesktopControl->cursorThreadEnded(*this);
  _DesktopControl->WriteLog(QStringLiteral("[TTSendMouseCursorInfo]: Termninated "), false, false);
}

bool TMRTCDesktopControl::hostCapsLockOn() const {
  // Only a key state above zero counts as on; without an input sink the answer is off.
  const auto sink = DE_GetInputSink();
  return sink && sink->keyState(DEKeys::VK_CAPITAL) > 0;
}

// One round of the cursor thread: it copies the list of controllers, reads the cursor once, sends
// each controller what it lacks and then removes the ones that are gone. NoControllers ends the
// thread and with it the stream; Continue also covers rounds that were skipped.
TMRTCDesktopControl::TPassResult TMRTCDesktopControl::cursorPass(TTSendMouseCursorInfo& thread,
                                                                 TCursorThreadState& st, ICursorSource* source) {
  // Without a client there is nothing to send through, but that is no reason to end the thread;
  // the next pass looks again.
  if (!_ClientWebRTC) return TPassResult::Continue;
  // Pending controllers count too, so the stream is not ended while one is still on its way to
  // being registered.
  if (controlsPendingOrRegistered() == 0) {
    WriteLog(QStringLiteral("[TTSendMouseCursorInfo]: all controls disconnected "), false, false);
    return TPassResult::NoControllers;
  }
  SwitchToInputDesktop();
  // The controllers of this pass, taken without waiting: a busy lock skips the pass.
  struct TPassControl {
    QString id;
    // Shared ownership keeps the record alive for this pass even if another thread removes it from
    // _Controls meanwhile.
    std::shared_ptr<TControlPC> control;
    // The flag as it was when the list was copied, so the loop can test it without taking _CS.
    bool disconnected;
  };
  QList<TPassControl> controls;
  {
    // Skipping loses nothing: the cursor has not been read yet, so a change that falls into this
    // pass is found by the next one.
    std::unique_lock<std::recursive_mutex> lock(_CS, std::try_to_lock);
    if (!lock.owns_lock()) {
      WriteLog(QStringLiteral("[TTSendMouseCursorInfo] : _DesktopControl._CS not entered"), false, false);
      return TPassResult::Continue;
    }
    for (auto it = _Controls.begin(); it != _Controls.end(); ++it)
      controls << TPassControl{it.key(), it.value(), it.value()->Disconnected()};
  }
  // The controllers' flags are shared with the dispatcher: written under `_CS`, briefly.
  auto markDisconnected = [this](const std::shared_ptr<TControlPC>& control) {
    std::lock_guard<std::recursive_mutex> lock(_CS);
    control->setDisconnected(true);
  };
  QStringList deleteList;
  try {
    const bool read = source && UpdateCursorState(st.cursor, *source);
    const bool caps = hostCapsLockOn();
    // Decided once for all controllers. Toggling Caps Lock counts as a change of its own, so it is
    // reported even while the cursor rests; a failed cursor read counts as no cursor change.
    const bool changed = (read && st.cursor.Changed) || caps != st.capsLock;
    st.capsLock = caps;
    // CheckGUIActive is asked at most once a pass, and only when some controller is due a message;
    // guiRead remembers that the answer is there.
    bool guiRead = false, gui = true, explorer = false;
    const QRect monitor = activeMonitorGeometry();
    for (const TPassControl& entry : controls) {
      const QString& id = entry.id;
      const std::shared_ptr<TControlPC>& control = entry.control;
      // A stop in the middle of the round leaves the remaining controllers as they are; the
      // removal loop below makes the same test.
      if (thread.terminated()) break;
      if (entry.disconnected) {
        deleteList << id;
        continue;
      }
      const TPeerRef peer = GetPeer(id);
      if (!peer) {
        // Checked on every pass, moving cursor or not: a controller whose peer never came
        // must not keep the stream running.
        if (control->PeerGraceExpired()) {
          markDisconnected(control);
          deleteList << id;
        }
        continue;
      }
      const bool isCustom = read && st.cursor.Name == QLatin1String(MRTCWords::kCustomCursor);
      // Kept per controller: one that joined later, or whose image could not be sent, is due the
      // image even when the cursor itself has not changed.
      const bool iconDue = isCustom && st.iconSent[id] != st.cursor.Cur;
      if (!changed && !iconDue) continue;
      // The name must not go out empty, since SetCursorView on the controller takes an empty type
      // as a message without a cursor.
      QString name = st.cursor.Name.isEmpty() ? QString::fromLatin1(MRTCWords::kNormalCursor) : st.cursor.Name;
      if (isCustom && iconDue) {
        const QByteArray packet = BuildCustomCursorPacket(name, st.cursor.IconInfo.xHotspot,
                                                          st.cursor.IconInfo.yHotspot, st.cursor.Img);
        // A custom name without an image would leave the controller with nothing to show, so the
        // normal cursor stands in. iconSent is not updated, so the image is tried again on the
        // next pass.
        if (packet.isEmpty()) {
          name = QString::fromLatin1(MRTCWords::kNormalCursor);
        } else {
          kovr_handle unused = 0;
          // The image goes ahead of the mouse command that names it. It is recorded only after a
          // successful send; a failure is retried on the next pass and does not drop the
          // controller.
          if (SecureSendPackToPeer(id, TPackType::PkT_Icon, QString(), unused, false, packet, kSendTimeoutMs))
            st.iconSent[id] = st.cursor.Cur;
        }
      }
      if (!guiRead) {
        gui = CheckGUIActive(explorer);
        guiRead = true;
      }
      // From desktop to monitor coordinates, the reverse of TranslateCoordinatesOnActiveMonitor:
      // with the monitor's top left at (1920, 0), a cursor at (2020, 50) is sent as (100, 50).
      const QPoint at = st.cursor.Position - monitor.topLeft();
      const bool capsNow = hostCapsLockOn();
      st.capsLock = capsNow;
      const QString command = TTextCommand::Build(
          MRTCWords::kMouse,
          {MRTCWords::kPosition, QString::number(at.x()), QString::number(at.y()), name,
           gui ? MRTCWords::kGUI : MRTCWords::kNoGUI, MRTCWords::kFlagOff,
           capsNow ? MRTCWords::kFlagOn : MRTCWords::kFlagOff, explorer ? MRTCWords::kFlagOn : MRTCWords::kFlagOff});
      {
        std::lock_guard<std::recursive_mutex> lock(_CS);
        control->setGuiActive(gui);
      }
      // Unlike a failed image, a failed text message costs the controller its place: it is marked,
      // its call is closed and it is removed at the end of this pass.
      if (!SecureSendText(id, command)) {
        markDisconnected(control);
        WriteLog(QStringLiteral("[TTSendMouseCursorInfo]: SecureSendPackToPeer fail close connection with control"),
                 false, false);
        ReqCloseCall(id);
        deleteList << id;
      }
    }
  } catch (const std::exception& e) {
    // An exception ends the sending for this pass only. Controllers already in deleteList are
    // still removed below, and the thread lives on.
    WriteLog(QStringLiteral("[TTSendMouseCursorInfo]: while Ex ") + QString::fromUtf8(e.what()), false, false);
  }
  // Removal waits until the sending is done, because the events and the pause in this loop would
  // hold up the cursor messages of the other controllers.
  for (const QString& id : deleteList) {
    if (thread.terminated()) break;
    WriteLog(QStringLiteral("[TTSendMouseCursorInfo]: delete control ") + id, false, false);
    {
      std::lock_guard<std::recursive_mutex> lock(_CS);
      // The lock ends with this block, before the event: raiseSynchronised waits for a handler on
      // another thread, and that handler may need _CS itself.
      _Controls.remove(id);
    }
    // Forgotten along with the controller, so that one coming back under the same id gets the
    // cursor image again.
    st.iconSent.erase(id);
    WriteLog(QStringLiteral("[TTSendMouseCursorInfo]: deleted control ") + id, false, false);
    if (OnDeleteControl) {
      raiseSynchronised([this, id] { OnDeleteControl(id); });
      SessionTime::sleepMs(kAfterDeleteEventMs);
    }
    // With no print job still sending, a Complete event without names follows each removal.
    const bool printing = printing_->CountSending() > 0;
    if (!printing && OnSendingfileToPrint)
      raiseSynchronised([this] { OnSendingfileToPrint(QString(), QString(), TFileToPrintStatus::Complete, 0, 0, 0); });
  }
  // Counted again because this pass may have removed the last controller; the thread then ends
  // without another pause.
  if (controlsPendingOrRegistered() == 0) {
    WriteLog(QStringLiteral("[TTSendMouseCursorInfo]: all controls disconnected "), false, false);
    return TPassResult::NoControllers;
  }
  return TPassResult::Continue;
}

// Runs on the cursor thread itself, as the last act of one that ended on its own: it empties the
// list of controllers, reports each of them and stops the stream.
void TMRTCDesktopControl::cursorThreadEnded(TTSendMouseCursorInfo& thread) {
  // A restart or a stop may hold the stream lock while it retires this thread: give way.
  while (!streamOpLock_.try_lock()) {
    // retireCursorThreadLocked sets this flag. Once it is set, the stream belongs to whoever
    // retired the thread, and there is nothing left to do here.
    if (thread.terminated()) return;
    SessionTime::sleepMs(5);
  }
  // try_lock has already taken the mutex; adopt_lock makes the guard responsible only for
  // releasing it.
  std::lock_guard<std::recursive_mutex> lock(streamOpLock_, std::adopt_lock);
  // While this thread waited for the lock, a restart may have put another thread in its place. The
  // stream is then that thread's and must not be stopped from here.
  if (cursorThread_.get() != &thread || thread.terminated()) return;
  QStringList left;
  {
    std::lock_guard<std::recursive_mutex> controls(_CS);
    // Ids are copied and the map is cleared in one locked step, so no controller can slip in
    // between and vanish unreported. The events follow after _CS is released.
    left = _Controls.keys();
    _Controls.clear();
  }
  if (!left.isEmpty()) {
    WriteLog(QStringLiteral("[TTSendMouseCursorInfo]: Controls.Clear"), false, false);
    // Whoever lists the controllers hears about every one of them.
    for (const QString& id : left)
      if (OnDeleteControl) raiseSynchronised([this, id] { OnDeleteControl(id); });
  }
  WriteLog(QStringLiteral("[TTSendMouseCursorInfo]: StopStream"), false, false);
  // The stream lock is already held here, which works because it is recursive. StopStreaming
  // retires this very thread but does not wait for it, so the thread does not block on its own
  // end.
  StopStreaming();
}

// The caller must hold streamOpLock_. The thread is only told to stop and set aside; the waiting
// is left to reapCursorThreads. The move leaves cursorThread_ null, so a second call does nothing.
void TMRTCDesktopControl::retireCursorThreadLocked() {
  if (!cursorThread_) return;
  cursorThread_->terminate();
  retiredThreads_.push_back(std::move(cursorThread_));
}

void TMRTCDesktopControl::reapCursorThreads(bool waitAll) {
  // Threads are moved here so that waiting and destruction happen after the stream lock is
  // released; a thread on its way out may still be trying for that lock. This must not run on a
  // cursor thread that is itself being waited for.
  std::vector<std::unique_ptr<TTSendMouseCursorInfo>> done;
  {
    std::lock_guard<std::recursive_mutex> lock(streamOpLock_);
    // With waitAll the current thread is retired too and all of them are waited for. Otherwise
    // only threads that have already finished are collected, and the others stay for a later call.
    if (waitAll) {
      retireCursorThreadLocked();
      done.swap(retiredThreads_);
    } else {
      for (auto it = retiredThreads_.begin(); it != retiredThreads_.end();) {
        if (!(*it)->running()) {
          done.push_back(std::move(*it));
          it = retiredThreads_.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  // A thread may wait for the user-interface thread (a synchronised event): keep its
  // events flowing while waiting for the end.
  WaitDeliveringEvents([&done] {
    for (const auto& t : done)
      if (t->running()) return false;
    return true;
  });
  // Runs the destructors, whose waitFor has little left to wait for now that none of the threads
  // is running.
  done.clear();
}

// The pointer stays owned by this object and is good only until the thread is retired and reaped;
// the lock protects the reading, not later use.
const TTSendMouseCursorInfo* TMRTCDesktopControl::CursorThread() const {
  std::lock_guard<std::recursive_mutex> lock(streamOpLock_);
  return cursorThread_.get();
}

// Counts threads told to stop that have not ended yet; the one now serving is not included.
int TMRTCDesktopControl::RetiredCursorThreadsRunning() const {
  std::lock_guard<std::recursive_mutex> lock(streamOpLock_);
  int n = 0;
  for (const auto& t : retiredThreads_) n += t->running() ? 1 : 0;
  return n;
}

// ---- streaming ------------------------------------------------------------------------------

void TMRTCDesktopControl::StartStreaming(int ActiveMonitor) {
  {
    std::lock_guard<std::recursive_mutex> lock(streamOpLock_);
    // Tested under the lock, so once closing_ is set a start creates no thread and raises no start
    // event.
    if (closing_.load()) return;
    // Set before the thread starts, because its first pass already measures the cursor against the
    // active monitor.
    activeMonitor_.store(ActiveMonitor);
    if (_ClientWebRTC) _ClientWebRTC->StartStreaming();
    // One cursor thread serves at a time: the one of an earlier stream stops here.
    retireCursorThreadLocked();
    // Stored first and started second, so that a thread ending at once finds itself in
    // cursorThread_ when cursorThreadEnded compares.
    cursorThread_ = std::make_unique<TTSendMouseCursorInfo>(this);
    cursorThread_->start();
    // The wish outlives a stream: StopStreaming frees the local devices but leaves _LockLocalInput
    // alone, and the next start applies it again.
    if (_LockLocalInput.load()) setLocalInputLocked(true);
  }
  // Called without the stream lock. The thread retired a moment ago may still be running; it is
  // then left for a later call.
  reapCursorThreads(false);
  if (OnStartStreaming) OnStartStreaming(activeMonitor_.load());
}

void TMRTCDesktopControl::StopStreaming() {
  {
    std::lock_guard<std::recursive_mutex> lock(streamOpLock_);
    WriteLog(QStringLiteral("[StopStreaming] start"), false, false);
    // Comes first, so that trouble in the later steps cannot leave the local keyboard and mouse
    // blocked.
    setLocalInputLocked(false);
    // No waiting here: this call may come from the cursor thread itself, through
    // cursorThreadEnded.
    retireCursorThreadLocked();
    WriteLog(QStringLiteral("[StopStreaming] _ClientWebRTC StopStreaming"), false, false);
    // A stop without a running stream skips only this call; the input is still released, the
    // thread retired and the event raised.
    if (_ClientWebRTC && _ClientWebRTC->InStreaming()) _ClientWebRTC->StopStreaming();
    WriteLog(QStringLiteral("[StopStreaming] _ClientWebRTC StopStreaming done"), false, false);
  }
  if (OnStopStreaming) {
    WriteLog(QStringLiteral("[StopStreaming]  OnStopStreaming"), false, false);
    OnStopStreaming(activeMonitor_.load());
  }
}

void TMRTCDesktopControl::RestartStreaming() {
  try {
    // The retired thread sees that it was told to stop and leaves _Controls alone, so the
    // controllers stay registered across the restart.
    StopStreaming();
    SessionTime::sleepMs(kRestartPauseMs);
    // The number is read after the pause, so a monitor chosen in the meantime is the one the new
    // stream starts with.
    StartStreaming(activeMonitor_.load());
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[RestartStreaming] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::SetLockLocalInput(bool value) {
  // Under the stream's lock: a stop between the test and the lock would leave the local
  // devices blocked with no stream left to end the lock.
  std::lock_guard<std::recursive_mutex> lock(streamOpLock_);
  // Notes the wish and ends the call if it is unchanged.
  if (_LockLocalInput.exchange(value) == value) return;
  // Switching on takes effect only while streaming; otherwise it is just remembered and
  // StartStreaming applies it. Switching off takes effect in either case.
  if (InStreaming() || !value) setLocalInputLocked(value);
}

void TMRTCDesktopControl::setLocalInputLocked(bool locked) {
  std::lock_guard<std::recursive_mutex> lock(streamOpLock_);
  // Holds the state last asked for, even if lock() then fails. A failure is therefore logged once
  // and not tried again until the state has been switched off, as StopStreaming does.
  if (localInputLocked_.exchange(locked) == locked) return;
  if (locked) {
    // Made on first use and kept for later streams. It may come back null, which the next test
    // treats like a lock that failed.
    if (!localInputLock_) localInputLock_ = OS_MakeLocalInputLock();
    if (localInputLock_ && localInputLock_->lock()) {
      WriteLog(QStringLiteral("[LockLocalInput] on"), false, false);
    } else {
      WriteLog(QStringLiteral("[LockLocalInput] on: the local keyboard and mouse cannot be blocked on this display"),
               true, false);
    }
    return;
  }
  // locked() is asked first because the earlier lock() may have failed; there is then nothing to
  // switch back on.
  if (localInputLock_ && localInputLock_->locked() && !localInputLock_->unlock()) {
    WriteLog(QStringLiteral("[LockLocalInput] off: a local device could not be switched back on"), true, false);
    return;
  }
  WriteLog(QStringLiteral("[LockLocalInput] off"), false, false);
}

// ---- monitors ----------------------------------------------------------------------------------

void TMRTCDesktopControl::LoadMonitorsInfo() {
  QList<MRTCMonitor> list;
  try {
    // A missing display or an exception leaves the list empty, and the assignment below still
    // takes place, so a failed load clears the cache.
    if (const auto d = display()) list = BuildMonitorList(*d);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[TMRTCDesktopControl.LoadMonitorsInfo] EX ") + QString::fromUtf8(e.what()), true, false);
  }
  {
    std::lock_guard<std::mutex> lock(monitorsLock_);
    monitors_ = list;
  }
  WriteLog(QStringLiteral("[TMRTCDesktopControl.LoadMonitorsInfo] num monitors : ") + QString::number(list.size()),
           false, false);
}

QList<MRTCMonitor> TMRTCDesktopControl::monitorsSnapshot() {
  std::lock_guard<std::mutex> lock(monitorsLock_);
  // A copy, so that no reference into the guarded list leaves the lock.
  return monitors_;
}

QList<MRTCMonitor> TMRTCDesktopControl::MonitorInfo() {
  // Reloads first, so the caller gets the present state at the price of a display query;
  // monitorsSnapshot gives the last loaded one.
  LoadMonitorsInfo();
  return monitorsSnapshot();
}

QRect TMRTCDesktopControl::activeMonitorGeometry() const {
  const auto d = display();
  if (!d) return QRect();
  const QList<TDisplayMonitor> list = d->monitors();
  const int active = activeMonitor_.load();
  // The display may report fewer monitors than when activeMonitor_ was set, so the index is tested
  // on each call; out of range gives a null rectangle.
  if (active >= 0 && active < list.size()) return list.at(active).geometry;
  return QRect();
}

QPoint TMRTCDesktopControl::TranslateCoordinatesOnActiveMonitor(int x, int y) const {
  return QPoint(x, y) + activeMonitorGeometry().topLeft();
}

QString TMRTCDesktopControl::GetMSGInfoActiveMonitor() {
  try {
    const QRect geometry = activeMonitorGeometry();
    int count = int(monitorsSnapshot().size());
    // An empty cache is no proof that there are no monitors, so the display is asked before 0 is
    // reported.
    if (count == 0)
      if (const auto d = display()) count = int(d->monitors().size());
    return TTextCommand::Build(MRTCWords::kInfo,
                               {MRTCWords::kScreen, QString::number(geometry.width()), QString::number(geometry.height()),
                                _RemoteDesktopSession ? MRTCWords::kFlagOff : MRTCWords::kFlagOn,
                                QString::number(activeMonitor_.load()), QString::number(count)});
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[GetMSGInfoActiveMonitor] EX ") + QString::fromUtf8(e.what()), true, false);
  }
  return QString();
}

void TMRTCDesktopControl::ChangeActiveMonitor(int numMonitor, bool force) {
  try {
    // A forced call goes on with an unchanged number, so the stream and the controllers are
    // brought up to date after the monitors themselves have changed.
    if (numMonitor == activeMonitor_.load() && !force) return;
    // A monitor number from a peer is checked against the monitors this host has.
    QList<MRTCMonitor> monitors = monitorsSnapshot();
    if (monitors.isEmpty()) {
      LoadMonitorsInfo();
      monitors = monitorsSnapshot();
    }
    // An empty list cannot disprove a number, so apart from negative ones the decision is then
    // left to ChangeMonitor.
    if (numMonitor < 0 || (!monitors.isEmpty() && numMonitor >= monitors.size())) {
      WriteLog(QStringLiteral("[ChangeActiveMonitor] no monitor ") + QString::number(numMonitor), true, false);
      return;
    }
    // Everything after this line depends on the stream having switched; on a refusal the old
    // number stays in force.
    if (!_ClientWebRTC || !_ClientWebRTC->ChangeMonitor(numMonitor)) return;
    activeMonitor_.store(numMonitor);
    WriteLog(QStringLiteral("[ClientWebRTCReceiveData ] Set active monitor to ") + QString::number(numMonitor), false,
             false);
    for (const QString& id : controlIdsSnapshot())
      if (SecureSendText(id, TTextCommand::Build(MRTCWords::kCHMon)) && _AllowChangeResolution.load())
        SendMonitorResolutions(id);
    if (OnActiveMonitorChange) OnActiveMonitorChange(numMonitor);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[ChangeActiveMonitor] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::SendMonitorsUpdate(int ActiveMonitor) {
  const QList<MRTCMonitor> monitors = monitorsSnapshot();
  if (monitors.isEmpty()) {
    WriteLog(QStringLiteral("[SendMonitorsUpdate] SendMonitorResolutions: void"), false, false);
    return;
  }
  if (_AllowChangeResolution.load()) {
    const QString command = TTextCommand::Build(
        MRTCWords::kMonCHA, {QString::number(monitors.size()), QString::number(ActiveMonitor)});
    for (const QString& id : controlIdsSnapshot()) SecureSendText(id, command);
  }
  // Forced because ActiveMonitor is often the number already in use, and an unforced call would
  // return without telling anybody.
  ChangeActiveMonitor(ActiveMonitor, true);
}

void TMRTCDesktopControl::SendMonitorResolutions(const QString& idPeer) {
  try {
    if (!_AllowChangeResolution.load()) {
      WriteLog(QStringLiteral("[SendMonitorResolutions] : not allow"), false, false);
      return;
    }
    // No test of the result is needed here; the overload logs an empty reference and returns.
    SendMonitorResolutions(GetPeer(idPeer));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendMonitorResolutions] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::SendMonitorResolutions(const TPeerRef& peer) {
  try {
    if (!peer) {
      WriteLog(QStringLiteral("[SendMonitorResolutions] : Peer NIL"), false, false);
      return;
    }
    const int active = activeMonitor_.load();
    QList<MRTCMonitor> monitors = monitorsSnapshot();
    // An entry without modes also triggers the reload, since the message is built from exactly
    // those modes.
    if (monitors.isEmpty() || active >= monitors.size() || monitors.at(active).DisplayModes.isEmpty()) {
      LoadMonitorsInfo();
      monitors = monitorsSnapshot();
    }
    if (monitors.isEmpty() || active < 0 || active >= monitors.size()) {
      WriteLog(QStringLiteral("[SendMonitorResolutions] : _MonitorsInfo void"), false, false);
      return;
    }
    const QString command = TTextCommand::Build(
        MRTCWords::kMonRes, {JoinScreenResolutions(ScreenResolutionsOf(monitors.at(active)))});
    SecureSendText(peer->Id(), command);
    WriteLog(QStringLiteral("[SendMonitorResolutions]: %1 %2").arg(active).arg(command), false, false);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendMonitorResolutions] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::SendChangeResolution(int width, int heigth) {
  const QString command =
      TTextCommand::Build(MRTCWords::kICHMonRes, {QString::number(width), QString::number(heigth)}, false);
  for (const QString& id : controlIdsSnapshot()) {
    if (const TPeerRef peer = GetPeer(id)) {
      WriteLog(QStringLiteral("[SendChangeResolution] : ") + command, false, false);
      peer->SendDataToPeer(command);
    }
  }
}

bool TMRTCDesktopControl::ChangeDisplayMode(int numon, int idSetting, const TMRTCScreenResolution& ScreenResolution) {
  bool applied = false;
  try {
    // Both numbers come from a peer: out of range means no change.
    const QList<MRTCMonitor> monitors = monitorsSnapshot();
    // The monitor index is checked before the list is entered with it; an idSetting equal to the
    // number of modes is already out of range.
    if (numon < 0 || numon >= monitors.size() || idSetting < 0 ||
        idSetting >= monitors.at(numon).DisplayModes.size()) {
      WriteLog(QStringLiteral("[ChangeDisplayMode] : no mode %1 on monitor %2").arg(idSetting).arg(numon), true, false);
      return false;
    }
    const MRTCMonitor& monitor = monitors.at(numon);
    const MRTCTDisplayMode& mode = monitor.DisplayModes.at(idSetting);
    WriteLog(QStringLiteral("[ChangeDisplayMode] : %1 %2").arg(monitor.name).arg(idSetting), false, false);
    if (const auto d = display()) {
      for (const TDisplayMode& candidate : d->modes(monitor.name)) {
        // Only width and height are compared, so modes that differ in other respects remain
        // candidates, and testMode picks among them.
        if (candidate.width != mode.Width || candidate.height != mode.Height) continue;
        const QString size = QStringLiteral("%1x%2").arg(candidate.width).arg(candidate.height);
        WriteLog(QStringLiteral("[ChangeDisplayMode] : ChangeDisplaySettingsEx TEST ") + size, false, false);
        if (!d->testMode(monitor.name, candidate)) continue;
        WriteLog(QStringLiteral("[ChangeDisplayMode] : ChangeDisplaySettingsEx TEST DONE") + size, false, false);
        applied = d->applyMode(monitor.name, candidate);
        break;
      }
    }
    // Without the reload, later requests would be checked against modes read before the change.
    if (applied) LoadMonitorsInfo();
    if (OnScreenResolutionChange) OnScreenResolutionChange(activeMonitor_.load(), ScreenResolution);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[GF_ChangeDisplayMode] : EX") + QString::fromUtf8(e.what()), false, false);
  }
  return applied;
}

bool TMRTCDesktopControl::SetMonitorPower(bool on) {
  const auto d = display();
  // False stands both for a missing display and for one that did not carry out the request.
  return d && d->setMonitorPower(on);
}

void TMRTCDesktopControl::SendGUIStatus(const QString& idPeer) {
  try {
    bool explorer = false;
    const bool gui = CheckGUIActive(explorer);
    SecureSendText(idPeer, TTextCommand::Build(gui ? MRTCWords::kGUI : MRTCWords::kNoGUI,
                                               {explorer ? MRTCWords::kNoExp : MRTCWords::kExp}));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[ChangeActiveMonitor] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

QString TMRTCDesktopControl::hostLayoutName() {
  QString layout, variant;
  const auto d = display();
  // layout and variant are filled by the call in this test, so they may be used only after it
  // succeeded.
  if (!d || !d->keyboardLayout(layout, variant)) return QString();
  return XkbLayoutToKLID(layout, variant);
}

// ---- the controller's side -------------------------------------------------------------------

void TMRTCDesktopControl::ClientWebRTCRenderFrame(bool local, const QString& id, int width, int height) {
  try {
    if (local) return;  // the host's own capture: nothing to route
    {
      std::lock_guard<std::mutex> lock(framesLock_);
      latestFrameSize_[id] = QSize(width, height);
    }
    // One hand-over per viewer at a time, always of the newest frame: frames of one
    // viewer never overtake each other and a slow viewer builds no backlog.
    runner_->postCoalesced(QStringLiteral("frame:") + id, [this, id] {
      QSize size;
      {
        // A second, short lock: the newest size is copied out, and rendering runs without blocking
        // the frame callback.
        std::lock_guard<std::mutex> lock(framesLock_);
        size = latestFrameSize_[id];
      }
      RenderFrame(id, size.width(), size.height());
    });
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[ClientWebRTCRenderFrame] EX: ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::RenderFrame(const QString& id, int width, int height) {
  try {
    if (!_ClientWebRTC) return;
    const TPeerRef peer = GetPeer(id);
    const auto viewer = getViewer(id);
    if (!peer || !viewer || !viewer->Active()) return;
    // Must run before the status is examined, or a viewer waiting in ChangingScreen would have its
    // first new frames dropped.
    if (viewer->MonitorChanged()) viewer->SetStatus(ViewerStatus::Connected);
    switch (viewer->Status()) {
      case ViewerStatus::DisconnectedByHost:
      case ViewerStatus::DisconnectedToUpdate:
      case ViewerStatus::DisconnectedToRestart:
      case ViewerStatus::DisconnectedToInstallService:
      case ViewerStatus::DisconnectedToChangeDisplaySettings:
      case ViewerStatus::ChangingScreen: return;
      default: break;
    }
    viewer->SetCFreezeCheck(0);
    viewer->SetReconnectAttempt(0);
    if (!viewer->Peer()) viewer->SetPeer(peer);
    // Such a frame resets the counters but brings no picture: the desktop size, the
    // monitor-changed flag and the time of last contact stay as they are.
    if (width == 0 || height == 0) {
      WriteLog(QStringLiteral("[RenderFrame]: DIM: %1 ->%2x%3").arg(id).arg(width).arg(height), false, false);
      return;
    }
    if (viewer->DesktopHostWidth() != width || viewer->DesktopHostHeight() != height || viewer->MonitorChanged()) {
      WriteLog(QStringLiteral("[RenderFrame]: SetDesktop %1 from %2x%3 to %4x%5")
                   .arg(id)
                   .arg(viewer->DesktopHostWidth())
                   .arg(viewer->DesktopHostHeight())
                   .arg(width)
                   .arg(height),
               false, false);
      if (viewer->DesktopHostWidth() == 0) viewer->SetFrame(nullptr);
      // The new size is stored before the change is announced, so that listeners do not meet the
      // old one.
      viewer->SetDesktop(width, height);
      viewer->DoChangeMonitorResolution(width, height);
      viewer->SetMonitorChanged(false);
    }
    viewer->SetFrame(peer->Frame());
    viewer->SetLastContact(MorvaneClock::now());
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[RenderFrame]: EX: ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::ChangingMonitor(const QString& idPeer) {
  try {
    const auto viewer = getViewer(idPeer);
    if (!GetPeer(idPeer) || !viewer) return;
    // Set ahead of the request: SetViewerMonitor clears this flag when the answer is processed,
    // and setting it after sending could come too late.
    viewer->SetChangingScreen(true);
    viewer->SetStatus(ViewerStatus::ChangingScreen);
    SecureSendText(idPeer, TTextCommand::Build(MRTCWords::kReq, {MRTCWords::kScreen}));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[ChangingMonitor] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::SetViewerMonitor(const QString& idPeer, int width, int height, int activeMonitor,
                                           bool isRDPSession) {
  try {
    const auto viewer = getViewer(idPeer);
    if (!viewer) return;
    viewer->SetisRDPSession(isRDPSession);
    viewer->SetActiveMonitor(activeMonitor);
    viewer->SetDesktop(width, height);
    if (viewer->ChangingScreen()) {
      // Holds up the calling thread, so a call during a monitor change returns only after this
      // pause.
      SessionTime::sleepMs(kChangingScreenWaitMs);
      viewer->SetChangingScreen(false);
    }
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SetViewerMonitor] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::SetMonitorsInfo(const QString& idPeer, int numMonitors, int activeMonitor,
                                          const TMRTCScreenResolutions& resolutions) {
  try {
    const auto viewer = getViewer(idPeer);
    if (!viewer) return;
    viewer->HostPC().setNumMonitor(numMonitors);
    viewer->SetActiveMonitor(activeMonitor);
    viewer->DoReceiveMonitorsInfo(numMonitors, activeMonitor);
    if (resolutions.isEmpty()) {
      WriteLog(QStringLiteral("[SetMonitorsInfo]:ScreenResolutions void "), false, false);
    } else {
      WriteLog(QStringLiteral("[SetMonitorsInfo]: SetScreenResolutions ") + QString::number(resolutions.size()), false,
               false);
      // Reached only with a list that has entries, so a message without resolutions does not wipe
      // out those received earlier.
      viewer->SetScreenResolutions(resolutions);
    }
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SetMonitorsInfo] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::SetScreenResolutions(const QString& idPeer, const TMRTCScreenResolutions& resolutions) {
  try {
    const auto viewer = getViewer(idPeer);
    if (!viewer) return;
    WriteLog(QStringLiteral("[SetScreenResolutions]: ") + QString::number(resolutions.size()), false, false);
    viewer->SetScreenResolutions(resolutions);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SetScreenResolutions] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::ViewerOnChangeMonitorResolution(const QString& idPeer, int width, int height) {
  try {
    if (const auto viewer = getViewer(idPeer)) viewer->DoChangeMonitorResolution(width, height);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[ViewerOnChangeMonitorResolution] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::SetGUIState(const QString& idPeer, bool isOn) {
  try {
    const auto viewer = getViewer(idPeer);
    // Written only when it differs, so repeated reports of the same state do not reach the setter.
    if (viewer && viewer->isRDPGUI() != isOn) viewer->SetisRDPGUI(isOn);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SetGUIState] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::SetCursorView(const QString& idPeer, const QString& cursorType, const QPoint& position,
                                        bool isGUIActive, bool altKeyboard, bool capsLockActive, bool) {
  try {
    const auto viewer = getViewer(idPeer);
    if (!viewer) return;
    viewer->SetisRDPGUI(isGUIActive);
    viewer->SetAltKeyboard(altKeyboard);
    viewer->SetCapsLockActive(capsLockActive);
    // The three states above are taken over even from a message that names no cursor, so this
    // return has to stay below them.
    if (cursorType.isEmpty()) return;
    TScreenInfoIcon current = viewer->ScreeCursroInfo();
    if (cursorType == QLatin1String(MRTCWords::kCustomCursor)) {
      current.Position = position;
      viewer->SetScreeCursroInfo(current);
      return;
    }
    TScreenInfoIcon standard = GetCursorInfoByName(cursorType);
    // A new name raises the flag. The same name keeps what was there, so a raised flag survives
    // further movements until it is dealt with.
    standard.IconChanged = standard.Name != current.Name ? true : current.IconChanged;
    standard.Position = position;
    viewer->SetScreeCursroInfo(standard);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SetCursorView] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::ClientWebRTCReceiveCustomScreenIcon(const TPeerRef& sender, const QByteArray& data) {
  const auto viewer = getViewer(peerIdOf(sender));
  if (!viewer) return;
  // The policy decides before the data is parsed; a sender without a viewer has already been
  // turned away above.
  if (!admit(sender, TPolicyMessage::Packet(MRTCFraming::kTypeIcon))) return;
  try {
    const TCustomCursorPacket packet = ParseCustomCursorPacket(data);
    if (!packet.valid) {
      WriteLog(QStringLiteral("[ClientWebRTCReceiveCustomScreenIcon] bad data ") + QString::number(data.size()), false,
               false);
      return;
    }
    const TScreenInfoIcon current = viewer->ScreeCursroInfo();
    TScreenInfoIcon record;
    record.Name = packet.name;
    record.Custom = true;
    record.IconInfo.xHotspot = packet.xHotspot;
    record.IconInfo.yHotspot = packet.yHotspot;
    record.Img = packet.image;
    record.Changed = true;
    record.IconChanged = true;
    record.HIconCreated = false;
    // Taken from the present cursor, since the image packet supplies only name, hotspot and
    // picture.
    record.Position = current.Position;
    // The same image again keeps the current cursor.
    if (current.Img.isEmpty() || current.Img != packet.image) viewer->SetScreeCursroInfo(record);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveCustomScreenIcon] Setting info EX ") + QString::fromUtf8(e.what()),
             false, false);
  }
}

void TMRTCDesktopControl::SetVideoRecorderDLLPath(const QString& path) {
  QString error;
  // Failure is only logged, with the path and the reason from error; _videRecorderDLLLoaded keeps
  // its value.
  if (TVideoRecClass::InitializeWrapper(path, error)) {
    _videRecorderDLLLoaded.store(true);
    return;
  }
  WriteLog(QStringLiteral("[TMRTCDesktopControl.SetVideoRecorderDLLPath] Error InitializeWrapper in ") + path +
               QStringLiteral(" : ") + error,
           true, false);
}
