#pragma once
// TShadowForm: the half-transparent dark overlay laid over the main window while a promotion
// is shown. It takes no input and copies its owner's place and size when created.

#include <QWidget>

class TShadowForm : public QWidget {
 public:
  static constexpr int kAlpha = 125;  // of 255
  explicit TShadowForm(QWidget* owner);
  void Chiudi();
  QWidget* scGPPanel_BackgroundColor = nullptr;
};
