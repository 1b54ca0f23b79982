#pragma once
// The host's question when a controller asks to connect and this computer requires approval:
// who is calling, Allow or Refuse, and the three rights the user grants for that session.
//
// The prompt refuses by itself 30 s after it was made. The countdown polls the program's clock
// (foundation/clock.h) on the user-interface thread, so it runs whether the prompt or the main
// window is shown, hidden or minimised, and a test moves it without waiting. What the user
// chose (or the refusal) is the answer for that session; nothing else rewrites it afterwards.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "connection/connection_ports.h"
#include "mainwindow/dialogs/styled_dialog.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;
class TFMessageIncomingConnection;

// Milliseconds from the prompt's creation to its own refusal.
inline constexpr int kIncomingPromptTimeoutMs = 30000;
// How often the countdown looks at the clock.
inline constexpr int kIncomingPromptPollMs = 50;

// The countdown of one prompt: closes it, refused unless a button said otherwise, once
// CloseThread() was called or more than the interval has passed since the countdown began.
// (The message boxes have a countdown of their own, TTHCloseForm.)
class TTHCloseIncomingForm : public QObject {
 public:
  TTHCloseIncomingForm(TFMessageIncomingConnection* form, int closeTimerInterval);

  void CloseThread() { _CloseThread = true; }
  bool Running() const;

  TFMessageIncomingConnection* _MICForm;
  const int _CloseTimerInterval;
  bool _CloseThread = false;

 private:
  void poll();

  qint64 startedMs_;
  QTimer* timer_;
};

class TFMessageIncomingConnection : public TStyledDialog {
 public:
  // The countdown starts here, so the 30 s run from creation, not from showing.
  explicit TFMessageIncomingConnection(QWidget* parent = nullptr, int closeTimerInterval = kIncomingPromptTimeoutMs);

  // In: what the controller asked for; out: what the user granted.
  bool _allowFileSharing = true;
  bool _allowOnlyVieving = false;
  bool _shareClipboard = true;
  // Out: refused, closed or timed out.
  bool _aborted = true;
  // Out: closed by the countdown, nobody having pressed anything.
  bool _timedOut = false;
  QString _idIncomingConnection;
  QString _pcNameIncomingConnection;
  QString _ipIncomingConnection;
  TTHCloseIncomingForm* _THCloseForm = nullptr;

  QLabel* scGPLabel_question = nullptr;
  QLabel* scGPLabel_info = nullptr;
  QLabel* scGPLabel_info2 = nullptr;
  QCheckBox* scCheckBox_AllowRemoteControl = nullptr;
  QCheckBox* scGPToggleSwitch_ShareClipboard = nullptr;
  QCheckBox* scGPToggleSwitch_allowFileSharing = nullptr;
  QPushButton* OkButton = nullptr;
  QPushButton* btnAnnulla = nullptr;

  // Texts and toggles from the fields; runs when the prompt is shown.
  void FormShow();
  void OkButtonClick();
  void btnAnnullaClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;
};

// The approval interface the connection controller asks: one prompt per request, each
// answering once through its callback when it closes (button, close glyph, Escape, time-out
// or CloseAll).
class TIncomingConnectionPrompts : public IIncomingConnectionPrompt {
 public:
  // closeTimerInterval: for tests; onShown sees each prompt once it is on the screen.
  explicit TIncomingConnectionPrompts(int closeTimerInterval = kIncomingPromptTimeoutMs);
  ~TIncomingConnectionPrompts() override;

  void Ask(const TIncomingConnectionRequest& request,
           std::function<void(const TIncomingConnectionAnswer&)> done) override;
  void CloseAll() override;

  int OpenCount() const;
  std::function<void(TFMessageIncomingConnection*)> onShown;

 private:
  struct Open;
  const int closeTimerInterval_;
  std::vector<std::shared_ptr<Open>> open_;
};
