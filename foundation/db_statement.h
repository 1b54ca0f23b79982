#pragma once
// Small wrappers over the SQLCipher C API used only by TDBUser's sources: a prepared
// statement with named, bound parameters and a transaction guard. Errors throw EDBUserError;
// TDBUser's accessors catch them at their own boundary.

#include <sqlite3.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <initializer_list>
#include <utility>

#include "foundation/db_user.h"

namespace DBUserSql {

// Runs a fixed statement text (possibly several statements) that carries no values.
void execFixed(sqlite3* db, const char* sql);

// The error of the connection as text, with SQLite's name for the code.
QString lastError(sqlite3* db, int rc);

// Dates in the database: 14-character local-time texts "yyyymmddhhnnss", so that text order
// is time order.
QString compactStr(const QDateTime& dt);
// The date-time of such a text (only its first 8 characters without `withTime`); the zero
// date-time (GF_ZeroDateTime) when the text is not a valid date.
QDateTime compactStrToDateTime(const QString& text, bool withTime);

// True for the codes that mean "another connection holds the lock", never damage.
inline bool isBusyCode(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

class Statement {
 public:
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds a named parameter (":key"); an unknown name is a programming error and throws.
  Statement& bind(const char* name, const QString& value);
  Statement& bind(const char* name, qint64 value);
  Statement& bind(const char* name, int value) { return bind(name, static_cast<qint64>(value)); }
  Statement& bind(const char* name, double value);
  Statement& bindBlob(const char* name, const QByteArray& value);

  // Steps once: true when a row is available, false when done. Waits and retries a bounded
  // number of times while another connection holds the lock and no transaction of ours is
  // open. Throws on error.
  bool next();
  // Steps to the end, ignoring rows.
  void exec();
  // Makes the statement runnable again with the same bindings kept.
  void reset();

  QString text(int column) const;
  qint64 int64(int column) const;
  double real(int column) const;
  bool isNull(int column) const;
  QByteArray blob(int column) const;

 private:
  int index(const char* name) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool gotRow_ = false;  // a row was handed out since the last reset
};

// Runs a statement that returns no rows with its text values bound, and swallows its
// failure: the delete that clears the way for an insert, which reports any real problem
// itself.
void execIgnoringFailure(sqlite3* db, const char* sql,
                         std::initializer_list<std::pair<const char*, QString>> values);

// BEGIN IMMEDIATE on construction (the write lock is taken up front, so the transaction
// cannot fail later for a lock another writer took in between); rolls back on destruction
// unless commit() ran.
class Transaction {
 public:
  explicit Transaction(sqlite3* db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  sqlite3* db_ = nullptr;
  bool done_ = false;
};

}  // namespace DBUserSql
