#pragma once
// TWorkingThreadBar: the indeterminate busy bar that long operations of the main window show.
// The bar grows from the left edge to the full width, then its left end runs after the right
// end until it vanishes, and begins again; after 500 frames the animation restarts.
//
// It is a widget animated by a timer on the user-interface thread (a widget cannot be painted
// from another thread); the frame sequence itself is TBusyBarAnimation, a plain value type.

#include <QColor>
#include <QRect>
#include <QTimer>
#include <QWidget>

// One frame of the bar: the filled span [left, right) of a bar `height` high.
struct TBusyBarFrame {
  int left = 0;
  int right = 0;
  bool operator==(const TBusyBarFrame& other) const = default;
};

class TBusyBarAnimation {
 public:
  static constexpr int kFramesPerRound = 500;
  // paintWidth: the width of the paint rectangle; the bar moves over paintWidth - 1 pixels in
  // steps of that div 50 (0 below 50 pixels: the bar stays empty).
  explicit TBusyBarAnimation(int paintWidth);
  TBusyBarFrame Next();
  int Step() const { return step_; }
  int Width() const { return w_; }

 private:
  void reset();
  int w_ = 0;
  int step_ = 0;
  int left_ = 0;
  int right_ = 0;
  bool grow_ = true;
  int frames_ = 0;
};

class TWorkingThreadBar : public QWidget {
 public:
  // paintsurface: the panel the bar is drawn in, within paintrect (its client coordinates).
  TWorkingThreadBar(QWidget* paintsurface, const QRect& paintrect, const QColor& bkColor, const QColor& barcolor,
                    int interval);
  // Ends the animation; the panel is repainted without the bar.
  void Terminate();
  bool Running() const { return timer_.isActive(); }
  TBusyBarFrame CurrentFrame() const { return frame_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect FPaintRect;
  QColor FbkColor;
  QColor FfgColor;
  int FInterval = 25;
  TBusyBarAnimation animation_;
  TBusyBarFrame frame_;
  QTimer timer_;
};
