/*
 * Runs the account, two-factor and printer controls of the main window. buildAccountParts creates
 * the helper objects, and the TAccountParts constructor adds its widgets to the form's existing
 * layouts and connects their signals to the handlers below. Those handlers compare the controls
 * with the settings in GV_UserDB, open dialogs or mark the settings as modified. Switching
 * two-factor off goes through DisableMFA, which sends a REST request and removes the stored keys
 * only after it was accepted.
 */
#include "mainwindow/account_options.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "cloud/cloud_globals.h"
#include "cloud/rest_thread.h"
#include "foundation/builtin_secrets.h"
#include "foundation/crypto_helpers.h"
#include "foundation/db_user.h"
#include "foundation/globals.h"
#include "foundation/startup_init.h"
#include "foundation/identity.h"
#include "foundation/language.h"
#include "foundation/txt_file_log.h"
#include "mainwindow/address_book_page.h"
#include "mainwindow/dialogs/user_prompt.h"
#include "mainwindow/operator_login.h"
#include "mainwindow/primary_form.h"
#include "mainwindow/printer_driver_download.h"
#include "mainwindow/saved_accounts.h"
#include "mainwindow/saved_accounts_dialogs.h"
#include "mainwindow/toggle_switch.h"
#include "mainwindow/two_factor_dialogs.h"

namespace {

constexpr const char* kEnableMFA = "EnableMFA";

// The request runs on its own thread while this function waits, so the answer and the error text
// are read only after the wait and before the thread object is destroyed.
bool restDisableMfa(const QString& deviceGuid, const QString& idRemote, const QString& crc) {
  auto t = std::make_unique<TRestThread>(oDisableMFA);
  t->SetDeviceGuid(deviceGuid);
  t->SetIdRemote(idRemote);
  t->SetCrc(crc);
  t->Start();
  t->WaitPumpingMessages();
  if (!t->get_result()) GF_Log(QStringLiteral("[TPrimaryForm.DisableMFA] refused: ") + t->get_msg_err(), true);
  return t->get_result();
}

}  // namespace

// The window's login, account and printer parts, made at creation after the pages.
void TPrimaryForm::buildAccountParts() {
  // The pages have to exist first: the TAccountParts constructor reaches into their widgets and
  // layouts, and addressBook_ is used right below.
  operatorLogin_ = new TOperatorLogin(*this);
  accountParts_ = new TAccountParts(*this);
  // The address book asks the one-time code when the account demands one during a load.
  addressBook_->onManage2FA = [](const QString& cookieName, const QString& cookieValue) {
    return MAF_Manage2FAForAddressBook(cookieName, cookieValue);
  };
  // The REST threads renew an expired token with the saved account; the user store is
  // thread-safe, so they read it themselves.
  GF_SetCurrentMAReader([]() -> QString {
    // The store is looked up at each call, so a reader registered before GV_UserDB exists gives an
    // empty string until then.
    return GV_UserDB ? GV_UserDB->GetConfigValueS(QStringLiteral("CurrentMA")) : QString();
  });
}

// The form is the QObject parent and deletes this object with itself, so the form_ reference stays
// valid for the handlers. The three callables set first are the defaults for the outside calls and
// can be replaced afterwards.
TAccountParts::TAccountParts(TPrimaryForm& form) : QObject(&form), form_(form) {
  twoFactorCloud = [] { return MW_RestTwoFactorCloud(); };
  disableMfaCall = restDisableMfa;
  printerQueue = [] { return MW_CupsRemotePrinterQueue(); };

  // Master-account section: the "Accounts" button and the verification badge.
  QWidget* section = form.scPanel_MasterAccountSection;
  auto* row = new QHBoxLayout();
  scGPButton_ManageAccount = new QPushButton(QStringLiteral("Accounts"), section);
  scGPButton_ManageAccount->setObjectName(QStringLiteral("scGPButton_ManageAccount"));
  scGPCharGlyphButton_AccountCheck = new QLabel(section);
  scGPCharGlyphButton_AccountCheck->setObjectName(QStringLiteral("scGPCharGlyphButton_AccountCheck"));
  scGPCharGlyphButton_AccountCheck->setTextFormat(Qt::PlainText);
  row->addWidget(scGPButton_ManageAccount);
  row->addWidget(scGPCharGlyphButton_AccountCheck, 1);
  if (auto* l = qobject_cast<QVBoxLayout*>(section->layout())) {
    // indexOf gives -1 when the combo box is not directly in this layout, and the row then goes to
    // the end. With the combo box at index 2 the row is inserted at 3.
    const int at = l->indexOf(form.scComboBox_MasterAccounts);
    l->insertLayout(at < 0 ? l->count() : at + 1, row);
  }

  // Printers page: the installation button under the message.
  QWidget* printers = form.Page_Printers;
  scGPButton_DownloadAndIstallPrinterSetup = new QPushButton(QStringLiteral("Install remote printer driver"), printers);
  scGPButton_DownloadAndIstallPrinterSetup->setObjectName(QStringLiteral("scGPButton_DownloadAndIstallPrinterSetup"));
  if (auto* l = qobject_cast<QVBoxLayout*>(printers->layout())) {
    const int at = l->indexOf(form.scGPLabel_PrinterMessage);
    l->insertWidget(at < 0 ? l->count() : at + 1, scGPButton_DownloadAndIstallPrinterSetup, 0, Qt::AlignLeft);
  }

  QObject::connect(scGPButton_ManageAccount, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_AddMasterAccountClick(); });
  // activated fires only for a choice made by the user, so filling the box from code does not mark
  // the settings as modified. The toggled signals below also fire on setChecked, which is why
  // their handlers ask Loading() first.
  QObject::connect(form.scComboBox_MasterAccounts, qOverload<int>(&QComboBox::activated), this,
                   [this](int) { scComboBox_MasterAccountsChange(); });
  QObject::connect(form.scGPToggleSwitch_UseMasterAccount, &QAbstractButton::toggled, this,
                   [this](bool) { scGPToggleSwitch_UseMasterAccountChangeState(); });
  QObject::connect(form.scGPToggleSwitch_Enable2FA, &QAbstractButton::toggled, this,
                   [this](bool) { scGPToggleSwitch_Enable2FAChangeState(); });
  QObject::connect(scGPButton_DownloadAndIstallPrinterSetup, &QPushButton::clicked, this,
                   [this]() { scGPButton_DownloadAndIstallPrinterSetupClick(); });
}

// ----------------------------------------------------------------- saved accounts ---

void TAccountParts::RiempiComboboxAccounts(bool bKeepSelected) {
  MW_FillAccountCombo(form_.scComboBox_MasterAccounts, bKeepSelected);
  form_._tempCurrentMA.clear();
}

void TAccountParts::scComboBox_MasterAccountsChange() {
  form_.SetSettingsModified();
  form_.SetShouldSendModify();
}

void TAccountParts::scGPToggleSwitch_UseMasterAccountChangeState() {
  const bool on = form_.scGPToggleSwitch_UseMasterAccount->isChecked();
  form_.scComboBox_MasterAccounts->setEnabled(on);
  scGPButton_ManageAccount->setEnabled(on);
  SetAccountCheckBadge(QString(), QString());
  // While the page loads, the controls and the badge above must still follow the switch; only the
  // marking as modified is skipped, since the user changed nothing.
  if (form_.SettingsPage().Loading()) return;
  form_.SetSettingsModified();
  form_.SetShouldSendModify();
}

// "OK" without a text shows the translated default, while "KO" shows just the cross and whatever
// text it is given. Any other state, such as the empty one, clears the badge and ignores the text.
void TAccountParts::SetAccountCheckBadge(const QString& state, const QString& text) {
  QLabel* badge = scGPCharGlyphButton_AccountCheck;
  if (state == QLatin1String("OK")) {
    badge->setText(QStringLiteral("\u2714 ") + (text.isEmpty() ? LF_TradStr(QStringLiteral("account verified")) : text));
    badge->setStyleSheet(QStringLiteral("color: #4EDB24;"));
  } else if (state == QLatin1String("KO")) {
    badge->setText(QStringLiteral("\u2716 ") + text);
    badge->setStyleSheet(QStringLiteral("color: #F4430C;"));
  } else {
    badge->clear();
  }
}

void TAccountParts::scGPCharGlyphButton_AddMasterAccountClick() {
  if (ManageMOAccounts) delete ManageMOAccounts.data();
  TAccountDialogHost host;
  host.prompt = &form_.prompt();
  // Override cursors form a stack: each true pushes one and each false pops one, so the calls must
  // come in pairs. The check on the way back covers a false with no cursor set.
  host.setBusy = [this](bool busy) {
    if (busy) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
      form_.ShowThreadBar();
    } else {
      if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
      form_.HideThreadBar();
    }
  };
  host.accountsEmptied = [this]() {
    form_.Gateway().UpdateLogin();
    form_.LoadOperatorRecordingSettings();
  };
  host.refillOptionsList = [this]() { RiempiComboboxAccounts(true); };
  // If the switch was on, setChecked(false) also runs
  // scGPToggleSwitch_UseMasterAccountChangeState, which marks the settings as modified unless the
  // page is loading. If it was already off, no signal comes, so the combo box is disabled
  // directly.
  host.noAccountLeft = [this]() {
    form_.scGPToggleSwitch_UseMasterAccount->setChecked(false);
    form_.scComboBox_MasterAccounts->setEnabled(false);
  };
  auto dialog = std::make_unique<TManageMOAccounts>(&form_, std::move(host));
  ManageMOAccounts = dialog.get();
  dialog->CentreOver(&form_);
  // The hook has to run before exec, which returns only when the dialog has closed.
  if (onAccountsDialog) onAccountsDialog(*dialog);
  dialog->exec();
}

// --------------------------------------------------------------------- two-factor ---

void TAccountParts::scGPToggleSwitch_Enable2FAChangeState() {
  // Set from code to match the setting: nothing starts.
  if (form_.SettingsPage().Loading()) return;
  TToggleSwitch* toggle = form_.scGPToggleSwitch_Enable2FA;
  // The stored value decides what a flip means. Empty and switched on opens the set-up dialog; "1"
  // and switched off disables two-factor. The other pairs already agree and start nothing, so
  // putting the toggle back to match the setting triggers no new request.
  const QString enabled = GV_UserDB ? GV_UserDB->GetConfigValueS(QString::fromLatin1(kEnableMFA)) : QString();
  const bool on = toggle->isChecked();
  if (enabled.isEmpty() && on) {
    // Disabled before exec starts its own event loop, so that another click cannot start a second
    // run.
    toggle->setEnabled(false);
    if (TwoFactorAuth) delete TwoFactorAuth.data();
    auto dialog = std::make_unique<TForm_TwoFactorAuth>(
        &form_, &form_, twoFactorCloud(),
        []() {
          // Must be the same "1" that the handler tests for, otherwise switching off later would
          // match neither branch.
          if (GV_UserDB) GV_UserDB->SetConfigValue(QString::fromLatin1(kEnableMFA), QStringLiteral("1"), 1);
        },
        [this](const QString& title, const QString& text, bool ok) {
          if (ok)
            form_.prompt().ShowInformation(title, text);
          else
            form_.prompt().ShowWarning(title, text);
        });
    TwoFactorAuth = dialog.get();
    dialog->CentreOver(&form_);
    if (onTwoFactorDialog) onTwoFactorDialog(*dialog);
    dialog->exec();
  } else if (enabled == QLatin1String("1") && !on) {
    // The default call behind DisableMFA keeps handling window messages while it waits, so a click
    // could otherwise arrive in the middle of the request.
    toggle->setEnabled(false);
    DisableMFA();
  }
}

// Builds the check value that travels with the request. The order of the four pieces is part of
// the hash: for guid "G" and id "7" the text is G, the separator, 7, the suffix. Any change to it
// gives a different value.
QString TAccountParts::DisableMfaCheck(const QString& deviceGuid, const QString& idRemote) {
  return SHA256Hex(deviceGuid + MorvaneSecrets::mfaDisableCheckSeparator() + idRemote +
                   MorvaneSecrets::mfaDisableCheckSuffix());
}

void TAccountParts::DisableMFA() {
  try {
    form_.ShowThreadBar();
    // Without the system store the guid is empty; the check value is then computed over the empty
    // guid and the request is still made.
    const QString guid = GV_SystemDB ? GV_SystemDB->GetConfigValueS(QString::fromLatin1(kCfgDeviceGuid)) : QString();
    const QString id = GV_IDRemote();
    // An unset disableMfaCall counts as a refusal. The check value is built from the same guid and
    // id that are sent.
    const bool ok = disableMfaCall && disableMfaCall(guid, id, DisableMfaCheck(guid, id));
    if (ok) {
      form_.prompt().ShowInformation(QStringLiteral("Success"), QStringLiteral("Two-factor Authentication disabled"));
      // The keys are deleted rather than set to "0", because the toggle handler reads an empty
      // value as off; "0" would match neither of its branches, and two-factor could not be
      // switched on again. This happens before the toggle is updated, so a signal from it would
      // already find the new state.
      if (GV_UserDB) {
        for (const char* key : {kEnableMFA, "Enable2FASavedLogin", "Enable2FAReconnection"})
          GV_UserDB->DeleteAllRercordByKey(QString::fromLatin1(key));
      }
      form_.EnableDisableToggleEnable2FA(0);
    } else {
      form_.prompt().ShowWarning(QStringLiteral("Warning"),
                                 QStringLiteral("Two-factor Authentication not disabled. Please try again."));
      form_.EnableDisableToggleEnable2FA(1);
    }
  } catch (const std::exception& e) {
    // An exception ends with the same toggle call as a refusal, but it is only logged and the user
    // sees no warning.
    GF_Log(QStringLiteral("[TPrimaryForm.DisableMFA] EX: ") + QString::fromLocal8Bit(e.what()), true);
    form_.EnableDisableToggleEnable2FA(1);
  }
}

// ------------------------------------------------------------------ remote printer ---

void TAccountParts::scGPButton_DownloadAndIstallPrinterSetupClick() {
  // The print system the client configuration names.
  DownloadAndInstallPrinterDriver(QString());
}

// An empty link leaves the choice to the print system configuration, as the button does. An unset
// printerQueue passes a null queue. The link is set before the window is shown, and
// DownloadPrinterDriver then refers to the newest window; an earlier one is not closed here.
void TAccountParts::DownloadAndInstallPrinterDriver(const QString& link) {
  // Modeless and without owner; it frees itself when it closes.
  auto* window = new TFDownloadPrinterDriver(form_.prompt(), printerQueue ? printerQueue() : nullptr);
  DownloadPrinterDriver = window;
  window->SetLink(link);
  window->CentreOnScreen();
  window->show();
}
