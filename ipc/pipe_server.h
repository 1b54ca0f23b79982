#pragma once
// TPipeServer: the master pipe of the main program ("clientremotepipeipworks" + pid). The
// chat, the invitation inbox, the file-transfer viewer, the pipe bridge and a print client
// connect to it, announce their kind with WHOIAM and stay; a second instance of the main
// program connects for a moment to hand its start over (WAKEUPNEO, CONNTOHOST, TERMINATE).
//
// Thread: the server and its sockets live on the user-interface thread, which delivers every
// event; handlers call the main window there. SendMSgToClient may be called from any thread:
// the write is carried over to the user-interface thread. The client table is read from other
// threads too and sits under clientsLock_; the answers of the pipe bridge (proxy, drop path)
// sit under answersLock_ and wake a query that waits on another thread.
//
// Who may speak: only peers of this account (or root) are accepted, each connection has its
// own line buffer, and a connection's lines are dispatched only after it announced itself with
// WHOIAM. A second instance of this very program (checked by the peer's executable) may send
// the three hand-over words without announcing itself.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "cloud/custom_types.h"
#include "foundation/json_message.h"
#include "foundation/line_framer.h"

class IRemoteMainForm;
class QLocalServer;
class QLocalSocket;

// The word a client announces for a kind, and the names used in log lines.
QString GF_ClientTypeWord(CT_ClientType type);
QString GF_ClientTypeSendLogName(CT_ClientType type);
QString GF_ClientTypeRemovalLogName(CT_ClientType type);
// The kind announced by a WHOIAM word; false for any other word.
bool GF_ClientTypeFromWord(const QString& word, CT_ClientType* type);

class TPipeServer : public QObject {
 public:
  explicit TPipeServer(QObject* AOwner = nullptr, IRemoteMainForm* PrimaryForm = nullptr);
  ~TPipeServer() override;

  // Listens on pipeName; false with *error.
  bool Listen(const QString& pipeName, QString* error = nullptr);
  bool IsListening() const;
  QString PipeName() const { return pipeName_; }

  // The main window (a weak reference: the window takes it back with nullptr before it goes).
  void SetPrimaryForm(IRemoteMainForm* PrimaryForm);
  IRemoteMainForm* PrimaryForm() const;

  // ---- the client table ----
  void AddClient(int id, CT_ClientType CType);
  int GetIdClientType(CT_ClientType ClientType) const;
  void RemoveClient(int id);
  QList<CT_IDClientType> Clients() const;

  // Writes MsgTXT + CR LF to the first registered client of that kind; false when none is
  // registered or the write failed. Any thread.
  bool SendMSgToClient(CT_ClientType ClietType, const QByteArray& MsgTXT);
  void SendREcivedToMRPrinter();

  // ---- the events of the pipe ----
  void PipeServerOnConnected(int id);
  // Appends received text to that connection's buffer and handles every completed line.
  void PipeServerOnDataIn(int id, const QByteArray& text);
  void PipeServerOnDisconnected(int id);
  // Handles one whole line of a connection (without its line end).
  void DispatchLine(int id, const QByteArray& line);

  // ---- the answers of the pipe bridge (awaited by the proxy and drop-target queries) ----
  // Prepares a proxy query: the state becomes -1 (awaiting).
  void BeginProxyQuery();
  // Waits up to timeoutMs while the state is -1; true with host and port when a proxy was
  // found. On the user-interface thread pipe events keep being delivered meanwhile.
  bool WaitProxyAnswer(int timeoutMs, QString* host, int* port);
  int ProxyFound() const;
  // Prepares a drop-target query for peer: the drop path is emptied.
  void BeginDropQuery(const QString& peer);
  // Waits up to timeoutMs for a drop path answered for that peer (an answer that names
  // another peer belongs to another query and is not taken); empty when none came.
  QString WaitDropPath(const QString& peer, int timeoutMs);

  // Ends the process for TERMINATE; tests install their own. Default: 100 ms, then exit 0.
  std::function<void()> OnTerminate;

  // Connections known to the server, for tests and the fuzz harness: marks a connection as
  // existing without a socket (sameProgram: the peer runs this program).
  void AddConnectionForTesting(int id, bool sameProgram);

 private:
  struct Connection {
    QLocalSocket* socket = nullptr;  // owned by the server (Qt parent); null in tests
    TLineFramer framer;
    qint64 pid = 0;
    bool announced = false;
    bool sameProgram = false;
  };

  void onNewConnection();
  bool writeLine(int id, const QByteArray& line);
  // The dispatch table; sender is the connection (already allowed to speak).
  void handle(int id, const QString& word, const MorvaneJson::Json& message, const QByteArray& line);
  void handleWhoIAm(int id, const MorvaneJson::Json& message);
  void handleChat(const MorvaneJson::Json& message);
  void handleProxyInfo(const MorvaneJson::Json& message);
  void handleDropAnswer(const MorvaneJson::Json& message);
  void handleWakeUpNeo(const MorvaneJson::Json& message);
  void handleClipChange(const MorvaneJson::Json& message);
  void handleAbortClip(const MorvaneJson::Json& message);
  void handleRequestClipFile(const MorvaneJson::Json& message);
  void handlePrint(const MorvaneJson::Json& message, const QByteArray& line);
  void handleConnToHost(const MorvaneJson::Json& message);
  void handleInbox(int id, const QString& word, const MorvaneJson::Json& message);
  bool isAnnounced(int id) const;

  // IRemoteMainForm, weak.
  IRemoteMainForm* _primaryForm = nullptr;
  mutable std::mutex primaryFormLock_;  // guards _primaryForm (read by waiters on workers)

  // The client table, in order of announcement.
  mutable std::mutex clientsLock_;  // guards _ListOfClient
  QList<CT_IDClientType> _ListOfClient;

  // Answers of the pipe bridge.
  mutable std::mutex answersLock_;  // guards the five below
  std::condition_variable answersChanged_;
  int _ProxyFound = 0;
  QString _ProxyHost;
  int _ProxyPort = 0;
  QString _idPeer;
  QString _dropPath;

  std::unique_ptr<QLocalServer> server_;
  std::map<int, Connection> connections_;  // user-interface thread only
  int nextConnectionId_ = 1;
  QString pipeName_;
};

// The one master pipe server of the process; created by the start-up before anything else.
extern std::unique_ptr<TPipeServer> GV_PipeServer;

// Creates GV_PipeServer and listens on pipeName (the start-up's pipe-server hook).
bool GF_CreateMasterPipeServer(const QString& pipeName, QString* error);

// The chat relay: through the desktop viewer of the host (GF_FindPipeViewer), or to a
// controller of this computer through the main window's session component.
void GF_SendChatMSGByDeskViewer(const QString& id, const QByteArray& line);
void GF_SendChatMSG(const QString& peer, const QByteArray& text);
// The session component's chat sender, installed by the main window; empty until then.
void GF_SetSessionChatSender(std::function<void(const QString& peer, const QString& text)> sender);
