#pragma once
// The panel on which a viewer shows one remote desktop: the latest frame scaled to the
// panel, the host's cursor (drawn into the picture while the local mouse rests, or as the
// local window cursor while it moves), and a centred status text whenever there is no picture.
// Local mouse activity goes to the viewer in host pixels.
//
// Threads: painting, mouse handling and sizing run on the GUI thread. SetFrame, Status and
// the setters of the cursor and countdown may be called from any thread; they store under a
// lock and queue a repaint to the GUI thread. Frames are shared references, so the panel
// never reads memory the engine has released or is rewriting.
// Two helper threads per panel: TTHCalculateStats (frames per second, 1 s ticks) and
// TTHControlMouseMoving (200 ms mouse windows). Both poll every 50 ms, end by themselves in
// the statuses Disconnected, DisconnectedByHost and AutoConnectionFailed, are started again
// when the status becomes Connected, and are stopped and joined by the panel's destructor.

#include "engine/core/canvas_options.h"
#include "engine/core/mrtc_frame.h"
#include "engine/core/mrtc_utils.h"
#include "engine/core/viewer_status.h"
#include "foundation/looping_thread.h"

#include <QCursor>
#include <QImage>
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace MRTCTXTLog {
class TTxtFileLog;
}

// What the panel asks of its viewer: mouse input in host pixels and the host's device kind.
class IPaintPanelViewer {
 public:
  virtual ~IPaintPanelViewer() = default;
  virtual void SendMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) = 0;
  virtual void SendMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) = 0;
  virtual void SendMouseMove(int x, int y) = 0;
  virtual void SendMouseWheel(int x, int y, int wheelDelta) = 0;
  // "PC", "MAC", "ADR", ... of the host.
  virtual QString GetHostDevice() = 0;
};

class TFD2DPaintPanel;

// Counts the frames of each second into the panel's FPS.
class TTHCalculateStats : public TLoopingThread {
 public:
  explicit TTHCalculateStats(TFD2DPaintPanel* panel) : FPanel(panel) {}
  ~TTHCalculateStats() override;

 protected:
  void execute() override;

 private:
  TFD2DPaintPanel* FPanel;
};

// Turns the mouse activity of each 200 ms window into the panel's MouseMoving.
class TTHControlMouseMoving : public TLoopingThread {
 public:
  explicit TTHControlMouseMoving(TFD2DPaintPanel* panel) : FPanel(panel) {}
  ~TTHControlMouseMoving() override;

 protected:
  void execute() override;

 private:
  TFD2DPaintPanel* FPanel;
};

class TFD2DPaintPanel : public QWidget {
  Q_OBJECT
 public:
  using TonShowMessage = std::function<void(QString& MSg)>;

  TFD2DPaintPanel(QWidget* parent, IPaintPanelViewer* viewer);
  ~TFD2DPaintPanel() override;

  // The frame to draw; counted and stored only while Active. A null frame clears it.
  void SetFrame(const TMRTCFrameRef& value);
  // The host's desktop size; the next frame creates a new desktop bitmap.
  void SetDesktop(int HostDesktopWidth, int HostDesktopHeight);

  ViewerStatus Status() const { return static_cast<ViewerStatus>(FStatus.load()); }
  void setStatus(ViewerStatus value);

  bool Active() const { return FActive.load(); }
  void setActive(bool value);
  bool OnlyVieving() const { return FOnlyVieving.load(); }
  void setOnlyVieving(bool value) { FOnlyVieving = value; }

  QString CounterMsg() const;
  void setCounterMsg(const QString& value);
  TScreenInfoIcon ScreeCursroInfo() const;
  void setScreeCursroInfo(const TScreenInfoIcon& value);

  TMRTC2D2Canvas_Options& options() { return FOptions; }
  TonShowMessage OnShowMessage;

  int FPS() const { return FFPS.load(); }
  int FrameCounter() const { return FFrameCounter.load(); }
  bool MouseMoving() const { return FMouseMoving.load(); }
  int GetMousePrevX() const { return FMousePrevX; }
  int GetMousePrevY() const { return FMousePrevY; }
  int DesktopWidth() const { return FDesktopWidth.load(); }
  int DesktopHeight() const { return FDesktopHeight.load(); }
  double ZoomFactor() const { return FZoom; }
  int PanLeft() const { return FPanLeft; }
  int PanTop() const { return FPanTop; }
  int InterpolationMode() const { return FInterpolationMode; }

  // The interpolation mode without a setting, and the highest one a setting may name
  // (0 = nearest neighbour, any other mode smooths).
  static constexpr int kDefaultInterpolationMode = 5;
  static constexpr int kMaxInterpolationMode = 7;

  // Reads "InterpolationMode" of section "Rendering" from the settings file beside the
  // program (a missing file or a value outside 0..7 gives 5).
  static int ReadInterpolationMode(const QString& folder);

  void StartThreads();
  void StopThreads();
  bool ThreadsRunning() const;
  void UpdatePanel();
  void FitView();
  void ZoomFull();
  void PanCenter();
  void ComputeTransform();

  bool LogActive() const { return FLogActive; }
  void SetLogActive(bool value);
  QString LogPath() const { return FLogPath; }
  void setLogPath(const QString& value) { FLogPath = value; }
  bool DebugOn() const { return FDebugOn; }
  void setDebugOn(bool value) { FDebugOn = value; }
  void WriteLog(const QString& Msg, bool Error);

  // The status text drawn for a status (before OnShowMessage), empty for Connected.
  static QString StatusText(ViewerStatus status);
  // Whether a status shows the countdown below its text.
  static bool StatusHasCountdown(ViewerStatus status);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  friend class TTHCalculateStats;
  friend class TTHControlMouseMoving;

  void requestRepaint();
  void paintConnected(QPainter& painter);
  void paintStatus(QPainter& painter, ViewerStatus status);
  void applyCursor(const TScreenInfoIcon& cursor);
  bool canForwardMouse() const;
  QPoint toHost(const QPointF& panelPos) const;
  static bool endsThreads(ViewerStatus status);

  IPaintPanelViewer* FViewer = nullptr;  // not owned; outlives the panel
  int FInterpolationMode = kDefaultInterpolationMode;
  double FZoom = 1.0;
  int FPanLeft = 0;
  int FPanTop = 0;
  QTransform FTransform;
  bool FFirstRender = true;

  mutable std::mutex FStateLock;  // guards FFrame, FCursor, FCounterMsg
  TMRTCFrameRef FFrame;
  TScreenInfoIcon FCursor;
  QString FCounterMsg;

  std::atomic<uint8_t> FStatus{static_cast<uint8_t>(ViewerStatus::Connecting)};
  std::atomic<bool> FActive{true};
  std::atomic<bool> FOnlyVieving{false};
  std::atomic<bool> FMouseMoving{false};
  std::atomic<bool> FMouseMoved{false};
  std::atomic<int> FFrameCounter{0};
  std::atomic<int> FFPS{0};
  std::atomic<int> FDesktopWidth{0};
  std::atomic<int> FDesktopHeight{0};
  int FMousePrevX = 0;
  int FMousePrevY = 0;

  // The desktop bitmap: the size it was made for (GUI thread only); SetDesktop releases it
  // from any thread through the flag.
  std::atomic<bool> FDesktopBitmapReleased{false};
  bool FDesktopBitmap = false;
  QSize FDesktopBitmapSize;
  // The pointer image drawn over the frame, and whether it was made from the current image.
  QImage FPointerImage;
  bool FPointerImageMade = false;
  QCursor FCustomCursor;

  TMRTC2D2Canvas_Options FOptions;

  mutable std::mutex FThreadsLock;  // guards the two thread objects
  std::unique_ptr<TTHCalculateStats> FStatsThread;
  std::unique_ptr<TTHControlMouseMoving> FMouseThread;

  bool FLogActive = false;
  QString FLogPath;
  bool FDebugOn = false;
  std::unique_ptr<MRTCTXTLog::TTxtFileLog> FLog;
};

// The class the viewer creates; it adds nothing but its name.
class TD2DPaintPanel : public TFD2DPaintPanel {
  Q_OBJECT
 public:
  using TFD2DPaintPanel::TFD2DPaintPanel;
};
