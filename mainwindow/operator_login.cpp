/*
 * Logs an operator in through the REST service, keeps the token and operator data in globals and
 * the system database, and drives the login page and its links. The MAF_ functions do the account
 * work and reach the window through the two callbacks of TMafEnvironment, which TOperatorLogin
 * installs when built and removes when destroyed. A login click runs MAF_CheckAccount, then
 * MAF_TestMasterAccount and, if a second factor is demanded, MAF_InvokeApiTokenOtpLogin with the
 * cookie pair of the password step. REST calls dispatch events while they wait, so other slots can
 * run in the middle of a login.
 */
#include "mainwindow/operator_login.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <memory>

#include "cloud/cloud_globals.h"
#include "cloud/rest_thread.h"
#include "foundation/clock.h"
#include "foundation/crypto_helpers.h"
#include "foundation/db_user.h"
#include "foundation/globals.h"
#include "foundation/startup_init.h"
#include "foundation/identity.h"
#include "foundation/language.h"
#include "foundation/txt_file_log.h"
#include "mainwindow/dialogs/user_prompt.h"
#include "mainwindow/language_list.h"
#include "mainwindow/primary_form.h"
#include "mainwindow/saved_accounts.h"
#include "mainwindow/toggle_switch.h"
#include "mainwindow/two_factor_dialogs.h"

namespace {

// Comes as the error ID of a 200 answer and sends the login on to its code step.
constexpr const char* kRequire2FA = "Require2FA";
// Together with the user name, the key under which a token is stored and read back.
constexpr const char* kTokenScope = "A";
constexpr const char* kAdminRole = "Admin";
// A token with less than this left is renewed before it is used.
constexpr qint64 kRenewMarginSeconds = 3600;

constexpr const char* kAdminAreaLogin = "https://account.morvaneremote.example/login";
constexpr const char* kAdminAreaStart = "https://account.morvaneremote.example/";
constexpr const char* kWebsiteLogin = "https://www.morvaneremote.example/login";
constexpr const char* kPasswordRecovery = "https://www.morvaneremote.example/password-recovery";
constexpr const char* kSupport = "https://www.morvaneremote.example/contact";
constexpr const char* kProvLoginMainForm = "LoginMainForm";

// The unit's state: the environment the window installed and the cookie pair of a code login
// between its password step and its code step.
struct TMafUnit {
  // Its callbacks are empty before MAF_SetEnvironment and after MAF_FinalizeUnit, so they are
  // tested before they are called.
  TMafEnvironment environment;
  QString cookieNameRT;
  QString cookieValueRT;
};

// The static is created at the first call, so it does not depend on the initialisation order of
// other globals. Its members have no lock.
TMafUnit& unit() {
  static TMafUnit u;
  return u;
}

// Gives nullopt when no prompt is installed, and passes on whatever an installed one returns.
// Callers treat nullopt and a blank code alike, as a code not given.
std::optional<QString> askCode() {
  const TMafEnvironment& env = unit().environment;
  if (!env.askOtpCode) return std::nullopt;
  return env.askOtpCode(LF_TradStr(QString::fromLatin1(kMafOtpInstruction)));
}

// Runs one REST thread to its end while events are dispatched.
void runRest(TRestThread& t) {
  // Slots can run before the wait returns, so a caller started by a button has to keep a second
  // click out: the login uses TModalFlow, OpenWebAdminArea disables its button.
  t.Start();
  t.WaitPumpingMessages();
}

QString exceptionText(const std::exception& e) { return QString::fromLocal8Bit(e.what()); }

}  // namespace

void MAF_SetEnvironment(TMafEnvironment environment) { unit().environment = std::move(environment); }

// The callbacks hold a pointer to the TOperatorLogin that installed them, so they must be dropped
// before it is gone. After this MAF_CheckAccount returns mafFailure and a code prompt counts as
// cancelled.
void MAF_FinalizeUnit() {
  unit().environment = {};
  unit().cookieNameRT.clear();
  unit().cookieValueRT.clear();
}

// Returns the HTTP status of the password step, 0 for a 200 without a token, or one of the kMaf
// codes. `password` is the enciphered form; MAF_CheckAccount enciphers a typed one first. When a
// second factor was demanded, 200 means that the code was accepted too.
int MAF_TestMasterAccount(const QString& user, const QString& password) {
  TMafUnit& u = unit();
  // A pair left by an earlier login must not go out with this login's code.
  u.cookieNameRT.clear();
  u.cookieValueRT.clear();
  try {
    auto t = std::make_unique<TRestThread>(oTestLogin);
    t->set_usernameM(user);
    t->set_passwordM(password);
    runRest(*t);
    int result = t->GetstatusCode();
    const QString errID = t->getErrID();
    // A status other than 200 skips both branches and is returned unchanged, so MAF_CheckAccount
    // can tell a 401 from a server failure.
    if (result == 200 && errID != QLatin1String(kRequire2FA)) {
      if (!t->get_result()) {
        // A 200 that carried no token is no login: renewal and login must not count it.
        GF_Log(QStringLiteral("[MAF_TestMasterAccount] the answer carried no token: ") + t->get_msg_err(), true);
        return 0;
      }
      const CT_TTokenRestApiInfo token = t->GetTokenRestApiInfo();
      MAF_manageTokenForAddressBook(token.sToken, token.iToken_expires, t->get_OperatorInfo(), true);
    } else if (result == 200) {
      // Saved before the prompt because MAF_InvokeApiTokenOtpLogin takes the pair from the unit's
      // state, not from a parameter.
      u.cookieNameRT = t->CookieNameRT();
      u.cookieValueRT = t->CookieValueRT();
      const std::optional<QString> code = askCode();
      // An empty code is no second factor: it counts as a cancelled prompt.
      if (!code || code->trimmed().isEmpty()) {
        GF_Log(QStringLiteral("[MAF_TestMasterAccount] the one-time code was not given"), true);
        return kMafCodeCancelled;
      }
      if (!MAF_InvokeApiTokenOtpLogin(code->trimmed())) {
        GF_Log(QStringLiteral("[MAF_TestMasterAccount] the one-time code was refused"), true);
        return kMafWrongCode;
      }
      const CT_TTokenRestApiInfo token = t->GetTokenRestApiInfo();
      // `apply` is false because MAF_InvokeApiTokenOtpLogin has already set the globals; this call
      // only adds the database record. If the password step brought no token, the one just put in
      // GV_TokenRestApiInfo is stored.
      MAF_manageTokenForAddressBook(token.sToken, token.iToken_expires, t->get_OperatorInfo(), false);
    }
    return result;
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[MAF_TestMasterAccount] ex: ") + exceptionText(e), true);
    return kMafException;
  }
}

// Needs the cookie pair in the unit's state, put there by the password step or by
// MAF_Manage2FAForAddressBook. A refusal and an exception both give false, so
// MAF_TestMasterAccount reports either one as kMafWrongCode.
bool MAF_InvokeApiTokenOtpLogin(const QString& otp) {
  TMafUnit& u = unit();
  try {
    auto t = std::make_unique<TRestThread>(oOtpTokenMFALogin);
    t->setOtp(otp);
    t->setCookieNameRT(u.cookieNameRT);
    t->setCookieValueRT(u.cookieValueRT);
    runRest(*t);
    if (t->get_result()) {
      GV_TokenRestApiInfo = t->GetTokenRestApiInfo();
      const CT_TOperatorInfo op = t->get_OperatorInfo();
      // An answer without an operator token leaves the operator data in force untouched, while the
      // REST token above is replaced in any case.
      if (!op.sToken.isEmpty()) GV_OperatorInfo = op;
      GF_Log(QStringLiteral("[MAF_InvokeApiTokenOtpLogin] code accepted"), true);
      return true;
    }
    GF_Log(QStringLiteral("[MAF_InvokeApiTokenOtpLogin] code refused, status ") + QString::number(t->GetstatusCode()),
           true);
    return false;
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[MAF_InvokeApiTokenOtpLogin] EX ") + exceptionText(e), true);
    return false;
  }
}

// Stores a token under its user and, with `apply`, puts it and the operator data in force. An
// empty `token` stands for the one in GV_TokenRestApiInfo together with its lifetime, and an empty
// user name for the one in GV_OperatorInfo. Exceptions are logged and do not reach the caller.
void MAF_manageTokenForAddressBook(const QString& token, int lifetime, const CT_TOperatorInfo& operatorInfo,
                                   bool apply) {
  try {
    QString tok = token;
    int life = lifetime;
    if (tok.isEmpty()) {
      tok = GV_TokenRestApiInfo.sToken;
      life = GV_TokenRestApiInfo.iToken_expires;
    }
    const QString user = operatorInfo.username.isEmpty() ? GV_OperatorInfo.username : operatorInfo.username;
    const QString scope = QString::fromLatin1(kTokenScope);
    // May be null; the token is then held in the globals only.
    TDBUser* store = GV_SystemDB.get();
    if (store && store->GetTokenRestApi(user, scope).sToken == tok) {
      GF_Log(QStringLiteral("[MAF_manageTokenForAddressBook] same token "));
      return;
    }
    // A lifetime of zero or less ends the call here: such a token is neither stored nor applied.
    if (life <= 0) return;
    if (store) store->InsertTokenRestApi(user, tok, life, scope);
    if (!apply) return;
    CT_TTokenRestApiInfo stored = store ? store->GetTokenRestApi(user, scope) : CT_TTokenRestApiInfo{};
    if (stored.sToken.isEmpty()) {
      // Without a readable store the login still holds for this run.
      stored.sToken = tok;
      stored.iToken_expires = life;
      // MAF_CheckOperatorToken takes a token without a valid start time for stale and would ask
      // for a renewal at each check.
      stored.dToken_start = MorvaneClock::now();
    }
    GV_TokenRestApiInfo = stored;
    GV_OperatorInfo = operatorInfo;
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[MAF_manageTokenForAddressBook] EX ") + exceptionText(e), true);
  }
}

// The code step alone, for a caller that has done the password step itself and holds its cookie
// pair. The accepted token goes into the globals; unlike MAF_TestMasterAccount, this path does not
// write it to the database.
bool MAF_Manage2FAForAddressBook(const QString& cookieName, const QString& cookieValue) {
  try {
    unit().cookieNameRT = cookieName;
    unit().cookieValueRT = cookieValue;
    const std::optional<QString> code = askCode();
    if (!code || code->trimmed().isEmpty()) {
      GF_Log(QStringLiteral("[MAF_Manage2FAForAddressBook] the one-time code was not given"), true);
      return false;
    }
    return MAF_InvokeApiTokenOtpLogin(code->trimmed());
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[MAF_Manage2FAForAddressBook] EX ") + exceptionText(e), true);
    return false;
  }
}

// Returns true if the token can be used, renewing it first when needed. It is also true when no
// operator is logged in (empty role), as there is nothing to renew.
bool MAF_CheckOperatorToken() {
  if (GV_OperatorInfo.sOperatorRole.isEmpty()) return true;
  const CT_TTokenRestApiInfo& t = GV_TokenRestApiInfo;
  // With a lifetime of 86400 seconds the token is renewed once it is more than 82800 seconds old.
  // A lifetime of 3600 or less leaves no margin, so such a token is renewed as soon as a second
  // has passed.
  const bool stale = t.sToken.isEmpty() || !t.dToken_start.isValid() ||
                     t.dToken_start.secsTo(MorvaneClock::now()) > qint64(t.iToken_expires) - kRenewMarginSeconds;
  return stale ? MAF_RenewToken() : true;
}

// Logs in again with the saved CurrentMA entry, which has the form user|password. As a full login
// it can prompt for a one-time code, and it waits with events running.
bool MAF_RenewToken() {
  try {
    const QString currentMA = GV_UserDB ? GV_UserDB->GetConfigValueS(QStringLiteral("CurrentMA")) : QString();
    // The stored password is Base64 and holds no "|"; a user name may.
    const int bar = currentMA.lastIndexOf(QLatin1Char('|'));
    // A bar at position 0 would mean an empty user name, and -1 that there is no bar. For
    // "a|b|cGFzcw==" bar is 3, which gives the user "a|b" and the password "cGFzcw==".
    if (currentMA.isEmpty() || bar <= 0) {
      GF_Log(QStringLiteral("[MAF_RenewToken] Error get masteraccount from db"), true);
      return false;
    }
    // Only a login that obtained a token renews it: a refused one must not pass for success.
    return MAF_TestMasterAccount(currentMA.left(bar), currentMA.mid(bar + 1)) == 200;
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[MAF_RenewToken] EX ") + exceptionText(e), true);
    return false;
  }
}

// Turns a login attempt into one of the maf results the window can show. `alreadyEnciphered` tells
// a stored password from a typed one, which would otherwise be enciphered twice.
int MAF_CheckAccount(const QString& user, const QString& password, bool alreadyEnciphered) {
  int result = mafFailure;
  try {
    const TMafEnvironment& env = unit().environment;
    if (!env.gatewayConnected) return result;
    const QString u = user.trimmed();
    const QString p = alreadyEnciphered ? password.trimmed() : EncryptMachineBound(password.trimmed());
    // Tested before the request, so that a missing gateway connection gets its own message and no
    // credentials are sent.
    if (!env.gatewayConnected()) return mafNotConnected;
    const int status = MAF_TestMasterAccount(u, p);
    switch (status) {
      case kMafCodeCancelled: result = mafCodeCancelled; break;
      case kMafWrongCode: result = mafWrongCode; break;
      case 200: result = mafLoginAccepted; break;
      // The service refuses a wrong user name or password with 401 (older ones with 404).
      case 401:
      case 404: result = mafRefused; break;
      // Statuses without a case of their own, such as 503, are logged with their number because
      // the user only sees a general message about the server.
      default:
        GF_Log(QStringLiteral("[MAF_CheckAccount]  MAF_TestMasterAccount StatusCode: ") + QString::number(status),
               true);
        result = mafFailure;
        break;
    }
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[MAF_CheckAccount] - EX: ") + exceptionText(e), true);
    result = mafFailure;
  }
  return result;
}

// ============================================================== the window's side ===

TOperatorLogin::TOperatorLogin(TPrimaryForm& form) : QObject(&form), form_(form) {
  _prevPagePGV_MainChangePage_ForLogin = form.Page_Home;
  buildLoginPage();
  TMafEnvironment env;
  // Both callbacks capture this object and are valid until the destructor calls MAF_FinalizeUnit.
  // The unit holds a single environment, so a second TOperatorLogin would replace the callbacks of
  // the first.
  env.gatewayConnected = [this]() { return form_.Gateway().ClientStatus() == CT_TClientState::Connected; };
  env.askOtpCode = [this](const QString& instruction) { return AskOtpCode(instruction); };
  MAF_SetEnvironment(std::move(env));
}

TOperatorLogin::~TOperatorLogin() { MAF_FinalizeUnit(); }

// Fills pages that the form has already created, so the form's widgets must exist before this
// object is built. The new widgets have those pages as parents and are deleted with them.
void TOperatorLogin::buildLoginPage() {
  QWidget* page = form_.scGPPageViewerPage_Login;
  auto* l = qobject_cast<QVBoxLayout*>(page->layout());
  // A layout already on the page is reused, because a widget can have only one and Qt rejects a
  // second.
  if (!l) l = new QVBoxLayout(page);
  l->setContentsMargins(0, 0, 0, 0);
  scGPEdit_Username = new QLineEdit(page);
  scGPEdit_Username->setObjectName(QStringLiteral("scGPEdit_Username"));
  scGPEdit_Username->setPlaceholderText(QStringLiteral("Master / Operator username"));
  scGPPasswordEdit_PasswordLogin = new QLineEdit(page);
  scGPPasswordEdit_PasswordLogin->setObjectName(QStringLiteral("scGPPasswordEdit_PasswordLogin"));
  scGPPasswordEdit_PasswordLogin->setPlaceholderText(QStringLiteral("Password"));
  scGPPasswordEdit_PasswordLogin->setEchoMode(QLineEdit::Password);
  scGPCheckBox_StayLoggedAndSave = new QCheckBox(QStringLiteral("Keep me logged in"), page);
  scGPCheckBox_StayLoggedAndSave->setObjectName(QStringLiteral("scGPCheckBox_StayLoggedAndSave"));
  scGPCheckBox_StayLoggedAndSave->setChecked(true);
  scGPButton_Login = new QPushButton(QStringLiteral("LOGIN"), page);
  scGPButton_Login->setObjectName(QStringLiteral("scGPButton_Login"));
  scGPLabel_ForgotPassword = new QLabel(QStringLiteral("<a href=\"#\">Forgot password</a>"), page);
  scGPLabel_ForgotPassword->setObjectName(QStringLiteral("scGPLabel_ForgotPassword"));
  scGPLabel_ForgotPassword->setTextFormat(Qt::RichText);
  auto* row = new QHBoxLayout();
  row->addWidget(scGPCheckBox_StayLoggedAndSave, 1);
  row->addWidget(scGPLabel_ForgotPassword);
  l->addWidget(scGPEdit_Username);
  l->addWidget(scGPPasswordEdit_PasswordLogin);
  l->addLayout(row);
  l->addWidget(scGPButton_Login);

  // Who is logged in, shown beside the "Home screen" button.
  QWidget* anonymous = form_.scGPPageViewerPage_Anonymous;
  scGPLabel_OperatorName = new QLabel(anonymous);
  scGPLabel_OperatorName->setObjectName(QStringLiteral("scGPLabel_OperatorName"));
  // Names are data and may contain characters that the label's automatic format detection would
  // read as markup.
  scGPLabel_OperatorName->setTextFormat(Qt::PlainText);
  if (auto* al = qobject_cast<QBoxLayout*>(anonymous->layout())) al->addWidget(scGPLabel_OperatorName);

  // The support link of the about page.
  scGPCharGlyphButton_ReceiveSupport = form_.scGPCharGlyphButton_Support;
  QObject::connect(scGPCharGlyphButton_ReceiveSupport, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_ReceiveSupportClick(); });

  // The login page needs more room than the one-line anonymous page.
  QObject::connect(form_.scGPPageViewer_Login, &QStackedWidget::currentChanged, this, [this](int) {
    const bool login = form_.scGPPageViewer_Login->currentWidget() == form_.scGPPageViewerPage_Login;
    QStackedWidget* viewer = form_.scGPPageViewer_Login;
    // The login page gets at least its size hint and no upper limit; any other page is held to 48
    // pixels. A stacked widget's own size hint covers its largest page, so without the limit the
    // one-line page could take the height of the login page.
    viewer->setMinimumHeight(login ? form_.scGPPageViewerPage_Login->sizeHint().height() : 0);
    viewer->setMaximumHeight(login ? QWIDGETSIZE_MAX : 48);
  });
  QObject::connect(scGPButton_Login, &QPushButton::clicked, this, [this]() { scGPButton_LoginClick(); });
  QObject::connect(scGPPasswordEdit_PasswordLogin, &QLineEdit::returnPressed, this,
                   [this]() { scGPButton_LoginClick(); });
  QObject::connect(scGPLabel_ForgotPassword, &QLabel::linkActivated, this,
                   [this](const QString&) { scGPLabel_ForgotPasswordClick(); });
  QObject::connect(form_.SignOut_Menu, &QAction::triggered, this, [this]() { SignOut_MenuClick(); });
  RefreshOperatorLabel();
}

QString TOperatorLogin::AdminAreaLoginUrl() { return QString::fromLatin1(kAdminAreaLogin); }
QString TOperatorLogin::AdminAreaStartUrl() { return QString::fromLatin1(kAdminAreaStart); }
QString TOperatorLogin::WebsiteLoginUrl() { return QString::fromLatin1(kWebsiteLogin); }
QString TOperatorLogin::PasswordRecoveryUrl() { return QString::fromLatin1(kPasswordRecovery); }
QString TOperatorLogin::SupportUrl() { return QString::fromLatin1(kSupport); }

void TOperatorLogin::ShowLoginPage() {
  form_.ShowPage(form_.Page_Home);
  form_.scGPPageViewer_Login->setCurrentWidget(form_.scGPPageViewerPage_Login);
}

std::optional<QString> TOperatorLogin::AskOtpCode(const QString& instruction) {
  // A handler set in askOtpCode replaces the dialog, so the login can run without one.
  if (askOtpCode) return askOtpCode(instruction);
  return MW_AskOtpCode(&form_, instruction);
}

// An empty role means logged out, the same test as in MAF_CheckOperatorToken. The label does not
// follow GV_OperatorInfo by itself, so code that changes the operator has to call this.
void TOperatorLogin::RefreshOperatorLabel() {
  const CT_TOperatorInfo& op = GV_OperatorInfo;
  if (op.sOperatorRole.isEmpty()) {
    scGPLabel_OperatorName->setText(LF_TradStr(QStringLiteral("Not logged in")));
    return;
  }
  // The trim removes the joining space when one of the two names is missing; when both are, the
  // login name is shown.
  QString name = (op.firstname + QLatin1Char(' ') + op.lastname).trimmed();
  if (name.isEmpty()) name = op.username;
  scGPLabel_OperatorName->setText(name + QStringLiteral(" (") + op.sOperatorRole + QLatin1Char(')'));
}

void TOperatorLogin::showLoginResult(int result) {
  IUserPrompt& prompt = form_.prompt();
  const QString warning = QStringLiteral("Warning");
  switch (result) {
    case mafWrongCode: prompt.ShowWarning(warning, QStringLiteral("Invalid OTP Code")); break;
    case mafRefused:
      prompt.ShowWarning(warning, QStringLiteral("Username or password is incorrect or account is invalid"));
      break;
    case mafFailure: prompt.ShowWarning(QStringLiteral("Error"), QStringLiteral("Server connection temporarily unavailable ")); break;
    case mafNotConnected: prompt.ShowWarning(warning, QStringLiteral("You are not connected with the server")); break;
    default: break;  // a cancelled code prompt says nothing
  }
}

// Runs from the LOGIN button and from Enter in the password field. On success the account is
// either saved with the settings ("Keep me logged in") or held in _tempCurrentMA; on failure a
// message appears and the typed text stays for another try.
void TOperatorLogin::scGPButton_LoginClick() {
  const QString user = scGPEdit_Username->text().trimmed();
  const QString password = scGPPasswordEdit_PasswordLogin->text().trimmed();
  if (user.isEmpty() || password.isEmpty()) {
    form_.prompt().ShowWarning(QStringLiteral("Warning"), QStringLiteral("Username or password not set"));
    return;
  }
  int result = mafFailure;
  {
    // The check waits while events run: a second LOGIN must not start meanwhile. The steps
    // after it run their own flows (saving the settings).
    TModalFlow flow(form_, "Login");
    // Leaves before the cursor and the thread bar are touched, so a click that is turned away does
    // not disturb the flow already running.
    if (!flow) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    form_.ShowThreadBar();
    try {
      result = MAF_CheckAccount(user, password, false);
    } catch (const std::exception& e) {
      GF_Log(QStringLiteral("[TPrimaryForm.scGPButton_LoginClick] EX: ") + exceptionText(e), true);
    }
  }
  try {
    if (result == mafLoginAccepted) {
      const bool keep = scGPCheckBox_StayLoggedAndSave->isChecked();
      if (keep) MAF_SaveAccount(user, password, false);
      // Has the same form as the CurrentMA entry, user, bar, enciphered password. When the account
      // is kept, the value lasts only while the account list is being filled.
      form_._tempCurrentMA = user + QLatin1Char('|') + EncryptMachineBound(password);
      if (keep) {
        MW_FillAccountCombo(form_.scComboBox_MasterAccounts, true);
        form_._tempCurrentMA.clear();
        form_.scGPToggleSwitch_UseMasterAccount->setChecked(true);
        form_.SetSettingsModified();
        form_.SetShouldSendModify();
        form_.scGPCharGlyphButton_SaveAllSettingsClick();
      } else {
        // No settings are saved on this path, so the gateway is told of the new login here.
        form_.Gateway().UpdateLogin();
        form_.LoadOperatorRecordingSettings();
      }
      // The address book sends the user here when nobody is logged in, and gets them back.
      QWidget* back = _prevPagePGV_MainChangePage_ForLogin;
      if (form_.property("loginTargetPage").toString() == QLatin1String("Page_Rubrica")) back = form_.Page_Rubrica;
      // The request to return to the address book holds for one login; left set, it would also
      // redirect the next one.
      form_.setProperty("loginTargetPage", QString());
      // Only these two pages are gone back to; with any other the main page stays as it is.
      if (back == form_.Page_Home || back == form_.Page_Rubrica) form_.ShowPage(back);
      form_.scGPPageViewer_Login->setCurrentWidget(form_.scGPPageViewerPage_Anonymous);
      scGPEdit_Username->clear();
      scGPPasswordEdit_PasswordLogin->clear();
      RefreshOperatorLabel();
      if (back == form_.Page_Rubrica) form_.RefreshAddressBook(nullptr);
    } else {
      showLoginResult(result);
    }
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPrimaryForm.scGPButton_LoginClick] EX: ") + exceptionText(e), true);
  }
  // Reached after success, refusal and a logged exception alike, so the wait cursor and the thread
  // bar from the start of the check do not stay behind.
  if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  form_.HideThreadBar();
}

// One button with two uses: with an operator logged in it opens the account menu at the mouse
// pointer, otherwise the login page, with the home page as the place to return to.
void TOperatorLogin::scGPCharGlyphButton_AnonymousClick() {
  if (!GV_OperatorInfo.sOperatorRole.isEmpty()) {
    form_.scGPCharGlyphButton_Anonymous->setDown(false);
    form_.PopupMenu_AccountAction->popup(QCursor::pos());
    return;
  }
  _prevPagePGV_MainChangePage_ForLogin = form_.Page_Home;
  ShowLoginPage();
}

void TOperatorLogin::SignOut_MenuClick() {
  try {
    form_.scGPToggleSwitch_UseMasterAccount->setChecked(false);
    form_.SalvaOpzioni();
    form_.LoadCustomProgramSettings();
    form_._tempCurrentMA.clear();
    // Comes after the settings are reloaded and the temporary account is cleared, because it
    // reports the identity in force at that moment.
    form_.Gateway().UpdateLogin();
    form_.SetAllSettingsFields(QStringLiteral("SignOut_MenuClick"));
    form_.scGPCharGlyphButton_Anonymous->setDown(false);
    // With the login page in view the click handler is run again; once the role is empty, it shows
    // that page with the home page as its return target.
    if (form_.PGV_Main->currentWidget() == form_.Page_Home &&
        form_.scGPPageViewer_Login->currentWidget() == form_.scGPPageViewerPage_Login)
      scGPCharGlyphButton_AnonymousClick();
    RefreshOperatorLabel();
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPrimaryForm.SignOut_MenuClick] EX: ") + exceptionText(e), true);
  }
}

// Puts GV_OperatorInfo into the logged-out state. The empty role stops MAF_CheckOperatorToken from
// renewing and makes the label read "Not logged in". GV_TokenRestApiInfo is not touched here.
void TOperatorLogin::ResetOperatorInfo() {
  CT_TOperatorInfo& op = GV_OperatorInfo;
  op.sOperatorRole.clear();
  op.sOperatorID.clear();
  op.sToken.clear();
  op.sIdMasterAccout.clear();
  op.ma_username.clear();
  op.firstname.clear();
  op.lastname.clear();
  op.username.clear();
  op.iToken_expires = 0;
  op.dToken_start = MorvaneClock::now();
  RefreshOperatorLabel();
}

// Chooses the page by role. For an Admin it requests a one-time login token with the selected
// account; any other role, or none, gets the start page without a token. The button is disabled
// meanwhile, as events run during the request and a second click would start another.
void TOperatorLogin::OpenWebAdminArea(QObject* Sender) {
  QPushButton* button = form_.scGPCharGlyphButton_AdminArea;
  form_.ShowThreadBar();
  button->setEnabled(false);
  button->setDown(false);
  try {
    const QString lang = MW_CurrentLanguageValues().code;
    auto* senderLabel = qobject_cast<QLabel*>(Sender);
    if (GV_OperatorInfo.sOperatorRole.compare(QLatin1String(kAdminRole), Qt::CaseInsensitive) == 0) {
      QString user, stored;
      QComboBox* combo = form_.scComboBox_MasterAccounts;
      // With the toggle off or an empty list, user and password both stay empty in the request.
      if (form_.scGPToggleSwitch_UseMasterAccount->isChecked() && combo->count() > 0) {
        const QString data = combo->currentData().toString();
        const int bar = data.lastIndexOf(QLatin1Char('|'));
        // For "op|c2Vj" bar is 2, so the user is "op" and the password "c2Vj". An entry without a
        // bar is taken whole as the user name, with an empty password.
        user = bar > 0 ? data.left(bar) : data;
        stored = bar > 0 ? data.mid(bar + 1) : QString();
      }
      auto t = std::make_unique<TRestThread>(oGetOTP);
      t->set_usernameM(user);
      t->set_passwordM(stored);
      t->SetGrantType(QStringLiteral("password"));
      t->SetRequester(GV_IDRemote());
      runRest(*t);
      // An answer that still demands a second factor counts as no token; for a sender that is not
      // a label this leads to the warning below.
      const QString token = (t->get_result() && t->getRequireMfa().isEmpty()) ? t->getToken() : QString();
      QUrlQuery q;
      if (senderLabel) {
        q.addQueryItem(QStringLiteral("prov"), QString::fromLatin1(kProvLoginMainForm));
        q.addQueryItem(QStringLiteral("pos"), senderLabel->objectName());
        q.addQueryItem(QStringLiteral("lang"), lang);
        QUrl url(WebsiteLoginUrl());
        url.setQuery(q);
        form_.OpenOutsidePage(url.toString());
      } else if (!token.isEmpty()) {
        q.addQueryItem(QStringLiteral("prov"), QStringLiteral("MainForm"));
        q.addQueryItem(QStringLiteral("pos"), button->objectName());
        q.addQueryItem(QStringLiteral("lang"), lang);
        q.addQueryItem(QStringLiteral("token"), token);
        QUrl url(AdminAreaLoginUrl());
        url.setQuery(q);
        // By default toString() decodes part of the percent-encoding; the full form keeps special
        // characters of the token encoded in the query.
        form_.OpenOutsidePage(url.toString(QUrl::FullyEncoded));
      } else {
        GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_AdminAreaClick] no one-time login token"), true);
        // Without the one-time login the page would only ask again for what the user did.
        form_.prompt().ShowWarning(QStringLiteral("Warning"),
                                   QStringLiteral("The administrative area could not be opened: the server gave no "
                                                  "sign-in for it. Please try again later"));
      }
    } else {
      form_.OpenOutsidePage(AdminAreaStartUrl());
    }
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_AdminAreaClick] error: ") + exceptionText(e), true);
  }
  // Stands after the handler so that an exception, too, leaves the button usable and the bar
  // hidden.
  form_.HideThreadBar();
  button->setEnabled(true);
}

void TOperatorLogin::scGPLabel_ForgotPasswordClick() {
  QUrlQuery q;
  q.addQueryItem(QStringLiteral("prov"), QString::fromLatin1(kProvLoginMainForm));
  // Repeats the object name given to the label in buildLoginPage; OpenWebAdminArea fills the same
  // parameter from objectName(), so a renamed label needs a change here as well.
  q.addQueryItem(QStringLiteral("pos"), QStringLiteral("scGPLabel_ForgotPassword"));
  q.addQueryItem(QStringLiteral("lang"), MW_CurrentLanguageValues().code);
  QUrl url(PasswordRecoveryUrl());
  url.setQuery(q);
  form_.OpenOutsidePage(url.toString());
}

void TOperatorLogin::scGPCharGlyphButton_ReceiveSupportClick() {
  // This link knows two languages: "Italian" gives lang=it and every other name gives lang=en,
  // while the other links that carry a language pass the current language code.
  const bool italian = GV_sCurrentLanguageName() == QLatin1String("Italian");
  form_.OpenOutsidePage(SupportUrl() + QStringLiteral("?lang=") + (italian ? QStringLiteral("it") : QStringLiteral("en")));
}
