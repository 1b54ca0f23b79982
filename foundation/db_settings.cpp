// TDBUser: the settings store (table Configs).

#include "foundation/db_statement.h"
#include "foundation/db_user.h"
#include "foundation/txt_file_log.h"

using namespace DBUserSql;

namespace {
const char* const kSelectSValue = "SELECT SValue FROM Configs WHERE Key=:key ";
}

// Returns the first row found. A key written by updateMultipleRecord can have several rows, and
// those need GetConfigValueSList. An empty string also stands for a missing key or a failed read.
QString TDBUser::GetConfigValueS(const QString& Key) {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return QString();
  try {
    Statement st(dbRemote, kSelectSValue);
    st.bind(":key", Key);
    if (st.next()) return st.text(0);
  } catch (const EDBUserError& e) {
    GF_Log(QString("[TDBUser.GetConfigValueS] EX ") + e.what(), true);
  }
  return QString();
}

double TDBUser::GetConfigValueN(const QString& Key) {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return 0;
  try {
    Statement st(dbRemote, "SELECT NValue FROM Configs WHERE Key=:key ");
    st.bind(":key", Key);
    // A NULL number is treated like a missing key, so 0 is returned for both as well as for a
    // stored 0.
    if (st.next() && !st.isNull(0)) return st.real(0);
  } catch (const EDBUserError& e) {
    GF_Log(QStringLiteral("[TDBUser.GetConfigValueN] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
  return 0;
}

// Reads back what updateMultipleRecord stored, one item per row. The query has no ORDER BY, so the
// order of the items is not guaranteed by SQL.
QStringList TDBUser::GetConfigValueSList(const QString& Key) {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  QStringList list;
  if (!dbRemote) return list;
  try {
    Statement st(dbRemote, kSelectSValue);
    st.bind(":key", Key);
    while (st.next()) list.append(st.text(0));
  } catch (const EDBUserError& e) {
    GF_Log(QString("[TDBUser.GetConfigValueSList] EX ") + e.what(), true);
  }
  return list;
}

// Writes text and number together, so setting one also overwrites the other. The UPDATE reaches
// each row of the key: used on a key holding a list of three, it leaves three rows with the same
// value.
void TDBUser::SetConfigValue(const QString& Key, const QString& SValue, int NValue) {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return;
  try {
    // The count and the write run in one transaction: two connections writing a new key at
    // once must not both insert it.
    Transaction tr(dbRemote);
    qint64 count = 0;
    {
      Statement st(dbRemote, "SELECT COUNT(*) AS N FROM Configs WHERE Key=:key");
      st.bind(":key", Key);
      if (st.next()) count = st.int64(0);
    }
    if (count == 0) {
      Statement st(dbRemote,
                   "INSERT INTO Configs(Key,SValue,NValue) VALUES (:key,:svalue,:nvalue)");
      st.bind(":key", Key).bind(":svalue", SValue).bind(":nvalue", static_cast<double>(NValue));
      st.exec();
    } else {
      Statement st(dbRemote, "UPDATE Configs SET SValue=:svalue, NValue=:nvalue  WHERE Key=:key");
      st.bind(":key", Key).bind(":svalue", SValue).bind(":nvalue", static_cast<double>(NValue));
      st.exec();
    }
    tr.commit();
  } catch (const EDBUserError& e) {
    GF_Log(QString("[TDBUser.SetConfigValue] EX ") + e.what(), true);
  }
}

// Replaces the rows of one key with the given list. The delete uses the first item's key, so the
// items should share it; rows under another key would be added beside the old ones. An empty list
// changes nothing, and clearing a key is the work of DeleteAllRercordByKey. Unlike the other
// methods here it catches nothing, so database errors reach the caller.
void TDBUser::updateMultipleRecord(const QList<Configs>& accounts) {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote || accounts.isEmpty()) return;
  Transaction tr(dbRemote);  // rolled back by its destructor when anything below throws
  {
    Statement del(dbRemote, "DELETE FROM Configs WHERE Key=:key ");
    del.bind(":key", accounts.first().Key);
    del.exec();
  }
  Statement ins(dbRemote, "INSERT INTO Configs(Key,SValue,NValue) VALUES (:key,:svalue,:nvalue)");
  for (const Configs& row : accounts) {
    // The statement is reused for each row, and SQLite refuses new bindings on one that has run
    // until it is reset.
    ins.reset();
    ins.bind(":key", row.Key).bind(":svalue", row.SValue).bind(":nvalue", row.NValue);
    ins.exec();
  }
  tr.commit();
}

// Removes every row of the key, a single value and a list alike; a key that does not exist is not
// an error.
void TDBUser::DeleteAllRercordByKey(const QString& key) {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return;
  try {
    Statement st(dbRemote, "DELETE FROM Configs WHERE Key=:key ");
    st.bind(":key", key);
    st.exec();
  } catch (const EDBUserError& e) {
    GF_Log(QString("[TDBUser.DeleteAllRercordByKey] EX ") + e.what(), true);
  }
}
