/*
 * Shows modal message, question and password boxes and hands the user's choice back as a result
 * code. The entry points at the end go through runBox, which builds a TMessageForm with
 * MU_CreateBox, runs its modal loop with exec() and reads the input before the box is freed. The
 * constructor lays out the widgets, Build() adapts them to one kind, and FormShow() does the final
 * sizing, placing and timer start on the first showing. Buttons, close glyph and timer all end the
 * box through done(). The owner window and the show hook are shared under hooksLock, and an owner
 * must be set before a box is created, because the parent is taken at construction.
 */
#include "foundation/message_unit.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <mutex>

#include "foundation/gui_thread.h"
#include "foundation/language.h"
#include "foundation/txt_file_log.h"

namespace {

std::mutex hooksLock;  // guards the two below
// A QPointer turns null when the window is destroyed, so a later box is not given a dangling
// parent.
QPointer<QWidget> ownerWindow;
std::function<void(TMessageForm*)> showHook;

// A round glyph with one character, in the kind's colour.
QPixmap glyphPixmap(const QString& character, const QColor& colour, int side = 44) {
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  // The inset of one pixel keeps the smoothed edge of the circle inside the pixmap.
  p.drawEllipse(QRectF(1, 1, side - 2, side - 2));
  QFont f = p.font();
  f.setBold(true);
  // Multiplying first matters in integer arithmetic: a side of 44 gives 264 / 10 = 26 pixels,
  // while 6 / 10 alone would be 0.
  f.setPixelSize(side * 6 / 10);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, side, side), Qt::AlignCenter, character);
  return pixmap;
}

// The cast gives null both when no application object exists and when it is a plain
// QCoreApplication without widgets.
bool widgetsAvailable() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

QString kindName(TMessageKind kind) {
  switch (kind) {
    case TMessageKind::Information: return QStringLiteral("information");
    case TMessageKind::Question: return QStringLiteral("question");
    case TMessageKind::Error: return QStringLiteral("error");
    case TMessageKind::Warning: return QStringLiteral("warning");
    case TMessageKind::Notice: return QStringLiteral("notice");
    case TMessageKind::Password: return QStringLiteral("password");
    case TMessageKind::None: break;
  }
  return QStringLiteral("none");
}

// Runs one box modally on the user-interface thread and returns its result (and the input's
// text for the password kind).
int runBox(TMessageKind kind, const QString& Title, const QString& Text, const QStringList& Values,
           int CloseTimerInterval, bool StayOnTop, bool LongMessage, bool IsMrOkCloseAuto, QString* input = nullptr) {
  // Qt ends the program when a widget is constructed without a QApplication, so the box is only
  // logged and counts as aborted.
  if (!widgetsAvailable()) {
    GF_Log("[MessageUnit] no window can be shown for the " + kindName(kind) + " box: " + Title, true);
    return mrAbort;
  }
  // The lambda captures the parameters and the input pointer by reference, which relies on this
  // call blocking until the box is answered.
  return runOnGuiThreadBlockingResult<int>(
      [&]() -> int {
        try {
          std::unique_ptr<TMessageForm> box =
              MU_CreateBox(kind, Title, Text, Values, CloseTimerInterval, StayOnTop, LongMessage, IsMrOkCloseAuto);
          std::function<void(TMessageForm*)> hook;
          {
            // The hook is copied under the lock and called after its release, so a hook may itself
            // call MU_SetShowHook() or MU_SetOwnerWindow(), which take the same non-recursive
            // mutex.
            std::lock_guard<std::mutex> lock(hooksLock);
            hook = showHook;
          }
          // At this point the box is filled but not yet shown, so FormShow() has not run and the
          // close timer is not counting.
          if (hook) hook(box.get());
          // The owner window may go while the box waits (the program ends): it takes the box
          // with it, and the box must not be freed a second time here.
          QPointer<TMessageForm> alive(box.get());
          const int result = box->exec();
          // exec() ran an event loop, so box may now point to a destroyed object; none of its
          // members may be read before this check.
          if (!alive) {
            (void)box.release();
            return mrAbort;
          }
          // The text is copied whatever the result; MU_AskPasswordAnswer() drops it unless the box
          // was confirmed.
          if (input && box->scEdit_Input) *input = box->scEdit_Input->text();
          return result;
        } catch (const std::exception& e) {
          GF_Log("[MessageUnit] EX " + QString::fromLocal8Bit(e.what()), true);
          return mrAbort;
        }
      },
      mrAbort);
}

}  // namespace

// ---------------------------------------------------------------------------- close timer ---

TTHCloseForm::TTHCloseForm(TMessageForm* form, int CloseTimerInterval)
    : timer_(std::make_unique<QTimer>()), _CloseTimerInterval(CloseTimerInterval) {
  timer_->setSingleShot(true);
  timer_->setInterval(CloseTimerInterval);
  // The form is the context object of the connection, so the connection ends with the form and the
  // captured pointer is not used after that.
  QObject::connect(timer_.get(), &QTimer::timeout, form, [form]() { form->CloseTimerExpired(); });
}

TTHCloseForm::~TTHCloseForm() = default;

void TTHCloseForm::Start() {
  // An interval of zero or less means no automatic closing. A timer already counting is left
  // alone, so a second call does not lengthen the wait.
  if (_CloseTimerInterval > 0 && !timer_->isActive()) timer_->start();
}

// Stopping an idle timer does nothing, which lets both the click handlers and done() call this.
void TTHCloseForm::CloseThread() { timer_->stop(); }

bool TTHCloseForm::Running() const { return timer_->isActive(); }

// ------------------------------------------------------------------------------------ box ---

int MU_LongMessageSide(int side) {
  // nearbyint rounds a half to the even neighbour in the default rounding mode.
  return side + int(std::nearbyint(double(side) * 0.15));
}

TMessageForm::TMessageForm(QWidget* AOwner, int CloseTimerInterval)
    : TStyledDialog(AOwner ? AOwner : MU_OwnerWindow(), QStringLiteral("pan_title"), QStringLiteral("CloseButton_MU")) {
  setObjectName(QString::fromLatin1(kMessageFormName));
  setFixedSize(kWidth, kHeight);
  pan_title = TitlePanel();
  CloseButton_MU = CloseGlyph();

  auto* body = new QVBoxLayout(Body());
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  auto* middleRow = new QHBoxLayout();
  middleRow->setContentsMargins(0, 0, 0, 0);
  middleRow->setSpacing(0);

  scGPPanel_ImageInfo = new QWidget(Body());
  scGPPanel_ImageInfo->setObjectName(QStringLiteral("scGPPanel_ImageInfo"));
  scGPPanel_ImageInfo->setFixedWidth(90);
  auto* imageLayout = new QVBoxLayout(scGPPanel_ImageInfo);
  MessageImage = new QLabel(scGPPanel_ImageInfo);
  MessageImage->setObjectName(QStringLiteral("MessageImage"));
  MessageImage->setAlignment(Qt::AlignCenter);
  imageLayout->addWidget(MessageImage, 0, Qt::AlignCenter);

  scGPPanel_MiddleContainer = new QWidget(Body());
  scGPPanel_MiddleContainer->setObjectName(QStringLiteral("scGPPanel_MiddleContainer"));
  auto* middle = new QVBoxLayout(scGPPanel_MiddleContainer);
  middle->setContentsMargins(0, 25, 40, 0);
  MessageLabel = new QLabel(scGPPanel_MiddleContainer);
  MessageLabel->setObjectName(QStringLiteral("MessageLabel"));
  // The box has a fixed width, so a long text has to wrap instead of widening it.
  MessageLabel->setWordWrap(true);
  MessageLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QFont labelFont = MessageLabel->font();
  labelFont.setPixelSize(12 + 4);
  MessageLabel->setFont(labelFont);
  middle->addWidget(MessageLabel, 1);
  scEdit_Input = new QLineEdit(scGPPanel_MiddleContainer);
  scEdit_Input->setObjectName(QStringLiteral("scEdit_Input"));
  scEdit_Input->setEchoMode(QLineEdit::Password);
  QFont inputFont = scEdit_Input->font();
  inputFont.setPixelSize(15);
  scEdit_Input->setFont(inputFont);
  // The left margin leaves room for the lock glyph, a child widget laid over the input and not
  // known to its text layout.
  scEdit_Input->setTextMargins(30, 0, 0, 0);
  // Each box has the input, hidden; Build() shows it for the password kind alone.
  scEdit_Input->setVisible(false);
  // The filter lets the form see the input's FocusIn event without a QLineEdit subclass;
  // eventFilter() depends on it.
  scEdit_Input->installEventFilter(this);
  scGPCharImage_LockInsAccount = new QLabel(scEdit_Input);
  scGPCharImage_LockInsAccount->setObjectName(QStringLiteral("scGPCharImage_LockInsAccount"));
  scGPCharImage_LockInsAccount->setFixedSize(20, 20);
  scGPCharImage_LockInsAccount->setVisible(false);
  middle->addWidget(scEdit_Input);
  middle->addStretch(0);

  middleRow->addWidget(scGPPanel_ImageInfo);
  middleRow->addWidget(scGPPanel_MiddleContainer, 1);
  body->addLayout(middleRow, 1);

  scGPPanel_ContainerButton = new QWidget(Body());
  scGPPanel_ContainerButton->setObjectName(QStringLiteral("scGPPanel_ContainerButton"));
  scGPPanel_ContainerButton->setFixedHeight(40);
  auto* buttons = new QHBoxLayout(scGPPanel_ContainerButton);
  buttons->setContentsMargins(100, 4, 8, 6);
  // This stretch pushes the buttons to the right edge. centreOkButton() adds a second one behind
  // them as its counterpart.
  buttons->addStretch(1);
  btnAnnulla = new QPushButton(QStringLiteral("Abort"), scGPPanel_ContainerButton);
  btnAnnulla->setObjectName(QStringLiteral("btnAnnulla"));
  btnAnnulla->setFixedSize(121, 30);
  MU_StyleButton(btnAnnulla, false);
  OkButton = new QPushButton(QStringLiteral("Confirm"), scGPPanel_ContainerButton);
  OkButton->setObjectName(QStringLiteral("OkButton"));
  OkButton->setFixedSize(121, 30);
  // Enter in the password input presses this button, so the password can be submitted without the
  // mouse.
  OkButton->setDefault(true);
  MU_StyleButton(OkButton, true);
  buttons->addWidget(btnAnnulla);
  buttons->addWidget(OkButton);
  body->addWidget(scGPPanel_ContainerButton);

  QObject::connect(OkButton, &QPushButton::clicked, this, [this]() { OkButtonClick(); });
  QObject::connect(btnAnnulla, &QPushButton::clicked, this, [this]() { btnAnnullaClick(); });
  QObject::connect(CloseButton_MU, &QToolButton::clicked, this, [this]() { CloseButton_MUClick(); });

  // Without a positive interval no timer object exists, hence the null checks wherever
  // _TTHCloseForm is used.
  if (CloseTimerInterval > 0) _TTHCloseForm = std::make_unique<TTHCloseForm>(this, CloseTimerInterval);

  // FormCreate: the fonts and the texts of the current language.
  LongMessage = false;
  // Build() runs after this, so the button texts it sets for a kind replace those set here.
  LF_LoadFormLanguage(this, true);
}

TMessageForm::~TMessageForm() = default;

// Meant to run once per box, before it is shown: widgets hidden for one kind are not shown again
// for another, and each centreOkButton() call adds one more stretch.
void TMessageForm::Build(TMessageKind kind, const QString& Title, const QString& Text, const QStringList& Values,
                         bool StayOnTop, bool longMessage, bool isMrOkCloseAuto) {
  kind_ = kind;
  SetTitleText(LF_TradStrParams(Title, Values));
  // Only a notice may run out as confirmed. For the other kinds the caller's flag is ignored, so
  // an unanswered question or password prompt ends as Abort.
  IsMrOkCloseAuto = kind == TMessageKind::Notice && isMrOkCloseAuto;
  const QPalette pal = palette();
  switch (kind) {
    case TMessageKind::Information:
      MessageImage->setPixmap(glyphPixmap(QStringLiteral("i"), pal.color(QPalette::Highlight)));
      centreOkButton();
      OkButton->setText(LF_TradStr(QStringLiteral("Ok")));
      break;
    case TMessageKind::Question:
      MessageImage->setPixmap(glyphPixmap(QStringLiteral("?"), pal.color(QPalette::Highlight)));
      // Yes and No are only captions: the buttons still return mrOk and mrAbort. Both stay
      // visible, so the right-aligned layout of the constructor is kept.
      OkButton->setText(LF_TradStr(QStringLiteral("Yes")));
      btnAnnulla->setText(LF_TradStr(QStringLiteral("No")));
      break;
    case TMessageKind::Error:
      MessageImage->setPixmap(glyphPixmap(QStringLiteral("\u2715"), MorvaneColours::kErrorGlyph));
      centreOkButton();
      OkButton->setText(LF_TradStr(QStringLiteral("Close")));
      break;
    case TMessageKind::Warning:
      MessageImage->setPixmap(glyphPixmap(QStringLiteral("!"), MorvaneColours::kWarningGlyph));
      centreOkButton();
      OkButton->setText(LF_TradStr(QStringLiteral("Ok")));
      break;
    case TMessageKind::Notice:
      MessageImage->setPixmap(glyphPixmap(QStringLiteral("!"), MorvaneColours::kWarningGlyph));
      centreOkButton();
      OkButton->setText(LF_TradStr(QStringLiteral("OK")));
      break;
    case TMessageKind::Password: {
      scGPPanel_ImageInfo->setVisible(false);
      // The cast relies on the constructor having given this container a QVBoxLayout; changing the
      // layout type there means changing it here.
      auto* middle = static_cast<QVBoxLayout*>(scGPPanel_MiddleContainer->layout());
      middle->setContentsMargins(40, 37, 40, 0);
      MessageLabel->setVisible(false);
      MessageImage->setPixmap(glyphPixmap(QStringLiteral("?"), pal.color(QPalette::Highlight)));
      OkButton->setText(LF_TradStr(QStringLiteral("Unlock")));
      btnAnnulla->setText(LF_TradStr(QStringLiteral("Abort")));
      scEdit_Input->clear();
      scEdit_Input->setVisible(true);
      // The lock glyph sits inside the input, square with the input's inner height.
      const int side = qMax(12, scEdit_Input->sizeHint().height() - 4);
      scGPCharImage_LockInsAccount->setFixedSize(side, side);
      scGPCharImage_LockInsAccount->setPixmap(MU_LockPixmap(side, QColor(0x60, 0x60, 0x60)));
      scGPCharImage_LockInsAccount->move(4, 2);
      scGPCharImage_LockInsAccount->setVisible(true);
      break;
    }
    case TMessageKind::None:
      break;
  }
  if (kind != TMessageKind::Password) MessageLabel->setText(LF_TradStrParams(Text, Values));
  // Qt hides a visible window when its flags change, so this has to happen before the box is
  // shown.
  if (StayOnTop) setWindowFlag(Qt::WindowStaysOnTopHint, true);
  // Only noted here; FormShow() enlarges the box when it first appears.
  LongMessage = longMessage;
}

void TMessageForm::centreOkButton() {
  // The hidden button takes no room in the layout. Equal side margins and a stretch on either side
  // then put OkButton in the middle.
  btnAnnulla->setVisible(false);
  auto* buttons = static_cast<QHBoxLayout*>(scGPPanel_ContainerButton->layout());
  buttons->setContentsMargins(0, 4, 0, 6);
  buttons->addStretch(1);
}

void TMessageForm::showEvent(QShowEvent* event) {
  TStyledDialog::showEvent(event);
  FormShow();
}

void TMessageForm::FormShow() {
  // Qt sends a show event at each showing. Without this guard a long box shown again would grow by
  // another 15 percent and its countdown would start anew.
  if (shownOnce_) return;
  shownOnce_ = true;
  if (LongMessage) {
    setFixedSize(MU_LongMessageSide(width()), MU_LongMessageSide(height()));
    MessageLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  }
  // Centring follows the enlargement because the position depends on the final size.
  CentreOnScreen();
  // The input is visible only in the password kind. Giving it the focus also leads through
  // eventFilter() to scEdit_InputEnter().
  if (scEdit_Input->isVisible()) scEdit_Input->setFocus();
  // The countdown starts with the showing, so time spent between construction and exec() does not
  // shorten it.
  if (_TTHCloseForm) _TTHCloseForm->Start();
}

void TMessageForm::OkButtonClick() {
  if (_TTHCloseForm) _TTHCloseForm->CloseThread();
  done(mrOk);
}

void TMessageForm::btnAnnullaClick() {
  if (_TTHCloseForm) _TTHCloseForm->CloseThread();
  done(mrAbort);
}

void TMessageForm::CloseButton_MUClick() {
  if (_TTHCloseForm) _TTHCloseForm->CloseThread();
  done(mrAbort);
}

void TMessageForm::CloseTimerExpired() { done(IsMrOkCloseAuto ? mrOk : mrAbort); }

// QDialog's accept() and reject() also end here, so this is the one place that sees each way of
// closing. The value passed on is what exec() returns.
void TMessageForm::done(int r) {
  // FormClose: the timer never outlives the box's modal loop.
  if (_TTHCloseForm) _TTHCloseForm->CloseThread();
  // Escape and the window manager's close count as Abort, like the close glyph.
  TStyledDialog::done(r == QDialog::Rejected ? mrAbort : r);
}

void TMessageForm::scEdit_InputEnter() {
  // The flag is set at the first focus, before any key is typed. When the focus comes back later,
  // it keeps the typed text from being cleared and a second reveal action from being added.
  if (inputTyped_) return;
  inputTyped_ = true;
  scEdit_Input->clear();
  // The reveal button appears once the user types.
  QAction* reveal = scEdit_Input->addAction(QIcon(), QLineEdit::TrailingPosition);
  reveal->setObjectName(QStringLiteral("PasswordButton"));
  reveal->setText(QStringLiteral("\U0001F441"));
  // A checkable action flips its state at each click and reports it through toggled(), which the
  // lambda turns into the echo mode.
  reveal->setCheckable(true);
  QObject::connect(reveal, &QAction::toggled, scEdit_Input, [this](bool on) {
    scEdit_Input->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
  });
}

bool TMessageForm::eventFilter(QObject* watched, QEvent* event) {
  // The event is only observed: it still goes to the base class, so the input can handle the focus
  // change itself.
  if (watched == scEdit_Input && event->type() == QEvent::FocusIn) scEdit_InputEnter();
  return TStyledDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------- entry points ---

void MU_SetOwnerWindow(QWidget* owner) {
  std::lock_guard<std::mutex> lock(hooksLock);
  ownerWindow = owner;
}

// Gives null when no owner was set or the window has been destroyed; a box created then has no
// parent.
QWidget* MU_OwnerWindow() {
  std::lock_guard<std::mutex> lock(hooksLock);
  return ownerWindow.data();
}

// The current owner is read before it is replaced, so the destructor can restore it. Nested scopes
// must end in reverse order, as local objects do. A null owner keeps the current one.
MU_ScopedOwner::MU_ScopedOwner(QWidget* owner) : previous_(MU_OwnerWindow()) {
  if (owner) MU_SetOwnerWindow(owner);
}

MU_ScopedOwner::~MU_ScopedOwner() { MU_SetOwnerWindow(previous_); }

// An empty function removes the hook, since runBox tests it before the call.
void MU_SetShowHook(std::function<void(TMessageForm*)> hook) {
  std::lock_guard<std::mutex> lock(hooksLock);
  showHook = std::move(hook);
}

std::unique_ptr<TMessageForm> MU_CreateBox(TMessageKind kind, const QString& Title, const QString& Text,
                                           const QStringList& Values, int CloseTimerInterval, bool StayOnTop,
                                           bool LongMessage, bool IsMrOkCloseAuto) {
  // The null owner makes the constructor fall back to MU_OwnerWindow(). The box can then have two
  // owners, the returned pointer and its parent window, so a caller that runs an event loop must
  // check, as runBox does, whether the box still exists.
  auto box = std::make_unique<TMessageForm>(nullptr, CloseTimerInterval);
  box->Build(kind, Title, Text, Values, StayOnTop, LongMessage, IsMrOkCloseAuto);
  return box;
}

void MU_ShowInformation(const QString& Title, const QString& Text, const QStringList& Values,
                        int CloseTimerInterval) {
  runBox(TMessageKind::Information, Title, Text, Values, CloseTimerInterval, false, false, false);
}

int MU_AskYesNo(const QString& Title, const QString& Text, const QStringList& Values, int CloseTimerInterval,
                bool StayOnTop, bool LongMessage) {
  // Only mrOk means Yes. No, Escape, the close glyph, an expired timer and a box that could not be
  // shown all give mrAbort, so callers cannot tell a refusal from a dismissal.
  return runBox(TMessageKind::Question, Title, Text, Values, CloseTimerInterval, StayOnTop, LongMessage, false);
}

void MU_ShowError(const QString& Title, const QString& Text, const QStringList& Values, int CloseTimerInterval) {
  runBox(TMessageKind::Error, Title, Text, Values, CloseTimerInterval, false, false, false);
}

void MU_ShowWarning(const QString& Title, const QString& Text, const QStringList& Values, int CloseTimerInterval) {
  runBox(TMessageKind::Warning, Title, Text, Values, CloseTimerInterval, false, false, false);
}

int MU_AutoCloseNotice(const QString& Title, const QString& Text, const QStringList& Values, int CloseTimerInterval,
                       bool StayOnTop, bool LongMessage, bool IsMrOkCloseAuto) {
  // With IsMrOkCloseAuto set, an expired timer gives mrOk, the same as a click on the button.
  return runBox(TMessageKind::Notice, Title, Text, Values, CloseTimerInterval, StayOnTop, LongMessage,
                IsMrOkCloseAuto);
}

TPasswordAnswer MU_AskPasswordAnswer(const QString& Title, const QStringList& Values, int CloseTimerInterval) {
  QString input;
  const int result = runBox(TMessageKind::Password, Title, QString(), Values, CloseTimerInterval, false, false, false,
                            &input);
  TPasswordAnswer answer;
  // The separate flag tells a confirmed empty password from an aborted prompt; both leave the text
  // empty.
  answer.accepted = result == mrOk;
  if (answer.accepted) answer.text = input;
  return answer;
}

QString MU_AskPassword(const QString& Title, const QStringList& Values, int CloseTimerInterval) {
  const TPasswordAnswer answer = MU_AskPasswordAnswer(Title, Values, CloseTimerInterval);
  // An abort is reported as a marker text, so callers must compare with kPasswordPromptAborted
  // before using the result. Those that need the abort kept apart from typed text use
  // MU_AskPasswordAnswer().
  return answer.accepted ? answer.text : QString::fromLatin1(kPasswordPromptAborted);
}
