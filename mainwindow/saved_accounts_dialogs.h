#pragma once
// The dialogs of the saved cloud accounts: the account list (add, modify, delete) and the
// add/modify dialog, which verifies the account with the cloud before saving it.

#include <QPointer>
#include <QString>
#include <functional>

#include "mainwindow/dialogs/styled_dialog.h"

class IUserPrompt;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class TInsertNewAccount;

// What the dialogs need from the main window.
struct TAccountDialogHost {
  IUserPrompt* prompt = nullptr;
  // Busy cursor and busy bar on / off.
  std::function<void(bool busy)> setBusy;
  // Tells the gateway the account changed and reloads the operator's recording settings
  // (after the last account was deleted).
  std::function<void()> accountsEmptied;
  // The options page shows the account section: refill its list (keeping "CurrentMA").
  std::function<void()> refillOptionsList;
  // The list is empty on closing: the section is disabled and its switch turned off.
  std::function<void()> noAccountLeft;
  // MAF_CheckAccount (replaceable by tests).
  std::function<int(const QString& user, const QString& password, bool alreadyEnciphered)> checkAccount;
};

class TInsertNewAccount : public TStyledDialog {
 public:
  TInsertNewAccount(QWidget* owner, TAccountDialogHost host);

  // The "M_ACCOUNTS" row being modified; empty when adding. Set before showing.
  QString WinAccountInModifica;
  void FormShow();
  void btnOKClick();
  // Called after a save (the list dialog refreshes itself).
  std::function<void()> onSaved;

  QLineEdit* scEdit_Username = nullptr;
  QLineEdit* scPasswordEdit_Password = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnClose = nullptr;
  bool Modified() const { return _modified; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void save(const QString& user, const QString& password, bool alreadyEnciphered);
  TAccountDialogHost host_;
  bool _modified = false;
};

class TManageMOAccounts : public TStyledDialog {
 public:
  TManageMOAccounts(QWidget* owner, TAccountDialogHost host);

  void RefreshAccountList();
  void scGPButton_AddMOAccountClick();
  void scGPButton_ModifyMOAccountClick();
  void scGPButton_RemoveMOAccountClick();
  void btnOKClick();
  // The add/modify dialog in use (made by Add and Modify, shown modally).
  QPointer<TInsertNewAccount> InsertNewAccount;
  // Runs with the add/modify dialog before it is shown modally (tests act on it there).
  std::function<void(TInsertNewAccount&)> beforeInsertDialog;

  QTreeWidget* lstAccounts = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* btnModify = nullptr;
  QPushButton* btnDelete = nullptr;
  QPushButton* btnOK = nullptr;

 private:
  // The selected row; with exactly one row and none selected, that one. Warns when none.
  bool selectedRow(QString& caption, QString& row);
  void openInsertDialog(const QString& row);
  TAccountDialogHost host_;
};
