/*
 * Answers questions about this program, its account and its computer from the global state, two
 * databases, the network interfaces and a few values handed in at run time. Those values (display
 * facts, temporary account, public address) are guarded by factsLock_, which is held only while
 * they are copied. JoinFacts draws most of these sources together into one record. Settings come
 * from the user's database if there is one and otherwise from the system database, while tokens
 * and the device GUID are read from the system database alone. Where a database is absent, lookups
 * give empty results instead of failing.
 */
#include "connection/program_environment.h"

#include <QNetworkInterface>

#include "cloud/cloud_globals.h"
#include "connection/connection_globals.h"
#include "foundation/builtin_secrets.h"
#include "foundation/connection_codes.h"
#include "foundation/crypto_helpers.h"
#include "foundation/db_user.h"
#include "foundation/endpoints.h"
#include "foundation/globals.h"
#include "foundation/identity.h"
#include "foundation/language.h"
#include "foundation/rebranding.h"
#include "foundation/startup_init.h"
#include "foundation/system_info.h"

namespace {

// The cloud's ICE server record and the global state's entry carry the same fields.
template <typename To, typename From>
To sameFields(const From& from) {
  // The copy serves both directions, in IceServers and SetIceServers. A field added to the two
  // records needs a line here too, or it silently keeps its default after each copy.
  To to;
  to.id = from.id;
  to.URL = from.URL;
  to.username = from.username;
  to.password = from.password;
  to.port = from.port;
  to.TType = from.TType;
  to.Trasport = from.Trasport;
  return to;
}

// The fallback is for the whole database, not for single keys: with a user database open, a key it
// lacks is not looked up in the system one. The pointer is borrowed and is null when neither
// database exists.
TDBUser* settingsDb() { return GV_UserDB ? GV_UserDB.get() : GV_SystemDB.get(); }

QString splitUser(const QString& credential) {
  // The stored password is Base64 and has no "|"; the user name may.
  const int bar = credential.lastIndexOf(QLatin1Char('|'));
  // "dom|ann|QUJD" gives the user "dom|ann" here and the password "QUJD" in splitPassword. Without
  // a bar the whole text is the user and the password is empty.
  return bar < 0 ? credential : credential.left(bar);
}

QString splitPassword(const QString& credential) {
  const int bar = credential.lastIndexOf(QLatin1Char('|'));
  return bar < 0 ? QString() : credential.mid(bar + 1);
}

}  // namespace

void TProgramEnvironment::SetDisplayFacts(int screenWidth, int screenHeight, int monitors, int activeMonitor) {
  // All four values change under one lock, so JoinFacts cannot pick up a new width with an old
  // height.
  const std::lock_guard<std::mutex> guard(factsLock_);
  screenWidth_ = screenWidth;
  screenHeight_ = screenHeight;
  monitors_ = monitors;
  activeMonitor_ = activeMonitor;
}

// The value has the same "user|password" form as the stored credential, since currentMA returns
// either one to the same splitting code. Setting it to empty brings the stored account back.
void TProgramEnvironment::SetTemporaryAccount(const QString& value) {
  const std::lock_guard<std::mutex> guard(factsLock_);
  temporaryAccount_ = value;
}

QString TProgramEnvironment::currentMA() {
  {
    // The inner block releases the lock before the stored account is read, so other threads need
    // not wait for that read.
    const std::lock_guard<std::mutex> guard(factsLock_);
    if (!temporaryAccount_.isEmpty()) return temporaryAccount_;
  }
  return GF_ReadCurrentMA();
}

TJoinFacts TProgramEnvironment::JoinFacts() {
  const auto state = GF_State();
  TJoinFacts f;
  f.idRemote = GV_IDRemote();
  f.passwordRemote = GV_HostPassword();
  f.country = state->GV_WindowsCountry;
  // Longer language texts are cut to 32 characters; shorter ones pass unchanged.
  f.language = state->GV_WindowsLanguage.left(32);
  f.ipaddressLan = state->GV_ComputerInfo.IpLan;
  f.osVersionNumber = state->GV_ComputerInfo.OS_Version;
  f.osVersionFull = state->GV_ComputerInfo.OS_VersionFull;
  f.computerName = state->GV_ComputerName;
  f.computerDescr = Setting(QStringLiteral("ComputerDescr"));
  f.organizationName = Setting(QStringLiteral("CompanyNameOrganization"));
  f.versionRemote = state->GV_ProgramVersionText;
  f.service = state->GV_StartedByService;
  {
    // This block must end before currentMA is called below: it takes the same std::mutex, which a
    // thread may not lock twice.
    const std::lock_guard<std::mutex> guard(factsLock_);
    f.screenWidth = screenWidth_;
    f.screenHeight = screenHeight_;
    f.numMonitor = monitors_;
    f.activeMonitor = activeMonitor_;
  }
  const QString credential = currentMA();
  f.operatorUser = splitUser(credential);
  const QString stored = splitPassword(credential);
  // The credential holds the password encrypted, and operatorPwd receives the decrypted text.
  // Without a stored password the decryption is skipped and the field keeps its default.
  if (!stored.isEmpty()) f.operatorPwd = DecryptWithPassPhrase(stored, GF_GetCloudClientIdentity().MachinePassPhrase);
  // The start-up keeps the device GUID in the system database, beside the ID it proves: it
  // is what lets this installation in again once its automatic access password has changed.
  f.deviceGuid = GV_SystemDB ? GV_SystemDB->GetConfigValueS(QString::fromLatin1(kCfgDeviceGuid)) : QString();
  f.remoteGuid = GV_GuidRemote();
  f.pcRam = state->GV_ComputerInfo.Ram;
  f.pcCpu = state->GV_ComputerInfo.CpuName;
  // Only the exact text "1" switches such a flag on; a missing setting or "true" counts as off.
  f.allowOnlyViewing = Setting(QStringLiteral("AllowOnlyViewing")) == QLatin1String("1");
  f.notAllowAddAddressBook = Setting(QStringLiteral("NotAllowAddAddressBook")) == QLatin1String("1");
  // Without an account user there is nobody to look a token up for, so the field stays empty.
  f.token = f.operatorUser.isEmpty() ? QString() : GetToken(f.operatorUser, QStringLiteral("S"));
  for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
    // Loopback is dropped here, and adapters with an empty or all-zero hardware address below. An
    // adapter that is down is still listed.
    if (i.flags().testFlag(QNetworkInterface::IsLoopBack)) continue;
    const QString mac = i.hardwareAddress();
    if (!mac.isEmpty() && mac != QLatin1String("00:00:00:00:00:00")) f.macAddresses << mac;
  }
  f.betaChannel = Setting(QStringLiteral("BetaChannel")) == QLatin1String("1");
  return f;
}

TGatewayEndpoint TProgramEnvironment::GatewayEndpoint() {
  const auto state = GF_State();
  TGatewayEndpoint e;
  e.host = state->GV_WebSocketHost;
  e.port = state->GV_WebSocketPort;
  // Only the path gets a default filled in. An empty host stays empty and is reported through
  // isDefaultHost, so the caller has to be ready for that pair.
  e.path = state->GV_WebSocketPath.isEmpty() ? QString::fromLatin1(kDefaultWebSocketPath) : state->GV_WebSocketPath;
  e.isDefaultHost = e.host.isEmpty() || e.host == NF_DefaultCloudHost();
  return e;
}

QString TProgramEnvironment::ComputerName() { return GF_State()->GV_ComputerName; }
QString TProgramEnvironment::LanAddress() { return GF_State()->GV_ComputerInfo.IpLan; }
QString TProgramEnvironment::OrganizationName() { return Setting(QStringLiteral("CompanyNameOrganization")); }
QString TProgramEnvironment::OwnId() { return GV_IDRemote(); }
// This is the value JoinFacts puts in remoteGuid, not the deviceGuid from the system database.
QString TProgramEnvironment::OwnGuid() { return GV_GuidRemote(); }
QString TProgramEnvironment::HostPassword() { return GV_HostPassword(); }
QString TProgramEnvironment::HostPasswordMode() { return GV_HostPasswordMode(); }

void TProgramEnvironment::SetPublicAddress(const QString& ip) {
  const std::lock_guard<std::mutex> guard(factsLock_);
  publicAddress_ = ip;
}

QString TProgramEnvironment::PublicAddress() {
  const std::lock_guard<std::mutex> guard(factsLock_);
  return publicAddress_;
}

QString TProgramEnvironment::Setting(const QString& key) {
  TDBUser* db = settingsDb();
  // An empty answer may also mean that no database is open; callers cannot tell the two apart.
  return db ? db->GetConfigValueS(key) : QString();
}

QString TProgramEnvironment::GetToken(const QString& user, const QString& scope) {
  return GV_SystemDB ? GV_SystemDB->GetToken(user, scope) : QString();
}

bool TProgramEnvironment::InsertToken(const QString& user, const QString& token, int expiresIn, const QString& scope) {
  // Returns false without a system database, in which case the token is not kept.
  return GV_SystemDB && GV_SystemDB->InsertToken(user, token, expiresIn, scope);
}

CT_TTokenRestApiInfo TProgramEnvironment::GetTokenRestApi(const QString& user, const QString& scope) {
  return GV_SystemDB ? GV_SystemDB->GetTokenRestApi(user, scope) : CT_TTokenRestApiInfo();
}

// While a temporary account is set, this names its user and not the stored one.
QString TProgramEnvironment::CurrentAccountUser() { return splitUser(currentMA()); }

bool TProgramEnvironment::CustomIceServers() { return GF_State()->GV_CustomIceServers; }
QString TProgramEnvironment::RegionalTurnHost() { return NF_GetServerAddress(QStringLiteral("COTURN")); }

CT_IceServerDict TProgramEnvironment::IceServers() {
  CT_IceServerDict out;
  // Held in a local so that both iterators of the loop belong to the same map; two separate
  // GF_State() calls might not guarantee that.
  const auto state = GF_State();
  for (auto it = state->GV_IceServers.cbegin(); it != state->GV_IceServers.cend(); ++it)
    out.insert(it.key(), sameFields<CT_IceServer>(*it));
  return out;
}

void TProgramEnvironment::SetIceServers(const CT_IceServerDict& servers) {
  GF_UpdateState([&](TGlobalState& s) {
    // The new list replaces the old one instead of being merged into it, so a server missing from
    // the argument disappears and an empty argument leaves none.
    s.GV_IceServers.clear();
    for (auto it = servers.cbegin(); it != servers.cend(); ++it)
      s.GV_IceServers.insert(it.key(), sameFields<TIceServerEntry>(*it));
  });
}

// The getters from here on keep nothing: each asks again at every call, unlike a JoinFacts record,
// which stays as it was when gathered.
bool TProgramEnvironment::IsInternetConnected() { return NF_IsInternetConnected(); }
int TProgramEnvironment::IdleSeconds() { return GetIdleSeconds(); }
bool TProgramEnvironment::StartedByService() { return GF_State()->GV_StartedByService; }
bool TProgramEnvironment::RunningAsSystem() { return GF_State()->GV_IsRunningAsSystem; }
bool TProgramEnvironment::MultiUser() { return GF_State()->GV_MultiUser; }
QString TProgramEnvironment::WindowsUserName() { return GV_SessionUser(); }
int TProgramEnvironment::DebugViewerPid() { return GF_State()->GV_DebugViewerPid; }
bool TProgramEnvironment::WebSocketTrace() { return GF_State()->GV_WebSocketLog; }
QString TProgramEnvironment::LogFolder() { return GF_State()->GV_ProgramLogPath; }
QString TProgramEnvironment::ProductName() { return GF_GetProductName(); }
QString TProgramEnvironment::ProgramVersionText() { return GF_State()->GV_ProgramVersionText; }
qint64 TProgramEnvironment::ProgramVersionNumber() { return GF_State()->GV_ProgramVersionNumber; }

bool TProgramEnvironment::CheckConnectionCODE(const QString& code, QString& id) {
  // The leading :: selects the free function, since the plain name would find this member first.
  // id is overwritten even when the code is rejected, and is then empty.
  id = ::CheckConnectionCODE(code);
  return !id.isEmpty();
}

bool TProgramEnvironment::IsIDOrIPAllowed(const QString& id, const QString& ip) { return GF_IsIDOrIPAllowed(id, ip); }

QString TProgramEnvironment::Translate(const QString& text, const QStringList& values) {
  return values.isEmpty() ? LF_TradStr(text) : LF_TradStrParams(text, values);
}

QString TProgramEnvironment::ProofConstant() { return MorvaneSecrets::gatewayProofConstant(); }
