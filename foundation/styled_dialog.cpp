/*
 * Builds a frameless dialog with its own title panel above an empty body, and offers two drawing
 * helpers for the same look. The constructor creates the widgets and installs the dialog as event
 * filter on the panel and its label; eventFilter then turns left-button drags there into window
 * moves. Derived dialogs fill Body() and set the title. The centring methods use the current size,
 * so they belong after the dialog has its final size.
 */
#include "foundation/styled_dialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/rebranding.h"

TStyledDialog::TStyledDialog(QWidget* parent, const QString& titlePanelName, const QString& closeButtonName,
                             int titleHeight)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  setAutoFillBackground(true);
  setStyleSheet(QStringLiteral("QDialog { border: 1px solid #c8c8c8; }"));
  auto* outer = new QVBoxLayout(this);
  // The margin of one pixel keeps the child widgets off the border drawn by the style sheet.
  outer->setContentsMargins(1, 1, 1, 1);
  outer->setSpacing(0);

  titlePanel_ = new QWidget(this);
  titlePanel_->setObjectName(titlePanelName);
  titlePanel_->setFixedHeight(titleHeight);
  titlePanel_->setAttribute(Qt::WA_StyledBackground, true);
  // Without a selector the rule also reaches the child widgets, so icon, label and glyph share the
  // panel's colour.
  titlePanel_->setStyleSheet(QStringLiteral("background: #f3f3f3;"));
  auto* title = new QHBoxLayout(titlePanel_);
  title->setContentsMargins(6, 0, 2, 0);
  titleIcon_ = new QLabel(titlePanel_);
  titleIcon_->setObjectName(QStringLiteral("imgMainIcon"));
  titleIcon_->setFixedSize(20, 20);
  titleIcon_->setPixmap(QApplication::windowIcon().pixmap(20, 20));
  titleLabel_ = new QLabel(titlePanel_);
  titleLabel_->setStyleSheet(QStringLiteral("font-weight: bold;"));
  closeGlyph_ = new QToolButton(titlePanel_);
  // No signal of the glyph is connected here; CloseGlyph() hands it out to those who need its
  // clicks.
  closeGlyph_->setObjectName(closeButtonName);
  closeGlyph_->setAutoRaise(true);
  closeGlyph_->setText(QStringLiteral("\u2715"));
  closeGlyph_->setFixedSize(titleHeight, titleHeight);
  title->addWidget(titleIcon_);
  // The stretch gives the label all spare width and so pushes the close glyph to the right edge.
  title->addWidget(titleLabel_, 1);
  title->addWidget(closeGlyph_);
  outer->addWidget(titlePanel_);

  body_ = new QWidget(this);
  outer->addWidget(body_, 1);

  // The title panel moves the window: the dialog has no frame of the window manager.
  titlePanel_->installEventFilter(this);
  // The label covers the free width of the panel, so it is watched as well.
  titleLabel_->installEventFilter(this);
  // The rebranded icon, when the build carries one.
  GF_ConfigureCaptionBarIcon(titleIcon_);
  // Starts from the current font, so only the family changes and the size stays.
  QFont f = font();
  f.setFamily(QString::fromLatin1(kDialogFontName));
  setFont(f);
}

// The window title is set too: the frameless dialog shows no caption, but the desktop can still
// list the window by it.
void TStyledDialog::SetTitleText(const QString& text) {
  titleLabel_->setText(text);
  setWindowTitle(text);
}

void TStyledDialog::CentreOnScreen() {
  QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // For an available area of 1920 x 1040 at 0,0 the centre is 959,519, so a dialog of 400 x 200
  // goes to 759,419.
  move(area.center() - QPoint(width() / 2, height() / 2));
}

// Expects a top-level window: the frame geometry of a child widget is relative to its parent,
// while move() here takes screen coordinates.
void TStyledDialog::CentreOver(const QWidget* window) {
  if (!window) {
    CentreOnScreen();
    return;
  }
  const QRect frame = window->frameGeometry();
  move(frame.center() - QPoint(width() / 2, height() / 2));
}

bool TStyledDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == titlePanel_ || watched == titleLabel_) {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) {
          dragging_ = true;
          // Global positions are used because local ones shift as the window moves. Pressed at
          // 500,310 with the dialog at 400,300, the offset is 100,10; a move to 520,330 then
          // places the dialog at 420,320.
          dragOffset_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
        }
        break;
      }
      case QEvent::MouseMove:
        if (dragging_) move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - dragOffset_);
        break;
      case QEvent::MouseButtonRelease:
        dragging_ = false;
        break;
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Replaces any style sheet the button had. The rules name QPushButton, so a widget of another
// class keeps its own look.
void MU_StyleButton(QWidget* button, bool primary) {
  if (!button) return;
  button->setStyleSheet(primary ? QStringLiteral("QPushButton { background: #F4430C; color: white; border: none; "
                                                 "border-radius: 3px; padding: 4px 12px; }"
                                                 "QPushButton:disabled { background: #f0a58d; }")
                                : QStringLiteral("QPushButton { background: white; color: #333; border: 1px solid "
                                                 "#c8c8c8; border-radius: 3px; padding: 4px 12px; }"));
}

// Coordinates are fractions of side, so the glyph scales; the pen is side / 9 wide but at least
// 1.5, which applies below a side of 13.5.
QPixmap MU_LockPixmap(int side, const QColor& colour) {
  QPixmap pixmap(side, side);
  // A new pixmap has undefined content, so it is cleared before anything is drawn.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal w = side;
  QPen pen(colour, qMax(1.5, w / 9));
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // The shackle, then the body.
  p.drawArc(QRectF(w * 0.28, w * 0.08, w * 0.44, w * 0.5), 0, 180 * 16);
  // The arc's box runs from 0.08 to 0.58, so its half circle ends at 0.33; the two legs go on from
  // there to the top of the body at 0.45.
  p.drawLine(QPointF(w * 0.28, w * 0.33), QPointF(w * 0.28, w * 0.45));
  p.drawLine(QPointF(w * 0.72, w * 0.33), QPointF(w * 0.72, w * 0.45));
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawRoundedRect(QRectF(w * 0.18, w * 0.45, w * 0.64, w * 0.47), w * 0.08, w * 0.08);
  return pixmap;
}
