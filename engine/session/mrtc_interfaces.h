#pragma once
// The shared vocabulary of the session subsystem: packet kinds, peer events, reasons a
// host closes a viewer, a selectable resolution, the states of a print file, and the
// two interfaces through which the parts of a session reach each other:
//  - IDesktopControl: the session component as the viewer control, the input queue,
//    the file transfer and the engine see it;
//  - IWinViewer: what the session component needs of the viewer control of one host
//    on the controlling side.

#include "engine/core/file_control.h"
#include "engine/core/host_pc.h"
#include "engine/core/mrtc_frame.h"
#include "engine/core/mrtc_utils.h"
#include "engine/core/peer.h"
#include "engine/core/viewer_status.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <cstdint>

class IFileTransfer;
class TWebRtcClientVcl;

// The kinds of packets the guarded sender writes.
enum class TPackType { PkT_TXT = 0, PkT_CLipTXT, PkT_ClipFile, PkT_FileChunk, PkT_Icon, PkT_DesktopEvent };

// What OnPeerEvent reports.
enum class TPerrEvent { TPE_Msg = 0, TPE_Frame, TPE_DropPath };

// Why a host closed the session of a controller.
enum class TReasonsToDisconnect {
  toUpdate = 0,
  toRestart,
  toDisconnect,
  toIstallService,
  toChangeDisplaySettings,
  toRestartSystem
};

// The state of one print file.
enum class TFileToPrintStatus { Queded = 0, Sending, Error, Aborted, Complete };

// One resolution a controller may choose for the host's active monitor.
struct TMRTCScreenResolution {
  QString id;
  QString Name;  // width + "x" + height
  bool operator==(const TMRTCScreenResolution&) const = default;
};
using TMRTCScreenResolutions = QList<TMRTCScreenResolution>;

class IDesktopControl;

// The viewer control of one host on the controlling side, as the session component
// drives it. The session component calls it from the engine's threads and its own
// workers; an implementation reaches its widgets through the user-interface thread.
class IWinViewer {
 public:
  virtual ~IWinViewer() = default;

  virtual QString GetID() const = 0;
  virtual TPeerRef Peer() const = 0;
  virtual void SetPeer(const TPeerRef& peer) = 0;
  // Weak: the session component outlives none of its viewers' calls into it.
  virtual void SetDesktopControl(IDesktopControl* control) = 0;

  virtual bool Active() const = 0;
  virtual ViewerStatus Status() const = 0;
  virtual void SetStatus(ViewerStatus status) = 0;
  virtual bool MonitorChanged() const = 0;
  virtual void SetMonitorChanged(bool value) = 0;
  virtual bool ChangingScreen() const = 0;
  virtual void SetChangingScreen(bool value) = 0;
  virtual void SetCFreezeCheck(int value) = 0;
  virtual void SetReconnectAttempt(int value) = 0;
  virtual QDateTime LastContact() const = 0;
  virtual void SetLastContact(const QDateTime& value) = 0;
  virtual int DesktopHostWidth() const = 0;
  virtual int DesktopHostHeight() const = 0;
  virtual bool isRDPGUI() const = 0;
  virtual void SetisRDPGUI(bool value) = 0;
  virtual void SetisRDPSession(bool value) = 0;
  virtual void SetOnlyViewing(bool value) = 0;
  virtual void SetFileSharing(bool value) = 0;
  virtual void SetAltKeyboard(bool value) = 0;
  virtual void SetCapsLockActive(bool value) = 0;
  virtual int ActiveMonitor() const = 0;
  virtual void SetActiveMonitor(int value) = 0;
  virtual TScreenInfoIcon ScreeCursroInfo() const = 0;
  virtual void SetScreeCursroInfo(const TScreenInfoIcon& value) = 0;
  // The host record; its number of monitors and address-book flag are written here.
  virtual THostPC& HostPC() = 0;
  // The identifier of the cloud account the viewer's operator belongs to.
  virtual QString AccountID() const = 0;

  virtual void SetDesktop(int width, int height) = 0;
  // A decoded frame, shared: the viewer may keep it as long as it draws it.
  virtual void SetFrame(const TMRTCFrameRef& frame) = 0;
  virtual void SetScreenResolutions(const TMRTCScreenResolutions& resolutions) = 0;
  virtual void DisconnectedByTheHost(TReasonsToDisconnect reason) = 0;
  virtual void ConnectionFailed() = 0;
  // Raise the viewer's OnChangeMonitorResolution / OnReceiveMonitorsInfo when assigned.
  virtual void DoChangeMonitorResolution(int width, int height) = 0;
  virtual void DoReceiveMonitorsInfo(int numMonitors, int activeMonitor) = 0;

  // The remote file browser of the viewer (nothing when it has none).
  virtual void SetFileList(const QStringList& lines) = 0;
  virtual void RemovedFile(const QString& path) = 0;
  virtual void RemovedFiles(const QStringList& paths) = 0;
  virtual void AddDirectoryToFileBrowser(const QString& path) = 0;
  virtual void SendPathToForm(const QString& path) = 0;
};

// The session component as the rest of the session subsystem reaches it.
class IDesktopControl {
 public:
  virtual ~IDesktopControl() = default;

  virtual QString GetID() const = 0;
  virtual QString GetPassword() const = 0;
  virtual TPeerRef GetPeer(const QString& id) const = 0;
  virtual TWebRtcClientVcl* GetClientWebRTC() const = 0;
  virtual QString TemporaryPath() const = 0;
  virtual QString TemporaryClipPath() const = 0;
  virtual QString WinUserName() const = 0;
  virtual bool DebugOn() const = 0;
  virtual void WriteLog(const QString& msg, bool error, bool writeHowever) = 0;

  // The guarded sender: false at once for an unknown peer or one whose connection is
  // closed, disconnected or failed; otherwise retried every 50 ms until MSTimeOut.
  virtual bool SecureSendPackToPeer(const QString& idPeer, TPackType sendType, const QString& msgTxt,
                                    kovr_handle& datachannel, bool createDataChannel, const QByteArray& msgData,
                                    int msTimeOut) = 0;
  // A long clipboard text (UTF-16LE) in pieces the peer puts together; false when a piece
  // was not taken in time.
  virtual bool SecureSendClipboardToPeer(const QString& idPeer, const QByteArray& data, int msTimeOut) = 0;
  // The peer handles file chunks in order on a single worker (per peer, not shared).
  virtual bool IsNewProcedure(const QString& idPeer) const = 0;

  virtual bool ResetCalltoReconnect(const QString& id, bool sendClosingMSG) = 0;
  virtual void ReqCloseCall(const QString& id) = 0;
  virtual void SetControlAlive(const QString& idPeer) = 0;
  virtual void DoOnPeerEvent(const QString& idPeer, TPerrEvent event) = 0;
  virtual QPoint TranslateCoordinatesOnActiveMonitor(int x, int y) const = 0;
  virtual bool VideRecorderDLL_Loaded() const = 0;

  // Host side.
  virtual QString GetMSGInfoActiveMonitor() = 0;
  virtual void ChangeActiveMonitor(int numMonitor, bool force) = 0;
  virtual void SendMonitorResolutions(const QString& idPeer) = 0;
  virtual void SendGUIStatus(const QString& idPeer) = 0;
  virtual void SendHostInfo(const QString& idPeer) = 0;
  virtual void RestartStreaming() = 0;
  virtual QByteArray GetClibBoard() = 0;
  virtual void DoSendClipboard(const QString& idPeer) = 0;

  // Controller side.
  virtual void ChangingMonitor(const QString& idPeer) = 0;
  virtual void SetViewerMonitor(const QString& idPeer, int width, int height, int activeMonitor,
                                bool isRDPSession) = 0;
  virtual void SetScreenResolutions(const QString& idPeer, const TMRTCScreenResolutions& resolutions) = 0;
  virtual void SetMonitorsInfo(const QString& idPeer, int numMonitors, int activeMonitor,
                               const TMRTCScreenResolutions& resolutions) = 0;
  virtual void ViewerOnChangeMonitorResolution(const QString& idPeer, int width, int height) = 0;
  virtual void SetGUIState(const QString& idPeer, bool isOn) = 0;
  virtual void SetCursorView(const QString& idPeer, const QString& cursorType, const QPoint& position,
                             bool isGUIActive, bool altKeyboard, bool capsLockActive, bool isExplorerEX) = 0;
  virtual void DoOnReceiveClipboard(const QString& idPeer, const QString& clipboardFormat) = 0;

  // Senders of the device commands (a host whose device is a phone or tablet).
  virtual void SendHomeToDevice(const TPeerRef& peer) = 0;
  virtual void SendLockToDevice(const TPeerRef& peer) = 0;
  virtual void SendPowerToDevice(const TPeerRef& peer) = 0;
  virtual void SendRecentsToDevice(const TPeerRef& peer) = 0;
  virtual void SendRotateScreen(const TPeerRef& peer) = 0;
  virtual void SendSettingsToDevice(const TPeerRef& peer) = 0;
  virtual void SendVolumeDownToDevice(const TPeerRef& peer) = 0;
  virtual void SendVolumeUpToDevice(const TPeerRef& peer) = 0;
  virtual void SendBackToDevice(const TPeerRef& peer) = 0;

  // Remote file operations the viewer's file browser asks of a host (nothing when the peer
  // is not known); the host's answers reach the viewer of that host.
  virtual void GetFileList(const QString& IdRemte, const QString& Folder) = 0;
  virtual void RenameFileOrDir(const QString& idDest, const QString& OldName, const QString& NewName) = 0;
  // FilePath: up to eight entries separated by "<", a folder marked by a "." in front.
  virtual void DeleteFileOrDir(const QString& idDest, const QString& FilePath) = 0;
  virtual void DeleteFilesOrDirectory(const QString& idDest, const QStringList& ListTodelete) = 0;
  virtual void DeleteFilesOrDirectoryOO(const QString& idDest, const QStringList& ListTodelete) = 0;
  virtual void Makedir(const QString& idDest, const QString& Dir) = 0;

  // The file-transfer component the session drives (nullptr, false or nothing without one).
  virtual IFileTransfer* getFileTransfer() const = 0;
  virtual void RequestFile(int32_t LungChunk, const QString& idDest, const QString& FileName, int64_t FileSize,
                           const QString& DestPath, const QString& SourceDevice, const QString& DestDevice,
                           int32_t Attempt, char CallerType, bool OnFileTransfer, bool OnClipboard) = 0;
  virtual bool WriteFileChunk(const QString& idFile, const QByteArray& Buff, int32_t Chunk, char CallerType,
                              QString& Compression) = 0;
  virtual TMRTCFileTrasnferStatus FileTransferStatus(const QString& idFile, char CallerType) = 0;
  virtual void ReqFileChunk(const QString& idDest, const QString& idFile, char CallerType, int32_t NumChunk) = 0;
  virtual void DoStopTransferFile(const QString& idFile) = 0;
};
