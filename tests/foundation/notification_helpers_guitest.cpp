/*
 * Checks the notification helpers against replaceable services: a test fills a
 * TNotificationServices with lambdas, installs it with GF_SetNotificationServices, calls a helper
 * and looks at what reached the lambdas. The last test installs the program's own services instead
 * and goes through a real user database. The fixture creates the shared QApplication and a fixed
 * machine identity before the test body, and afterwards puts empty services back.
 */
#include "foundation/crypto_helpers.h"
#include "foundation/db_user.h"
#include "foundation/gui_services.h"
#include "foundation/startup_init.h"
#include "foundation/notification_helpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QTemporaryDir>

#include <cerrno>

namespace {

// Qt allows one QApplication per process and keeps references to argc and argv, so these are
// static and the instance is created once, on the first call. It is left undeleted, so later tests
// can go on using it.
QApplication& app() {
  static int argc = 1;
  static char name[] = "notification_helpers_guitest";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = [] {
    auto* created = new QApplication(argc, argv);
    installFoundationGuiServices();
    return created;
  }();
  return *instance;
}

class NotificationHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    GF_SetMachineIdentityProvider([] { return QStringLiteral("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"); });
  }
  // The installed lambdas capture locals of the test body by reference; empty services replace
  // them so that no later call reaches variables that are gone.
  void TearDown() override {
    GF_SetNotificationServices(TNotificationServices());
    GF_SetMachineIdentityProvider(nullptr);
  }
};

TEST_F(NotificationHelpers, ClipboardHoldsOnlyTheText) {
  GF_WriteTXTToClipoard("first");
  GF_WriteTXTToClipoard("second line\nwith two lines");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "second line\nwith two lines");
}

TEST_F(NotificationHelpers, ConsoleAccessFromTheStoredSetting) {
  QString stored;
  TNotificationServices services;
  // Another key reads as empty, which counts as allowed; a helper asking for the wrong key would
  // therefore fail on the two refused rows.
  services.readSetting = [&](const QString& key) { return key == "ACC" ? stored : QString(); };
  GF_SetNotificationServices(services);
  const struct {
    QString value;
    bool allowed;
  } cases[] = {
      {"", true},
      {EncryptMachineBound("1SI"), true},
      {EncryptMachineBound("1si"), true},
      {EncryptMachineBound("0NO"), false},
      {"not enciphered at all", false},
  };
  // The lambda holds a reference to stored, so changing it here is enough and the services need
  // not be installed again.
  for (const auto& c : cases) {
    stored = c.value;
    EXPECT_EQ(GF_IsConsoleAccessAllowed(), c.allowed) << c.value.toStdString();
  }
}

TEST_F(NotificationHelpers, ReceivedClipboardIsReplayedByFormatAndCleared) {
  const struct {
    const char* format;
    QString text;
    QString files;
  } cases[] = {{"CLIPTXT", "hello", ""}, {"CLIPFILE", "", "list|p1|x"}, {"OTHER", "", ""}};
  for (const auto& c : cases) {
    QString sentText, sentFiles;
    bool cleared = false;
    TNotificationServices services;
    // Plays a clipboard received earlier, with the id p1. CLIPTXT must reach only the text sender
    // and CLIPFILE only the file sender; OTHER reaches neither, yet its content must still be
    // cleared.
    services.takeReceivedClipboard = [&](QString& format, QString& id, QString& content) {
      format = c.format;
      id = "p1";
      content = format == "CLIPTXT" ? "hello" : "list";
      return true;
    };
    services.clearReceivedClipboard = [&] { cleared = true; };
    services.sendClipToFileViewer = [&](const QString& text) { sentText = text; };
    services.sendPrepareClipFileToFileViewer = [&](const QString& content, const QString& id, const QString& extra) {
      sentFiles = content + "|" + id + "|" + extra;
    };
    // Installed again for each row, because the lambdas capture this row's locals.
    GF_SetNotificationServices(services);
    // The argument comes back as the third part of the file row, "list|p1|x".
    GF_SetClipboardFromCache("x");
    EXPECT_EQ(sentText, c.text) << c.format;
    EXPECT_EQ(sentFiles, c.files) << c.format;
    EXPECT_TRUE(cleared) << c.format;
  }
}

TEST_F(NotificationHelpers, TrayBalloonNeedsTheOptionAndTheBridge) {
  const struct {
    bool option;
    bool bridge;
    bool shown;
  } cases[] = {{false, true, false}, {true, false, false}, {true, true, true}};
  for (const auto& c : cases) {
    QString shown;
    TNotificationServices services;
    services.windowsNotificationsOn = [&] { return c.option; };
    services.pipeBridgeStarted = [&] { return c.bridge; };
    // The service takes icon before index while the helper takes index before icon, so the joined
    // text "T|body|bi_none|-1" also shows that the two were not swapped.
    services.showMessageIcon = [&](const QString& title, const QString& text, const QString& icon, int index) {
      shown = title + "|" + text + "|" + icon + "|" + QString::number(index);
    };
    GF_SetNotificationServices(services);
    GF_ShowTrayIconBalloon("T", "body", -1, "bi_none");
    EXPECT_EQ(shown, c.shown ? QString("T|body|bi_none|-1") : QString()) << c.option << c.bridge;
  }
}

TEST_F(NotificationHelpers, EditControlsColouredAndEnabledExceptSkipped) {
  QWidget container;
  auto* name = new QLineEdit(&container);
  name->setObjectName("edName");
  auto* skipped = new QLineEdit(&container);
  skipped->setObjectName("edPassword");
  auto* combo = new QComboBox(&container);
  combo->setObjectName("cbKind");
  auto* check = new QCheckBox(&container);
  check->setObjectName("chkRemember");
  check->setChecked(true);
  auto* group = new QGroupBox(&container);
  group->setObjectName("gbOuter");
  auto* inner = new QLineEdit(group);
  inner->setObjectName("edInner");

  // Taken before the first call, as the reference for both the skipped and the recoloured field.
  const QColor before = skipped->palette().color(QPalette::Base);
  // The skip list is split at semicolons and compared without case: EDPASSWORD spares edPassword,
  // and the unknown name "other" does no harm.
  GF_SetEditControlsColor(&container, false, "EDPASSWORD;other", true);
  EXPECT_FALSE(name->isEnabled());
  EXPECT_FALSE(combo->isEnabled());
  EXPECT_FALSE(check->isChecked());
  // isEnabled() is also false when a parent is disabled, so this holds whether the field itself or
  // its group box was switched off.
  EXPECT_FALSE(inner->isEnabled());
  EXPECT_TRUE(skipped->isEnabled());
  EXPECT_EQ(skipped->palette().color(QPalette::Base), before);
  EXPECT_NE(name->palette().color(QPalette::Base), before);

  GF_SetEditControlsColor(&container, true, "", true);
  EXPECT_TRUE(name->isEnabled());
  EXPECT_TRUE(inner->isEnabled());
  EXPECT_FALSE(check->isChecked()) << "enabling does not check boxes again";
}

TEST_F(NotificationHelpers, SmallConversions) {
  errno = 0;
  EXPECT_EQ(GF_GetLastErrorText(true), "");
  errno = EACCES;
  const QString text = GF_GetLastErrorText(true);
  EXPECT_TRUE(text.startsWith(QString::number(EACCES) + " - ")) << text.toStdString();
  // Set again because the Qt and test calls since the last assignment may have changed errno.
  errno = EACCES;
  EXPECT_FALSE(GF_GetLastErrorText(false).startsWith(QString::number(EACCES)));
  EXPECT_EQ(GF_IfThenStr(true, "a", "b"), "a");
  EXPECT_EQ(GF_IfThenStr(false, "a", "b"), "b");
  EXPECT_TRUE(GF_ToggleStateToBool(GF_BoolToToggleState(true)));
  EXPECT_FALSE(GF_ToggleStateToBool(GF_BoolToToggleState(false)));
  // The tint is random, hence many draws. The bounds fit half of each base channel plus 0 to 74:
  // red 200 gives 100 to 174, green 0 gives at most 74, blue 100 gives 50 to 124.
  for (int i = 0; i < 50; ++i) {
    const QColor tint = GF_RandomTintColor(QColor(200, 0, 100));
    EXPECT_GE(tint.red(), 100);
    EXPECT_LE(tint.red(), 174);
    EXPECT_LE(tint.green(), 74);
    EXPECT_GE(tint.blue(), 50);
    EXPECT_LE(tint.blue(), 124);
  }
}

// The main program's providers: the "ACC" stored in the user database decides console
// access (without a provider every stored choice was ignored).
TEST_F(NotificationHelpers, ProgramServicesReadConsoleAccessFromTheUserDatabase) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  qputenv("MORVANE_HOME", home.path().toLocal8Bit());
  GV_UserDB = std::make_unique<TDBUser>(home.path() + "/");
  ASSERT_EQ(GV_UserDB->ConnectDB(), "");
  GF_SetNotificationServices(GF_ProgramNotificationServices());
  EXPECT_TRUE(GF_IsConsoleAccessAllowed()) << "nothing stored: allowed";
  GV_UserDB->SetConfigValue("ACC", EncryptMachineBound("0NO"), 0);
  EXPECT_FALSE(GF_IsConsoleAccessAllowed());
  GV_UserDB->SetConfigValue("ACC", EncryptMachineBound("1SI"), 0);
  EXPECT_TRUE(GF_IsConsoleAccessAllowed());
  // The services look at GV_UserDB on each call, so the reset shows without installing them again.
  // It also closes the database before the temporary folder is removed.
  GV_UserDB.reset();
  EXPECT_TRUE(GF_IsConsoleAccessAllowed()) << "no database: nothing stored";
  qunsetenv("MORVANE_HOME");
}

}  // namespace
