#include "platform/x11/x11_local_input_lock.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cstring>
#include <optional>

namespace {

// Xlib reports a refused request through one process-wide handler; the default one ends the
// process. A device can vanish between the query and the change (unplugged), so every
// request here runs under this trap and a refusal is only noted.
std::mutex errorTrapLock;
bool errorSeen = false;

int noteError(Display*, XErrorEvent*) {
  errorSeen = true;
  return 0;
}

class TErrorTrap {
 public:
  explicit TErrorTrap(Display* display) : guard_(errorTrapLock), display_(display) {
    errorSeen = false;
    previous_ = XSetErrorHandler(noteError);
  }
  ~TErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  TErrorTrap(const TErrorTrap&) = delete;
  TErrorTrap& operator=(const TErrorTrap&) = delete;
  // True when a request since the last check was refused.
  bool failed() {
    XSync(display_, False);
    const bool seen = errorSeen;
    errorSeen = false;
    return seen;
  }

 private:
  std::lock_guard<std::mutex> guard_;
  Display* display_;
  XErrorHandler previous_ = nullptr;
};

bool hasXInput2(Display* display) {
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return false;
  int major = 2, minor = 0;
  return XIQueryVersion(display, &major, &minor) == Success && major >= 2;
}

struct TSlave {
  int id = 0;
  QString name;
  bool enabled = false;
  bool attached = false;
  bool xtest = false;
};

// Every slave device. The server detaches a device it disables, so a switched-off device
// is listed as a floating slave; one that floats while on drives no cursor and no focus and
// so is not the local user's input.
std::vector<TSlave> slaveDevices(Display* display, TErrorTrap& trap) {
  std::vector<TSlave> out;
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
  if (trap.failed() || !info) {
    if (info) XIFreeDeviceInfo(info);
    return out;
  }
  const Atom xtestProperty = XInternAtom(display, "XTEST Device", True);
  for (int i = 0; i < count; ++i) {
    if (info[i].use != XISlaveKeyboard && info[i].use != XISlavePointer && info[i].use != XIFloatingSlave) continue;
    TSlave s;
    s.id = info[i].deviceid;
    s.name = QString::fromUtf8(info[i].name ? info[i].name : "");
    s.enabled = info[i].enabled;
    s.attached = info[i].use != XIFloatingSlave;
    // The server marks its XTest devices with this property; the name is the fallback for a
    // server that does not.
    if (xtestProperty != None) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XIGetProperty(display, s.id, xtestProperty, 0, 1, False, AnyPropertyType, &type, &format, &items, &after,
                        &data) == Success &&
          type != None)
        s.xtest = true;
      if (data) XFree(data);
    }
    if (s.name.contains(QLatin1String("XTEST"), Qt::CaseSensitive)) s.xtest = true;
    out.push_back(s);
  }
  XIFreeDeviceInfo(info);
  trap.failed();  // a device that went away while its property was read is simply not XTest
  return out;
}

bool setEnabled(Display* display, TErrorTrap& trap, int id, bool on) {
  const Atom enabledProperty = XInternAtom(display, "Device Enabled", False);
  unsigned char value = on ? 1 : 0;
  XIChangeProperty(display, id, enabledProperty, XA_INTEGER, 8, PropModeReplace, &value, 1);
  return !trap.failed();
}

struct TRecord {
  QString display;
  std::vector<std::pair<int, QString>> devices;
};

// The state file: "display<TAB>name" and one "device<TAB>id<TAB>name" line per device.
// A line that does not parse is skipped: the file only ever switches devices on.
std::optional<TRecord> readRecord(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = f.read(64 * 1024);
  TRecord r;
  for (const QString& line : QString::fromUtf8(bytes).split(u'\n', Qt::SkipEmptyParts)) {
    const QStringList parts = line.split(u'\t');
    if (parts.size() == 2 && parts[0] == QLatin1String("display")) {
      r.display = parts[1];
    } else if (parts.size() >= 3 && parts[0] == QLatin1String("device")) {
      bool ok = false;
      const int id = parts[1].toInt(&ok);
      if (ok && id > 1 && id < 0x10000) r.devices.emplace_back(id, parts.mid(2).join(u'\t'));
    }
  }
  return r;
}

}  // namespace

struct TX11LocalInputLock::TDisplay {
  Display* display = nullptr;
  ~TDisplay() {
    if (display) XCloseDisplay(display);
  }
};

TX11LocalInputLock::TX11LocalInputLock(const QString& displayName, const QString& stateFile)
    : displayName_(displayName), stateFile_(stateFile) {}

TX11LocalInputLock::~TX11LocalInputLock() {
  std::lock_guard<std::mutex> g(lock_);
  if (locked_) unlockLocked();
}

bool TX11LocalInputLock::locked() const {
  std::lock_guard<std::mutex> g(lock_);
  return locked_;
}

bool TX11LocalInputLock::writeState(const QString& display, const std::vector<TDevice>& devices) const {
  if (stateFile_.isEmpty()) return true;
  QByteArray text = "display\t" + display.toUtf8() + '\n';
  for (const TDevice& d : devices) text += "device\t" + QByteArray::number(d.id) + '\t' + d.name.toUtf8() + '\n';
  QSaveFile f(stateFile_);
  if (!f.open(QIODevice::WriteOnly)) return false;
  if (f.write(text) != text.size()) {
    f.cancelWriting();
    return false;
  }
  return f.commit();
}

bool TX11LocalInputLock::lock() {
  std::lock_guard<std::mutex> g(lock_);
  if (locked_) return true;
  // Devices an earlier run left switched off come back first: they were not the user's
  // choice, and this lock would not see them as on and so would never give them back.
  if (!stateFile_.isEmpty() && QFile::exists(stateFile_) && !RestoreAfterCrash(stateFile_)) return false;
  if (!display_) {
    auto opened = std::make_unique<TDisplay>();
    const QByteArray name = displayName_.toLocal8Bit();
    opened->display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!opened->display) return false;
    display_ = std::move(opened);
  }
  Display* display = display_->display;
  if (!hasXInput2(display)) return false;
  std::vector<TDevice> candidates;
  {
    TErrorTrap trap(display);
    for (const TSlave& s : slaveDevices(display, trap))
      if (s.enabled && s.attached && !s.xtest) candidates.push_back({s.id, s.name});
  }
  if (candidates.empty()) return false;
  // The record is on disk before the first device goes off: without it a crash would leave
  // the machine with no keyboard and mouse until somebody switches them on by hand.
  const QString resolvedDisplay = QString::fromLocal8Bit(DisplayString(display));
  if (!writeState(resolvedDisplay, candidates)) return false;
  {
    TErrorTrap trap(display);
    for (const TDevice& d : candidates)
      if (setEnabled(display, trap, d.id, false)) disabled_.push_back(d);
  }
  if (disabled_.empty()) {
    if (!stateFile_.isEmpty()) QFile::remove(stateFile_);
    return false;
  }
  if (disabled_.size() != candidates.size()) writeState(resolvedDisplay, disabled_);
  locked_ = true;
  return true;
}

bool TX11LocalInputLock::unlock() {
  std::lock_guard<std::mutex> g(lock_);
  if (!locked_) return true;
  return unlockLocked();
}

bool TX11LocalInputLock::unlockLocked() {
  Display* display = display_->display;
  std::vector<TDevice> left;
  {
    TErrorTrap trap(display);
    std::vector<TSlave> present = slaveDevices(display, trap);
    for (const TDevice& d : disabled_) {
      bool stillThere = false;
      for (const TSlave& s : present) stillThere = stillThere || (s.id == d.id && s.name == d.name);
      // A device unplugged while locked comes back enabled by the server on its own.
      if (stillThere && !setEnabled(display, trap, d.id, true)) left.push_back(d);
    }
  }
  disabled_.clear();
  locked_ = false;
  if (stateFile_.isEmpty()) return left.empty();
  if (left.empty()) {
    QFile::remove(stateFile_);
    return true;
  }
  writeState(QString::fromLocal8Bit(DisplayString(display)), left);
  return false;
}

bool TX11LocalInputLock::RestoreAfterCrash(const QString& stateFile, QString* error) {
  auto fail = [error](const QString& reason) {
    if (error) *error = reason;
    return false;
  };
  if (stateFile.isEmpty() || !QFile::exists(stateFile)) return true;
  const std::optional<TRecord> record = readRecord(stateFile);
  if (!record) return fail(QStringLiteral("the state file cannot be read"));
  if (record->devices.empty()) {
    QFile::remove(stateFile);
    return true;
  }
  const QByteArray name = record->display.toLocal8Bit();
  Display* display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
  if (!display) return fail(QStringLiteral("no X display ") + record->display);
  bool ok = hasXInput2(display);
  if (ok) {
    TErrorTrap trap(display);
    const std::vector<TSlave> present = slaveDevices(display, trap);
    for (const auto& [id, deviceName] : record->devices) {
      for (const TSlave& s : present) {
        // Only the very device that was recorded: after a server restart the number may
        // belong to another one, which somebody may have switched off on purpose.
        if (s.id != id || s.name != deviceName || s.enabled) continue;
        if (!setEnabled(display, trap, id, true)) ok = false;
      }
    }
  }
  XCloseDisplay(display);
  if (!ok) return fail(QStringLiteral("the X server did not switch the devices back on"));
  QFile::remove(stateFile);
  return true;
}
