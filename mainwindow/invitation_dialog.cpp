/*
 * Builds the invitation dialog in code and turns what was entered into one SendInviteToSession
 * call. The caller fills the public option fields before showing the dialog. FormShow copies them
 * into the switches on each show, and btnSendInviteClick writes them back when Send is pressed.
 * Between those two points CheckSendEnabled alone decides whether Send can be pressed, and it runs
 * again on edits of the ID box and changes of the validity. SplitIds serves both that check and
 * the sending, so the IDs sent are cut up exactly as they were checked.
 */
#include "mainwindow/invitation_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegion>
#include <QToolButton>
#include <QVBoxLayout>

#include "cloud/remote_main_form.h"
#include "foundation/identity.h"
#include "foundation/language.h"
#include "foundation/string_helpers.h"
#include "foundation/txt_file_log.h"
#include "mainwindow/dialogs/user_prompt.h"
#include "mainwindow/toggle_switch.h"

namespace {
constexpr int kDialogWidth = 538;
constexpr int kDialogHeight = 469;
constexpr int kCornerRadius = 6;
}  // namespace

// Takes the unit straight from the table and not from the combo box, whose text is translated: {2,
// "hours"} gives "2 hours" in any display language.
QString TInviteValidity::Untranslated() const {
  return QString::number(number) + QLatin1Char(' ') + QString::fromLatin1(unit);
}

const QList<TInviteValidity>& MW_InviteValidities() {
  // Built once, on the first call, and then returned by reference. FormShow fills the combo box in
  // this order and the send step looks entries up by combo index, so index 3 must mean "2 hours"
  // in both places.
  static const QList<TInviteValidity> list = {{10, "minutes"}, {30, "minutes"}, {60, "minutes"}, {2, "hours"},
                                              {4, "hours"},    {12, "hours"},   {24, "hours"},   {2, "days"},
                                              {5, "days"},     {7, "days"}};
  return list;
}

TForm_InviteToSession::TForm_InviteToSession(QWidget* owner, IRemoteMainForm* fmain, IUserPrompt* prompt)
    : TStyledDialog(owner, QStringLiteral("pan_title"), QStringLiteral("CloseButton_GR")),
      _fmain(fmain),
      prompt_(prompt ? prompt : &MU_DialogPrompt()) {
  setObjectName(QStringLiteral("Form_InviteToSession"));
  setFixedSize(kDialogWidth, kDialogHeight);
  SetTitleText(QStringLiteral("Connection request"));

  auto* layout = new QVBoxLayout(Body());
  layout->setContentsMargins(24, 14, 24, 14);
  auto* form = new QFormLayout();
  scGPEdit_ToClientID = new QLineEdit(Body());
  scGPEdit_ToClientID->setObjectName(QStringLiteral("scGPEdit_ToClientID"));
  scGPEdit_ToClientID->setMaxLength(kInviteIdsMaxLength);
  scGPEdit_ToClientID->setPlaceholderText(QStringLiteral("Remote client IDs separated by commas"));
  form->addRow(new QLabel(QStringLiteral("To"), Body()), scGPEdit_ToClientID);
  scGPMemo_InvitationNote = new QPlainTextEdit(Body());
  scGPMemo_InvitationNote->setObjectName(QStringLiteral("scGPMemo_InvitationNote"));
  scGPMemo_InvitationNote->setFixedHeight(90);
  form->addRow(new QLabel(QStringLiteral("Note"), Body()), scGPMemo_InvitationNote);
  scGPComboBox_Validity = new QComboBox(Body());
  scGPComboBox_Validity->setObjectName(QStringLiteral("scGPComboBox_Validity"));
  form->addRow(new QLabel(QStringLiteral("Validity"), Body()), scGPComboBox_Validity);
  layout->addLayout(form);

  scCheckBox_AllowRemoteControl = new TToggleSwitch(QStringLiteral("scCheckBox_AllowRemoteControl"),
                                                    QStringLiteral("Allow remote control"), Body());
  scGPToggleSwitch_ShareClipboard =
      new TToggleSwitch(QStringLiteral("scGPToggleSwitch_ShareClipboard"), QStringLiteral("Share clipboard"), Body());
  scGPToggleSwitch_allowFileSharing = new TToggleSwitch(QStringLiteral("scGPToggleSwitch_allowFileSharing"),
                                                        QStringLiteral("Allow file sharing"), Body());
  scGPToggleSwitch_requireConfirmInConn = new TToggleSwitch(QStringLiteral("scGPToggleSwitch_requireConfirmInConn"),
                                                            QStringLiteral("Require approval to connect"), Body());
  // The order in this list is the order of the switches on screen.
  for (QCheckBox* t : {scCheckBox_AllowRemoteControl, scGPToggleSwitch_ShareClipboard,
                       scGPToggleSwitch_allowFileSharing, scGPToggleSwitch_requireConfirmInConn})
    layout->addWidget(t);
  layout->addStretch(1);

  auto* buttons = new QHBoxLayout();
  btnAnnulla = new QPushButton(QStringLiteral("Cancel"), Body());
  btnAnnulla->setObjectName(QStringLiteral("btnAnnulla"));
  btnSendInvite = new QPushButton(QStringLiteral("Send"), Body());
  btnSendInvite->setObjectName(QStringLiteral("btnSendInvite"));
  // Send starts disabled because the ID box is empty; from here on CheckSendEnabled sets its
  // state.
  btnSendInvite->setEnabled(false);
  MU_StyleButton(btnAnnulla, false);
  MU_StyleButton(btnSendInvite, true);
  buttons->addStretch(1);
  buttons->addWidget(btnAnnulla);
  buttons->addWidget(btnSendInvite);
  layout->addLayout(buttons);

  // Regrouping of the IDs waits for editingFinished (Return or loss of focus), because setText
  // moves the caret and would disturb typing. The validity check below runs on each change
  // instead, so Send reacts at once.
  QObject::connect(scGPEdit_ToClientID, &QLineEdit::editingFinished, this, [this] { scGPEdit_ToClientIDExit(); });
  QObject::connect(scGPEdit_ToClientID, &QLineEdit::textChanged, this, [this] { CheckSendEnabled(); });
  QObject::connect(scGPComboBox_Validity, &QComboBox::currentIndexChanged, this, [this] { CheckSendEnabled(); });
  QObject::connect(scGPMemo_InvitationNote, &QPlainTextEdit::textChanged, this, [this] {
    // The note's limit: what is typed or pasted past it is cut off.
    const QString text = scGPMemo_InvitationNote->toPlainText();
    if (text.size() <= kInviteNoteMaxLength) return;
    // setPlainText emits textChanged again, which would call this handler from within itself; the
    // blocker holds that back until the handler returns.
    QSignalBlocker block(scGPMemo_InvitationNote);
    // Keeps the start of the text: pasting 260 characters into an empty note leaves the first 250.
    scGPMemo_InvitationNote->setPlainText(text.left(kInviteNoteMaxLength));
    // setPlainText puts the cursor back at the start, so it is moved to the end for typing to go
    // on there.
    scGPMemo_InvitationNote->moveCursor(QTextCursor::End);
  });
  QObject::connect(btnSendInvite, &QPushButton::clicked, this, [this] { btnSendInviteClick(); });
  // Cancel and the title bar's close glyph both reject without touching the option fields, so the
  // caller still finds the values it put in.
  QObject::connect(btnAnnulla, &QPushButton::clicked, this, [this] { reject(); });
  QObject::connect(CloseGlyph(), &QToolButton::clicked, this, [this] { reject(); });

  scGPMemo_InvitationNote->clear();
  LF_LoadFormLanguage(this, true);
}

// Runs from showEvent, so the option fields must be set before the dialog is shown; later changes
// to them don't reach the switches. The ID box and the note are not reset here.
void TForm_InviteToSession::FormShow() {
  scGPToggleSwitch_allowFileSharing->setChecked(_allowFileSharing);
  // The field means "view only" while the switch means "may control", hence the negation here and
  // again in btnSendInviteClick.
  scCheckBox_AllowRemoteControl->setChecked(!_allowOnlyVieving);
  scGPToggleSwitch_ShareClipboard->setChecked(_shareClipboard);
  scGPToggleSwitch_requireConfirmInConn->setChecked(_NeedApprovation);
  // clear() and the first addItem both change the current index and would each run
  // CheckSendEnabled on a half-filled list. The check is called once by hand at the end instead.
  QSignalBlocker block(scGPComboBox_Validity);
  scGPComboBox_Validity->clear();
  for (const TInviteValidity& v : MW_InviteValidities())
    scGPComboBox_Validity->addItem(
        LF_TradStrParams(QStringLiteral("@1 ") + QString::fromLatin1(v.unit), {QString::number(v.number)}));
  scGPComboBox_Validity->setCurrentIndex(0);
  CheckSendEnabled();
}

// FormShow comes before the base class handler, so the switches and the list are filled by the
// time that handler runs.
void TForm_InviteToSession::showEvent(QShowEvent* event) {
  FormShow();
  if (parentWidget()) CentreOver(parentWidget()->window());
  TStyledDialog::showEvent(event);
}

void TForm_InviteToSession::resizeEvent(QResizeEvent* event) {
  // Rounded top corners, square bottom ones.
  QPainterPath path;
  const QRectF r = rect();
  // The rounded rectangle reaches one corner radius below the window, so its lower curves lie
  // outside. At a height of 469 it ends at 475, and the intersection with rect() cuts it at 469,
  // which leaves straight bottom corners.
  path.addRoundedRect(r.adjusted(0, 0, 0, kCornerRadius), kCornerRadius, kCornerRadius);
  setMask(QRegion(path.toFillPolygon().toPolygon()).intersected(QRegion(rect())));
  TStyledDialog::resizeEvent(event);
}

// "123 456 789,987654321" gives two IDs of nine digits. An empty text gives a list with one empty
// string, not an empty list.
QStringList TForm_InviteToSession::SplitIds(const QString& text) {
  QStringList ids;
  for (const QString& part : RemoveSpaces(text).split(QLatin1Char(','))) ids << part;
  return ids;
}

// Formats each comma-separated part by itself and joins them again with bare commas.
void TForm_InviteToSession::scGPEdit_ToClientIDExit() {
  QStringList parts;
  for (const QString& part : scGPEdit_ToClientID->text().split(QLatin1Char(','))) parts << FormatRemoteIdInThrees(part);
  const QString joined = parts.join(QLatin1Char(','));
  // Writes back only a real change, as setText emits textChanged and moves the caret.
  if (joined != scGPEdit_ToClientID->text()) scGPEdit_ToClientID->setText(joined);
  CheckSendEnabled();
}

// Switches Send off first and on only at the end, so each early return leaves it off. A single bad
// ID blocks the whole list.
void TForm_InviteToSession::CheckSendEnabled() {
  btnSendInvite->setEnabled(false);
  if (scGPComboBox_Validity->currentIndex() < 0 || scGPEdit_ToClientID->text().trimmed().isEmpty()) return;
  for (const QString& id : SplitIds(scGPEdit_ToClientID->text())) {
    bool number = false;
    const qlonglong value = id.toLongLong(&number);
    // All three tests are needed: "12345678x" has nine characters but is no number, "-12345678"
    // has nine and parses but is negative, and "000000000" parses to zero. The empty part after a
    // trailing comma fails on its size.
    if (id.size() != 9 || !number || value <= 0) return;
  }
  btnSendInvite->setEnabled(true);
}

// Stores the choices, refuses this computer's own ID, then hands the invitation over. Each path
// ends in accept(), also after the warning or a logged exception, so an accepted dialog is no
// proof that an invitation went out.
void TForm_InviteToSession::btnSendInviteClick() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The buttons and the close glyph are disabled so that a second click cannot send again or close
  // the dialog while the call runs.
  btnSendInvite->setEnabled(false);
  btnAnnulla->setEnabled(false);
  CloseGlyph()->setEnabled(false);
  try {
    _allowFileSharing = scGPToggleSwitch_allowFileSharing->isChecked();
    _allowOnlyVieving = !scCheckBox_AllowRemoteControl->isChecked();
    _shareClipboard = scGPToggleSwitch_ShareClipboard->isChecked();
    _NeedApprovation = scGPToggleSwitch_requireConfirmInConn->isChecked();
    const QStringList ids = SplitIds(scGPEdit_ToClientID->text());
    // Spaces are removed as SplitIds does for the entered IDs; otherwise a grouped own ID would
    // not match in contains().
    const QString ownId = RemoveSpaces(GV_IDRemote());
    if (ids.contains(ownId)) {
      // The wait cursor has to go before the warning opens, or it would stay over the box the user
      // must answer.
      QApplication::restoreOverrideCursor();
      prompt_->ShowWarning(QStringLiteral("Warning"),
                           QStringLiteral("Cannot send invite to yourself, please remove your Id"));
      accept();
      return;
    }
    // Keeps the index within the ten entries, 0 to 9; a combo box with no selection reports -1,
    // which becomes 0, "10 minutes".
    const int index = qBound(0, scGPComboBox_Validity->currentIndex(), int(MW_InviteValidities().size()) - 1);
    if (_fmain)
      _fmain->SendInviteToSession(ids, MW_InviteValidities().at(index).Untranslated(),
                                  scGPMemo_InvitationNote->toPlainText(), _allowFileSharing, _allowOnlyVieving,
                                  _shareClipboard, _NeedApprovation);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TForm_InviteToSession.btnOKClick] EX: ") + QString::fromLocal8Bit(e.what()));
  }
  // Reached after success and after a caught exception alike, so the wait cursor set at the top is
  // taken off in both cases.
  if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  accept();
}
