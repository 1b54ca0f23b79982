/*
 * Shows a modal approval dialog for each incoming connection request and reports the user's
 * decision, with the granted rights, through a callback. Ask() copies the request into a new
 * dialog's fields, showing it copies them on into the labels and toggles, and accepting writes the
 * toggles back. A button, Escape, CloseAll() or the dialog's own countdown ends it through the
 * dialog's finished signal, whose handler reads the fields and calls back. The fields must
 * therefore be set before the dialog is shown, and the outcome must be in them before it is
 * closed.
 */
#include "mainwindow/approval_prompt.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/clock.h"
#include "foundation/language.h"
#include "foundation/string_helpers.h"
#include "foundation/txt_file_log.h"
#include "mainwindow/toggle_switch.h"

namespace {
constexpr int kPromptWidth = 367;
constexpr int kPromptHeight = 359;
}  // namespace

// ------------------------------------------------------------------------- countdown ---

TTHCloseIncomingForm::TTHCloseIncomingForm(TFMessageIncomingConnection* form, int closeTimerInterval)
    : QObject(form),
      _MICForm(form),
      _CloseTimerInterval(closeTimerInterval),
      startedMs_(MorvaneClock::nowMsSinceEpoch()),
      timer_(new QTimer(this)) {
  // The timer is a child of this object, which is itself a child of the form, so deleting the form
  // also ends the countdown.
  timer_->setInterval(kIncomingPromptPollMs);
  QObject::connect(timer_, &QTimer::timeout, this, [this] { poll(); });
  timer_->start();
}

// CloseThread() only sets a flag, so this stays true after a button press until the next tick
// stops the timer.
bool TTHCloseIncomingForm::Running() const { return timer_->isActive(); }

// Runs on each tick and goes on waiting until the flag is set or the interval is exceeded. The
// comparison is strict: with an interval of 30000, a tick at exactly 30000 ms still waits and the
// next one closes the prompt.
void TTHCloseIncomingForm::poll() {
  try {
    const qint64 elapsed = MorvaneClock::nowMsSinceEpoch() - startedMs_;
    if (!_CloseThread && elapsed <= _CloseTimerInterval) return;
    // Stopped before the form is closed, so no later tick can close it a second time.
    timer_->stop();
    if (_CloseThread) return;  // a button already closed the prompt
    // The time-out: refused, because _aborted is still set.
    GF_Log(QStringLiteral("[TTHCloseIncomingForm.Execute] no answer, refused ") + _MICForm->_idIncomingConnection, true);
    // Must be set before done(), because the finished handler runs inside that call and uses it to
    // tell a time-out from a refusal by hand.
    _MICForm->_timedOut = true;
    _MICForm->done(QDialog::Rejected);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TTHCloseIncomingForm.Execute] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
}

// ------------------------------------------------------------------------------ prompt ---

TFMessageIncomingConnection::TFMessageIncomingConnection(QWidget* parent, int closeTimerInterval)
    : TStyledDialog(parent, QStringLiteral("pan_title"), QStringLiteral("CloseButton_MIC")) {
  // The timer starts here, before the labels and buttons exist. That is harmless because it cannot
  // tick until control is back in the event loop.
  _THCloseForm = new TTHCloseIncomingForm(this, closeTimerInterval);
  setObjectName(QStringLiteral("FMessageIncomingConnection"));
  setFixedSize(kPromptWidth, kPromptHeight);

  auto* layout = new QVBoxLayout(Body());
  layout->setContentsMargins(24, 14, 24, 14);
  layout->setSpacing(6);
  scGPLabel_question = new QLabel(Body());
  scGPLabel_question->setObjectName(QStringLiteral("scGPLabel_question"));
  QFont questionFont = scGPLabel_question->font();
  questionFont.setPointSize(questionFont.pointSize() + 3);
  questionFont.setBold(true);
  scGPLabel_question->setFont(questionFont);
  scGPLabel_info = new QLabel(Body());
  scGPLabel_info->setObjectName(QStringLiteral("scGPLabel_info"));
  scGPLabel_info2 = new QLabel(Body());
  scGPLabel_info2->setObjectName(QStringLiteral("scGPLabel_info2"));
  // The caller's name comes from the other computer: shown as data, never as markup.
  for (QLabel* label : {scGPLabel_question, scGPLabel_info, scGPLabel_info2}) {
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    layout->addWidget(label);
  }

  auto* permissions = new QFrame(Body());
  permissions->setObjectName(QStringLiteral("scGPPanel_Permissions"));
  permissions->setFrameShape(QFrame::StyledPanel);
  auto* permissionsLayout = new QVBoxLayout(permissions);
  auto* permissionsTitle = new QLabel(QStringLiteral("Permissions"), permissions);
  permissionsTitle->setObjectName(QStringLiteral("scGPLabel_Permissions"));
  QFont bold = permissionsTitle->font();
  bold.setBold(true);
  permissionsTitle->setFont(bold);
  permissionsLayout->addWidget(permissionsTitle);
  scCheckBox_AllowRemoteControl =
      new TToggleSwitch(QStringLiteral("scCheckBox_AllowRemoteControl"), QStringLiteral("Allow remote control"), permissions);
  scGPToggleSwitch_ShareClipboard =
      new TToggleSwitch(QStringLiteral("scGPToggleSwitch_ShareClipboard"), QStringLiteral("Share clipboard"), permissions);
  scGPToggleSwitch_allowFileSharing = new TToggleSwitch(QStringLiteral("scGPToggleSwitch_allowFileSharing"),
                                                        QStringLiteral("Allow file sharing"), permissions);
  permissionsLayout->addWidget(scCheckBox_AllowRemoteControl);
  permissionsLayout->addWidget(scGPToggleSwitch_ShareClipboard);
  permissionsLayout->addWidget(scGPToggleSwitch_allowFileSharing);
  layout->addSpacing(6);
  layout->addWidget(permissions);
  layout->addStretch(1);

  auto* buttons = new QHBoxLayout();
  btnAnnulla = new QPushButton(QStringLiteral("Refuse"), Body());
  btnAnnulla->setObjectName(QStringLiteral("btnAnnulla"));
  OkButton = new QPushButton(QStringLiteral("Allow"), Body());
  OkButton->setObjectName(QStringLiteral("OkButton"));
  MU_StyleButton(btnAnnulla, false);
  MU_StyleButton(OkButton, true);
  buttons->addStretch(1);
  buttons->addWidget(btnAnnulla);
  buttons->addWidget(OkButton);
  layout->addLayout(buttons);

  QObject::connect(OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
  QObject::connect(btnAnnulla, &QPushButton::clicked, this, [this] { btnAnnullaClick(); });
  QObject::connect(CloseGlyph(), &QToolButton::clicked, this, [this] { btnAnnullaClick(); });

  // Starts as refused, and only OkButtonClick() clears it, so every other way of closing counts as
  // a refusal. Ask() replaces the three rights below after construction.
  _aborted = true;
  _allowFileSharing = true;
  _allowOnlyVieving = false;
  _shareClipboard = true;
  LF_LoadFormLanguage(this, true);
}

// Copies the fields into the widgets, so rights or caller details changed after the prompt is
// shown do not appear by themselves.
void TFMessageIncomingConnection::FormShow() {
  SetTitleText(LF_TradStr(QStringLiteral("Connection Request")));
  scGPToggleSwitch_allowFileSharing->setChecked(_allowFileSharing);
  // The toggle is the inverse of the field: a view-only request (true) shows "Allow remote
  // control" off, and accepting it unchanged stores true again.
  scCheckBox_AllowRemoteControl->setChecked(!_allowOnlyVieving);
  scGPToggleSwitch_ShareClipboard->setChecked(_shareClipboard);
  scGPLabel_question->setText(LF_TradStr(QStringLiteral("Allow this connection?")));
  const QString id = FormatRemoteIdInThrees(_idIncomingConnection);
  // With a name, the name fills @1 and the ID fills @2; without one, the ID takes @1.
  if (!_pcNameIncomingConnection.isEmpty())
    scGPLabel_info->setText(LF_TradStrParams(QStringLiteral("From @1 (@2)"), {_pcNameIncomingConnection, id}));
  else
    scGPLabel_info->setText(LF_TradStrParams(QStringLiteral("From @1"), {id}));
  scGPLabel_info2->setText(_ipIncomingConnection.isEmpty()
                               ? QString()
                               : LF_TradStrParams(QStringLiteral("IP @1 "), {_ipIncomingConnection}));
}

void TFMessageIncomingConnection::showEvent(QShowEvent* event) {
  FormShow();
  TStyledDialog::showEvent(event);
}

// The fields are filled before done(), since the finished handler reads them during that call.
// Setting the countdown's flag keeps a later tick from treating the prompt as timed out.
void TFMessageIncomingConnection::OkButtonClick() {
  _aborted = false;
  _allowFileSharing = scGPToggleSwitch_allowFileSharing->isChecked();
  _allowOnlyVieving = !scCheckBox_AllowRemoteControl->isChecked();
  _shareClipboard = scGPToggleSwitch_ShareClipboard->isChecked();
  _THCloseForm->CloseThread();
  done(QDialog::Accepted);
}

// Shared by the Refuse button, the close glyph and CloseAll(). The toggles are not read back,
// because a refusal grants nothing.
void TFMessageIncomingConnection::btnAnnullaClick() {
  _aborted = true;
  _THCloseForm->CloseThread();
  done(QDialog::Rejected);
}

void TFMessageIncomingConnection::reject() {
  // Escape and the window's own close: a refusal like the button's.
  _aborted = true;
  _THCloseForm->CloseThread();
  TStyledDialog::reject();
}

// ------------------------------------------------------------- the controller's prompts ---

struct TIncomingConnectionPrompts::Open {
  // Becomes null once the form is destroyed, so users of this record test it first.
  QPointer<TFMessageIncomingConnection> form;
  // Emptied when the answer is taken, so it is called at most once.
  std::function<void(const TIncomingConnectionAnswer&)> done;
};

TIncomingConnectionPrompts::TIncomingConnectionPrompts(int closeTimerInterval)
    : closeTimerInterval_(closeTimerInterval) {}

TIncomingConnectionPrompts::~TIncomingConnectionPrompts() {
  // The program is ending: the prompts go without answering (nobody is left to tell).
  const auto pending = std::move(open_);
  open_.clear();
  for (const auto& o : pending) {
    // The finished handler shares this record, so clearing it here also drops the callback there.
    o->done = nullptr;
    if (!o->form) continue;
    // Disconnected before the delete, so that nothing reaches the handler, which uses this
    // object's list.
    QObject::disconnect(o->form.data(), &QDialog::finished, nullptr, nullptr);
    delete o->form.data();
  }
}

// Returns without waiting for the user; the answer comes later through done. Several requests can
// be open together, each with its own form and record.
void TIncomingConnectionPrompts::Ask(const TIncomingConnectionRequest& request,
                                     std::function<void(const TIncomingConnectionAnswer&)> done) {
  auto open = std::make_shared<Open>();
  open->done = std::move(done);
  try {
    // No owner: the prompt must show even while the main window is hidden.
    auto* form = new TFMessageIncomingConnection(nullptr, closeTimerInterval_);
    // Stored at once, so that the catch block can find and dispose of the form if a later step
    // throws.
    open->form = form;
    form->_allowFileSharing = request.allowFileSharing;
    form->_allowOnlyVieving = request.allowOnlyVieving;
    form->_shareClipboard = request.shareClipboard;
    form->_idIncomingConnection = request.idIncomingConnection;
    form->_pcNameIncomingConnection = request.pcNameIncomingConnection;
    form->_ipIncomingConnection = request.ipIncomingConnection;
    open_.push_back(open);
    // Holds a shared reference to the record, so the record outlives its removal from the list
    // below. The form is the context object, so the connection ends with it.
    QObject::connect(form, &QDialog::finished, form, [this, open](int) {
      TFMessageIncomingConnection* f = open->form.data();
      TIncomingConnectionAnswer answer;
      if (f) {
        answer.aborted = f->_aborted;
        // True only for the countdown's refusal; a refusal by button leaves _timedOut false.
        answer.unanswered = f->_aborted && f->_timedOut;
        if (!answer.aborted) {
          answer.allowFileSharing = f->_allowFileSharing;
          answer.allowOnlyVieving = f->_allowOnlyVieving;
          answer.shareClipboard = f->_shareClipboard;
        }
        // Deferred because this handler runs inside the form's own signal. The form therefore
        // remains valid for the log line below.
        f->deleteLater();
      }
      // The record leaves the list and gives up its callback before that callback runs, so the
      // callback may call Ask() again and OpenCount() no longer includes this prompt.
      open_.erase(std::remove(open_.begin(), open_.end(), open), open_.end());
      auto done = std::move(open->done);
      open->done = nullptr;
      GF_Log(QStringLiteral("[TFMessageIncomingConnection.FormClose] ") + (answer.aborted ? "refused " : "allowed ") +
             (f ? f->_idIncomingConnection : QString()));
      if (done) done(answer);
    });
    // Set before show(), because a change of modality has no effect on a window that is already
    // visible.
    form->setWindowModality(Qt::ApplicationModal);
    form->show();
    form->CentreOnScreen();
    form->raise();
    form->activateWindow();
    // An exception thrown by this hook also lands in the catch below, which drops the prompt and
    // refuses.
    if (onShown) onShown(form);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TIncomingConnectionPrompts.Ask] EX ") + QString::fromLocal8Bit(e.what()), true);
    // A prompt that could not be shown refuses, so nobody is let in unasked.
    if (open->form) open->form->deleteLater();
    open_.erase(std::remove(open_.begin(), open_.end(), open), open_.end());
    auto answer = std::move(open->done);
    // Queued, so the caller gets its answer after Ask() has returned, as it does with a prompt
    // that was shown.
    if (answer) QTimer::singleShot(0, [answer] { answer(TIncomingConnectionAnswer{}); });
  }
}

void TIncomingConnectionPrompts::CloseAll() {
  // Works on a copy, because each refusal runs the finished handler at once and that erases the
  // record from open_.
  const auto pending = open_;
  for (const auto& o : pending)
    if (o->form) o->form->btnAnnullaClick();
}

int TIncomingConnectionPrompts::OpenCount() const { return int(open_.size()); }
