/*
 * Runs the two modal dialogs through which the user maintains the saved accounts. The list dialog
 * holds each account's stored row in its tree item and passes that row to the add/modify dialog,
 * where an empty row means adding. Confirming there checks the credentials, saves them through
 * MAF_SaveAccountReplacing and calls back so that the list reloads from the store. Both dialogs
 * reach the main window only through their TAccountDialogHost: prompt must be set, while the
 * callbacks may be left empty.
 */
#include "mainwindow/saved_accounts_dialogs.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>

#include "foundation/db_user.h"
#include "foundation/globals.h"
#include "foundation/startup_init.h"
#include "foundation/language.h"
#include "foundation/txt_file_log.h"
#include "mainwindow/dialogs/user_prompt.h"
#include "mainwindow/operator_login.h"
#include "mainwindow/saved_accounts.h"

namespace {

QPushButton* dialogButton(QWidget* parent, const char* name, const char* text, bool primary) {
  auto* b = new QPushButton(LF_TradStr(QString::fromLatin1(text)), parent);
  b->setObjectName(QString::fromLatin1(name));
  MU_StyleButton(b, primary);
  return b;
}

void busy(const TAccountDialogHost& host, bool on) {
  if (host.setBusy) host.setBusy(on);
}

// The user store, reopened when its connection was closed.
bool openUserStore() {
  // Success is judged by the connection state after the attempt, not by the error text, which is
  // only logged. A GV_UserDB that does not exist is not created here.
  if (GV_UserDB && GV_UserDB->IsConnected()) return true;
  if (!GV_UserDB) return false;
  const QString error = GV_UserDB->ConnectDB();
  if (!error.isEmpty()) GF_Log(QStringLiteral("[TManageMOAccounts.RefreshAccountList] ") + error, true);
  return GV_UserDB->IsConnected();
}

}  // namespace

// ============================================================ add / modify dialog ===

TInsertNewAccount::TInsertNewAccount(QWidget* owner, TAccountDialogHost host)
    : TStyledDialog(owner, QStringLiteral("scGPPanel_Title"), QStringLiteral("scGPCharGlyphButton_Close")),
      host_(std::move(host)) {
  setObjectName(QStringLiteral("TInsertNewAccount"));
  SetTitleText(LF_TradStr(QStringLiteral("Insert new account")));
  setFixedSize(460, 190);
  auto* l = new QVBoxLayout(Body());
  scEdit_Username = new QLineEdit(Body());
  scEdit_Username->setObjectName(QStringLiteral("scEdit_Username"));
  scEdit_Username->setPlaceholderText(LF_TradStr(QStringLiteral("Master / Operator username")));
  // Leaves 30 pixels at 96 dpi, scaled to the screen: at 120 dpi 120 * 30 / 96 gives 37.
  // Multiplying before dividing keeps the integer arithmetic from losing the scale.
  scEdit_Username->setTextMargins(logicalDpiX() * 30 / 96, 0, 0, 0);
  scPasswordEdit_Password = new QLineEdit(Body());
  scPasswordEdit_Password->setObjectName(QStringLiteral("scPasswordEdit_Password"));
  scPasswordEdit_Password->setPlaceholderText(LF_TradStr(QStringLiteral("Password")));
  scPasswordEdit_Password->setEchoMode(QLineEdit::Password);
  // The filter notices the first focus on the password field, which is the moment a stored
  // password gives way to typed input.
  scPasswordEdit_Password->installEventFilter(this);
  btnClose = dialogButton(Body(), "btnClose", "Close", false);
  btnOK = dialogButton(Body(), "btnOK", "Confirm", true);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(btnClose);
  buttons->addWidget(btnOK);
  l->addWidget(scEdit_Username);
  l->addWidget(scPasswordEdit_Password);
  l->addStretch(1);
  l->addLayout(buttons);
  QObject::connect(btnOK, &QPushButton::clicked, this, [this]() { btnOKClick(); });
  QObject::connect(btnClose, &QPushButton::clicked, this, [this]() { reject(); });
  // openInsertDialog holds this dialog in a unique_ptr, so it must not delete itself on closing.
  setAttribute(Qt::WA_DeleteOnClose, false);
}

// Must run after WinAccountInModifica has been set and before the dialog is shown; the constructor
// cannot do this work because the row is not known yet.
void TInsertNewAccount::FormShow() {
  TSavedAccount account;
  if (!WinAccountInModifica.isEmpty() && MW_ParseAccountRow(WinAccountInModifica, account)) {
    SetTitleText(LF_TradStr(QStringLiteral("Modify account")) + QStringLiteral(" (") + account.user + QLatin1Char(')'));
    scEdit_Username->setText(account.user);
    // The edit holds the stored (enciphered) password until the user types a new one.
    scPasswordEdit_Password->setText(account.storedPassword);
  } else {
    SetTitleText(LF_TradStr(QStringLiteral("Add new account")));
  }
}

bool TInsertNewAccount::eventFilter(QObject* watched, QEvent* event) {
  // Only the first focus counts. It empties the field, since a stored password cannot be edited
  // piecewise, and from then on the content is taken as clear text. The button that reveals the
  // password is added after the clearing, so it never uncovers the enciphered text, and the flag
  // keeps a second one from being added on a later focus.
  if (watched == scPasswordEdit_Password && event->type() == QEvent::FocusIn && !_modified) {
    _modified = true;
    scPasswordEdit_Password->clear();
    QAction* show = scPasswordEdit_Password->addAction(QStringLiteral("\U0001F441"), QLineEdit::TrailingPosition);
    show->setObjectName(QStringLiteral("showPassword"));
    QObject::connect(show, &QAction::triggered, this, [this]() {
      const bool hidden = scPasswordEdit_Password->echoMode() == QLineEdit::Password;
      scPasswordEdit_Password->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
    });
  }
  return TStyledDialog::eventFilter(watched, event);
}

void TInsertNewAccount::save(const QString& user, const QString& password, bool alreadyEnciphered) {
  TSavedAccount previous;
  // When adding, previous.user stays empty and the call below replaces by the new name alone. When
  // modifying, it holds the old name, so a renamed account does not leave its former row behind.
  if (!WinAccountInModifica.isEmpty()) MW_ParseAccountRow(WinAccountInModifica, previous);
  // A failed save leaves the dialog open with its input, so the user can correct it or try again.
  if (!MAF_SaveAccountReplacing(previous.user, user, password, alreadyEnciphered)) {
    host_.prompt->ShowWarning(QStringLiteral("Warning"), QStringLiteral("The account could not be saved"));
    return;
  }
  if (onSaved) onSaved();
  accept();
}

void TInsertNewAccount::btnOKClick() {
  const QString user = scEdit_Username->text().trimmed();
  const QString password = scPasswordEdit_Password->text().trimmed();
  IUserPrompt& prompt = *host_.prompt;
  // Returns before the busy state is switched on, so nothing has to be undone. It also catches a
  // modified account whose password field was focused and then left empty.
  if (user.isEmpty() || password.isEmpty()) {
    prompt.ShowWarning(QStringLiteral("Warning"), QStringLiteral("Username or password not set"));
    return;
  }
  busy(host_, true);
  try {
    // True only for an existing account whose password field was never focused: the field then
    // still holds the stored, enciphered text, which must not be enciphered a second time.
    // Changing just the user name keeps it true; a newly typed password makes it false.
    const bool alreadyEnciphered = !WinAccountInModifica.isEmpty() && !_modified;
    const int result = host_.checkAccount ? host_.checkAccount(user, password, alreadyEnciphered)
                                          : MAF_CheckAccount(user, password, alreadyEnciphered);
    // An accepted login is saved at once. A refused one, or a check that could not be made, is
    // saved only if the user agrees, while a wrong code ends with a warning and no offer to save.
    // The dialog stays open whenever nothing was saved.
    switch (result) {
      case mafLoginAccepted: save(user, password, alreadyEnciphered); break;
      case mafWrongCode: prompt.ShowWarning(QStringLiteral("Warning"), QStringLiteral("Invalid OTP Code")); break;
      case mafRefused:
        if (prompt.AskYesNo(QStringLiteral("Warning"), QStringLiteral("Invalid account. Save it anyway?")) == mrOk)
          save(user, password, alreadyEnciphered);
        break;
      case mafFailure:
      case mafNotConnected:
        if (prompt.AskYesNo(QStringLiteral("Warning"),
                            QStringLiteral("Server connection temporarily unavailable. Unable to verify account, save "
                                           "it anyway?")) == mrOk)
          save(user, password, alreadyEnciphered);
        break;
      default: break;
    }
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TInsertNewAccount.btnOKClick] EX: ") + QString::fromLocal8Bit(e.what()), true);
  }
  // Stands after the catch block so that the busy state also ends when the check or the save
  // throws a std::exception.
  busy(host_, false);
}

// ================================================================ account list ===

TManageMOAccounts::TManageMOAccounts(QWidget* owner, TAccountDialogHost host)
    : TStyledDialog(owner, QStringLiteral("scGPPanel_Title"), QStringLiteral("scGPCharGlyphButton_Close")),
      host_(std::move(host)) {
  setObjectName(QStringLiteral("TManageMOAccounts"));
  SetTitleText(LF_TradStr(QStringLiteral("Manage accounts")));
  setFixedSize(386, 420);
  auto* l = new QVBoxLayout(Body());
  lstAccounts = new QTreeWidget(Body());
  lstAccounts->setObjectName(QStringLiteral("lstAccounts"));
  lstAccounts->setHeaderHidden(true);
  lstAccounts->setRootIsDecorated(false);
  lstAccounts->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lstAccounts->setColumnCount(1);
  btnAdd = dialogButton(Body(), "scGPButton_AddMOAccount", "Add", false);
  btnModify = dialogButton(Body(), "scGPButton_ModifyMOAccount", "Modify", false);
  btnDelete = dialogButton(Body(), "scGPButton_RemoveMOAccount", "Delete", false);
  btnOK = dialogButton(Body(), "btnOK", "Close", true);
  auto* row = new QHBoxLayout();
  row->addWidget(btnAdd);
  row->addWidget(btnModify);
  row->addWidget(btnDelete);
  row->addStretch(1);
  row->addWidget(btnOK);
  l->addWidget(lstAccounts, 1);
  l->addLayout(row);
  QObject::connect(btnAdd, &QPushButton::clicked, this, [this]() { scGPButton_AddMOAccountClick(); });
  QObject::connect(btnModify, &QPushButton::clicked, this, [this]() { scGPButton_ModifyMOAccountClick(); });
  QObject::connect(btnDelete, &QPushButton::clicked, this, [this]() { scGPButton_RemoveMOAccountClick(); });
  QObject::connect(btnOK, &QPushButton::clicked, this, [this]() { btnOKClick(); });
  // The title bar's close button must finish the dialog as btnOK does, so its existing connections
  // to this dialog are removed first. Otherwise the inherited handling would run alongside
  // btnOKClick, which refreshes the options page.
  QObject::disconnect(CloseGlyph(), nullptr, this, nullptr);
  QObject::connect(CloseGlyph(), &QToolButton::clicked, this, [this]() { btnOKClick(); });
  RefreshAccountList();
}

void TManageMOAccounts::RefreshAccountList() {
  // Cleared before the store is tried, so an unavailable store shows an empty list rather than
  // outdated accounts.
  lstAccounts->clear();
  if (!openUserStore()) return;
  for (const TSavedAccount& a : MW_ReadSavedAccounts()) {
    auto* item = new QTreeWidgetItem(lstAccounts, QStringList{a.user});
    // The item keeps the row in its stored, escaped form, because Modify and Delete pass it
    // through MW_ParseAccountRow again.
    item->setData(0, Qt::UserRole, MW_AccountRow(a));
  }
}

bool TManageMOAccounts::selectedRow(QString& caption, QString& row) {
  QTreeWidgetItem* item = lstAccounts->currentItem();
  // A tree can have a current item that is not selected, for example after the selection was
  // cleared. Such an item does not count as the user's choice.
  if (item && !item->isSelected()) item = nullptr;
  if (!item && lstAccounts->topLevelItemCount() == 1) {
    item = lstAccounts->topLevelItem(0);
    lstAccounts->setCurrentItem(item);
  }
  if (!item) {
    host_.prompt->ShowWarning(QStringLiteral("Warning"), QStringLiteral("No account selected"));
    return false;
  }
  caption = item->text(0);
  row = item->data(0, Qt::UserRole).toString();
  return true;
}

void TManageMOAccounts::openInsertDialog(const QString& row) {
  if (InsertNewAccount) delete InsertNewAccount.data();
  // The unique_ptr destroys the dialog when this function ends, and the QPointer member then
  // becomes null by itself. Both the callback and the hook below therefore run while the dialog
  // exists, as exec returns only after it is closed.
  auto dialog = std::make_unique<TInsertNewAccount>(this, host_);
  InsertNewAccount = dialog.get();
  // The row has to be in place before FormShow, which picks the title and fills the fields from
  // it.
  dialog->WinAccountInModifica = row;
  dialog->onSaved = [this]() { RefreshAccountList(); };
  dialog->FormShow();
  dialog->CentreOver(this);
  if (beforeInsertDialog) beforeInsertDialog(*dialog);
  dialog->exec();
}

void TManageMOAccounts::scGPButton_AddMOAccountClick() { openInsertDialog(QString()); }

void TManageMOAccounts::scGPButton_ModifyMOAccountClick() {
  QString caption, row;
  if (selectedRow(caption, row)) openInsertDialog(row);
}

void TManageMOAccounts::scGPButton_RemoveMOAccountClick() {
  QString caption, row;
  if (!selectedRow(caption, row)) return;
  try {
    if (!openUserStore()) return;
    TSavedAccount selected;
    MW_ParseAccountRow(row, selected);
    const QString currentMA = GV_UserDB->GetConfigValueS(QStringLiteral("CurrentMA"));
    // User and stored password must both match "CurrentMA". An account with the same name but
    // another stored password is not treated as the current one.
    const bool isCurrent = !currentMA.isEmpty() && selected.CurrentMAText() == currentMA;
    const QString question = isCurrent ? QStringLiteral("This is the currently logged in account, delete it anyway ?")
                                       : QStringLiteral("Delete selected account ?");
    if (host_.prompt->AskYesNo(QStringLiteral("User action required"), question) != mrOk) return;
    // The list is read after the user has answered, so it reflects the store at the time of
    // deletion. Rows are then removed by exact user name, whatever their password.
    QList<TSavedAccount> accounts = MW_ReadSavedAccounts();
    accounts.removeIf([&](const TSavedAccount& a) { return a.user == caption; });
    MW_WriteSavedAccounts(accounts);
    // Other accounts may remain here: with A and B saved and A current, deleting A leaves B in the
    // list but still clears the automatic login. B does not take over by itself.
    if (accounts.isEmpty() || isCurrent) {
      // The deleted account's password must not stay behind in the automatic login.
      GV_UserDB->SetConfigValue(QStringLiteral("MasterAccountUsername"), QString(), 0);
      GV_UserDB->SetConfigValue(QStringLiteral("MasterAccountPassword"), QString(), 0);
      GV_UserDB->SetConfigValue(QStringLiteral("CurrentMA"), QString(), 0);
      if (host_.accountsEmptied) host_.accountsEmptied();
    }
    if (isCurrent && host_.refillOptionsList) host_.refillOptionsList();
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TManageMOAccounts.scGPButton_RemoveMOAccountClick] EX: ") +
               QString::fromLocal8Bit(e.what()),
           true);
  }
  // Outside the try block, so after an exception the list again shows what the store really holds.
  RefreshAccountList();
}

void TManageMOAccounts::btnOKClick() {
  if (host_.refillOptionsList) host_.refillOptionsList();
  // Judged by the entries of the last refresh. The options list is refilled first, so
  // noAccountLeft acts on a page that is already up to date.
  if (lstAccounts->topLevelItemCount() == 0 && host_.noAccountLeft) host_.noAccountLeft();
  accept();
}
