/*
 * Puts a counted gate in front of a viewer control. A forwarded call goes through enter(), which
 * reads the pointer and raises calls_ under one lock, then runs the control's method with the lock
 * released, and ends in leave(), which lowers the count. Detach() clears the pointer under the
 * same lock, so later calls get their fallback, and then sleeps on idle_ until the count is zero.
 * The public methods from GetID() on are thin wrappers over the two forward() templates.
 */
#include "engine/session/win_viewer_link.h"

// The pointer is borrowed, not owned. A null viewer gives a link that behaves as already detached.
TWinViewerLink::TWinViewerLink(IWinViewer* viewer) : viewer_(viewer) {}

void TWinViewerLink::Detach() {
  std::unique_lock<std::mutex> lock(lock_);
  // Cleared before the wait, so no new call can raise the count and it can only fall.
  viewer_ = nullptr;
  // The wait frees the lock while it sleeps, which leave() needs to lower the count. Do not call
  // Detach() from inside a forwarded call: that call's own entry would keep the count above zero
  // and the wait would not end.
  idle_.wait(lock, [this] { return calls_ == 0; });
}

// A snapshot that may be out of date once the lock is freed. The forwarding methods rely on
// enter() instead.
bool TWinViewerLink::Attached() const {
  std::lock_guard<std::mutex> lock(lock_);
  return viewer_ != nullptr;
}

// The test and the count share one lock; otherwise Detach() could see zero calls between them and
// let the control go. A null result was not counted and must not be followed by leave().
IWinViewer* TWinViewerLink::enter() const {
  std::lock_guard<std::mutex> lock(lock_);
  if (viewer_) ++calls_;
  return viewer_;
}

void TWinViewerLink::leave() const {
  std::lock_guard<std::mutex> lock(lock_);
  // Nested calls are counted one by one: a call within a call takes the count from 2 to 1 to 0,
  // and only the last step wakes Detach().
  if (--calls_ == 0) idle_.notify_all();
}

// The fallback also fixes the return type R, to which the control's answer is converted. The lock
// is not held while the call runs, since std::mutex cannot be locked again by its holder and a
// nested call would hang. Calls from several threads can therefore be inside the control at once.
template <typename R, typename F>
R TWinViewerLink::forward(R fallback, F&& call) const {
  IWinViewer* viewer = enter();
  if (!viewer) return fallback;
  // Left on every way out: a call that throws still ends.
  struct TLeave {
    const TWinViewerLink* link;
    ~TLeave() { link->leave(); }
  } leaveAtEnd{this};
  // The result is built before leaveAtEnd is destroyed, so it is complete before Detach() can stop
  // waiting for this call.
  return call(*viewer);
}

// For calls without a result. On a detached link the call is dropped, not kept for later, and the
// caller is not told.
template <typename F>
void TWinViewerLink::forward(F&& call) const {
  IWinViewer* viewer = enter();
  if (!viewer) return;
  struct TLeave {
    const TWinViewerLink* link;
    ~TLeave() { link->leave(); }
  } leaveAtEnd{this};
  call(*viewer);
}

QString TWinViewerLink::GetID() const {
  return forward(QString(), [](IWinViewer& v) { return v.GetID(); });
}
TPeerRef TWinViewerLink::Peer() const {
  return forward(TPeerRef(), [](IWinViewer& v) { return v.Peer(); });
}
void TWinViewerLink::SetPeer(const TPeerRef& peer) {
  // Capturing by reference is enough here and in the other setters, because forward() runs the
  // lambda before it returns.
  forward([&](IWinViewer& v) { v.SetPeer(peer); });
}
void TWinViewerLink::SetDesktopControl(IDesktopControl* control) {
  forward([&](IWinViewer& v) { v.SetDesktopControl(control); });
}
bool TWinViewerLink::Active() const {
  return forward(false, [](IWinViewer& v) { return v.Active(); });
}
ViewerStatus TWinViewerLink::Status() const {
  return forward(ViewerStatus::Unknow, [](IWinViewer& v) { return v.Status(); });
}
void TWinViewerLink::SetStatus(ViewerStatus status) {
  forward([&](IWinViewer& v) { v.SetStatus(status); });
}
bool TWinViewerLink::MonitorChanged() const {
  return forward(false, [](IWinViewer& v) { return v.MonitorChanged(); });
}
void TWinViewerLink::SetMonitorChanged(bool value) {
  forward([&](IWinViewer& v) { v.SetMonitorChanged(value); });
}
bool TWinViewerLink::ChangingScreen() const {
  return forward(false, [](IWinViewer& v) { return v.ChangingScreen(); });
}
void TWinViewerLink::SetChangingScreen(bool value) {
  forward([&](IWinViewer& v) { v.SetChangingScreen(value); });
}
void TWinViewerLink::SetCFreezeCheck(int value) {
  forward([&](IWinViewer& v) { v.SetCFreezeCheck(value); });
}
void TWinViewerLink::SetReconnectAttempt(int value) {
  forward([&](IWinViewer& v) { v.SetReconnectAttempt(value); });
}
// After a detach this is an invalid QDateTime, so check isValid() before calculating with it.
QDateTime TWinViewerLink::LastContact() const {
  return forward(QDateTime(), [](IWinViewer& v) { return v.LastContact(); });
}
void TWinViewerLink::SetLastContact(const QDateTime& value) {
  forward([&](IWinViewer& v) { v.SetLastContact(value); });
}
// Width and height are separate calls. A detach between them can pair a real width with a height
// of 0, so test both before dividing.
int TWinViewerLink::DesktopHostWidth() const {
  return forward(0, [](IWinViewer& v) { return v.DesktopHostWidth(); });
}
int TWinViewerLink::DesktopHostHeight() const {
  return forward(0, [](IWinViewer& v) { return v.DesktopHostHeight(); });
}
// The fallback is true here, while the other bool getters fall back to false.
bool TWinViewerLink::isRDPGUI() const {
  return forward(true, [](IWinViewer& v) { return v.isRDPGUI(); });
}
void TWinViewerLink::SetisRDPGUI(bool value) {
  forward([&](IWinViewer& v) { v.SetisRDPGUI(value); });
}
void TWinViewerLink::SetisRDPSession(bool value) {
  forward([&](IWinViewer& v) { v.SetisRDPSession(value); });
}
void TWinViewerLink::SetOnlyViewing(bool value) {
  forward([&](IWinViewer& v) { v.SetOnlyViewing(value); });
}
void TWinViewerLink::SetFileSharing(bool value) {
  forward([&](IWinViewer& v) { v.SetFileSharing(value); });
}
void TWinViewerLink::SetAltKeyboard(bool value) {
  forward([&](IWinViewer& v) { v.SetAltKeyboard(value); });
}
void TWinViewerLink::SetCapsLockActive(bool value) {
  forward([&](IWinViewer& v) { v.SetCapsLockActive(value); });
}
// The fallback 0 does not by itself show that the control is gone.
int TWinViewerLink::ActiveMonitor() const {
  return forward(0, [](IWinViewer& v) { return v.ActiveMonitor(); });
}
void TWinViewerLink::SetActiveMonitor(int value) {
  forward([&](IWinViewer& v) { v.SetActiveMonitor(value); });
}
TScreenInfoIcon TWinViewerLink::ScreeCursroInfo() const {
  return forward(TScreenInfoIcon(), [](IWinViewer& v) { return v.ScreeCursroInfo(); });
}
void TWinViewerLink::SetScreeCursroInfo(const TScreenInfoIcon& value) {
  forward([&](IWinViewer& v) { v.SetScreeCursroInfo(value); });
}
QString TWinViewerLink::AccountID() const {
  return forward(QString(), [](IWinViewer& v) { return v.AccountID(); });
}
void TWinViewerLink::SetDesktop(int width, int height) {
  forward([&](IWinViewer& v) { v.SetDesktop(width, height); });
}
// Runs to its end on the caller's thread, so a Detach() that comes meanwhile waits for this frame
// to be handed over.
void TWinViewerLink::SetFrame(const TMRTCFrameRef& frame) {
  forward([&](IWinViewer& v) { v.SetFrame(frame); });
}
void TWinViewerLink::SetScreenResolutions(const TMRTCScreenResolutions& resolutions) {
  forward([&](IWinViewer& v) { v.SetScreenResolutions(resolutions); });
}
void TWinViewerLink::DisconnectedByTheHost(TReasonsToDisconnect reason) {
  forward([&](IWinViewer& v) { v.DisconnectedByTheHost(reason); });
}
void TWinViewerLink::ConnectionFailed() {
  forward([](IWinViewer& v) { v.ConnectionFailed(); });
}
void TWinViewerLink::DoChangeMonitorResolution(int width, int height) {
  forward([&](IWinViewer& v) { v.DoChangeMonitorResolution(width, height); });
}
// Both numbers travel in one call, so a detach cannot separate them.
void TWinViewerLink::DoReceiveMonitorsInfo(int numMonitors, int activeMonitor) {
  forward([&](IWinViewer& v) { v.DoReceiveMonitorsInfo(numMonitors, activeMonitor); });
}
void TWinViewerLink::SetFileList(const QStringList& lines) {
  forward([&](IWinViewer& v) { v.SetFileList(lines); });
}
// As with the other file notices, nothing is stored in the link: a notice that comes after the
// detach is lost.
void TWinViewerLink::RemovedFile(const QString& path) {
  forward([&](IWinViewer& v) { v.RemovedFile(path); });
}
void TWinViewerLink::RemovedFiles(const QStringList& paths) {
  forward([&](IWinViewer& v) { v.RemovedFiles(paths); });
}
void TWinViewerLink::AddDirectoryToFileBrowser(const QString& path) {
  forward([&](IWinViewer& v) { v.AddDirectoryToFileBrowser(path); });
}
void TWinViewerLink::SendPathToForm(const QString& path) {
  forward([&](IWinViewer& v) { v.SendPathToForm(path); });
}
