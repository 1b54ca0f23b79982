// Operator login, the account token and two-factor authentication against the real cloud
// service, started here on 127.0.0.1 with a free port and a database of its own: the LOGIN
// button with and without "Keep me logged in", the refusals the user sees, the one-time code
// of an account with two-factor protection (computed here from the account's secret), the
// token renewal before it runs out, the code asked during an address-book load, and the
// two-factor set-up of this computer with its QR code.

#include <qrencode.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTimer>
#include <QUrlQuery>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageAuthenticationCode>
#include <QPushButton>
#include <QStackedWidget>
#include <QTcpServer>
#include <QtEndian>

#include "cloud/cloud_globals.h"
#include "foundation/crypto_helpers.h"
#include "foundation/own_ini_file.h"
#include "mainwindow/account_options.h"
#include "mainwindow/address_book_page.h"
#include "mainwindow/operator_login.h"
#include "mainwindow/toggle_switch.h"
#include "mainwindow/two_factor_dialogs.h"
#include "tests/cloudservice/service_process.h"
#include "tests/mainwindow/window_test_support.h"

namespace {

using mwtest::WindowTest;
using ServiceTest::ServiceProcess;

constexpr const char* kOperator = "op@example.com";
constexpr const char* kOperatorPassword = "Secret-1 [=]";
constexpr const char* kMfaOperator = "mfa@example.com";
constexpr const char* kMfaPassword = "Secret-2";
constexpr const char* kAdmin = "boss@example.com";
constexpr const char* kAdminPassword = "Secret-3";
constexpr const char* kComputerId = "123456789";
constexpr const char* kDeviceGuid = "5D1E4A12-0B6C-4C55-9D0F-3A4B5C6D7E8F";

// Each character adds five bits, and a byte is taken as soon as eight are there. "MZ" is 01100
// 11001: the first eight bits give 0x66 and two wait for the next character. Bits already used
// stay in the buffer and are cut off by the 0xFF mask. Fewer than eight bits left at the end are
// dropped.
QByteArray fromBase32(const QString& text) {
  static const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  QByteArray out;
  quint64 buffer = 0;
  int bits = 0;
  for (QChar c : text.toUpper()) {
    const int v = alphabet.indexOf(char(c.toLatin1()));
    // Characters outside the alphabet, such as "=" padding or blanks, are skipped and add no bits.
    if (v < 0) continue;
    buffer = (buffer << 5) | quint64(v);
    bits += 5;
    if (bits >= 8) {
      out.append(char((buffer >> (bits - 8)) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

// The six-digit time-based code of a base32 secret (HMAC-SHA1, 30-second steps).
QString totp(const QString& base32, qint64 unixTime = QDateTime::currentSecsSinceEpoch()) {
  QByteArray counter(8, '\0');
  // The counter is the number of whole 30-second steps, as eight bytes with the highest first.
  // Second 59 gives counter 1, and so does second 30, so two codes computed within one step are
  // equal.
  qToBigEndian(quint64(unixTime / 30), counter.data());
  const QByteArray mac = QMessageAuthenticationCode::hash(counter, fromBase32(base32), QCryptographicHash::Sha1);
  // The low four bits of the last byte choose where the number is read. The offset is at most 15,
  // so the four bytes taken end at index 18 at the latest, inside the 20 bytes of SHA-1.
  const int offset = mac.at(mac.size() - 1) & 0x0F;
  // The mask 0x7F clears the top bit, which leaves a 31-bit number that reads the same signed or
  // unsigned.
  const quint32 value = (quint32(uchar(mac[offset]) & 0x7F) << 24) | (quint32(uchar(mac[offset + 1])) << 16) |
                        (quint32(uchar(mac[offset + 2])) << 8) | quint32(uchar(mac[offset + 3]));
  // Leading zeros belong to the code: a remainder of 4321 has to be entered as "004321".
  return QString::number(value % 1000000).rightJustified(6, '0');
}

// The cloud service, its database and the accounts are made once for the suite. The window, the
// local installation and the global operator and token records are set up anew for each test, so a
// login does not carry over while changes in the cloud do.
class LoginTest : public WindowTest {
 protected:
  static void SetUpTestSuite() {
    // Qt reads the platform name when the application object is made, so it has to be set before
    // app(). A value given from outside is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    mwtest::app();
    dbDir = new QTemporaryDir();
    cloudDb = dbDir->filePath("cloud.db");
    ServiceTest::admin(cloudDb, {"--add-account", kOperator, kOperatorPassword, "--first", "Olga", "--last", "Ops"});
    ServiceTest::admin(cloudDb, {"--add-account", kMfaOperator, kMfaPassword});
    ServiceTest::admin(cloudDb, {"--add-account", kAdmin, kAdminPassword, "--admin"});
    const QString enabled = ServiceTest::admin(cloudDb, {"--enable-2fa", kMfaOperator});
    // The secret is taken from what the admin command prints. If the wording changes, the match is
    // empty and SetUp() stops each test with that as the cause, before a wrong code could mislead.
    mfaSecret = QRegularExpression("TOTP secret: ([A-Z2-7]+)").match(enabled).captured(1);
    ServiceTest::admin(cloudDb, {"--add-computer", kComputerId, "host-pass", "--device-guid", kDeviceGuid});
    // Started after the accounts and the computer are in the database, so they are there from the
    // first request.
    service = new ServiceProcess(cloudDb);
  }
  static void TearDownTestSuite() {
    // The service goes first, because deleting the directory object removes the database the
    // service works on.
    delete service;
    delete dbDir;
  }
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_FALSE(mfaSecret.isEmpty());
    ASSERT_NE(service->port(), 0);
    pointAt(service->port());
    GV_OperatorInfo = CT_TOperatorInfo{};
    GV_TokenRestApiInfo = CT_TTokenRestApiInfo{};
    GV_NewConnectionParam = TNewConnectionParam{};
    startInstallation();
    TPrimaryForm& w = window();
    // The window has to exist by now. A login is refused without a cloud call while the gateway is
    // not connected, so the tests begin with a connected one.
    gateway->status = CT_TClientState::Connected;
    GV_SetIDRemote("987654321");
    w.show();
    // Drops what the start of the window called, so that a test can compare the whole list with
    // its own calls.
    gateway->calls.clear();
    // Replaces the code dialog: it notes the instruction and hands out the next prepared code.
    // With none left it answers as a cancelled dialog, so an unexpected question ends the login
    // instead of waiting for input.
    w.operatorLogin_->askOtpCode = [this](const QString& instruction) -> std::optional<QString> {
      instructions << instruction;
      if (codes.empty()) return std::nullopt;
      auto code = codes.front();
      codes.pop_front();
      return code;
    };
  }
  void TearDown() override {
    GV_OperatorInfo = CT_TOperatorInfo{};
    GV_TokenRestApiInfo = CT_TTokenRestApiInfo{};
    WindowTest::TearDown();
  }
  // The service serves the login and the other calls on one port, so both pairs of address and
  // port get the same values. Tests also use this to point the window at a port where no service
  // answers.
  static void pointAt(int port) {
    TCloudEndpoints e;
    e.RestApiURL = e.RestAPIAuthURL = "http://127.0.0.1";
    e.RestApiPort = e.RestAPIAuthPort = port;
    e.RestAPIAuthPath = "/rest";
    GF_SetCloudEndpoints(e);
  }
  // Goes through the fields and the button as a user would, so the checks of the form are tested
  // along with the login.
  void login(const QString& user, const QString& password, bool keep) {
    TOperatorLogin& l = *form->operatorLogin_;
    l.scGPEdit_Username->setText(user);
    l.scGPPasswordEdit_PasswordLogin->setText(password);
    l.scGPCheckBox_StayLoggedAndSave->setChecked(keep);
    l.scGPButton_Login->click();
  }
  QString logText() {
    // Log lines may still be waiting to be written; without the flush a line could be missing from
    // the files read below.
    if (GV_Log) GV_Log->Flush();
    QString all;
    for (const QFileInfo& f : QDir(dir.path()).entryInfoList({"*.log", "*.txt"}, QDir::Files, QDir::Name)) {
      QFile file(f.filePath());
      if (file.open(QIODevice::ReadOnly)) all += QString::fromUtf8(file.readAll());
    }
    // The listing above covers the top directory alone. This one goes through its subdirectories
    // at any depth.
    for (const QFileInfo& f : QDir(dir.path()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      QDirIterator it(f.filePath(), {"*.log", "*.txt"}, QDir::Files, QDirIterator::Subdirectories);
      while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly)) all += QString::fromUtf8(file.readAll());
      }
    }
    return all;
  }

  static inline QTemporaryDir* dbDir = nullptr;
  static inline QString cloudDb;
  static inline QString mfaSecret;
  static inline ServiceProcess* service = nullptr;
  // Codes for the second factor in the order they will be asked; nullopt stands for a dialog the
  // user cancelled.
  std::deque<std::optional<QString>> codes;
  QStringList instructions;
};

TEST_F(LoginTest, LoginKeptLogsInSavesTheAccountEncipheredAndStoresTheToken) {
  GV_DebugMode = true;  // every log line written: none may hold the password
  TPrimaryForm& w = *form;
  w.operatorLogin_->scGPCharGlyphButton_AnonymousClick();
  EXPECT_EQ(w.scGPPageViewer_Login->currentWidget(), w.scGPPageViewerPage_Login);
  w.operatorLogin_->scGPEdit_Username->setText(kOperator);
  QCoreApplication::processEvents();
  mwtest::screenshot(&w, "main_window_login_page");

  // The blanks around the user name are there to be trimmed: the name checked below and the saved
  // account have none.
  login(QString("  ") + kOperator + " ", kOperatorPassword, true);
  EXPECT_TRUE(prompt.asked.empty()) << prompt.texts_().join(" | ").toStdString();
  EXPECT_FALSE(GV_OperatorInfo.sOperatorRole.isEmpty());
  EXPECT_EQ(GV_OperatorInfo.username, QString(kOperator));
  EXPECT_FALSE(GV_TokenRestApiInfo.sToken.isEmpty());
  // The token in memory and the one stored under the account have to be the same.
  EXPECT_EQ(GV_SystemDB->GetTokenRestApi(kOperator, "A").sToken, GV_TokenRestApiInfo.sToken);
  // The account is saved and in use, its password enciphered for this machine only.
  const QString stored = EncryptMachineBound(kOperatorPassword);
  // The account in use is kept as name, "|" and enciphered password, while the list of accounts
  // below uses name, "=" and the escaped value. Comparing the texts works because enciphering the
  // same password again on this machine gives the same result.
  EXPECT_EQ(readUser("CurrentMA"), QString(kOperator) + "|" + stored);
  EXPECT_EQ(GV_UserDB->GetConfigValueSList("M_ACCOUNTS"), QStringList{QString(kOperator) + "=" + EscapeIniValue(stored)});
  EXPECT_TRUE(w.scGPToggleSwitch_UseMasterAccount->isChecked());
  EXPECT_EQ(w.scComboBox_MasterAccounts->currentText(), QString(kOperator));
  EXPECT_TRUE(gateway->calls.contains("updatelogin")) << gateway->calls.join(",").toStdString();
  // Back on the home page with empty fields; the password appears in no log.
  EXPECT_EQ(w.scGPPageViewer_Login->currentWidget(), w.scGPPageViewerPage_Anonymous);
  EXPECT_TRUE(w.operatorLogin_->scGPPasswordEdit_PasswordLogin->text().isEmpty());
  // A marker line: without it, an empty or missing log would pass the check that the password does
  // not appear.
  GF_Log("[LoginTest] after the login", true);
  const QString logs = logText();
  EXPECT_TRUE(logs.contains("[LoginTest] after the login")) << "the log of the login is missing";
  EXPECT_FALSE(logs.contains(kOperatorPassword));
  EXPECT_TRUE(w.operatorLogin_->scGPLabel_OperatorName->text().startsWith("Olga Ops"));
  // Logged in, the "Home screen" button offers the account menu instead of the login page.
  w.operatorLogin_->scGPCharGlyphButton_AnonymousClick();
  EXPECT_TRUE(w.PopupMenu_AccountAction->isVisible());
  EXPECT_EQ(w.scGPPageViewer_Login->currentWidget(), w.scGPPageViewerPage_Anonymous);
  w.PopupMenu_AccountAction->hide();
}

TEST_F(LoginTest, LoginNotKeptStoresNoAccountButTellsTheGateway) {
  login(kOperator, kOperatorPassword, false);
  EXPECT_TRUE(prompt.asked.empty());
  EXPECT_FALSE(GV_OperatorInfo.sOperatorRole.isEmpty());
  EXPECT_TRUE(readUser("CurrentMA").isEmpty());
  EXPECT_TRUE(GV_UserDB->GetConfigValueSList("M_ACCOUNTS").isEmpty());
  // The account is held in the window instead of the user database, where CurrentMA stays empty.
  EXPECT_EQ(form->_tempCurrentMA, QString(kOperator) + "|" + EncryptMachineBound(kOperatorPassword));
  // The whole list is compared, so a second call to the gateway would fail the test too.
  EXPECT_EQ(gateway->calls, QStringList{"updatelogin"});
}

// What the user is told when the login does not go through.
TEST_F(LoginTest, RefusedLoginsSayWhyLogNobodyInAndKeepTheForm) {
  struct Case {
    const char* name;
    QString user, password;
    bool gatewayUp;
    QString title, text;
  } cases[] = {
      {"wrong password", kOperator, "wrong", true, "Warning", "Username or password is incorrect or account is invalid"},
      {"unknown user", "nobody@example.com", "x", true, "Warning",
       "Username or password is incorrect or account is invalid"},
      {"no password", kOperator, "   ", true, "Warning", "Username or password not set"},
      {"gateway down", kOperator, kOperatorPassword, false, "Warning", "You are not connected with the server"},
  };
  // The user tries again from the same form: it stays open on the home page, the user name
  // as typed.
  form->scGPCharGlyphButton_Anonymous->click();
  // The cases run one after the other on the same form, so each also shows that the refusal before
  // it left the form usable. The login asks to be kept, which makes the empty CurrentMA a real
  // check that a refused account is not saved.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prompt.asked.clear();
    gateway->status = c.gatewayUp ? CT_TClientState::Connected : CT_TClientState::Disconnected;
    login(c.user, c.password, true);
    EXPECT_EQ(form->PGV_Main->currentWidget(), form->Page_Home);
    EXPECT_EQ(form->scGPPageViewer_Login->currentWidget(), form->scGPPageViewerPage_Login);
    EXPECT_EQ(form->operatorLogin_->scGPEdit_Username->text(), c.user);
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].title, c.title);
    EXPECT_EQ(prompt.asked[0].text, c.text);
    EXPECT_TRUE(GV_OperatorInfo.sOperatorRole.isEmpty());
    EXPECT_TRUE(readUser("CurrentMA").isEmpty());
    // The modal flag and the wait cursor have to be given back on the refused paths as well, or
    // the window would stay blocked or look busy.
    EXPECT_FALSE(form->InModalFlow());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
}

TEST_F(LoginTest, GatewayDownMakesNoCloudCallAndAnUnreachableCloudIsAnError) {
  // Stands in for the cloud and counts connections, which shows that the check stops at the
  // gateway's state before it touches the network.
  QTcpServer counter;
  ASSERT_TRUE(counter.listen(QHostAddress::LocalHost, 0));
  int connections = 0;
  QObject::connect(&counter, &QTcpServer::newConnection, [&] {
    // One signal may cover several waiting connections, so the queue is emptied each time.
    while (QTcpSocket* s = counter.nextPendingConnection()) {
      ++connections;
      s->close();
    }
  });
  pointAt(counter.serverPort());
  gateway->status = CT_TClientState::Disconnected;
  EXPECT_EQ(MAF_CheckAccount(kOperator, kOperatorPassword, false), mafNotConnected);
  // newConnection arrives through the event loop. Without this call the count would be 0 even if a
  // connection had been made.
  QCoreApplication::processEvents();
  EXPECT_EQ(connections, 0);

  // The endpoints still name this port, and with the listener closed the connection is refused.
  // That gives the error for an unreachable cloud, which has another title than the refusals that
  // come as a warning.
  counter.close();
  gateway->status = CT_TClientState::Connected;
  login(kOperator, kOperatorPassword, true);
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].title, QString("Error"));
  EXPECT_EQ(prompt.asked[0].text, QString("Server connection temporarily unavailable "));
}

TEST_F(LoginTest, TwoFactorAccountAsksTheCodeAndLogsInWithIt) {
  // Computed right before the login, because the code belongs to the current 30-second step.
  codes.push_back(totp(mfaSecret));
  login(kMfaOperator, kMfaPassword, true);
  EXPECT_TRUE(prompt.asked.empty()) << prompt.texts_().join(" | ").toStdString();
  EXPECT_EQ(instructions, QStringList{"Account requires 2FA authentication. Please enter the verification code."});
  EXPECT_FALSE(GV_OperatorInfo.sOperatorRole.isEmpty());
  EXPECT_FALSE(GV_TokenRestApiInfo.sToken.isEmpty());
  EXPECT_EQ(GV_SystemDB->GetTokenRestApi(kMfaOperator, "A").sToken, GV_TokenRestApiInfo.sToken);
  EXPECT_EQ(readUser("CurrentMA"), QString(kMfaOperator) + "|" + EncryptMachineBound(kMfaPassword));
}

// A code that is wrong, cancelled or empty logs nobody in; only a wrong one is reported.
TEST_F(LoginTest, TwoFactorCodeRefusedCancelledOrEmptyLogsNobodyIn) {
  const QString right = totp(mfaSecret);
  // A fixed wrong code could by chance be the right one; then the other constant is used.
  const QString wrong = right == "000000" ? "111111" : "000000";
  struct Case {
    const char* name;
    std::optional<QString> code;
    QStringList shown;
  } cases[] = {
      {"wrong code", wrong, {"Invalid OTP Code"}},
      {"cancelled", std::nullopt, {}},
      {"empty code", QString(""), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prompt.asked.clear();
    // One prepared answer for each case, so nothing is left over for the next.
    codes = {c.code};
    login(kMfaOperator, kMfaPassword, true);
    EXPECT_EQ(prompt.texts_(), c.shown);
    EXPECT_TRUE(GV_OperatorInfo.sOperatorRole.isEmpty());
    EXPECT_TRUE(GV_TokenRestApiInfo.sToken.isEmpty());
    EXPECT_TRUE(readUser("CurrentMA").isEmpty());
  }
}

TEST_F(LoginTest, TokenIsRenewedWithTheSavedAccountOnlyWhenLessThanAnHourIsLeft) {
  login(kOperator, kOperatorPassword, true);
  ASSERT_FALSE(GV_TokenRestApiInfo.sToken.isEmpty());
  const QString first = GV_TokenRestApiInfo.sToken;
  const QDateTime now = QDateTime::currentDateTime();

  // 10000 seconds of life with 5000 gone leave 5000, more than an hour: the token stays. With 7000
  // gone, as set further down, 3000 are left, and the token has to be replaced.
  GV_TokenRestApiInfo.iToken_expires = 10000;
  GV_TokenRestApiInfo.dToken_start = now.addSecs(-5000);
  EXPECT_TRUE(MAF_CheckOperatorToken());
  EXPECT_EQ(GV_TokenRestApiInfo.sToken, first);

  GV_TokenRestApiInfo.dToken_start = now.addSecs(-7000);
  EXPECT_TRUE(MAF_CheckOperatorToken());
  EXPECT_NE(GV_TokenRestApiInfo.sToken, first);
  // The renewal has to restart the clock too; with the old start the next check would renew once
  // more. Five seconds of slack are allowed.
  EXPECT_GE(GV_TokenRestApiInfo.dToken_start, now.addSecs(-5));

  // No saved account: the renewal fails and the stale token is not passed as good.
  GV_UserDB->SetConfigValue("CurrentMA", QString(), 0);
  GV_TokenRestApiInfo.dToken_start = now.addSecs(-7000);
  // The old token still has 3000 seconds here, yet the answer is false: a renewal that was due and
  // failed is reported to the caller.
  EXPECT_FALSE(MAF_CheckOperatorToken());
  // A saved account the cloud refuses is no renewal either.
  GV_UserDB->SetConfigValue("CurrentMA", QString(kOperator) + "|" + EncryptMachineBound("wrong"), 0);
  EXPECT_FALSE(MAF_RenewToken());
  // Nobody logged in: nothing to renew.
  GV_OperatorInfo.sOperatorRole.clear();
  // The start time is still the old one, so it is the empty role that ends the check, and it
  // counts as success.
  EXPECT_TRUE(MAF_CheckOperatorToken());
}

TEST_F(LoginTest, SignOutForgetsTheAutomaticLoginAndTellsTheGateway) {
  login(kOperator, kOperatorPassword, true);
  ASSERT_FALSE(readUser("CurrentMA").isEmpty());
  // The login above has already reported "updatelogin"; without clearing, the check after the
  // sign-out would find that call.
  gateway->calls.clear();
  form->operatorLogin_->SignOut_MenuClick();
  EXPECT_TRUE(readUser("CurrentMA").isEmpty());
  EXPECT_FALSE(form->scGPToggleSwitch_UseMasterAccount->isChecked());
  EXPECT_TRUE(gateway->calls.contains("updatelogin"));
  // The saved account itself stays for the next login.
  EXPECT_EQ(GV_UserDB->GetConfigValueSList("M_ACCOUNTS").size(), 1);
  // A step of its own, called after the sign-out: it empties the role, the token and its lifetime
  // in the global operator record.
  form->operatorLogin_->ResetOperatorInfo();
  EXPECT_TRUE(GV_OperatorInfo.sOperatorRole.isEmpty());
  EXPECT_TRUE(GV_OperatorInfo.sToken.isEmpty());
  EXPECT_EQ(GV_OperatorInfo.iToken_expires, 0);
}

// The administration area: an administrator with a saved account gets a one-time login in the
// address; anybody else the area's start page.
TEST_F(LoginTest, AdministrationAreaOpensWithAOneTimeLoginForAnAdministrator) {
  form->operatorLogin_->OpenWebAdminArea(form->scGPCharGlyphButton_AdminArea);
  EXPECT_EQ(opened, QStringList{TOperatorLogin::AdminAreaStartUrl()});
  opened.clear();
  // The link is activated by its signal instead of a mouse click. The address then names the
  // control the user came from in "pos" and the form in "prov".
  emit form->operatorLogin_->scGPLabel_ForgotPassword->linkActivated("#");
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(QUrlQuery(QUrl(opened[0])).queryItemValue("pos"), QString("scGPLabel_ForgotPassword"));
  EXPECT_EQ(QUrlQuery(QUrl(opened[0])).queryItemValue("prov"), QString("LoginMainForm"));

  login(kAdmin, kAdminPassword, true);
  ASSERT_EQ(GV_OperatorInfo.sOperatorRole.toUpper(), QString("ADMIN"));
  opened.clear();
  form->operatorLogin_->OpenWebAdminArea(form->scGPCharGlyphButton_AdminArea);
  ASSERT_EQ(opened.size(), 1);
  const QUrl url(opened[0]);
  const QUrlQuery query(url);
  // The query holds a token that differs each time, so the address is compared without it and the
  // items one by one.
  EXPECT_EQ(url.toString(QUrl::RemoveQuery), TOperatorLogin::AdminAreaLoginUrl());
  EXPECT_EQ(query.queryItemValue("pos"), QString("scGPCharGlyphButton_AdminArea"));
  EXPECT_FALSE(query.queryItemValue("lang").isEmpty());
  EXPECT_EQ(query.queryItemValue("token").size(), 32);
  EXPECT_TRUE(form->scGPCharGlyphButton_AdminArea->isEnabled());

  // The service cannot be reached for the one-time login: the user is told, nothing opens.
  int closedPort = 0;
  {
    QTcpServer probe;
    // Takes a free port and gives it back at the end of the block, which yields a port number
    // where no service is listening.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    closedPort = probe.serverPort();
  }
  pointAt(closedPort);
  opened.clear();
  prompt.asked.clear();
  form->operatorLogin_->OpenWebAdminArea(form->scGPCharGlyphButton_AdminArea);
  EXPECT_TRUE(opened.isEmpty());
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].kind, "warning");
  EXPECT_TRUE(prompt.asked[0].text.startsWith("The administrative area could not be opened"));
  // The button has to be usable again after the failure as well, so that the user can try once
  // more.
  EXPECT_TRUE(form->scGPCharGlyphButton_AdminArea->isEnabled());
  pointAt(service->port());
}

// The address book of a two-factor account: the load asks the code and goes on with the token
// it gives.
TEST_F(LoginTest, AddressBookLoadAsksTheCodeOfATwoFactorAccount) {
  codes.push_back(totp(mfaSecret));
  login(kMfaOperator, kMfaPassword, true);
  ASSERT_FALSE(GV_OperatorInfo.sOperatorRole.isEmpty());
  // Forgets the question of the first login, so that the count below belongs to the load alone.
  instructions.clear();
  // The token is gone: the load logs in again and the cloud asks the second factor.
  GV_TokenRestApiInfo = CT_TTokenRestApiInfo{};
  // The first code was taken from the queue by the login, and the load needs its own. Without it
  // the question would be answered as cancelled.
  codes.push_back(totp(mfaSecret));
  TAddressBookPage& book = *form->addressBook_;
  book.RefreshAddressBook(nullptr);
  ASSERT_TRUE(mwtest::waitUntil([&] { return !book.Loading(); }, 30000));
  EXPECT_EQ(instructions.size(), 1);
  EXPECT_TRUE(book.LastLoadError().isEmpty()) << book.LastLoadError().toStdString();
  EXPECT_FALSE(GV_TokenRestApiInfo.sToken.isEmpty());
}

// Two-factor protection of this computer: the set-up dialog shows the QR code of the secret
// the cloud issued, the first code switches it on, the switch-off turns it off again.
TEST_F(LoginTest, TwoFactorSetUpShowsTheSecretsQrCodeAndTheFirstCodeEnablesIt) {
  // The general set-up gave this computer another ID. The cloud knows it by the ID and the device
  // GUID registered for the suite, so both are put in place before the switch is touched.
  GV_SetIDRemote(kComputerId);
  GV_SystemDB->SetConfigValue("Device_GUID", kDeviceGuid, 0);
  TPrimaryForm& w = *form;
  TAccountParts& parts = *w.accountParts_;
  QString secret;
  bool matrixMatches = false;
  parts.onTwoFactorDialog = [&](TForm_TwoFactorAuth& d) {
    // Switching on opens the dialog and returns after it has closed, so the work inside is queued
    // here and runs once the dialog's own event loop is going.
    QTimer::singleShot(0, &d, [&] {
      ASSERT_TRUE(mwtest::waitUntil([&] { return !d.QRCodeBitmap().isNull(); }, 20000));
      secret = d.scGPLabel_Code->text();
      // The module matrix libqrencode makes for the set-up text, with a quiet zone of one.
      const QByteArray text = d.SetupText().toLatin1();
      EXPECT_TRUE(text.startsWith("otpauth://totp/"));
      EXPECT_TRUE(text.contains("secret=" + secret.toLatin1()));
      // Version 0 lets the library choose the smallest code that fits. The error correction level
      // has to be the one the dialog uses, or the two matrices differ.
      QRcode* code = QRcode_encodeString8bit(text.constData(), 0, QR_ECLEVEL_L);
      ASSERT_NE(code, nullptr);
      const QImage& bitmap = d.QRCodeBitmap();
      // One pixel for each module and a border of one on each side: a code 41 modules wide needs a
      // bitmap of 43 x 43. The loops below run only if the size is right, so they do not read
      // outside the matrix.
      matrixMatches = bitmap.width() == code->width + 2 && bitmap.height() == code->width + 2;
      for (int y = 0; matrixMatches && y < bitmap.height(); ++y)
        for (int x = 0; matrixMatches && x < bitmap.width(); ++x) {
          const bool inside = x > 0 && y > 0 && x <= code->width && y <= code->width;
          // Shifts by the border, so pixel (1, 1) is the first byte of the matrix. The lowest bit
          // of each byte tells dark from light; the other bits are left out. Pixels of the border
          // have to be light.
          const bool dark = inside && (code->data[(y - 1) * code->width + (x - 1)] & 1);
          matrixMatches = (qGray(bitmap.pixel(x, y)) < 128) == dark;
        }
      QRcode_free(code);
      mwtest::screenshot(&d, "two_factor_setup_dialog");
      d.scGPEdit_VerificationCode->setText(totp(secret));
      EXPECT_TRUE(d.btnEnable->isEnabled());
      d.btnEnable->click();
    });
  };
  // Runs the whole set-up, including the callback above, before it returns; secret and
  // matrixMatches are filled by then.
  w.scGPToggleSwitch_Enable2FA->setChecked(true);
  ASSERT_TRUE(matrixMatches);
  // 32 characters of five bits are 160 bits, a secret of 20 bytes.
  EXPECT_EQ(secret.size(), 32);
  EXPECT_EQ(readUser("EnableMFA"), QString("1"));
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].text, QString("Two-factor Authentication enabled"));
  // Events still queued by the set-up are handled first, so the switches are read in their final
  // state.
  QCoreApplication::processEvents();
  EXPECT_TRUE(w.scGPToggleSwitch_Enable2FA->isChecked());
  EXPECT_TRUE(w.scGPToggleSwitch_Enable2FA->isEnabled());
  EXPECT_TRUE(w.scGPToggleSwitch_Enable2FASavedLogin->isChecked());

  // Switched off: the cloud turns it off at once, no set-up dialog opens.
  parts.onTwoFactorDialog = [](TForm_TwoFactorAuth&) { ADD_FAILURE() << "no set-up expected"; };
  prompt.asked.clear();
  w.scGPToggleSwitch_Enable2FA->setChecked(false);
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].text, QString("Two-factor Authentication disabled"));
  EXPECT_TRUE(readUser("EnableMFA").isEmpty());
  QCoreApplication::processEvents();
  EXPECT_FALSE(w.scGPToggleSwitch_Enable2FA->isChecked());
}

}  // namespace
