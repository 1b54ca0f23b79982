// The local input lock on a nested X server whose keyboard and pointer are real slave
// devices: locking switches off exactly the physical slaves (the XTest ones stay on, so
// injected keys still arrive, and keys typed on the physical keyboard do not), unlocking
// gives back only what it took, and a run that ends while locked leaves a record from which
// the next start switches the devices back on.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "tests/support/wait_until.h"

#include <chrono>
#include <thread>

#include "platform/x11/x11_local_input_lock.h"
#include "tests/platform/x11/xephyr_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>


namespace {

using namespace std::chrono_literals;

class LocalInputLock : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xephyr.start());
    nested = XOpenDisplay(xephyr.name().constData());
    ASSERT_NE(nested, nullptr);
    ASSERT_TRUE(dir.isValid());
    stateFile = dir.filePath("LocalInputLock.state");
    physicalCount = CountPhysical(ReadSlaves(nested));
    ASSERT_GE(physicalCount, 2) << "Xephyr brings a physical keyboard and pointer";
  }
  void TearDown() override {
    if (nested) XCloseDisplay(nested);
  }

  // Every physical slave has this "Device Enabled" value and every XTest slave is on.
  void expectPhysical(int value) {
    const auto slaves = ReadSlaves(nested);
    EXPECT_EQ(CountPhysical(slaves), physicalCount);
    for (const auto& s : slaves) EXPECT_EQ(s.enabled, s.xtest ? 1 : value) << s.name;
  }
  int slaveId(bool keyboard) {
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(nested, XIAllDevices, &count);
    int id = 0;
    for (int i = 0; i < count && !id; ++i)
      if (info[i].use == (keyboard ? XISlaveKeyboard : XISlavePointer) &&
          std::string(info[i].name).find("XTEST") == std::string::npos)
        id = info[i].deviceid;
    XIFreeDeviceInfo(info);
    return id;
  }
  void setEnabled(int id, bool on) {
    unsigned char v = on ? 1 : 0;
    XIChangeProperty(nested, id, XInternAtom(nested, "Device Enabled", False), XA_INTEGER, 8, PropModeReplace, &v, 1);
    XSync(nested, False);
  }
  // An earlier run of the program: it locks and ends with no destructor and no unlock, which
  // is what a crash leaves. True when its lock took.
  bool lockInAProcessThatVanishes() {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
      TX11LocalInputLock lock(xephyr.displayName(), stateFile);
      _exit(lock.lock() ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  int enabledOf(int id) {
    for (const auto& s : ReadSlaves(nested))
      if (s.id == id) return s.enabled;
    return -1;
  }

  TXephyrServer xephyr;
  Display* nested = nullptr;
  QTemporaryDir dir;
  QString stateFile;
  int physicalCount = 0;
};

// A focused window on the nested server that collects the key symbols it is sent.
class TKeyWindow {
 public:
  explicit TKeyWindow(const QByteArray& name) : display_(XOpenDisplay(name.constData())) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 320, 240, 0, 0, 0);
    XSelectInput(display_, window_, KeyPressMask | StructureNotifyMask);
    XMapRaised(display_, window_);
    XEvent e;
    do XNextEvent(display_, &e);
    while (e.type != MapNotify);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  ~TKeyWindow() { XCloseDisplay(display_); }
  // Waits (bounded) until a press of sym arrives; every press seen on the way is kept.
  bool waitFor(KeySym sym, std::chrono::milliseconds limit = 20s) {
    return testsupport::waitUntil(
        [&] {
          while (XPending(display_)) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == KeyPress) seen.push_back(XLookupKeysym(&e.xkey, 0));
          }
          return saw(sym);
        },
        limit);
  }
  bool saw(KeySym sym) const {
    for (KeySym s : seen)
      if (s == sym) return true;
    return false;
  }
  // A key injected the way the input sink does it: XTest on the nested server.
  void inject(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(display_, sym);
    XTestFakeKeyEvent(display_, code, True, 0);
    XTestFakeKeyEvent(display_, code, False, 0);
    XSync(display_, False);
  }
  std::vector<KeySym> seen;

 private:
  Display* display_;
  Window window_ = 0;
};

// A key typed on the nested server's physical keyboard: pressed on the outer server while
// the pointer is over the nested server's window, which passes it in through its keyboard.
// The round trips to the nested server after the outer one has sent the key make the nested
// server take it from its host connection (input goes before client requests there) before
// this returns, so a lock that changes next cannot race with the key.
void typePhysically(KeySym sym, Display* nested) {
  Display* outer = XOpenDisplay(nullptr);
  ASSERT_NE(outer, nullptr);
  XTestFakeMotionEvent(outer, 0, 100, 100, 0);
  const KeyCode code = XKeysymToKeycode(outer, sym);
  XTestFakeKeyEvent(outer, code, True, 0);
  XTestFakeKeyEvent(outer, code, False, 0);
  XSync(outer, False);
  XCloseDisplay(outer);
  XSync(nested, False);
  XSync(nested, False);
}

TEST_F(LocalInputLock, BlocksThePhysicalDevicesOnlyAndGivesThemBack) {
  TKeyWindow window(xephyr.name());
  typePhysically(XK_a, nested);
  ASSERT_TRUE(window.waitFor(XK_a)) << "the physical keyboard reaches the window before the lock";

  TX11LocalInputLock lock(xephyr.displayName(), stateFile);
  ASSERT_TRUE(lock.lock());
  EXPECT_TRUE(lock.locked());
  expectPhysical(0);
  EXPECT_TRUE(QFile::exists(stateFile));
  EXPECT_TRUE(lock.lock()) << "locking twice is harmless";

  // The physical key is taken in by the nested server before the injected one is sent, so
  // had it passed it would have come first.
  typePhysically(XK_b, nested);
  window.inject(XK_x);
  EXPECT_TRUE(window.waitFor(XK_x)) << "injected input passes the lock";
  EXPECT_FALSE(window.saw(XK_b)) << "a key typed while locked got through";

  ASSERT_TRUE(lock.unlock());
  EXPECT_FALSE(lock.locked());
  expectPhysical(1);
  EXPECT_FALSE(QFile::exists(stateFile));
  // (The nested server keeps what its host window received while its devices were off and
  // hands it over once they are on again; a real device's driver stops reading when it is
  // switched off, so what happens after the unlock is only checked for new keys.)
  typePhysically(XK_c, nested);
  EXPECT_TRUE(window.waitFor(XK_c)) << "the physical keyboard works again";
}

// A device the user had switched off is not the lock's to switch on; the destructor of a
// lock still held gives back what it took.
TEST_F(LocalInputLock, LeavesADeviceThatWasAlreadyOffAlone) {
  const int keyboard = slaveId(true);
  const int pointer = slaveId(false);
  ASSERT_NE(keyboard, 0);
  ASSERT_NE(pointer, 0);
  setEnabled(keyboard, false);
  {
    TX11LocalInputLock lock(xephyr.displayName(), stateFile);
    ASSERT_TRUE(lock.lock());
    EXPECT_EQ(enabledOf(pointer), 0);
  }
  EXPECT_EQ(enabledOf(pointer), 1);
  EXPECT_EQ(enabledOf(keyboard), 0);
  EXPECT_FALSE(QFile::exists(stateFile));
}

// A run killed while locked: its devices stay off, the record names them, and the restore
// of the next start switches them on and removes the record. A record naming a device that
// is not the recorded one (another device under the number now) is not acted on.
TEST_F(LocalInputLock, NextStartRestoresWhatACrashedRunLeftLocked) {
  const int keyboard = slaveId(true);
  ASSERT_NE(keyboard, 0);
  ASSERT_TRUE(lockInAProcessThatVanishes());
  expectPhysical(0);
  ASSERT_TRUE(QFile::exists(stateFile));

  {
    QFile f(stateFile);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("device\tnot a number\tjunk\n");
  }
  QString text;
  {
    QFile f(stateFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    text = QString::fromUtf8(f.readAll());
  }
  ASSERT_TRUE(text.contains(QStringLiteral("device\t%1\t").arg(keyboard)));

  QString error;
  ASSERT_TRUE(TX11LocalInputLock::RestoreAfterCrash(stateFile, &error)) << error.toStdString();
  expectPhysical(1);
  EXPECT_FALSE(QFile::exists(stateFile));
  EXPECT_TRUE(TX11LocalInputLock::RestoreAfterCrash(stateFile)) << "no record, nothing to do";

  // A user-disabled device under a recorded number but with another name stays off.
  setEnabled(keyboard, false);
  {
    QFile f(stateFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("display\t%1\ndevice\t%2\tsome other device\n")
                .arg(xephyr.displayName())
                .arg(keyboard)
                .toUtf8());
  }
  ASSERT_TRUE(TX11LocalInputLock::RestoreAfterCrash(stateFile));
  EXPECT_EQ(enabledOf(keyboard), 0);
}

// A lock that finds the record of a crashed run gives those devices back first, so its own
// unlock leaves nothing off.
TEST_F(LocalInputLock, LockAfterACrashRestoresTheEarlierRecordFirst) {
  ASSERT_TRUE(lockInAProcessThatVanishes());
  expectPhysical(0);
  TX11LocalInputLock lock(xephyr.displayName(), stateFile);
  ASSERT_TRUE(lock.lock());
  expectPhysical(0);
  ASSERT_TRUE(lock.unlock());
  expectPhysical(1);
  EXPECT_FALSE(QFile::exists(stateFile));
}

}  // namespace
