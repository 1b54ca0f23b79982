/*
 * Gives a companion a fixed-size, frameless white window and ties hiding, translating and ending
 * together. The frame's threads call in through OnLanguageChange and OnTerminateEvent, which work
 * with the shared flags and the private terminating mark.
 */
#include "companions/common/companion_window.h"

#include <QCloseEvent>
#include <QCoreApplication>

#include "foundation/language.h"
#include "viewer/common/common_routines.h"

TCompanionWindow::TCompanionWindow(const TCompanionSettings& settings, const QSize& clientSize, QWidget* parent)
    : QWidget(parent), settings_(settings) {
  setObjectName(QStringLiteral("Fmain"));
  setWindowTitle(QString::fromLatin1(GF_CompanionTraits(settings.kind).caption));
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setFixedSize(clientSize);
  setAutoFillBackground(true);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  QFont roboto = font();
  roboto.setFamily(QStringLiteral("Roboto"));
  setFont(roboto);
  OnProgramEnd = []() { QCoreApplication::quit(); };
}

void TCompanionWindow::closeEvent(QCloseEvent* event) {
  // Closing the window only hides it; the program ends through its own decisions or when its
  // process is ended.
  if (!terminating_) {
    event->ignore();
    hide();
    return;
  }
  event->accept();
}

void TCompanionWindow::OnTerminateEvent() {
  // Set before close(), because closeEvent reads it and would otherwise only hide the window.
  terminating_ = true;
  close();
  if (OnProgramEnd) OnProgramEnd();
}

void TCompanionWindow::ApplyLanguage() {
  // The texts are loaded before the form is translated, and translateTexts comes last so that
  // titles the window sets itself win.
  GF_LoadLanguageIniFromFile(GV_sCurrentLanguageName(), settings_.langFolder);
  LF_LoadFormLanguage(this, 0, false);
  translateTexts();
}

void TCompanionWindow::OnLanguageChange() {
  // A hidden window leaves the flag set, so the translation is made up for once it is shown.
  if (!flags_.languageChanged.load() || !isVisible()) return;
  ApplyLanguage();
  flags_.languageChanged = false;
}
