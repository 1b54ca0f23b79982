/*
 * Asks for one line of text under a prompt, title and minimum length the caller can change. These
 * are set after construction and before exec(), as the constructor puts in the defaults. Only
 * btnOKClick moves the typed text into value_; the cancelling ways out leave what setValue stored.
 * So value() alone does not tell a confirmation from a cancel, and the caller needs the result of
 * exec() for that.
 */
#include "mainwindow/dialogs/general_request.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/language.h"
#include "mainwindow/dialogs/user_prompt.h"

// The prompt is borrowed, not owned, and must live as long as the dialog.
TFGeneralRequest::TFGeneralRequest(QWidget* parent, IUserPrompt* prompt)
    : TStyledDialog(parent ? parent : MU_OwnerWindow(), QStringLiteral("pan_title"), QStringLiteral("CloseButton_GR")),
      prompt_(prompt ? prompt : &MU_DialogPrompt()) {
  setObjectName(QString::fromLatin1(kGeneralRequestName));
  setFixedSize(460, 190);
  SetTitleText(QStringLiteral("Insert Alias"));

  auto* layout = new QVBoxLayout(Body());
  layout->setContentsMargins(30, 14, 30, 10);
  scGPPanel_LabelText = new QWidget(Body());
  scGPPanel_LabelText->setObjectName(QStringLiteral("scGPPanel_LabelText"));
  auto* promptLayout = new QVBoxLayout(scGPPanel_LabelText);
  promptLayout->setContentsMargins(0, 0, 0, 0);
  promptLabel_ = new QLabel(scGPPanel_LabelText);
  promptLabel_->setObjectName(QStringLiteral("scGPLabel_Text"));
  promptLabel_->setWordWrap(true);
  promptLayout->addWidget(promptLabel_);
  layout->addWidget(scGPPanel_LabelText);
  ED_Value = new QLineEdit(Body());
  ED_Value->setObjectName(QStringLiteral("ED_Value"));
  layout->addWidget(ED_Value);
  layout->addStretch(1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  btnAnnulla = new QPushButton(QStringLiteral("Close"), Body());
  btnAnnulla->setObjectName(QStringLiteral("btnAnnulla"));
  btnOK = new QPushButton(QStringLiteral("Confirm"), Body());
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setDefault(true);
  MU_StyleButton(btnAnnulla, false);
  MU_StyleButton(btnOK, true);
  buttons->addWidget(btnAnnulla);
  buttons->addWidget(btnOK);
  layout->addLayout(buttons);

  QObject::connect(btnOK, &QPushButton::clicked, this, [this]() { btnOKClick(); });
  QObject::connect(btnAnnulla, &QPushButton::clicked, this, [this]() { btnAnnullaClick(); });
  QObject::connect(CloseGlyph(), &QToolButton::clicked, this, [this]() { CloseButton_GRClick(); });

  value_.clear();
  // A caller's own minimum has to be assigned after construction, or this overwrites it.
  minLength = 2;
  isDirectoryName_ = false;
  LF_LoadFormLanguage(this, true);
  // Comes after the language load, so this translated title stays until a caller sets another.
  TitleLabel()->setText(LF_TradStr(QStringLiteral("Insert Alias")));
}

void TFGeneralRequest::setValue(const QString& v) {
  // Stored and shown together, so a cancel still returns the prefilled value.
  value_ = v;
  ED_Value->setText(v);
}

// Expects the untranslated text, since the translation is looked up here.
void TFGeneralRequest::setKey(const QString& key) { promptLabel_->setText(LF_TradStr(key)); }

void TFGeneralRequest::btnOKClick() {
  // Spaces count too. With the default of 2, "a" is refused and "ab" passes; a minimum of 0 would
  // let an empty field through.
  if (ED_Value->text().size() < minLength) {
    prompt_->ShowError(QStringLiteral("Error"), QStringLiteral("The alias must be at least @1 characters long"),
                       {QString::number(minLength)});
    return;
  }
  value_ = ED_Value->text();
  accept();
}

void TFGeneralRequest::btnAnnullaClick() { reject(); }

void TFGeneralRequest::CloseButton_GRClick() { reject(); }

void TFGeneralRequest::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  // Other keys go on to the base class, so its own key handling still works.
  TStyledDialog::keyPressEvent(event);
}
