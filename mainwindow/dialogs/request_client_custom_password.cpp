/*
 * Collects a new password typed twice and reports through two public members, bCanceled and
 * sChoosenPassword. The dialog starts out as cancelled, and only scGPButton_ConfirmClick changes
 * that, after its checks have passed. The Close button goes through DoCancel, which also wipes the
 * stored password, while the title glyph simply rejects. Callers should look at bCanceled before
 * using the password.
 */
#include "mainwindow/dialogs/request_client_custom_password.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/language.h"
#include "mainwindow/dialogs/user_prompt.h"

// Without a parent the dialog belongs to the owner window. The prompt that shows the warnings is
// only borrowed and must outlive the dialog.
TRequestClientCustomPassword::TRequestClientCustomPassword(QWidget* parent, IUserPrompt* prompt)
    : TStyledDialog(parent ? parent : MU_OwnerWindow(), QStringLiteral("pan_title"), QStringLiteral("CloseButton_CCP")),
      prompt_(prompt ? prompt : &MU_DialogPrompt()) {
  setObjectName(QString::fromLatin1(kRequestClientCustomPasswordName));
  setFixedSize(517, 201);
  SetTitleText(QStringLiteral("Set password"));
  TitleLabel()->setObjectName(QStringLiteral("scGPLabel_Title"));

  auto* layout = new QVBoxLayout(Body());
  layout->setContentsMargins(30, 16, 30, 10);
  auto* grid = new QGridLayout();
  auto* passwordLabel = new QLabel(QStringLiteral("Password"), Body());
  passwordLabel->setObjectName(QStringLiteral("lblPassword"));
  edtPassword = new QLineEdit(Body());
  edtPassword->setObjectName(QStringLiteral("edtPassword"));
  edtPassword->setEchoMode(QLineEdit::Password);
  edtPassword->setPlaceholderText(QStringLiteral("Password"));
  auto* confirmLabel = new QLabel(QStringLiteral("Confirm password"), Body());
  confirmLabel->setObjectName(QStringLiteral("lblPasswordConf"));
  edtPasswordConf = new QLineEdit(Body());
  edtPasswordConf->setObjectName(QStringLiteral("edtPasswordConf"));
  edtPasswordConf->setEchoMode(QLineEdit::Password);
  edtPasswordConf->setPlaceholderText(QStringLiteral("Confirm password"));
  grid->addWidget(passwordLabel, 0, 0);
  grid->addWidget(edtPassword, 0, 1);
  grid->addWidget(confirmLabel, 1, 0);
  grid->addWidget(edtPasswordConf, 1, 1);
  layout->addLayout(grid);
  layout->addStretch(1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  scGPButton_Annulla = new QPushButton(QStringLiteral("Close"), Body());
  scGPButton_Annulla->setObjectName(QStringLiteral("scGPButton_Annulla"));
  scGPButton_Confirm = new QPushButton(QStringLiteral("Confirm"), Body());
  scGPButton_Confirm->setObjectName(QStringLiteral("scGPButton_Confirm"));
  scGPButton_Confirm->setDefault(true);
  MU_StyleButton(scGPButton_Annulla, false);
  MU_StyleButton(scGPButton_Confirm, true);
  buttons->addWidget(scGPButton_Annulla);
  buttons->addWidget(scGPButton_Confirm);
  layout->addLayout(buttons);

  QObject::connect(scGPButton_Confirm, &QPushButton::clicked, this, [this]() { scGPButton_ConfirmClick(); });
  QObject::connect(scGPButton_Annulla, &QPushButton::clicked, this, [this]() { scGPButton_AnnullaClick(); });
  QObject::connect(CloseGlyph(), &QToolButton::clicked, this, [this]() { CloseButton_CCPClick(); });

  // Starting as cancelled covers the ways out that set nothing themselves, such as the title
  // glyph.
  bCanceled = true;
  LF_LoadFormLanguage(this, true);
  // Set after the language load so that this translated title is the one that remains.
  TitleLabel()->setText(LF_TradStr(QStringLiteral("Set password")));
}

// One blank field is enough. Four spaces count as empty here although they would satisfy the
// length check.
bool TRequestClientCustomPassword::PasswordVuote() const {
  return edtPassword->text().trimmed().isEmpty() || edtPasswordConf->text().trimmed().isEmpty();
}

// Case and spaces matter: "abcd" and "Abcd" differ, and so do "abcd" and "abcd " with a trailing
// space.
bool TRequestClientCustomPassword::PasswordDiverse() const { return edtPassword->text() != edtPasswordConf->text(); }

void TRequestClientCustomPassword::scGPButton_ConfirmClick() {
  // Collects the outcome instead of returning at the first failure, so one click can bring up
  // several warnings. Two empty fields give the first and the third, as they are equal but 0 long;
  // "abc" with "abd" gives the second and the third.
  bool failed = false;
  if (PasswordVuote()) {
    prompt_->ShowWarning(QStringLiteral("Warning"), QStringLiteral("Passwords required but none set"));
    failed = true;
  }
  if (PasswordDiverse()) {
    prompt_->ShowWarning(QStringLiteral("Warning"), QStringLiteral("Passwords does not match"));
    failed = true;
  }
  // Testing the first field is enough, because differing fields have already failed above.
  if (edtPassword->text().size() < kMinCustomPasswordLength) {
    prompt_->ShowWarning(QStringLiteral("Warning"), QStringLiteral("The password must be at least @1 characters long"),
                         {QString::number(kMinCustomPasswordLength)});
    failed = true;
  }
  if (failed) return;
  // Both results are in place before accept() ends exec() and the caller reads them.
  sChoosenPassword = edtPassword->text();
  bCanceled = false;
  accept();
}

// Clears the password as well as setting the flag, so nothing from an earlier confirmation remains
// in the member.
void TRequestClientCustomPassword::DoCancel() {
  sChoosenPassword.clear();
  bCanceled = true;
  reject();
}

void TRequestClientCustomPassword::scGPButton_AnnullaClick() { DoCancel(); }

// Leaves both result members alone, so on a fresh dialog bCanceled is still true from the
// constructor.
void TRequestClientCustomPassword::CloseButton_CCPClick() { reject(); }
