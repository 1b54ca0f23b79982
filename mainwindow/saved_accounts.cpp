/*
 * Converts saved accounts between their stored text rows and TSavedAccount, and keeps the account
 * list and the "CurrentMA" setting in step. Saving reads all rows, merges the changed account in
 * memory, writes the list back and only then points "CurrentMA" at it. Every access to the store
 * first checks that GV_UserDB exists and is connected; nothing here reopens it, so a closed store
 * reads as an empty list and makes a save fail.
 */
#include "mainwindow/saved_accounts.h"

#include <QComboBox>
#include <QSignalBlocker>

#include "foundation/crypto_helpers.h"
#include "foundation/db_user.h"
#include "foundation/globals.h"
#include "foundation/startup_init.h"
#include "foundation/own_ini_file.h"
#include "foundation/txt_file_log.h"

namespace {
constexpr const char* kAccountsKey = "M_ACCOUNTS";
constexpr const char* kCurrentMAKey = "CurrentMA";

bool storeOpen() { return GV_UserDB && GV_UserDB->IsConnected(); }
}  // namespace

// Splits at the first "=", so a password part may hold further ones: "anna=xy=" gives the user
// "anna" and "xy=" for unescaping. An index of -1 (no "=") or 0 (no name) is refused, and account
// is then left untouched.
bool MW_ParseAccountRow(const QString& row, TSavedAccount& account) {
  const int eq = row.indexOf(QLatin1Char('='));
  if (eq <= 0) return false;
  account.user = row.left(eq);
  account.storedPassword = UnescapeIniValue(row.mid(eq + 1));
  return true;
}

QString MW_AccountRow(const TSavedAccount& account) {
  return account.user + QLatin1Char('=') + EscapeIniValue(account.storedPassword);
}

QList<TSavedAccount> MW_ReadSavedAccounts() {
  QList<TSavedAccount> accounts;
  if (!storeOpen()) return accounts;
  for (const QString& row : GV_UserDB->GetConfigValueSList(QString::fromLatin1(kAccountsKey))) {
    TSavedAccount a;
    if (MW_ParseAccountRow(row, a)) accounts << a;
  }
  return accounts;
}

bool MW_WriteSavedAccounts(const QList<TSavedAccount>& accounts) {
  if (!storeOpen()) return false;
  // An empty list yields no row and so no key to write under, which is why the old rows are
  // deleted by key instead.
  if (accounts.isEmpty()) {
    GV_UserDB->DeleteAllRercordByKey(QString::fromLatin1(kAccountsKey));
    return true;
  }
  QList<TDBUser::Configs> rows;
  for (const TSavedAccount& a : accounts) rows << TDBUser::Configs{QString::fromLatin1(kAccountsKey), MW_AccountRow(a), 0};
  GV_UserDB->updateMultipleRecord(rows);
  return true;
}

bool MAF_SaveAccountReplacing(const QString& previousUser, const QString& user, const QString& password,
                              bool alreadyEnciphered) {
  try {
    if (!storeOpen()) return false;
    TSavedAccount account;
    account.user = user.trimmed();
    // A name that would split the row or "CurrentMA" in the wrong place cannot be stored.
    if (account.user.isEmpty() || account.user.contains(QLatin1Char('=')) || account.user.contains(QLatin1Char('|'))) {
      GF_Log(QStringLiteral("[MAF_SaveAccount] the user name cannot be stored"), true);
      return false;
    }
    account.storedPassword = alreadyEnciphered ? password.trimmed() : EncryptMachineBound(password.trimmed());
    if (account.storedPassword.isEmpty()) {
      GF_Log(QStringLiteral("[MAF_SaveAccount] the password could not be enciphered"), true);
      return false;
    }
    QList<TSavedAccount> accounts = MW_ReadSavedAccounts();
    const QString previous = previousUser.trimmed();
    bool replaced = false;
    // The index advances only when the entry stays, as removeAt moves the next one into its place.
    // With A, B, C and A renamed to C, A is removed, B is kept and C is overwritten, leaving B, C.
    // Renamed to the unused D, A is removed and D is appended below. Further rows with the same
    // name are dropped, so one row per user remains.
    for (int i = 0; i < accounts.size();) {
      const bool same = accounts[i].user == account.user;
      const bool renamedFrom = !previous.isEmpty() && previous != account.user && accounts[i].user == previous;
      if (same && !replaced) {
        accounts[i] = account;
        replaced = true;
        ++i;
      } else if (same || renamedFrom) {
        accounts.removeAt(i);
      } else {
        ++i;
      }
    }
    if (!replaced) accounts << account;
    if (!MW_WriteSavedAccounts(accounts)) return false;
    GV_UserDB->SetConfigValue(QString::fromLatin1(kCurrentMAKey), account.CurrentMAText(), 0);
    return true;
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[MAF_SaveAccount] - EX: ") + QString::fromLocal8Bit(e.what()), true);
    return false;
  }
}

bool MAF_SaveAccount(const QString& user, const QString& password, bool alreadyEnciphered) {
  return MAF_SaveAccountReplacing(QString(), user, password, alreadyEnciphered);
}

void MW_FillAccountCombo(QComboBox* combo, bool keepSelected) {
  // "-1" can match no entry, since the data of each entry contains "|"; the first entry then stays
  // selected.
  const QString wanted = keepSelected && storeOpen() ? GV_UserDB->GetConfigValueS(QString::fromLatin1(kCurrentMAKey))
                                                     : QStringLiteral("-1");
  // Keeps the clearing and refilling from reaching the combo's listeners as if the user had chosen
  // another account.
  const QSignalBlocker block(combo);
  combo->clear();
  for (const TSavedAccount& a : MW_ReadSavedAccounts()) combo->addItem(a.user, a.CurrentMAText());
  if (combo->count() > 0) combo->setCurrentIndex(0);
  const int index = combo->findData(wanted);
  if (index >= 0) combo->setCurrentIndex(index);
}
