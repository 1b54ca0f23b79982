#pragma once
// A nested X server for tests of the physical input devices: Xephyr's keyboard and pointer
// are slave devices like a real machine's, and what is typed into its window on the outer
// server arrives through them, so a test can type "on the machine" while it injects through
// XTest. Xephyr runs inside the test's own Xvfb ($DISPLAY) on a display number it picks
// itself (-displayfd); the server ends with this object. Everything here is bounded in time.

// Qt first: the X headers define names (Bool, Status) that Qt's headers use.
#include <QByteArray>
#include <QString>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class TXephyrServer {
 public:
  TXephyrServer() = default;
  TXephyrServer(const TXephyrServer&) = delete;
  TXephyrServer& operator=(const TXephyrServer&) = delete;
  ~TXephyrServer() { stop(); }

  // Starts the server and waits until it takes clients; false when it did not within limit.
  bool start(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      close(fds[0]);
      const int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) {
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      const std::string fd = std::to_string(fds[1]);
      execlp("Xephyr", "Xephyr", "-displayfd", fd.c_str(), "-screen", "320x240", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (number.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, int(left.count())) <= 0) break;
      char buf[32];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, size_t(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) return false;
    name_ = QByteArray(":") + QByteArray::fromStdString(number.substr(0, number.find('\n')));
    return true;
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  QByteArray name() const { return name_; }
  QString displayName() const { return QString::fromLatin1(name_); }

 private:
  pid_t pid_ = -1;
  QByteArray name_;
};

// What a test reads back itself, without the code under test: the slave devices (a disabled
// device is detached by the server, so floating ones count too), whether each is an XTest
// device, and its "Device Enabled" value.
struct TSlaveState {
  int id = 0;
  std::string name;
  bool xtest = false;
  int enabled = -1;  // "Device Enabled": 0, 1, or -1 when it cannot be read
};

inline int CountPhysical(const std::vector<TSlaveState>& slaves) {
  int n = 0;
  for (const auto& s : slaves) n += s.xtest ? 0 : 1;
  return n;
}

inline std::vector<TSlaveState> ReadSlaves(Display* display) {
  std::vector<TSlaveState> out;
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
  const Atom enabled = XInternAtom(display, "Device Enabled", False);
  for (int i = 0; i < count; ++i) {
    if (info[i].use != XISlaveKeyboard && info[i].use != XISlavePointer && info[i].use != XIFloatingSlave) continue;
    TSlaveState s;
    s.id = info[i].deviceid;
    s.name = info[i].name;
    s.xtest = s.name.find("XTEST") != std::string::npos;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XIGetProperty(display, s.id, enabled, 0, 1, False, AnyPropertyType, &type, &format, &items, &after, &data) ==
            Success &&
        data && items == 1)
      s.enabled = data[0];
    if (data) XFree(data);
    out.push_back(s);
  }
  if (info) XIFreeDeviceInfo(info);
  return out;
}
