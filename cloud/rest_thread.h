/*
 * Holds the inputs and outputs of a cloud call as plain members, with setters that copy in and
 * getters that copy out. Several members serve both directions, so a getter may return the
 * caller's own input when the chosen operation did not overwrite it. Which outputs and error
 * fields are filled depends on the operation. To add an operation, declare and define its routine
 * and give it a row in kOperations.
 */
#pragma once
// Runs exactly one cloud call off the user-interface thread.
//
// The caller creates the thread with an operation, writes the inputs through the setters,
// calls Start() and waits (WaitPumpingMessages: half-second steps that keep the caller's event
// loop running) until Is_terminated(); then it reads the outputs and destroys the thread.
// The worker touches only this object and its own REST client. Inputs are written before
// Start() and outputs are read after Is_terminated() returned true: the end flag is an atomic
// written last with release order, so everything the worker wrote is visible to the reader.
// The destructor waits for the worker to end.

#include <QStringList>
#include <QThread>
#include <atomic>
#include <memory>

#include "cloud/custom_types.h"
#include "cloud/rest_functions.h"

// As with any QThread, the object belongs to the thread that created it; run() and what it calls
// execute on the worker.
class TRestThread : public QThread {
 public:
  // The operation is fixed for the object's life. A value without a row in kOperations is accepted
  // here and gives a false result when run.
  explicit TRestThread(CT_TThreadOperation Operation);
  ~TRestThread() override;

  // Starts the worker; takes the snapshot of the logged-in operator that operation 27 needs.
  void Start();
  // Also false before Start(), so it does not tell a thread that was not started from a busy one.
  bool Is_terminated() const { return _bTerminated.load(std::memory_order_acquire); }
  // Waits in half-second steps while the caller's events are dispatched; returns at once when
  // the worker ends. Bounded by the REST client's own time-out.
  void WaitPumpingMessages();

  CT_TThreadOperation operation() const { return _operation; }
  // The worker uses this same client without a lock, so use the reference before Start() or after
  // the end. It dies with the object.
  TRestFunctions2_0& RestFunctions() { return *_rFunction; }

  // Results common to every operation.
  bool get_result() const { return _bResult; }
  // Filled by exceptions caught in run(), by a login refused in the token check and by failed
  // two-factor steps. Other failures use getErrID() and getErrDescr().
  QString get_msg_err() const { return _msg_err; }
  QString getErrID() const { return _errID; }
  QString getErrDescr() const { return _errDes; }
  // Stays 0 where the routine copies no code, as after a successful oWhois.
  int GetstatusCode() const { return _statusCode; }

  // Inputs.
  void SetIdRemote(const QString& v) { _id_remote = v; }
  void SetPasswordRemote(const QString& v) { _password_remote = v; }
  void SetCrc(const QString& v) { _crc = v; }
  // For token-gated operations, an empty name or password makes the worker take both from the
  // current credential; oTestLogin and oGetOTP fail instead.
  void set_usernameM(const QString& v) { _usernameM = v; }
  void set_passwordM(const QString& v) { _passwordM = v; }  // the stored (enciphered) password
  void set_OperatorInfo(const CT_TOperatorInfo& v) { _OperatorInfo = v; }
  // An empty token, or one whose start time is not valid, leads to a new login. Passing the record
  // of an earlier thread saves that login while the token lasts.
  void SetTokenRestApiInfo(const CT_TTokenRestApiInfo& v) { _TokenRestApiInfo = v; }
  void SetRequester(const QString& v) { _requester = v; }
  void SetGrantType(const QString& v) { _grant_type = v; }
  void SetIdTargetRemote(const QString& v) { _id_target_remote = v; }
  void SetPwdTargetRemote(const QString& v) { _pwd_target_remote = v; }
  void SetHashedPassword(const QString& v) { _hashed_password = v; }
  // This and the setters that follow, up to SetDevice, fill fields that oControlconnecthost sends
  // and then overwrites with the answer, or clears on failure.
  void SetComputerDescr(const QString& v) { _computer_descr = v; }
  void SetComputerName(const QString& v) { _computer_name = v; }
  void SetCountry(const QString& v) { _country = v; }
  void SetIpaddressLan(const QString& v) { _ipaddress_lan = v; }
  void SetLanguage(const QString& v) { _language = v; }
  void SetOrganizationName(const QString& v) { _organization_name = v; }
  void SetOsVersionFull(const QString& v) { _os_version_full = v; }
  void SetOsVersionNumber(const QString& v) { _os_version_number = v; }
  void SetUsername(const QString& v) { _username = v; }
  void SetVersionRemote(const QString& v) { _version_remote = v; }
  void SetDevice(const QString& v) { _device = v; }
  void SetDeviceGuid(const QString& v) { _device_guid = v; }
  void SetRemoteGuid(const QString& v) { _remote_guid = v; }
  void SetMasterAccountId(const QString& v) { _master_account_id = v; }
  void SetIdSession(const QString& v) { _id_sesson = v; }
  void setEffectioveTime(const QString& v) { _effective_time = v; }
  void SetGatewayId(const QString& v) { _gateway_id = v; }
  void setAuthcodeMFA(const QString& v) { _authcodeMFA = v; }
  void setCookieNameRT(const QString& v) { _cookieNameRT = v; }
  void setCookieValueRT(const QString& v) { _cookieValueRT = v; }
  void setOtp(const QString& v) { _otp = v; }
  void setOtpToken(const QString& v) { _otp_token = v; }
  // Expects "user|stored password", split at the last bar. It is used when the name or the
  // password was not set separately.
  void setTempCurrentMA(const QString& v) { _tempCurrentMA = v; }
  void SetListHostConnected(const QString& v) { _listIdHostInHistoryIN = v; }
  void SetIdGroup(const QString& v) { _id_group = v; }
  void SetFilter(const QString& v) { _filter = v; }
  void SetSearchonline(int v) { _online = v; }
  void SetSearchifnotindefgroup(int v) { _ifnotindefgroup = v; }
  void SetIdSessionForNote(const QString& v) { _IdSessionForNote = v; }
  void SetNote(const QString& v) { _note = v; }
  // Takes the value getIdStats() returned after oSetStats, so that oEndStat closes the same
  // record.
  void SetIdStats(const QString& v) { _id_stats = v; }
  void SetIdUser(const QString& v) { _id_user = v; }
  void SetStatsHost(const QString& id, const QString& guid, const QString& candidateType,
                    const QString& candidateProtocol, const QString& candidateIp,
                    const QString& ipWan);
  void SetStatsControl(const QString& id, const QString& guid, const QString& candidateType,
                       const QString& candidateProtocol, const QString& candidateIp,
                       const QString& ipWan);

  // Outputs.
  CT_TOperatorInfo get_OperatorInfo() const { return _OperatorInfo; }
  // Read it after a token-gated operation and keep it: a renewal replaces the token and its start
  // time here.
  CT_TTokenRestApiInfo GetTokenRestApiInfo() const { return _TokenRestApiInfo; }
  // Filled by oGetOTP alone, and empty when that call asked for a second factor.
  QString getToken() const { return _token; }
  QString getRequireMfa() const { return _require_mfa; }
  QString getWarning() const { return _warning; }
  QString getIsOnBook() const { return _is_onbook; }
  QString getHostDevice() const { return _host_Device; }
  QString RemotePcID() const { return _remote_computer_id; }
  QString RemotePcGuId() const { return _remote_computer_guid; }
  QString getComputerDescr() const { return _computer_descr; }
  QString getComputerName() const { return _computer_name; }
  QString getCountry() const { return _country; }
  QString getIpaddressLan() const { return _ipaddress_lan; }
  QString getIpaddressPublic() const { return _ipaddress_public; }
  QString getLanguage() const { return _language; }
  QString getOrganizationName() const { return _organization_name; }
  QString getOsVersionFull() const { return _os_version_full; }
  QString getOsVersionNumber() const { return _os_version_number; }
  QString getUsername() const { return _username; }
  QString getVersionRemote() const { return _version_remote; }
  QString getScreenWidth() const { return _screen_width; }
  QString getScreenHeight() const { return _screen_height; }
  bool getServiceInstalled() const { return _service_installed; }
  QString getDevice() const { return _device; }
  QString getIdSession() const { return _id_sesson; }
  QString getPcCpu() const { return _pc_cpu; }
  qint64 getPcRam() const { return _pc_ram; }
  int getNumMonitor() const { return _num_monitor; }
  int getActiveMonitor() const { return _active_monitor; }
  QString getAllowOnlyViewing() const { return _allowonlyviewing; }
  QString getNotAllowAddAddressBook() const { return _notallowaddaddressbook; }
  QString MacAddresses() const { return _mac_addresses; }
  QString getHostGuid() const { return _host_guid; }
  QString getLink() const { return _link; }
  QString getVersionNumber() const { return _version_number; }
  QString getPriority() const { return _priority; }
  CT_ProgramVersionInfo getVersionInfo() const { return _version_info; }
  QString ConnstrbarcodeMFA() const { return _connstrbarcodeMFA; }
  // Hand the cookie name and value to the thread that runs the next two-factor step; that thread's
  // client does not have them.
  QString CookieNameRT() const { return _cookieNameRT; }
  QString CookieValueRT() const { return _cookieValueRT; }
  QString RedirectUrlRT() const { return _redirectUrlRT; }
  QString OtpToken() const { return _otp_token; }
  QString getJsonResultTXT() const { return _jsonResultTXT; }
  QString getIdStats() const { return _id_stats; }
  QStringList GetListHostConnected() const { return _listIdHostInHistoryOUT; }
  CT_IceServerDict getCoturnList() const { return _CoturnList; }
  // The lists pass to the caller.
  std::unique_ptr<TGroupList2_0> get_Groups2_0() { return std::move(_GroupsLite); }
  // The move empties the member, so a second call returns null. Null also means that the call
  // failed or that the operation yields no such list.
  std::unique_ptr<TComputerList2_0> get_Computers2_0() { return std::move(_Computers); }

  // The token check of the token-gated operations: true when the call may run.
  bool ControlSessionTokenTH();

 protected:
  // Runs on the worker; callers use Start(), because a direct start() would skip the operator
  // snapshot and the lowering of the flag.
  void run() override;

 private:
  bool RunOperation();
  // One routine per operation (the table kOperations says which).
  bool RunControlconnecthost();
  bool RunSetNoteForSession();
  bool RunWhereIsHost();
  bool RunGetMorvaneLastVersion();
  bool RunWhois();
  bool RunControllUserRights();
  bool RunGetGroups();
  bool RunGetComputersInGroup();
  bool RunGetFilteredComputers();
  bool RunControlDisconnectHost();
  bool RunRequestEnableMFA();
  bool RunEnableMFA();
  bool RunDisableMFA();
  bool RunOtpTokenMFA();
  bool RunTestLogin();
  bool RunGetOTP();
  bool RunGetHostInHistoryStatus();
  bool RunGetCoturnURLs();
  bool RunGetGroups2();
  bool RunSetStats();
  bool RunEndStat();
  bool RunOtpTokenMFALogin();
  // The error helpers fill different fields: CopyErrors the id, description and status code,
  // StatusText the message.
  void CopyErrors();
  void StatusText();
  void CopyMachineDetails();
  void KeepMfaCookie();
  // Pairs an operation with a member function pointer, which RunOperation calls on this object.
  struct TOperationRow {
    CT_TThreadOperation operation;
    bool (TRestThread::*run)();
  };
  static const TOperationRow kOperations[];
  void SetHostURL();
  bool DecipherStored(const QString& stored, QString* clear) const;
  void FillOperatorFromClient();

  // Owned here and valid from construction until the destructor has waited for the worker, so the
  // routines use it without a null check.
  std::unique_ptr<TRestFunctions2_0> _rFunction;
  const CT_TThreadOperation _operation;
  // The one atomic member. The others are plain, so reading an output before this is true would
  // race with the worker.
  std::atomic<bool> _bTerminated{false};
  bool _bResult = false;

  QString _errDes, _errID, _msg_err, _warning;
  QString _id_remote, _password_remote, _crc, _usernameM, _passwordM;
  // Both records are input and output: the caller supplies the last known state and a login
  // replaces it.
  CT_TOperatorInfo _OperatorInfo;
  CT_TTokenRestApiInfo _TokenRestApiInfo;
  QString _requester, _grant_type, _token, _require_mfa;
  QString _screen_width, _screen_height;
  QString _id_target_remote, _pwd_target_remote, _hashed_password;
  QString _pc_cpu;
  qint64 _pc_ram = 0;
  // Sent as the caller's description by oControlconnecthost, then reused for the machine in the
  // answer.
  QString _computer_descr, _computer_name, _country, _ipaddress_lan, _ipaddress_public,
      _language, _organization_name, _os_version_full, _os_version_number, _username,
      _version_remote;
  bool _service_installed = false;
  QString _device, _device_guid, _remote_guid, _master_account_id, _is_onbook, _id_sesson,
      _effective_time;
  // Flags kept as text: "0" after a failed oControlconnecthost, empty if no operation wrote them.
  QString _notallowaddaddressbook, _allowonlyviewing;
  // Both monitor values start at 1, the same value a failed oControlconnecthost puts back.
  int _num_monitor = 1;
  int _active_monitor = 1;
  QString _mac_addresses, _host_guid, _gateway_id;
  QString _link, _version_number, _priority;
  CT_ProgramVersionInfo _version_info;
  // Null until a list operation succeeds, and null again once the caller has taken the list.
  std::unique_ptr<TGroupList2_0> _GroupsLite;
  std::unique_ptr<TComputerList2_0> _Computers;
  CT_IceServerDict _CoturnList;
  QString _connstrbarcodeMFA, _authcodeMFA;
  // Set by the caller for a step that continues an earlier answer, or written by a routine whose
  // answer asks for such a step.
  QString _cookieNameRT, _cookieValueRT, _redirectUrlRT;
  QString _otp_token, _otp;
  QString _remote_computer_id, _remote_computer_guid;
  QString _tempCurrentMA;
  QString _listIdHostInHistoryIN;
  QStringList _listIdHostInHistoryOUT;
  int _statusCode = 0;
  QString _id_group, _filter;
  int _online = 0;
  int _ifnotindefgroup = 0;
  QString _IdSessionForNote, _note;
  QString _host_Device, _jsonResultTXT;
  // The two ends of one connection, each written by its own setter and sent together by oSetStats.
  QString _id_remote_host, _guid_remote_host, _candidate_type_host, _ip_wan_host,
      _candidate_ip_host, _candidate_protocol_host, _id_remote_control, _guid_remote_control,
      _candidate_type_control, _ip_wan_control, _candidate_ip_control,
      _candidate_protocol_control;
  // _id_stats is the output of oSetStats and the input of oEndStat.
  QString _id_stats, _id_user;
  // Operation 27 reads the logged-in operator; the copy is taken on the caller's thread.
  QString _snapshotOperatorRole, _snapshotOperatorToken;
};
