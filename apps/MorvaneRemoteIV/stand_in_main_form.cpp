/*
 * Carries out the few requests that have an effect without pages: window work is queued to the GUI
 * thread, the rest runs in the caller's.
 */
#include "apps/MorvaneRemoteIV/stand_in_main_form.h"

#include <QCoreApplication>
#include <QWidget>

#include "foundation/gui_thread.h"
#include "foundation/txt_file_log.h"
#include "ipc/pipe_viewer.h"

void TStandInMainForm::BringAppToFront() {
  // The lambda captures this, so the form must still exist when the queued call runs.
  runOnGuiThreadQueued(window_, [this]() {
    GF_Log(QStringLiteral("[TPrimaryForm.BringAppToFront] "), true);
    // Comes first because raise alone does not restore a minimised window.
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
  });
}

void TStandInMainForm::RemovePipeViewer(const QString& id) { GF_RemovePipeViewer(id); }

void TStandInMainForm::CloseFromTaskBar() {
  runOnGuiThreadQueued(window_, []() { QCoreApplication::quit(); });
}

void TStandInMainForm::Seted_IDTargetHost(const QString& id) { targetId_ = id; }

void TStandInMainForm::ClickConnettiButton(QObject*) {
  // No connection controller yet: the request is only recorded.
  GF_Log(QStringLiteral("[TPrimaryForm.ClickConnettiButton] connect to ") + targetId_, true);
}
