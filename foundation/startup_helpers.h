#pragma once
// Small start-up helpers of the main program: its own pipe server, the pipe-bridge helper,
// the drop path of a drag and drop, the machine GUID, and the two waits that keep the
// user-interface thread's events running while it waits.

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

extern std::atomic<qint64> GV_PID_PipeBridge;

// Starts the master pipe ("clientremotepipeipworks" + pid) through the inter-process link's
// hook; false when it is not listening.
bool GF_StartPipeServer();
bool GF_StartAndConfigureIpWorksPipeServer();

// Hooks owned by the launchers and the inter-process link; each may stay empty.
struct TStartupHelperHooks {
  // Creates the master pipe server and listens on the given name; false with *error.
  std::function<bool(const QString& pipeName, QString* error)> startPipeServer;
  // Starts the pipe bridge (as system?, started by service?); its pid, 0 on failure.
  std::function<qint64(bool, bool)> startPipeBridgeExe;
  // Asks the pipe bridge to close (REQCPIPE).
  std::function<bool()> closePipeApp;
  // Asks the pipe bridge for the folder under the mouse (at most 2 s); false when no answer.
  std::function<bool(const QString& peer, QString& dropPath)> getMouseTrap;
  // Sends a text command to a peer through the session component (3000 ms).
  std::function<bool(const QString& peer, const QString& command)> sendTextToPeer;
};
void GF_SetStartupHelperHooks(const TStartupHelperHooks& hooks);

bool GF_StartPipeBridgeAndLoadSettings();
void GF_ClosePipe();
void GF_GetDropPath(const QString& IdPeer);

// Waits Duration (in 100-nanosecond units) while the calling thread's events are dispatched.
void GF_WaitPumpingMessages(int64_t Duration);
// Sleeps in 50-ms steps, dispatching events after each, until more than Milliseconds have
// passed; the elapsed milliseconds.
int64_t GF_DelayPumpingMessages(int64_t Milliseconds);

// The machine's stable id; empty when it cannot be read.
QString GF_GetMachineGuid();
