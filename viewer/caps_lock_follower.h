#pragma once
// Keeps the local Caps Lock equal to the host's while the viewer window is in front and
// connected: the viewer control records the state the host reports; a thread checks every
// 50 ms and flips the local lock once when the two differ.
//
// The local lock is set through XKB, which sends no key event, so the flip never comes back
// to the view as a Caps Lock key to forward (and the host never toggles in answer). The
// caps-toggle flag is still raised around the flip, and a Caps Lock key the view gets
// meanwhile (another keyboard tool flipping it along) is kept from the host.

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/looping_thread.h"

class TMRTCWinViewer;

// Where the local lock is read and set; the X server's by default, a stand-in in tests.
struct TCapsLockSource {
  std::function<std::optional<bool>()> read;
  std::function<bool(bool on)> set;
};
void GF_SetCapsLockSource(TCapsLockSource source);

// True while GF_ToggleCapsLock changes the local lock.
bool GF_CapsToggleActive();
// The local Caps Lock state (the lock, not whether the key is held); false when unknown.
bool GF_GetCapsLockState();
// Flips the local Caps Lock; false when it could not be read or set. The flag is cleared
// afterwards in every case.
bool GF_ToggleCapsLock();
// Installed on the viewer control: a Caps Lock press or release that comes while the local
// lock is being flipped is the flip's own and is kept from the host, whose lock would
// otherwise flip back. Every other key goes on as it is.
class TCapsToggleKeyFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

class TTHSendKeyboardCapsState : public TLoopingThread {
 public:
  static constexpr int kPassMs = 50;
  // inForeground: whether the viewer window is the active window (read from this thread).
  TTHSendKeyboardCapsState(std::weak_ptr<TMRTCWinViewer> viewer, std::function<bool()> inForeground);
  ~TTHSendKeyboardCapsState() override;
  void KillThread() { terminate(); }
  // One check, as each pass of the thread makes it.
  void Pass();

 protected:
  void execute() override;

 private:
  std::weak_ptr<TMRTCWinViewer> viewer_;
  std::function<bool()> inForeground_;
};
