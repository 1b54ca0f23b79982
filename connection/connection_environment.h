#pragma once
// What the connection controller reads and writes of the program's state: this computer's
// identity and facts for the join, the settings it consults, the stored tokens, the gateway's
// endpoint and a few facts of the process. TProgramEnvironment (program_environment.h) reads
// them from the globals, the local databases and the platform layer; tests and the fuzz harness
// give their own.
//
// Called on the user-interface thread.

#include <QString>
#include <QStringList>

#include "cloud/custom_types.h"

// The values of the join message that come from outside the controller, as the join writes
// them (every one a text).
struct TJoinFacts {
  QString idRemote;        // empty before the first ID is known
  QString passwordRemote;  // the access password in use
  QString country;
  QString language;        // at most 32 characters
  QString ipaddressLan;
  QString osVersionNumber;
  QString osVersionFull;
  QString computerName;
  QString computerDescr;     // setting "ComputerDescr"
  QString organizationName;  // setting "CompanyNameOrganization"
  QString versionRemote;     // "major.minor.release.build"
  bool service = false;      // the background service started the program
  int screenWidth = 0;
  int screenHeight = 0;
  QString operatorUser;  // the user part of "CurrentMA" (or the window's temporary account)
  QString operatorPwd;   // its password, deciphered
  QString deviceGuid;    // setting "Device_GUID"
  QString remoteGuid;    // "guid_remote"
  qint64 pcRam = 0;
  QString pcCpu;
  int numMonitor = 1;
  bool allowOnlyViewing = false;
  bool notAllowAddAddressBook = false;
  int activeMonitor = 0;
  QString token;  // the stored gateway token of the account user ("S"); empty: no key
  QStringList macAddresses;
  bool betaChannel = false;
};

// Where the gateway is.
struct TGatewayEndpoint {
  QString host;  // as configured: a bare host, or "wss://host" / "ws://host"
  int port = 443;
  QString path = QStringLiteral("/socket/websocket");
  bool isDefaultHost = true;  // the built-in default gateway host
};

class IConnectionEnvironment {
 public:
  virtual ~IConnectionEnvironment() = default;

  virtual TJoinFacts JoinFacts() = 0;
  virtual TGatewayEndpoint GatewayEndpoint() = 0;

  // What a peer envelope says of this computer.
  virtual QString ComputerName() = 0;
  virtual QString LanAddress() = 0;
  virtual QString OrganizationName() = 0;

  // Identity of this computer.
  virtual QString OwnId() = 0;
  virtual QString OwnGuid() = 0;
  virtual QString HostPassword() = 0;
  virtual QString HostPasswordMode() = 0;  // "A" automatic, "C" custom
  virtual void SetPublicAddress(const QString& ip) = 0;
  virtual QString PublicAddress() = 0;

  // A setting of the user database ("AllowOnlyViewing", "NeedAuthToConn", ...).
  virtual QString Setting(const QString& key) = 0;

  // Tokens of the system database.
  virtual QString GetToken(const QString& user, const QString& scope) = 0;
  virtual bool InsertToken(const QString& user, const QString& token, int expiresIn, const QString& scope) = 0;
  virtual CT_TTokenRestApiInfo GetTokenRestApi(const QString& user, const QString& scope) = 0;
  // The account user of "CurrentMA" (or the window's temporary account).
  virtual QString CurrentAccountUser() = 0;

  // ICE servers: the endpoint file's own list wins over the login response's.
  virtual bool CustomIceServers() = 0;
  virtual QString RegionalTurnHost() = 0;
  virtual void SetIceServers(const CT_IceServerDict& servers) = 0;
  // The default ICE servers in force (from the endpoint file or the login response).
  virtual CT_IceServerDict IceServers() = 0;

  // Facts of the process and the machine.
  virtual bool IsInternetConnected() = 0;
  virtual int IdleSeconds() = 0;
  virtual bool StartedByService() = 0;
  virtual bool RunningAsSystem() = 0;
  virtual bool MultiUser() = 0;
  virtual QString WindowsUserName() = 0;
  virtual int DebugViewerPid() = 0;
  virtual bool WebSocketTrace() = 0;
  virtual QString LogFolder() = 0;
  virtual QString ProductName() = 0;
  virtual QString ProgramVersionText() = 0;
  virtual qint64 ProgramVersionNumber() = 0;

  // Connection codes and the ID/IP policy.
  virtual bool CheckConnectionCODE(const QString& code, QString& id) = 0;
  virtual bool IsIDOrIPAllowed(const QString& id, const QString& ip) = 0;

  // The constant mixed into the join's "control" digest.
  virtual QString ProofConstant() = 0;

  // A user-visible text, translated; "@1", "@2" replaced by the values.
  virtual QString Translate(const QString& text, const QStringList& values = {}) = 0;
};
