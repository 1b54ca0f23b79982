/*
 * Builds a frameless tool window filled by one black panel; the dimming comes from the opacity of
 * the whole window, 125 / 255 or about 0.49, not from the panel's colour.
 */
#include "mainwindow/shadow_form.h"

#include <QVBoxLayout>

TShadowForm::TShadowForm(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
  setObjectName(QStringLiteral("ShadowForm"));
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
  setAttribute(Qt::WA_ShowWithoutActivating, true);
  setWindowOpacity(double(kAlpha) / 255.0);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  scGPPanel_BackgroundColor = new QWidget(this);
  scGPPanel_BackgroundColor->setObjectName(QStringLiteral("scGPPanel_BackgroundColor"));
  scGPPanel_BackgroundColor->setAttribute(Qt::WA_StyledBackground, true);
  scGPPanel_BackgroundColor->setStyleSheet(QStringLiteral("background: black;"));
  layout->addWidget(scGPPanel_BackgroundColor);
  setEnabled(false);
  // A tool window is top level, so the owner's frame rectangle in screen coordinates fits
  // unchanged.
  if (owner) setGeometry(owner->frameGeometry());
}

void TShadowForm::Chiudi() { close(); }
