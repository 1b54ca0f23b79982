// Saved accounts and their dialogs, the one-time-code prompt and the remote printer's
// installation window, on the offscreen display with an installation in a temporary folder.
// The cloud is not reachable here (the gateway link is down), so an account is saved only
// through the "save it anyway" question.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include "cloud/cloud_globals.h"
#include "foundation/crypto_helpers.h"
#include "foundation/own_ini_file.h"
#include "mainwindow/account_options.h"
#include "mainwindow/operator_login.h"
#include "ipc/print_spooler.h"
#include "ipc/print_spooler_cups.h"
#include "mainwindow/printer_driver_download.h"
#include "mainwindow/saved_accounts.h"
#include "mainwindow/saved_accounts_dialogs.h"
#include "mainwindow/toggle_switch.h"
#include "mainwindow/two_factor_dialogs.h"
#include "tests/support/private_cups_scheduler.h"
#include "tests/mainwindow/window_test_support.h"

namespace {

using mwtest::WindowTest;

class AccountsTest : public WindowTest {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    WindowTest::SetUp();
    startInstallation();
    window().show();
  }
  QStringList rows() { return GV_UserDB->GetConfigValueSList("M_ACCOUNTS"); }
  TAccountParts& parts() { return *form->accountParts_; }
  // Opens the account list from the options page and runs `steps` while it is shown.
  void withAccountsDialog(const std::function<void(TManageMOAccounts&)>& steps) {
    parts().onAccountsDialog = [&](TManageMOAccounts& d) {
      QTimer::singleShot(0, &d, [&d, &steps] {
        steps(d);
        if (d.isVisible()) d.btnOK->click();
      });
    };
    parts().scGPButton_ManageAccount->setEnabled(true);
    parts().scGPButton_ManageAccount->click();
  }
  // In the list dialog: Add or Modify, then fills the add/modify dialog and confirms.
  static void editAccount(TManageMOAccounts& d, QPushButton* which, const std::optional<QString>& user,
                          const std::optional<QString>& password) {
    d.beforeInsertDialog = [user, password](TInsertNewAccount& e) {
      QTimer::singleShot(0, &e, [&e, user, password] {
        if (user) e.scEdit_Username->setText(*user);
        if (password) {
          e.scPasswordEdit_Password->setFocus();
          QCoreApplication::processEvents();
          e.scPasswordEdit_Password->setText(*password);
        }
        e.btnOK->click();
        if (e.isVisible()) e.btnClose->click();
      });
    };
    which->click();
  }
};

TEST_F(AccountsTest, SavedPasswordsAreEncipheredEscapedAndReadBackUnchanged) {
  const QString tricky = "pa=ss[w]ord\"";
  ASSERT_TRUE(MAF_SaveAccount(" anna@example.com ", tricky, false));
  ASSERT_TRUE(MAF_SaveAccount("bob@example.com", "plain", false));
  // The same user again replaces its row.
  ASSERT_TRUE(MAF_SaveAccount("anna@example.com", tricky + "2", false));
  const QList<TSavedAccount> accounts = MW_ReadSavedAccounts();
  ASSERT_EQ(accounts.size(), 2);
  EXPECT_EQ(accounts[0].user, QString("anna@example.com"));
  EXPECT_EQ(DecryptMachineBound(accounts[0].storedPassword), tricky + "2");
  EXPECT_EQ(DecryptMachineBound(accounts[1].storedPassword), QString("plain"));
  for (const QString& row : rows()) {
    EXPECT_EQ(row.count('='), 1) << row.toStdString();
    EXPECT_FALSE(row.contains(tricky));
  }
  // Saving makes the account the one used for automatic logins.
  EXPECT_EQ(readUser("CurrentMA"), "anna@example.com|" + accounts[0].storedPassword);
  // A name that would break the row or "CurrentMA" apart is refused, nothing changes.
  EXPECT_FALSE(MAF_SaveAccount("a|b", "x", false));
  EXPECT_FALSE(MAF_SaveAccount("a=b", "x", false));
  EXPECT_EQ(MW_ReadSavedAccounts().size(), 2);

  parts().RiempiComboboxAccounts(true);
  EXPECT_EQ(form->scComboBox_MasterAccounts->count(), 2);
  EXPECT_EQ(form->scComboBox_MasterAccounts->currentText(), QString("anna@example.com"));
  parts().RiempiComboboxAccounts(false);
  EXPECT_EQ(form->scComboBox_MasterAccounts->currentIndex(), 0);
}

TEST_F(AccountsTest, AddModifyRenameAndKeepThePasswordThroughTheDialogs) {
  prompt.yesNo = {mrOk, mrOk, mrOk};  // "save it anyway" each time: the cloud is not reachable
  withAccountsDialog([&](TManageMOAccounts& d) {
    editAccount(d, d.btnAdd, QString("anna@example.com"), QString("first-pass"));
    mwtest::screenshot(&d, "manage_accounts_dialog");
    ASSERT_EQ(d.lstAccounts->topLevelItemCount(), 1);
    // One account and no selection: Modify takes it. Only the name changes; the password
    // edit is never entered, so the stored password stays valid.
    editAccount(d, d.btnModify, QString("anna.b@example.com"), std::nullopt);
    ASSERT_EQ(d.lstAccounts->topLevelItemCount(), 1);
    EXPECT_EQ(d.lstAccounts->topLevelItem(0)->text(0), QString("anna.b@example.com"));
  });
  ASSERT_EQ(prompt.asked.size(), 2u);
  EXPECT_EQ(prompt.asked[0].text,
            QString("Server connection temporarily unavailable. Unable to verify account, save it anyway?"));
  const QList<TSavedAccount> accounts = MW_ReadSavedAccounts();
  ASSERT_EQ(accounts.size(), 1);
  EXPECT_EQ(accounts[0].user, QString("anna.b@example.com"));
  EXPECT_EQ(DecryptMachineBound(accounts[0].storedPassword), QString("first-pass"));
  EXPECT_EQ(readUser("CurrentMA"), "anna.b@example.com|" + accounts[0].storedPassword);
  // The options page's list follows on closing.
  EXPECT_EQ(form->scComboBox_MasterAccounts->count(), 1);
  EXPECT_EQ(form->scComboBox_MasterAccounts->currentText(), QString("anna.b@example.com"));
}

// Nothing is saved without both fields, when the user declines, or when the store refuses the
// name; a refused save is said, never passed off as done.
TEST_F(AccountsTest, AddDialogSavesNothingWithoutFieldsOnRefusalOrWhenTheSaveFails) {
  withAccountsDialog([&](TManageMOAccounts& d) {
    editAccount(d, d.btnAdd, QString("anna@example.com"), QString("   "));
    prompt.yesNo = {mrAbort, mrOk};
    editAccount(d, d.btnAdd, QString("anna@example.com"), QString("pass"));
    editAccount(d, d.btnAdd, QString("anna|b@example.com"), QString("pass"));
    d.beforeInsertDialog = [](TInsertNewAccount& e) {
      QTimer::singleShot(0, &e, [&e] {
        mwtest::screenshot(&e, "insert_new_account_dialog");
        e.btnClose->click();
      });
    };
    d.btnAdd->click();
  });
  EXPECT_EQ(prompt.texts_(),
            (QStringList{"Username or password not set",
                         "Server connection temporarily unavailable. Unable to verify account, save it anyway?",
                         "Server connection temporarily unavailable. Unable to verify account, save it anyway?",
                         "The account could not be saved"}));
  EXPECT_TRUE(rows().isEmpty());
  EXPECT_TRUE(readUser("CurrentMA").isEmpty());
}

TEST_F(AccountsTest, DeletingAccountsAsksAndTheLastOneEmptiesTheAutomaticLogin) {
  ASSERT_TRUE(MAF_SaveAccount("anna@example.com", "a", false));
  ASSERT_TRUE(MAF_SaveAccount("bob@example.com", "b", false));  // the current one
  const QString current = readUser("CurrentMA");
  gateway->calls.clear();
  withAccountsDialog([&](TManageMOAccounts& d) {
    // Two accounts and no selection: Delete needs one.
    d.lstAccounts->clearSelection();
    d.lstAccounts->setCurrentItem(nullptr);
    d.btnDelete->click();
    // Not the current one: deleted after the question; "CurrentMA" stays.
    prompt.yesNo = {mrOk};
    d.lstAccounts->setCurrentItem(d.lstAccounts->topLevelItem(0));
    d.btnDelete->click();
    ASSERT_EQ(d.lstAccounts->topLevelItemCount(), 1);
    EXPECT_EQ(readUser("CurrentMA"), current);
    EXPECT_TRUE(gateway->calls.isEmpty());
    // The last one, which is the current one: asked as such, then everything is emptied.
    prompt.yesNo = {mrOk};
    d.btnDelete->click();
    EXPECT_EQ(d.lstAccounts->topLevelItemCount(), 0);
  });
  EXPECT_EQ(prompt.texts_(), (QStringList{"No account selected", "Delete selected account ?",
                                          "This is the currently logged in account, delete it anyway ?"}));
  EXPECT_TRUE(rows().isEmpty());
  EXPECT_TRUE(readUser("CurrentMA").isEmpty());
  EXPECT_TRUE(readUser("MasterAccountPassword").isEmpty());
  EXPECT_EQ(gateway->calls, QStringList{"updatelogin"});
  EXPECT_FALSE(form->scGPToggleSwitch_UseMasterAccount->isChecked());
}

// The one-time-code prompt: "Ok" only with six digits, the mark of a refused code until the
// user types, the code handed back.
TEST_F(AccountsTest, OtpPromptEnablesOkOnlyWithSixDigitsAndShowsARefusedCode) {
  GV_NewConnectionParam = TNewConnectionParam{};
  GV_NewConnectionParam.Error = true;
  GV_NewConnectionParam.PrevErrorType = "MFA_INVALID";
  TForm_OtpCodeRequest d(form.get());
  EXPECT_EQ(d.scGPCharGlyphButton_AccountCheck->text(), QString("invalid code"));
  d.show();
  mwtest::screenshot(&d, "otp_code_request_invalid");
  struct Step {
    QString typed;
    bool ok;
  } steps[] = {{"12345", false}, {"123456", true}, {"", false}, {"12a456", false}, {"000001", true}};
  for (const Step& s : steps) {
    d.scGPEdit_VerificationCode->clear();
    d.scGPEdit_VerificationCode->insert(s.typed);
    EXPECT_EQ(d.btnEnable->isEnabled(), s.ok) << s.typed.toStdString();
  }
  // The first keystroke took the mark away.
  EXPECT_TRUE(d.scGPCharGlyphButton_AccountCheck->text().isEmpty());
  EXPECT_TRUE(GV_NewConnectionParam.PrevErrorType.isEmpty());
  // Letters cannot be typed at all.
  d.scGPEdit_VerificationCode->clear();
  d.scGPEdit_VerificationCode->insert("12");
  d.scGPEdit_VerificationCode->insert("a");
  EXPECT_EQ(d.scGPEdit_VerificationCode->text(), QString("12"));
  d.scGPEdit_VerificationCode->insert("3456");
  d.btnEnable->click();
  EXPECT_EQ(d.result(), mrOk);
  EXPECT_EQ(d.OtpCode(), QString("123456"));
  GV_NewConnectionParam = TNewConnectionParam{};
}

// A host that demands a code: the connection controller asks through the window's prompt, later
// (never inside its own call), and a cancelled prompt answers "not confirmed".
TEST_F(AccountsTest, ConnectionControllerAsksTheOneTimeCodeThroughTheWindow) {
  std::deque<std::optional<QString>> answers{QString("123456"), std::nullopt};
  QStringList instructions;
  form->operatorLogin_->askOtpCode = [&](const QString& instruction) {
    instructions << instruction;
    auto a = answers.front();
    answers.pop_front();
    return a;
  };
  TWindowConnectionPort port(*form);
  for (const auto& [confirmed, code] : {std::pair{true, QString("123456")}, std::pair{false, QString()}}) {
    std::optional<std::pair<bool, QString>> got;
    port.AskOtpCode(true, [&](bool ok, const QString& c) { got = {ok, c}; });
    EXPECT_FALSE(got.has_value());
    ASSERT_TRUE(mwtest::waitUntil([&] { return got.has_value(); }, 5000));
    EXPECT_EQ(got->first, confirmed);
    EXPECT_EQ(got->second, code);
  }
  // The prompt's own instruction (a host's, not an account's).
  EXPECT_EQ(instructions, (QStringList{QString(), QString()}));
}

// The two-factor switch when the cloud says no: the switch returns to where it was, the
// setting stays as it was, and the user is told.
TEST_F(AccountsTest, TwoFactorSwitchReturnsWhenTheCloudRefuses) {
  TToggleSwitch* toggle = form->scGPToggleSwitch_Enable2FA;
  struct Case {
    const char* name;
    bool setupGiven;
    bool enableAccepted;
    QStringList shown;
  } cases[] = {
      {"first code refused", true, false, {"Two-factor Authentication not enabled. Please try again"}},
      {"no set-up text, cancelled", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prompt.asked.clear();
    parts().twoFactorCloud = [&c] {
      TTwoFactorCloud cloud;
      cloud.requestSetup = [&c](QString& text, QString& name, QString& value) {
        if (!c.setupGiven) return false;
        text = "otpauth://totp/Morvane:1?secret=JBSWY3DPEHPK3PXP&issuer=Morvane";
        name = "s";
        value = "v";
        return true;
      };
      cloud.enable = [&c](const QString&, const QString&, const QString&) { return c.enableAccepted; };
      return cloud;
    };
    parts().onTwoFactorDialog = [&c](TForm_TwoFactorAuth& d) {
      QTimer::singleShot(0, &d, [&d, &c] {
        QCoreApplication::processEvents();
        EXPECT_EQ(d.QRCodeBitmap().isNull(), !c.setupGiven);
        EXPECT_EQ(d.scGPLabel_Code->text(), c.setupGiven ? QString("JBSWY3DPEHPK3PXP") : QString());
        if (c.setupGiven) {
          d.scGPEdit_VerificationCode->setText("123456");
          d.btnEnable->click();
        } else {
          d.btnCancel->click();
        }
      });
    };
    toggle->setChecked(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(prompt.texts_(), c.shown);
    EXPECT_TRUE(readUser("EnableMFA").isEmpty());
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_TRUE(toggle->isEnabled());
  }

  // A refused switch-off leaves it on.
  GV_UserDB->SetConfigValue("EnableMFA", "1", 1);
  form->EnableDisableToggleEnable2FA(1);
  QCoreApplication::processEvents();
  prompt.asked.clear();
  QString crc;
  parts().disableMfaCall = [&](const QString& guid, const QString& id, const QString& check) {
    crc = check;
    EXPECT_EQ(check, TAccountParts::DisableMfaCheck(guid, id));
    return false;
  };
  toggle->setChecked(false);
  QCoreApplication::processEvents();
  EXPECT_EQ(prompt.texts_(), QStringList{"Two-factor Authentication not disabled. Please try again."});
  EXPECT_EQ(crc.size(), 64);
  EXPECT_EQ(readUser("EnableMFA"), QString("1"));
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_TRUE(toggle->isEnabled());
}

TEST_F(AccountsTest, SecretAndQrPlacementOfTheSetUpText) {
  struct {
    QString text, secret;
  } secrets[] = {{"otpauth://totp/x?secret=ABC&issuer=y", "ABC"},
                 {"otpauth://totp/x?issuer=y&secret=JBSWY3DP", "JBSWY3DP"},
                 {"otpauth://totp/x?issuer=y", ""}};
  for (const auto& c : secrets) EXPECT_EQ(MW_ExtractSecretParam(c.text), c.secret) << c.text.toStdString();
  // Not narrower than high: scaled by the height ratio; narrower: by the width ratio.
  EXPECT_EQ(MW_QrCodeTarget(QSize(250, 227), QSize(31, 31)), QRect(0, 0, 227, 227));
  EXPECT_EQ(MW_QrCodeTarget(QSize(200, 227), QSize(31, 31)), QRect(0, 0, 200, 200));
  const QImage qr = MW_QrCodeImage("otpauth://totp/x?secret=ABC", 1);
  ASSERT_FALSE(qr.isNull());
  // A version-2 symbol (25 modules) with one white module around it.
  EXPECT_EQ(qr.width(), 27);
  for (int i = 0; i < qr.width(); ++i) {
    EXPECT_EQ(qr.pixel(i, 0), qRgb(255, 255, 255));
    EXPECT_EQ(qr.pixel(0, i), qRgb(255, 255, 255));
  }
  EXPECT_EQ(qr.pixel(1, 1), qRgb(0, 0, 0));  // the finder pattern's corner
}

// The remote printer's queue in the print system, checked first and added when missing.
class FakeQueue : public IRemotePrinterQueue {
 public:
  std::optional<bool> exists = false;
  bool installs = true;
  QString error;
  int* installCalls = nullptr;  // outlives the window, which frees the queue
  std::optional<bool> Exists(QString* e) override {
    if (!exists) *e = error;
    return exists;
  }
  bool Install(QString* e) override {
    ++*installCalls;
    if (!installs) *e = error;
    return installs;
  }
};

TEST_F(AccountsTest, PrinterDriverWindowInstallsTheQueueOnlyWhenMissingAndReportsFailures) {
  struct Case {
    const char* name;
    std::optional<bool> exists;
    bool installs;
    bool abort;
    int installCalls;
    QStringList shown;
  } cases[] = {
      {"already there", true, true, false, 0, {}},
      {"missing, added", false, true, false, 1, {}},
      {"refused", false, false, false, 1, {"An error occurred during driver download: Forbidden"}},
      {"print system down", std::nullopt, true, false, 0, {"An error occurred during driver download: Forbidden"}},
      {"aborted", false, true, true, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prompt.asked.clear();
    auto queue = std::make_unique<FakeQueue>();
    int installCalls = 0;
    queue->exists = c.exists;
    queue->installs = c.installs;
    queue->error = "Forbidden";
    queue->installCalls = &installCalls;
    QPointer<TFDownloadPrinterDriver> w = new TFDownloadPrinterDriver(prompt, std::move(queue));
    w->show();
    if (c.abort) w->btnAnnulla->click();
    else {
      mwtest::screenshot(w, "printer_driver_window");
    }
    ASSERT_TRUE(mwtest::waitUntil([&] { return w.isNull(); }, 10000));  // it frees itself
    EXPECT_EQ(installCalls, c.installCalls);
    EXPECT_EQ(prompt.texts_(), c.shown);
  }
}

// The real step: a print system of the test's own without the queue; the options page's
// button adds it, and the printer monitor's spooler then lists it as the remote printer.
TEST_F(AccountsTest, PrinterDriverButtonAddsTheRemoteQueueToTheCupsScheduler) {
  ASSERT_TRUE(QFile::exists(PrivateCupsScheduler::kCupsd)) << "cupsd is missing (scripts/install-deps installs cups-daemon)";
  PrivateCupsScheduler scheduler;
  QString error;
  ASSERT_TRUE(scheduler.start(QByteArray(), QByteArray(), false, &error)) << error.toStdString();
  auto queue = MW_CupsRemotePrinterQueue(scheduler.socket());
  EXPECT_EQ(queue->Exists(&error), std::optional<bool>(false)) << error.toStdString();
  parts().printerQueue = [&] { return MW_CupsRemotePrinterQueue(scheduler.socket()); };
  form->scGPCharGlyphButton_PrintersClick();
  parts().scGPButton_DownloadAndIstallPrinterSetup->click();
  QPointer<TFDownloadPrinterDriver> w = parts().DownloadPrinterDriver;
  ASSERT_FALSE(w.isNull());
  ASSERT_TRUE(mwtest::waitUntil([&] { return w.isNull(); }, 30000));
  EXPECT_TRUE(prompt.asked.empty()) << prompt.texts_().join(" | ").toStdString() << scheduler.errorLog().toStdString();
  EXPECT_EQ(queue->Exists(&error), std::optional<bool>(true));
  const auto printers = TCupsPrintSpooler(scheduler.socket()).printers();
  ASSERT_TRUE(printers.has_value());
  ASSERT_EQ(printers->size(), 1);
  EXPECT_TRUE(GF_IsRemotePrinterName(printers->at(0).name));
  // A job printed there waits for the main program to take its document.
  const QString pdf = scheduler.folder() + "/page.pdf";
  {
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n");
  }
  http_t* http = httpConnect2(scheduler.socket().toUtf8().constData(), ippPort(), nullptr, AF_UNSPEC,
                              HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
  ASSERT_NE(http, nullptr);
  const int job = cupsPrintFile2(http, printers->at(0).name.toUtf8().constData(), pdf.toUtf8().constData(), "page", 0,
                                 nullptr);
  ASSERT_GT(job, 0) << cupsLastErrorString();
  cups_job_t* jobs = nullptr;
  const int n = cupsGetJobs2(http, &jobs, nullptr, 0, CUPS_WHICHJOBS_ACTIVE);
  ipp_jstate_t state = IPP_JSTATE_PENDING;
  for (int i = 0; i < n; ++i)
    if (jobs[i].id == job) state = jobs[i].state;
  cupsFreeJobs(n, jobs);
  httpClose(http);
  EXPECT_EQ(state, IPP_JSTATE_HELD);
}

}  // namespace
