#pragma once
// IUserPrompt: the one way the main window's flows ask the user something. The real prompt
// shows the boxes and dialogs of this folder; tests install a scripted one that records each
// question and answers from a script, so every flow runs without a modal loop.

#include <QString>
#include <QStringList>
#include <optional>

#include "mainwindow/dialogs/message_unit.h"

class IUserPrompt {
 public:
  virtual ~IUserPrompt() = default;
  virtual void ShowInformation(const QString& Title, const QString& Text, const QStringList& Values = {},
                               int CloseTimerInterval = 0) = 0;
  // 1 (Yes) or 3.
  virtual int AskYesNo(const QString& Title, const QString& Text, const QStringList& Values = {},
                       int CloseTimerInterval = 0, bool StayOnTop = false, bool LongMessage = false) = 0;
  virtual void ShowError(const QString& Title, const QString& Text, const QStringList& Values = {},
                         int CloseTimerInterval = 0) = 0;
  virtual void ShowWarning(const QString& Title, const QString& Text, const QStringList& Values = {},
                           int CloseTimerInterval = 0) = 0;
  virtual int AutoCloseNotice(const QString& Title, const QString& Text, const QStringList& Values,
                              int CloseTimerInterval, bool StayOnTop, bool LongMessage, bool IsMrOkCloseAuto) = 0;
  virtual TPasswordAnswer AskPassword(const QString& Title, const QStringList& Values = {},
                                      int CloseTimerInterval = 0) = 0;
  // The custom access password dialog: the chosen password trimmed, empty when cancelled.
  virtual QString AskClientCustomPassword() = 0;
  // The one-value dialog (alias): the confirmed value, nothing when closed.
  virtual std::optional<QString> AskValue(const QString& Title, const QString& Key, const QString& Current,
                                          int MinLength) = 0;
};

// The real dialogs.
class TDialogPrompt : public IUserPrompt {
 public:
  void ShowInformation(const QString& Title, const QString& Text, const QStringList& Values,
                       int CloseTimerInterval) override;
  int AskYesNo(const QString& Title, const QString& Text, const QStringList& Values, int CloseTimerInterval,
               bool StayOnTop, bool LongMessage) override;
  void ShowError(const QString& Title, const QString& Text, const QStringList& Values,
                 int CloseTimerInterval) override;
  void ShowWarning(const QString& Title, const QString& Text, const QStringList& Values,
                   int CloseTimerInterval) override;
  int AutoCloseNotice(const QString& Title, const QString& Text, const QStringList& Values, int CloseTimerInterval,
                      bool StayOnTop, bool LongMessage, bool IsMrOkCloseAuto) override;
  TPasswordAnswer AskPassword(const QString& Title, const QStringList& Values, int CloseTimerInterval) override;
  QString AskClientCustomPassword() override;
  std::optional<QString> AskValue(const QString& Title, const QString& Key, const QString& Current,
                                  int MinLength) override;
};

// The process's real prompt.
IUserPrompt& MU_DialogPrompt();

// Installs the custom-password dialog behind the foundation's GF_AskClientCustomPassword.
void MU_InstallClientCustomPasswordDialog();
