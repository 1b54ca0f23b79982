#pragma once
// The host's screen stream inside a session: starting, stopping and restarting it, the
// cursor thread that sends the cursor to the connected controllers and drops the ones that
// are gone (and ends the stream when none is left), and the lock of the local keyboard and
// mouse while the stream runs.
//
// Owned by the session component (TMRTCDesktopControl), which keeps the public stream calls
// and forwards them here. This class reaches back into its owner for the log, the client,
// the controllers' registry (under its `_CS`), the peers and the guarded sends, the close
// request, the synchronised raise and the controller events, the active monitor, the cursor
// source factory, the print files in flight and whether the session is closing.
//
// Threads: the stream is started and stopped by whoever asks (the user-interface thread, a
// peer's worker, the cursor thread when the last controller is gone); the cursor thread
// (TTSendMouseCursorInfo, one serving at a time; a restart retires the old one).
// Locks: `streamOpLock_` (re-entrant) serialises starting and stopping the stream and guards
// the cursor threads and the local input lock.

#include "engine/core/mrtc_utils.h"
#include "foundation/looping_thread.h"
#include "platform/os/cursor_source.h"
#include "platform/os/local_input_lock.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class TMRTCDesktopControl;
class TSessionStreaming;

// The host's cursor thread. Started by StartStreaming; loops every 100 ms (50 ms sleep
// slices) over the registered controllers; stops when told (terminate: a stop, a
// restart or the component's destruction) or by itself when no controller is left, and
// only in that last case ends the stream. It reads the cursor through a cursor source it
// makes on its own thread.
class TTSendMouseCursorInfo : public TLoopingThread {
 public:
  TTSendMouseCursorInfo(TMRTCDesktopControl* desktopControl, TSessionStreaming* streaming);
  ~TTSendMouseCursorInfo() override;
  void killthread() { terminate(); }

 protected:
  void execute() override;

 private:
  // Both outlive the thread: the stream joins it before either goes.
  TMRTCDesktopControl* _DesktopControl;  // its log
  TSessionStreaming* streaming_;          // the passes
};

class TSessionStreaming {
 public:
  // Milliseconds of the cursor pass, of the pause between a restart's stop and start and of
  // the pause after a dropped controller's event.
  static constexpr int kCursorPassMs = 100;
  static constexpr int kRestartPauseMs = 50;
  static constexpr int kAfterDeleteEventMs = 50;

  // The session outlives this object: it owns it and joins the cursor threads first.
  explicit TSessionStreaming(TMRTCDesktopControl& session) : session_(session) {}
  ~TSessionStreaming() = default;
  TSessionStreaming(const TSessionStreaming&) = delete;
  TSessionStreaming& operator=(const TSessionStreaming&) = delete;

  void StartStreaming(int ActiveMonitor);
  void StopStreaming();
  void RestartStreaming();

  bool LockLocalInput() const { return _LockLocalInput.load(); }
  void SetLockLocalInput(bool value);

  // The cursor thread serving now (tests): nullptr when none.
  const TTSendMouseCursorInfo* CursorThread() const;
  // Cursor threads that were told to stop and have not ended yet.
  int RetiredCursorThreadsRunning() const;

  // Teardown, in two steps around the shutdown of the session's workers: first the local
  // devices are let go and every cursor thread is told to stop, then they are waited for
  // (delivering the user-interface thread's events meanwhile).
  void TellThreadsToStop();
  void JoinThreads();

 private:
  friend class TTSendMouseCursorInfo;
  enum class TPassResult { Continue, NoControllers };
  struct TCursorThreadState {
    TScreenInfoIcon cursor;
    bool capsLock = false;
    std::map<QString, TCursorHandle> iconSent;  // controller -> custom cursor last sent to it
  };

  void WriteLog(const QString& msg, bool error, bool writeHowever);
  std::unique_ptr<ICursorSource> makeCursorSource();
  TPassResult cursorPass(TTSendMouseCursorInfo& thread, TCursorThreadState& state, ICursorSource* source);
  void cursorThreadEnded(TTSendMouseCursorInfo& thread);
  void retireCursorThreadLocked();
  void reapCursorThreads(bool waitAll);
  void setLocalInputLocked(bool locked);

  TMRTCDesktopControl& session_;

  std::atomic<bool> _LockLocalInput{false};
  mutable std::recursive_mutex streamOpLock_;  // cursorThread_, retiredThreads_, the stream's start and stop
  std::unique_ptr<TTSendMouseCursorInfo> cursorThread_;
  std::vector<std::unique_ptr<TTSendMouseCursorInfo>> retiredThreads_;
  std::atomic<bool> localInputLocked_{false};
  std::unique_ptr<ILocalInputLock> localInputLock_;  // streamOpLock_; made by the first lock
};
