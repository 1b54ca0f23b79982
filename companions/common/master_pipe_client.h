#pragma once
// A companion's end of the main program's master pipe ("clientremotepipeipworks" + the main
// program's pid): one JSON object per line ended by CR LF.
//
// Only the companion's own main program is reached: the socket lies in this account's private
// pipe folder, the server must run as this account (or root), and it must be the very process
// the companion was started by (the father pid), checked with the kernel's credentials of the
// connection before a byte is written.
//
// Thread: lives on the user-interface thread, which delivers its events; Send may be called
// only there (the companions' senders all run there).

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "foundation/json_message.h"
#include "foundation/line_framer.h"

class QLocalSocket;

class TMasterPipeClient : public QObject {
 public:
  explicit TMasterPipeClient(QObject* parent = nullptr);
  ~TMasterPipeClient() override;

  // The pipe's name for a main program's pid.
  static QString PipeName(qint64 fatherPid);

  // One attempt; true when connected (also when already connected). On failure *error says
  // why. OnConnected runs before it returns true for a new connection.
  bool Connect(qint64 fatherPid, QString* error = nullptr);
  bool IsConnected() const;
  void Disconnect();

  // Writes the object as one line; false when not connected or the write failed.
  bool Send(const MorvaneJson::Json& message);
  bool SendLine(const QByteArray& jsonText);

  // Events, on the user-interface thread.
  std::function<void()> OnConnected;
  std::function<void()> OnDisconnected;
  // One whole received line, without its line end.
  std::function<void(const QByteArray& line)> OnLine;

 private:
  void onReadyRead();
  void onSocketDisconnected();

  std::unique_ptr<QLocalSocket> socket_;
  TLineFramer framer_;
  bool connected_ = false;
};
