/*
 * Drives two line edits as one secret and its confirmation by filtering their key events. A key
 * press that changes text reaches firstKey before the edit handles it, so the placeholder is
 * already gone when the character lands. A key release leads to compare, which updates the label
 * and calls OnCompared. The state of each field lives in its "Tag" property, which Load resets and
 * firstKey sets.
 */
#include "mainwindow/password_pair.h"

#include <QAction>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>

namespace {

// Tab, arrows and Shift carry no printable text and so leave the placeholder alone. Paste, Cut,
// Backspace and Delete are named one by one because their text is not printable either, yet they
// edit the field.
bool typesText(const QKeyEvent* e) {
  if (e->matches(QKeySequence::Paste) || e->matches(QKeySequence::Cut)) return true;
  if (e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete) return true;
  const QString text = e->text();
  return !text.isEmpty() && text.at(0).isPrint();
}

QAction* makeRevealButton(QLineEdit* edit) {
  QAction* reveal = edit->addAction(QIcon(), QLineEdit::TrailingPosition);
  reveal->setObjectName(QStringLiteral("PasswordButton"));
  reveal->setText(QStringLiteral("\U0001F441"));
  reveal->setToolTip(QStringLiteral("Show password"));
  reveal->setCheckable(true);
  reveal->setVisible(false);
  QObject::connect(reveal, &QAction::toggled, edit,
                   [edit](bool on) { edit->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); });
  return reveal;
}

}  // namespace

TPasswordPair::TPasswordPair(QLineEdit* field, QLineEdit* check, QLabel* notMatch, QObject* parent)
    : QObject(parent), field_(field), check_(check), notMatch_(notMatch) {
  for (QLineEdit* edit : {field_, check_}) {
    edit->setEchoMode(QLineEdit::Password);
    edit->setProperty("Tag", 0);
    makeRevealButton(edit);
    edit->installEventFilter(this);
  }
  if (notMatch_) notMatch_->setVisible(false);
}

QAction* TPasswordPair::revealButton(QLineEdit* edit) {
  // The action is a child of its edit and is found by the object name given in makeRevealButton,
  // so both names must stay the same.
  return edit->findChild<QAction*>(QStringLiteral("PasswordButton"));
}

int TPasswordPair::Tag(const QLineEdit* edit) { return edit ? edit->property("Tag").toInt() : 0; }

void TPasswordPair::Load(const QString& storedForm) {
  for (QLineEdit* edit : {field_, check_}) {
    edit->setText(storedForm);
    edit->setProperty("Tag", 0);
    edit->setEchoMode(QLineEdit::Password);
    if (QAction* reveal = revealButton(edit)) {
      reveal->setChecked(false);
      reveal->setVisible(false);
    }
  }
  if (notMatch_) notMatch_->setVisible(false);
}

void TPasswordPair::Clear() {
  field_->clear();
  check_->clear();
}

bool TPasswordPair::Changed() const { return Tag(field_) == 1; }

void TPasswordPair::SetChanged(bool changed) { field_->setProperty("Tag", changed ? 1 : 0); }

QString TPasswordPair::Text() const { return field_->text(); }

bool TPasswordPair::Matches() const { return field_->text() == check_->text(); }

void TPasswordPair::firstKey(QLineEdit* edit) {
  // The mark makes this a one-time step: typing "b" after "a" must not empty the field again.
  if (Tag(edit) != 0) return;
  if (QAction* reveal = revealButton(edit)) reveal->setVisible(true);
  edit->clear();
  edit->setProperty("Tag", 1);
  if (OnFirstKey) OnFirstKey();
}

void TPasswordPair::compare() {
  const bool matches = Matches();
  if (notMatch_) notMatch_->setVisible(!matches);
  if (OnCompared) OnCompared(matches);
}

bool TPasswordPair::eventFilter(QObject* watched, QEvent* event) {
  auto* edit = qobject_cast<QLineEdit*>(watched);
  if (edit && (edit == field_ || edit == check_)) {
    if (event->type() == QEvent::KeyPress && typesText(static_cast<QKeyEvent*>(event))) firstKey(edit);
    else if (event->type() == QEvent::KeyRelease) compare();
  }
  // The key is passed on, not swallowed, or the first character typed would be lost.
  return QObject::eventFilter(watched, event);
}
