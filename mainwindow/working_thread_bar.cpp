/*
 * Steps a span that grows and then shrinks, and paints it over a background strip. Each timeout
 * stores the next span and requests a repaint, so painting reads the stored frame and does not
 * advance the animation.
 */
#include "mainwindow/working_thread_bar.h"

#include <QPainter>

// A width of 101 gives a travel of 100 and a step of 2. The step reads w_, so w_ must stay
// declared before step_.
TBusyBarAnimation::TBusyBarAnimation(int paintWidth) : w_(qMax(0, paintWidth - 1)), step_(w_ / 50) { reset(); }

void TBusyBarAnimation::reset() {
  left_ = 0;
  right_ = 0;
  grow_ = true;
  frames_ = 0;
}

TBusyBarFrame TBusyBarAnimation::Next() {
  if (++frames_ > kFramesPerRound) {
    reset();
    frames_ = 1;
  }
  if (grow_) {
    right_ += step_;
    // With travel 100 and step 2, frame 51 reaches 102 and is clamped to 100; the left end starts
    // moving on frame 52.
    if (right_ > w_) {
      right_ = w_;
      grow_ = false;
    }
  } else {
    left_ += step_;
    if (left_ >= right_) {
      left_ = 0;
      right_ = 0;
      grow_ = true;
    }
  }
  return {left_, right_};
}

TWorkingThreadBar::TWorkingThreadBar(QWidget* paintsurface, const QRect& paintrect, const QColor& bkColor,
                                     const QColor& barcolor, int interval)
    : QWidget(paintsurface),
      FPaintRect(paintrect),
      FbkColor(bkColor),
      FfgColor(barcolor),
      FInterval(interval),
      animation_(paintrect.width()) {
  setObjectName(QStringLiteral("TWorkingThreadBar"));
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
  setGeometry(paintrect);
  timer_.setInterval(FInterval);
  QObject::connect(&timer_, &QTimer::timeout, this, [this]() {
    frame_ = animation_.Next();
    update();
  });
  show();
  timer_.start();
}

void TWorkingThreadBar::Terminate() {
  timer_.stop();
  hide();
  if (parentWidget()) parentWidget()->update();
}

void TWorkingThreadBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int h = qMax(0, FPaintRect.height() - 1);
  p.fillRect(QRect(0, 0, animation_.Width(), h), FbkColor);
  if (frame_.right > frame_.left) p.fillRect(QRect(frame_.left, 0, frame_.right - frame_.left, h), FfgColor);
}
