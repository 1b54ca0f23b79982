#pragma once
// The window's host-side ports over the engine's session component and its file transfer,
// the ones the connection controller makes when a session first needs them.
//
// The component does not exist while the program is idle, so what the window sets before
// (the paths, the debug flag, the recorder library, the access password, whether a controller
// may change the resolution) is kept and given to the component when it is made; a query
// answers as an idle host would, and a send with no session fails and is logged.
//
// Everything here runs on the user-interface thread, where the component is made and goes.

#include <functional>
#include <memory>
#include <optional>

#include "mainwindow/main_window_ports.h"

class TMRTCDesktopControl;
class TMRTCFileTransfer;

// Where the adapters find the component and its transfer: filled by the one that makes them
// (TLazyDesktopControl) and emptied before they go.
class THostSessionSlot {
 public:
  TMRTCDesktopControl* Component() const { return component_; }
  TMRTCFileTransfer* Transfer() const { return transfer_; }
  void Made(TMRTCDesktopControl& component, TMRTCFileTransfer& transfer);
  void Gone();
  // Raised by Made, in the order added.
  void OnMade(std::function<void(TMRTCDesktopControl&, TMRTCFileTransfer&)> handler);

 private:
  TMRTCDesktopControl* component_ = nullptr;
  TMRTCFileTransfer* transfer_ = nullptr;
  QList<std::function<void(TMRTCDesktopControl&, TMRTCFileTransfer&)>> onMade_;
};

class TControllerHostSession : public IHostSessionPort {
 public:
  explicit TControllerHostSession(std::shared_ptr<THostSessionSlot> slot);

  void Configure(const THostSessionSettings& settings) override;
  void SetPassword(const QString& password) override;
  void SetAllowChangeResolution(bool allow) override;
  void SetDebugOn(bool on) override;
  QList<CT_Monitor> MonitorInfo() override;
  int ControllerCount() override;
  void SendMonitorsUpdate(int activeMonitor) override;
  void SendChangeResolution(int width, int height) override;
  void StartSendFileToControlPrinter() override;
  void StopSendFileToControlPrinter() override;
  bool StopSendFileControlPrinter() override;
  bool SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt, uint64_t& datachannel,
                            bool CreateDataChannel, const QByteArray& msg_data, int MSTimeOut) override;

 private:
  void apply(TMRTCDesktopControl& component);
  std::shared_ptr<THostSessionSlot> slot_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // the slot's handler checks it
  std::optional<THostSessionSettings> settings_;
  std::optional<QString> password_;
  std::optional<bool> allowChangeResolution_;
  std::optional<bool> debugOn_;
  // The print stop asked for before any session: nothing to stop, but asked is asked.
  bool printStopped_ = false;
};

class TControllerFileTransfer : public IFileTransferPort {
 public:
  explicit TControllerFileTransfer(std::shared_ptr<THostSessionSlot> slot);

  void Configure(const QString& logPath, bool logActive, bool debugOn, const QString& tempPath) override;
  void SetDebugOn(bool on) override;
  void StopTransferFile(const QString& idFile, char ListType, char Caller) override;
  void StopTransferDragAndDropFile(const QString& idFile) override;
  void StartThreadPrepareToRequestRemoteFiles(const QStringList& FilesList, const QString& idHost,
                                              const QString& DestPath, const QString& DeviceType, bool OnFileTransfer,
                                              bool Clipboard) override;

 private:
  struct Settings {
    QString logPath;
    bool logActive = true;
    QString tempPath;
  };
  void apply(TMRTCFileTransfer& transfer);
  std::shared_ptr<THostSessionSlot> slot_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::optional<Settings> settings_;
  std::optional<bool> debugOn_;
};
