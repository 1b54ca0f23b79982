#pragma once
// The X11 display backend: monitors and their modes through XRandR (the same monitor
// order the screen capture uses), mode changes through the CRTC of the monitor's
// output, monitor power through DPMS and the keyboard layout from the XKB rules names
// on the root window.
//
// One display connection per backend, opened lazily and guarded by `displayLock_`. The
// monitor list is kept for a short while, because mouse input asks for the monitor's
// position with every move.

#include "platform/display/display_backend.h"

#include <QByteArray>
#include <chrono>
#include <mutex>

typedef struct _XDisplay Display;

class TXRandrDisplayBackend : public IDisplayBackend {
 public:
  explicit TXRandrDisplayBackend(const QByteArray& displayName);
  ~TXRandrDisplayBackend() override;

  QList<TDisplayMonitor> monitors() override;
  QList<TDisplayMode> modes(const QString& monitorName) override;
  bool testMode(const QString& monitorName, const TDisplayMode& mode) override;
  bool applyMode(const QString& monitorName, const TDisplayMode& mode) override;
  bool setMonitorPower(bool on) override;
  bool keyboardLayout(QString& layout, QString& variant) override;

  // How long a monitor list read from the server is reused.
  static constexpr int kMonitorCacheMs = 500;

 private:
  Display* displayLocked();
  QList<TDisplayMonitor> readMonitorsLocked();
  QList<TDisplayMode> readModesLocked(const QString& monitorName, unsigned long* outputOut, unsigned long* crtcOut);

  const QByteArray displayName_;
  std::mutex displayLock_;  // everything below
  Display* display_ = nullptr;
  bool openFailed_ = false;
  bool hasRandr_ = false;
  QList<TDisplayMonitor> cachedMonitors_;
  std::chrono::steady_clock::time_point cachedAt_{};
  bool cacheValid_ = false;
};
