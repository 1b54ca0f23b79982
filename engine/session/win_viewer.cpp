// The viewer control: creation and teardown, properties, the session handle, the frame
// hand-over and the placement of the paint panel.

#include "engine/session/win_viewer.h"

#include "engine/core/file_list_browser.h"
#include "engine/core/mrtc_global_vars.h"
#include "engine/core/mrtc_txt_log.h"
#include "engine/core/videorec_binding.h"
#include "engine/session/win_viewer_link.h"
#include "foundation/clock.h"
#include "foundation/gui_thread.h"
#include "foundation/txt_file_log.h"

#include <QPalette>
#include <QtGlobal>
#include <QResizeEvent>
#include <cmath>

// ---- TViewerStopwatch ---------------------------------------------------------------------

void TViewerStopwatch::Start() {
  std::lock_guard<std::mutex> lock(lock_);
  // A second Start keeps the first start time; taking a new one would lose the stretch already
  // running.
  if (running_) return;
  running_ = true;
  startedAtMs_ = MorvaneClock::nowMsSinceEpoch();
}

void TViewerStopwatch::Stop() {
  std::lock_guard<std::mutex> lock(lock_);
  if (!running_) return;
  // Adds the stretch that just ended to the total: started at 1000 and stopped at 4000 adds 3000,
  // and a later Start goes on from there.
  accumulatedMs_ += MorvaneClock::nowMsSinceEpoch() - startedAtMs_;
  running_ = false;
}

void TViewerStopwatch::Reset() {
  std::lock_guard<std::mutex> lock(lock_);
  running_ = false;
  accumulatedMs_ = 0;
}

bool TViewerStopwatch::IsRunning() const {
  std::lock_guard<std::mutex> lock(lock_);
  return running_;
}

qint64 TViewerStopwatch::ElapsedMilliseconds() const {
  std::lock_guard<std::mutex> lock(lock_);
  // While running, the open stretch is counted on top of the total: 3000 accumulated and a start
  // at 10000 reads 3500 at 10500.
  return accumulatedMs_ + (running_ ? MorvaneClock::nowMsSinceEpoch() - startedAtMs_ : 0);
}

// ---- TViewerSender ------------------------------------------------------------------------

TViewerSender::TViewerSender() : thread_([this] { run(); }) {}

TViewerSender::~TViewerSender() { stop(); }

// Queues a task for run(). After stop() it returns false and the task will not run, so the caller
// must not count on its effects.
bool TViewerSender::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void TViewerSender::waitIdle() {
  std::unique_lock<std::mutex> lock(lock_);
  // The queue alone is not enough: run() takes a task out before running it, so busy_ covers the
  // last one. A stop also ends the wait. A task must not call this, since its own run keeps busy_
  // true.
  idle_.wait(lock, [this] { return stopping_ || (tasks_.empty() && !busy_); });
}

void TViewerSender::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
    // Waiting tasks are moved out and destroyed after the lock is released. A captured object
    // whose destructor calls post() would otherwise block on the mutex this thread holds.
    dropped.swap(tasks_);
  }
  wake_.notify_all();
  idle_.notify_all();
  // The task under way finishes before the join returns. A thread cannot join itself, so a call
  // from inside a task skips the join; a repeated call finds nothing left to join.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  // What the dropped tasks captured goes here, outside the lock.
}

void TViewerSender::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(lock_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // Tested before the queue is touched, so a stop wins over work that is still waiting.
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
      // Set under the same lock as the pop, so waitIdle() cannot see an empty queue and an idle
      // thread before the task has run.
      busy_ = true;
    }
    try {
      task();
    } catch (const std::exception& e) {
      // Each task logs its own failure; one that slipped through must not end the thread.
      qWarning("[TViewerSender.run] EX %s", e.what());
    } catch (...) {
      qWarning("[TViewerSender.run] EX unknown");
    }
    {
      std::lock_guard<std::mutex> lock(lock_);
      busy_ = false;
    }
    // Waiters check their condition again and sleep on if more tasks are queued. The task object
    // lives until the end of this pass, so its captures may be released shortly after waitIdle()
    // returns.
    idle_.notify_all();
  }
}

// ---- construction -------------------------------------------------------------------------

TMRTCWinViewer::TMRTCWinViewer(QWidget* parent) : QWidget(parent), link_(std::make_shared<TWinViewerLink>(this)) {
  lastContact_ = MorvaneClock::now();
  version_ = GetFileVersionText();
  listCustomIconCursors_ = std::make_unique<QMap<TCursorHandle, TScreenInfoIcon>>();
  // Black behind the letter-boxed picture, no border; the keys of the session come here.
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
  setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);
  // Recordings take the medium preset's rates, which matches the initial videoQuality_.
  // SetVideoQuality() alone does not change them.
  const TMRTCVideoQualityParameter preset = GV_VideoQualitySettings.getVideoParameters(TMRTCVideoQualty::VQ_Medium);
  recordingFrameRate_ = preset.MaxFramerate;
  recordingBitRate_ = preset.MaxBitRate;
  try {
    _D2DPanel = new TD2DPaintPanel(this, this);
    _D2DPanel->setVisible(true);
    _D2DPanel->setEnabled(true);
    _D2DPanel->setOnlyVieving(HostPC().getOnlyVieving());
  } catch (const std::exception& e) {
    // The control stays usable without a panel, which is why the methods below test _D2DPanel and
    // fall back to zero, false or Unknow.
    _D2DPanel = nullptr;
    WriteLog(QStringLiteral("[Create] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

TMRTCWinViewer::~TMRTCWinViewer() {
  // The session component first: after this no call of it reaches the control.
  link_->Detach();
  try {
    // The watchdog acts on the status, the peer and the panel, so it has to end while all of them
    // still exist.
    stopWatchdog();
    bool recording = false;
    {
      // The lock covers only the look at recorder_. It is released before StopRecording(), because
      // a std::mutex cannot be taken twice by the same thread.
      std::lock_guard<std::mutex> lock(recordLock_);
      recording = recorder_ != nullptr;
    }
    if (recording) {
      WriteLog(QStringLiteral("[Destroy] StopRecording "), false, false);
      StopRecording();
    }
    // Ends the sender before the peer and the panel go, so no queued request runs against a
    // half-destroyed control.
    sender_.stop();
    {
      std::lock_guard<std::mutex> lock(fieldsLock_);
      peer_.reset();
      shownFrame_.reset();
    }
    if (_D2DPanel) {
      WriteLog(QStringLiteral("[Destroy] free _D2DPanel "), false, false);
      // Deleted here and not left to Qt's child cleanup, which runs in the QWidget destructor: by
      // then the members of this class that the panel can call back into are gone.
      delete _D2DPanel;
      _D2DPanel = nullptr;
    }
    FreeCustomCursorIcons(listCustomIconCursors_);
    WriteLog(QStringLiteral("[Destroy] Free _logControl "), false, false);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[Destroy] EX: ") + QString::fromUtf8(e.what()), true, false);
  }
  // The log goes last so that the steps above can still write to it.
  std::lock_guard<std::mutex> lock(logLock_);
  _logControl.reset();
}

std::shared_ptr<IWinViewer> TMRTCWinViewer::SessionHandle() const { return link_; }

void TMRTCWinViewer::onGuiThread(std::function<void()> fn) {
  // On the user-interface thread fn has finished when this returns; from another thread it may not
  // even have started. Callers therefore capture their arguments by value and take no result.
  if (isGuiThread()) {
    fn();
    return;
  }
  // Posted to the control itself: dropped when the control goes first.
  runOnGuiThreadQueued(this, std::move(fn));
}

// ---- properties ---------------------------------------------------------------------------

QString TMRTCWinViewer::IdRemoteHost() const {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  return idRemoteHost_;
}

QString TMRTCWinViewer::GetID() const {
  try {
    return IdRemoteHost();
  } catch (...) {
    const_cast<TMRTCWinViewer*>(this)->WriteLog(QStringLiteral("[GetID] EX ") + GF_CurrentExceptionText(), true, false);
    return QString();
  }
}

TMRTC2D2Canvas_Options& TMRTCWinViewer::CanvasOption() {
  // Without a panel all controls share this one object, so what a caller writes to it reaches no
  // picture.
  static TMRTC2D2Canvas_Options none;
  return _D2DPanel ? _D2DPanel->options() : none;
}

void TMRTCWinViewer::SetCanvasOption(const TMRTC2D2Canvas_Options& value) {
  if (_D2DPanel) _D2DPanel->options().Assign(value);
}

bool TMRTCWinViewer::OnlyViewing() const { return _D2DPanel ? _D2DPanel->OnlyVieving() : false; }

void TMRTCWinViewer::SetOnlyViewing(bool value) {
  if (_D2DPanel) _D2DPanel->setOnlyVieving(value);
}

void TMRTCWinViewer::SetOnShowMessage(TonShowMessage handler) {
  if (_D2DPanel) _D2DPanel->OnShowMessage = std::move(handler);
}

// Whole seconds, cut and not rounded: 59999 ms reads as 59. Time spent inactive is not counted,
// because SetActive(false) stops the watch.
int TMRTCWinViewer::EffetciveConnectionTime() const { return int(connectionWatch_.ElapsedMilliseconds() / 1000); }

int TMRTCWinViewer::FPS() const { return _D2DPanel ? _D2DPanel->FPS() : 0; }

int TMRTCWinViewer::DesktopHostWidth() const { return _D2DPanel ? _D2DPanel->DesktopWidth() : 0; }

int TMRTCWinViewer::DesktopHostHeight() const { return _D2DPanel ? _D2DPanel->DesktopHeight() : 0; }

ViewerStatus TMRTCWinViewer::Status() const { return _D2DPanel ? _D2DPanel->Status() : ViewerStatus::Unknow; }

void TMRTCWinViewer::SetLock1To1MAX(bool value) {
  lock1To1MAX_.store(value);
  requestRefresh();
}

TMRTCScreenResolutions TMRTCWinViewer::ScreenSettings() const {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  return screenSettings_;
}

QStringList TMRTCWinViewer::FileList() const { return fileList_; }

TMRTCFilesExplorer* TMRTCWinViewer::FileExplorer() const { return fileExplorer_; }

void TMRTCWinViewer::SetFileExplorer(TMRTCFilesExplorer* value) { fileExplorer_ = value; }

QString TMRTCWinViewer::LogPath() const {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  return logPath_;
}

void TMRTCWinViewer::SetLogPath(const QString& value) {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  logPath_ = value;
}

void TMRTCWinViewer::SetLogActive(bool value) {
  logActive_.store(value);
  // Switching off only lowers the flag that WriteLog() tests; the log object is kept for the next
  // activation.
  if (!value) return;
  // Read before logLock_ is taken, so that fieldsLock_ is never acquired inside it here.
  const QString path = LogPath();
  {
    std::lock_guard<std::mutex> lock(logLock_);
    // Created once, so a later SetLogPath() does not move an existing log. The path is joined as
    // it stands and needs its closing separator: "/tmp/logs/" gives "/tmp/logs/MRTC_WView", while
    // "/tmp/logs" gives "/tmp/logsMRTC_WView".
    if (!_logControl) _logControl = std::make_unique<MRTCTXTLog::TTxtFileLog>(path + "MRTC_WView", ".log", true);
  }
  if (_D2DPanel) {
    _D2DPanel->setLogPath(path);
    _D2DPanel->SetLogActive(true);
  }
}

void TMRTCWinViewer::SetDebugOn(bool value) {
  debugOn_.store(value);
  if (_D2DPanel) _D2DPanel->setDebugOn(value);
}

void TMRTCWinViewer::WriteLog(const QString& Msg, bool Error, bool WriteHovewer) {
  // Nothing is written while logging is off, errors included. With logging on, errors and messages
  // with WriteHovewer pass; the rest need debug mode as well.
  if (!logActive_.load() || !(Error || WriteHovewer || debugOn_.load())) return;
  std::lock_guard<std::mutex> lock(logLock_);
  if (_logControl) _logControl->Log(Msg);
}

QString TMRTCWinViewer::SessionId() const {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  return sessionId_;
}

void TMRTCWinViewer::SetSessionId(const QString& value) {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  sessionId_ = value;
}

QString TMRTCWinViewer::AccountID() const {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  return accountId_;
}

void TMRTCWinViewer::SetAccountID(const QString& value) {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  accountId_ = value;
}

TMRTCWinViewer::TCandidateInfo TMRTCWinViewer::CandidateInfo() const {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  return candidates_;
}

void TMRTCWinViewer::SetCandidateInfo(const TCandidateInfo& value) {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  candidates_ = value;
}

TMRTCFrameRef TMRTCWinViewer::getImage() const {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  return shownFrame_;
}

QPoint TMRTCWinViewer::GetMouseCoord() const {
  return _D2DPanel ? QPoint(_D2DPanel->GetMousePrevX(), _D2DPanel->GetMousePrevY()) : QPoint(0, 0);
}

TPeerRef TMRTCWinViewer::Peer() const {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  return peer_;
}

void TMRTCWinViewer::SetPeer(const TPeerRef& peer) {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  peer_ = peer;
}

void TMRTCWinViewer::SetDesktopControl(IDesktopControl* control) { desktopControl_.store(control); }

QDateTime TMRTCWinViewer::LastContact() const {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  return lastContact_;
}

void TMRTCWinViewer::SetLastContact(const QDateTime& value) {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  lastContact_ = value;
}

void TMRTCWinViewer::SetCapsLockActive(bool Value) {
  // The exchange returns the old value, so the change flag rises only on a real change. It stays
  // up until SetStatusCapsLockChanged(false) lowers it.
  if (capsLockActive_.exchange(Value) != Value) statusCapsLockChanged_.store(true);
}

void TMRTCWinViewer::SetActiveMonitor(int Value) {
  activeMonitor_.store(Value);
  // Peer() copies the reference under fieldsLock_ and the call is made after the lock is released.
  // Without a peer the number is only stored.
  if (const TPeerRef peer = Peer()) peer->SetActiveMonitor(Value);
}

TScreenInfoIcon TMRTCWinViewer::ScreeCursroInfo() const {
  return _D2DPanel ? _D2DPanel->ScreeCursroInfo() : TScreenInfoIcon();
}

void TMRTCWinViewer::SetScreeCursroInfo(const TScreenInfoIcon& value) {
  if (_D2DPanel) _D2DPanel->setScreeCursroInfo(value);
}

THostPC& TMRTCWinViewer::HostPC() { return link_->HostRecord(); }

QString TMRTCWinViewer::GetHostDevice() { return HostPC().getDevice(); }

// ---- what the host reports ----------------------------------------------------------------

void TMRTCWinViewer::SetScreenResolutions(const TMRTCScreenResolutions& SCRSettings) {
  WriteLog(QStringLiteral("[SetScreenResolutions]"), false, false);
  {
    std::lock_guard<std::mutex> lock(fieldsLock_);
    screenSettings_ = SCRSettings;
  }
  WriteLog(QStringLiteral("[SetScreenResolutions] _OnReceiveMonitorResolution"), false, false);
  // The settings are captured by value: the queued call can run after the caller's object is gone,
  // and the handler gets the settings of this call even if screenSettings_ has changed since.
  onGuiThread([this, SCRSettings] {
    if (OnReceiveMonitorResolution) OnReceiveMonitorResolution(this, SCRSettings);
  });
}

void TMRTCWinViewer::DoChangeMonitorResolution(int width, int height) {
  onGuiThread([this, width, height] {
    if (OnChangeMonitorResolution) OnChangeMonitorResolution(this, width, height);
  });
}

void TMRTCWinViewer::DoReceiveMonitorsInfo(int numMonitors, int activeMonitor) {
  onGuiThread([this, numMonitors, activeMonitor] {
    if (OnReceiveMonitorsInfo) OnReceiveMonitorsInfo(this, numMonitors, activeMonitor);
  });
}

// The file browser is a widget: every change to it runs on the user-interface thread.
void TMRTCWinViewer::SetFileList(const QStringList& Value) {
  onGuiThread([this, Value] {
    // Tested when the call runs, not when it is queued: the QPointer turns null if the browser is
    // deleted in between. Without a browser fileList_ stays as it was.
    if (!fileExplorer_) return;
    try {
      QStringList lines = Value;
      // The first line is the folder and the rest are its entries: "/docs", "a.txt", "b.txt" gives
      // folder "/docs" with two entries. An empty list gives an empty folder name and clears
      // fileList_.
      const QString folder = lines.isEmpty() ? QString() : lines.takeFirst();
      fileList_ = lines;
      fileExplorer_->UpdateFileList(folder, lines);
    } catch (const std::exception& e) {
      WriteLog(QStringLiteral("[SetFileList] EX: ") + QString::fromUtf8(e.what()), true, false);
    }
  });
}

void TMRTCWinViewer::RemovedFile(const QString& nf) {
  onGuiThread([this, nf] {
    if (fileExplorer_) fileExplorer_->RemoveFile(nf);
  });
}

void TMRTCWinViewer::RemovedFiles(const QStringList& FilesDeleted) {
  onGuiThread([this, FilesDeleted] {
    if (fileExplorer_) fileExplorer_->RemoveFiles(FilesDeleted);
  });
}

void TMRTCWinViewer::AddDirectoryToFileBrowser(const QString& nDir) {
  onGuiThread([this, nDir] {
    if (fileExplorer_) fileExplorer_->AddDirToFileBrowser(nDir);
  });
}

// ---- connection and frames ----------------------------------------------------------------

void TMRTCWinViewer::Connect(const QString& IdRemote, ViewerStatus status) {
  {
    std::lock_guard<std::mutex> lock(fieldsLock_);
    idRemoteHost_ = IdRemote;
  }
  // Without a panel the id is still remembered, but no status is set and no watchdog started.
  if (!_D2DPanel) return;
  SetStatus(status);
  requestRefresh();
  // Comes after the status, because the watchdog ends by itself on statuses such as
  // DisconnectedByHost; one left from an earlier session could end it at once.
  ensureWatchdog();
}

void TMRTCWinViewer::SetDesktop(int IMGWidth, int IMGHeight) {
  if (_D2DPanel) _D2DPanel->SetDesktop(IMGWidth, IMGHeight);
  requestRefresh();
}

void TMRTCWinViewer::SetFrame(const TMRTCFrameRef& value) {
  try {
    if (!active_.load()) return;
    // Cleared by an empty frame too. From here on SetActive() also drives the panel and the
    // connection watch.
    firstRender_.store(false);
    if (!_D2DPanel) return;
    if (!value) {
      // Clears the picture; a missing frame says nothing about the connection.
      {
        std::lock_guard<std::mutex> lock(fieldsLock_);
        shownFrame_.reset();
      }
      _D2DPanel->SetFrame(nullptr);
      return;
    }
    // Read once, so the tests below agree with each other even if another thread changes the
    // status meanwhile.
    const ViewerStatus status = Status();
    const bool firstFrame =
        status != ViewerStatus::Connected && status != ViewerStatus::RDPMinimized && !changingScreen_.load();
    // This is the size last given to SetDesktop(), not one taken from the frame. While it is zero,
    // PlacePanel() leaves the panel where it is.
    const int width = DesktopHostWidth(), height = DesktopHostHeight();
    if (firstFrame)
      WriteLog(QStringLiteral("[SetFrame] : First frame recived %1x%2").arg(width).arg(height), false, false);
    if (noFrameWatch_.IsRunning()) noFrameWatch_.Reset();
    if (!connectionWatch_.IsRunning()) connectionWatch_.Start();
    // A frame that arrives while minimized, or during a screen change when not Connected, has only
    // updated the two watches; it is not shown or stored.
    if (status != ViewerStatus::Connected && !firstFrame) return;

    connectedToHost_.store(true);
    _D2DPanel->setActive(true);
    if (firstFrame) {
      WriteLog(QStringLiteral("[SetFrame] Status = Connected "), false, false);
      // Set before the placement, because placePanelNow() applies the 1:1 limit only in status
      // Connected.
      SetStatus(ViewerStatus::Connected);
      PlacePanel(width, height);
    }
    {
      std::lock_guard<std::mutex> lock(fieldsLock_);
      shownFrame_ = value;
    }
    _D2DPanel->SetFrame(value);
    if (isRecording_.load()) {
      // The recording thread is started from here, after a frame has been stored in shownFrame_,
      // so it has a picture to append.
      if (!recordingStarted_.load()) startRecordingThread();
    } else if (autoStartRecording_.load() && width > 0 && height > 0) {
      autoStartRecording();
    }
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SetFrame] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCWinViewer::SetActive(bool value) {
  active_.store(value);
  // Until SetFrame() has run once only the flag is stored; the panel and the watch are left alone.
  if (!_D2DPanel || firstRender_.load()) return;
  if (value) {
    if (Status() == ViewerStatus::Connected && !connectionWatch_.IsRunning()) connectionWatch_.Start();
  } else if (connectionWatch_.IsRunning()) {
    // Paused and not reset, so the connection time goes on from the same value when the control
    // becomes active again.
    connectionWatch_.Stop();
  }
  _D2DPanel->setActive(value);
  if (value) requestRefresh();
}

// ---- placement ----------------------------------------------------------------------------

QRect TMRTCWinViewer::PanelGeometry(int ContentWidth, int ContentHeight, int W, int H, bool lockToHostSize) {
  // Guards the divisions below. The null rectangle tells placePanelNow() to leave the panel as it
  // is.
  if (ContentWidth <= 0 || ContentHeight <= 0) return QRect();
  const double ratio = double(ContentWidth) / double(ContentHeight);
  // Rounded to the nearest integer, halves to even (the default rounding mode).
  int width = int(std::nearbyint(H * ratio));
  int height = H;
  // The full height is tried first. A 1920x1080 host in 800x600 would need a width of 1067, so the
  // width becomes 800 and the height 450, placed at (0, 75).
  if (width > W) {
    height = int(std::nearbyint(W / ratio));
    width = W;
  }
  // Never enlarged beyond the host's own pixels when asked so; shrinking is still allowed.
  if (lockToHostSize && (ContentHeight < height || ContentWidth < width)) {
    width = ContentWidth;
    height = ContentHeight;
  }
  // Centred with integer division, so an odd spare pixel goes to the right or the bottom: 1000 -
  // 889 leaves 55 on the left and 56 on the right.
  return QRect((W - width) / 2, (H - height) / 2, width, height);
}

void TMRTCWinViewer::PlacePanel(int ContentWidth, int ContentHeight) {
  if (isGuiThread()) {
    placePanelNow(ContentWidth, ContentHeight);
    return;
  }
  onGuiThread([this, ContentWidth, ContentHeight] { placePanelNow(ContentWidth, ContentHeight); });
}

void TMRTCWinViewer::placePanelNow(int ContentWidth, int ContentHeight) {
  // The control's own size is read here, on the user-interface thread, so a queued placement uses
  // the size at the time it runs.
  const bool lock = Status() == ViewerStatus::Connected && lock1To1MAX_.load();
  const QRect place = PanelGeometry(ContentWidth, ContentHeight, width(), height(), lock);
  if (place.isNull() || !_D2DPanel) return;
  if (_D2DPanel->geometry() != place) _D2DPanel->setGeometry(place);
}

void TMRTCWinViewer::RefreshPanel() {
  // No endless loop: requestRefresh() queues the call, which comes back here on the user-interface
  // thread and passes this test.
  if (!isGuiThread()) {
    requestRefresh();
    return;
  }
  const int hostWidth = DesktopHostWidth(), hostHeight = DesktopHostHeight();
  if (Status() == ViewerStatus::Connected && hostWidth > 0 && hostHeight > 0) placePanelNow(hostWidth, hostHeight);
  else placePanelNow(width(), height());
  if (_D2DPanel) _D2DPanel->UpdatePanel();
}

void TMRTCWinViewer::requestRefresh() {
  if (isGuiThread()) {
    RefreshPanel();
    return;
  }
  // One refresh waiting at a time: a stream of frames or status writes builds no backlog.
  if (refreshQueued_.exchange(true)) return;
  onGuiThread([this] {
    // Lowered before the refresh: a change that arrives while the panel is being updated can then
    // queue another pass. Lowered afterwards, that change could go undrawn.
    refreshQueued_.store(false);
    RefreshPanel();
  });
}

void TMRTCWinViewer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  RefreshPanel();
}

void TMRTCWinViewer::SetDesktopUnlocked() {
  if (!_D2DPanel) return;
  {
    std::lock_guard<std::mutex> lock(statusLock_);
    // Written straight to the panel and not through SetStatus(), so this method asks no
    // OnStatusChanging handler for permission.
    _D2DPanel->setStatus(ViewerStatus::Connected);
    // Counted under the same lock as the status, so a holder of the lock can tell that the status
    // was written again even if its value is the same.
    ++statusGeneration_;
  }
  // Called after statusLock_ is released, because on the user-interface thread the refresh runs at
  // once.
  requestRefresh();
}
