// The real main program on a display of its own connects to a computer that has joined the
// gateway but never answers: the user types its ID and password and presses CONNECT, the
// "connection in progress" window comes up over the main window and counts, and its Abort
// ends the attempt there and then: the window goes, the user is told, and the next CONNECT
// starts a new attempt that reaches the computer again.

#include <QWebSocket>

#include "foundation/gateway_protocol.h"
#include "foundation/builtin_secrets.h"
#include "tests/e2e/session_driver.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kProgressTitle = "Connection in progress...";

// A computer on the gateway that keeps its link (it answers the heartbeat) and otherwise says
// nothing: it counts the "init" requests that reach it.
class SilentComputer {
 public:
  explicit SilentComputer(quint16 gatewayPort) {
    QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& text) {
      if (text == QLatin1String("ping")) {
        socket_.sendTextMessage(QStringLiteral("pong"));
        return;
      }
      const Json j = Json::parse(text.toStdString(), nullptr, false);
      if (!j.is_object()) return;
      if (j.value("type", "") == "login" && j.value("result", "") == "authorized")
        id_ = QString::fromStdString(j.value("id_remote", ""));
      if (j.value("type", "") == "init") ++inits_;
    });
    socket_.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/socket/websocket").arg(gatewayPort)));
  }
  // Joins with the password the user will type; true once the gateway gave it an ID.
  bool join() {
    if (!e2e::waitUntil([&] { return socket_.state() == QAbstractSocket::ConnectedState; }, e2e::kStartLimitMs))
      return false;
    const Json login{{"msg", "login"},
                     {"control", GatewayProtocol::ControlDigest(e2e::kHostPassword, MorvaneSecrets::gatewayProofConstant())
                                     .toStdString()},
                     {"id_remote", ""},
                     {"password_remote", e2e::kHostPassword.toStdString()},
                     {"username", "SYSTEM"},
                     {"device", "PC"},
                     {"device_guid", "DEV-SILENT"}};
    socket_.sendTextMessage(QString::fromStdString(login.dump()));
    return e2e::waitUntil([&] { return !id_.isEmpty(); }, e2e::kJoinLimitMs);
  }
  QString id() const { return id_; }
  int inits() const { return inits_; }

 private:
  QWebSocket socket_;
  QString id_;
  int inits_ = 0;
};

class ConnectionProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceTest::app();
    ASSERT_TRUE(QFile::exists(e2e::binDir() + "/MorvaneRemoteIV")) << "the programs are not built in MORVANE_BIN_DIR";
    ASSERT_TRUE(root.isValid());
    // The ordinary user must reach the home below the temporary folder.
    QFile::setPermissions(root.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                           QFileDevice::ExeGroup | QFileDevice::ExeOther);
    user = testsupport::ordinaryUser();
    ASSERT_TRUE(user || !testsupport::runningAsRoot()) << "root finds no ordinary user to run the program as";
    ASSERT_TRUE(xvfb.start(root.path() + "/xvfb.log"));
    service = std::make_unique<ServiceTest::ServiceProcess>(root.path() + "/cloud.db");
    ASSERT_NE(service->gatewayPort(), 0) << service->log().toStdString();
    silent = std::make_unique<SilentComputer>(service->gatewayPort());
    ASSERT_TRUE(silent->join()) << service->log().toStdString();

    program = std::make_unique<e2e::Installation>(QStringLiteral("controller"), root.path() + "/home", xvfb);
    ASSERT_TRUE(program->start(service->port(), service->gatewayPort(), user));
    ASSERT_TRUE(e2e::waitUntil([&] { return joinedOtherThan(silent->id()) || !program->running(); }, e2e::kJoinLimitMs))
        << program->diagnostics();
    ASSERT_TRUE(program->running()) << program->diagnostics();
    display = std::make_unique<e2e::DisplayDriver>(xvfb.display());
    ASSERT_TRUE(display->ok());
  }
  void TearDown() override {
    display.reset();
    if (program) {
      program->stop();
      EXPECT_TRUE(program->waitForOwnExit(e2e::kStopLimitMs)) << program->diagnostics();
    }
    silent.reset();
    if (service) service->stop();
    xvfb.stop();
  }

  // The display's windows, for a failure message.
  std::string windowList() const {
    std::string text;
    for (const e2e::TopLevel& w : display->topLevels())
      text += "\n  " + w.name.toStdString() + " " + std::to_string(w.rect.x()) + "," + std::to_string(w.rect.y()) + " " +
              std::to_string(w.rect.width()) + "x" + std::to_string(w.rect.height());
    return text;
  }
  bool joinedOtherThan(const QString& id) {
    const QRegularExpression joined(QStringLiteral("\\b(\\d{9}) joined from "));
    auto it = joined.globalMatch(service->log());
    while (it.hasNext())
      if (it.next().captured(1) != id) return true;
    return false;
  }
  std::optional<e2e::TopLevel> windowNamed(const QString& name) const {
    for (const e2e::TopLevel& w : display->topLevels())
      if (w.name == name) return w;
    return std::nullopt;
  }
  // The accent-filled button of a window (its primary action), in root coordinates. The
  // window is raised first, as a window manager keeps a dialog above the window it belongs to
  // (these displays have none, and the main window may have raised itself since).
  std::optional<QPoint> primaryButton(const e2e::TopLevel& w) const {
    display->raise(w.id);
    const QList<QRect> areas = e2e::colourAreas(display->grab(w.rect), e2e::kAccent, 60);
    if (areas.isEmpty()) return std::nullopt;
    return w.rect.topLeft() + areas.first().center();
  }
  // CONNECT pressed with the silent computer's ID and password: its progress window, once up.
  std::optional<e2e::TopLevel> connectAndWaitForProgress(int initsBefore, std::string* why) {
    if (!e2e::typeIdAndConnect(*display, silent->id(), why)) return std::nullopt;
    std::optional<e2e::TopLevel> progress;
    e2e::pollUntil([&] { return (progress = windowNamed(kProgressTitle)).has_value() && silent->inits() > initsBefore; },
                   e2e::kJoinLimitMs);
    if (!progress) *why = "no \"connection in progress\" window came up";
    else if (silent->inits() <= initsBefore) *why = "the computer heard no connection request";
    return progress && silent->inits() > initsBefore ? progress : std::nullopt;
  }

  QTemporaryDir root;
  std::optional<testsupport::OrdinaryUser> user;
  e2e::XvfbServer xvfb;
  std::unique_ptr<ServiceTest::ServiceProcess> service;
  std::unique_ptr<SilentComputer> silent;
  std::unique_ptr<e2e::Installation> program;
  std::unique_ptr<e2e::DisplayDriver> display;
};

TEST_F(ConnectionProgress, AbortEndsAnUnansweredAttemptAndConnectStartsTheNext) {
  std::string why;
  std::optional<e2e::TopLevel> progress = connectAndWaitForProgress(0, &why);
  ASSERT_TRUE(progress) << why << "\n" << program->diagnostics();
  EXPECT_EQ(progress->rect.size(), QSize(558, 93));
  // The window counts the seconds while the computer says nothing: its text changes. The text
  // is the body's left part, away from the button, grabbed only while the window is on top and
  // drawn (raising it again makes it draw anew).
  const QRect text(progress->rect.x(), progress->rect.y() + 35, progress->rect.width() * 3 / 5,
                   progress->rect.height() - 35);
  auto shownText = [&]() -> std::optional<QImage> {
    const QList<e2e::TopLevel> tops = display->topLevels();
    if (tops.isEmpty() || tops.last().id != progress->id) {
      display->raise(progress->id);
      return std::nullopt;
    }
    if (e2e::colourAreas(display->grab(progress->rect), e2e::kAccent, 60).isEmpty()) return std::nullopt;
    return display->grab(text);
  };
  std::optional<QImage> first;
  ASSERT_TRUE(e2e::pollUntil([&] { return (first = shownText()).has_value(); }, e2e::kStopLimitMs))
      << "the progress window is not shown" << windowList();
  EXPECT_TRUE(e2e::pollUntil([&] {
    const std::optional<QImage> now = shownText();
    return now && *now != *first;
  }, e2e::kStopLimitMs)) << "the progress window's time stands still";
  EXPECT_TRUE(xvfb.screenshot(QStringLiteral("connection_progress_window")));

  const std::optional<QPoint> abort = primaryButton(*progress);
  ASSERT_TRUE(abort) << "the progress window shows no Abort button" << windowList();
  display->click(*abort);
  EXPECT_TRUE(e2e::pollUntil([&] { return !windowNamed(kProgressTitle); }, e2e::kStopLimitMs))
      << "the progress window stayed after Abort\n" << program->diagnostics();
  // The user reads the notice and closes it.
  std::optional<e2e::TopLevel> notice;
  ASSERT_TRUE(e2e::pollUntil([&] { return (notice = windowNamed(QStringLiteral("Warning"))).has_value(); },
                             e2e::kStopLimitMs))
      << "no notice of the aborted attempt\n" << program->diagnostics();
  xvfb.screenshot(QStringLiteral("connection_progress_aborted"));
  if (const std::optional<QPoint> ok = primaryButton(*notice)) display->click(*ok);
  ASSERT_TRUE(e2e::pollUntil([&] { return !windowNamed(QStringLiteral("Warning")); }, e2e::kStopLimitMs));

  // CONNECT works again: a new attempt reaches the computer and shows its window.
  progress = connectAndWaitForProgress(silent->inits(), &why);
  ASSERT_TRUE(progress) << why << "\n" << program->diagnostics();
  // The new window may not be drawn yet when it is found, and a click on a busy display can go
  // before it takes input: the Abort button is looked for and pressed again, bounded.
  EXPECT_TRUE(e2e::pollUntil([&] {
    if (!windowNamed(kProgressTitle)) return true;
    if (const std::optional<QPoint> again = primaryButton(*progress)) display->click(*again);
    return false;
  }, e2e::kStopLimitMs, 1000)) << "the second attempt's window stayed after Abort\n" << program->diagnostics();
}

}  // namespace
