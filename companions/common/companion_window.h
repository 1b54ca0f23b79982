#pragma once
// The window shape the three companion programs share: a borderless window that closing only
// hides, the program's start-up state, the frame's flags and the end of the program through
// OnTerminateEvent. Lives on the user-interface thread.

#include <QWidget>
#include <functional>

#include "companions/common/companion_program.h"
#include "companions/common/companion_threads.h"

class TCompanionWindow : public QWidget {
 public:
  TCompanionWindow(const TCompanionSettings& settings, const QSize& clientSize, QWidget* parent = nullptr);

  const TCompanionSettings& Settings() const { return settings_; }
  TCompanionFlags& Flags() { return flags_; }

  // Closes the window for good and ends the program (the close thread's event).
  void OnTerminateEvent();
  // While the language-changed flag is set and the window is visible: the language file is
  // loaded again, the window translated, and the flag cleared.
  void OnLanguageChange();
  // Loads the current language's file and translates the window now.
  void ApplyLanguage();

  // Called when the program should end; quits the message loop by default.
  std::function<void()> OnProgramEnd;

 protected:
  // Texts the window sets itself after a translation (titles made from messages).
  virtual void translateTexts() {}
  void closeEvent(QCloseEvent* event) override;

  TCompanionSettings settings_;
  TCompanionFlags flags_;

 private:
  bool terminating_ = false;
};
