/*
 * Shows a remote desktop in a Qt widget and turns local mouse events into host coordinates.
 * Frames, cursor data and status arrive through setters that store the value and queue a repaint;
 * the paint copies the shared state under its lock and draws either the picture or a status text.
 * Zoom, pan and transform are computed in that order, and mouse points are mapped back with the
 * same zoom and pan. One helper thread turns the frame counter into a rate, the other turns mouse
 * activity into the flag that chooses between a drawn pointer and the local cursor.
 */
#include "engine/core/paint_panel.h"

#include "engine/core/mrtc_txt_log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QSettings>
#include <QWheelEvent>
#include <cmath>

namespace {

// The comparison covers all four bytes, alpha included, so 0xFF800080 becomes 0 while a
// half-transparent 0x80800080 is kept.
const QRgb kCursorTransparentKey = 0xFF800080;  // purple marks the transparent parts of a cursor image

// Returns a null image when the bytes cannot be decoded; callers test for that and fall back.
QImage decodeCursorImage(const QByteArray& bytes) {
  QImage image = QImage::fromData(bytes);
  if (image.isNull()) return image;
  // The loop below reads each scan line as QRgb values, which needs this 32-bit layout whatever
  // format the bytes were stored in.
  image = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if (line[x] == kCursorTransparentKey) line[x] = 0;
  }
  return image;
}

// The local cursor that stands for a host cursor name.
Qt::CursorShape cursorShapeForName(const QString& name) {
  // Several numbers share a shape: -18 and -13 both give the forbidden sign, -11 and -17 both give
  // the wait cursor. An unlisted number gives the arrow.
  switch (CursorNameToCursor(name)) {
    case -4: return Qt::IBeamCursor;
    case -11: return Qt::WaitCursor;
    case -3: return Qt::CrossCursor;
    case -10: return Qt::UpArrowCursor;
    case -8: return Qt::SizeFDiagCursor;
    case -6: return Qt::SizeBDiagCursor;
    case -9: return Qt::SizeHorCursor;
    case -7: return Qt::SizeVerCursor;
    case -22: return Qt::SizeAllCursor;
    case -18: return Qt::ForbiddenCursor;
    case -21: return Qt::PointingHandCursor;
    case -19: return Qt::BusyCursor;
    case -20: return Qt::WhatsThisCursor;
    case -12: return Qt::DragMoveCursor;
    case -13: return Qt::ForbiddenCursor;
    case -14: return Qt::SplitVCursor;
    case -15: return Qt::SplitHCursor;
    case -16: return Qt::DragCopyCursor;
    case -17: return Qt::WaitCursor;
    case -1: return Qt::BlankCursor;
    default: return Qt::ArrowCursor;
  }
}

// Unchanged leaves whatever cursor the previous paint set; the other two replace it.
enum class TStatusCursor { Default, Hourglass, Unchanged };

// One line of the status table: what is drawn, and how the cursor looks, while there is no
// picture.
struct TStatusRow {
  ViewerStatus status;
  // Read with QString::fromLatin1, so the text must stay within Latin-1.
  const char* text;
  TStatusCursor cursor;
  // Permits the countdown; it is drawn only if the counter text is also a positive number.
  bool countdown;
};

// Connected has no row, because then the picture is painted instead. A status without a row gets
// the bare background, no text and an unchanged cursor.
const TStatusRow kStatusRows[] = {
    {ViewerStatus::Disconnected, "Remote client disconnected. Trying to reconnect...", TStatusCursor::Default, false},
    {ViewerStatus::Connecting, "Connection in progress...", TStatusCursor::Hourglass, false},
    {ViewerStatus::Disconnecting, "Disconnection in progress...", TStatusCursor::Unchanged, false},
    {ViewerStatus::Freezed, "Screencast problem. Trying to reconnect...", TStatusCursor::Hourglass, false},
    {ViewerStatus::Unknow, "Waiting...", TStatusCursor::Hourglass, false},
    {ViewerStatus::DisconnectedByHost, "Disconnected by the remote client", TStatusCursor::Default, false},
    {ViewerStatus::WinLocked, "Windows is locked", TStatusCursor::Unchanged, false},
    {ViewerStatus::RDPMinimized,
     "Remote screen cannot be shown because a contemporary Remote Desktop session has been minimized or closed",
     TStatusCursor::Default, false},
    {ViewerStatus::DisconnectedToUpdate,
     "Disconnected by the remote client because the program is updating. Waiting for reconnection...",
     TStatusCursor::Hourglass, true},
    {ViewerStatus::TryToReconnect, "Reconnection in progress...", TStatusCursor::Hourglass, false},
    {ViewerStatus::DisconnectedToRestart,
     "Disconnected by the remote client because the program is restarting. Waiting for reconnection...",
     TStatusCursor::Hourglass, true},
    {ViewerStatus::AutoConnectionFailed, "Unable to reconnect. Please try again manually", TStatusCursor::Default,
     false},
    {ViewerStatus::DisconnectedToInstallService,
     "Disconnected by the remote client because the program is installing as service. Waiting for reconnection...",
     TStatusCursor::Hourglass, true},
    {ViewerStatus::ChangingScreen, "Monitor change in progress...", TStatusCursor::Hourglass, false},
    {ViewerStatus::DisconnectedToChangeDisplaySettings,
     "Disconnected by the remote client because the program is restarting. Waiting for reconnection...",
     TStatusCursor::Hourglass, true},
    {ViewerStatus::DisconnectedToChangeIDUser,
     "Disconnected by the remote client due to user change.  You will be reconnected in another tab.. ",
     TStatusCursor::Default, false},
    // The host computer restarts; the watchdog counts a minute down before reconnecting.
    {ViewerStatus::DisconnectedToRestartSystem,
     "Disconnected by the remote client because the computer is restarting. Waiting for reconnection...",
     TStatusCursor::Hourglass, true},
    {ViewerStatus::ConnectionFailed, "An error occurred during connection. Try again later.", TStatusCursor::Default,
     false},
};

// The result points into the static table, so it stays valid; null means the status has no row.
const TStatusRow* statusRow(ViewerStatus status) {
  for (const TStatusRow& row : kStatusRows)
    if (row.status == status) return &row;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Threads

TTHCalculateStats::~TTHCalculateStats() {
  // The thread has to end here, in the derived destructor: execute() uses FPanel, which no longer
  // exists once this destructor has finished.
  terminate();
  waitFor();
}

// Wakes every 50 ms but publishes only after a full second, so an ended status or a stop request
// is noticed long before the next tick.
void TTHCalculateStats::execute() {
  FPanel->WriteLog("[TTHCalculateStats] Start ", false);
  QElapsedTimer stopwatch;
  stopwatch.start();
  while (!terminated()) {
    if (TFD2DPaintPanel::endsThreads(FPanel->Status())) break;
    if (stopwatch.elapsed() >= 1000) {
      // Reading and zeroing in one atomic step loses no frame that SetFrame counts meanwhile. With
      // 30 frames since the last tick, FFPS becomes 30 and the counter starts again at 0.
      FPanel->FFPS = FPanel->FFrameCounter.exchange(0);
      stopwatch.restart();
    }
    if (!sleepSlices(50, 50)) break;
  }
  FPanel->WriteLog("[TTHCalculateStats] END ", false);
}

TTHControlMouseMoving::~TTHControlMouseMoving() {
  terminate();
  waitFor();
}

// Samples the activity flag set by the mouse handlers. A move 10 ms into a window turns
// MouseMoving on when that window ends at about 200 ms; if the next window stays quiet it goes off
// at about 400 ms.
void TTHControlMouseMoving::execute() {
  FPanel->WriteLog("[TTHControlMouseMoving] START ", false);
  QElapsedTimer stopwatch;
  stopwatch.start();
  while (!terminated()) {
    if (TFD2DPaintPanel::endsThreads(FPanel->Status())) break;
    if (!sleepSlices(50, 50)) break;
    if (stopwatch.elapsed() >= 200) {
      const bool moving = FPanel->Active() && FPanel->Status() == ViewerStatus::Connected && FPanel->FMouseMoved.load();
      // exchange returns the old value, so a repaint is asked for only when the state flips, not
      // in every window.
      const bool changed = FPanel->FMouseMoving.exchange(moving) != moving;
      // Each window starts with no activity; the next mouse event sets the flag again.
      FPanel->FMouseMoved = false;
      stopwatch.restart();
      // The cursor switches between drawn and local: the picture must follow.
      if (changed) FPanel->requestRepaint();
    }
  }
  FPanel->WriteLog("[TTHControlMouseMoving] END ", false);
}

// ---------------------------------------------------------------------------------------------
// Panel

TFD2DPaintPanel::TFD2DPaintPanel(QWidget* parent, IPaintPanelViewer* viewer) : QWidget(parent), FViewer(viewer) {
  setAttribute(Qt::WA_OpaquePaintEvent);  // every pixel is painted here
  // Without tracking, Qt reports moves only while a button is held down.
  setMouseTracking(true);
  // applicationDirPath needs an application object; without one the empty folder selects the
  // default mode.
  FInterpolationMode = ReadInterpolationMode(QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                                           : QString());
  // The initial status is Connecting, which is not one that ends the loops, so the threads keep
  // running before the first setStatus.
  StartThreads();
}

// The explicit stop matters: FLog is declared after the thread objects and so is destroyed before
// them, while the threads still write a last log line as they end.
TFD2DPaintPanel::~TFD2DPaintPanel() { StopThreads(); }

int TFD2DPaintPanel::ReadInterpolationMode(const QString& folder) {
  if (folder.isEmpty()) return kDefaultInterpolationMode;
  // Both spellings of the settings file are found (the name's case matters here).
  for (const char* name : {"sConf.ini", "SConf.ini"}) {
    const QString file = folder + "/" + name;
    // The first file that exists decides; when both spellings are present, sConf.ini wins and the
    // other is not read.
    if (!QFileInfo::exists(file)) continue;
    QSettings settings(file, QSettings::IniFormat);
    bool ok = false;
    const int value = settings.value("Rendering/InterpolationMode", kDefaultInterpolationMode).toInt(&ok);
    // "0" and "7" are accepted; "9", "-1" and "abc" all give the default. A missing key already
    // yielded the default above.
    if (!ok || value < 0 || value > kMaxInterpolationMode) return kDefaultInterpolationMode;
    return value;
  }
  return kDefaultInterpolationMode;
}

// Shared by both helper loops. Other waiting statuses, such as TryToReconnect, keep the threads
// alive.
bool TFD2DPaintPanel::endsThreads(ViewerStatus status) {
  return status == ViewerStatus::Disconnected || status == ViewerStatus::DisconnectedByHost ||
         status == ViewerStatus::AutoConnectionFailed;
}

// QWidget::update may be called only on the GUI thread, while the setters run on others, so the
// call is posted. Qt merges several pending updates into one paint.
void TFD2DPaintPanel::requestRepaint() {
  // Queued with the panel as context: dropped when the panel is gone first.
  QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

// Dropped entirely while inactive, so a hidden panel neither counts frames nor holds new ones.
void TFD2DPaintPanel::SetFrame(const TMRTCFrameRef& value) {
  if (!FActive.load()) return;
  {
    std::lock_guard<std::mutex> guard(FStateLock);
    // Clearing the picture with a null frame must not raise the frame rate.
    if (value) ++FFrameCounter;
    // Only the reference changes hands; a paint already under way holds its own and finishes with
    // the old frame.
    FFrame = value;
  }
  requestRepaint();
}

void TFD2DPaintPanel::SetDesktop(int HostDesktopWidth, int HostDesktopHeight) {
  WriteLog(QString("[TFD2DPaintPanel.SetDesktop] %1x%2").arg(HostDesktopWidth).arg(HostDesktopHeight), false);
  // A negative size becomes 0, which zooming, centring and painting treat as "no desktop known".
  FDesktopWidth = std::max(0, HostDesktopWidth);
  FDesktopHeight = std::max(0, HostDesktopHeight);
  // The bitmap itself belongs to the GUI thread: the next paint makes a new one.
  FDesktopBitmapReleased = true;
  requestRepaint();
}

void TFD2DPaintPanel::setStatus(ViewerStatus value) {
  // Stored before StartThreads: a new thread checks the status first and would end at once if it
  // still saw Disconnected.
  FStatus = static_cast<uint8_t>(value);
  if (value == ViewerStatus::Connected) StartThreads();
  requestRepaint();
}

void TFD2DPaintPanel::setActive(bool value) {
  // Switching off queues nothing; the last painted content simply stays until something else
  // redraws the widget.
  FActive = value;
  if (value) requestRepaint();
}

QString TFD2DPaintPanel::CounterMsg() const {
  std::lock_guard<std::mutex> guard(FStateLock);
  return FCounterMsg;
}

void TFD2DPaintPanel::setCounterMsg(const QString& value) {
  {
    std::lock_guard<std::mutex> guard(FStateLock);
    FCounterMsg = value;
  }
  requestRepaint();
}

TScreenInfoIcon TFD2DPaintPanel::ScreeCursroInfo() const {
  std::lock_guard<std::mutex> guard(FStateLock);
  return FCursor;
}

// Replaces the whole record, including the IconChanged and HIconCreated flags by which the paint
// decides whether to decode the image again.
void TFD2DPaintPanel::setScreeCursroInfo(const TScreenInfoIcon& value) {
  {
    std::lock_guard<std::mutex> guard(FStateLock);
    FCursor = value;
  }
  requestRepaint();
}

// May be called repeatedly: a thread that is still running is kept, and an ended one is replaced.
// The lock is needed because setStatus can arrive from any thread.
void TFD2DPaintPanel::StartThreads() {
  std::lock_guard<std::mutex> guard(FThreadsLock);
  if (!FStatsThread || FStatsThread->terminated() || !FStatsThread->running()) {
    FStatsThread.reset();  // joins an ended thread
    FStatsThread = std::make_unique<TTHCalculateStats>(this);
    FStatsThread->start();
  }
  if (!FMouseThread || FMouseThread->terminated() || !FMouseThread->running()) {
    FMouseThread.reset();
    FMouseThread = std::make_unique<TTHControlMouseMoving>(this);
    FMouseThread->start();
  }
}

void TFD2DPaintPanel::StopThreads() {
  // These locals take over the threads; their destructors join them when the function returns,
  // after the lock has been released.
  std::unique_ptr<TTHCalculateStats> stats;
  std::unique_ptr<TTHControlMouseMoving> mouse;
  {
    std::lock_guard<std::mutex> guard(FThreadsLock);
    stats.swap(FStatsThread);
    mouse.swap(FMouseThread);
  }
  // Both are told to stop before either is joined, so the two waits overlap instead of adding up.
  if (stats) stats->terminate();
  if (mouse) mouse->terminate();
  // Joined outside the lock: the threads' last log lines need nothing from it.
}

bool TFD2DPaintPanel::ThreadsRunning() const {
  std::lock_guard<std::mutex> guard(FThreadsLock);
  return FStatsThread && FStatsThread->running() && FMouseThread && FMouseThread->running();
}

// Calls update() directly, so unlike the setters it belongs on the GUI thread.
void TFD2DPaintPanel::UpdatePanel() {
  if (!FActive.load()) return;
  FitView();
  update();
}

// The order is fixed: centring needs the new zoom, and the transform needs both.
void TFD2DPaintPanel::FitView() {
  ZoomFull();
  PanCenter();
  ComputeTransform();
}

// Takes the smaller of the two ratios so the whole desktop fits. A 1920x1080 host in a 960x600
// panel gives min(600/1080, 960/1920) = 0.5.
void TFD2DPaintPanel::ZoomFull() {
  FZoom = 1.0;
  const int hostWidth = FDesktopWidth.load();
  const int hostHeight = FDesktopHeight.load();
  if (hostWidth > 0 && hostHeight > 0 && Status() == ViewerStatus::Connected)
    FZoom = std::min(double(height()) / hostHeight, double(width()) / hostWidth);
  // A zero width or height gives a ratio of 0, which would collapse the picture and break the
  // division in toHost.
  if (FZoom <= 0) FZoom = 1.0;  // a panel of no size yet
}

// Splits the unused space evenly. With zoom 0.5, a 1920x1080 host covers 960x540 of a 960x600
// panel, so left is 0 and top is (600 - 540) / 2 = 30.
void TFD2DPaintPanel::PanCenter() {
  const int hostWidth = FDesktopWidth.load();
  const int hostHeight = FDesktopHeight.load();
  if (hostWidth > 0 && Status() == ViewerStatus::Connected) {
    FPanLeft = (width() - int(std::lround(hostWidth * FZoom))) / 2;
    FPanTop = (height() - int(std::lround(hostHeight * FZoom))) / 2;
  } else {
    FPanLeft = 0;
    FPanTop = 0;
  }
}

void TFD2DPaintPanel::ComputeTransform() {
  QTransform transform;
  if (Status() == ViewerStatus::Connected) {
    transform.translate(FPanLeft, FPanTop);
    if (std::fabs(FZoom - 1.0) > 0.00001) transform.scale(FZoom, FZoom);
  }
  FTransform = transform;
}

void TFD2DPaintPanel::SetLogActive(bool value) {
  FLogActive = value;
  // The log is created once, with the path known at that moment. Set the path before the first
  // activation; later path changes do not move it, and switching off keeps the object.
  if (value && !FLog) FLog = std::make_unique<MRTCTXTLog::TTxtFileLog>(FLogPath + "MRTC_D2D", ".log", true);
}

// Errors are written whenever the log is active; other lines also need DebugOn.
void TFD2DPaintPanel::WriteLog(const QString& Msg, bool Error) {
  if (FLogActive && FLog && (Error || FDebugOn)) FLog->Log(Msg);
}

QString TFD2DPaintPanel::StatusText(ViewerStatus status) {
  const TStatusRow* row = statusRow(status);
  return row ? QString::fromLatin1(row->text) : QString();
}

bool TFD2DPaintPanel::StatusHasCountdown(ViewerStatus status) {
  const TStatusRow* row = statusRow(status);
  return row && row->countdown;
}

void TFD2DPaintPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The fit depends on the widget's size, so a resize makes the stored zoom and pan stale.
  if (FActive.load()) FitView();
}

void TFD2DPaintPanel::paintEvent(QPaintEvent* /*event*/) {
  // While inactive the request is answered without drawing, so it is not repeated.
  if (!FActive.load()) return;
  QPainter painter(this);
  // Exceptions must not pass out of a Qt event handler, so they are logged here.
  try {
    // The opaque attribute stops Qt from clearing the widget, so the borders around the picture
    // need this fill.
    painter.fillRect(rect(), FOptions.BackGroundColor());
    const ViewerStatus status = Status();
    if (status == ViewerStatus::Connected) paintConnected(painter);
    else paintStatus(painter, status);
  } catch (const std::exception& e) {
    WriteLog(QString("[Paint] EX2 ") + e.what(), true);
  }
}

void TFD2DPaintPanel::paintConnected(QPainter& painter) {
  TMRTCFrameRef frame;
  TScreenInfoIcon cursor;
  {
    // The copy keeps the lock short and holds a frame reference for the whole paint. That
    // reference is required: the QImage built below wraps the frame's memory without copying it.
    std::lock_guard<std::mutex> guard(FStateLock);
    frame = FFrame;
    cursor = FCursor;
  }
  const int hostWidth = FDesktopWidth.load();
  const int hostHeight = FDesktopHeight.load();
  QImage picture;
  // Consumes the request left by SetDesktop; the flag pair lets another thread ask while only the
  // GUI thread touches the bitmap state.
  if (FDesktopBitmapReleased.exchange(false)) FDesktopBitmap = false;
  if (frame && frame->isValid() && hostWidth > 0 && hostHeight > 0) {
    const QSize size(hostWidth, hostHeight);
    // Only the state and size are recorded here; the pixels come straight from the frame at each
    // paint.
    if (!FDesktopBitmap || FDesktopBitmapSize != size) {
      WriteLog(QString("[Paint] Try CreateBitmap %1x%2").arg(hostWidth).arg(hostHeight), false);
      FDesktopBitmapSize = size;
      FDesktopBitmap = true;
      WriteLog(QString("[Paint] CreateBitmap %1x%2").arg(hostWidth).arg(hostHeight), false);
    }
    // The fourth byte of a frame is unused, never alpha.
    picture = QImage(reinterpret_cast<const uchar*>(frame->bgra.constData()), frame->width, frame->height,
                     frame->strideBytes, QImage::Format_RGB32);
  } else {
    WriteLog(QString("[Paint] _IMGBuffer NULL %1x%2").arg(hostWidth).arg(hostHeight), true);
  }
  // With no usable frame the panel shows the plain button colour and skips cursor and fitting
  // work, so the first fit waits for a real picture.
  if (!FDesktopBitmap || picture.isNull()) {
    painter.fillRect(rect(), palette().color(QPalette::Button));
    return;
  }

  // Read once, so the choice of window cursor and the decision to draw the pointer agree within
  // one paint.
  const bool mouseMoving = FMouseMoving.load();
  const QString device = FViewer ? FViewer->GetHostDevice() : QStringLiteral("PC");
  if (mouseMoving || device != QLatin1String("PC")) {
    applyCursor(cursor);
  } else {
    // The pointer is drawn into the picture in this branch, so the local one is hidden, or shows
    // the forbidden sign when the panel is view-only.
    setCursor(FOnlyVieving.load() ? Qt::ForbiddenCursor : Qt::BlankCursor);
    // Decoding happens for the first image and then only for a changed one, not at every paint.
    if (!cursor.Img.isEmpty() && (!FPointerImageMade || cursor.IconChanged)) {
      const QImage image = decodeCursorImage(cursor.Img);
      if (image.isNull()) {
        WriteLog("[Paint] GPBitmap CreateBitmap: " + cursor.Name + " cannot decode the image", true);
      } else {
        FPointerImage = image;
        FPointerImageMade = true;
      }
      std::lock_guard<std::mutex> guard(FStateLock);
      // Cleared in the shared record, since the local copy ends with this paint. This also happens
      // after a failed decode, so a bad image is not retried each time and the earlier pointer
      // stays.
      FCursor.IconChanged = false;
    }
  }

  // The first fit is done here because the host size and the status are known to be valid by now.
  if (FFirstRender) {
    FitView();
    FFirstRender = false;
  }
  painter.setTransform(FTransform);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, FInterpolationMode != 0);
  // The target is the desktop size, not the frame's own size, so a smaller frame is stretched to
  // cover the same host coordinates.
  painter.drawImage(QRectF(0, 0, hostWidth, hostHeight), picture);
  if (!mouseMoving && !FPointerImage.isNull() && device == QLatin1String("PC")) {
    // The hotspot, not the corner, marks the position: position (100, 50) with hotspot (4, 2) puts
    // the image at (96, 48).
    const QPointF topLeft(cursor.Position.x() - cursor.IconInfo.xHotspot,
                          cursor.Position.y() - cursor.IconInfo.yHotspot);
    painter.drawImage(QRectF(topLeft, QSizeF(32, 32)), FPointerImage);
  }
  painter.resetTransform();
}

// Sets the window cursor. A custom image is built once and reused until a new record arrives
// without HIconCreated; anything else is chosen by name.
void TFD2DPaintPanel::applyCursor(const TScreenInfoIcon& cursor) {
  if (cursor.Custom) {
    if (!cursor.HIconCreated || FCustomCursor.pixmap().isNull()) {
      const QImage image = decodeCursorImage(cursor.Img);
      if (image.isNull()) {
        WriteLog("[Paint] cursor custom EX: " + cursor.Name + " cannot decode the image", true);
        setCursor(cursorShapeForName(cursor.Name));
        return;
      }
      FCustomCursor = QCursor(QPixmap::fromImage(image), cursor.IconInfo.xHotspot, cursor.IconInfo.yHotspot);
      std::lock_guard<std::mutex> guard(FStateLock);
      // Set only after success, so a custom image that failed to decode is tried again at the next
      // paint.
      FCursor.HIconCreated = true;
    }
    setCursor(FCustomCursor);
    return;
  }
  setCursor(cursorShapeForName(cursor.Name));
}

void TFD2DPaintPanel::paintStatus(QPainter& painter, ViewerStatus status) {
  // The next connected paint has to set the bitmap up again.
  FDesktopBitmap = false;
  FPointerImage = QImage();  // the made flag stays: only a changed image brings it back
  const TStatusRow* row = statusRow(status);
  if (!row) return;
  if (row->cursor == TStatusCursor::Default) setCursor(Qt::ArrowCursor);
  if (row->cursor == TStatusCursor::Hourglass) setCursor(Qt::WaitCursor);

  QString text = QString::fromLatin1(row->text);
  // The callback receives the text by reference and may change it; the changed text is what gets
  // drawn. It runs at every status paint, on the GUI thread.
  if (OnShowMessage) OnShowMessage(text);
  bool isNumber = false;
  const QString counter = CounterMsg();
  const int seconds = counter.toInt(&isNumber);
  // "45" is shown; "0", an empty counter and "abc" are not.
  const bool countdown = row->countdown && isNumber && seconds > 0;

  // Gives the identity here, replacing the scaled and shifted transform left by a connected
  // picture.
  ComputeTransform();
  painter.setTransform(FTransform);
  QFont font(FOptions.TextFontFamily());
  font.setPixelSize(30);
  font.setWeight(QFont::Normal);
  painter.setFont(font);
  painter.setPen(FOptions.TextColor());
  painter.drawText(QRect(0, 0, width(), height()), Qt::AlignCenter | Qt::TextWordWrap, text);
  // The countdown is centred in the lower half: in a panel 600 high it sits around y = 450, below
  // the text centred at 300.
  if (countdown)
    painter.drawText(QRect(0, height() / 2, width(), height() - height() / 2), Qt::AlignCenter, counter);
  painter.resetTransform();
}

// When this is false the handlers return before noting activity, so a view-only panel does not
// switch to the moving-mouse cursor.
bool TFD2DPaintPanel::canForwardMouse() const {
  return FViewer && FActive.load() && !FOnlyVieving.load();
}

// Inverse of the paint transform. With zoom 0.5, left 0 and top 30, panel point (100, 130) gives
// host (200, 200). Points on the border fall outside the desktop: y = 10 gives -40.
QPoint TFD2DPaintPanel::toHost(const QPointF& panelPos) const {
  // The drawn desktop starts at the pan offset; without subtracting it a letterboxed
  // picture would shift every click.
  const double zoom = FZoom > 0 ? FZoom : 1.0;
  return QPoint(int(std::trunc((panelPos.x() - FPanLeft) / zoom)), int(std::trunc((panelPos.y() - FPanTop) / zoom)));
}

void TFD2DPaintPanel::mousePressEvent(QMouseEvent* event) {
  QWidget::mousePressEvent(event);
  if (!canForwardMouse()) return;
  // A click counts as activity just like a move, so the local cursor takes over.
  FMouseMoved = true;
  const QPoint host = toHost(event->position());
  try {
    FViewer->SendMouseDown(event->button(), event->modifiers(), host.x(), host.y());
  } catch (const std::exception& e) {
    WriteLog(QString("[MouseDown] EX ") + e.what(), true);
  }
}

void TFD2DPaintPanel::mouseMoveEvent(QMouseEvent* event) {
  QWidget::mouseMoveEvent(event);
  if (!canForwardMouse()) return;
  // Noted before the position test, so an event on the same pixel still counts as activity.
  FMouseMoved = true;
  const QPoint local = event->position().toPoint();
  // Movement within one rounded pixel is not sent: x = 10.2 and then 10.4 both round to 10.
  if (local.x() == FMousePrevX && local.y() == FMousePrevY) return;
  FMousePrevX = local.x();
  FMousePrevY = local.y();
  const QPoint host = toHost(event->position());
  try {
    FViewer->SendMouseMove(host.x(), host.y());
  } catch (const std::exception& e) {
    WriteLog(QString("[MouseDown] EX ") + e.what(), true);
  }
}

void TFD2DPaintPanel::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  if (!canForwardMouse()) return;
  FMouseMoved = true;
  const QPoint host = toHost(event->position());
  try {
    FViewer->SendMouseUp(event->button(), event->modifiers(), host.x(), host.y());
  } catch (const std::exception& e) {
    WriteLog(QString("[MouseUp] EX ") + e.what(), true);
  }
}

// Only vertical scrolling is forwarded, in Qt's angle units, where a usual wheel notch is 120 and
// the sign gives the direction.
void TFD2DPaintPanel::wheelEvent(QWheelEvent* event) {
  QWidget::wheelEvent(event);
  if (!canForwardMouse()) return;
  FMouseMoved = true;
  const QPoint host = toHost(event->position());
  try {
    FViewer->SendMouseWheel(host.x(), host.y(), event->angleDelta().y());
  } catch (const std::exception& e) {
    WriteLog(QString("[DoMouseWheel] EX ") + e.what(), true);
  }
}
