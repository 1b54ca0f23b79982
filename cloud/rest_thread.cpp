/*
 * Carries out one REST call per thread object and copies the client's answer into plain members.
 * Start() copies the logged-in operator and starts the worker; run() calls RunOperation(), which
 * finds the routine for the operation in kOperations. A routine points the client at a base URL,
 * or goes through ControlSessionTokenTH when it needs a token, then makes its call and copies
 * results or errors. run() keeps the routine's verdict in _bResult and raises the end flag last,
 * which is what WaitPumpingMessages watches. Steps that follow each other, such as a login and its
 * two-factor code, hand cookies on through getters and setters.
 */
#include "cloud/rest_thread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "cloud/cloud_globals.h"
#include "foundation/clock.h"
#include "foundation/crypto_helpers.h"
#include "foundation/txt_file_log.h"

namespace {
// Longest single sleep of WaitPumpingMessages before it looks at the end flag again.
constexpr int kWaitStepMs = 500;
// A token this close to its end is renewed before use.
constexpr qint64 kTokenMarginSeconds = 5;
}  // namespace

// Each object gets its own REST client, so no host, token or cookie set on another thread's client
// is present here.
TRestThread::TRestThread(CT_TThreadOperation Operation)
    : _rFunction(std::make_unique<TRestFunctions2_0>()), _operation(Operation) {}

TRestThread::~TRestThread() {
  // The worker uses _rFunction and the other members until run() returns, so the wait must come
  // before anything is released. For a thread that was not started, wait() returns at once.
  wait();
  _rFunction.reset();
}

// The global operator record is read here, on the caller's thread, so the worker has no need to
// touch it. The flag is lowered before start(); lowering it afterwards could erase the end mark of
// a worker that finished quickly.
void TRestThread::Start() {
  _snapshotOperatorRole = GV_OperatorInfo.sOperatorRole;
  _snapshotOperatorToken = GV_OperatorInfo.sToken;
  _bTerminated.store(false, std::memory_order_release);
  start();
}

// Call it after Start(): the flag is false from construction and run() is what raises it, so
// without a worker the loop would not end. Other slots of the caller can run inside loop.exec(),
// and none of them may destroy this object during the wait.
void TRestThread::WaitPumpingMessages() {
  while (!Is_terminated()) {
    QEventLoop loop;
    QTimer step;
    step.setSingleShot(true);
    QObject::connect(&step, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The worker's end wakes the wait early; the flag is checked again either way.
    QObject::connect(this, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    step.start(kWaitStepMs);
    // The worker may have ended before the connection above was made, and its finished signal
    // would then be missed; the flag is raised before that signal, so this check catches the case.
    // A signal that comes later is queued and delivered inside exec(). A call of 1200 ms thus
    // wakes the loop at about 500, 1000 and 1200 ms.
    if (Is_terminated()) break;
    loop.exec();
  }
}

// All six parameters are strings, so swapped arguments still compile; the order is the same as in
// SetStatsControl. RunSetStats sends both sets in one call.
void TRestThread::SetStatsHost(const QString& id, const QString& guid, const QString& candidateType,
                               const QString& candidateProtocol, const QString& candidateIp,
                               const QString& ipWan) {
  _id_remote_host = id;
  _guid_remote_host = guid;
  _candidate_type_host = candidateType;
  _candidate_protocol_host = candidateProtocol;
  _candidate_ip_host = candidateIp;
  _ip_wan_host = ipWan;
}

void TRestThread::SetStatsControl(const QString& id, const QString& guid,
                                  const QString& candidateType, const QString& candidateProtocol,
                                  const QString& candidateIp, const QString& ipWan) {
  _id_remote_control = id;
  _guid_remote_control = guid;
  _candidate_type_control = candidateType;
  _candidate_protocol_control = candidateProtocol;
  _candidate_ip_control = candidateIp;
  _ip_wan_control = ipWan;
}

// Selects the API base address. RunTestLogin, RunGetOTP, RunGetHostInHistoryStatus and
// ControlSessionTokenTH choose AuthBase() instead, so a new routine must pick the address that
// serves its call.
void TRestThread::SetHostURL() { _rFunction->SetHostURL(GF_GetCloudEndpoints().ApiBase()); }

// Opens a stored password with this machine's pass phrase. False means either that deciphering
// failed, which is logged and leaves *clear empty, or that the result is an empty text. Callers
// can therefore take true as a password that is not empty.
bool TRestThread::DecipherStored(const QString& stored, QString* clear) const {
  const std::optional<QString> plain = TryDecrypt128NetComp(stored, GF_GetCloudClientIdentity().MachinePassPhrase);
  if (!plain) {
    GF_Log(QStringLiteral("[TRestThread.DecipherStored] the stored value does not open with this machine's key"), true);
    clear->clear();
    return false;
  }
  *clear = *plain;
  return !clear->isEmpty();
}

// Call it only after a login the client reported as successful, since it replaces the whole
// operator and token state with the client's current values. The caller reads both records back to
// reuse the token in a later thread.
void TRestThread::FillOperatorFromClient() {
  const TRestFunctions2_0& r = *_rFunction;
  _OperatorInfo.sOperatorRole = r.getRole();
  _OperatorInfo.sOperatorID = r.getIdUser();
  _OperatorInfo.sToken = r.getToken();
  _OperatorInfo.iToken_expires = r.ITokenRestApi();
  _OperatorInfo.dToken_start = MorvaneClock::now();
  _OperatorInfo.sIdMasterAccout = r.getIDMasterAccount();
  _OperatorInfo.ma_username = r.getMaUsername();
  _OperatorInfo.firstname = r.getFirstname();
  _OperatorInfo.lastname = r.getLastname();
  _OperatorInfo.username = r.getAccountUsername();
  // A substring test without regard to case: a role such as "SuperAdmin" also counts as
  // administrator.
  _OperatorInfo.bOperatorIsAdmin = r.getRole().contains(QLatin1String("ADMIN"), Qt::CaseInsensitive);
  // A token obtained now starts now: an old start time would make it look expired at once.
  _TokenRestApiInfo.sToken = r.AccessTokenRestApi();
  _TokenRestApiInfo.iToken_expires = r.ITokenRestApi();
  _TokenRestApiInfo.dToken_start = MorvaneClock::now();
}

// Makes sure the client holds a usable token before a gated call. It takes the credentials, opens
// the password, then either hands over the token it was given or logs in again. When it returns
// true, the host is also set; when it returns false, the routine must not make its call.
bool TRestThread::ControlSessionTokenTH() {
  try {
    QString user = _usernameM;
    QString stored = _passwordM;
    if (user.isEmpty() || stored.isEmpty()) {
      // If either half is missing, both are replaced, so a user name is not paired with a password
      // from another source. A credential set with setTempCurrentMA goes before the one
      // GF_ReadCurrentMA returns.
      const QString credential = _tempCurrentMA.isEmpty() ? GF_ReadCurrentMA() : _tempCurrentMA;
      // The stored password is Base64 and has no "|"; the user name may.
      const int bar = credential.lastIndexOf(QLatin1Char('|'));
      // "a|b|QUJD" gives the user "a|b" and the stored password "QUJD". Without a bar the password
      // stays empty and the check below fails.
      user = bar < 0 ? credential : credential.left(bar);
      stored = bar < 0 ? QString() : credential.mid(bar + 1);
    }
    if (user.isEmpty() || stored.isEmpty()) return false;
    // The gated routines set no host of their own, so their calls go to this address too.
    _rFunction->SetHostURL(GF_GetCloudEndpoints().AuthBase());
    QString password;
    // The password is opened before the token is looked at, so a credential that cannot be
    // deciphered fails the check even while the token still has time left.
    if (!DecipherStored(stored, &password)) return false;

    bool renew = false;
    if (_TokenRestApiInfo.sToken.isEmpty()) {
      GF_Log(QStringLiteral("[TRestThread.ControlSessionTokenTH] token vuoto "));
      renew = true;
    } else {
      const QDateTime start = _TokenRestApiInfo.dToken_start;
      // A token without a valid start time gets the greatest possible age, which forces a new
      // login.
      const qint64 age = start.isValid() ? start.secsTo(MorvaneClock::now())
                                         : std::numeric_limits<qint64>::max();
      // With a lifetime of 3600 seconds the token is renewed from an age of 3595. The subtraction
      // is signed, so a lifetime of 0 gives -5 and a token of age 0 is renewed as well.
      if (age >= static_cast<qint64>(_TokenRestApiInfo.iToken_expires) - kTokenMarginSeconds) {
        GF_Log(QStringLiteral("[TRestThread.ControlSessionTokenTH] token scaduto "));
        renew = true;
      }
    }
    if (!renew) {
      // The client was created with this object and has not logged in, so the token kept from an
      // earlier call must be handed to it.
      _rFunction->SetAccessTokenRestApi(_TokenRestApiInfo.sToken);
      _rFunction->SetITokenRestApi(_TokenRestApiInfo.iToken_expires);
      return true;
    }
    if (_rFunction->TestLogin(user, password)) {
      GF_Log(QStringLiteral("[TRestThread.ControlSessionTokenTH] testlogin ok "));
      FillOperatorFromClient();
      return true;
    }
    GF_Log(QStringLiteral("[TRestThread.ControlSessionTokenTH] testlogin ERR "));
    // The gated routines return without CopyErrors when this check fails, so the reason for a
    // refused login travels in _msg_err and _statusCode. The cookie is kept for a login that has
    // to be continued.
    _msg_err = _rFunction->getErrDescr();
    _cookieNameRT = _rFunction->CookieNameRF();
    _cookieValueRT = _rFunction->CookieValueRF();
    _statusCode = _rFunction->GetstatusCode();
    return false;
  } catch (const std::exception& e) {
    // An exception becomes an ordinary failed check, so the calling routine returns false instead
    // of unwinding into run().
    GF_Log(QStringLiteral("[TRestThread.ControlSessionTokenTH] EX ") + QString::fromUtf8(e.what()),
           true);
    return false;
  }
}

// No exception may leave a QThread's run(), so each kind is turned into a false result with a text
// in _msg_err. Outputs written before the exception keep their values.
void TRestThread::run() {
  try {
    _bResult = RunOperation();
  } catch (const std::exception& e) {
    _bResult = false;
    _msg_err = QString::fromUtf8(e.what());
    GF_Log(QStringLiteral("[TRestThread.Execute] EX ") + _msg_err, true);
  } catch (...) {
    GF_LogCurrentException("[TRestThread.Execute]");
    _bResult = false;
    _msg_err = QStringLiteral("unknown error");
  }
  // Reached after an exception too: a flag left false would keep WaitPumpingMessages looping for
  // ever.
  _bTerminated.store(true, std::memory_order_release);
}

// Fills _errID, _errDes and _statusCode but leaves _msg_err alone; StatusText serves that one.
void TRestThread::CopyErrors() {
  const TRestFunctions2_0& r = *_rFunction;
  _errID = r.getErrID();
  _errDes = r.getErrDescr();
  _statusCode = r.GetstatusCode();
}

// Used by the two-factor routines. The status description is preferred, and the client's error
// description fills in when it is empty.
void TRestThread::StatusText() {
  const TRestFunctions2_0& r = *_rFunction;
  _msg_err = r.GetStatusDescription();
  if (_msg_err.isEmpty()) _msg_err = r.getErrDescr();
}

// The details of a machine the service described (connect-to-host and who-is answers).
void TRestThread::CopyMachineDetails() {
  const TRestFunctions2_0& r = *_rFunction;
  // Several of these fields are also inputs that RunControlconnecthost sends. After this copy they
  // describe the machine in the answer, no longer the values the caller set.
  _computer_descr = r.GetComputerDescr();
  _computer_name = r.GetComputerName();
  _country = r.GetCountry();
  _ipaddress_lan = r.GetIpaddressLan();
  _ipaddress_public = r.GetIpaddressPublic();
  _language = r.GetLanguage();
  _organization_name = r.GetOrganizationName();
  _os_version_full = r.GetOsVersionFull();
  _os_version_number = r.GetOsVersionNumber();
  _username = r.GetUsername();
  _screen_width = r.GetScreenWidth();
  _screen_height = r.GetScreenHeight();
  _device = r.getDevice();
}

// The two-factor step continues with the cookie (and page) of the answer that asked for it.
void TRestThread::KeepMfaCookie() {
  const TRestFunctions2_0& r = *_rFunction;
  _cookieNameRT = r.CookieNameRF();
  _cookieValueRT = r.CookieValueRF();
  _redirectUrlRT = r.RedirectUrlRF();
}

// Needs no token check. It sends the values set by the caller and reuses many of the same fields
// for the answer, so their meaning changes once the call returns.
bool TRestThread::RunControlconnecthost() {
  TRestFunctions2_0& r = *_rFunction;
  SetHostURL();
  const bool ok = r.ControlConnecthost(
      _id_remote, _password_remote, _id_target_remote, _gateway_id, _version_remote, _country,
      _language, _ipaddress_lan, _os_version_number, _os_version_full, _computer_name,
      _computer_descr, _organization_name, _device, _device_guid, _remote_guid,
      _master_account_id, _username, _OperatorInfo.sOperatorID);
  if (ok) {
    CopyMachineDetails();
    _version_remote = r.GetVersionRemote();
    _service_installed = r.GetServiceInstalled();
    _id_sesson = r.getIdSession();
    _pc_cpu = r.GetPCCpu();
    _pc_ram = r.GetPCRam();
    _num_monitor = r.GetNumMonitor();
    _allowonlyviewing = r.GetAllowOnlyViewing();
    _notallowaddaddressbook = r.GetNotAllowAddAddressbook();
    _active_monitor = r.GetActiveMonitor();
    _mac_addresses = r.MacAddresses();
    _host_guid = r.GetHostGuid();
  } else {
    // Many of these still hold what was sent; clearing them keeps the caller from reading its own
    // machine's data as the host's. The numbers and text flags below go back to fixed defaults for
    // the same reason.
    for (QString* f : {&_computer_descr, &_computer_name, &_country, &_ipaddress_lan,
                       &_ipaddress_public, &_language, &_organization_name, &_os_version_full,
                       &_os_version_number, &_username, &_version_remote, &_screen_height,
                       &_screen_width, &_device, &_id_sesson, &_pc_cpu, &_mac_addresses,
                       &_host_guid})
      f->clear();
    _service_installed = false;
    _pc_ram = 0;
    _num_monitor = 1;
    _active_monitor = 1;
    _allowonlyviewing = QStringLiteral("0");
    _notallowaddaddressbook = QStringLiteral("0");
    CopyErrors();
  }
  return ok;
}

bool TRestThread::RunSetNoteForSession() {
  TRestFunctions2_0& r = *_rFunction;
  if (!ControlSessionTokenTH()) {
    GF_Log(QStringLiteral("[TRestThread.SetNoteForSession] ControlSessionTokenTH fails "), true);
    return false;
  }
  const bool ok = r.setNoteForSession(_IdSessionForNote, _note);
  // Copied after success too, so the status code reaches the caller in both cases.
  CopyErrors();
  return ok;
}

bool TRestThread::RunWhereIsHost() {
  TRestFunctions2_0& r = *_rFunction;
  SetHostURL();
  const bool ok = r.WhereIsHost(_id_target_remote, _pwd_target_remote, _remote_guid,
                                _hashed_password, _otp_token);
  // The error id and status code are copied for both outcomes; the description follows only on
  // failure.
  _errID = r.getErrID();
  _statusCode = r.GetstatusCode();
  if (ok) {
    _warning = r.getWarning();
    _is_onbook = r.getIsOnBook();
    _host_Device = r.GetHostDevice();
    _remote_computer_id = r.RemotePcID();
    _remote_computer_guid = r.RemotePcGuId();
  } else {
    _errDes = r.getErrDescr();
  }
  return ok;
}

bool TRestThread::RunGetMorvaneLastVersion() {
  TRestFunctions2_0& r = *_rFunction;
  SetHostURL();
  const bool ok = r.GetLastVersion();
  if (ok) {
    _version_number = r.GetVersionNumber();
    _link = r.GetLink();
    _priority = r.GetPriority();
    _version_info = r.GetVersionInfo();
  } else {
    CopyErrors();
  }
  return ok;
}

bool TRestThread::RunWhois() {
  TRestFunctions2_0& r = *_rFunction;
  SetHostURL();
  const bool ok = r.Whois(_id_remote);
  if (ok) {
    CopyMachineDetails();
  } else {
    CopyErrors();
  }
  return ok;
}

// Makes no call of its own beyond a possible login. With a token still in date the role is the one
// given through set_OperatorInfo; after a renewal it is the one from the login. The flag is worked
// out again from that role, whatever value the caller passed in.
bool TRestThread::RunControllUserRights() {
  if (!ControlSessionTokenTH()) return false;
  _OperatorInfo.bOperatorIsAdmin =
      _OperatorInfo.sOperatorRole.contains(QLatin1String("ADMIN"), Qt::CaseInsensitive);
  return true;
}

bool TRestThread::RunGetGroups() {
  TRestFunctions2_0& r = *_rFunction;
  if (!ControlSessionTokenTH()) {
    GF_Log(QStringLiteral("[[TRestThread.getOnlyGroups] ControlSessionToken FAILS"));
    return false;
  }
  _GroupsLite = r.getOnlyGroups(_online, _ifnotindefgroup);
  _statusCode = r.GetstatusCode();
  GF_Log(QStringLiteral("[TRestThread.getOnlyGroups] ControlSessionToken status: ") +
         QString::number(_statusCode));
  // A null list is the sign of failure; a list object without entries still counts as success.
  if (!_GroupsLite) CopyErrors();
  return _GroupsLite != nullptr;
}

bool TRestThread::RunGetComputersInGroup() {
  TRestFunctions2_0& r = *_rFunction;
  if (!ControlSessionTokenTH()) return false;
  _Computers = r.getComputerByGroupID(_id_group, _online);
  _statusCode = r.GetstatusCode();
  if (!_Computers) CopyErrors();
  return _Computers != nullptr;
}

bool TRestThread::RunGetFilteredComputers() {
  TRestFunctions2_0& r = *_rFunction;
  if (!ControlSessionTokenTH()) return false;
  TListCostResult found = r.getComputerByFilterString(_filter, _online, _ifnotindefgroup);
  _statusCode = r.GetstatusCode();
  // Decided before the moves, which leave both pointers in found null. Success needs both lists,
  // yet a single one that did arrive is still stored.
  const bool ok = found.ComputerList && found.GroupList;
  _Computers = std::move(found.ComputerList);
  _GroupsLite = std::move(found.GroupList);
  if (!ok) CopyErrors();
  return ok;
}

bool TRestThread::RunControlDisconnectHost() {
  TRestFunctions2_0& r = *_rFunction;
  SetHostURL();
  const bool ok =
      r.ControlDisconnectHost(_id_remote, _remote_guid, _id_target_remote, _effective_time,
                              _id_sesson);
  if (!ok) CopyErrors();
  return ok;
}

bool TRestThread::RunRequestEnableMFA() {
  TRestFunctions2_0& r = *_rFunction;
  SetHostURL();
  // The returned text doubles as the success sign: empty means the request failed. The cookie
  // copied below has to be given back for RunEnableMFA.
  _connstrbarcodeMFA = r.RequestEnableMFA(_device_guid, _id_remote);
  _cookieNameRT = r.CookieNameRF();
  _cookieValueRT = r.CookieValueRF();
  _statusCode = r.GetstatusCode();
  if (_connstrbarcodeMFA.isEmpty()) StatusText();
  return !_connstrbarcodeMFA.isEmpty();
}

bool TRestThread::RunEnableMFA() {
  TRestFunctions2_0& r = *_rFunction;
  SetHostURL();
  // This client did not make the earlier request, so the cookie of that answer must be set before
  // the code is sent.
  r.SetCookie(_cookieNameRT, _cookieValueRT);
  const bool ok = r.sendEnableMFA(_authcodeMFA);
  _statusCode = r.GetstatusCode();
  if (!ok) StatusText();
  return ok;
}

bool TRestThread::RunDisableMFA() {
  TRestFunctions2_0& r = *_rFunction;
  SetHostURL();
  const bool ok = r.sendDisableMFA(_device_guid, _id_remote, _crc);
  _statusCode = r.GetstatusCode();
  if (!ok) StatusText();
  return ok;
}

bool TRestThread::RunOtpTokenMFA() {
  TRestFunctions2_0& r = *_rFunction;
  SetHostURL();
  // The answer overwrites _otp_token, the same field RunWhereIsHost sends; a caller passes it on
  // with setOtpToken.
  _otp_token = r.RequestOtpTokenMFA(_device_guid, _id_remote, _otp);
  _statusCode = r.GetstatusCode();
  if (_otp_token.isEmpty()) StatusText();
  return !_otp_token.isEmpty();
}

bool TRestThread::RunTestLogin() {
  TRestFunctions2_0& r = *_rFunction;
  // Unlike ControlSessionTokenTH, this does not fall back to another credential: both values must
  // be set, or it returns false without an error text.
  if (_usernameM.isEmpty() || _passwordM.isEmpty()) return false;
  r.SetHostURL(GF_GetCloudEndpoints().AuthBase());
  QString password;
  if (!DecipherStored(_passwordM, &password)) {
    // No request was made, so the client has no error to copy and a local code and text take its
    // place.
    _errID = QStringLiteral("EXCEPT");
    _errDes = QStringLiteral("The stored password cannot be deciphered");
    return false;
  }
  const bool ok = r.TestLogin(_usernameM, password);
  _statusCode = r.GetstatusCode();
  if (ok) {
    FillOperatorFromClient();
  } else {
    _errID = r.getErrID();
    _errDes = r.getErrDescr();
    // A demand for a second factor arrives as a failed login. The caller recognises it by the
    // error id and continues with oOtpTokenMFALogin and the cookie kept here.
    if (_errID == QLatin1String("Require2FA")) KeepMfaCookie();
  }
  return ok;
}

bool TRestThread::RunGetOTP() {
  TRestFunctions2_0& r = *_rFunction;
  if (_usernameM.isEmpty() || _passwordM.isEmpty() || _requester.isEmpty() ||
      _grant_type.isEmpty())
    return false;
  r.SetHostURL(GF_GetCloudEndpoints().AuthBase());
  QString password;
  if (!DecipherStored(_passwordM, &password)) return false;
  const bool ok = r.GetOTP(_usernameM, password, _requester, _grant_type);
  _statusCode = r.GetstatusCode();
  if (!ok) {
    CopyErrors();
    return false;
  }
  // Here a demand for a second factor counts as success, unlike in RunTestLogin: the result is
  // true but _token is not written, so the caller must look at getRequireMfa() before using the
  // token.
  if (r.ReguireMfa() == QLatin1String("Require2FA")) {
    _require_mfa = r.ReguireMfa();
    KeepMfaCookie();
    return true;
  }
  _token = r.getToken();
  return !_token.isEmpty();
}

bool TRestThread::RunGetHostInHistoryStatus() {
  TRestFunctions2_0& r = *_rFunction;
  // Works from the snapshot taken in Start() instead of ControlSessionTokenTH, so the token is
  // neither checked for age nor renewed. An empty role ends the operation before any request.
  if (_snapshotOperatorRole.isEmpty()) return false;
  r.SetHostURL(GF_GetCloudEndpoints().AuthBase());
  r.setToken(_snapshotOperatorToken);
  _listIdHostInHistoryOUT = r.HostInHistoryStatus(_listIdHostInHistoryIN);
  _statusCode = r.GetstatusCode();
  // An empty list is treated as failure, also when the service simply had nothing to report.
  if (_listIdHostInHistoryOUT.isEmpty()) CopyErrors();
  return !_listIdHostInHistoryOUT.isEmpty();
}

bool TRestThread::RunGetCoturnURLs() {
  TRestFunctions2_0& r = *_rFunction;
  SetHostURL();
  _CoturnList = r.GetCoturnURLs();
  _statusCode = r.GetstatusCode();
  _errID = r.getErrID();
  _errDes = r.getErrDescr();
  // The result is true whatever the service answered; the caller judges by the status code, the
  // error fields and the list.
  return true;
}

bool TRestThread::RunGetGroups2() {
  TRestFunctions2_0& r = *_rFunction;
  if (!ControlSessionTokenTH()) return false;
  const bool ok = r.getOnlyGroups2();
  // The raw JSON text is kept for both outcomes.
  _jsonResultTXT = r.JsonResultTXT();
  _statusCode = r.GetstatusCode();
  if (!ok) CopyErrors();
  return ok;
}

bool TRestThread::RunSetStats() {
  TRestFunctions2_0& r = *_rFunction;
  SetHostURL();
  const bool ok = r.SetStats(_id_remote_host, _guid_remote_host, _candidate_type_host,
                             _candidate_protocol_host, _candidate_ip_host, _ip_wan_host,
                             _id_remote_control, _guid_remote_control, _candidate_type_control,
                             _candidate_protocol_control, _candidate_ip_control,
                             _ip_wan_control, _id_user);
  if (ok) {
    _id_stats = r.GetIdStats();
  } else {
    // Cleared so that an id set earlier cannot be taken for the id of this record and passed on to
    // RunEndStat.
    _id_stats.clear();
    CopyErrors();
  }
  return ok;
}

bool TRestThread::RunEndStat() {
  TRestFunctions2_0& r = *_rFunction;
  SetHostURL();
  // _id_stats must hold the id that an earlier oSetStats call returned, given through SetIdStats.
  const bool ok = r.EndStats(_id_stats);
  if (!ok) CopyErrors();
  return ok;
}

bool TRestThread::RunOtpTokenMFALogin() {
  TRestFunctions2_0& r = *_rFunction;
  SetHostURL();
  // Continues the login that was answered with "Require2FA", so that answer's cookie goes in
  // before the code.
  r.SetCookie(_cookieNameRT, _cookieValueRT);
  const bool ok = r.RequestOtpTokenMFALogin(_otp);
  _statusCode = r.GetstatusCode();
  if (ok) {
    FillOperatorFromClient();
  } else {
    // Fills both error channels: _msg_err with the status text, and _errID and _errDes as the
    // plain login does.
    StatusText();
    _errID = r.getErrID();
    _errDes = r.getErrDescr();
  }
  return ok;
}

// What each operation runs; an operation not listed fails.
const TRestThread::TOperationRow TRestThread::kOperations[] = {
    {oControlconnecthost, &TRestThread::RunControlconnecthost},
    {oSetNoteForSession, &TRestThread::RunSetNoteForSession},
    {oWhereIsHost, &TRestThread::RunWhereIsHost},
    {oGetMorvaneLastVersion, &TRestThread::RunGetMorvaneLastVersion},
    {oWhois, &TRestThread::RunWhois},
    {oControllUserRights, &TRestThread::RunControllUserRights},
    {oGetGroups, &TRestThread::RunGetGroups},
    {oGetComputersInGroup, &TRestThread::RunGetComputersInGroup},
    {oGetFilteredComputers, &TRestThread::RunGetFilteredComputers},
    {oControlDisconnectHost, &TRestThread::RunControlDisconnectHost},
    {oRequestEnableMFA, &TRestThread::RunRequestEnableMFA},
    {oEnableMFA, &TRestThread::RunEnableMFA},
    {oDisableMFA, &TRestThread::RunDisableMFA},
    {oOtpTokenMFA, &TRestThread::RunOtpTokenMFA},
    {oTestLogin, &TRestThread::RunTestLogin},
    {oGetOTP, &TRestThread::RunGetOTP},
    {oGetHostInHistoryStatus, &TRestThread::RunGetHostInHistoryStatus},
    {oGetCoturnURLs, &TRestThread::RunGetCoturnURLs},
    {oGetGroups2, &TRestThread::RunGetGroups2},
    {oSetStats, &TRestThread::RunSetStats},
    {oEndStat, &TRestThread::RunEndStat},
    {oOtpTokenMFALogin, &TRestThread::RunOtpTokenMFALogin},
};

// Searches the table in order and calls the routine through its member pointer. If no row matches,
// no request is made and the error fields keep their values.
bool TRestThread::RunOperation() {
  for (const TOperationRow& row : kOperations)
    if (row.operation == _operation) return (this->*row.run)();
  return false;
}
