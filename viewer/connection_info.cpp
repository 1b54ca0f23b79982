#include "viewer/connection_info.h"

#include <QHBoxLayout>
#include <QLabel>

#include "engine/core/host_pc.h"
#include "foundation/remote_id_rules.h"

namespace {

QString twoDigits(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

}  // namespace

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
  if (!text.trimmed().isEmpty() && !descr.isEmpty() && !org.isEmpty()) text += QStringLiteral(" / ");
  text += org;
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
  layout->addWidget(info_, 1);
  layout->addWidget(session_);
  layout->addWidget(recording_);
  recording_->hide();
}

void TConnectionInfoBar::Show(const QString& connectionInfo, const QString& sessionInfo,
                              const QString& recordingInfo) {
  info_->setText(connectionInfo);
  session_->setText(sessionInfo);
  recording_->setText(recordingInfo);
  recording_->setVisible(!recordingInfo.isEmpty());
}
