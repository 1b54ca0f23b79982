#pragma once
// The host's displays as the session needs them: the monitors in the order the screen
// capture counts them, the modes each monitor offers, a test and an actual change of a
// monitor's mode, monitor power, and the keyboard layout the display uses.
//
// Implementations: TXRandrDisplayBackend (X11: XRandR, DPMS, XKB) and
// TFakeDisplayBackend (tests). All are safe to call from any thread.

#include <QList>
#include <QRect>
#include <QString>
#include <memory>

struct TDisplayMode {
  int width = 0;
  int height = 0;
  int refreshHz = 0;
  int bitsPerPixel = 0;
  bool operator==(const TDisplayMode&) const = default;
};

struct TDisplayMonitor {
  QString name;    // the output or monitor name ("DP-1", "screen")
  QRect geometry;  // on the whole desktop, pixels
  bool primary = false;
  bool operator==(const TDisplayMonitor&) const = default;
};

class IDisplayBackend {
 public:
  virtual ~IDisplayBackend() = default;
  // The monitors, in capture order; empty when the display cannot be read.
  virtual QList<TDisplayMonitor> monitors() = 0;
  // Every mode the monitor offers, one entry per size and refresh rate.
  virtual QList<TDisplayMode> modes(const QString& monitorName) = 0;
  // Whether the monitor could be switched to the mode, without switching it.
  virtual bool testMode(const QString& monitorName, const TDisplayMode& mode) = 0;
  // Switches the monitor to the mode (refresh 0: any rate of that size); true when done.
  virtual bool applyMode(const QString& monitorName, const TDisplayMode& mode) = 0;
  // Switches every monitor off or on; false when the display has no power control.
  virtual bool setMonitorPower(bool on) = 0;
  // The keyboard layout and variant the display uses now ("us", ""); false when unknown.
  virtual bool keyboardLayout(QString& layout, QString& variant) = 0;
};

// The X display named (empty: $DISPLAY). Never null: without a display every call
// reports nothing.
std::shared_ptr<IDisplayBackend> CreateXRandrDisplayBackend(const QByteArray& displayName = QByteArray());
