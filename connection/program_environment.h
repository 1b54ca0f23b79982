#pragma once
// The connection controller's view of the running program: identity and settings from the
// local databases and globals, endpoints from the start-up state, facts of the machine from the
// platform layer. What only the main window knows (screen and monitors) it sets here.
//
// The facts set by the window and the public address are guarded by factsLock_; everything
// else is read through the thread-safe globals of the foundation.

#include <QString>
#include <mutex>

#include "connection/connection_environment.h"

class TProgramEnvironment : public IConnectionEnvironment {
 public:
  TProgramEnvironment() = default;

  // The primary screen and the monitors, as the main window sees them.
  void SetDisplayFacts(int screenWidth, int screenHeight, int monitors, int activeMonitor);
  // The account the window is switching to ("user|stored password"); empty: the setting.
  void SetTemporaryAccount(const QString& currentMA);

  TJoinFacts JoinFacts() override;
  TGatewayEndpoint GatewayEndpoint() override;
  QString ComputerName() override;
  QString LanAddress() override;
  QString OrganizationName() override;
  QString OwnId() override;
  QString OwnGuid() override;
  QString HostPassword() override;
  QString HostPasswordMode() override;
  void SetPublicAddress(const QString& ip) override;
  QString PublicAddress() override;
  QString Setting(const QString& key) override;
  QString GetToken(const QString& user, const QString& scope) override;
  bool InsertToken(const QString& user, const QString& token, int expiresIn, const QString& scope) override;
  CT_TTokenRestApiInfo GetTokenRestApi(const QString& user, const QString& scope) override;
  QString CurrentAccountUser() override;
  bool CustomIceServers() override;
  QString RegionalTurnHost() override;
  void SetIceServers(const CT_IceServerDict& servers) override;
  CT_IceServerDict IceServers() override;
  bool IsInternetConnected() override;
  int IdleSeconds() override;
  bool StartedByService() override;
  bool RunningAsSystem() override;
  bool MultiUser() override;
  QString WindowsUserName() override;
  int DebugViewerPid() override;
  bool WebSocketTrace() override;
  QString LogFolder() override;
  QString ProductName() override;
  QString ProgramVersionText() override;
  qint64 ProgramVersionNumber() override;
  bool CheckConnectionCODE(const QString& code, QString& id) override;
  bool IsIDOrIPAllowed(const QString& id, const QString& ip) override;
  QString ProofConstant() override;
  QString Translate(const QString& text, const QStringList& values) override;

 private:
  // "user|stored password" in force: the temporary account, else the setting.
  QString currentMA();

  std::mutex factsLock_;
  int screenWidth_ = 0;
  int screenHeight_ = 0;
  int monitors_ = 1;
  int activeMonitor_ = 0;
  QString temporaryAccount_;
  QString publicAddress_;
};
