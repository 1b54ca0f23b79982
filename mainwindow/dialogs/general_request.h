#pragma once
// TFGeneralRequest: asks for one short value (the alias of a remote computer). "Confirm" takes
// the field when it holds at least minLength characters, else it says so and stays open;
// "Close", the close glyph and Escape leave `value` as it was.

#include <QString>

#include "mainwindow/dialogs/styled_dialog.h"

class IUserPrompt;
class QLabel;
class QLineEdit;
class QPushButton;

inline constexpr const char* kGeneralRequestName = "FGeneralRequest";

class TFGeneralRequest : public TStyledDialog {
 public:
  explicit TFGeneralRequest(QWidget* parent = nullptr, IUserPrompt* prompt = nullptr);

  // The result, prefilled by the caller.
  QString value() const { return value_; }
  void setValue(const QString& v);
  // Sets the prompt to the translated text.
  void setKey(const QString& key);
  bool IsDirectoryName() const { return isDirectoryName_; }
  void SetIsDirectoryName(bool on) { isDirectoryName_ = on; }
  bool IsAliasName = false;
  int minLength = 2;

  QLineEdit* ED_Value = nullptr;
  QWidget* scGPPanel_LabelText = nullptr;
  QLabel* promptLabel_ = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnAnnulla = nullptr;

  void btnOKClick();
  void btnAnnullaClick();
  void CloseButton_GRClick();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  IUserPrompt* prompt_;
  QString value_;
  bool isDirectoryName_ = false;
};
