#pragma once
// The viewer control: the controller's on-screen view of one remote computer.
//
// The desktop viewer places one TMRTCWinViewer on its window and registers it with the
// controller's session component (AddDViewer(id, viewer->SessionHandle())). The control
// shows the host's frames on its paint panel, placed letter-boxed in its client area;
// turns the panel's mouse and the window's keys into the host's input commands; keeps
// the session's status with a watchdog that notices a frozen picture and reconnects;
// sends the session's requests to the host; and records what it shows.
//
// Threads:
//  - the user-interface thread owns the widget: geometry, the file browser, the events of
//    the control (every On... handler runs there), input and the viewer program's calls;
//  - the session component calls the IWinViewer side from its workers and the engine's
//    threads (frames, status, host facts). Those calls never touch a widget: they store
//    (atomics or `fieldsLock_`), hand the panel what it takes from any thread, and queue
//    geometry and events to the user-interface thread;
//  - the watchdog TTHControConnection (one per control, started by Connect) examines the
//    status once a second;
//  - the recording thread appends the shown frame at the recording's pace;
//  - the sender thread carries the requests that may wait for the peer (guarded sends and
//    input packets the peer did not take at once), so the user-interface thread never waits.
// Locks: `statusLock_` makes the reconnection flag and the panel's status one step;
// `fieldsLock_` guards the texts, the peer, the frame and the lists below; `recordLock_`
// the recorder and its thread; `inputLock_` the input packets waiting to be sent. No
// event is raised and no peer is called while one of them is held, except that an input
// packet is handed to the peer under `inputLock_` so packets never overtake each other.
//
// Lifetime: the window owns the widget (Qt parent). The session component holds only the
// session handle, which forwards to the control while it lives; the destructor cuts the
// handle first (waiting for calls under way), then stops the watchdog, the recording and
// the sender, and only then frees the panel.

#include "engine/core/canvas_options.h"
#include "engine/core/host_pc.h"
#include "engine/core/mrtc_frame.h"
#include "engine/core/mrtc_utils.h"
#include "engine/core/paint_panel.h"
#include "engine/core/peer.h"
#include "engine/core/video_quality.h"
#include "engine/core/viewer_status.h"
#include "engine/session/mrtc_interfaces.h"
#include "engine/session/win_viewer_keys.h"
#include "foundation/looping_thread.h"

#include <QDateTime>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class IDisplayBackend;
class QKeyEvent;
class TMRTCFilesExplorer;
class TMRTCWinViewer;
class TVideoRecClass;
class TWinViewerLink;
namespace MRTCTXTLog {
class TTxtFileLog;
}

// A stopwatch on the program's clock (MorvaneClock), so tests move it without waiting.
// Safe from any thread.
class TViewerStopwatch {
 public:
  void Start();  // from where it stands; nothing when running
  void Stop();
  void Reset();  // to zero, stopped
  void Restart() {
    Reset();
    Start();
  }
  bool IsRunning() const;
  qint64 ElapsedMilliseconds() const;

 private:
  mutable std::mutex lock_;
  bool running_ = false;
  qint64 startedAtMs_ = 0;
  qint64 accumulatedMs_ = 0;
};

// The viewer's watchdog. Started by Connect; each pass waits 1000 ms on the program's
// clock in 20 ms slices (so a stop is noticed within 20 ms) and then acts on the status.
// It ends when told to (the control's destruction) or by itself in Disconnecting,
// DisconnectedByHost and AutoConnectionFailed, or when the control has no panel. A
// failure inside one pass is logged and the next pass runs. It never waits for the
// user-interface thread: what it changes there is queued.
class TTHControConnection : public TLoopingThread {
 public:
  static constexpr int kPassMs = 1000;
  static constexpr int kSliceMs = 20;

  explicit TTHControConnection(TMRTCWinViewer* viewer);
  ~TTHControConnection() override;
  // Passes completed so far (tests wait for a pass after moving the clock).
  int Passes() const { return passes_.load(); }
  // The action for the status, as one pass takes it; false when the watchdog ends.
  bool Pass();

 protected:
  void execute() override;

 private:
  void delayedReconnection(int waitMs, bool countdown, const char* logBefore, const char* logAfter);
  void dropCallAndTryToReconnect();
  void StartReconnectAttempt();

  TMRTCWinViewer* FViewer;  // outlives the thread: its destructor joins it
  const QString FID;
  TViewerStopwatch passWatch_;
  TViewerStopwatch waitWatch_;
  TViewerStopwatch attemptWatch_;
  ViewerStatus lastStatus_ = ViewerStatus::Unknow;  // the status of the last pass
  int waitMs_ = 0;
  int attemptIntervalS_ = 0;
  qint64 secondsSinceContact_ = 0;
  std::atomic<int> passes_{0};
};

// The requests that may wait for the peer, sent one after the other on one thread of
// their own. stop() drops what waits and joins; it never waits for the user-interface
// thread, and no task does.
class TViewerSender {
 public:
  TViewerSender();
  ~TViewerSender();
  bool post(std::function<void()> task);
  void waitIdle();
  void stop();

 private:
  void run();
  std::mutex lock_;  // everything below
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> tasks_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

enum class TActionMouseClick { MC_Down = 0, MC_Up };

class TMRTCWinViewer : public QWidget, public IWinViewer, public IPaintPanelViewer {
  Q_OBJECT
 public:
  // Events. Every one runs on the user-interface thread; Sender is the control.
  using TOnStatusChanging =
      std::function<void(TMRTCWinViewer* Sender, ViewerStatus PreviousStatus, ViewerStatus NewStatus, bool& CanChange)>;
  using TonShowMessage = TFD2DPaintPanel::TonShowMessage;
  using TOnReceiveMonitorResolution = std::function<void(TMRTCWinViewer* Sender, const TMRTCScreenResolutions&)>;
  using TOnReceiveMonitorsInfo = std::function<void(TMRTCWinViewer* Sender, int num_monitors, int active_monitor)>;
  using TOnChangeMonitorResolution = std::function<void(TMRTCWinViewer* Sender, int width, int height)>;
  using TOnReconnectedToHost = std::function<void(TMRTCWinViewer* Sender)>;
  using TOnAutoStartRecording = std::function<void(TMRTCWinViewer* Sender, bool& AllowRecording)>;
  using TOnReconnection = std::function<void(TMRTCWinViewer* Sender, int Attempt)>;
  using TOnMouseClick =
      std::function<void(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y, TActionMouseClick ACtion)>;
  using TOnMouseTrap = std::function<void(const QString& path)>;

  // How long an input packet the peer did not take waits for it before it is dropped.
  static constexpr int kDesktopEventWaitMs = 3000;
  static constexpr int kDesktopEventRetryMs = 50;
  static constexpr int kSecureSendTimeoutMs = 3000;
  static constexpr int kRecordingPaceDefaultMs = 40;
  static constexpr int kRecordingSleepMs = 5;

  explicit TMRTCWinViewer(QWidget* parent = nullptr);
  ~TMRTCWinViewer() override;

  // What the session component registers (AddDViewer): it forwards to this control while
  // the control lives and does nothing once it is gone.
  std::shared_ptr<IWinViewer> SessionHandle() const;

  // ---- published properties --------------------------------------------------------
  QString Version() const { return version_; }
  QString IdRemoteHost() const;
  TMRTC2D2Canvas_Options& CanvasOption();
  void SetCanvasOption(const TMRTC2D2Canvas_Options& value);
  bool OnlyViewing() const;
  bool FileSharing() const { return fileSharing_.load(); }
  void SetOnShowMessage(TonShowMessage handler);

  TOnStatusChanging OnStatusChanging;
  TOnReceiveMonitorResolution OnReceiveMonitorResolution;
  TOnReceiveMonitorsInfo OnReceiveMonitorsInfo;
  TOnChangeMonitorResolution OnChangeMonitorResolution;
  TOnReconnectedToHost OnReconnectedToHost;
  TOnAutoStartRecording OnAutoStartRecording;
  TOnReconnection OnReconnection;
  TOnMouseClick OnMouseClick;
  TOnMouseTrap OnMouseTrap;

  // ---- public properties ----------------------------------------------------------
  IDesktopControl* DesktopControl() const { return desktopControl_.load(); }
  bool ConnectedToHost() const { return connectedToHost_.load(); }
  int EffetciveConnectionTime() const;
  int FPS() const;
  int GetFPS() const { return FPS(); }
  int GetEffetciveConnectionTime() const { return EffetciveConnectionTime(); }
  bool Lock1To1MAX() const { return lock1To1MAX_.load(); }
  void SetLock1To1MAX(bool value);
  TMRTCScreenResolutions ScreenSettings() const;
  bool isRDPSession() const { return isRDPSession_.load(); }
  QMap<TCursorHandle, TScreenInfoIcon>* ListCustomIconCursors() const { return listCustomIconCursors_.get(); }
  int ReconnectAttempt() const { return reconnectAttempt_.load(); }
  int GetConnectionAttempt() const { return ReconnectAttempt(); }
  int CFreezeCheck() const { return cFreezeCheck_.load(); }
  bool CapsLockActive() const { return capsLockActive_.load(); }
  bool StatusCapsLockChanged() const { return statusCapsLockChanged_.load(); }
  void SetStatusCapsLockChanged(bool value) { statusCapsLockChanged_.store(value); }
  bool AltKeyboard() const { return altKeyboard_.load(); }
  TMRTCVideoQualty VideoQuality() const { return videoQuality_.load(); }
  void SetVideoQuality(TMRTCVideoQualty value) { videoQuality_.store(value); }
  QStringList FileList() const;
  TMRTCFilesExplorer* FileExplorer() const;
  void SetFileExplorer(TMRTCFilesExplorer* value);
  bool LogActive() const { return logActive_.load(); }
  void SetLogActive(bool value);
  QString LogPath() const;
  void SetLogPath(const QString& value);
  bool DebugOn() const { return debugOn_.load(); }
  void SetDebugOn(bool value);
  quintptr WindowHandle() const { return windowHandle_.load(); }
  void SetWindowHandle(quintptr value) { windowHandle_.store(value); }
  QString SessionId() const;
  void SetSessionId(const QString& value);
  QString AccountID() const override;
  void SetAccountID(const QString& value);
  bool AdviceToUpdateHost() const { return adviceToUpdateHost_.load(); }
  void SetAdviceToUpdateHost(bool value) { adviceToUpdateHost_.store(value); }
  bool AdviceSent() const { return adviceSent_.load(); }
  void SetAdviceSent(bool value) { adviceSent_.store(value); }
  // The ICE candidate pair in use: local type, protocol, address, then the remote ones.
  struct TCandidateInfo {
    QString LocalCandidateType, LocalCandidateProtocol, LocalCandidateIP;
    QString RemoteCandidateType, RemoteCandidateProtocol, RemoteCandidateIP;
  };
  TCandidateInfo CandidateInfo() const;
  void SetCandidateInfo(const TCandidateInfo& value);
  // Statistics the viewer program stores here.
  int GetStatsFrameWidth() const { return statsFrameWidth_.load(); }
  int GetStatsFrameHeight() const { return statsFrameHeight_.load(); }
  void SetStatsFrameWidth(int value) { statsFrameWidth_.store(value); }
  void SetStatsFrameHeight(int value) { statsFrameHeight_.store(value); }
  void SetReadingStats(bool value) { readingStats_.store(value); }
  bool GetReadingStats() const { return readingStats_.load(); }
  // The frame the panel shows now (none before the first frame).
  TMRTCFrameRef getImage() const;
  // The last mouse position over the panel, in panel pixels.
  QPoint GetMouseCoord() const;
  TD2DPaintPanel* Panel() const { return _D2DPanel; }

  // ---- connection, frames, placement ---------------------------------------
  void Connect(const QString& IdRemote, ViewerStatus status);
  void SetActive(bool value);
  void RefreshPanel();
  void PlacePanel(int ContentWidth, int ContentHeight);
  // The size and place the panel gets in a client area of W x H (pure; PlacePanel applies it).
  static QRect PanelGeometry(int ContentWidth, int ContentHeight, int W, int H, bool lockToHostSize);
  void SetDesktopUnlocked();
  void WriteLog(const QString& Msg, bool Error, bool WriteHovewer);

  // ---- input ---------------------------------------------------------------
  void SendMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) override;
  void SendMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) override;
  void SendMouseMove(int X, int Y) override;
  void SendMouseWheel(int X, int Y, int Delta) override;
  QString GetHostDevice() override;
  // The older key family (hosts that are not current, see IsCurrentHostGeneration). ch: what
  // the key typed.
  void KeyDown_(uint16_t& Key, Qt::KeyboardModifiers Shift, const QString& ch);
  void KeyUp_(uint16_t& Key, Qt::KeyboardModifiers Shift, const QString& ch);
  // The newer family: system keys, and character keys with the character they typed.
  void KeyDownSYS(uint16_t& Key);
  void KeyUpSYS(uint16_t& Key);
  void KeyDownSTD(uint16_t& Key, const QString& ch);
  void KeyUpSTD(uint16_t& Key, const QString& ch);
  // A key of the local keyboard: picks the family by the host's device and version and,
  // for a current host, the system or character command. True when it was for the host.
  bool ForwardKeyEvent(const QKeyEvent& event);
  void SendCtrlAltCanc();
  // One input packet: sent at once when the peer takes it, else queued for the sender
  // thread, which retries every 50 ms for up to kDesktopEventWaitMs while the peer lives.
  // False without a peer or with a closed, disconnected or failed one.
  bool SendDesktopEvent(const QByteArray& pack);
  void TrapMouseClickPath(const QPoint& pt);
  void SendPathToForm(const QString& path) override;
  void SendClipBoard();
  void GetClipBoard();
  void SendReadClipbrdSignal();
  // Where the character keys' layout comes from (the controller's X display by default).
  void SetKeyboardLayoutSource(std::shared_ptr<IDisplayBackend> display);
  // The active keyboard layout's Windows name, eight hex digits ("" when unknown).
  QString ActiveKeyboardLayoutId() const;
  // Waits until the sender thread has nothing left (tests and orderly stops).
  void WaitForSends();

  // ---- status --------------------------------------------------------------
  void DisconnectedByTheHost(TReasonsToDisconnect Reason) override;
  void ConnectionFailed() override;
  void QueryGUIStatus();
  void setCountDown(const QString& val);
  // The watchdog, while it runs (tests); nullptr before Connect and once it has ended.
  const TTHControConnection* Watchdog() const;

  // ---- commands ------------------------------------------------------------
  void SendChangeVideoQuality(TMRTCVideoQualty VQuality);
  void RequestChangetActiveMonitor(int ActiveMonitor);
  void ChangeScreenResolution(const TMRTCScreenResolution& SCRSettings);
  void RequestMonitorResolutions();
  void RequestControlRights();
  // Asks the host to describe itself; its answer shows the session's link is whole.
  void RequestHostInfo();
  // Tells the host the picture stopped here, so it restarts its stream.
  void SendYouAreFreezed();
  // Asks the host to paste its clipboard where its focus is.
  void SendDoPaste();
  // Hands the host an invitation to connect back. Refused (false) when it is empty or holds
  // the command's field bar, which would cut it into fields; false too without a peer.
  bool SendRevConnection(const QString& invitation);
  void SendAutoUpdate();
  void SendRebootRemote();
  void SendRebootPC();
  void SendChatMessage(const QString& msg);
  void SendBackToDevice();
  void SendHomeToDevice();
  void SendLockToDevice();
  void SendPowerToDevice();
  void SendSettingsToDevice();
  void SendRecentsToDevice();
  void SendRotateScreenToDevice();
  void SendVolumeUpToDevice();
  void SendVolumeDownToDevice();

  // ---- recording -----------------------------------------------------------
  QString RecordingPath() const;
  void SetRecordingPath(const QString& value);
  bool IsRecording() const { return isRecording_.load(); }
  bool AutoStartRecording() const { return autoStartRecording_.load(); }
  void SetAutoStartRecording(bool value) { autoStartRecording_.store(value); }
  bool StartRecording();
  QString StopRecording();
  int GetRecordingDuration() const;
  // The file the current or last recording went to.
  QString RecordingFile() const;
  // The file a recording of host id started at `when` goes to, below `base` (pure).
  static QString RecordingFileName(const QString& base, const QString& id, const QDateTime& when);

  // ---- IWinViewer -------------------------------------------------------------------
  QString GetID() const override;
  TPeerRef Peer() const override;
  void SetPeer(const TPeerRef& peer) override;
  void SetDesktopControl(IDesktopControl* control) override;
  bool Active() const override { return active_.load(); }
  ViewerStatus Status() const override;
  void SetStatus(ViewerStatus Value) override;
  bool MonitorChanged() const override { return monitorChanged_.load(); }
  void SetMonitorChanged(bool value) override { monitorChanged_.store(value); }
  bool ChangingScreen() const override { return changingScreen_.load(); }
  void SetChangingScreen(bool value) override { changingScreen_.store(value); }
  void SetCFreezeCheck(int value) override { cFreezeCheck_.store(value); }
  void SetReconnectAttempt(int value) override { reconnectAttempt_.store(value); }
  QDateTime LastContact() const override;
  void SetLastContact(const QDateTime& value) override;
  int DesktopHostWidth() const override;
  int DesktopHostHeight() const override;
  bool isRDPGUI() const override { return isRDPGUI_.load(); }
  void SetisRDPGUI(bool Value) override;
  void SetisRDPSession(bool value) override { isRDPSession_.store(value); }
  void SetOnlyViewing(bool value) override;
  void SetFileSharing(bool value) override { fileSharing_.store(value); }
  void SetAltKeyboard(bool value) override { altKeyboard_.store(value); }
  void SetCapsLockActive(bool Value) override;
  int ActiveMonitor() const override { return activeMonitor_.load(); }
  void SetActiveMonitor(int Value) override;
  TScreenInfoIcon ScreeCursroInfo() const override;
  void SetScreeCursroInfo(const TScreenInfoIcon& value) override;
  THostPC& HostPC() override;
  void SetDesktop(int IMGWidth, int IMGHeight) override;
  void SetFrame(const TMRTCFrameRef& value) override;
  void SetScreenResolutions(const TMRTCScreenResolutions& SCRSettings) override;
  void DoChangeMonitorResolution(int width, int height) override;
  void DoReceiveMonitorsInfo(int numMonitors, int activeMonitor) override;
  void SetFileList(const QStringList& Value) override;
  void RemovedFile(const QString& nf) override;
  void RemovedFiles(const QStringList& FilesDeleted) override;
  void AddDirectoryToFileBrowser(const QString& nDir) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  friend class TTHControConnection;

  // The user-interface thread runs fn now when called there, else later; dropped when the
  // control is gone first.
  void onGuiThread(std::function<void()> fn);
  // RefreshPanel from any thread: one queued refresh at a time.
  void requestRefresh();
  void placePanelNow(int ContentWidth, int ContentHeight);
  void applyStatus(ViewerStatus value, bool raiseOnGuiThread);
  bool isPeerConnected() const;
  // A guarded send of a text command on the sender thread; onFailure runs there when the
  // session component refused it.
  void secureSendText(const QString& text, std::function<void()> onFailure = nullptr);
  bool sendPeerText(const QString& text, const char* operation);
  void sendInputText(const QString& text, bool throughAnsi);
  void drainDesktopEvents();
  void sendKeyOld(bool down, uint16_t vk, const QString& ch);
  void sendKeySTD(bool down, uint16_t vk, const QString& ch);
  void sendDeviceKey(void (IDesktopControl::*send)(const TPeerRef&));
  void ensureWatchdog();
  void stopWatchdog();
  void startRecordingThread();
  void recordingLoop(TVideoRecClass* recorder);
  void autoStartRecording();

  // The control's named fields.
  TD2DPaintPanel* _D2DPanel = nullptr;  // a child widget; freed by the destructor
  std::unique_ptr<TTHControConnection> _THControConnection;  // watchdogLock_
  std::unique_ptr<MRTCTXTLog::TTxtFileLog> _logControl;      // logLock_

  // Our own.
  std::shared_ptr<TWinViewerLink> link_;  // also holds the host record
  QString version_;
  std::atomic<IDesktopControl*> desktopControl_{nullptr};
  mutable std::mutex fieldsLock_;  // the fields marked so
  QString idRemoteHost_;           // fieldsLock_
  TPeerRef peer_;                  // fieldsLock_
  TMRTCFrameRef shownFrame_;       // fieldsLock_
  QDateTime lastContact_;          // fieldsLock_
  TMRTCScreenResolutions screenSettings_;  // fieldsLock_
  QString recordingPath_;          // fieldsLock_
  QString recordingFolder_;        // fieldsLock_
  QString recordingFile_;          // fieldsLock_
  QString logPath_;                // fieldsLock_
  QString sessionId_;              // fieldsLock_
  QString accountId_;              // fieldsLock_
  TCandidateInfo candidates_;      // fieldsLock_
  QStringList fileList_;           // user-interface thread
  QPointer<TMRTCFilesExplorer> fileExplorer_;  // user-interface thread
  std::unique_ptr<QMap<TCursorHandle, TScreenInfoIcon>> listCustomIconCursors_;
  std::shared_ptr<IDisplayBackend> layoutSource_;  // fieldsLock_

  std::mutex statusLock_;    // reconnecting_ and the panel's status, written as one step
  bool reconnecting_ = false;  // statusLock_
  quint64 statusGeneration_ = 0;  // statusLock_: writes so far

  std::atomic<bool> active_{true};
  std::atomic<bool> connectedToHost_{false};
  std::atomic<bool> firstRender_{true};
  std::atomic<bool> fileSharing_{true};
  std::atomic<bool> lock1To1MAX_{false};
  std::atomic<int> activeMonitor_{0};
  std::atomic<bool> changingScreen_{false};
  std::atomic<bool> monitorChanged_{false};
  std::atomic<bool> isRDPSession_{false};
  std::atomic<bool> isRDPGUI_{true};
  std::atomic<int> reconnectAttempt_{0};
  std::atomic<int> cFreezeCheck_{0};
  std::atomic<bool> capsLockActive_{false};
  std::atomic<bool> statusCapsLockChanged_{false};
  std::atomic<bool> altKeyboard_{false};
  std::atomic<TMRTCVideoQualty> videoQuality_{TMRTCVideoQualty::VQ_Medium};
  std::atomic<bool> logActive_{false};
  std::atomic<bool> debugOn_{false};
  std::atomic<quintptr> windowHandle_{0};
  std::atomic<bool> adviceToUpdateHost_{false};
  std::atomic<bool> adviceSent_{false};
  std::atomic<int> statsFrameWidth_{0};
  std::atomic<int> statsFrameHeight_{0};
  std::atomic<bool> readingStats_{false};
  std::atomic<bool> refreshQueued_{false};

  // Stopwatches: connection (runs while frames are drawn), no frame, connecting.
  TViewerStopwatch connectionWatch_;
  TViewerStopwatch noFrameWatch_;
  TViewerStopwatch connectingWatch_;

  mutable std::mutex watchdogLock_;  // _THControConnection
  mutable std::mutex logLock_;       // _logControl

  // Input packets the peer has not taken yet, oldest first.
  std::mutex inputLock_;
  std::deque<QByteArray> pendingInput_;  // inputLock_
  bool drainPosted_ = false;             // inputLock_

  // Recording.
  std::atomic<bool> isRecording_{false};
  std::atomic<bool> autoStartRecording_{false};
  std::atomic<bool> recordingStarted_{false};
  std::atomic<bool> framesAppended_{false};  // the current recording holds a frame
  int recordingFrameRate_ = 0;
  int recordingBitRate_ = 0;
  TViewerStopwatch recordingWatch_;
  mutable std::mutex recordLock_;            // recorder_, recordThread_
  std::unique_ptr<TVideoRecClass> recorder_;  // recordLock_
  std::thread recordThread_;                  // recordLock_

  TViewerSender sender_;  // last member but the link: stopped by the destructor before the rest goes
};
