/*
 * Runs a modal form on the stack and copies the typed text to the caller only after OK.
 * Cancelling, a wrong thread and a caught exception all come back as nonzero codes.
 */
#include "foundation/account_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QThread>

#include "foundation/txt_file_log.h"

namespace {

constexpr int kErrorCancelled = 1223;
constexpr int kErrorNoWindow = 87;

}  // namespace

int WF_LogonDialog(const QString& Caption, const QString& Message, QString& name, QString& password) {
  try {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // The cast yields null without an application object or with one that has no widget support;
    // widgets may be created only on the application's thread.
    if (!app || QThread::currentThread() != app->thread()) return kErrorNoWindow;
    QDialog dialog;
    dialog.setWindowTitle(Caption);
    auto* layout = new QFormLayout(&dialog);
    layout->addRow(new QLabel(Message, &dialog));
    // The dialog owns its child widgets, so each return path frees them.
    auto* userEdit = new QLineEdit(&dialog);
    auto* passwordEdit = new QLineEdit(&dialog);
    passwordEdit->setEchoMode(QLineEdit::Password);
    layout->addRow(QObject::tr("User name"), userEdit);
    layout->addRow(QObject::tr("Password"), passwordEdit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Returns before the assignments below, leaving name and password as the caller passed them.
    if (dialog.exec() != QDialog::Accepted) return kErrorCancelled;
    name = userEdit->text();
    password = passwordEdit->text();
    passwordEdit->clear();
    return 0;
  } catch (const std::exception& e) {
    GF_Log("[WF_LogonDialog] EX " + QString::fromLocal8Bit(e.what()), true);
    return kErrorNoWindow;
  }
}
