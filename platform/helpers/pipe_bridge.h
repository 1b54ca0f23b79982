#pragma once
// The pipe bridge mrfgpb: a small program in the user's desktop session that carries out
// there what the main program asks of it. It is a client of the main program's master pipe
// ("clientremotepipeipworks" + the main program's pid), announced as the bridge
// (WHOIAM "CLIPIPE"), and it serves a pipe of its own ("MRFGPBpipeipworks" + its own pid) on
// which it answers COMMANDLINE with its command line, so that a second instance of the main
// program can find out which instance started it.
//
// This class is the bridge without its windows: the command line, both pipes and every word.
// What it does on the desktop (the tray menu, a balloon, a browser, raising a window, the
// system proxy) goes through TPipeBridgeDesktop, which the program fills with the real
// calls and tests with recorders.
//
// Thread: everything runs on the thread that owns the object (the program's main thread),
// which delivers the sockets' events; no lock is needed.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/json_message.h"
#include "foundation/line_framer.h"

class QLocalServer;
class QLocalSocket;
class QTimer;
class QUrl;

// The switches the main program's launcher gives the bridge:
//   -version=<v> -pid=<main pid> -name="<product>" -service=<0|1> [-rebranded=1] -debug=<0|1>
struct TPipeBridgeSettings {
  qint64 mainPid = 0;  // 0: no main program named
  QString version;
  QString productName;
  bool service = false;
  bool rebranded = false;
  bool debug = false;
  // The whole command line as one text, program first, a value with blanks in double quotes
  // as the launcher writes it (-name="Morvane Remote").
  QString commandLine;
};

TPipeBridgeSettings PB_ReadSettings(const QStringList& arguments);
QString PB_CommandLineText(const QStringList& arguments);

// One entry of the tray menu the main program sends (RESTICHICON) and the word the bridge
// answers when the user picks it.
struct TPipeBridgeMenuEntry {
  QString label;
  bool enabled = true;
  QByteArray word;  // WAKEUP, REQDISERVICE, REQLOGOUT or REQQUIT
};

struct TPipeBridgeMenu {
  QList<TPipeBridgeMenuEntry> entries;
  qint64 mainPid = 0;
  quint64 mainWindow = 0;  // MYHWND
};

// Reads a RESTICHICON line's members; entries beyond the four the bridge knows are dropped.
TPipeBridgeMenu PB_ReadTrayMenu(const MorvaneJson::Json& message);

struct TPipeBridgeProxy {
  QString host;
  int port = 0;
};

// The desktop side. An empty member means "not available here": the word is logged and
// left without effect.
struct TPipeBridgeDesktop {
  std::function<void(const TPipeBridgeMenu& menu)> setTrayMenu;
  std::function<bool(const QString& title, const QString& text)> showBalloon;
  std::function<bool(const QUrl& url)> openUrl;
  std::function<bool(quint64 window, QString* error)> activateWindow;
  std::function<std::optional<TPipeBridgeProxy>()> systemProxy;
};

class TPipeBridge : public QObject {
 public:
  TPipeBridge(TPipeBridgeSettings settings, TPipeBridgeDesktop desktop, QObject* parent = nullptr);
  ~TPipeBridge() override;

  const TPipeBridgeSettings& Settings() const { return settings_; }
  static QString OwnPipeName(qint64 ownPid);
  static QString MasterPipeName(qint64 mainPid);

  // Listens on "MRFGPBpipeipworks" + this process's pid; false with *error.
  bool ServeOwnPipe(QString* error = nullptr);

  // One attempt to reach the main program's master pipe. The server must be the main program
  // named by -pid, checked with the connection's credentials. Connected: the bridge has
  // announced itself and watches the main program's process. NotYet: the pipe does not
  // listen (yet) while the main program runs. Failed: no main program, or another server.
  enum class TConnectResult { Connected, NotYet, Failed };
  TConnectResult TryConnect(QString* error = nullptr);
  // Attempts from the event loop, every 200 ms for up to boundMs (the main program may not
  // listen yet); OnConnected when connected, else OnEnd with exit code 1.
  void ConnectToMainProgram(int boundMs);
  bool IsConnected() const;

  // The user picked the tray menu entry at index (0 to 3); nothing for a disabled entry.
  bool ChooseMenuEntry(int index);
  // The user clicked the tray icon itself: the main program's window comes forward.
  bool RequestMainWindow();

  const TPipeBridgeMenu& Menu() const { return menu_; }
  bool DebugMode() const { return debug_; }
  QString Language() const { return language_; }

  // One line from the master pipe, without its line end.
  void HandleMasterLine(const QByteArray& line);

  // Raised once when the bridge has to end: REQCPIPE, the main program's process ended, or the
  // master pipe was lost. The exit code and the reason.
  std::function<void(int exitCode, const QString& reason)> OnEnd;
  std::function<void()> OnConnected;
  // Log lines; debug lines only while debug mode is on.
  std::function<void(const QString& text)> OnLog;

 private:
  bool send(const MorvaneJson::Json& message);
  void end(int exitCode, const QString& reason);
  void log(const QString& text, bool always = false);
  void onMasterReadyRead();
  void onOwnConnection();
  void watchMainProgram();

  TPipeBridgeSettings settings_;
  TPipeBridgeDesktop desktop_;
  bool debug_ = false;
  QString language_;
  TPipeBridgeMenu menu_;
  bool ended_ = false;

  std::unique_ptr<QLocalSocket> master_;
  TLineFramer masterFramer_;
  std::unique_ptr<QLocalServer> ownServer_;
  std::unique_ptr<QTimer> mainWatch_;
};
