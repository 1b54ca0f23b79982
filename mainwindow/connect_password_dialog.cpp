/*
 * Asks for the password of a host and hands it back through _pwd. The constructor builds the field
 * and buttons and connects them: Connect leads to btnOKClick, while Close and the title glyph go
 * straight to reject(). Only btnOKClick fills _pwd, and only after the length check, so a fresh
 * dialog that is rejected leaves it empty.
 */
#include "mainwindow/connect_password_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/language.h"
#include "mainwindow/dialogs/user_prompt.h"

// A null parent falls back to the owner window and a null prompt to the shared one. The prompt is
// kept as a plain pointer and not owned, so it must outlive the dialog.
TFRM_REQUEST_PASSWORD::TFRM_REQUEST_PASSWORD(QWidget* parent, IUserPrompt* prompt)
    : TStyledDialog(parent ? parent : MU_OwnerWindow(), QStringLiteral("pan_title"), QStringLiteral("CloseButton_RP")),
      prompt_(prompt ? prompt : &MU_DialogPrompt()) {
  setObjectName(QStringLiteral("FRM_REQUEST_PASSWORD"));
  setFixedSize(458, 180);
  SetTitleText(QStringLiteral("Authentication"));
  auto* layout = new QVBoxLayout(Body());
  layout->setContentsMargins(30, 14, 30, 10);
  MessageLabel = new QLabel(QStringLiteral("Password"), Body());
  MessageLabel->setObjectName(QStringLiteral("MessageLabel"));
  // Plain text keeps markup characters in a caller's message visible as typed.
  MessageLabel->setTextFormat(Qt::PlainText);
  edtPassword = new QLineEdit(Body());
  edtPassword->setObjectName(QStringLiteral("edtPassword"));
  edtPassword->setEchoMode(QLineEdit::Password);
  layout->addWidget(MessageLabel);
  layout->addWidget(edtPassword);
  layout->addStretch(1);
  auto* buttons = new QHBoxLayout();
  btnAnnulla = new QPushButton(QStringLiteral("Close"), Body());
  btnAnnulla->setObjectName(QStringLiteral("btnAnnulla"));
  btnOK = new QPushButton(QStringLiteral("Connect"), Body());
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setDefault(true);
  MU_StyleButton(btnAnnulla, false);
  MU_StyleButton(btnOK, true);
  buttons->addStretch(1);
  buttons->addWidget(btnAnnulla);
  buttons->addWidget(btnOK);
  layout->addLayout(buttons);

  QObject::connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  QObject::connect(edtPassword, &QLineEdit::returnPressed, this, [this] { btnOKClick(); });
  QObject::connect(btnAnnulla, &QPushButton::clicked, this, [this] { reject(); });
  QObject::connect(CloseGlyph(), &QToolButton::clicked, this, [this] { reject(); });

  _pwd.clear();
  LF_LoadFormLanguage(this, true);
}

void TFRM_REQUEST_PASSWORD::showEvent(QShowEvent* event) {
  // A title the caller has already set is kept.
  if (windowTitle().isEmpty()) setWindowTitle(LF_TradStr(QStringLiteral("Enter your password")));
  TStyledDialog::showEvent(event);
  edtPassword->setFocus();
}

void TFRM_REQUEST_PASSWORD::btnOKClick() {
  // Counts UTF-16 units without trimming: "abc" is 3 and is refused with the dialog left open,
  // "abcd" passes.
  if (edtPassword->text().size() < kMinHostPasswordLength) {
    prompt_->ShowWarning(QStringLiteral("Warning"), QStringLiteral("The password must be at least @1 characters long"),
                         {QString::number(kMinHostPasswordLength)});
    return;
  }
  // Stored before accept(), because that ends exec() and the caller reads it next.
  _pwd = edtPassword->text();
  accept();
}
