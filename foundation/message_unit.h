#pragma once
// MessageUnit: every question and notice of the main program and of the desktop viewer. One borderless box with a title
// panel, a glyph by kind, the translated text with its "@1", "@2", ... values, one or two
// buttons, an optional password input and an optional close timer.
//
// Modal results: 1 for OK and Yes, 3 for No, Abort and the close glyph; a close timer ends the
// box with 1 when IsMrOkCloseAuto is set, else 3. Boxes are modal and belong to the user-
// interface thread: an entry point called from another thread runs the box there and waits.
// The close timer is a QTimer owned by the box, so nothing can touch the box after it is gone.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "foundation/styled_dialog.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QToolButton;

inline constexpr int mrOk = 1;
inline constexpr int mrAbort = 3;
// What MU_AskPassword answers when the prompt was not confirmed.
inline constexpr const char* kPasswordPromptAborted = "Abort";
// The form's name: its section in the language files.
inline constexpr const char* kMessageFormName = "MessageForm";

enum class TMessageKind { None = 0, Information, Question, Error, Warning, Notice, Password };

class TMessageForm;

// The close timer of a box: ends the box once its interval has passed.
class TTHCloseForm {
 public:
  TTHCloseForm(TMessageForm* form, int CloseTimerInterval);
  ~TTHCloseForm();
  void Start();
  // Stops the timer; harmless when it already fired or never started.
  void CloseThread();
  bool Running() const;

 private:
  std::unique_ptr<QTimer> timer_;
  int _CloseTimerInterval = 0;
};

class TMessageForm : public TStyledDialog {
 public:
  static constexpr int kWidth = 450;
  static constexpr int kHeight = 180;

  // AOwner: the window the box belongs to (null: the main window set by MU_SetOwnerWindow).
  TMessageForm(QWidget* AOwner, int CloseTimerInterval);
  ~TMessageForm() override;

  // The building steps of one kind of box: texts translated with Values, glyph, buttons.
  void Build(TMessageKind kind, const QString& Title, const QString& Text, const QStringList& Values, bool StayOnTop,
             bool longMessage, bool isMrOkCloseAuto);
  TMessageKind Kind() const { return kind_; }

  bool LongMessage = false;
  bool IsMrOkCloseAuto = false;
  std::unique_ptr<TTHCloseForm> _TTHCloseForm;  // null without a positive interval

  // Controls (object names as the language files know them).
  QWidget* pan_title = nullptr;
  QToolButton* CloseButton_MU = nullptr;
  QWidget* scGPPanel_ImageInfo = nullptr;
  QLabel* MessageImage = nullptr;
  QWidget* scGPPanel_MiddleContainer = nullptr;
  QLabel* MessageLabel = nullptr;
  QLineEdit* scEdit_Input = nullptr;
  QLabel* scGPCharImage_LockInsAccount = nullptr;
  QWidget* scGPPanel_ContainerButton = nullptr;
  QPushButton* btnAnnulla = nullptr;
  QPushButton* OkButton = nullptr;

  void OkButtonClick();
  void btnAnnullaClick();
  void CloseButton_MUClick();
  void scEdit_InputEnter();
  // Called by the close timer.
  void CloseTimerExpired();

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int r) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormShow();
  void centreOkButton();
  TMessageKind kind_ = TMessageKind::None;
  bool shownOnce_ = false;
  bool inputTyped_ = false;
};

// The size a long message gets: each side grows by 15 % of itself, the growth rounded to the
// nearest pixel with a half going to the even neighbour (450 x 180 -> 518 x 207).
int MU_LongMessageSide(int side);

// The window boxes belong to (the main window); null: none.
void MU_SetOwnerWindow(QWidget* owner);
QWidget* MU_OwnerWindow();

// Boxes shown while it lives belong to another window (a box asked for by a window that may
// cover the owner stands over that window); the earlier owner comes back at its end.
class MU_ScopedOwner {
 public:
  explicit MU_ScopedOwner(QWidget* owner);
  ~MU_ScopedOwner();
  MU_ScopedOwner(const MU_ScopedOwner&) = delete;
  MU_ScopedOwner& operator=(const MU_ScopedOwner&) = delete;

 private:
  // Guarded: the earlier owner may close while a box of this scope is open.
  QPointer<QWidget> previous_;
};

// Called with every box right before its modal loop runs (tests answer boxes through it).
void MU_SetShowHook(std::function<void(TMessageForm*)> hook);

// Builds a box without showing it.
std::unique_ptr<TMessageForm> MU_CreateBox(TMessageKind kind, const QString& Title, const QString& Text,
                                           const QStringList& Values, int CloseTimerInterval, bool StayOnTop = false,
                                           bool LongMessage = false, bool IsMrOkCloseAuto = false);

// The entry points. Results as described above; without a widget application nothing is
// shown, the call is logged and the answer is "not confirmed" (3, "Abort").
void MU_ShowInformation(const QString& Title, const QString& Text, const QStringList& Values = {},
                        int CloseTimerInterval = 0);
int MU_AskYesNo(const QString& Title, const QString& Text, const QStringList& Values = {}, int CloseTimerInterval = 0,
                bool StayOnTop = false, bool LongMessage = false);
void MU_ShowError(const QString& Title, const QString& Text, const QStringList& Values = {},
                  int CloseTimerInterval = 0);
void MU_ShowWarning(const QString& Title, const QString& Text, const QStringList& Values = {},
                    int CloseTimerInterval = 0);
int MU_AutoCloseNotice(const QString& Title, const QString& Text, const QStringList& Values, int CloseTimerInterval,
                       bool StayOnTop, bool LongMessage, bool IsMrOkCloseAuto);
// The typed text on "Unlock", else "Abort". Callers that must tell a typed "Abort" from a
// cancelled prompt use MU_AskPasswordAnswer.
QString MU_AskPassword(const QString& Title, const QStringList& Values = {}, int CloseTimerInterval = 0);

struct TPasswordAnswer {
  bool accepted = false;  // "Unlock" was pressed
  QString text;           // the typed text (empty when not accepted)
};
TPasswordAnswer MU_AskPasswordAnswer(const QString& Title, const QStringList& Values = {}, int CloseTimerInterval = 0);
