#include "mainwindow/dialogs/user_prompt.h"

#include <QApplication>
#include <QLineEdit>

#include "foundation/gui_thread.h"
#include "foundation/identity.h"
#include "foundation/language.h"
#include "foundation/txt_file_log.h"
#include "mainwindow/dialogs/general_request.h"
#include "mainwindow/dialogs/request_client_custom_password.h"

namespace {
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
  if (!widgetsAvailable()) return {};
  return runOnGuiThreadBlockingResult<QString>([this]() -> QString {
    TRequestClientCustomPassword dialog(nullptr, this);
    dialog.CentreOver(MU_OwnerWindow());
    dialog.exec();
    return dialog.bCanceled ? QString() : dialog.sChoosenPassword.trimmed();
  });
}

std::optional<QString> TDialogPrompt::AskValue(const QString& Title, const QString& Key, const QString& Current,
                                               int MinLength) {
  if (!widgetsAvailable()) return std::nullopt;
  return runOnGuiThreadBlockingResult<std::optional<QString>>([&]() -> std::optional<QString> {
    TFGeneralRequest dialog(nullptr, this);
    if (!Title.isEmpty()) dialog.SetTitleText(LF_TradStr(Title));
    dialog.IsAliasName = true;
    dialog.minLength = MinLength;
    dialog.setKey(Key);
    dialog.setValue(Current);
    dialog.CentreOver(MU_OwnerWindow());
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.value();
  });
}

IUserPrompt& MU_DialogPrompt() {
  static TDialogPrompt prompt;
  return prompt;
}

void MU_InstallClientCustomPasswordDialog() {
  GF_SetAskClientCustomPasswordHook([]() { return MU_DialogPrompt().AskClientCustomPassword(); });
}
