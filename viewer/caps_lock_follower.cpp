/*
 * Reads and flips the local Caps Lock through a replaceable source, and follows the host's lock
 * from a polling thread. Pass compares the two states and calls GF_ToggleCapsLock, which raises a
 * process-wide flag around the flip; TCapsToggleKeyFilter reads that flag to swallow matching key
 * events.
 */
#include "viewer/caps_lock_follower.h"

#include <QKeyEvent>
#include <exception>
#include <mutex>

#include "engine/session/win_viewer.h"
#include "engine/session/win_viewer_keys.h"
#include "foundation/txt_file_log.h"
#include "platform/x11/x11_caps_lock.h"

namespace {

std::atomic<bool> capsToggling{false};
std::mutex sourceLock;

TCapsLockSource& source() {
  static TCapsLockSource s = [] {
    // Both functions share this one object, which lives as long as either of them or a copy does.
    auto x11 = std::make_shared<TX11CapsLock>();
    TCapsLockSource out;
    out.read = [x11] { return x11->locked(); };
    out.set = [x11](bool on) { return x11->setLocked(on); };
    return out;
  }();
  return s;
}

// Returns a copy so that the lock is not held during the read or set call, and replacing the
// source cannot destroy a function that is running.
TCapsLockSource currentSource() {
  std::lock_guard<std::mutex> g(sourceLock);
  return source();
}

}  // namespace

void GF_SetCapsLockSource(TCapsLockSource s) {
  std::lock_guard<std::mutex> g(sourceLock);
  source() = std::move(s);
}

bool GF_CapsToggleActive() { return capsToggling.load(); }

bool GF_GetCapsLockState() {
  const TCapsLockSource s = currentSource();
  const std::optional<bool> on = s.read ? s.read() : std::nullopt;
  return on.value_or(false);
}

bool GF_ToggleCapsLock() {
  const TCapsLockSource s = currentSource();
  capsToggling = true;
  bool done = false;
  try {
    const std::optional<bool> on = s.read ? s.read() : std::nullopt;
    // The first test asks whether the state is known, not whether the lock is on; an unknown state
    // is never flipped.
    done = on && s.set && s.set(!*on);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[GF_ToggleCapsLock] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
  capsToggling = false;
  return done;
}

bool TCapsToggleKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  constexpr uint16_t kVkCapital = 0x14;
  if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && capsToggling.load() &&
      ViewerKeyFromEvent(*static_cast<QKeyEvent*>(event)).vk == kVkCapital)
    return true;
  return QObject::eventFilter(watched, event);
}

TTHSendKeyboardCapsState::TTHSendKeyboardCapsState(std::weak_ptr<TMRTCWinViewer> viewer,
                                                   std::function<bool()> inForeground)
    : viewer_(std::move(viewer)), inForeground_(std::move(inForeground)) {}

TTHSendKeyboardCapsState::~TTHSendKeyboardCapsState() {
  terminate();
  waitFor();
}

void TTHSendKeyboardCapsState::Pass() {
  try {
    const std::shared_ptr<TMRTCWinViewer> viewer = viewer_.lock();
    // Leaving here or at the next test keeps the change mark set, so a change reported while the
    // window is in the background is handled once it is in front again.
    if (!viewer || !inForeground_ || !inForeground_()) return;
    if (viewer->Status() != ViewerStatus::Connected || !viewer->StatusCapsLockChanged()) return;
    GF_Log(QStringLiteral("[TTHSendKeyboardCapsState.Execute] StatusCapsLockChanged "));
    if (GF_GetCapsLockState() != viewer->CapsLockActive()) GF_ToggleCapsLock();
    viewer->SetStatusCapsLockChanged(false);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TTHSendKeyboardCapsState.Execute] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
}

void TTHSendKeyboardCapsState::execute() {
  GF_Log(QStringLiteral("[TTHSendKeyboardCapsState.Execute] Start "));
  while (!terminated()) {
    Pass();
    if (!sleepSlices(kPassMs, kPassMs)) break;
  }
  GF_Log(QStringLiteral("[TTHSendKeyboardCapsState] Ended"));
}
