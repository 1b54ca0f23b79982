#pragma once
// Saved cloud accounts of this user: one "M_ACCOUNTS" row per account in the user settings
// store (the user name, "=", then the password enciphered with the machine-bound cipher and
// INI-escaped), and "CurrentMA" (user + "|" + enciphered password) naming the account the
// program logs in with by itself. A clear password is never stored nor logged.

#include <QList>
#include <QString>

class QComboBox;

struct TSavedAccount {
  QString user;
  QString storedPassword;  // enciphered, unescaped
  // The form of "CurrentMA" and of the account list's entries: user + "|" + stored password.
  QString CurrentMAText() const { return user + QLatin1Char('|') + storedPassword; }
};

// The rows of the store (rows without a user name are skipped).
QList<TSavedAccount> MW_ReadSavedAccounts();
// Parses one "M_ACCOUNTS" row; nothing when it holds no "=" or no user name.
bool MW_ParseAccountRow(const QString& row, TSavedAccount& account);
QString MW_AccountRow(const TSavedAccount& account);
// Writes the rows back in one transaction (an empty list deletes them all).
bool MW_WriteSavedAccounts(const QList<TSavedAccount>& accounts);

// Stores or replaces the account (by user name) and makes it "CurrentMA"; true on success.
// `password` is the clear password unless `alreadyEnciphered`.
bool MAF_SaveAccount(const QString& user, const QString& password, bool alreadyEnciphered);
// As MAF_SaveAccount for an account being modified: when the user name changed, the row of
// `previousUser` goes, so a rename keeps one account with its password.
bool MAF_SaveAccountReplacing(const QString& previousUser, const QString& user, const QString& password,
                              bool alreadyEnciphered);

// Fills the options page's account list (caption = user, data = user + "|" + stored
// password) and selects "CurrentMA" when `keepSelected`, else the first entry.
void MW_FillAccountCombo(QComboBox* combo, bool keepSelected);
