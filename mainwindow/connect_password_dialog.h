#pragma once
// TFRM_REQUEST_PASSWORD: the password of a host to connect to (a history entry without a
// remembered password, a locked address-book computer). "Connect" accepts a password of at
// least four characters; "Close" and the close glyph cancel. The caller reads _pwd after
// exec(): empty means cancelled.

#include <QString>

#include "mainwindow/dialogs/styled_dialog.h"

class IUserPrompt;
class QLabel;
class QLineEdit;
class QPushButton;

inline constexpr int kMinHostPasswordLength = 4;

class TFRM_REQUEST_PASSWORD : public TStyledDialog {
 public:
  // prompt: where the warning goes (the real boxes when null).
  explicit TFRM_REQUEST_PASSWORD(QWidget* parent = nullptr, IUserPrompt* prompt = nullptr);

  QString _pwd;
  QLabel* MessageLabel = nullptr;
  QLineEdit* edtPassword = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnAnnulla = nullptr;

  void btnOKClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  IUserPrompt* prompt_;
};
