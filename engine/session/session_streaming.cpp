// The host's screen stream: the cursor thread and its passes, starting and stopping the
// stream, and the local input lock while it runs (see session_streaming.h for who runs what).

#include "engine/session/session_streaming.h"

#include "engine/core/host_pc.h"
#include "engine/core/input_injection.h"
#include "engine/core/mrtc_process.h"
#include "engine/core/webrtc_client.h"
#include "engine/session/desktop_control.h"
#include "engine/session/monitor_list.h"
#include "engine/session/session_time.h"
#include "engine/session/session_worker.h"
#include "foundation/input_desktop.h"

#include <exception>

namespace {

// With no input sink the answer is "off", the same as for a key state of zero or below, so the
// callers need no null check of their own.
bool hostCapsLockOn() {
  const auto sink = DE_GetInputSink();
  return sink && sink->keyState(DEKeys::VK_CAPITAL) > 0;
}

}  // namespace

// ---- the cursor thread --------------------------------------------------------------------

TTSendMouseCursorInfo::TTSendMouseCursorInfo(TMRTCDesktopControl* desktopControl, TSessionStreaming* streaming)
    : _DesktopControl(desktopControl), streaming_(streaming) {}

// Stops and joins here rather than leaving it to the base class: execute() uses members of this
// class, which would already be gone by the time a base destructor ran.
TTSendMouseCursorInfo::~TTSendMouseCursorInfo() {
  terminate();
  waitFor();
}

// The pass state lives on this thread's stack, so each new cursor thread starts with an empty
// iconSent and sends a custom cursor's image afresh after a restart. The source may be null;
// cursorPass copes with that.
void TTSendMouseCursorInfo::execute() {
  TSessionStreaming::TCursorThreadState state;
  std::unique_ptr<ICursorSource> source;
  bool endedByItself = false;
  try {
    source = streaming_->makeCursorSource();
    while (!terminated()) {
      if (streaming_->cursorPass(*this, state, source.get()) == TSessionStreaming::TPassResult::NoControllers) {
        endedByItself = true;
        break;
      }
      // Leaves the loop with endedByItself still false, so a sleep cut short by terminate() does
      // not end the stream from here.
      if (!sleepSlices(TSessionStreaming::kCursorPassMs, 50)) break;
    }
  } catch (const std::exception& e) {
    _DesktopControl->WriteLog(QStringLiteral("[TTSendMouseCursorInfo]: EX ") + QString::fromUtf8(e.what()), false,
                              false);
    // A failure counts as an ending of its own: without this thread nobody would drop dead
    // controllers, so the stream is ended too.
    endedByItself = true;
  }
  // Only a thread that ended by itself ends the stream: one that was told to stop leaves
  // the controllers and the stream to whoever stopped it (a restart keeps both).
  if (endedByItself && !terminated()) streaming_->cursorThreadEnded(*this);
  _DesktopControl->WriteLog(QStringLiteral("[TTSendMouseCursorInfo]: Termninated "), false, false);
}

// One pass: copies the controllers under `_CS`, sends each one the cursor if something is due,
// collects those to drop and removes them after the loop. A pass that has to be skipped returns
// Continue and is tried again after the sleep; NoControllers makes execute() end the stream.
TSessionStreaming::TPassResult TSessionStreaming::cursorPass(TTSendMouseCursorInfo& thread, TCursorThreadState& st,
                                                             ICursorSource* source) {
  // No client means nothing to send through yet, not that the controllers are gone, so the thread
  // keeps looping.
  if (!session_.ClientWebRTC()) return TPassResult::Continue;
  if (session_.controlsPendingOrRegistered() == 0) {
    WriteLog(QStringLiteral("[TTSendMouseCursorInfo]: all controls disconnected "), false, false);
    return TPassResult::NoControllers;
  }
  // Repeated on each pass because the desktop that receives input can change while the thread
  // lives; it comes before the cursor and Caps Lock are read.
  SwitchToInputDesktop();
  // The controllers of this pass, taken without waiting: a busy lock skips the pass.
  struct TPassControl {
    QString id;
    std::shared_ptr<TControlPC> control;
    bool disconnected;
  };
  QList<TPassControl> controls;
  {
    std::unique_lock<std::recursive_mutex> lock(session_._CS, std::try_to_lock);
    if (!lock.owns_lock()) {
      WriteLog(QStringLiteral("[TTSendMouseCursorInfo] : _DesktopControl._CS not entered"), false, false);
      return TPassResult::Continue;
    }
    // The shared pointers keep a controller alive for the rest of the pass even if another thread
    // removes it from the registry once the lock is released.
    for (auto it = session_._Controls.begin(); it != session_._Controls.end(); ++it)
      controls << TPassControl{it.key(), it.value(), it.value()->Disconnected()};
  }
  // The controllers' flags are shared with the dispatcher: written under `_CS`, briefly.
  auto markDisconnected = [this](const std::shared_ptr<TControlPC>& control) {
    std::lock_guard<std::recursive_mutex> lock(session_._CS);
    control->setDisconnected(true);
  };
  QStringList deleteList;
  try {
    // A null source or a failed read does not end the pass: a Caps Lock change must still be sent
    // and dead controllers must still be dropped.
    const bool read = source && UpdateCursorState(st.cursor, *source);
    const bool caps = hostCapsLockOn();
    // Caps Lock travels in the mouse command, so a change of it alone is enough to send one while
    // the cursor rests.
    const bool changed = (read && st.cursor.Changed) || caps != st.capsLock;
    st.capsLock = caps;
    bool guiRead = false, gui = true, explorer = false;
    const QRect monitor = session_.activeMonitorGeometry();
    for (const TPassControl& entry : controls) {
      const QString& id = entry.id;
      const std::shared_ptr<TControlPC>& control = entry.control;
      if (thread.terminated()) break;
      if (entry.disconnected) {
        deleteList << id;
        continue;
      }
      const TPeerRef peer = session_.GetPeer(id);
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
      // Compares with the image this controller got last, not with the previous pass. A controller
      // that joins while a custom cursor rests has only a default handle here, so it is normally
      // sent the image although nothing changed.
      const bool iconDue = isCustom && st.iconSent[id] != st.cursor.Cur;
      if (!changed && !iconDue) continue;
      // The name can still be empty, for example when Caps Lock changed before any cursor was
      // read.
      QString name = st.cursor.Name.isEmpty() ? QString::fromLatin1(MRTCWords::kNormalCursor) : st.cursor.Name;
      if (isCustom && iconDue) {
        const QByteArray packet = BuildCustomCursorPacket(name, st.cursor.IconInfo.xHotspot,
                                                          st.cursor.IconInfo.yHotspot, st.cursor.Img);
        // An image that cannot be packed is announced as the normal cursor. iconSent is left
        // alone, so the next pass tries again.
        if (packet.isEmpty()) {
          name = QString::fromLatin1(MRTCWords::kNormalCursor);
        } else {
          kovr_handle unused = 0;
          // The image goes before the mouse command that names it. It is noted in iconSent only on
          // success, so a failed send stays due for the next pass.
          if (session_.SecureSendPackToPeer(id, TPackType::PkT_Icon, QString(), unused, false, packet,
                                            TMRTCDesktopControl::kSendTimeoutMs))
            st.iconSent[id] = st.cursor.Cur;
        }
      }
      // Asked at most once a pass, and only when some controller is due a command; the others
      // share the answer.
      if (!guiRead) {
        gui = CheckGUIActive(explorer);
        guiRead = true;
      }
      // The position is sent relative to the active monitor: with its top left corner at (1920,
      // 0), a cursor at (2000, 300) goes out as 80, 300. A cursor left of or above that monitor
      // gives negative numbers.
      const QPoint at = st.cursor.Position - monitor.topLeft();
      const bool capsNow = hostCapsLockOn();
      st.capsLock = capsNow;
      const QString command = TTextCommand::Build(
          MRTCWords::kMouse,
          {MRTCWords::kPosition, QString::number(at.x()), QString::number(at.y()), name,
           gui ? MRTCWords::kGUI : MRTCWords::kNoGUI, MRTCWords::kFlagOff,
           capsNow ? MRTCWords::kFlagOn : MRTCWords::kFlagOff, explorer ? MRTCWords::kFlagOn : MRTCWords::kFlagOff});
      {
        std::lock_guard<std::recursive_mutex> lock(session_._CS);
        control->setGuiActive(gui);
      }
      // A failed text send is taken as a lost connection, unlike a failed image: the controller is
      // flagged, its call is asked to close and it leaves the registry below.
      if (!session_.SecureSendText(id, command)) {
        markDisconnected(control);
        WriteLog(QStringLiteral("[TTSendMouseCursorInfo]: SecureSendPackToPeer fail close connection with control"),
                 false, false);
        session_.ReqCloseCall(id);
        deleteList << id;
      }
    }
  } catch (const std::exception& e) {
    // The exception costs only the remaining sends of this pass. Controllers already in deleteList
    // are still dropped below.
    WriteLog(QStringLiteral("[TTSendMouseCursorInfo]: while Ex ") + QString::fromUtf8(e.what()), false, false);
  }
  // `_CS` is held just for the removal and released before the events, because a synchronised
  // event may wait for the user-interface thread, which could want the same lock.
  for (const QString& id : deleteList) {
    if (thread.terminated()) break;
    WriteLog(QStringLiteral("[TTSendMouseCursorInfo]: delete control ") + id, false, false);
    {
      std::lock_guard<std::recursive_mutex> lock(session_._CS);
      session_._Controls.remove(id);
    }
    // A controller that returns under the same id must be sent the custom cursor again.
    st.iconSent.erase(id);
    WriteLog(QStringLiteral("[TTSendMouseCursorInfo]: deleted control ") + id, false, false);
    if (session_.OnDeleteControl) {
      session_.raiseSynchronised([this, id] { session_.OnDeleteControl(id); });
      SessionTime::sleepMs(kAfterDeleteEventMs);
    }
    // The empty Complete report is held back while a print file is still being sent.
    const bool printing = session_.printing_->CountSending() > 0;
    if (!printing && session_.OnSendingfileToPrint)
      session_.raiseSynchronised(
          [this] { session_.OnSendingfileToPrint(QString(), QString(), TFileToPrintStatus::Complete, 0, 0, 0); });
  }
  // Counted again because the loop above may have removed the last controller.
  if (session_.controlsPendingOrRegistered() == 0) {
    WriteLog(QStringLiteral("[TTSendMouseCursorInfo]: all controls disconnected "), false, false);
    return TPassResult::NoControllers;
  }
  return TPassResult::Continue;
}

// Runs on the cursor thread after its loop. It empties the registry, raises the delete events and
// stops the stream, which moves this very thread to retiredThreads_; it cannot join itself, so a
// later reapCursorThreads destroys it.
void TSessionStreaming::cursorThreadEnded(TTSendMouseCursorInfo& thread) {
  // A restart or a stop may hold the stream lock while it retires this thread: give way.
  while (!streamOpLock_.try_lock()) {
    if (thread.terminated()) return;
    SessionTime::sleepMs(5);
  }
  std::lock_guard<std::recursive_mutex> lock(streamOpLock_, std::adopt_lock);
  // A restart may have put a new thread in place before the lock was won. The controllers then
  // belong to that thread's stream and must not be cleared.
  if (cursorThread_.get() != &thread || thread.terminated()) return;
  QStringList left;
  {
    std::lock_guard<std::recursive_mutex> controls(session_._CS);
    // Copied and cleared under one hold of `_CS`, so the events name exactly the controllers that
    // were removed.
    left = session_._Controls.keys();
    session_._Controls.clear();
  }
  if (!left.isEmpty()) {
    WriteLog(QStringLiteral("[TTSendMouseCursorInfo]: Controls.Clear"), false, false);
    // Whoever lists the controllers hears about every one of them.
    for (const QString& id : left)
      if (session_.OnDeleteControl) session_.raiseSynchronised([this, id] { session_.OnDeleteControl(id); });
  }
  WriteLog(QStringLiteral("[TTSendMouseCursorInfo]: StopStream"), false, false);
  StopStreaming();
}

// The caller holds `streamOpLock_`. This only signals the thread and sets it aside without
// waiting, since the caller may be that thread itself.
void TSessionStreaming::retireCursorThreadLocked() {
  if (!cursorThread_) return;
  cursorThread_->terminate();
  retiredThreads_.push_back(std::move(cursorThread_));
}

// Destroys cursor threads that have ended. They are taken out of the members under the lock but
// waited for outside it, so other stream calls are not held up. Without waitAll only finished
// threads are taken; with it the serving one is retired too and all are waited for, so a cursor
// thread must not make that call.
void TSessionStreaming::reapCursorThreads(bool waitAll) {
  std::vector<std::unique_ptr<TTSendMouseCursorInfo>> done;
  {
    std::lock_guard<std::recursive_mutex> lock(streamOpLock_);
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
  done.clear();
}

const TTSendMouseCursorInfo* TSessionStreaming::CursorThread() const {
  std::lock_guard<std::recursive_mutex> lock(streamOpLock_);
  return cursorThread_.get();
}

int TSessionStreaming::RetiredCursorThreadsRunning() const {
  std::lock_guard<std::recursive_mutex> lock(streamOpLock_);
  int n = 0;
  for (const auto& t : retiredThreads_) n += t->running() ? 1 : 0;
  return n;
}

// ---- streaming ------------------------------------------------------------------------------

void TSessionStreaming::StartStreaming(int ActiveMonitor) {
  {
    std::lock_guard<std::recursive_mutex> lock(streamOpLock_);
    // Tested under the lock, so that no new cursor thread appears once the session is closing.
    if (session_.closing_.load()) return;
    // Stored before the client and the cursor thread start, so that whatever they read from it is
    // already the new monitor.
    session_.activeMonitor_.store(ActiveMonitor);
    if (session_.ClientWebRTC()) session_.ClientWebRTC()->StartStreaming();
    // One cursor thread serves at a time: the one of an earlier stream stops here.
    retireCursorThreadLocked();
    cursorThread_ = std::make_unique<TTSendMouseCursorInfo>(&session_, this);
    cursorThread_->start();
    // _LockLocalInput is the wish and outlives a stop; localInputLocked_ is the state applied to
    // the running stream. Each start applies the wish again.
    if (_LockLocalInput.load()) setLocalInputLocked(true);
  }
  // The thread retired above may still be running; it then stays in retiredThreads_ for a later
  // call.
  reapCursorThreads(false);
  if (session_.OnStartStreaming) session_.OnStartStreaming(session_.activeMonitor_.load());
}

// Can be called with no stream running: the client is stopped only if it is streaming, but
// OnStopStreaming is raised either way. The cursor thread is told to stop and not waited for,
// because it may be the caller.
void TSessionStreaming::StopStreaming() {
  {
    std::lock_guard<std::recursive_mutex> lock(streamOpLock_);
    WriteLog(QStringLiteral("[StopStreaming] start"), false, false);
    setLocalInputLocked(false);
    retireCursorThreadLocked();
    WriteLog(QStringLiteral("[StopStreaming] _ClientWebRTC StopStreaming"), false, false);
    if (session_.ClientWebRTC() && session_.ClientWebRTC()->InStreaming()) session_.ClientWebRTC()->StopStreaming();
    WriteLog(QStringLiteral("[StopStreaming] _ClientWebRTC StopStreaming done"), false, false);
  }
  if (session_.OnStopStreaming) {
    WriteLog(QStringLiteral("[StopStreaming]  OnStopStreaming"), false, false);
    session_.OnStopStreaming(session_.activeMonitor_.load());
  }
}

// The retired cursor thread sees terminate() and leaves the controllers registered, so the new one
// goes on serving them. The stream lock is free during the pause, so another start or stop can
// come in between.
void TSessionStreaming::RestartStreaming() {
  try {
    StopStreaming();
    SessionTime::sleepMs(kRestartPauseMs);
    StartStreaming(session_.activeMonitor_.load());
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[RestartStreaming] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TSessionStreaming::SetLockLocalInput(bool value) {
  // Under the stream's lock: a stop between the test and the lock would leave the local
  // devices blocked with no stream left to end the lock.
  std::lock_guard<std::recursive_mutex> lock(streamOpLock_);
  if (_LockLocalInput.exchange(value) == value) return;
  // Switching on without a stream only records the wish for StartStreaming; switching off takes
  // effect at once.
  if (session_.InStreaming() || !value) setLocalInputLocked(value);
}

// The flag records what was asked, not whether the devices are really blocked: after a failed
// lock() it stays true, so repeated calls do not try and log again. The lock object is made once
// and kept.
void TSessionStreaming::setLocalInputLocked(bool locked) {
  std::lock_guard<std::recursive_mutex> lock(streamOpLock_);
  if (localInputLocked_.exchange(locked) == locked) return;
  if (locked) {
    if (!localInputLock_) localInputLock_ = OS_MakeLocalInputLock();
    if (localInputLock_ && localInputLock_->lock()) {
      WriteLog(QStringLiteral("[LockLocalInput] on"), false, false);
    } else {
      WriteLog(QStringLiteral("[LockLocalInput] on: the local keyboard and mouse cannot be blocked on this display"),
               true, false);
    }
    return;
  }
  // unlock() is called only if the lock really took hold; otherwise this goes straight on to the
  // log line.
  if (localInputLock_ && localInputLock_->locked() && !localInputLock_->unlock()) {
    WriteLog(QStringLiteral("[LockLocalInput] off: a local device could not be switched back on"), true, false);
    return;
  }
  WriteLog(QStringLiteral("[LockLocalInput] off"), false, false);
}

// ---- teardown and the owner's parts -----------------------------------------------------------

void TSessionStreaming::TellThreadsToStop() {
  std::lock_guard<std::recursive_mutex> lock(streamOpLock_);
  setLocalInputLocked(false);
  // The serving thread stays in cursorThread_ here; JoinThreads retires it and waits.
  if (cursorThread_) cursorThread_->terminate();
  for (auto& t : retiredThreads_) t->terminate();
}

void TSessionStreaming::JoinThreads() { reapCursorThreads(true); }

void TSessionStreaming::WriteLog(const QString& msg, bool error, bool writeHowever) {
  session_.WriteLog(msg, error, writeHowever);
}

std::unique_ptr<ICursorSource> TSessionStreaming::makeCursorSource() { return session_.makeCursorSource(); }
