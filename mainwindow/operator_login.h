#pragma once
// Operator login against the cloud service and the account token.
//
// The master-account functions (MAF_*) log an operator in with a user name and a stored
// (machine-bound enciphered) password, ask the one-time code when the account demands one,
// keep the API token of the operator in the system store and in GV_TokenRestApiInfo, and
// renew it from the saved account ("CurrentMA") before it runs out. They run on the
// user-interface thread; each REST call runs on its own TRestThread while events are
// dispatched, so other window events can run during a login.
//
// TOperatorLogin is the window's side: the login sub-page of the home page with its LOGIN
// button, the "Home screen" button with its account menu, signing out, and the outside pages
// (administration area, password recovery, support).

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "cloud/custom_types.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TPrimaryForm;

// Results of MAF_CheckAccount.
enum TMafCheckResult : int {
  mafLoginAccepted = 0,
  mafWrongCode = 1,
  mafRefused = 2,
  mafFailure = 3,
  mafCodeCancelled = 4,
  mafNotConnected = 5,
};

// Results of MAF_TestMasterAccount that are not an HTTP status.
inline constexpr int kMafException = -1;
inline constexpr int kMafWrongCode = -2;
inline constexpr int kMafCodeCancelled = -3;

// The instruction shown in the one-time-code prompt of a login.
inline constexpr const char* kMafOtpInstruction =
    "Account requires 2FA authentication. Please enter the verification code.";

// What the unit needs from the program: installed by the main window at creation and removed
// when it goes. Without it MAF_CheckAccount answers "any other failure".
struct TMafEnvironment {
  // The main window's gateway link is connected.
  std::function<bool()> gatewayConnected;
  // Asks the six-digit one-time code with the given instruction; nothing when cancelled.
  std::function<std::optional<QString>(const QString& instruction)> askOtpCode;
};
void MAF_SetEnvironment(TMafEnvironment environment);
// Empties the environment and the cookie pair of a pending code login.
void MAF_FinalizeUnit();

// HTTP status of the login (200 only when a token was obtained), or kMafException,
// kMafWrongCode, kMafCodeCancelled. `password` is the stored (enciphered) password.
int MAF_TestMasterAccount(const QString& user, const QString& password);
bool MAF_InvokeApiTokenOtpLogin(const QString& otp);
void MAF_manageTokenForAddressBook(const QString& token, int lifetime, const CT_TOperatorInfo& operatorInfo,
                                   bool apply);
bool MAF_Manage2FAForAddressBook(const QString& cookieName, const QString& cookieValue);
bool MAF_CheckOperatorToken();
bool MAF_RenewToken();
// TMafCheckResult.
int MAF_CheckAccount(const QString& user, const QString& password, bool alreadyEnciphered);

// The window's login page and account actions (a child of the window, made at creation).
class TOperatorLogin : public QObject {
 public:
  explicit TOperatorLogin(TPrimaryForm& form);
  ~TOperatorLogin() override;

  void scGPButton_LoginClick();
  void scGPCharGlyphButton_AnonymousClick();
  void SignOut_MenuClick();
  void ResetOperatorInfo();
  void OpenWebAdminArea(QObject* Sender);
  void scGPLabel_ForgotPasswordClick();
  void scGPCharGlyphButton_ReceiveSupportClick();
  // Shows the home page with the login sub-page.
  void ShowLoginPage();
  // The operator's name and role, or that nobody is logged in.
  void RefreshOperatorLabel();
  // Asks the one-time code (empty instruction: the prompt's own); nothing when cancelled.
  std::optional<QString> AskOtpCode(const QString& instruction);
  // Replaces the real prompt (tests).
  std::function<std::optional<QString>(const QString& instruction)> askOtpCode;

  // The outside addresses (fixed; the query parameters are added by the actions).
  static QString AdminAreaLoginUrl();
  static QString AdminAreaStartUrl();
  static QString WebsiteLoginUrl();
  static QString PasswordRecoveryUrl();
  static QString SupportUrl();

  QLineEdit* scGPEdit_Username = nullptr;
  QLineEdit* scGPPasswordEdit_PasswordLogin = nullptr;
  QCheckBox* scGPCheckBox_StayLoggedAndSave = nullptr;
  QPushButton* scGPButton_Login = nullptr;
  QLabel* scGPLabel_ForgotPassword = nullptr;
  QLabel* scGPLabel_OperatorName = nullptr;
  QPushButton* scGPCharGlyphButton_ReceiveSupport = nullptr;
  // The page to return to after a login (home or address book).
  QWidget* _prevPagePGV_MainChangePage_ForLogin = nullptr;

 private:
  void buildLoginPage();
  void showLoginResult(int result);

  TPrimaryForm& form_;
};
