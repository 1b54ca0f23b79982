/*
 * Puts the program's questions and notices on screen behind the IUserPrompt interface. The plain
 * boxes are passed straight to the MU_ functions. The custom password and the single value have
 * dialogs of their own, which are built, run, read and deleted inside one call on the GUI thread
 * while the caller waits. Each of these dialogs gets this object as its prompt, so its warnings
 * take the same route.
 */
#include "mainwindow/dialogs/user_prompt.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>

#include "foundation/gui_thread.h"
#include "foundation/identity.h"
#include "foundation/language.h"
#include "foundation/txt_file_log.h"
#include "mainwindow/dialogs/general_request.h"
#include "mainwindow/dialogs/request_client_custom_password.h"

namespace {
// The cast gives null both when there is no application object and when it is not a QApplication;
// widgets cannot be created in either case.
bool widgetsAvailable() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }
}  // namespace

void TDialogPrompt::ShowInformation(const QString& Title, const QString& Text, const QStringList& Values,
                                    int CloseTimerInterval) {
  MU_ShowInformation(Title, Text, Values, CloseTimerInterval);
}

int TDialogPrompt::AskYesNo(const QString& Title, const QString& Text, const QStringList& Values,
                            int CloseTimerInterval, bool StayOnTop, bool LongMessage) {
  return MU_AskYesNo(Title, Text, Values, CloseTimerInterval, StayOnTop, LongMessage);
}

void TDialogPrompt::ShowError(const QString& Title, const QString& Text, const QStringList& Values,
                              int CloseTimerInterval) {
  MU_ShowError(Title, Text, Values, CloseTimerInterval);
}

void TDialogPrompt::ShowWarning(const QString& Title, const QString& Text, const QStringList& Values,
                                int CloseTimerInterval) {
  MU_ShowWarning(Title, Text, Values, CloseTimerInterval);
}

int TDialogPrompt::AutoCloseNotice(const QString& Title, const QString& Text, const QStringList& Values,
                                   int CloseTimerInterval, bool StayOnTop, bool LongMessage, bool IsMrOkCloseAuto) {
  return MU_AutoCloseNotice(Title, Text, Values, CloseTimerInterval, StayOnTop, LongMessage, IsMrOkCloseAuto);
}

TPasswordAnswer TDialogPrompt::AskPassword(const QString& Title, const QStringList& Values, int CloseTimerInterval) {
  return MU_AskPasswordAnswer(Title, Values, CloseTimerInterval);
}

QString TDialogPrompt::AskClientCustomPassword() {
  // Without widgets the answer is empty, the same as for a cancelled dialog.
  if (!widgetsAvailable()) return {};
  return runOnGuiThreadBlockingResult<QString>([this]() -> QString {
    // Owned by the main window while it waits: a window that goes takes the dialog along.
    QPointer<TRequestClientCustomPassword> dialog = new TRequestClientCustomPassword(nullptr, this);
    dialog->CentreOver(MU_OwnerWindow());
    dialog->exec();
    // exec() runs a nested event loop in which the parent may be destroyed along with the dialog.
    // The QPointer is then null, and there is nothing left to read or delete.
    if (!dialog) return {};
    const QString chosen = dialog->bCanceled ? QString() : dialog->sChoosenPassword.trimmed();
    // Deleted by hand, since the parent would otherwise keep the closed dialog until it goes
    // itself.
    delete dialog.data();
    return chosen;
  });
}

std::optional<QString> TDialogPrompt::AskValue(const QString& Title, const QString& Key, const QString& Current,
                                               int MinLength) {
  if (!widgetsAvailable()) return std::nullopt;
  // Capturing by reference works because this call returns only once the lambda has delivered its
  // result.
  return runOnGuiThreadBlockingResult<std::optional<QString>>([&]() -> std::optional<QString> {
    QPointer<TFGeneralRequest> dialog = new TFGeneralRequest(nullptr, this);
    // An empty title keeps the dialog's own one.
    if (!Title.isEmpty()) dialog->SetTitleText(LF_TradStr(Title));
    dialog->IsAliasName = true;
    dialog->minLength = MinLength;
    dialog->setKey(Key);
    dialog->setValue(Current);
    dialog->CentreOver(MU_OwnerWindow());
    // The result of exec() has to decide, because after a cancel value() still returns Current.
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (!dialog) return std::nullopt;
    std::optional<QString> value;
    // A cancel stays nullopt, which keeps it apart from an empty text accepted with a MinLength of
    // 0.
    if (accepted) value = dialog->value();
    delete dialog.data();
    return value;
  });
}

IUserPrompt& MU_DialogPrompt() {
  // Created on the first call and kept until the program exits, so dialogs can hold a pointer to
  // it.
  static TDialogPrompt prompt;
  return prompt;
}

void MU_InstallClientCustomPasswordDialog() {
  // The hook lets foundation code ask for the password without including the dialogs. It has to be
  // installed before that code needs it, and it captures nothing that could go stale.
  GF_SetAskClientCustomPasswordHook([]() { return MU_DialogPrompt().AskClientCustomPassword(); });
}
