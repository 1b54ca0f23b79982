#pragma once
// TFormFadeMessage: the "Options saved successfully" notice. A small window on top of the main
// window that stays fully visible for a second, fades out and hides itself; it is created once
// and reused by every save.

#include <QTimer>
#include <QWidget>

class QLabel;

class TFormFadeMessage : public QWidget {
 public:
  static constexpr int kWidth = 200;
  static constexpr int kHeight = 50;
  static constexpr int kVisibleMs = 1000;
  explicit TFormFadeMessage(QWidget* owner);
  // Text, place (centred over `over`, `top` pixels below its top) and show.
  void ShowMessage(const QString& text, QWidget* over, int top = 50);
  bool Fading() const { return fadeTimer_.isActive(); }

  QLabel* scGPLabel_Message = nullptr;
  QTimer TimerFade;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QTimer fadeTimer_;
  int alpha_ = 255;
};
