// The host's side as its user has it. A host whose owner lets only listed IDs and addresses in:
// a controller that is not on the list is refused by the host itself, before any prompt, and
// learns that it is not allowed. A host in a session: the tile of the connected controller on
// its main window ends that session through its menu's "Close Connection".

#include <QDirIterator>

#include "tests/e2e/session_driver.h"
#include "tests/e2e/viewer_status_text.h"

namespace {

// Runs `write` on the host's two databases (system, user) as its program opens them; empty on
// success, else what failed.
QString onHostDatabases(const QString& home, const std::function<QString(TDBUser& system, TDBUser& user)>& write) {
  const QByteArray before = qgetenv("MORVANE_HOME");
  const bool hadHome = qEnvironmentVariableIsSet("MORVANE_HOME");
  qputenv("MORVANE_HOME", QFile::encodeName(home));
  QString error;
  {
    TDBUser system(home + "/programdata/MorvaneRemote/");
    TDBUser user(home + "/userdata/MorvaneRemote/");
    if (!system.ConnectDB().isEmpty() || !user.ConnectDB().isEmpty())
      error = QStringLiteral("the host's databases do not open");
    else
      error = write(system, user);
  }
  if (hadHome) qputenv("MORVANE_HOME", before);
  else qunsetenv("MORVANE_HOME");
  return error;
}

// The host's debug log on (the lines of the admission check and of the session component's
// messages are debug lines).
QString presetDebugMode(TDBUser& user) {
  user.SetConfigValue(QStringLiteral("DebugMode"), QStringLiteral("1"), 1);
  return user.GetConfigValueS(QStringLiteral("DebugMode")) == QLatin1String("1") ? QString()
                                                                                 : QStringLiteral("no debug mode");
}

// The owner's list, stored as the options page stores it.
QString presetAllowedList(const QString& home, const QStringList& allowed) {
  return onHostDatabases(home, [&](TDBUser& system, TDBUser& user) {
    system.SetConfigValue(QStringLiteral("ConnectionRestricted"), QStringLiteral("1"), 1);
    system.ResetRestrictedIDIP();
    for (const QString& entry : allowed) system.InsertRestrictedIDIP(entry, 1);
    QStringList stored;
    if (!system.LoadRestrictedIDIP(stored) || stored != allowed) return QStringLiteral("the list was not stored");
    return presetDebugMode(user);
  });
}

class RestrictedHost : public e2e::PairTest {
 protected:
  static void SetUpTestSuite() {
    startPair([](e2e::InstallationPair& pair) {
      pair.setHostPreparation([](const QString& home) {
        QString error = e2e::presetHostAccess(home, e2e::kHostPassword);
        if (error.isEmpty()) error = presetAllowedList(home, {QStringLiteral("111 222 333")});
        return error;
      });
    });
  }
};

TEST_F(RestrictedHost, ControllerOutsideTheAllowedListIsRefusedWithoutAPrompt) {
  e2e::DisplayDriver host(pair().host().display().display());
  e2e::DisplayDriver ctrl(pair().controller().display().display());
  ASSERT_TRUE(host.ok() && ctrl.ok()) << "the displays have no XTest";
  const QList<Window> hostWindowsBefore = host.windowIds();
  const QList<Window> ctrlWindowsBefore = ctrl.windowIds();
  std::string why;
  ASSERT_TRUE(e2e::typeIdAndConnect(ctrl, pair().hostId(), &why)) << why;
  const QString refused = QStringLiteral("[UAreNotAllowedToconnect] : ") + pair().controllerId();
  EXPECT_TRUE(e2e::pollUntil([&] { return pair().host().mainLog().contains(refused); }, e2e::kJoinLimitMs, 250))
      << pair().host().diagnostics() << "\n"
      << pair().controller().diagnostics();
  // The controller's user is told ("You are not allowed to connect to ..."), and no viewer opens.
  std::optional<e2e::TopLevel> notice;
  QStringList seen;
  EXPECT_TRUE(e2e::pollUntil(
      [&] {
        for (const e2e::TopLevel& w : ctrl.topLevels()) {
          const QString entry = QStringLiteral("\"%1\" %2x%3").arg(w.name).arg(w.rect.width()).arg(w.rect.height());
          if (!seen.contains(entry)) seen << entry;
          if (!ctrlWindowsBefore.contains(w.id) && w.rect.width() >= 200 && w.rect.height() >= 100) notice = w;
        }
        return notice.has_value();
      },
      e2e::kJoinLimitMs, 250))
      << "the controller's windows were: " << seen.join(" | ").toStdString() << "\n"
      << pair().controller().diagnostics();
  // A warning, not a viewer: the refusal is no session.
  if (notice) {
    EXPECT_EQ(notice->name, QStringLiteral("Warning"));
    EXPECT_LT(notice->rect.width(), 800);
  }
  // No approval prompt opened on the host: no new window there at all that is big enough to be one.
  for (const e2e::TopLevel& w : host.topLevels())
    EXPECT_FALSE(!hostWindowsBefore.contains(w.id) && w.rect.width() >= 200 && w.rect.height() >= 200 &&
                 !e2e::colourAreas(host.grab(w.rect), e2e::kAccent, 200).isEmpty())
        << "a prompt opened on the host: \"" << w.name.toStdString() << "\"";
}

// The tile of a connected controller on the host's main window: a framed box in the window's
// left column, tall enough for its two lines (the controller's ID and name, the time it came),
// the nearest such box above the window's bottom. Nothing while no controller is connected.
std::optional<QRect> controllerTile(e2e::DisplayDriver& host, QRect* windowRect = nullptr) {
  std::optional<e2e::TopLevel> main;
  for (const e2e::TopLevel& w : host.topLevels())
    if (w.name.startsWith(QStringLiteral("Morvane Remote")) && (!main || w.rect.width() > main->rect.width())) main = w;
  if (!main) return std::nullopt;
  if (windowRect) *windowRect = main->rect;
  const QImage image = host.grab(main->rect);
  // Right of the tile's text and left of the connect panel.
  const int x = image.width() * 44 / 100;
  for (const QRect& box : e2e::boxesAbove(image, QPoint(x, image.height() - 5), 3)) {
    if (box.height() < 28 || box.height() > 120) continue;
    return QRect(main->rect.x() + x, main->rect.y() + box.y(), 1, box.height());
  }
  return std::nullopt;
}

class ControllerTile : public e2e::PairTest {};

TEST_F(ControllerTile, CloseConnectionOnTheTileEndsThatControllersSession) {
  e2e::DisplayDriver host(pair().host().display().display());
  e2e::DisplayDriver ctrl(pair().controller().display().display());
  ASSERT_TRUE(host.ok() && ctrl.ok()) << "the displays have no XTest";
  e2e::PatternWindow& pattern = showPattern();
  ASSERT_TRUE(pattern.ok());
  std::string why;
  const std::optional<e2e::TopLevel> viewer = e2e::openSession(pair(), host, ctrl, &viewer_, &why);
  ASSERT_TRUE(viewer) << why;
  pattern.raiseAndFocus();
  ASSERT_TRUE(e2e::pollUntil([&] { return e2e::viewerShowsPattern(ctrl, viewer->id); }, e2e::kJoinLimitMs))
      << "the viewer does not show the host's screen\n"
      << pair().controller().diagnostics();
  std::optional<QRect> tile;
  ASSERT_TRUE(e2e::pollUntil([&] { return (tile = controllerTile(host)).has_value(); }, e2e::kJoinLimitMs))
      << "no controller tile on the host's window\n"
      << pair().host().diagnostics();

  // The tile's menu, then its last entry, "Close Connection" (under "Open Chat").
  std::optional<e2e::TopLevel> menu;
  for (int attempt = 0; attempt < 5 && !menu; ++attempt) {
    const QList<Window> before = host.windowIds();
    host.rightClick(tile->center());
    e2e::pollUntil(
        [&] {
          for (const e2e::TopLevel& w : host.topLevels())
            if (!before.contains(w.id) && w.rect.width() < 500 && w.rect.height() < 200 && w.rect.height() > 30)
              menu = w;
          return menu.has_value();
        },
        5000);
  }
  ASSERT_TRUE(menu) << "no menu on the tile\n" << pair().host().diagnostics();
  const QList<Window> beforeQuestion = host.windowIds();
  host.click(QPoint(menu->rect.center().x(), menu->rect.bottom() - 12));

  // The host's user confirms.
  std::optional<e2e::TopLevel> question;
  ASSERT_TRUE(e2e::pollUntil(
      [&] {
        question = host.newWindow(beforeQuestion, QSize(200, 100));
        return question.has_value();
      },
      e2e::kStartLimitMs))
      << "no question after Close Connection\n"
      << pair().host().diagnostics();
  host.raise(question->id);
  // Yes is the question's accent-filled button.
  QList<QRect> yes;
  e2e::pollUntil([&] { return !(yes = e2e::colourAreas(host.grab(question->rect), e2e::kAccent, 200)).isEmpty(); },
                 e2e::kStartLimitMs);
  ASSERT_FALSE(yes.isEmpty()) << "the question shows no Yes button";
  host.click(question->rect.topLeft() + yes.first().center());

  // The session ends: the controller's viewer no longer shows the host's screen, says that the
  // host ended the session (not that the connection failed), and the tile leaves the host's window.
  EXPECT_TRUE(e2e::pollUntil([&] { return !e2e::viewerShowsPattern(ctrl, viewer->id); }, e2e::kJoinLimitMs))
      << "the viewer still shows the host's screen after the host closed the connection\n"
      << pair().controller().diagnostics() << "\n"
      << pair().host().diagnostics();
  EXPECT_TRUE(e2e::pollUntil([&] {
    const auto now = ctrl.window(viewer->id);
    return now && e2e::showsDisconnectedByTheHost(ctrl.grab(now->rect));
  }, e2e::kStartLimitMs)) << "the controller's viewer does not say that the host ended the session\n"
                          << pair().controller().diagnostics();
  viewer_ = 0;
  EXPECT_TRUE(e2e::pollUntil([&] { return !controllerTile(host); }, e2e::kJoinLimitMs))
      << "the controller's tile stays on the host's window";
}

// Every text of the host's logs (the main program's and the session component's).
QString hostLogs(e2e::Installation& host) {
  QString text;
  QDirIterator it(host.programData() + "Logs", {QStringLiteral("*.log")}, QDir::Files);
  while (it.hasNext()) {
    QFile f(it.next());
    if (f.open(QIODevice::ReadOnly)) text += QString::fromUtf8(f.readAll());
  }
  return text;
}

class HostDisplay : public e2e::PairTest {
 protected:
  static void SetUpTestSuite() {
    startPair([](e2e::InstallationPair& pair) {
      pair.setHostPreparation([](const QString& home) {
        QString error = e2e::presetHostAccess(home, e2e::kHostPassword);
        if (error.isEmpty()) error = onHostDatabases(home, [](TDBUser&, TDBUser& user) { return presetDebugMode(user); });
        return error;
      });
    });
  }
};

// The host's user changes the resolution during a session: the host tells its controller the
// new size through the session, and the viewer goes on showing the host's screen.
TEST_F(HostDisplay, ResolutionChangedOnTheHostReachesTheController) {
  e2e::DisplayDriver host(pair().host().display().display());
  e2e::DisplayDriver ctrl(pair().controller().display().display());
  ASSERT_TRUE(host.ok() && ctrl.ok()) << "the displays have no XTest";
  e2e::PatternWindow& pattern = showPattern();
  ASSERT_TRUE(pattern.ok());
  std::string why;
  const std::optional<e2e::TopLevel> viewer = e2e::openSession(pair(), host, ctrl, &viewer_, &why);
  ASSERT_TRUE(viewer) << why;
  pattern.raiseAndFocus();
  ASSERT_TRUE(e2e::pollUntil([&] { return e2e::viewerShowsPattern(ctrl, viewer->id); }, e2e::kJoinLimitMs))
      << "the viewer does not show the host's screen\n"
      << pair().controller().diagnostics();

  ASSERT_TRUE(host.setOutputMode(QSize(1280, 720))) << "the host's display refused the mode";
  const QRegularExpression sent(QStringLiteral("\\[SendChangeResolution\\] : [^\\r\\n]*1280[^\\r\\n]*720"));
  EXPECT_TRUE(e2e::pollUntil([&] { return sent.match(hostLogs(pair().host())).hasMatch(); }, e2e::kJoinLimitMs, 250))
      << "the host did not tell its controller of the new resolution\n"
      << pair().host().diagnostics();
  pattern.raiseAndFocus();
  EXPECT_TRUE(e2e::pollUntil([&] { return e2e::viewerShowsPattern(ctrl, viewer->id); }, e2e::kJoinLimitMs))
      << "the viewer no longer shows the host's screen\n"
      << pair().controller().diagnostics();
}

}  // namespace
