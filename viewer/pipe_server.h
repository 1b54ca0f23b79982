#pragma once
// TPipeServer: the desktop viewer's one pipe ("desktopviewerpipe" + own pid), served to the
// main program that started it and to nobody else. Everything the viewer learns about its
// session arrives here (HELLO, relayed peer messages, the host's description, groups, the
// order to end); everything it reports leaves here, one JSON object per CR LF line.
//
// Who may talk: only a peer of this user (or root) whose process id is the main program's pid
// from the command line, checked with the socket's credentials before a byte is read. While
// that client is connected a further connection is refused, never swapped in silently.
//
// Thread: the server, its socket and the dispatcher live on the user-interface thread. The
// senders may be called from any thread (the engine's callbacks send from theirs): the line is
// carried over to the user-interface thread and written there in call order. An awaited
// request pumps the event loop in 20 ms steps, so the reply (and any other word) is dispatched
// while it waits; lines are dispatched strictly in arrival order even then.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

#include "foundation/line_framer.h"

class IRemoterdDesktopView;
class QLocalServer;
class QLocalSocket;

class TPipeServer : public QObject {
 public:
  // Waits of the awaited requests.
  static constexpr int kNoteReplyMs = 10000;
  static constexpr int kReplyMs = 1500;
  static constexpr int kPumpStepMs = 20;

  TPipeServer(QObject* owner, IRemoterdDesktopView* Main, qint64 fatherPid, qint64 ownPid);
  ~TPipeServer() override;

  QString PipeName() const { return pipeName_; }
  bool SetListening(bool on);
  bool Listening() const;
  // Connection id of the main program; -1 when none.
  qint64 FatherPipeID() const { return fatherPipeId_.load(); }

  // Sends one line to the main program (CR LF added); dropped when none is connected. Any thread.
  void TryToSendToClient(const QByteArray& line);
  // Sends and waits up to limitMs for ACTDONE, pumping the pipe's events; true when the reply
  // came. With onlyWhileConnected nothing is sent nor awaited while no main program is there.
  bool SendAwaited(const QByteArray& line, int limitMs, bool onlyWhileConnected);
  bool ActionDone() const { return actionDone_.load(); }
  bool NoteAdded() const { return noteAdded_.load(); }

  // The dispatcher of one received line (public for the window's tests).
  void DispatchLine(const QByteArray& line);
  // Takes bytes the main program sent and dispatches every line they complete, in order; false
  // when a line grows past the framer's bound (nothing of it is dispatched): the connection
  // must then go. Public so a test can feed it bytes cut anyhow.
  bool DataIn(const QByteArray& bytes);

  // ---- the lines the viewer sends (without CR LF) ----
  static QByteArray SetMeForegroundLine(quint64 windowHandle);
  static QByteArray RequestGroupsLine();
  static QByteArray AddHostToAddressBookLine(const QString& idHost, const QString& passwordHost, const QString& idGroup);
  struct TConnectionStats {
    QString remoteCandidateType, remoteCandidateIp, remoteCandidateProtocol;
    QString localCandidateType, localCandidateIp, localCandidateProtocol;
    QString remoteIp;
  };
  static QByteArray ConnectionStatsLine(const QString& idHost, const QString& guidHost, const TConnectionStats& s);
  static QByteArray GoInForegroundLine();
  static QByteArray InfoFileLine(const QString& idFile, const QString& idHost, qint64 fileSize, const QString& fileName,
                                 const QString& destPath, const QString& transferType, const QString& status,
                                 int progress, bool onClipboard, bool dragDropFile);
  static QByteArray RevertConnectionLine(const QString& idHost);
  static QByteArray StopReceiveClipboardLine();
  static QByteArray DisableNoteLine();
  static QByteArray AddNoteLine(const QString& idHost, const QString& idSession, const QString& note);
  static QByteArray DisconnectToHostLine(const QString& idHost, qint64 effectiveSeconds, const QString& sessionId);
  static QByteArray ConnectToHostLine(const QString& idHost);
  static QByteArray InitConnectionLine(bool defaultRCServers);
  static QByteArray AnswerLine(const QString& idHost);
  static QByteArray WakeUpMeLine(quint64 windowHandle);
  static QByteArray CandidateLine(int label, const QString& id, const QString& candidate);
  static QByteArray CreateSuccessLine(const QString& type, const QString& sdp);
  static QByteArray RightsLine(const QString& idHost, bool allowControl, bool allowFileSharing, bool shareClipboard);
  // The main program opens (CRECHAT) or shows (OPENCHAT) the chat room of this host.
  static QByteArray CreateChatLine(const QString& idHost);
  static QByteArray OpenChatLine(const QString& idHost);
  // The host's chat message (JSON text) as the main program forwards it to the chat; empty
  // when the message cannot be read.
  static QByteArray ReceiveChatMessageLine(const QString& hostMessage);

  // ---- senders of the server itself ----
  void MakeMeForegroundWindow(quint64 WindowHandle);
  void RequestABGroups();
  void SendAddHostToAddressBook(const QString& PasswordHost, const QString& IdGroup);
  void SendConnectionStats(const TConnectionStats& stats);
  void SendGoInForeground();
  void SendRevertConnection();
  void SendStopToReceiveCliboard();

 private:
  void onNewConnection();
  void onReadyRead();
  void onDisconnected(QLocalSocket* socket);
  bool acceptPeer(QLocalSocket* socket, QString* reason) const;
  void writeNow(const QByteArray& line);
  void drainPending();
  void onHello(const QByteArray& line);
  void onContoHost(const QByteArray& line);
  void onGroups(const QByteArray& line);
  void onSendChatMessage(const QByteArray& line);
  void onClipboardText(const QByteArray& line);

  IRemoterdDesktopView* main_;
  qint64 fatherPid_;
  QString pipeName_;
  std::unique_ptr<QLocalServer> server_;
  QLocalSocket* client_ = nullptr;  // child of server_
  TLineFramer framer_;
  QList<QByteArray> pending_;       // received lines not yet dispatched, in order
  qint64 nextConnectionId_ = 1;
  std::atomic<qint64> fatherPipeId_{-1};
  std::atomic<bool> actionDone_{false};
  std::atomic<bool> noteAdded_{false};
};
