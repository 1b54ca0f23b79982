#pragma once
// Host-side ports that do nothing, for window tests that need a window but no session: the
// program itself never makes a window without the real ones.

#include "mainwindow/main_window_ports.h"
#include "mainwindow/primary_form.h"

class TNullHostSession : public IHostSessionPort {
 public:
  void Configure(const THostSessionSettings& s) override { settings = s; }
  void SetPassword(const QString& p) override { password = p; }
  void SetAllowChangeResolution(bool a) override { allowChangeResolution = a; }
  void SetDebugOn(bool on) override { settings.debugOn = on; }
  QList<CT_Monitor> MonitorInfo() override { return {}; }
  int ControllerCount() override { return 0; }
  void SendMonitorsUpdate(int) override {}
  void SendChangeResolution(int, int) override {}
  void StartSendFileToControlPrinter() override { stopped = false; }
  void StopSendFileToControlPrinter() override { stopped = true; }
  bool StopSendFileControlPrinter() override { return stopped; }
  bool SecureSendPackToPeer(const QString&, TPackType, const QString&, uint64_t&, bool, const QByteArray&,
                            int) override {
    return false;
  }
  THostSessionSettings settings;
  QString password;
  bool allowChangeResolution = true;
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
  bool Register(std::function<void(int)>, QString* error) override {
    if (error) *error = QStringLiteral("no logon-session notifications in this test");
    return false;
  }
  void Unregister() override {}
};

// The window's required hooks to the connection controller, doing nothing: for a window under
// test that has no controller.
inline void GiveNullControllerHooks(TPrimaryFormEnvironment& env) {
  if (!env.sendClipboardTextToPeers) env.sendClipboardTextToPeers = [](const QString&) {};
  if (!env.sendClipboardFilesToPeers) env.sendClipboardFilesToPeers = [](const QString&, bool) {};
  if (!env.sendFileToControlPrinter) env.sendFileToControlPrinter = [](const QString&) { return false; };
  if (!env.closeControllerConnection) env.closeControllerConnection = [](const QString&) {};
}
