/*
 * Supplies the window parts that companion programs share. TParentWatch polls the main program
 * from a timer and calls back once when it has ended. TTitleBar moves its window by remembering
 * where inside the window the drag began. TRowList stacks rows above a trailing stretch and
 * returns to the top after each insertion or removal. GF_ShowAndRaise may be called from another
 * thread, since it passes its work to the user-interface thread and waits.
 */
#include "companions/common/companion_frame.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QStyle>
#include <QToolButton>

#include "foundation/gui_thread.h"
#include "foundation/txt_file_log.h"
#include "platform/os/platform_os.h"

namespace {

// An empty result means that the process could not be queried, which check treats as unknown and
// not as ended.
QString exeOf(qint64 pid) {
  PlatformProcessInfo info;
  if (!PlatformOS().processInfo(pid, &info)) return {};
  return info.exePath;
}

}  // namespace

TParentWatch::TParentWatch(qint64 fatherPid, std::function<void()> onFatherGone, int intervalMs, QObject* parent)
    : QObject(parent), fatherPid_(fatherPid), onFatherGone_(std::move(onFatherGone)) {
  // Without a valid pid the timer never starts, so the callback is never called.
  if (fatherPid_ <= 0) return;
  fatherExe_ = exeOf(fatherPid_);
  connect(&timer_, &QTimer::timeout, this, &TParentWatch::check);
  timer_.start(intervalMs);
}

void TParentWatch::check() {
  if (gone_) return;
  bool alive = PlatformOS().processExists(fatherPid_);
  // A live pid with a different program path is a reused pid, so the father counts as ended. If
  // the path cannot be read now, existence alone decides, and likewise if it could not be read at
  // the start.
  if (alive && !fatherExe_.isEmpty()) {
    const QString now = exeOf(fatherPid_);
    alive = now.isEmpty() || now == fatherExe_;
  }
  if (alive) return;
  // Set before the callback, so that it runs at most once even if it lets further events be
  // processed.
  gone_ = true;
  timer_.stop();
  GF_Log(QStringLiteral("[TFmain.ParentWatch] main program %1 ended").arg(fatherPid_), true);
  if (onFatherGone_) onFatherGone_();
}

void GF_ShowAndRaise(QWidget* window) {
  if (!window) return;
  runOnGuiThreadBlocking(window, [window]() {
    // The window has to be visible and restored before raising and activating it can have an
    // effect.
    if (window->isHidden()) window->show();
    if (window->isMinimized()) window->showNormal();
    window->raise();
    window->activateWindow();
  });
}

void GF_ConfigureCaptionBarIcon(QLabel* image, bool rebranded, bool customIcon) {
  if (!image || !rebranded || !customIcon) return;
  try {
    const QIcon icon = QApplication::windowIcon();
    image->setFixedSize(20, 20);
    image->setScaledContents(false);
    image->clear();
    if (!icon.isNull()) image->setPixmap(icon.pixmap(20, 20));
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[UN_GlobalFunctions.GF_ConfigureCaptionBarIcon] - Errore(): ") +
           QString::fromLocal8Bit(e.what()));
  }
}

QString GF_WindowHandleText(QWidget* window) {
  // Asking for winId creates the native window if there is none yet. A null window gives "0".
  return window ? QString::number(quint64(window->winId())) : QStringLiteral("0");
}

TTitleBar::TTitleBar(QWidget* window, const QString& closeButtonName) : QWidget(window), window_(window) {
  setObjectName(QStringLiteral("scGPPanel_TitleBar"));
  setFixedHeight(30);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor(0xF4, 0x43, 0x0C));
  p.setColor(QPalette::WindowText, Qt::white);
  setPalette(p);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(6, 0, 2, 0);
  layout->setSpacing(4);
  icon_ = new QLabel(this);
  icon_->setObjectName(QStringLiteral("imgMainIcon"));
  icon_->setFixedSize(20, 20);
  icon_->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(20, 20));
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("scGPLabelLab_AppTitle"));
  QFont f = title_->font();
  f.setBold(true);
  title_->setFont(f);
  auto makeButton = [this](const QString& name, const QString& text) {
    auto* b = new QToolButton(this);
    b->setObjectName(name);
    b->setText(text);
    b->setAutoRaise(true);
    b->setFixedSize(28, 26);
    return b;
  };
  min_ = makeButton(QStringLiteral("MinButton"), QStringLiteral("\u2013"));
  max_ = makeButton(QStringLiteral("MaxButton"), QStringLiteral("\u25A1"));
  // The maximise button keeps its place in the layout but stays hidden until a window shows it.
  max_->hide();
  close_ = makeButton(closeButtonName, QStringLiteral("\u2715"));
  layout->addWidget(icon_);
  layout->addWidget(title_, 1);
  layout->addWidget(min_);
  layout->addWidget(max_);
  layout->addWidget(close_);
}

void TTitleBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    dragOffset_ = event->globalPosition().toPoint() - window_->frameGeometry().topLeft();
  QWidget::mousePressEvent(event);
}

void TTitleBar::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) window_->move(event->globalPosition().toPoint() - dragOffset_);
  QWidget::mouseMoveEvent(event);
}

TRowList::TRowList(const QString& objectName, QWidget* parent) : QScrollArea(parent) {
  setObjectName(objectName);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  host_ = new QWidget();
  layout_ = new QVBoxLayout(host_);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(1);
  // The stretch takes up the free space below the rows, which keeps a short list at the top.
  layout_->addStretch(1);
  setWidget(host_);
}

QList<QWidget*> TRowList::widgets() const {
  QList<QWidget*> out;
  // The stretch is a layout item without a widget, so it is skipped and does not count as a row.
  for (int i = 0; i < layout_->count(); ++i)
    if (QWidget* w = layout_->itemAt(i)->widget()) out.append(w);
  return out;
}

// Ask before inserting the row, since the count must not include it: 0 rows give white, 1 the
// shadow colour, 2 white again.
QColor TRowList::NextRowFill() const {
  if (widgets().size() % 2 == 0) return Qt::white;
  QColor shadow = QApplication::palette().color(QPalette::Shadow);
  shadow.setAlpha(25);
  return shadow;
}

void TRowList::InsertAtTop(QWidget* row) {
  layout_->insertWidget(0, row);
  ScrollToStart();
}

void TRowList::RemoveRow(QWidget* row) {
  if (!row) return;
  // Taking the row out of the layout does not free it, so it is deleted next; the caller's pointer
  // is invalid afterwards.
  layout_->removeWidget(row);
  delete row;
  ScrollToStart();
}

void TRowList::ScrollToStart() { verticalScrollBar()->setValue(0); }
