#pragma once
// TRequestClientCustomPassword: choosing the custom access password of this computer, typed
// twice. "Confirm" runs all three checks (both fields set, equal, at least four characters),
// each with its own warning, and closes only when none failed.

#include <QString>

#include "mainwindow/dialogs/styled_dialog.h"

class IUserPrompt;
class QLineEdit;
class QPushButton;

// The shortest custom access password.
inline constexpr int kMinCustomPasswordLength = 4;
inline constexpr const char* kRequestClientCustomPasswordName = "RequestClientCustomPassword";

class TRequestClientCustomPassword : public TStyledDialog {
 public:
  // prompt: where the warnings go (the real boxes when null).
  explicit TRequestClientCustomPassword(QWidget* parent = nullptr, IUserPrompt* prompt = nullptr);

  QString sChoosenPassword;
  bool bCanceled = true;

  QLineEdit* edtPassword = nullptr;
  QLineEdit* edtPasswordConf = nullptr;
  QPushButton* scGPButton_Annulla = nullptr;
  QPushButton* scGPButton_Confirm = nullptr;

  void scGPButton_ConfirmClick();
  void scGPButton_AnnullaClick();
  void CloseButton_CCPClick();
  void DoCancel();
  // True when a field is empty once trimmed.
  bool PasswordVuote() const;
  // True when the two fields differ (exact comparison).
  bool PasswordDiverse() const;

 private:
  IUserPrompt* prompt_;
};
