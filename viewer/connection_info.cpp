/*
 * Turns host and session data into the texts of the viewer's information line, and shows them
 * beside a coloured dot for the state of the link. The free functions build strings or map a
 * status to a TLinkState and keep nothing between calls. The widgets hold only what was last set:
 * texts arrive through TConnectionInfoBar::Show, while the dot is changed separately through
 * StatusImage and SetState.
 */
#include "viewer/connection_info.h"

#include <QHBoxLayout>
#include <QColor>
#include <QLabel>
#include <QMouseEvent>

#include "engine/core/host_pc.h"
#include "foundation/language.h"
#include "foundation/remote_id_rules.h"

namespace {

// Two is the minimum width, not a limit: 5 gives "05" and 120 gives "120".
QString twoDigits(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

}  // namespace

// 3725 seconds at 25 fps split into 1, 2 and 5 and give "01h 02' 05'' (25 fps)". A negative
// duration counts as zero and reads "00' 00''".
QString GF_ConnectionDurationText(int seconds, int fps, bool withFps) {
  int h = 0, m = 0, s = 0;
  GF_SecondsToHMS(qMax(0, seconds), h, m, s);
  QString text;
  if (h > 0) text = twoDigits(h) + QStringLiteral("h ");
  text += twoDigits(m) + QStringLiteral("' ") + twoDigits(s) + QStringLiteral("''");
  if (withFps) text += QStringLiteral(" (") + twoDigits(fps) + QStringLiteral(" fps)");
  return text;
}

QString GF_CreateConnectionInfo(const THostPC& host) {
  const QString descr = host.getPCDescription();
  const QString org = host.getOrganizzationName();
  QString text = descr;
  // The slash needs text on both sides: "Desk" and "Sales" give "Desk / Sales", while either one
  // alone stands without it.
  if (!text.trimmed().isEmpty() && !descr.isEmpty() && !org.isEmpty()) text += QStringLiteral(" / ");
  text += org;
  // The version number only decides whether the dash is added; the system text itself is the full
  // name appended at the end.
  if (!text.trimmed().isEmpty() && !host.getOsVersionNumber().isEmpty()) text += QStringLiteral(" - ");
  const QString lan = host.getIpAddressLan().trimmed();
  const QString pub = host.getIpAddressPublic().trimmed();
  if (!lan.isEmpty() && !pub.isEmpty())
    text += QStringLiteral(" (") + lan + u'/' + pub + QStringLiteral(") ");
  else if (!lan.isEmpty())
    text += QStringLiteral(" (") + lan + QStringLiteral(") ");
  else if (!pub.isEmpty())
    text += QStringLiteral(" (") + pub + QStringLiteral(") ");
  if (!host.getOsVersionFull().isEmpty()) text += u' ' + host.getOsVersionFull();
  return text;
}

QString GF_CreateSessionDurationInfo(const QString& label, const QString& info) {
  if (info.isEmpty()) return {};
  return label + QStringLiteral(": ") + info;
}

// hostAnswered matters only for the first group of statuses: there the control is connected, but
// the dot stays at Connecting until the host has answered.
TLinkState GF_LinkStateFor(ViewerStatus status, bool hostAnswered) {
  switch (status) {
    case ViewerStatus::Connected:
    case ViewerStatus::RDPMinimized:
    case ViewerStatus::WinLocked:
      return hostAnswered ? TLinkState::Answered : TLinkState::Connecting;
    case ViewerStatus::Connecting:
    case ViewerStatus::TryToReconnect:
    case ViewerStatus::ChangingScreen:
    case ViewerStatus::Freezed:
    // The host restarts or changes something and the viewer connects again by itself.
    case ViewerStatus::DisconnectedToUpdate:
    case ViewerStatus::DisconnectedToRestart:
    case ViewerStatus::DisconnectedToInstallService:
    case ViewerStatus::DisconnectedToChangeDisplaySettings:
    case ViewerStatus::DisconnectedToChangeIDUser:
    case ViewerStatus::DisconnectedToRestartSystem:
      return TLinkState::Connecting;
    case ViewerStatus::Disconnected:
    case ViewerStatus::DisconnectedByHost:
    case ViewerStatus::AutoConnectionFailed:
    case ViewerStatus::ConnectionFailed:
      return TLinkState::Broken;
    case ViewerStatus::Disconnecting:
    case ViewerStatus::Unknow:
      break;
  }
  // Reached by the statuses that break out of the switch. Having no default label lets a compiler
  // warn when a new status is not handled.
  return TLinkState::Idle;
}

TConnectionStatusImage::TConnectionStatusImage(QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("scGPCharImage_ConnectionStatus"));
  setFixedSize(14, 14);
  SetState(TLinkState::Idle);
}

QColor TConnectionStatusImage::ColourOf(TLinkState state) {
  switch (state) {
    case TLinkState::Connecting: return QColor(0xFF, 0xB3, 0x00);
    case TLinkState::Answered: return QColor(0x2E, 0xB8, 0x4B);
    case TLinkState::Broken: return QColor(0xE5, 0x39, 0x35);
    case TLinkState::Idle: break;
  }
  return QColor(0x9E, 0x9E, 0x9E);
}

void TConnectionStatusImage::SetState(TLinkState state) {
  state_ = state;
  // The 7 pixel radius is half the fixed 14 pixel edge, which makes the square label a circle;
  // change both together.
  setStyleSheet(QStringLiteral("background-color: %1; border-radius: 7px;").arg(ColourOf(state).name()));
  // Indexed by the numeric value of the state, so the order must follow TLinkState: Idle,
  // Connecting, Answered, Broken.
  static const char* const kHints[] = {"Not connected", "Connecting", "Connected", "Connection lost"};
  setToolTip(LF_TradStr(QString::fromLatin1(kHints[int(state)])));
}

void TConnectionStatusImage::mouseDoubleClickEvent(QMouseEvent* event) {
  QLabel::mouseDoubleClickEvent(event);
  if (OnDoubleClick) OnDoubleClick();
}

TConnectionInfoBar::TConnectionInfoBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("scGPPanel_InfoConnection"));
  auto* layout = new QHBoxLayout(this);
  // Room on the right for the toolbar's tab, which floats over the window's top right corner.
  layout->setContentsMargins(6, 2, 44, 2);
  info_ = new QLabel(this);
  info_->setObjectName(QStringLiteral("scGPLabel_InfoConnection"));
  session_ = new QLabel(this);
  session_->setObjectName(QStringLiteral("scGPLabel_SessionCount"));
  recording_ = new QLabel(this);
  recording_->setObjectName(QStringLiteral("scGPLabel_regInfo"));
  recording_->setStyleSheet(QStringLiteral("color: #F4430C;"));
  // Only this label stretches, so the duration, the recording text and the dot stay together at
  // the right edge.
  layout->addWidget(info_, 1);
  layout->addWidget(session_);
  layout->addWidget(recording_);
  status_ = new TConnectionStatusImage(this);
  layout->addWidget(status_);
  recording_->hide();
}

void TConnectionInfoBar::Show(const QString& connectionInfo, const QString& sessionInfo,
                              const QString& recordingInfo) {
  info_->setText(connectionInfo);
  session_->setText(sessionInfo);
  recording_->setText(recordingInfo);
  recording_->setVisible(!recordingInfo.isEmpty());
}
