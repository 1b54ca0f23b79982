/*
 * Plays a display from memory: the setters fill in monitors, modes, failing sizes and layout, and
 * the interface calls answer from them and record the changes made. One non-recursive mutex guards
 * the state, so a method must release it before calling another public one. Modes are matched by
 * size alone; the refresh rate is ignored.
 */
#include "platform/display/display_backend_fake.h"

namespace {
// "DP-1" at 1920 by 1080 gives "DP-1 1920x1080". The failing list and the applied record share
// this form.
QString key(const QString& monitor, int w, int h) { return QStringLiteral("%1 %2x%3").arg(monitor).arg(w).arg(h); }
}  // namespace

QList<TDisplayMonitor> TFakeDisplayBackend::monitors() {
  std::lock_guard<std::mutex> g(lock_);
  ++monitorQueries_;
  return monitors_;
}

QList<TDisplayMode> TFakeDisplayBackend::modes(const QString& monitorName) {
  std::lock_guard<std::mutex> g(lock_);
  return modes_.value(monitorName);
}

bool TFakeDisplayBackend::testMode(const QString& monitorName, const TDisplayMode& mode) {
  std::lock_guard<std::mutex> g(lock_);
  // A failing entry wins over an offered mode of the same size.
  if (failing_.contains(key(monitorName, mode.width, mode.height))) return false;
  for (const TDisplayMode& m : modes_.value(monitorName))
    if (m.width == mode.width && m.height == mode.height) return true;
  return false;
}

bool TFakeDisplayBackend::applyMode(const QString& monitorName, const TDisplayMode& mode) {
  {
    // The inner scope releases the mutex before testMode() locks it again; holding it across that
    // call would deadlock.
    std::lock_guard<std::mutex> g(lock_);
    if (failing_.contains(key(monitorName, mode.width, mode.height))) return false;
  }
  if (!testMode(monitorName, mode)) return false;
  std::lock_guard<std::mutex> g(lock_);
  applied_ << key(monitorName, mode.width, mode.height);
  // Later monitors() calls report the new size at the unchanged position.
  for (TDisplayMonitor& m : monitors_)
    if (m.name == monitorName) m.geometry.setSize(QSize(mode.width, mode.height));
  return true;
}

bool TFakeDisplayBackend::setMonitorPower(bool on) {
  std::lock_guard<std::mutex> g(lock_);
  // Without power control nothing is recorded.
  if (!power_) return false;
  powerChanges_ << (on ? QStringLiteral("on") : QStringLiteral("off"));
  return true;
}

bool TFakeDisplayBackend::keyboardLayout(QString& layout, QString& variant) {
  std::lock_guard<std::mutex> g(lock_);
  layout = layout_;
  variant = variant_;
  // Both texts are written even when the result is false.
  return !layout_.isEmpty();
}

void TFakeDisplayBackend::setMonitors(const QList<TDisplayMonitor>& list) {
  std::lock_guard<std::mutex> g(lock_);
  monitors_ = list;
}

void TFakeDisplayBackend::setModes(const QString& monitorName, const QList<TDisplayMode>& list) {
  std::lock_guard<std::mutex> g(lock_);
  modes_[monitorName] = list;
}

void TFakeDisplayBackend::setFailingTest(const QString& monitorName, int width, int height) {
  std::lock_guard<std::mutex> g(lock_);
  failing_ << key(monitorName, width, height);
}

void TFakeDisplayBackend::setKeyboardLayout(const QString& layout, const QString& variant) {
  std::lock_guard<std::mutex> g(lock_);
  layout_ = layout;
  variant_ = variant;
}

void TFakeDisplayBackend::setHasPowerControl(bool has) {
  std::lock_guard<std::mutex> g(lock_);
  power_ = has;
}

QStringList TFakeDisplayBackend::applied() {
  std::lock_guard<std::mutex> g(lock_);
  return applied_;
}

QStringList TFakeDisplayBackend::powerChanges() {
  std::lock_guard<std::mutex> g(lock_);
  return powerChanges_;
}

int TFakeDisplayBackend::monitorQueries() {
  std::lock_guard<std::mutex> g(lock_);
  return monitorQueries_;
}
