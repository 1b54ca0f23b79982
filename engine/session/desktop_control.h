#pragma once
// The session component: one class for both ends of a remote-desktop session.
//
// Host side (the main program): it registers every connected controller, streams the
// screen while at least one is connected, runs the cursor thread that sends the cursor
// to them and drops the ones that are gone, queues their input for the input worker and
// answers their text commands. Controller side (the desktop viewer): it keeps one viewer
// per host and routes that host's frames, cursor, monitor data and connection state to
// it. Every message from a peer passes the peer policy gate (peer_policy.h) first.
//
// Threads:
//  - the user-interface thread sets it up, adds peers, registers viewers and tears it down;
//    registering, closing and marking controllers never wait for `_CS` there: they move to
//    the component's workers;
//  - the engine library's threads deliver status changes (handled at once), input packets
//    (queued for the input worker) and everything else, which goes to the component's
//    workers (session_worker.h) keyed by peer, so the messages of one peer keep their
//    order and an engine thread never waits for a handler;
//  - the cursor thread (one serving at a time, TTSendMouseCursorInfo, session_streaming.h);
//  - the input worker (TTDesktopEvent).
// Locks: `_CS` (re-entrant) guards `_Controls`; `viewersLock_` guards `_DesktopViewers`;
// `monitorsLock_` the monitor list; `pendingLock_` the controllers whose registration is
// queued. No event is raised while one of them is held.
//
// Three concerns with state of their own are owned parts, and the calls here forward to
// them: the host's stream with its cursor threads, the local input lock and the stream's
// own lock (TSessionStreaming, session_streaming.h); remote printing with its lock and
// watch thread (TSessionPrinting, session_printing.h); the remote file operations
// (TSessionRemoteFiles, session_remote_files.h).
//
// Teardown: the destructor shuts the engine's callbacks into this object, stops the
// cursor threads and the workers and waits for them (delivering the user-interface
// thread's events meanwhile, so a worker inside a synchronised event can finish), and only
// then frees what they used.

#include "engine/core/ice_servers.h"
#include "engine/core/mrtc_txt_log.h"
#include "engine/core/mrtc_utils.h"
#include "engine/core/peer.h"
#include "engine/session/control_connected.h"
#include "engine/session/file_transfer.h"
#include "engine/session/monitor_list.h"
#include "engine/session/mrtc_interfaces.h"
#include "engine/session/peer_policy.h"
#include "engine/session/remote_printing.h"
#include "engine/session/session_printing.h"
#include "engine/session/session_remote_files.h"
#include "engine/session/session_streaming.h"
#include "engine/session/session_file_hooks.h"
#include "engine/session/text_command.h"

#include <QMap>
#include <QObject>
#include <QSize>
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class IDisplayBackend;
class TControlPC;
class TMRTCDesktopControl;
class TSerialTaskRunner;
class TTDesktopEvent;
class TWebRtcClientVcl;
struct TSessionCallbackGate;

class TMRTCDesktopControl : public IDesktopControl, public IFileTransferSession {
 public:
  // Milliseconds of the guarded sends, the cursor pass and the other fixed waits.
  static constexpr int kSendTimeoutMs = 3000;
  static constexpr int kSendRetryMs = 50;
  static constexpr int kCursorPassMs = TSessionStreaming::kCursorPassMs;
  static constexpr int kChangingScreenWaitMs = 500;
  static constexpr int kRestartPauseMs = TSessionStreaming::kRestartPauseMs;
  static constexpr int kAfterDeleteEventMs = TSessionStreaming::kAfterDeleteEventMs;
  static constexpr int kClipboardPieceBytes = 63000;
  // How long a close request may wait for its channel to pass it on.
  static constexpr int kFlushTimeoutMs = 1000;
  static constexpr int kFlushStepMs = 10;
  // A controller asks for one print chunk again when it has not arrived whole in this time,
  // and gives the file up after this many requests for one chunk.
  static constexpr int kPrintChunkTimeoutMs = TSessionPrinting::kPrintChunkTimeoutMs;
  static constexpr int kPrintChunkAttempts = TSessionPrinting::kPrintChunkAttempts;

  TMRTCDesktopControl();
  ~TMRTCDesktopControl() override;
  TMRTCDesktopControl(const TMRTCDesktopControl&) = delete;
  TMRTCDesktopControl& operator=(const TMRTCDesktopControl&) = delete;

  // ---- configuration -------------------------------------------------------------
  // Binds the client's events to this component (nullptr is ignored). Set once, before
  // the client is activated.
  void SetClientWebRTC(TWebRtcClientVcl* client);
  TWebRtcClientVcl* ClientWebRTC() const { return _ClientWebRTC; }
  // The host's displays (monitors, modes, power, keyboard layout). Without one the
  // component uses the X display of $DISPLAY.
  void SetDisplayBackend(std::shared_ptr<IDisplayBackend> display);
  // Makes the cursor source of each cursor thread, on that thread. Without one the
  // cursor thread reads no cursor and only keeps the controllers' list.
  void SetCursorSourceFactory(std::function<std::unique_ptr<ICursorSource>()> factory);
  // Reads the local clipboard's text; without one the application's clipboard is read on
  // the user-interface thread.
  void SetClipboardReader(std::function<QString()> reader);
  void SetFileHooks(const TSessionFileHooks& hooks);
  TTDesktopEvent* DesktopEventQueue() const { return _TDesktopEvent.get(); }

  void SetID(const QString& idRemote);
  QString Password() const;
  void SetPassword(const QString& value);
  QString Version() const { return _version; }
  bool InStreaming() const;
  bool Connected() const { return _Connected.load(); }
  QString LastClipPath() const;
  void SetLastClipPath(const QString& value);
  QString DesktopPath() const;
  void SetDesktopPath(const QString& value);
  void SetTemporaryPath(const QString& value);
  void SetTemporaryClipPath(const QString& value);
  void SetWinUserName(const QString& value);
  void SetDebugOn(bool value) { _debugOn.store(value); }
  bool LogActive() const { return _LogActive.load(); }
  void SetLogActive(bool value);
  QString LogPath() const;
  void SetLogPath(const QString& value);
  bool UseDXOnRemoteDesktop() const { return _UseDXOnRemoteDesktop.load(); }
  void SetUseDXOnRemoteDesktop(bool value);
  bool LockLocalInput() const { return streaming_->LockLocalInput(); }
  void SetLockLocalInput(bool value) { streaming_->SetLockLocalInput(value); }
  bool AllowChangeResolution() const { return _AllowChangeResolution.load(); }
  void SetAllowChangeResolution(bool value) { _AllowChangeResolution.store(value); }
  bool SendFileControlPrinterStopped() const { return printing_->SendFileControlPrinterStopped(); }
  QString IDControlLastAction() const;
  // The index of the streamed monitor.
  int ActiveMonitor() const { return activeMonitor_.load(); }
  // The monitor list, read again from the display.
  QList<MRTCMonitor> MonitorInfo();

  // ---- events (assign before Connect; raised on the threads named) ------------------
  std::function<void(const TControlConnected&)> OnAddControl;    // user-interface thread
  std::function<void(const QString& id)> OnDeleteControl;         // user-interface thread
  std::function<void(const QString& idPeer, const QString& msg)> OnReceiveChatMessage;
  std::function<void(int activeMonitor)> OnActiveMonitorChange;
  std::function<void(int activeMonitor)> OnStartStreaming;
  std::function<void(int activeMonitor)> OnStopStreaming;
  std::function<void(const QString& idPeer, const QString& msg)> OnReceiveCMDAppMessage;
  std::function<void(const QString& id, TPeerConnectionStatus state)> OnPeerConnectionStatusChange;
  std::function<void(const QString& id, const QString& idFile, const QString& titleDoc, TFileToPrintStatus status,
                     const QByteArray& fileToPrint)>
      OnReceiveFileToPrint;
  std::function<void(const QString& id, const QString& idFile, TFileToPrintStatus status, int progress, int toSend,
                     int sending)>
      OnSendingfileToPrint;
  std::function<void(const QString& id, TPerrEvent eventType)> OnPeerEvent;
  std::function<void(int activeMon, const TMRTCScreenResolution& screenSetting)> OnScreenResolutionChange;
  std::function<void(const TPeerRef& sender, const QString& clipbrdFormat, const QString& values)> OnReceiveClipboard;
  std::function<void(const TPeerRef& sender, bool allowControl, bool allowFileSharing)> OnReceiveRigths;

  // ---- session and peers ------------------------------------------------------------
  void Connect();
  void Disconnect();
  TPeerRef AddPeer(const QString& id, int32_t endpoint, bool isControl, int AtiveMonitor,
                   const TPeerValues& PeerValues);
  int GetCountPeers() const;
  void GetStats(const QString& id);

  // ---- controllers (host) -----------------------------------------------------------
  void AddControl(const TControlConnected& ControlConnected);
  void RemoveAllControls();
  // Ids of the registered controllers (a snapshot).
  QStringList ControlIds() const;
  bool ControlIsDisconnected(const QString& id) const;

  // ---- viewers (controller) ---------------------------------------------------------
  bool AddDViewer(const QString& id, const std::shared_ptr<IWinViewer>& DViewer);
  std::shared_ptr<IWinViewer> getViewer(const QString& id) const;
  int getViewersCount() const;
  std::shared_ptr<IWinViewer> RemoveViewer(const QString& id);
  void RemoveAllViewers(bool Free);
  std::shared_ptr<IWinViewer> CloseViewerCall(const QString& id, bool SendCloseMSG);

  // The client's OnStatusChanged.
  void ClientWebRTCOnStatusChanged(const TPeerRef& sender, TWebrtcState state);

  // ---- typed packets, clipboard and chat ---------------------------------------------
  bool SecureSendText(const QString& idPeer, const QString& text, int msTimeOut = kSendTimeoutMs);
  // data: UTF-16LE text, sent in pieces; false when a piece was not taken in time.
  bool SecureSendClipboardToPeer(const QString& idPeer, const QByteArray& data, int msTimeOut) override;
  void SendChatMessage(const QString& idDest, const QString& Msg);
  void ClientWebRTCReceiveClipBoard(const TPeerRef& sender, const QByteArray& data);
  void ClientWebRTCReceiveClipBoardHDROP(const TPeerRef& sender, const QByteArray& data);
  void ClientWebRTCReceiveChatMessage(const TPeerRef& sender, const QByteArray& data);

  // ---- screen streaming (session_streaming.h does the work), monitors and cursor ---------
  void StartStreaming(int ActiveMonitor) { streaming_->StartStreaming(ActiveMonitor); }
  void StopStreaming() { streaming_->StopStreaming(); }
  void LoadMonitorsInfo();
  bool ChangeDisplayMode(int numon, int idSetting, const TMRTCScreenResolution& ScreenResolution);
  void SendMonitorResolutions(const TPeerRef& peer);
  void SendMonitorsUpdate(int ActiveMonitor);
  void SendChangeResolution(int width, int heigth);
  // Switches the host's monitors off (false) or on (true).
  bool SetMonitorPower(bool on);
  void ClientWebRTCRenderFrame(bool local, const QString& id, int width, int height);
  void RenderFrame(const QString& id, int width, int height);
  void ClientWebRTCReceiveCustomScreenIcon(const TPeerRef& sender, const QByteArray& data);
  void SetVideoRecorderDLLPath(const QString& path);
  // The cursor thread serving now (tests): nullptr when none.
  const TTSendMouseCursorInfo* CursorThread() const { return streaming_->CursorThread(); }
  // Cursor threads that were told to stop and have not ended yet.
  int RetiredCursorThreadsRunning() const { return streaming_->RetiredCursorThreadsRunning(); }

  // ---- text commands ------------------------------------------------------------------
  // The dispatcher of every text command of a peer: on the user-interface thread it
  // moves to a worker; elsewhere it runs on the calling thread.
  void ClientWebRTCReceiveData(const TPeerRef& sender, const QString& data);
  bool SendRigthsToControl(const QString& id, bool OnlyWieving, bool ShareFiles);
  // Input packets of a controller: queued for the input worker when the gate allows them.
  void ReceiveDesktopEvent(const TPeerRef& sender, const QByteArray& data);
  // Waits until the workers have nothing left (tests, orderly stops).
  void WaitForWorkers();
  // The command text with what must never be written to a log (the invitation of
  // "Exec|CInvCon", which carries the sender's password) left out.
  static QString LogSafeCommand(const QString& data);

  // ---- remote file operations (session_remote_files.h does the work) -----------------------
  // Controller side: requests to a host.
  void GetFileList(const QString& IdRemte, const QString& Folder) override {
    remoteFiles_->GetFileList(IdRemte, Folder);
  }
  void RenameFileOrDir(const QString& idDest, const QString& OldName, const QString& NewName) override {
    remoteFiles_->RenameFileOrDir(idDest, OldName, NewName);
  }
  void DeleteFileOrDir(const QString& idDest, const QString& FilePath) override {
    remoteFiles_->DeleteFileOrDir(idDest, FilePath);
  }
  void DeleteFilesOrDirectory(const QString& idDest, const QStringList& ListTodelete) override {
    remoteFiles_->DeleteFilesOrDirectory(idDest, ListTodelete);
  }
  void DeleteFilesOrDirectoryOO(const QString& idDest, const QStringList& ListTodelete) override {
    remoteFiles_->DeleteFilesOrDirectoryOO(idDest, ListTodelete);
  }
  void Makedir(const QString& idDest, const QString& Dir) override { remoteFiles_->Makedir(idDest, Dir); }

  // ---- file transfer --------------------------------------------------------------------
  // Binds a transfer component both ways (nullptr unbinds); the owner keeps it alive until
  // it is unbound or this component is gone.
  void SetFileTransfer(TMRTCFileTransfer* value);
  TMRTCFileTransfer* FileTransfer() const { return _FileTransfer.load(); }
  IFileTransfer* getFileTransfer() const override { return _FileTransfer.load(); }
  void RequestFile(int32_t LungChunk, const QString& idDest, const QString& FileName, int64_t FileSize,
                   const QString& DestPath, const QString& SourceDevice, const QString& DestDevice, int32_t Attempt,
                   char CallerType, bool OnFileTransfer, bool OnClipboard) override;
  bool WriteFileChunk(const QString& idFile, const QByteArray& Buff, int32_t Chunk, char CallerType,
                      QString& Compression) override;
  TMRTCFileTrasnferStatus FileTransferStatus(const QString& idFile, char CallerType) override;
  void ReqFileChunk(const QString& idDest, const QString& idFile, char CallerType, int32_t NumChunk) override;
  void DoStopTransferFile(const QString& idFile) override;

  // ---- remote printing (session_printing.h does the work) -----------------------------------
  // Host: offers a spooled file to a controller; true when the offer was started.
  bool SendFileToControlPrinter(const QString& idControl, const QString& filename) {
    return printing_->SendFileToControlPrinter(idControl, filename);
  }
  void StartSendFileToControlPrinter() { printing_->StartSendFileToControlPrinter(); }
  // Host: aborts every print file (one "AFTP" per controller) and deletes the spooled copies.
  void StopSendFileToControlPrinter() { printing_->StopSendFileToControlPrinter(); }
  bool SendChunkOfFileToPrint(const QString& idFile, int chunk, const QString& idPeer) {
    return printing_->SendChunkOfFileToPrint(idFile, chunk, idPeer);
  }
  // Controller: tells a host how a print file ended; nothing when the peer is nil.
  void SendPrintFileState(const QString& idFile, const TPeerRef& peer, char code) {
    printing_->SendPrintFileState(idFile, peer, code);
  }
  int FileToPrintTotalToSend() const { return printing_->FileToPrintTotalToSend(); }
  int FileToPrintActualSending() const { return printing_->FileToPrintActualSending(); }
  // The print files in flight on this side (both directions).
  int FilesToPrintCount() const { return printing_->FilesToPrintCount(); }

  // ---- IFileTransferSession (the transfer component's view of this component) -----------
  QString GetID() override { return std::as_const(*this).GetID(); }
  TPeerRef GetPeer(const QString& id) override { return std::as_const(*this).GetPeer(id); }
  TWebRtcClientVcl* GetClientWebRTC() override { return _ClientWebRTC; }
  bool SendTextToPeer(const QString& idPeer, const QString& text, uint32_t msTimeOut) override;
  bool SendChunkToPeer(const QString& idPeer, kovr_handle& channel, bool createChannel, const QByteArray& packet,
                       uint32_t msTimeOut) override;
  TPolicyDecision AdmitFromPeer(const TPeerRef& peer, const TPolicyMessage& message) override;

  // ---- IDesktopControl ----------------------------------------------------------------
  QString GetID() const override;
  QString GetPassword() const override { return Password(); }
  TPeerRef GetPeer(const QString& id) const override;
  TWebRtcClientVcl* GetClientWebRTC() const override { return _ClientWebRTC; }
  QString TemporaryPath() const override;
  QString TemporaryClipPath() const override;
  QString WinUserName() const override;
  bool DebugOn() const override { return _debugOn.load(); }
  void WriteLog(const QString& msg, bool error, bool writeHowever) override;
  bool SecureSendPackToPeer(const QString& idPeer, TPackType sendType, const QString& msgTxt,
                            kovr_handle& datachannel, bool createDataChannel, const QByteArray& msgData,
                            int msTimeOut) override;
  bool IsNewProcedure(const QString& idPeer) const override;
  bool ResetCalltoReconnect(const QString& id, bool sendClosingMSG) override;
  void ReqCloseCall(const QString& id) override;
  void SetControlAlive(const QString& idPeer) override;
  void DoOnPeerEvent(const QString& idPeer, TPerrEvent event) override;
  QPoint TranslateCoordinatesOnActiveMonitor(int x, int y) const override;
  bool VideRecorderDLL_Loaded() const override { return _videRecorderDLLLoaded.load(); }
  QString GetMSGInfoActiveMonitor() override;
  void ChangeActiveMonitor(int numMonitor, bool force) override;
  void SendMonitorResolutions(const QString& idPeer) override;
  void SendGUIStatus(const QString& idPeer) override;
  void SendHostInfo(const QString& idPeer) override;
  void RestartStreaming() override { streaming_->RestartStreaming(); }
  QByteArray GetClibBoard() override;
  void DoSendClipboard(const QString& idPeer) override;
  void ChangingMonitor(const QString& idPeer) override;
  void SetViewerMonitor(const QString& idPeer, int width, int height, int activeMonitor, bool isRDPSession) override;
  void SetScreenResolutions(const QString& idPeer, const TMRTCScreenResolutions& resolutions) override;
  void SetMonitorsInfo(const QString& idPeer, int numMonitors, int activeMonitor,
                       const TMRTCScreenResolutions& resolutions) override;
  void ViewerOnChangeMonitorResolution(const QString& idPeer, int width, int height) override;
  void SetGUIState(const QString& idPeer, bool isOn) override;
  void SetCursorView(const QString& idPeer, const QString& cursorType, const QPoint& position, bool isGUIActive,
                     bool altKeyboard, bool capsLockActive, bool isExplorerEX) override;
  void DoOnReceiveClipboard(const QString& idPeer, const QString& clipboardFormat) override;
  void SendHomeToDevice(const TPeerRef& peer) override;
  void SendLockToDevice(const TPeerRef& peer) override;
  void SendPowerToDevice(const TPeerRef& peer) override;
  void SendRecentsToDevice(const TPeerRef& peer) override;
  void SendRotateScreen(const TPeerRef& peer) override;
  void SendSettingsToDevice(const TPeerRef& peer) override;
  void SendVolumeDownToDevice(const TPeerRef& peer) override;
  void SendVolumeUpToDevice(const TPeerRef& peer) override;
  void SendBackToDevice(const TPeerRef& peer) override;

 private:
  // The printing reaches back for the synchronised raise and the closing flag.
  friend class TSessionPrinting;
  // The stream reaches back for the controllers' registry, the synchronised raise, the active
  // monitor, the cursor source factory and the closing flag.
  friend class TSessionStreaming;
  using TCommandHandler = void (TMRTCDesktopControl::*)(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);

  // Gate.
  TPeerFacts peerFacts(const TPeerRef& peer) const;
  bool admit(const TPeerRef& peer, const TPolicyMessage& message, TPolicyDecision* decision = nullptr);
  bool isConnectedController(const QString& id) const;

  // Binding helpers.
  void postForPeer(const TPeerRef& peer, std::function<void()> task);
  void bindClient(TWebRtcClientVcl* client);
  void receiveFileList(const TPeerRef& peer, char listType, bool hashForm, const QByteArray& data);
  void receivePrintChunk(const TPeerRef& peer, const QString& idfile, int chunk, int numchunk, int chunkSize,
                         const QString& checksum, const QByteArray& data);
  void receiveFileChunk(const TPeerRef& peer, const QByteArray& data);
  TSessionFileHooks fileHooks() const;

  void flushMainChannel(const QString& id);

  // Controllers.
  void addControlNow(const TControlConnected& cc);
  void reqCloseCallNow(const QString& id);
  void markAllControlsNow();
  void raiseSynchronised(const std::function<void()>& fn);
  QStringList controlIdsSnapshot() const;
  int controlsPendingOrRegistered() const;

  // Text commands.
  void dispatchTextCommand(const TPeerRef& sender, const QString& data);
  void raisePeerEvent(const QString& id, TPerrEvent event);
  void closeCommand(const TPeerRef& sender, const TTextCommand& c, TReasonsToDisconnect reason, ViewerStatus state,
                    const char* confirmation);
  static const std::map<QString, TCommandHandler>& commandHandlers();
  // Session control (this unit's words).
  void cmdHeartBeat(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdImAlive(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdRERIGHTS(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdCORIGHTS(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdCClose(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdCCloseTU(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdCCloseTR(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdCCloseIS(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdCCloseDS(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdCCloseRS(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdCCloseCI(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdRHostInfo(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdIHostInfo(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdExec(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdGetClip(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdGetClipHDROP(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdRECBR(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdACSPEPASTE(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdDOSPEPASTE(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdCREMAB(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdRemoteFile(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdTransfer(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdPrint(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  // Display, cursor and quality.
  void cmdChangeActiveMonitor(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdPowerOFFMon(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdPowerONMon(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdCHMon(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdReq(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdInfo(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdRMonRes(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdMonRes(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdMonCHA(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdCHSRes(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdICHMonRes(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdNoGUI(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdGUI(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdQGUIS(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdUAreFreezed(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdMouse(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void cmdCVQuality(const TPeerRef&, const TTextCommand&, const TPolicyDecision&);
  void applyResolutionList(const QString& idPeer, const std::shared_ptr<IWinViewer>& viewer, const QString& text);

  // File transfer.
  void transferCommand(const TPeerRef& sender, const TTextCommand& c);
  void transferChunk(const TPeerRef& sender, const QByteArray& packet);
  // A clipboard file list going to this side's host: the files it may then ask for.
  void grantClipboardFiles(const QString& idPeer, const QByteArray& fileList);
  // Monitors, cursor and the host's displays.
  std::unique_ptr<ICursorSource> makeCursorSource();
  QList<MRTCMonitor> monitorsSnapshot();
  QRect activeMonitorGeometry() const;
  std::shared_ptr<IDisplayBackend> display() const;
  QString hostLayoutName();
  QString readLocalClipboardText();
  void sendDeviceCommand(const TPeerRef& peer, const char* word, bool logIt);

  // The session component's named fields.
  TWebRtcClientVcl* _ClientWebRTC = nullptr;
  std::atomic<bool> _videRecorderDLLLoaded{false};
  QString _ID;          // fieldsLock_
  QString _Password;    // fieldsLock_
  QString _desktoppath; // fieldsLock_
  mutable std::recursive_mutex _CS;  // _Controls
  QMap<QString, std::shared_ptr<TControlPC>> _Controls;
  QMap<QString, std::shared_ptr<IWinViewer>> _DesktopViewers;  // viewersLock_
  std::atomic<bool> _Connected{false};
  std::atomic<bool> _LogActive{false};
  QString _LogPath;  // fieldsLock_
  std::unique_ptr<MRTCTXTLog::TTxtFileLog> _logControl;  // logLock_
  std::atomic<bool> _debugOn{false};
  QString _IDControlLastAction;  // fieldsLock_
  std::atomic<bool> _UseDXOnRemoteDesktop{false};
  bool _RemoteDesktopSession = false;
  QString _version;
  QString _TempPath;      // fieldsLock_
  QString _TempClipPath;  // fieldsLock_
  QString _LastClipPath;  // fieldsLock_
  QString _WinUserName;  // fieldsLock_
  std::atomic<bool> _AllowChangeResolution{true};
  std::unique_ptr<TTDesktopEvent> _TDesktopEvent;

  std::atomic<TMRTCFileTransfer*> _FileTransfer{nullptr};
  // Remote printing; it posts to the workers, which are shut down before it goes.
  std::unique_ptr<TSessionPrinting> printing_;
  // Remote file operations; no state of their own.
  std::unique_ptr<TSessionRemoteFiles> remoteFiles_;
  // The host's stream and its cursor threads; they are joined before it goes.
  std::unique_ptr<TSessionStreaming> streaming_;

  // Our own.
  mutable std::mutex fieldsLock_;   // the texts above
  mutable std::mutex viewersLock_;  // _DesktopViewers
  mutable std::mutex logLock_;      // _logControl
  mutable std::mutex pendingLock_;  // pendingControls_
  std::set<QString> pendingControls_;
  mutable std::mutex hooksLock_;  // fileHooks_, display_, cursorFactory_, clipboardReader_
  TSessionFileHooks fileHooks_;
  std::shared_ptr<IDisplayBackend> display_;
  std::function<std::unique_ptr<ICursorSource>()> cursorFactory_;
  std::function<QString()> clipboardReader_;
  std::atomic<int> activeMonitor_{0};
  mutable std::mutex monitorsLock_;  // monitors_
  QList<MRTCMonitor> monitors_;
  mutable std::mutex framesLock_;  // latestFrameSize_
  std::map<QString, QSize> latestFrameSize_;
  mutable std::mutex clipboardAbortLock_;  // clipboardAbortedAt_
  std::map<QString, qint64> clipboardAbortedAt_;
  std::unique_ptr<TSerialTaskRunner> runner_;
  std::shared_ptr<TSessionCallbackGate> gate_;
  std::unique_ptr<QObject> guard_;  // context of the synchronised events; gone first at teardown
  std::atomic<bool> closing_{false};
};
