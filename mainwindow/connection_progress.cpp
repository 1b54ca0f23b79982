/*
 * Shows the state of a running connection attempt and lets either side end it once. The user's way
 * runs through btnAnnullaClick, which marks the window ended and raises OnAbort; the attempt's way
 * is CloseByAttempt, which drops the callback first. Both then hide the window through the base
 * class reject(), since the override here would turn the close into an abort.
 */
#include "mainwindow/connection_progress.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/language.h"
#include "foundation/txt_file_log.h"

TFMessageConnectionInProgress::TFMessageConnectionInProgress(QWidget* parent)
    : TStyledDialog(parent, QStringLiteral("pan_title"), QStringLiteral("CloseButton_MIC")) {
  setObjectName(QStringLiteral("FMessageConnectionInProgress"));
  setFixedSize(558, 93);
  TitleLabel()->setObjectName(QStringLiteral("scGPLabel_title"));
  // "Abort" is the one way out; the close glyph would only be a second one.
  CloseGlyph()->setVisible(false);
  SetTitleText(LF_TradStr(QStringLiteral("Connection in progress")) + QStringLiteral("..."));

  auto* layout = new QHBoxLayout(Body());
  layout->setContentsMargins(20, 6, 14, 8);
  IncomingMessageLabel = new QLabel(Body());
  IncomingMessageLabel->setObjectName(QStringLiteral("IncomingMessageLabel"));
  IncomingMessageLabel->setTextFormat(Qt::PlainText);
  layout->addWidget(IncomingMessageLabel, 1);
  btnAnnulla = new QPushButton(QStringLiteral("Abort"), Body());
  btnAnnulla->setObjectName(QStringLiteral("btnAnnulla"));
  MU_StyleButton(btnAnnulla, true);
  layout->addWidget(btnAnnulla, 0, Qt::AlignVCenter);
  QObject::connect(btnAnnulla, &QPushButton::clicked, this, [this] { btnAnnullaClick(); });

  LF_LoadFormLanguage(this, true);
}

void TFMessageConnectionInProgress::UpdateMSG(const QString& title, const QString& text) {
  // An empty title keeps the present one, while the text is replaced even by an empty string.
  if (!title.isEmpty()) SetTitleText(title);
  IncomingMessageLabel->setText(text);
}

void TFMessageConnectionInProgress::btnAnnullaClick() {
  if (ended_) return;
  // Nothing sets this back, so one window serves one attempt.
  ended_ = true;
  GF_Log(QStringLiteral("[TFMessageConnectionInProgress.btnAnnullaClick] ") + _HostID);
  // The attempt closes this window itself when it hears of the abort; closing here as well
  // covers an attempt that has already gone.
  const auto abort = std::move(OnAbort);
  // The callback runs from a local copy, so it stays alive even if it calls CloseByAttempt, which
  // clears OnAbort.
  OnAbort = nullptr;
  if (abort) abort();
  if (isVisible()) TStyledDialog::reject();
}

void TFMessageConnectionInProgress::CloseByAttempt() {
  ended_ = true;
  OnAbort = nullptr;
  if (isVisible()) TStyledDialog::reject();
}

void TFMessageConnectionInProgress::reject() {
  // Once ended, only the hiding is left to do; btnAnnullaClick would return at once.
  if (ended_) {
    if (isVisible()) TStyledDialog::reject();
    return;
  }
  btnAnnullaClick();
}
