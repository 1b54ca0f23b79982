#pragma once
// The program's client of the cloud REST API: one method per cloud call. A method builds the
// JSON body, sends the request to _host_url + the call's path, parses the answer and copies its
// values into fields that the caller reads. Errors never leave a method as exceptions: they end
// in _errID, _errDes and _statusCode and in the method's result.
//
// An instance is used by one thread at a time. Each request runs synchronously on the calling
// thread with a short-lived QNetworkAccessManager and a local event loop, so an instance may be
// created on one thread and used on another (the REST thread does so). TLS certificates are
// checked; plain HTTP is refused except to the local computer. Every request goes through the
// cloud proxy in force when it starts (cloud_proxy.h).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>

#include "cloud/address_book_model.h"
#include "cloud/cloud_json.h"
#include "cloud/custom_types.h"

class TRestFunctions2_0 {
 public:
  // Time-out of one request, in milliseconds.
  static constexpr int kRequestTimeoutMs = 20000;
  // Redirects followed by one call at most.
  static constexpr int kMaxRedirects = 10;

  TRestFunctions2_0();
  ~TRestFunctions2_0();
  TRestFunctions2_0(const TRestFunctions2_0&) = delete;
  TRestFunctions2_0& operator=(const TRestFunctions2_0&) = delete;

  void ResetErrors();
  QString GetStatusDescription() const;
  static QString StatusDescription(int statusCode);
  // Escapes a text for use inside a JSON string.
  static QString JsonEscape(const QString& text);
  // HTTPS anywhere, plain HTTP only to this computer; false with the reason otherwise.
  static bool IsAllowedUrl(const QUrl& url, QString* why);

  // Login, tokens and two-factor.
  bool TestLogin(const QString& username, const QString& password);
  bool GetOTP(const QString& username, const QString& password, const QString& requester,
              const QString& grant_type);
  bool RequestOtpTokenMFALogin(const QString& otp_code);
  QString RequestOtpTokenMFA(const QString& guid, const QString& id, const QString& otp_code);
  QString RequestEnableMFA(const QString& guid, const QString& id);
  bool sendEnableMFA(const QString& authcode);
  bool sendDisableMFA(const QString& id_pc, const QString& id_remote, const QString& crc);

  // Computers, connections and statistics.
  bool WhereIsHost(const QString& id_remote, const QString& password_remote,
                   const QString& remote_guid, const QString& hashed_password,
                   const QString& otp_token);
  bool Whois(const QString& id_Control);
  bool ControlConnecthost(const QString& id_remote, const QString& password_remote,
                          const QString& target_host_id, const QString& gateway_id,
                          const QString& version_remote, const QString& country,
                          const QString& language, const QString& ipaddress_lan,
                          const QString& os_version_number, const QString& os_version_full,
                          const QString& computer_name, const QString& computer_descr,
                          const QString& organization_name, const QString& device,
                          const QString& device_guid, const QString& remote_guid,
                          const QString& master_account_id, const QString& username,
                          const QString& id_user);
  bool ControlDisconnectHost(const QString& id_remote, const QString& remote_guid,
                             const QString& target_host_id, const QString& effective_time,
                             const QString& session_id);
  bool SetStats(const QString& IdRemoteHost, const QString& GuidRemoteHost,
                const QString& CandidateTypeHost, const QString& CandidateProtocolHost,
                const QString& CandidateIpHost, const QString& IpWanHost,
                const QString& IdRemoteControl, const QString& GuidRemoteControl,
                const QString& CandidateTypeControl, const QString& CandidateProtocolControl,
                const QString& CandidateIpControl, const QString& IpWanControl,
                const QString& IdUser);
  bool EndStats(const QString& IdStats);
  // Lines "id=state" in answer order; an empty list when nothing was found.
  QStringList HostInHistoryStatus(const QString& PipeSeparatedString);
  bool setNoteForSession(const QString& idSession, const QString& note);
  bool GetLastVersion();
  // Always a dictionary; empty when the request failed.
  CT_IceServerDict GetCoturnURLs();

  // Address book, same-network computers and promotions. A null list means the call failed.
  std::unique_ptr<TGroupList2_0> getOnlyGroups(int online, int notindefgroup);
  bool getOnlyGroups2();
  std::unique_ptr<TComputerList2_0> getComputerByGroupID(const QString& id_group, int online);
  TListCostResult getComputerByFilterString(const QString& filter, int online, int notindefgroup);
  bool GetAllClientSameLan(const QString& address_public, const QString& target_pc_ipaddress_lan);
  bool GetAllMarketingMessage(const QString& version_remote, int receiver_type);

  // Owner-set inputs.
  void SetHostURL(const QString& url) { _host_url = url; }
  QString GetHostURL() const { return _host_url; }
  void SetCookie(const QString& name, const QString& value) {
    _cookieNameRF = name;
    _cookieValueRF = value;
  }
  void SetAccessTokenRestApi(const QString& token) { _access_token_rest_api = token; }
  void SetITokenRestApi(int seconds) { _itoken_exiper_rest_api = seconds; }
  void setToken(const QString& token) { _token = token; }

  // Results.
  QString getErrID() const { return _errID; }
  QString getErrDescr() const { return _errDes; }
  int GetstatusCode() const { return _statusCode; }
  QString getWarning() const { return _warning; }
  QString getToken() const { return _token; }
  QString getRole() const { return _role; }
  QString getIdUser() const { return _id_user; }
  QString getIDMasterAccount() const { return _id_master_accout; }
  QString getMaUsername() const { return _ma_username; }
  QString getFirstname() const { return _firstname; }
  QString getLastname() const { return _lastname; }
  QString getAccountUsername() const { return _account_username; }
  QString getEmail() const { return _email; }
  QString AccessTokenRestApi() const { return _access_token_rest_api; }
  int ITokenRestApi() const { return _itoken_exiper_rest_api; }
  QString ReguireMfa() const { return _require_mfa; }
  QString CookieNameRF() const { return _cookieNameRF; }
  QString CookieValueRF() const { return _cookieValueRF; }
  QString RedirectUrlRF() const { return _redirectUrlRF; }
  bool FollowsRedirects() const { return _followRedirects; }

  QString GetComputerDescr() const { return _computer_descr; }
  QString GetComputerName() const { return _computer_name; }
  QString GetCountry() const { return _country; }
  QString GetIpaddressLan() const { return _ipaddress_lan; }
  QString GetIpaddressPublic() const { return _ipaddress_public; }
  QString GetLanguage() const { return _language; }
  QString GetOrganizationName() const { return _organization_name; }
  QString GetOsVersionFull() const { return _os_version_full; }
  QString GetOsVersionNumber() const { return _os_version_number; }
  QString GetUsername() const { return _username; }
  QString GetVersionRemote() const { return _version_remote; }
  QString GetScreenWidth() const { return _screen_width; }
  QString GetScreenHeight() const { return _screen_height; }
  bool GetServiceInstalled() const { return _service_installed; }
  QString getDevice() const { return _device; }
  QString getIsOnBook() const { return _is_onbook; }
  QString getIdSession() const { return _id_sesson; }
  QString GetPCCpu() const { return _pc_cpu; }
  qint64 GetPCRam() const { return _pc_ram; }
  QString GetNotAllowAddAddressbook() const { return _notallowaddaddressbook; }
  QString GetAllowOnlyViewing() const { return _allowonlyviewing; }
  int GetNumMonitor() const { return _num_monitor; }
  int GetActiveMonitor() const { return _active_monitor; }
  QString MacAddresses() const { return _mac_addresses; }
  QString GetHostGuid() const { return _host_guid; }
  QString GetHostDevice() const { return _host_Device; }
  QString RemotePcID() const { return _remote_computer_id; }
  QString RemotePcGuId() const { return _remote_computer_guid; }
  QString GetLink() const { return _link; }
  QString GetVersionNumber() const { return _version_number; }
  QString GetPriority() const { return _priority; }
  CT_ProgramVersionInfo GetVersionInfo() const { return _version_info; }
  QString JsonResultTXT() const { return _jsonResultTXT; }
  QString GetIdStats() const { return _id_stats; }
  // The caller takes these lists; the instance keeps nothing afterwards.
  std::unique_ptr<TClientsSameLanList> TakeClientsSameLanList() { return std::move(_clientsSameLan); }
  std::unique_ptr<TMarketingMessagesList> TakeMarketingMessageList() {
    return std::move(_marketingMessageList);
  }
  const TClientsSameLanList* ClientsSameLanList() const { return _clientsSameLan.get(); }
  const TMarketingMessagesList* MarketingMessageList() const { return _marketingMessageList.get(); }

 private:
  struct Answer {
    bool ok = false;        // transport and status fine, body parsed when asked
    QByteArray body;
    CloudJson::Json json;   // parsed answer when asked
    QByteArray statusLine;  // "HTTP/1.1 200 OK"
  };
  enum class Method { Get, Post, Put };
  enum CallFlags : unsigned {
    kNone = 0,
    kFollowRedirects = 1u,  // turns redirect following on for this and later calls
    kKeepCookie = 2u,       // keeps the last cookie of the answer
    kSendCookie = 4u,       // sends the kept cookie
    kNoParse = 8u,          // the answer is not JSON or not read
    kSendDeviceProof = 16u, // proves the caller's ID with the device GUID ("Device-Guid")
  };

  // Runs one request; on failure fills _errID/_errDes and returns ok = false.
  Answer Send(Method method, const QString& urlText, const std::optional<QByteArray>& body,
              unsigned flags, const QString& tag);
  void SetBearer(const QString& token) { _authorization = QStringLiteral("Bearer ") + token; }
  void Fail(const QString& id, const QString& description);
  QString RequiredText(const Answer& a, const char* key, const QString& tag);

  QString _errID;
  QString _errDes;
  int _statusCode = 0;
  QString _warning;
  QString _host_url;
  QString _fromHeader;
  QString _deviceGuid;  // a credential: sent only with kSendDeviceProof, never logged
  QString _authorization;  // stays set for later calls on the instance
  bool _followRedirects = false;

  QString _computer_descr, _computer_name, _country, _ipaddress_lan, _ipaddress_public,
      _language, _organization_name;
  QString _require_mfa;
  QString _os_version_full, _username, _version_remote, _screen_width, _screen_height;
  bool _service_installed = false;
  QString _device, _is_onbook, _pc_cpu;
  qint64 _pc_ram = 0;
  QString _link, _version_number, _priority;
  QString _token;
  QString _role, _id_user, _id_master_accout, _ma_username, _firstname, _lastname,
      _account_username, _email;
  QString _id_sesson;
  QString _os_version_number;
  CT_ProgramVersionInfo _version_info;
  QString _notallowaddaddressbook, _allowonlyviewing, _mac_addresses, _host_guid;
  int _num_monitor = 1;
  int _active_monitor = 1;
  QString _host_Device;
  std::unique_ptr<TMarketingMessagesList> _marketingMessageList;
  std::unique_ptr<TClientsSameLanList> _clientsSameLan;
  QString _cookieNameRF, _cookieValueRF, _redirectUrlRF;
  QString _remote_computer_id, _remote_computer_guid;
  QString _jsonResultTXT;
  QString _id_stats;
  QString _access_token_rest_api;
  int _itoken_exiper_rest_api = 0;
};
