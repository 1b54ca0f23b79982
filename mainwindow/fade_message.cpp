/*
 * Shows a short notice in a frameless window that does not take the focus. Two timers run it in
 * turn: the single-shot one holds the notice at full opacity, then the repeating one lowers the
 * opacity until the window hides. Each show starts the sequence again from the beginning.
 */
#include "mainwindow/fade_message.h"

#include <QLabel>
#include <QVBoxLayout>

#include "foundation/language.h"

TFormFadeMessage::TFormFadeMessage(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
  setObjectName(QStringLiteral("FormFadeMessage"));
  setAttribute(Qt::WA_ShowWithoutActivating, true);
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(QStringLiteral("TFormFadeMessage { background: #333333; border-radius: 4px; }"
                               "QLabel { color: white; }"));
  setFixedSize(kWidth, kHeight);
  auto* layout = new QVBoxLayout(this);
  scGPLabel_Message = new QLabel(this);
  scGPLabel_Message->setObjectName(QStringLiteral("scGPLabel_Message"));
  scGPLabel_Message->setAlignment(Qt::AlignCenter);
  scGPLabel_Message->setWordWrap(true);
  layout->addWidget(scGPLabel_Message);
  TimerFade.setObjectName(QStringLiteral("TimerFade"));
  TimerFade.setInterval(kVisibleMs);
  TimerFade.setSingleShot(true);
  // After a second the notice fades in small steps and is hidden (kept for the next save).
  QObject::connect(&TimerFade, &QTimer::timeout, this, [this]() {
    alpha_ = 255;
    fadeTimer_.start();
  });
  fadeTimer_.setInterval(10);
  QObject::connect(&fadeTimer_, &QTimer::timeout, this, [this]() {
    // From 255 in steps of 16 the value reaches 15 after 15 ticks and -1 on the 16th, so the fade
    // takes about 160 ms.
    alpha_ -= 16;
    if (alpha_ <= 0) {
      fadeTimer_.stop();
      hide();
      setWindowOpacity(1.0);
      return;
    }
    setWindowOpacity(double(alpha_) / 255.0);
  });
  LF_LoadFormLanguage(this, true);
}

void TFormFadeMessage::ShowMessage(const QString& text, QWidget* over, int top) {
  scGPLabel_Message->setText(text);
  if (over) {
    const QRect frame = over->frameGeometry();
    move(frame.left() + (frame.width() - width()) / 2, frame.top() + top);
  }
  fadeTimer_.stop();
  TimerFade.stop();
  // Showing a visible window again sends no show event, and showEvent is what restores the opacity
  // and starts the timer, so the window is hidden first.
  if (isVisible()) hide();
  show();
}

void TFormFadeMessage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  setWindowOpacity(1.0);
  TimerFade.start();
}
