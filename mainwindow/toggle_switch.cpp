/*
 * Paints a check box as a rounded track with a knob at one end and leaves the state to QCheckBox;
 * the size hint and the painting share the track and gap constants, so a change must suit both.
 */
#include "mainwindow/toggle_switch.h"

#include <QPainter>
#include <QStyleOption>

#include "mainwindow/dialogs/styled_dialog.h"

namespace {
constexpr int kTrackWidth = 34;
constexpr int kTrackHeight = 18;
constexpr int kGap = 8;
}  // namespace

TToggleSwitch::TToggleSwitch(const QString& objectName, const QString& text, QWidget* parent)
    : QCheckBox(text, parent) {
  setObjectName(objectName);
  setCursor(Qt::PointingHandCursor);
}

QSize TToggleSwitch::sizeHint() const {
  const QFontMetrics fm(font());
  const int textWidth = text().isEmpty() ? 0 : kGap + fm.horizontalAdvance(text());
  // A 50 pixel caption gives 34 + 8 + 50 + 4 = 96 pixels of width.
  return QSize(kTrackWidth + textWidth + 4, qMax(kTrackHeight, fm.height()) + 4);
}

// The whole widget takes clicks, since the style's own check box areas need not match the track
// drawn here.
bool TToggleSwitch::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void TToggleSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int top = (height() - kTrackHeight) / 2;
  const QRectF track(1, top, kTrackWidth, kTrackHeight);
  const bool on = isChecked();
  QColor trackColour = on ? MorvaneColours::kAccent : QColor(0xc8, 0xc8, 0xc8);
  if (!isEnabled()) trackColour = trackColour.lighter(140);
  p.setPen(Qt::NoPen);
  p.setBrush(trackColour);
  p.drawRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);
  const qreal knob = kTrackHeight - 4;
  // The knob is 14 wide: off puts it at 1 + 2 = 3, on at 35 - 14 - 2 = 19.
  const qreal x = on ? track.right() - knob - 2 : track.left() + 2;
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(x, top + 2, knob, knob));
  if (!text().isEmpty()) {
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(QRect(kTrackWidth + kGap, 0, width() - kTrackWidth - kGap, height()), Qt::AlignVCenter | Qt::AlignLeft,
               text());
  }
}
