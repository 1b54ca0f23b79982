// The main window's background work in the real program: the controller's program started
// with a console link ("morvaneremote://") connects to the host the link names once it has
// joined the gateway (after its user agreed), and a console agent that runs on the controller's
// computer hears of the joined state and of the window's close, reading the state the program
// left for it in "mrch.ini".

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include "foundation/builtin_secrets.h"
#include "foundation/crypto_helpers.h"
#include "tests/support/console_link.h"
#include "tests/e2e/session_driver.h"

namespace {

using e2e::InstallationPair;

// The main window on a display: the largest window that holds the largest accent-filled area
// (the CONNECT button).
std::optional<e2e::TopLevel> mainWindow(e2e::DisplayDriver& d) {
  const QList<QRect> accent = e2e::colourAreas(d.grab(d.screen()), e2e::kAccent, 400);
  if (accent.isEmpty()) return std::nullopt;
  std::optional<e2e::TopLevel> found;
  for (const e2e::TopLevel& w : d.topLevels())
    if (w.rect.contains(accent.first().center()) &&
        (!found || w.rect.width() * w.rect.height() > found->rect.width() * found->rect.height()))
      found = w;
  return found;
}

// The console agent of the controller's computer: the helper program, registered in the
// installation's services folder as the service "MorvaneCAsvc" and running, on a free port
// the installation's override file names.
class ConsoleAgent {
 public:
  ~ConsoleAgent() { e2e::stopProcess(process_, 5000); }
  QString start(const e2e::Installation& installation, const QString& recordFile) {
    record_ = recordFile;
    port_ = e2e::freePort();
    const QString program = e2e::binDir() + "/MorvaneCAsvc";
    if (!QFile::exists(program)) return "MorvaneCAsvc is not built";
    const QStringList arguments = {QStringLiteral("-port=%1").arg(port_), "-record=" + recordFile};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MORVANE_HOME", installation.home());
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(program, arguments);
    if (!process_.waitForStarted(e2e::kStartLimitMs)) return "the console agent did not start";
    if (!process_.waitForReadyRead(e2e::kStartLimitMs) || !process_.readAll().contains("listening"))
      return "the console agent does not listen";
    const QString services = installation.programData() + "services/";
    QDir().mkpath(services);
    QFile unit(services + "MorvaneCAsvc.service");
    QFile pid(services + "MorvaneCAsvc.pid");
    if (!unit.open(QIODevice::WriteOnly) || !pid.open(QIODevice::WriteOnly)) return "the service cannot be registered";
    unit.write(("[Service]\nDisplayName=Console agent\nCommandLine=\"" + program + "\" " + arguments.join(' ') + "\n")
                   .toUtf8());
    pid.write(QByteArray::number(process_.processId()) + "\n");
    return {};
  }
  QString configSection() const {
    return QStringLiteral("[ConsoleAgent]\nURL=http://127.0.0.1:%1/MorvaneHS/service/\n").arg(port_);
  }
  // The "CH" values of each call the agent served, in order.
  QList<QJsonObject> calls() const {
    QList<QJsonObject> out;
    QFile f(record_);
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n'))
      if (!line.trimmed().isEmpty()) out << QJsonDocument::fromJson(line).object().value("CH").toObject();
    return out;
  }
  void stop() { e2e::stopProcess(process_, 5000); }

 private:
  QProcess process_;
  QString record_;
  quint16 port_ = 0;
};

class Background : public e2e::PairTest {};

TEST_F(Background, AConsoleLinkGivenAtStartConnectsAndTheConsoleAgentHearsOfJoinAndClose) {
  InstallationPair& p = pair();
  e2e::Installation& controller = p.controller();
  e2e::DisplayDriver host(p.host().display().display());
  e2e::DisplayDriver ctrl(controller.display().display());
  ASSERT_TRUE(host.ok() && ctrl.ok()) << "the displays have no XTest";

  // The controller's program ends; the agent starts on its computer; the program starts again
  // with the web console's link for the host and the host's password (as its digest).
  controller.stop();
  ConsoleAgent agent;
  const QString error = agent.start(controller, p.root() + "/console-agent-record.txt");
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  const QString validUntil = QDateTime::currentDateTimeUtc().addSecs(3600).toString("yyyyMMddHHmmss");
  const QString link = testsupport::makeConsoleLink(validUntil + p.hostId() + SHA256Hex(e2e::kHostPassword),
                                                    MorvaneSecrets::consoleCommandKey());
  controller.setArguments({link});
  controller.setExtraConfig(agent.configSection());
  const QList<Window> beforeStart = ctrl.windowIds();
  const QList<Window> hostWindowsBefore = host.windowIds();
  const QString again = p.startAgain(controller);
  ASSERT_TRUE(again.isEmpty()) << again.toStdString() << "\n" << controller.diagnostics();

  // Joined: the agent is called and reads the joined state of this computer.
  ASSERT_TRUE(e2e::waitUntil([&] { return !agent.calls().isEmpty(); }, e2e::kJoinLimitMs))
      << "the console agent was not called once the program joined\n"
      << controller.diagnostics();
  const QJsonObject joined = agent.calls().first();
  EXPECT_EQ(joined.value("CHCO").toString(), "1");
  EXPECT_EQ(joined.value("SHORTID").toString(), p.controllerId())
      << "host " << p.hostId().toStdString() << ", joined " << p.joinedIds().join(' ').toStdString() << ", calls "
      << [&] {
           QStringList ids;
           for (const QJsonObject& call : agent.calls()) ids << call.value("SHORTID").toString() + "/" + call.value("CHCO").toString();
           return ids.join(' ').toStdString();
         }()
      << "\n" << controller.diagnostics();
  EXPECT_EQ(joined.value("CHBS").toString(), "0");
  // The gateway's address as the program holds it, and its port.
  EXPECT_TRUE(joined.value("CHGA").toString().contains("127.0.0.1:")) << joined.value("CHGA").toString().toStdString();
  EXPECT_TRUE(joined.value("CHFP").toString().endsWith("/MorvaneRemoteIV"));
  // The access pair is enciphered for this machine: neither the ID nor the password shows.
  EXPECT_FALSE(joined.value("CHLN").toString().isEmpty());
  EXPECT_FALSE(joined.value("CHLN").toString().contains(p.controllerId()));

  // The link's question: its user agrees (Yes is the question's accent-filled button).
  std::optional<e2e::TopLevel> question;
  ASSERT_TRUE(e2e::pollUntil(
      [&] {
        const auto main = mainWindow(ctrl);
        for (const e2e::TopLevel& w : ctrl.topLevels()) {
          if (beforeStart.contains(w.id) || (main && w.id == main->id)) continue;
          if (w.rect.width() < 200 || w.rect.height() < 100) continue;
          if (!e2e::colourAreas(ctrl.grab(w.rect), e2e::kAccent, 200).isEmpty()) {
            question = w;
            return true;
          }
        }
        return false;
      },
      e2e::kJoinLimitMs))
      << "no question about the console link's connection\n"
      << controller.diagnostics();
  ctrl.raise(question->id);
  const QList<QRect> yes = e2e::colourAreas(ctrl.grab(question->rect), e2e::kAccent, 200);
  ASSERT_FALSE(yes.isEmpty());
  const QList<Window> beforeViewer = ctrl.windowIds();
  ctrl.click(question->rect.topLeft() + yes.first().center());

  // The controller connects to the host: the host's user is asked and allows it, and the
  // controller's viewer opens.
  std::optional<e2e::TopLevel> prompt;
  ASSERT_TRUE(e2e::pollUntil(
      [&] {
        for (const e2e::TopLevel& w : host.topLevels()) {
          if (hostWindowsBefore.contains(w.id) || w.rect.width() < 200 || w.rect.height() < 200) continue;
          if (!e2e::colourAreas(host.grab(w.rect), e2e::kAccent, 200).isEmpty()) {
            prompt = w;
            return true;
          }
        }
        return false;
      },
      e2e::kJoinLimitMs))
      << "the console link did not connect: no approval prompt on the host\n"
      << controller.diagnostics() << "\n"
      << p.host().diagnostics();
  EXPECT_TRUE(controller.mainLog().contains("Automatic Connection to HOST: " + p.hostId()));
  for (int attempt = 0; attempt < 5 && host.window(prompt->id); ++attempt) {
    QList<QRect> accent = e2e::colourAreas(host.grab(prompt->rect), e2e::kAccent, 200);
    if (accent.isEmpty()) break;
    std::sort(accent.begin(), accent.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
    host.click(prompt->rect.topLeft() + accent.last().center());
    if (e2e::pollUntil([&] { return !host.window(prompt->id).has_value(); }, 3000)) break;
  }
  std::optional<e2e::TopLevel> viewer;
  ASSERT_TRUE(e2e::pollUntil([&] { return (viewer = ctrl.newWindow(beforeViewer, QSize(300, 200))).has_value(); },
                             e2e::kJoinLimitMs))
      << "no viewer for the host after the console link's connection\n"
      << controller.diagnostics();
  p.screenshots(QStringLiteral("ConsoleLinkConnected"));
  const std::string closed = e2e::closeViewer(p, ctrl, viewer->id);
  ASSERT_TRUE(closed.empty()) << closed;

  // The controller's user closes the main window: the agent hears of it with CHCO = 0.
  std::optional<e2e::TopLevel> main;
  ASSERT_TRUE(e2e::pollUntil([&] { return (main = mainWindow(ctrl)).has_value(); }, e2e::kStartLimitMs));
  const QList<Window> beforeClose = ctrl.windowIds();
  ctrl.close(main->id);
  // The session may still be winding down: the program then asks whether to close anyway, and
  // the user confirms (Yes is the question's default).
  e2e::pollUntil(
      [&] {
        if (!controller.running()) return true;
        if (const auto asked = ctrl.newWindow(beforeClose, QSize(100, 50))) {
          ctrl.raise(asked->id);
          ctrl.focus(asked->id);
          ctrl.tap(XK_Return);
        }
        return false;
      },
      e2e::kStopLimitMs, 500);
  EXPECT_TRUE(controller.waitForOwnExit(e2e::kStopLimitMs))
      << controller.mainLog().split('\n').filter("FormCloseQuery").join('\n').toStdString();
  ASSERT_TRUE(e2e::waitUntil([&] { return agent.calls().size() >= 2; }, e2e::kStopLimitMs))
      << "the console agent was not called on the close\n"
      << controller.diagnostics();
  EXPECT_EQ(agent.calls().last().value("CHCO").toString(), "0");
  agent.stop();
  // The pair ends the controller's program again at its end: it has to be running.
  controller.setArguments({});
  const QString restarted = p.startAgain(controller);
  EXPECT_TRUE(restarted.isEmpty()) << restarted.toStdString();
}

}  // namespace
