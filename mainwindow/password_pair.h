#pragma once
// The protocol of the password fields of the options page. Each secret has a field and its
// confirmation. Loading puts the stored (enciphered) value into both as a placeholder that
// stays masked; the first key typed into a field empties it and marks it typed (its "Tag"
// property becomes 1) and shows its reveal button; on every key release the pair is compared
// and its "do not match" label shown or hidden. Only a typed first field is ever written back,
// so an untouched field never stores its placeholder.

#include <QObject>
#include <QString>
#include <functional>

class QAction;
class QLabel;
class QLineEdit;

class TPasswordPair : public QObject {
 public:
  TPasswordPair(QLineEdit* field, QLineEdit* check, QLabel* notMatch, QObject* parent);

  // Both fields get the stored form; marks cleared, reveal buttons and the label hidden.
  void Load(const QString& storedForm);
  // Both fields emptied (the marks are kept).
  void Clear();
  // The first field was typed into.
  bool Changed() const;
  QString Text() const;
  // The two texts are equal, letter case included: a confirmation that differs in case does
  // not confirm the password.
  bool Matches() const;
  // Sets the first field's mark by hand (a field the window filled for the user).
  void SetChanged(bool changed);

  QLineEdit* Field() const { return field_; }
  QLineEdit* Check() const { return check_; }
  QLabel* NotMatchLabel() const { return notMatch_; }

  // The first key typed into either field.
  std::function<void()> OnFirstKey;
  // After each comparison.
  std::function<void(bool matches)> OnCompared;

  // The mark of one field (its "Tag" property).
  static int Tag(const QLineEdit* edit);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void firstKey(QLineEdit* edit);
  void compare();
  static QAction* revealButton(QLineEdit* edit);
  QLineEdit* field_;
  QLineEdit* check_;
  QLabel* notMatch_;
};
