#pragma once
// Two installations of the system on one machine, as two people would run them: one cloud
// service (REST, gateway and time-limited TURN credentials) and coturn on 127.0.0.1 with free
// ports, two Xvfb displays of their own, and on each display a real main program started the
// way scripts/run starts it (its own MORVANE_HOME with an SConf.ini pointing at the service).
// Under root the programs run as the ordinary user ("nobody"), as a person would run them
// (or, when asked, as root itself, as a desktop whose user is root runs them).
// ICE is pinned to 127.0.0.1. Everything started here is stopped at the end, and whatever
// still runs with one of the pair's homes in its environment is reported and killed.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/db_user.h"
#include "foundation/identity.h"
#include "tests/cloudservice/service_process.h"
#include "tests/support/ordinary_user.h"

// Xlib's macros (None, Bool, Status) clash with Qt's names: after every Qt header.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace e2e {

// Bounded waits: generous on two busy cores, never a fixed sleep.
constexpr int kStartLimitMs = 30000;
constexpr int kJoinLimitMs = 90000;
constexpr int kStopLimitMs = 20000;
constexpr const char* kTurnSecret = "morvane-e2e-turn-secret";
constexpr const char* kTurnServer = "/usr/bin/turnserver";
// coturn's admin console, on 127.0.0.1 only, for the sessions it holds.
constexpr const char* kTurnCliPassword = "morvane-e2e-turn-console";

inline QString binDir() { return qEnvironmentVariable("MORVANE_BIN_DIR"); }

inline QString screenshotFolder() {
  const QString folder = qEnvironmentVariable("MORVANE_BUILD_DIR", QDir::currentPath()) + "/screenshots";
  QDir().mkpath(folder);
  return folder;
}

using testsupport::waitUntil;

// A port free for both TCP and UDP on 127.0.0.1, as the OS hands it out.
inline quint16 freePort() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(tcp, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(tcp);
      continue;
    }
    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    const bool udpFree = ::bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(udp);
    ::close(tcp);
    if (udpFree) return ntohs(addr.sin_port);
  }
  return 0;
}

// Reads a text file the programs write (their logs are UTF-16 with a byte-order mark).
inline QString readText(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = f.readAll();
  if (bytes.startsWith("\xFF\xFE"))
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
  return QString::fromUtf8(bytes);
}

// Stops a child: SIGTERM, a bounded wait, then SIGKILL.
inline void stopProcess(QProcess& p, int limitMs = kStopLimitMs) {
  if (p.state() == QProcess::NotRunning) return;
  p.terminate();
  if (!p.waitForFinished(limitMs)) {
    p.kill();
    p.waitForFinished(5000);
  }
}

// An X server of its own; it reports its display number itself (-displayfd), so several
// can start at once without racing for a number.
class XvfbServer {
 public:
  explicit XvfbServer(const QString& screen = QStringLiteral("1920x1080x24")) : screen_(screen) {}
  ~XvfbServer() { stop(); }

  bool start(const QString& logPath) {
    process_.setStandardErrorFile(logPath);
    process_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                            QStringLiteral("0"), screen_, QStringLiteral("-nolisten"),
                                            QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!process_.waitForStarted(kStartLimitMs)) return false;
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (!out.contains('\n') && t.elapsed() < kStartLimitMs && process_.state() == QProcess::Running) {
      process_.waitForReadyRead(100);
      out += process_.readAllStandardOutput();
    }
    bool ok = false;
    number_ = out.trimmed().toInt(&ok);
    return ok;
  }
  void stop() { stopProcess(process_, 5000); }
  QString display() const { return QStringLiteral(":%1").arg(number_); }
  qint64 pid() const { return process_.processId(); }

  // The whole screen as the X server holds it.
  QImage grab() const {
    Display* d = XOpenDisplay(display().toLatin1().constData());
    if (!d) return {};
    const Window root = DefaultRootWindow(d);
    XWindowAttributes a{};
    XGetWindowAttributes(d, root, &a);
    XImage* image = XGetImage(d, root, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    QImage result;
    if (image && image->bits_per_pixel == 32) {
      result = QImage(reinterpret_cast<const uchar*>(image->data), a.width, a.height, image->bytes_per_line,
                      QImage::Format_RGB32)
                   .copy();
    }
    if (image) XDestroyImage(image);
    XCloseDisplay(d);
    return result;
  }
  bool screenshot(const QString& name) const { return grab().save(screenshotFolder() + '/' + name + ".png"); }

  // The names of the top-level windows a program mapped on this display.
  QStringList windowNames() const {
    QStringList names;
    Display* d = XOpenDisplay(display().toLatin1().constData());
    if (!d) return names;
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &rootReturn, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
          names << QString::fromLocal8Bit(name);
          XFree(name);
        }
      }
      if (children) XFree(children);
    }
    XCloseDisplay(d);
    return names;
  }

 private:
  QString screen_;
  QProcess process_;
  int number_ = -1;
};

// coturn on 127.0.0.1 with a free port and the service's shared secret (time-limited users).
// Verbose, so that its log shows each allocation and the totals (packets, bytes) of each session
// that ended.
class TurnServer {
 public:
  ~TurnServer() { stopProcess(process_, 5000); }
  static bool available() { return ::access(kTurnServer, X_OK) == 0; }

  bool start(const QString& folder) {
    folder_ = folder;
    port_ = freePort();
    for (int attempt = 0; attempt < 5 && (cliPort_ == 0 || cliPort_ == port_); ++attempt) cliPort_ = freePort();
    if (!port_ || !cliPort_ || cliPort_ == port_) return false;
    const QString conf = folder + "/turnserver.conf";
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(QStringLiteral("listening-ip=127.0.0.1\nrelay-ip=127.0.0.1\nlistening-port=%1\nrealm=morvane.test\n"
                           "use-auth-secret\nstatic-auth-secret=%2\nfingerprint\nno-tls\nno-dtls\n"
                           "allow-loopback-peers\nverbose\npidfile=%3/turnserver.pid\nuserdb=%3/turndb\n"
                           "log-file=%3/turn.log\nsimple-log\ncli-ip=127.0.0.1\ncli-port=%4\ncli-password=%5\n")
                .arg(port_)
                .arg(QString::fromLatin1(kTurnSecret), folder)
                .arg(cliPort_)
                .arg(QString::fromLatin1(kTurnCliPassword))
                .toUtf8());
    f.close();
    process_.setStandardOutputFile(folder + "/turnserver.out");
    process_.setStandardErrorFile(folder + "/turnserver.out");
    process_.start(QString::fromLatin1(kTurnServer), {QStringLiteral("-c"), conf});
    if (!process_.waitForStarted(kStartLimitMs)) return false;
    return waitUntil(
        [this] {
          QTcpSocket s;
          s.connectToHost(QHostAddress::LocalHost, port_);
          return s.waitForConnected(200) || process_.state() == QProcess::NotRunning;
        },
        kStartLimitMs) &&
           process_.state() == QProcess::Running;
  }
  QString url() const { return QStringLiteral("turn:127.0.0.1:%1?transport=udp").arg(port_); }
  qint64 pid() const { return process_.processId(); }
  void stop() { stopProcess(process_, 5000); }
  // What coturn logged so far (allocations, permissions, channels, sessions that ended).
  QString log() const { return readText(folder_ + "/turn.log"); }

  // What coturn's admin console answers to one command ("ps": the sessions it holds; "cs <id>":
  // end one, whereupon it logs that session's totals); empty when it cannot be reached.
  QString console(const QByteArray& command) const {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, cliPort_);
    if (!s.waitForConnected(2000)) return {};
    auto readUntil = [&s](const QByteArray& end) {
      QByteArray text;
      QElapsedTimer t;
      t.start();
      while (!text.contains(end) && t.elapsed() < 5000 && s.waitForReadyRead(500)) text += s.readAll();
      return text;
    };
    readUntil("password:");
    s.write(QByteArray(kTurnCliPassword) + "\r\n");
    readUntil("> ");
    s.write(command + "\r\n");
    const QByteArray answer = readUntil("\r\n> ");
    s.write("quit\r\n");
    s.waitForBytesWritten(500);
    return QString::fromUtf8(answer);
  }

 private:
  QProcess process_;
  QString folder_;
  quint16 port_ = 0;
  quint16 cliPort_ = 0;
};

inline QList<qint64> processesWithHomeBelow(const QString& root);

// One installation: a home folder, the main program on one display.
class Installation {
 public:
  Installation(QString name, QString home, const XvfbServer& display) : name_(std::move(name)), home_(std::move(home)),
                                                                       display_(display) {}
  ~Installation() { stop(); }

  // Writes the override file as scripts/run does and starts the program as a user starts it.
  bool start(quint16 restPort, quint16 gatewayPort, const std::optional<testsupport::OrdinaryUser>& user) {
    QDir().mkpath(home_);
    QFile conf(home_ + "/SConf.ini");
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    conf.write(QStringLiteral("[ServerWebSocket]\nURL=ws://127.0.0.1\nport=%1\n[RestAPI]\nURL=http://127.0.0.1\n"
                              "port=%2\n[RestAPIAuth]\nURL=http://127.0.0.1\nport=%2\n")
                   .arg(gatewayPort)
                   .arg(restPort)
                   .toUtf8());
    conf.write(extraConfig_.toUtf8());
    conf.close();
    QFile::setPermissions(home_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (user && !testsupport::giveTreeTo(home_, *user)) return false;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MORVANE_HOME", home_);
    env.insert("DISPLAY", display_.display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("MORVANE_ICE_LOCAL_ADDRESS", "127.0.0.1");
    env.remove("XAUTHORITY");
    env.remove("WAYLAND_DISPLAY");
    for (auto it = extraEnvironment_.cbegin(); it != extraEnvironment_.cend(); ++it) env.insert(it.key(), it.value());
    if (user) testsupport::adjustEnvironmentFor(env, *user, home_);
    program_.setProcessEnvironment(env);
    program_.setProcessChannelMode(QProcess::MergedChannels);
    program_.setStandardOutputFile(home_ + "/program.out");
    const QString path = binDir() + "/MorvaneRemoteIV";
    if (user) testsupport::startAs(program_, *user, path, arguments_);
    else program_.start(path, arguments_);
    return program_.waitForStarted(kStartLimitMs);
  }
  void stop() { stopProcess(program_); }
  // Ends the program at once, as a crash or a power cut would, with everything it started
  // (the processes that carry its home in their environment); true once all of them are gone.
  bool kill() {
    if (program_.state() != QProcess::NotRunning) {
      program_.kill();
      program_.waitForFinished(5000);
    }
    for (qint64 pid : processesWithHomeBelow(home_)) ::kill(pid_t(pid), SIGKILL);
    return waitUntil([this] { return processesWithHomeBelow(home_).isEmpty(); }, kStopLimitMs);
  }
  bool running() const { return program_.state() == QProcess::Running; }
  // Set before start(): added to the environment the program starts with.
  void setEnvironment(const QString& name, const QString& value) { extraEnvironment_.insert(name, value); }
  // Set before start(): the program's command line, and sections added to its override file.
  void setArguments(const QStringList& arguments) { arguments_ = arguments; }
  void setExtraConfig(const QString& sections) { extraConfig_ = sections; }
  int exitCode() const { return program_.exitCode(); }
  // Waits (bounded) for the program to end by itself; true once it has, with a normal exit
  // (not a crash or a signal).
  bool waitForOwnExit(int limitMs) {
    if (program_.state() != QProcess::NotRunning && !program_.waitForFinished(limitMs)) return false;
    return program_.exitStatus() == QProcess::NormalExit;
  }

  const QString& name() const { return name_; }
  const QString& home() const { return home_; }
  const XvfbServer& display() const { return display_; }
  QString programData() const { return home_ + "/programdata/MorvaneRemote/"; }

  // The main log (all its files), as the program wrote it so far.
  QString mainLog() const {
    QString text;
    QDirIterator it(programData() + "Logs", {QStringLiteral("Morvane_remote*.log")}, QDir::Files);
    while (it.hasNext()) text += readText(it.next());
    return text;
  }
  // The program's own output and its logs (the main program's and its viewers'), for a
  // failure message. A message the program repeats (a retry every second) shows once.
  std::string diagnostics() const {
    QString logs;
    QSet<QString> seen;
    const QRegularExpression stamp(QStringLiteral("^.*? - \\d\\d:\\d\\d\\.\\d\\d\\.\\d{3} - "));
    QDirIterator it(programData() + "Logs", {QStringLiteral("*.log")}, QDir::Files);
    while (it.hasNext()) {
      const QString path = it.next();
      logs += "-- " + QFileInfo(path).fileName() + "\n";
      for (const QString& line : readText(path).split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts)) {
        const QString message = QString(line).remove(stamp);
        if (seen.contains(message)) continue;
        seen.insert(message);
        logs += line + "\n";
      }
    }
    return ("--- " + name_ + " output:\n" + readText(home_ + "/program.out").right(4000) + "\n--- " + name_ +
            " logs:\n" + logs.right(12000))
        .toStdString();
  }

  bool screenshot(const QString& scenario) const { return display_.screenshot(scenario + "_" + name_); }

 private:
  QString name_;
  QString home_;
  const XvfbServer& display_;
  QProcess program_;
  QMap<QString, QString> extraEnvironment_;
  QStringList arguments_;
  QString extraConfig_;
};

// Whether the program of the installation below `home` stored `id` as its own within
// `limitMs`. The service names a new computer's ID as it lets it join, and the program keeps it
// only once it has read that answer: a program ended in between comes back under another ID.
inline bool waitForStoredId(const QString& home, const QString& id, int limitMs) {
  TDBUser system(home + "/programdata/MorvaneRemote/");
  if (!system.ConnectDBNoCreate().isEmpty()) return false;
  return waitUntil([&] { return system.GetConfigValueS(QString::fromLatin1(kCfgRemoteId)) == id; }, limitMs);
}

// The processes whose environment names a home below `root` (the programs and whatever they
// started, detached or not).
inline QList<qint64> processesWithHomeBelow(const QString& root) {
  QList<qint64> pids;
  const QByteArray key = "MORVANE_HOME=" + QFile::encodeName(root);
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool ok = false;
    const qint64 pid = entry.toLongLong(&ok);
    if (!ok || pid == ::getpid()) continue;
    QFile f(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& var : f.readAll().split('\0')) {
      if (var.startsWith(key)) {
        pids << pid;
        break;
      }
    }
  }
  return pids;
}

// The whole pair. Started once per test program (the scenarios share it) and stopped at the
// end; start() says what failed.
class InstallationPair {
 public:
  InstallationPair() { ServiceTest::app(); }
  ~InstallationPair() { stop(); }

  // Added to the environment the controller's program (or both programs) start with; set
  // before start().
  enum class Programs { Both, Controller };
  void setProgramEnvironment(const QString& name, const QString& value, Programs which = Programs::Both) {
    (which == Programs::Both ? programEnvironment_ : controllerEnvironment_).insert(name, value);
  }

  // Set before start(): the command line both main programs start with (e.g. "-DEBUGMODE", which
  // the programs hand on to the viewers they start).
  void setProgramArguments(const QStringList& arguments) { programArguments_ = arguments; }

  // Set before start(): the programs run as root, as scripts/run and scripts/demo run them
  // where the desktop's user is root, instead of as the ordinary user.
  void setRunAsRoot(bool asRoot) { runAsRoot_ = asRoot; }

  // Runs on the host's home folder before its program first starts (settings its owner
  // made); returns empty on success, else what failed.
  void setHostPreparation(std::function<QString(const QString& home)> prepare) { hostPreparation_ = std::move(prepare); }

  // Empty when everything is up; else what did not start.
  QString start() {
    if (!root_.isValid()) return QStringLiteral("no temporary folder");
    // The ordinary user must reach the homes below the temporary folder.
    QFile::setPermissions(root_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                            QFileDevice::ExeGroup | QFileDevice::ExeOther);
    if (runAsRoot_) {
      if (!testsupport::runningAsRoot()) return QStringLiteral("the programs are to run as root, the test does not");
    } else {
      user_ = testsupport::ordinaryUser();
      if (testsupport::runningAsRoot() && !user_) return QStringLiteral("root finds no ordinary user to run the programs as");
    }
    if (!hostDisplay_.start(root_.path() + "/xvfb-host.log") || !ctrlDisplay_.start(root_.path() + "/xvfb-ctrl.log"))
      return QStringLiteral("Xvfb did not start");
    QStringList serviceArgs;
    if (TurnServer::available()) {
      QDir().mkpath(root_.path() + "/turn");
      if (!turn_.start(root_.path() + "/turn")) return QStringLiteral("coturn did not start");
      serviceArgs << QStringLiteral("--turn") << turn_.url();
      turnRunning_ = true;
    }
    qputenv("MORVANE_TURN_SECRET", kTurnSecret);
    service_ = std::make_unique<ServiceTest::ServiceProcess>(root_.path() + "/cloud.db", serviceArgs);
    qunsetenv("MORVANE_TURN_SECRET");
    if (service_->port() == 0 || service_->gatewayPort() == 0)
      return QStringLiteral("the cloud service did not start: ") + service_->log();
    host_ = std::make_unique<Installation>(QStringLiteral("host"), root_.path() + "/host-home", hostDisplay_);
    ctrl_ = std::make_unique<Installation>(QStringLiteral("controller"), root_.path() + "/ctrl-home", ctrlDisplay_);
    // One after the other: the service's log names a joining computer only by its ID, so the
    // first new ID is the host's and the next one the controller's.
    for (Installation* i : {host_.get(), ctrl_.get()}) {
      for (auto it = programEnvironment_.cbegin(); it != programEnvironment_.cend(); ++it)
        i->setEnvironment(it.key(), it.value());
      if (i == ctrl_.get())
        for (auto it = controllerEnvironment_.cbegin(); it != controllerEnvironment_.cend(); ++it)
          i->setEnvironment(it.key(), it.value());
      if (!programArguments_.isEmpty()) i->setArguments(programArguments_);
      if (i == host_.get() && hostPreparation_) {
        const QString error = hostPreparation_(i->home());
        if (!error.isEmpty()) return QStringLiteral("the host could not be set up: ") + error;
      }
      QElapsedTimer started;
      started.start();
      if (!i->start(service_->port(), service_->gatewayPort(), user_))
        return QStringLiteral("the main program of the %1 did not start").arg(i->name());
      const int known = int(ids_.size());
      if (!waitUntil([&] { return joinedIds().size() > known || !i->running(); }, kJoinLimitMs) ||
          joinedIds().size() <= known)
        return QStringLiteral("the %1 did not join the gateway").arg(i->name());
      ids_ << joinedIds().at(known);
      if (!waitForStoredId(i->home(), ids_.last(), kJoinLimitMs))
        return QStringLiteral("the %1 did not store the ID it joined with").arg(i->name());
      joinTimesMs_.append({i->name(), started.elapsed()});
    }
    return {};
  }

  // Ends the programs, the service, coturn and the displays; the pids that outlived their
  // program's end (and were then killed).
  QList<qint64> stop() {
    QList<qint64> survivors;
    if (stopped_) return survivors;
    stopped_ = true;
    if (host_) host_->stop();
    if (ctrl_) ctrl_->stop();
    // A program that ends leaves the gateway; the service notices at once or at its heartbeat.
    if (service_) {
      for (const QString& id : ids_)
        if (!waitUntil([&] { return service_->log().contains(id + " left"); }, kStopLimitMs)) stayedJoined_ << id;
    }
    // Companions and helpers end on their own once the main program is gone; wait for them
    // (bounded) before calling any of them a survivor.
    waitUntil([this] { return processesWithHomeBelow(root_.path()).isEmpty(); }, kStopLimitMs);
    survivors = processesWithHomeBelow(root_.path());
    for (qint64 pid : survivors) ::kill(pid_t(pid), SIGKILL);
    if (service_) service_->stop();
    hostDisplay_.stop();
    ctrlDisplay_.stop();
    return survivors;
  }

  // Ends an installation's program as its user would (its exit code) and starts it again;
  // empty when it came back and joined the gateway once more.
  QString restart(Installation& i, int* exitCode) {
    i.stop();
    *exitCode = i.exitCode();
    return startAgain(i);
  }

  // Kills an installation's program and whatever it started (see Installation::kill); empty
  // when all of it is gone.
  QString kill(Installation& i) {
    return i.kill() ? QString() : QStringLiteral("processes of the %1 outlived SIGKILL").arg(i.name());
  }
  // Starts an installation's program that ended (or was killed) again; empty once it joined
  // the gateway once more.
  QString startAgain(Installation& i) {
    const int before = joinCount();
    if (!i.start(service_->port(), service_->gatewayPort(), user_))
      return QStringLiteral("the main program of the %1 did not start again").arg(i.name());
    if (!waitUntil([&] { return joinCount() > before || !i.running(); }, kJoinLimitMs) || joinCount() <= before)
      return QStringLiteral("the %1 did not join the gateway again").arg(i.name());
    return {};
  }

  // The IDs of the computers that joined the gateway so far, in the order they joined.
  QStringList joinedIds() {
    QStringList ids;
    const QRegularExpression joined(QStringLiteral("\\b(\\d{9}) joined from "));
    auto it = joined.globalMatch(service_->log());
    while (it.hasNext()) {
      const QString id = it.next().captured(1);
      if (!ids.contains(id)) ids << id;
    }
    return ids;
  }

  // How many joins the service has seen (a computer that comes back counts again).
  int joinCount() { return int(service_->log().count(QStringLiteral(" joined from "))); }

  bool screenshots(const QString& scenario) {
    const bool h = host_->screenshot(scenario);
    const bool c = ctrl_->screenshot(scenario);
    return h && c;
  }

  QString hostId() const { return ids_.value(0); }
  // Per installation, from its program's start to its join at the gateway.
  QList<std::pair<QString, qint64>> joinTimesMs() const { return joinTimesMs_; }
  QString controllerId() const { return ids_.value(1); }
  // After stop(): the IDs the service still had joined when their programs had ended.
  QStringList stayedJoined() const { return stayedJoined_; }
  Installation& host() { return *host_; }
  Installation& controller() { return *ctrl_; }
  ServiceTest::ServiceProcess& service() { return *service_; }
  bool turnRunning() const { return turnRunning_; }
  const TurnServer& turn() const { return turn_; }
  TurnServer& turn() { return turn_; }
  QString root() const { return root_.path(); }

 private:
  QTemporaryDir root_;
  std::optional<testsupport::OrdinaryUser> user_;
  XvfbServer hostDisplay_;
  XvfbServer ctrlDisplay_;
  TurnServer turn_;
  bool turnRunning_ = false;
  std::unique_ptr<ServiceTest::ServiceProcess> service_;
  std::unique_ptr<Installation> host_;
  std::unique_ptr<Installation> ctrl_;
  QStringList ids_;
  QStringList stayedJoined_;
  QList<std::pair<QString, qint64>> joinTimesMs_;
  std::function<QString(const QString& home)> hostPreparation_;
  QMap<QString, QString> programEnvironment_;
  QMap<QString, QString> controllerEnvironment_;
  QStringList programArguments_;
  bool stopped_ = false;
  bool runAsRoot_ = false;
};

}  // namespace e2e
