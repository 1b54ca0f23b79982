// A host whose owner lets only listed IDs and addresses in: a controller that is not on the
// list is refused by the host itself, before any prompt, and learns that it is not allowed; an
// entry typed with blanks ("111 222 333") is an entry like any other.

#include "tests/e2e/session_driver.h"

namespace {

// The owner's list, stored as the options page stores it, and the host's debug log on (the
// admission check's lines are debug lines).
QString presetAllowedList(const QString& home, const QStringList& allowed) {
  const QByteArray before = qgetenv("MORVANE_HOME");
  const bool hadHome = qEnvironmentVariableIsSet("MORVANE_HOME");
  qputenv("MORVANE_HOME", QFile::encodeName(home));
  QString error;
  {
    TDBUser system(home + "/programdata/MorvaneRemote/");
    TDBUser user(home + "/userdata/MorvaneRemote/");
    if (!system.ConnectDB().isEmpty() || !user.ConnectDB().isEmpty()) {
      error = QStringLiteral("the host's databases do not open");
    } else {
      system.SetConfigValue(QStringLiteral("ConnectionRestricted"), QStringLiteral("1"), 1);
      system.ResetRestrictedIDIP();
      for (const QString& entry : allowed) system.InsertRestrictedIDIP(entry, 1);
      user.SetConfigValue(QStringLiteral("DebugMode"), QStringLiteral("1"), 1);
      QStringList stored;
      if (!system.LoadRestrictedIDIP(stored) || stored != allowed) error = QStringLiteral("the list was not stored");
    }
  }
  if (hadHome) qputenv("MORVANE_HOME", before);
  else qunsetenv("MORVANE_HOME");
  return error;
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

}  // namespace
