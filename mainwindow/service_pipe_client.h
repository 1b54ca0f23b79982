#pragma once
// CPipeToService: the main window's client of the background service's pipe
// ("remotepipeservice"). The window asks the service to start it in another session in place
// of a running instance (STARTINSESSION), to switch the multi-user mode (MUTLIUSER) and to end
// the instances it started (CLOSEAREMOTE, answered ACTDONE).
//
// Lives on the user-interface thread; the service's answers arrive there and set the
// acknowledged flag that the senders wait for.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

class QLocalSocket;

namespace ServicePipe {
inline constexpr const char* kPipeName = "remotepipeservice";
inline constexpr const char* kStartInSession = "STARTINSESSION";
inline constexpr const char* kMultiUser = "MUTLIUSER";
inline constexpr const char* kCloseRemote = "CLOSEAREMOTE";
inline constexpr const char* kDone = "ACTDONE";
// The one line of each request.
QByteArray StartInSessionLine(qint64 killPid, uint32_t session);
QByteArray MultiUserLine(bool on);
QByteArray CloseRemoteLine(qint64 pid);
}  // namespace ServicePipe

class TServicePipeClient : public QObject {
 public:
  explicit TServicePipeClient(QObject* parent = nullptr);
  ~TServicePipeClient() override;

  bool Connected() const;
  // Connects within timeoutMs when not connected; true when connected.
  bool Connect(int timeoutMs = 2000);
  // Writes one request; false when not connected or the write failed.
  bool WriteText(const QByteArray& text);
  // Set when the service answered ACTDONE; cleared by the senders before they ask.
  std::atomic<bool> acknowledged{false};

 private:
  void onReadyRead();
  std::unique_ptr<QLocalSocket> socket_;
  QByteArray buffer_;
};
