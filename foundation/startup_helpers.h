#pragma once
// Small start-up helpers of the main program: its own pipe server, the pipe-bridge helper,
// the drop path of a drag and drop, the machine GUID, and the two waits that keep the
// user-interface thread's events running while it waits.

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

// Prefix of the main program's pipe; the process id follows.
inline constexpr const char* kMainPipePrefix = "clientremotepipeipworks";

// The main program's pipe server as far as start-up needs it: it listens on
// "clientremotepipeipworks" + pid, takes only peers of this user (or root), and reads one JSON
// text per CR LF line, handing each line to the handler installed by the inter-process link
// (lines are dropped while none is installed). Lives on the user-interface thread.
class TMainPipeServer : public QObject {
 public:
  explicit TMainPipeServer(const QString& pipeName);
  ~TMainPipeServer() override;
  bool listen();
  bool isListening() const;
  QString pipeName() const { return _pipeName; }
  QString fullServerName() const;
  // Called on the user-interface thread with each received line (without CR LF).
  std::function<void(QLocalSocket*, const QByteArray&)> OnLine;
  // Writes one line + CR LF to every connected client; the number written to.
  int broadcastLine(const QByteArray& line);

 private:
  void onNewConnection();
  QString _pipeName;
  std::unique_ptr<QLocalServer> _server;
};

extern std::unique_ptr<TMainPipeServer> GV_PipeServer;
extern std::atomic<qint64> GV_PID_PipeBridge;

void GF_StartPipeServer();
void GF_StartAndConfigureIpWorksPipeServer();

// Hooks owned by the launchers and the inter-process link; each may stay empty.
struct TStartupHelperHooks {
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
