#pragma once
// The account parts of the options page: the master-account section (switch, account list,
// "Accounts" button, verification badge), the two-factor switch of this computer with its
// set-up dialog and its switch-off, and the remote printer's installation button.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class TPrimaryForm;
class TManageMOAccounts;
class TForm_TwoFactorAuth;
class TFDownloadPrinterDriver;
class IRemotePrinterQueue;
struct TTwoFactorCloud;

class TAccountParts : public QObject {
 public:
  explicit TAccountParts(TPrimaryForm& form);

  // Master-account section.
  void RiempiComboboxAccounts(bool bKeepSelected);
  void scComboBox_MasterAccountsChange();
  void scGPToggleSwitch_UseMasterAccountChangeState();
  void scGPCharGlyphButton_AddMasterAccountClick();
  // The badge: "OK" verified, "KO" refused, empty/"VOID" cleared.
  void SetAccountCheckBadge(const QString& state, const QString& text);

  // Two-factor protection of this computer.
  void scGPToggleSwitch_Enable2FAChangeState();
  void DisableMFA();
  // The check value the cloud wants with a switch-off.
  static QString DisableMfaCheck(const QString& deviceGuid, const QString& idRemote);

  // Remote printer.
  void scGPButton_DownloadAndIstallPrinterSetupClick();
  void DownloadAndInstallPrinterDriver(const QString& link);

  // Seams for tests: the cloud calls of the set-up dialog and of the switch-off, the print
  // system's queue, and a look at each modal dialog while it is shown.
  std::function<TTwoFactorCloud()> twoFactorCloud;
  std::function<bool(const QString& deviceGuid, const QString& idRemote, const QString& crc)> disableMfaCall;
  std::function<std::unique_ptr<IRemotePrinterQueue>()> printerQueue;
  std::function<void(TManageMOAccounts&)> onAccountsDialog;
  std::function<void(TForm_TwoFactorAuth&)> onTwoFactorDialog;

  QPushButton* scGPButton_ManageAccount = nullptr;
  QLabel* scGPCharGlyphButton_AccountCheck = nullptr;
  QPushButton* scGPButton_DownloadAndIstallPrinterSetup = nullptr;
  QPointer<TManageMOAccounts> ManageMOAccounts;
  QPointer<TForm_TwoFactorAuth> TwoFactorAuth;
  QPointer<TFDownloadPrinterDriver> DownloadPrinterDriver;

 private:
  TPrimaryForm& form_;
};
