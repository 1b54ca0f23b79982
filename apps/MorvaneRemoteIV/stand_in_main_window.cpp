/*
 * Builds a fixed-size-hint window around a single label, whose text is put together once in the
 * constructor, so later changes of the global state do not show.
 */
#include "apps/MorvaneRemoteIV/stand_in_main_window.h"

#include <QLabel>
#include <QVBoxLayout>

#include "foundation/globals.h"

TStandInMainWindow::TStandInMainWindow(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FRM_MAINFORM"));
  setWindowTitle(QStringLiteral("Morvane Remote"));
  auto* layout = new QVBoxLayout(this);
  const auto state = GF_State();
  // Three lines: version and build joined by a dot, session user, log path.
  auto* label = new QLabel(QStringLiteral("Morvane Remote ") + state->GV_ProgramVersionText + u'.' +
                               state->GV_ProgramBuildText + QStringLiteral("\n") + state->GV_SessionUserName +
                               QStringLiteral("\n") + state->GV_ProgramLogPath,
                           this);
  layout->addWidget(label);
  resize(360, 160);
}
