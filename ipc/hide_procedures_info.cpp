/*
 * Draws the progress window of a remote print and carries its percentage from the owner to the
 * ring. The owner only writes _perc; TTHProgress reads it on a timer and passes it to the ring, so
 * a new value shows at the next tick. Closing keeps a fixed order: closing_ is set, the timer
 * stops, OnClosed runs, and Qt then deletes the window. Abort first calls the owner's stop and
 * then takes the same way out.
 */
#include "ipc/hide_procedures_info.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/language.h"
#include "foundation/txt_file_log.h"

// ---- TCircularProgressBar ----

TCircularProgressBar::TCircularProgressBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("cPb"));
  setMinimumSize(96, 96);
}

void TCircularProgressBar::SetValue(int value) {
  // Values outside the range are clipped, 130 to 100 and -5 to 0, before the comparison, so a
  // repeated or clipped value that changes nothing queues no paint.
  value = qBound(0, value, 100);
  if (value == value_) return;
  value_ = value;
  update();
}

void TCircularProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The pen is 8 wide and reaches 4 pixels beyond the ring's line; taking off 12 leaves 6 on each
  // side. At 96 by 96 the ring is 84 wide and starts at 6, 6.
  const int side = qMin(width(), height()) - 12;
  const QRectF ring((width() - side) / 2.0, (height() - side) / 2.0, side, side);
  QPen track(palette().color(QPalette::Midlight), 8);
  painter.setPen(track);
  painter.drawEllipse(ring);
  // At 0 the track alone is drawn. At 25 the span is -(25 * 360 * 16 / 100) = -1440 sixteenths, a
  // quarter turn clockwise.
  if (value_ > 0) {
    QPen arc(palette().color(QPalette::Highlight), 8, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    // Clockwise from twelve o'clock; Qt counts sixteenths of a degree, counter-clockwise.
    painter.drawArc(ring, 90 * 16, -int(value_ * 360 * 16 / 100));
  }
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(rect(), Qt::AlignCenter, QString::number(value_) + u'%');
}

// ---- TTHProgress ----

TTHProgress::TTHProgress(TFHideProceduresInfo* window) : QObject(window), _FHideProceduresInfo(window) {
  GF_Log(QStringLiteral("[TTHProgress.Execute] Start"));
  timer_.setInterval(kRefreshMs);
  connect(&timer_, &QTimer::timeout, this, &TTHProgress::refresh);
  timer_.start();
  // Runs as soon as the event loop is reached, so a window shown by then takes its value without
  // waiting for the first 250 ms.
  QTimer::singleShot(0, this, &TTHProgress::refresh);
}

void TTHProgress::refresh() {
  // The single shot from the constructor is separate from timer_ and can still arrive after
  // Terminate(), so the timer's state is tested here.
  if (!timer_.isActive() || _FHideProceduresInfo->Closing()) return;
  if (_FHideProceduresInfo->isVisible()) {
    _FHideProceduresInfo->cPb->SetValue(_FHideProceduresInfo->_perc);
    // repaint() draws within this call, whereas the update() in SetValue only queues a paint.
    _FHideProceduresInfo->cPb->repaint();
  }
}

void TTHProgress::Terminate() {
  // Both closeEvent and the destructor may come here; the second call finds the timer stopped and
  // does nothing.
  if (!timer_.isActive()) return;
  timer_.stop();
  GF_Log(QStringLiteral("[TFHideProceduresInfo] THAn End"));
}

// ---- TFHideProceduresInfo ----

TFHideProceduresInfo::TFHideProceduresInfo(QWidget* parent) : QWidget(parent, Qt::Dialog) {
  setObjectName(QStringLiteral("FHideProceduresInfo"));
  // The window must be created with new, and pointers to it are invalid after a close; OnClosed is
  // the owner's moment to drop its own.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);

  pan_title = new QLabel(this);
  pan_title->setObjectName(QStringLiteral("pan_title"));
  auto* titleLayout = new QHBoxLayout(pan_title);
  auto* icon = new QLabel(pan_title);
  icon->setPixmap(QApplication::windowIcon().pixmap(24, 24));
  titleText_ = new QLabel(pan_title);
  QFont titleFont = titleText_->font();
  titleFont.setBold(true);
  titleText_->setFont(titleFont);
  titleLayout->addWidget(icon);
  titleLayout->addWidget(titleText_, 1);
  layout->addWidget(pan_title);

  MessageLabel = new QLabel(this);
  MessageLabel->setObjectName(QStringLiteral("MessageLabel"));
  MessageLabel->setWordWrap(true);
  layout->addWidget(MessageLabel);

  cPb = new TCircularProgressBar(this);
  layout->addWidget(cPb, 0, Qt::AlignHCenter);

  btnAnnulla = new QPushButton(LF_TradStr(QStringLiteral("Abort")), this);
  btnAnnulla->setObjectName(QStringLiteral("btnAnnulla"));
  connect(btnAnnulla, &QPushButton::clicked, this, &TFHideProceduresInfo::btnAnnullaClick);
  layout->addWidget(btnAnnulla, 0, Qt::AlignHCenter);
  resize(320, 240);

  closing_ = false;
  _perc = 0;
  // Must come after cPb is created, because refresh() uses the ring without a null test.
  _THProgress = new TTHProgress(this);
}

TFHideProceduresInfo::~TFHideProceduresInfo() {
  // Freed without a close (with its parent): the refresher stops first all the same.
  if (_THProgress) _THProgress->Terminate();
}

void TFHideProceduresInfo::SetWindowTitle(const QString& text) {
  titleText_->setText(text);
  setWindowTitle(text);
}

QString TFHideProceduresInfo::WindowTitle() const { return titleText_->text(); }

void TFHideProceduresInfo::SetWindowMessage(const QString& text) {
  MessageLabel->setText(text);
  // Painted at once, so the text appears even if the caller keeps the thread busy afterwards.
  MessageLabel->repaint();
}

QString TFHideProceduresInfo::WindowMessage() const { return MessageLabel->text(); }

void TFHideProceduresInfo::SetWindowMessage(TTypeMessage TyMessage, const QString& Suffix) {
  QString text = TyMessage == TTypeMessage::CreateDoc ? LF_TradStr(QStringLiteral("Creating document to print"))
                                                      : LF_TradStr(QStringLiteral("Sending document to print "));
  if (!Suffix.isEmpty()) text += u' ' + Suffix;
  SetWindowMessage(text);
}

void TFHideProceduresInfo::closeEvent(QCloseEvent* event) {
  _perc = 0;
  closing_ = true;
  GF_Log(QStringLiteral("[TFHideProceduresInfo.FormClose] Closing"));
  if (_THProgress && _THProgress->Running()) {
    GF_Log(QStringLiteral("[TFHideProceduresInfo.FormClose] _THProgress.Terminate"));
    _THProgress->Terminate();
  }
  if (OnClosed) {
    // The callback is moved out and cleared before it runs, so a second close cannot call it
    // again, and it may change OnClosed without destroying the function being executed.
    const std::function<void()> closed = std::move(OnClosed);
    OnClosed = nullptr;
    closed();
  }
  // Freed by Qt once the close is through (WA_DeleteOnClose).
  event->accept();
}

void TFHideProceduresInfo::btnAnnullaClick() {
  // _procedureType starts empty, so the button does nothing and the window stays open until the
  // owner has set kRemotePrinter.
  if (_procedureType != QLatin1String(kRemotePrinter)) return;
  // The stop comes before close(), since closing runs OnClosed, where the owner lets go of the
  // window.
  if (OnStopRemotePrinter) OnStopRemotePrinter();
  close();
}
