/*
 * These ports answer the window from constants: commands mostly drop their arguments, and queries
 * give zero, false or an empty value. State is kept in two places: the host session port records
 * what the window last set, for a test to read back, and the printer monitor remembers its active
 * flag. Calls that can fail do so at once, so the window under test takes its failure paths
 * without waiting. The function at the end fills the environment's empty controller hooks with
 * do-nothing ones.
 */
#pragma once
// Ports that do nothing, for window tests that need a window but no session, no gateway or no
// print system: the program itself never makes a window without the real ones.

#include "mainwindow/main_window_ports.h"
#include "mainwindow/primary_form.h"

class TNullHostSession : public IHostSessionPort {
 public:
  // Replaces the whole stored struct, so a debug flag set earlier through SetDebugOn is
  // overwritten by the one in the new settings.
  void Configure(const THostSessionSettings& s) override { settings = s; }
  void SetPassword(const QString& p) override { password = p; }
  void SetAllowChangeResolution(bool a) override { allowChangeResolution = a; }
  void SetDebugOn(bool on) override { settings.debugOn = on; }
  // An empty list agrees with the zero from ControllerCount.
  QList<CT_Monitor> MonitorInfo() override { return {}; }
  int ControllerCount() override { return 0; }
  void SendMonitorsUpdate(int) override {}
  void SendChangeResolution(int, int) override {}
  // Start and stop only flip one flag. StopSendFileToControlPrinter is the command that sets it,
  // while the similarly named StopSendFileControlPrinter is the query that reads it.
  void StartSendFileToControlPrinter() override { stopped = false; }
  void StopSendFileToControlPrinter() override { stopped = true; }
  bool StopSendFileControlPrinter() override { return stopped; }
  // Refuses every pack and leaves the uint64_t reference untouched, so the caller keeps whatever
  // value it passed in.
  bool SecureSendPackToPeer(const QString&, TPackType, const QString&, uint64_t&, bool, const QByteArray&,
                            int) override {
    return false;
  }
  THostSessionSettings settings;
  QString password;
  bool allowChangeResolution = true;
  // False until the first stop request; a later start clears it again.
  bool stopped = false;
};

class TNullFileTransfer : public IFileTransferPort {
 public:
  void Configure(const QString&, bool, bool, const QString&) override {}
  void SetDebugOn(bool) override {}
  void StopTransferFile(const QString&, char, char) override {}
  void StopTransferDragAndDropFile(const QString&) override {}
  void StartThreadPrepareToRequestRemoteFiles(const QStringList&, const QString&, const QString&, const QString&, bool,
                                              bool) override {}
};

class TNullSessionEvents : public ISessionEventSource {
 public:
  // The handler is neither stored nor called. The error text is optional: a null pointer is
  // skipped and the result is still false.
  bool Register(std::function<void(int)>, QString* error) override {
    if (error) *error = QStringLiteral("no logon-session notifications in this test");
    return false;
  }
  void Unregister() override {}
};

class TNullRtcClient : public IRtcClientPort {
 public:
  int CountPeer() override { return 0; }
  // The peer reference is not written, so its content means nothing after the false result.
  bool GetPeer(const QString&, TPeerRef&) override { return false; }
  void SessionNumber(int) override {}
};

// A gateway link that never connects and connects nobody.
class TNullGateway : public IGatewayPort {
 public:
  void ConnectToGateway() override {}
  // Reports success because the link is already down, in agreement with ClientStatus and
  // Disconnected.
  bool DisconnectFromGateway(CT_TReasonsToDisconnect) override { return true; }
  CT_TClientState ClientStatus() override { return CT_TClientState::Disconnected; }
  bool Disconnected() override { return true; }
  bool UpdateLogin() override { return false; }
  bool UpdateDisplaySettings() override { return false; }
  void SendToSocketServer(const QString&) override {}
  void Answer(const QString&) override {}
  void SetProxy(const TGatewayProxy&) override {}
  bool AddHostToAddressBook(const QString&, const QString&, const QString&) override { return false; }
  void RemoveHostFromAddressBook(const QString&) override {}
  void ConnectToHost(const QString&, const QString&, const QString&, const QString&, const QString&, const QString&,
                     const QString&, const QString&) override {}
  // SetLastHostPwd stores nothing, so this stays empty even right after a password was set for the
  // same host.
  QString GetLastHostPwd(const QString&) override { return {}; }
  void SetLastHostPwd(const QString&, const QString&, const QString&) override {}
  void ConnectionWithConnectCODE(const QString&, const QString&, const QString&) override {}
  void ConnectionWithInviteCODE(const QString&, const QString&, const QString&, const QString&, const QString&,
                                const QString&) override {}
  bool SendInviteToSession(const QStringList&, const QString&, const QString&, bool, bool, bool, bool) override {
    return false;
  }
  void AskAndSendInviteToConnect(const QString&) override {}
  bool SendInviteToConnect2(const QString&) override { return false; }
  QString PublicAddress() override { return {}; }
  void WakeOnLan(const QString&, const QString&, const QString&, const QStringList&, bool) override {}
  void OpenInbox() override {}
  bool AutoAddToBook(const QString&, const QString&, const QString&) override { return false; }
};

// A print system with no queues: nothing is ever taken.
class TNullPrinterMonitor : public IPrinterJobMonitor {
 public:
  // The flag is only reported back through Active; TakeJobDocument refuses jobs whether it is set
  // or not.
  void SetActive(bool a) override { active_ = a; }
  bool Active() const override { return active_; }
  void TakeJobDocument(const TPrinterJobEvent&, const QString&,
                       std::function<void(bool taken, const QString& error)> done) override {
    // Runs inside the call, before TakeJobDocument returns, so the caller's state must be ready
    // for the callback by then. The callback must hold a target, since calling an empty
    // std::function throws.
    done(false, QStringLiteral("no print system"));
  }
  void CancelJob(const TPrinterJobEvent&) override {}

 private:
  bool active_ = false;
};

// The window's required hooks to the connection controller, doing nothing: for a window under
// test that has no controller.
inline void GiveNullControllerHooks(TPrimaryFormEnvironment& env) {
  // Only empty hooks are filled, so a test can install its own recording hook first and keep it
  // through this call.
  if (!env.sendClipboardTextToPeers) env.sendClipboardTextToPeers = [](const QString&) {};
  if (!env.sendClipboardFilesToPeers) env.sendClipboardFilesToPeers = [](const QString&, bool) {};
  // This hook returns a result, and false tells the window that the file was not accepted.
  if (!env.sendFileToControlPrinter) env.sendFileToControlPrinter = [](const QString&) { return false; };
  if (!env.closeControllerConnection) env.closeControllerConnection = [](const QString&) {};
}
