#include "platform/os/platform_os.h"

#include "platform/os/platform_os_linux.h"

#include <atomic>

namespace {

std::atomic<IPlatformOS*> g_testingPlatform{nullptr};

IPlatformOS& linuxPlatform() {
  // Never destroyed: child processes and helper threads may still use it while
  // static objects are torn down at exit.
  static LinuxPlatformOS* instance = new LinuxPlatformOS();
  return *instance;
}

}  // namespace

IPlatformOS& PlatformOS() {
  IPlatformOS* testing = g_testingPlatform.load();
  return testing ? *testing : linuxPlatform();
}

void setPlatformOSForTesting(IPlatformOS* platform) { g_testingPlatform.store(platform); }
