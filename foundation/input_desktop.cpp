#include "foundation/input_desktop.h"

#include <atomic>
#include <mutex>

namespace {

std::mutex g_inputDesktopLock;  // serialises every switch
std::atomic<bool> g_stationRemembered{false};
std::atomic<long long> g_switches{0};

}  // namespace

void AttachToInteractiveWindowStation() {
  // The process always runs on its display's only (visible) station: nothing to remember.
  g_stationRemembered = false;
}

void SwitchToInputDesktop() {
  std::lock_guard<std::mutex> lock(g_inputDesktopLock);
  AttachToInteractiveWindowStation();
  ++g_switches;
}

void RestoreWindowStation() {
  if (g_stationRemembered.exchange(false)) {
    // Nothing was changed, so nothing is put back.
  }
}

long long InputDesktopSwitchCount() { return g_switches.load(); }
