/*
 * Collects a plain-text note on a finished work session. The constructor builds the controls in
 * code and then has their texts translated. The Add button copies the text into note and the
 * checkbox into disbaleNote before it accepts, so both can be read once the dialog has closed.
 * Cancel rejects and hands the checkbox to the desktop view instead. Adding an empty text only
 * raises a warning and leaves the dialog open.
 */
#include "viewer/session_note_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <exception>

#include "foundation/language.h"
#include "foundation/message_unit.h"
#include "foundation/txt_file_log.h"
#include "viewer/common/common_routines.h"

TForm_SessionNote::TForm_SessionNote(QWidget* AOwner, IRemoterdDesktopView* dv, const QString& idSessione,
                                     const QString& HostFmt)
    : QDialog(AOwner), fmain_(dv), idsessione_(idSessione), hostFmt_(HostFmt) {
  setObjectName(QStringLiteral("Form_SessionNote"));
  setWindowTitle(QStringLiteral("Last session note"));
  auto* layout = new QVBoxLayout(this);
  scGPLabel_TitleNote = new QLabel(this);
  scGPLabel_TitleNote->setObjectName(QStringLiteral("scGPLabel_TitleNote"));
  scGPLabel_TitleNote->setToolTip(QStringLiteral(
      "The note request can be re-enabled in the Session Data Management section of the General Options."));
  scGPLabel_TitleNote->setWordWrap(true);
  layout->addWidget(scGPLabel_TitleNote);
  scRichEdit_SessionNote = new QTextEdit(this);
  scRichEdit_SessionNote->setObjectName(QStringLiteral("scRichEdit_SessionNote"));
  scRichEdit_SessionNote->setAcceptRichText(false);
  layout->addWidget(scRichEdit_SessionNote, 1);
  // The edit takes no character past the limit.
  connect(scRichEdit_SessionNote, &QTextEdit::textChanged, this, [this] {
    const QString text = scRichEdit_SessionNote->toPlainText();
    if (text.size() <= kMaxNoteLength) return;
    // Pasting 1200 characters keeps the first 1000. Without the blocker, setPlainText would raise
    // textChanged again from inside its own handler. It also puts the cursor back at the start,
    // hence the move to the end afterwards.
    QSignalBlocker block(scRichEdit_SessionNote);
    scRichEdit_SessionNote->setPlainText(text.left(kMaxNoteLength));
    QTextCursor cursor = scRichEdit_SessionNote->textCursor();
    cursor.movePosition(QTextCursor::End);
    scRichEdit_SessionNote->setTextCursor(cursor);
  });
  // This text is fixed and does not follow kMaxNoteLength, so the two have to be changed together.
  auto* max = new QLabel(QStringLiteral("Max 1000 c."), this);
  max->setObjectName(QStringLiteral("scGPLabel_Max"));
  layout->addWidget(max);
  scGPCheckBox_DoNotPrompt = new QCheckBox(QStringLiteral("Do not prompt again"), this);
  scGPCheckBox_DoNotPrompt->setObjectName(QStringLiteral("scGPCheckBox_DoNotPrompt"));
  layout->addWidget(scGPCheckBox_DoNotPrompt);
  auto* buttons = new QHBoxLayout;
  btnAnnulla = new QPushButton(QStringLiteral("Cancel"), this);
  btnAnnulla->setObjectName(QStringLiteral("btnAnnulla"));
  btnOK = new QPushButton(QStringLiteral("Add"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  buttons->addStretch();
  buttons->addWidget(btnAnnulla);
  buttons->addWidget(btnOK);
  layout->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnAnnulla, &QPushButton::clicked, this, [this] { btnAnnullaClick(); });

  QFont roboto = font();
  roboto.setFamily(QStringLiteral("Roboto"));
  setFont(roboto);
  LF_LoadFormLanguage(this, 0, false);
  // Set after the form's language is loaded, because this text is a translated pattern with the
  // host in place of @1.
  scGPLabel_TitleNote->setText(LF_TradStrParams(QStringLiteral("Notes on the work session with @1"), {hostFmt_}));
}

void TForm_SessionNote::btnOKClick() {
  disbaleNote = false;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  btnOK->setEnabled(false);
  try {
    const QString text = scRichEdit_SessionNote->toPlainText();
    if (!text.isEmpty()) {
      // The checkbox counts here only together with a note; on an empty text disbaleNote stays
      // false.
      disbaleNote = scGPCheckBox_DoNotPrompt->isChecked();
      note = text;
      accept();
    } else {
      // Override cursors stack, so each set needs its restore. The wait cursor is taken off while
      // the warning is up and put back so that the restore at the end of the method has one to
      // remove.
      QApplication::restoreOverrideCursor();
      MU_ScopedOwner over(this);
      MU_ShowWarning(QStringLiteral("Alert"), QStringLiteral("The notes field cannot be empty"));
      QApplication::setOverrideCursor(Qt::WaitCursor);
    }
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TForm_SessionNote.btnOKClick] EX: ") + QString::fromLocal8Bit(e.what()));
  }
  btnOK->setEnabled(true);
  QApplication::restoreOverrideCursor();
}

void TForm_SessionNote::btnAnnullaClick() {
  reject();
  // The dialog is already rejected at this point, and disbaleNote is not touched: on this path the
  // choice goes to the view alone, which may be null.
  if (scGPCheckBox_DoNotPrompt->isChecked() && fmain_) fmain_->DisablePromptFotNoteAtTheEndOfsession();
}
