#pragma once
// The handle through which the session component reaches a viewer control. The component
// keeps viewers by shared reference and calls them from its workers, while the control is
// a widget its window frees: the handle forwards each call to the control while it is
// attached and does nothing (returns the empty value) once the control has cut it.
//
// Detach() is called by the control's destructor on the user-interface thread; it waits
// for the calls under way. That wait is short because no call of the control waits for
// the user-interface thread. Calls may nest (a call that leads back into the handle).
//
// The host record lives here, not in the control: the component holds a reference to it
// beyond the call that handed it out, and the record must outlive the control for that.

#include "engine/core/host_pc.h"
#include "engine/session/mrtc_interfaces.h"

#include <condition_variable>
#include <mutex>

class TWinViewerLink final : public IWinViewer {
 public:
  explicit TWinViewerLink(IWinViewer* viewer);
  // Cuts the link and waits until no call is under way. After it, every call is a no-op.
  void Detach();
  bool Attached() const;
  THostPC& HostRecord() { return host_; }

  QString GetID() const override;
  TPeerRef Peer() const override;
  void SetPeer(const TPeerRef& peer) override;
  void SetDesktopControl(IDesktopControl* control) override;
  bool Active() const override;
  ViewerStatus Status() const override;
  void SetStatus(ViewerStatus status) override;
  bool MonitorChanged() const override;
  void SetMonitorChanged(bool value) override;
  bool ChangingScreen() const override;
  void SetChangingScreen(bool value) override;
  void SetCFreezeCheck(int value) override;
  void SetReconnectAttempt(int value) override;
  QDateTime LastContact() const override;
  void SetLastContact(const QDateTime& value) override;
  int DesktopHostWidth() const override;
  int DesktopHostHeight() const override;
  bool isRDPGUI() const override;
  void SetisRDPGUI(bool value) override;
  void SetisRDPSession(bool value) override;
  void SetOnlyViewing(bool value) override;
  void SetFileSharing(bool value) override;
  void SetAltKeyboard(bool value) override;
  void SetCapsLockActive(bool value) override;
  int ActiveMonitor() const override;
  void SetActiveMonitor(int value) override;
  TScreenInfoIcon ScreeCursroInfo() const override;
  void SetScreeCursroInfo(const TScreenInfoIcon& value) override;
  THostPC& HostPC() override { return host_; }
  QString AccountID() const override;
  void SetDesktop(int width, int height) override;
  void SetFrame(const TMRTCFrameRef& frame) override;
  void SetScreenResolutions(const TMRTCScreenResolutions& resolutions) override;
  void DisconnectedByTheHost(TReasonsToDisconnect reason) override;
  void ConnectionFailed() override;
  void DoChangeMonitorResolution(int width, int height) override;
  void DoReceiveMonitorsInfo(int numMonitors, int activeMonitor) override;
  void SetFileList(const QStringList& lines) override;
  void RemovedFile(const QString& path) override;
  void RemovedFiles(const QStringList& paths) override;
  void AddDirectoryToFileBrowser(const QString& path) override;
  void SendPathToForm(const QString& path) override;

 private:
  // Enters a call: the viewer while attached (the call must then be left), else nullptr.
  IWinViewer* enter() const;
  void leave() const;
  template <typename R, typename F>
  R forward(R fallback, F&& call) const;
  template <typename F>
  void forward(F&& call) const;

  mutable std::mutex lock_;  // viewer_, calls_
  mutable std::condition_variable idle_;
  IWinViewer* viewer_;
  mutable int calls_ = 0;
  THostPC host_;
};
