/*
 * Connects the main program's pipe to the desktop callbacks and serves a second pipe that hands
 * out this process's command line. ConnectToMainProgram repeats TryConnect from the event loop
 * until the pipe answers, a failure is final or the time is up. After that, received bytes go
 * through onMasterReadyRead to HandleMasterLine, which calls a desktop function, changes the
 * bridge's state or replies through send. The last tray menu is kept in menu_, because
 * ChooseMenuEntry looks up the user's pick there. Lost pipes, a dead main program and a close
 * request meet in end, which reports only the first of them.
 */
#include "platform/helpers/pipe_bridge.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "foundation/pipe_protocol.h"
#include "platform/os/local_pipe_peer.h"
#include "platform/os/platform_os.h"

using MorvaneJson::Json;
namespace P = PipeProtocol;

namespace {

// The words the main program sends are short; a longer line is not one of ours.
constexpr qsizetype kMaxMasterLineBytes = 1024 * 1024;
constexpr qsizetype kMaxOwnLineBytes = 64 * 1024;
constexpr int kConnectAttemptMs = 500;
constexpr int kRetryPauseMs = 200;
constexpr int kMainWatchPeriodMs = 1000;

// The tray menu: the entries in the order the main program numbers them and the word each
// one answers.
constexpr const char* kMenuWords[] = {P::kWakeUp, P::kReqDisService, P::kReqLogout, P::kReqQuit};
// PB_ReadTrayMenu limits its entry count to this, which keeps its index into kMenuWords in range.
constexpr int kMenuSize = int(std::size(kMenuWords));

// Index 0 is skipped because it holds the program itself. The name matches in any case and one
// surrounding pair of quotes is removed, so -NAME="Morvane Remote" yields Morvane Remote for
// "name". An absent switch and an empty value both return empty text; only present tells them
// apart.
QString switchValue(const QStringList& arguments, const QString& name, bool* present = nullptr) {
  const QString prefix = u'-' + name + u'=';
  // The last occurrence wins, as with any switch given twice.
  for (qsizetype i = arguments.size() - 1; i >= 1; --i) {
    const QString& a = arguments.at(i);
    if (!a.startsWith(prefix, Qt::CaseInsensitive)) continue;
    QString v = a.mid(prefix.size());
    if (v.size() >= 2 && v.startsWith(u'"') && v.endsWith(u'"')) v = v.mid(1, v.size() - 2);
    if (present) *present = true;
    return v;
  }
  if (present) *present = false;
  return {};
}

// Only the text 1 counts as on; a missing switch, "true" and "01" are all off.
bool switchFlag(const QStringList& arguments, const QString& name) {
  return switchValue(arguments, name).trimmed() == QLatin1String("1");
}

// Text that is not a decimal number, or does not fit 64 bits, becomes 0. Negative numbers pass
// through, so a caller that needs a non-negative value has to clamp the result.
qint64 decimal(const QString& text) {
  bool ok = false;
  const qint64 value = text.trimmed().toLongLong(&ok);
  return ok ? value : 0;
}

Json word(const char* w) { return MorvaneJson::command(QString::fromLatin1(w)); }

}  // namespace

// ------------------------------------------------------------------------ command line

QString PB_CommandLineText(const QStringList& arguments) {
  QStringList parts;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& a = arguments.at(i);
    const bool blank = a.contains(u' ') || a.contains(u'\t');
    if (!blank || a.isEmpty()) {
      parts << a;
      continue;
    }
    // A switch keeps its name outside the quotes, as the launcher writes -name="...".
    const qsizetype equals = a.indexOf(u'=');
    // The program at index 0 is never treated as a switch, so a path with blanks is quoted as a
    // whole.
    const bool isSwitch = i > 0 && a.startsWith(u'-') && equals > 0;
    const QString value = isSwitch ? a.mid(equals + 1) : a;
    // The argument -name=Morvane Remote becomes -name="Morvane Remote"; a value that already has
    // its quotes keeps them and gets no second pair.
    const bool quoted = value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"');
    parts << (isSwitch ? a.left(equals + 1) : QString()) + (quoted ? value : u'"' + value + u'"');
  }
  return parts.join(u' ');
}

TPipeBridgeSettings PB_ReadSettings(const QStringList& arguments) {
  TPipeBridgeSettings s;
  bool present = false;
  const QString pid = switchValue(arguments, QStringLiteral("pid"), &present);
  // A negative or unreadable pid ends up as 0, which TryConnect treats as no main program and does
  // not retry.
  s.mainPid = present ? qMax<qint64>(0, decimal(pid)) : 0;
  s.version = switchValue(arguments, QStringLiteral("version"));
  s.productName = switchValue(arguments, QStringLiteral("name"));
  s.service = switchFlag(arguments, QStringLiteral("service"));
  s.rebranded = switchFlag(arguments, QStringLiteral("rebranded"));
  s.debug = switchFlag(arguments, QStringLiteral("debug"));
  s.commandLine = PB_CommandLineText(arguments);
  return s;
}

TPipeBridgeMenu PB_ReadTrayMenu(const Json& message) {
  TPipeBridgeMenu menu;
  // The number is clamped while still 64 bits wide, before it is narrowed to int. A count of 7
  // gives 4 entries; a negative or unreadable count gives an empty menu.
  const int count = int(std::clamp<qint64>(decimal(MorvaneJson::text(message, "labels")), 0, kMenuSize));
  for (int i = 0; i < count; ++i) {
    const std::string index = std::to_string(i);
    TPipeBridgeMenuEntry entry;
    entry.label = MorvaneJson::text(message, "label" + index);
    // Only the text 0 disables an entry; other text, empty included, leaves it enabled.
    entry.enabled = MorvaneJson::text(message, "status" + index).trimmed() != QLatin1String("0");
    // The word follows from the entry's position, not from its label, so the order of kMenuWords
    // must match the main program's numbering.
    entry.word = kMenuWords[i];
    menu.entries.append(entry);
  }
  menu.mainPid = decimal(MorvaneJson::text(message, "pid"));
  menu.mainWindow = quint64(qMax<qint64>(0, decimal(MorvaneJson::text(message, "MYHWND"))));
  return menu;
}

// ------------------------------------------------------------------------------- bridge

TPipeBridge::TPipeBridge(TPipeBridgeSettings settings, TPipeBridgeDesktop desktop, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      desktop_(std::move(desktop)),
      debug_(settings_.debug),
      masterFramer_(kMaxMasterLineBytes) {}

// The signals are cut before the abort; otherwise the disconnected handler would call end, and
// through it OnEnd, on an object that is being destroyed.
TPipeBridge::~TPipeBridge() {
  if (master_) {
    master_->disconnect(this);
    master_->abort();
  }
  if (ownServer_) ownServer_->close();
}

QString TPipeBridge::OwnPipeName(qint64 ownPid) {
  return QString::fromLatin1(P::kBridgePipePrefix) + QString::number(ownPid);
}

QString TPipeBridge::MasterPipeName(qint64 mainPid) {
  return QString::fromLatin1(P::kMasterPipePrefix) + QString::number(mainPid);
}

void TPipeBridge::log(const QString& text, bool always) {
  if ((always || debug_) && OnLog) OnLog(text);
}

// Several triggers can arrive for one shutdown, such as a close request followed by the pipe
// closing. The flag is set before OnEnd runs, so a handler that causes another trigger does not
// get a second call. The watch timer is still null when the bridge ends before it has connected.
void TPipeBridge::end(int exitCode, const QString& reason) {
  if (ended_) return;
  ended_ = true;
  if (mainWatch_) mainWatch_->stop();
  log(QStringLiteral("ending: ") + reason, true);
  if (OnEnd) OnEnd(exitCode, reason);
}

bool TPipeBridge::ServeOwnPipe(QString* error) {
  ownServer_ = std::make_unique<QLocalServer>();
  const QString name = OwnPipeName(QCoreApplication::applicationPid());
  if (!listenOnLocalPipe(ownServer_.get(), name)) {
    if (error) *error = QStringLiteral("cannot listen on %1: %2").arg(name, ownServer_->errorString());
    // The server goes only after its error text has been read for the message above.
    ownServer_.reset();
    return false;
  }
  connect(ownServer_.get(), &QLocalServer::newConnection, this, &TPipeBridge::onOwnConnection);
  log(QStringLiteral("listening on ") + name);
  return true;
}

void TPipeBridge::onOwnConnection() {
  while (QLocalSocket* socket = ownServer_->nextPendingConnection()) {
    // The server owns the socket, so a client still connected at shutdown is freed with it; one
    // that leaves earlier is freed by its disconnected signal.
    socket->setParent(ownServer_.get());
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // The command line names the main program instance: only this account (or root) may ask.
    if (!localPipePeerIsTrusted(socket)) {
      uint32_t uid = 0;
      localPipePeerCredentials(socket, &uid, nullptr);
      log(QStringLiteral("refused a client of another account (uid %1) on the bridge pipe").arg(uid), true);
      socket->abort();
      continue;
    }
    // Each connection has its own framer, held by the read handler, so half a line from one client
    // cannot mix with another client's bytes.
    auto framer = std::make_shared<TLineFramer>(kMaxOwnLineBytes);
    QPointer<QLocalSocket> guard(socket);
    auto read = [this, guard, framer]() {
      if (!guard) return;
      const QList<QByteArray> lines = framer->append(guard->readAll());
      if (framer->overflowed()) {
        log(QStringLiteral("bridge pipe: line too long, connection closed"), true);
        guard->abort();
        return;
      }
      for (const QByteArray& line : lines) {
        const auto message = MorvaneJson::parseObject(line);
        if (!message) {
          log(QStringLiteral("bridge pipe: not a JSON object, ignored"), true);
          continue;
        }
        const QString w = MorvaneJson::commandWord(*message);
        if (w != QLatin1String(P::kCommandLine)) {
          log(QStringLiteral("bridge pipe: ignored ") + w, true);
          continue;
        }
        Json answer = word(P::kCommandLine);
        answer["cmdln"] = MorvaneJson::toStd(settings_.commandLine);
        log(QStringLiteral("bridge pipe: COMMANDLINE answered"));
        guard->write(MorvaneJson::line(answer));
        guard->flush();
      }
    };
    connect(socket, &QLocalSocket::readyRead, this, read);
    // Bytes that came before readyRead was connected may raise no further signal, so they are read
    // here directly.
    if (socket->bytesAvailable() > 0) read();
  }
}

// The result decides whether ConnectToMainProgram tries again: NotYet is worth another attempt,
// Failed is final. master_ is set only after the server's pid has been checked, so a wrong server
// never receives the announcement.
TPipeBridge::TConnectResult TPipeBridge::TryConnect(QString* error) {
  if (IsConnected()) return TConnectResult::Connected;
  if (settings_.mainPid <= 0) {
    if (error) *error = QStringLiteral("no main program named (-pid=)");
    return TConnectResult::Failed;
  }
  const QString name = MasterPipeName(settings_.mainPid);
  auto socket = std::make_unique<QLocalSocket>();
  QString reason;
  if (!connectToLocalPipe(socket.get(), name, kConnectAttemptMs, &reason)) {
    // A refused connection alone does not tell a slow start from a dead program; the process check
    // separates NotYet from Failed.
    if (!PlatformOS().processExists(settings_.mainPid)) {
      if (error) *error = QStringLiteral("the main program %1 does not run").arg(settings_.mainPid);
      return TConnectResult::Failed;
    }
    if (error) *error = QStringLiteral("cannot reach %1: %2").arg(name, reason);
    return TConnectResult::NotYet;
  }
  qint64 serverPid = 0;
  if (!localPipePeerCredentials(socket.get(), nullptr, &serverPid) || serverPid != settings_.mainPid) {
    // Only the instance that started us is served; another process at that name is not it.
    socket->abort();
    if (error)
      *error = QStringLiteral("%1 is served by process %2, not by the main program %3")
                   .arg(name)
                   .arg(serverPid)
                   .arg(settings_.mainPid);
    return TConnectResult::Failed;
  }
  master_ = std::move(socket);
  // Drops any partial line left from an earlier connection, which would otherwise be joined to the
  // first line of this one.
  masterFramer_.clear();
  connect(master_.get(), &QLocalSocket::readyRead, this, &TPipeBridge::onMasterReadyRead);
  connect(master_.get(), &QLocalSocket::disconnected, this,
          [this]() { end(0, QStringLiteral("the main program closed its pipe")); });
  log(QStringLiteral("connected to ") + name, true);
  // The announcement is the first thing written on the new connection, before any reply can go
  // out.
  Json hello = word(P::kWhoIAm);
  hello["clienttype"] = P::kClientBridge;
  if (!send(hello)) {
    if (error) *error = QStringLiteral("cannot write to ") + name;
    return TConnectResult::Failed;
  }
  watchMainProgram();
  // Lines that came with the connection.
  if (master_->bytesAvailable() > 0) QTimer::singleShot(0, this, &TPipeBridge::onMasterReadyRead);
  return TConnectResult::Connected;
}

void TPipeBridge::ConnectToMainProgram(int boundMs) {
  auto watch = std::make_shared<QElapsedTimer>();
  watch->start();
  // The attempts run from the event loop, so the bridge's own pipe answers meanwhile.
  auto attempt = std::make_shared<std::function<void()>>();
  *attempt = [this, watch, boundMs, weak = std::weak_ptr<std::function<void()>>(attempt)]() {
    // The bridge may have ended while this attempt was waiting in the timer.
    if (ended_) return;
    QString error;
    const TConnectResult result = TryConnect(&error);
    if (result == TConnectResult::Connected) {
      // Lines that came with the connection wait for the event loop, so this callback runs before
      // they are handled.
      if (OnConnected) OnConnected();
      return;
    }
    // No retry is scheduled that would start after the bound. With boundMs 1000, a miss at 750 ms
    // leads to another attempt at about 950 ms, while a miss at 850 ms ends the bridge. The first
    // attempt is made even when boundMs is 0.
    if (result == TConnectResult::Failed || watch->elapsed() + kRetryPauseMs > boundMs) {
      end(1, error);
      return;
    }
    // The function holds only a weak reference to itself, and the pending timer holds the strong
    // one. It therefore lives until the last attempt and is then freed; a strong reference to
    // itself would keep it alive forever.
    if (auto next = weak.lock()) QTimer::singleShot(kRetryPauseMs, this, [next]() { (*next)(); });
  };
  (*attempt)();
}

bool TPipeBridge::IsConnected() const {
  // The pointer alone is not enough, because master_ keeps its socket after a disconnect.
  return master_ && master_->state() == QLocalSocket::ConnectedState;
}

// Backs up the disconnected signal by polling the process once a second, with the first check one
// period after the start. Whichever notices first ends the bridge with code 0.
void TPipeBridge::watchMainProgram() {
  mainWatch_ = std::make_unique<QTimer>();
  mainWatch_->setInterval(kMainWatchPeriodMs);
  connect(mainWatch_.get(), &QTimer::timeout, this, [this]() {
    if (!PlatformOS().processExists(settings_.mainPid))
      end(0, QStringLiteral("the main program %1 ended").arg(settings_.mainPid));
  });
  mainWatch_->start();
}

bool TPipeBridge::send(const Json& message) {
  if (!IsConnected()) {
    log(QStringLiteral("not connected, not sent: ") + MorvaneJson::text(message, P::kCommandKey), true);
    return false;
  }
  const QByteArray line = MorvaneJson::line(message);
  // A write that takes only part of the line counts as a failure.
  if (master_->write(line) != line.size()) return false;
  master_->flush();
  return true;
}

void TPipeBridge::onMasterReadyRead() {
  if (!master_) return;
  QPointer<TPipeBridge> self(this);
  const QList<QByteArray> lines = masterFramer_.append(master_->readAll());
  if (masterFramer_.overflowed()) {
    log(QStringLiteral("master pipe: line too long"), true);
    // The abort raises disconnected, whose handler ends the bridge, so an oversized line is not
    // survived.
    master_->abort();
    return;
  }
  for (const QByteArray& line : lines) {
    // Handling a line can call OnEnd, and its receiver might delete the bridge. The guard has to
    // be tested first, since ended_ is itself a member; once the bridge has ended, the remaining
    // lines of the same read are dropped.
    if (!self || ended_) return;
    HandleMasterLine(line);
  }
}

// The index refers to the menu received last, so the result is false until one has arrived. It is
// also false for a disabled entry and when the word could not be sent.
bool TPipeBridge::ChooseMenuEntry(int index) {
  if (index < 0 || index >= menu_.entries.size()) return false;
  const TPipeBridgeMenuEntry& entry = menu_.entries.at(index);
  if (!entry.enabled) return false;
  log(QStringLiteral("menu: ") + QString::fromLatin1(entry.word));
  return send(MorvaneJson::command(QString::fromLatin1(entry.word)));
}

// Sends the same word as menu entry 0, but without looking at the menu, so it works before a menu
// has come and while that entry is disabled.
bool TPipeBridge::RequestMainWindow() { return send(word(P::kWakeUp)); }

// Only the proxy and mouse-trap words are answered on the pipe; the others act on the desktop,
// change the bridge's own state or are just logged. A bad line or an unknown word leaves the
// connection open.
void TPipeBridge::HandleMasterLine(const QByteArray& line) {
  const auto message = MorvaneJson::parseObject(line);
  if (!message) {
    log(QStringLiteral("master pipe: not a JSON object, ignored"), true);
    return;
  }
  const QString w = MorvaneJson::commandWord(*message);
  if (w.isEmpty()) return;
  auto is = [&w](const char* known) { return w == QLatin1String(known); };
  auto member = [&message](const char* key) { return MorvaneJson::text(*message, key); };

  if (is(P::kTrayIconMenu)) {
    menu_ = PB_ReadTrayMenu(*message);
    log(QStringLiteral("tray menu of %1 entries").arg(menu_.entries.size()));
    // The menu is stored even when there is no tray to show it, so ChooseMenuEntry can still use
    // it.
    if (desktop_.setTrayMenu) desktop_.setTrayMenu(menu_);
  } else if (is(P::kReqTrayIconShow)) {
    const QString title = member("title");
    const QString text = member("text");
    log(QStringLiteral("balloon: ") + title + QStringLiteral(" - ") + text);
    if (!desktop_.showBalloon || !desktop_.showBalloon(title, text))
      log(QStringLiteral("no tray to show the balloon at: ") + text, true);
  } else if (is(P::kOpenUrl)) {
    const QString link = member("url");
    // The link would be handed to whatever the desktop opens for its scheme (a file, a
    // program): only web pages are opened.
    const QUrl url(link, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A file: link fails on its scheme, and an http link that names no host fails on the last
    // test.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty()) {
      log(QStringLiteral("refused to open a link that is not a web page: ") + link, true);
      return;
    }
    log(QStringLiteral("open ") + link);
    if (!desktop_.openUrl || !desktop_.openUrl(url)) log(QStringLiteral("cannot open ") + link, true);
  } else if (is(P::kWakeUpMe)) {
    const quint64 window = quint64(qMax<qint64>(0, decimal(member("handle"))));
    // Zero, negative and non-decimal handles, such as 0x1F, all arrive here as 0 and are dropped
    // without a log line.
    if (window == 0) return;
    // This text is logged when there is no activateWindow function; one that fails can replace it
    // with its own reason.
    QString error = QStringLiteral("no window system");
    if (!desktop_.activateWindow || !desktop_.activateWindow(window, &error))
      log(QStringLiteral("cannot bring window %1 forward: %2").arg(window).arg(error), true);
  } else if (is(P::kProxyInfo)) {
    const std::optional<TPipeBridgeProxy> proxy =
        desktop_.systemProxy ? desktop_.systemProxy() : std::optional<TPipeBridgeProxy>();
    Json answer = word(P::kProxyInfo);
    // The main program gets an answer in either case: a proxy without a host counts as none and
    // gives found 0. The port goes out as text, 8080 as "8080".
    if (proxy && !proxy->host.isEmpty()) {
      answer["found"] = "1";
      answer["proxy_host"] = MorvaneJson::toStd(proxy->host);
      answer["proxy_port"] = std::to_string(proxy->port);
    } else {
      answer["found"] = "0";
    }
    send(answer);
  } else if (is(P::kReqMouseTrap)) {
    // Desktops here do not say which file-manager folder lies under the pointer: the answer
    // names no folder, and the drop is not carried out.
    Json answer = word(P::kReqMouseTrap);
    answer["peer"] = MorvaneJson::toStd(member("peer"));
    answer["droppath"] = "";
    send(answer);
  } else if (is(P::kDebugMode)) {
    debug_ = member("state").trimmed() == QLatin1String("1");
    // Logged regardless of the mode, since otherwise the change to off would be silenced by the
    // flag just cleared.
    log(QStringLiteral("debug mode ") + (debug_ ? QStringLiteral("on") : QStringLiteral("off")), true);
  } else if (is(P::kChangeLang)) {
    // The menu's texts come translated from the main program; nothing of ours to translate.
    language_ = member("language");
    log(QStringLiteral("language ") + language_);
  } else if (is(P::kReqClosePipe)) {
    end(0, QStringLiteral("asked to close"));
  } else if (is(P::kHideWallpaper) || is(P::kShowWallpaper)) {
    log(QStringLiteral("ignored ") + w + QStringLiteral(": the wallpaper stays as the desktop has it"), true);
  } else {
    log(QStringLiteral("ignored ") + w, true);
  }
}
