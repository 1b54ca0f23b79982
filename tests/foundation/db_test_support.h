#pragma once
// Shared pieces of the database tests: a temporary folder that is also $MORVANE_HOME (so the
// machine identity and any secrets file stay inside it), a raw keyed connection to look at
// the file behind TDBUser's back, and a fixed clock.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>
#include <ostream>

#include "foundation/builtin_secrets.h"
#include "foundation/clock.h"
#include "foundation/db_user.h"

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) {
  *os << '[' << l.join(", ").toStdString() << ']';
}

namespace dbtest {

// A raw connection to a database file, keyed with `key` (none when empty).
class RawDb {
 public:
  RawDb(const QString& path, const QByteArray& key) {
    rc_ = sqlite3_open_v2(QFile::encodeName(path).constData(), &db_,
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc_ == SQLITE_OK && !key.isEmpty()) rc_ = sqlite3_key(db_, key.constData(), key.size());
    if (db_) sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDb() { sqlite3_close_v2(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  // Runs fixed SQL; returns the SQLite code.
  int exec(const QString& sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &err);
    if (err) lastError_ = QString::fromUtf8(err);
    sqlite3_free(err);
    return rc;
  }
  // First column of every row, as text ("<null>" for NULL); `rc` receives the code.
  QStringList column(const QString& sql, int* rc = nullptr) {
    QStringList out;
    sqlite3_stmt* st = nullptr;
    int r = sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &st, nullptr);
    if (r == SQLITE_OK) {
      while ((r = sqlite3_step(st)) == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(st, 0);
        out << (t ? QString::fromUtf8(reinterpret_cast<const char*>(t)) : QString("<null>"));
      }
    }
    if (r == SQLITE_DONE) r = SQLITE_OK;
    sqlite3_finalize(st);
    if (rc) *rc = r;
    return out;
  }
  QString value(const QString& sql) {
    const QStringList rows = column(sql);
    return rows.isEmpty() ? QString() : rows.first();
  }
  // Column names of a table, in order.
  QStringList columns(const QString& table) {
    QStringList out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, ("PRAGMA table_info(" + table + ")").toUtf8().constData(), -1, &st,
                           nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW)
        out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    }
    sqlite3_finalize(st);
    return out;
  }
  sqlite3* handle() const { return db_; }
  int openCode() const { return rc_; }
  QString lastError() const { return lastError_; }

 private:
  sqlite3* db_ = nullptr;
  int rc_ = SQLITE_OK;
  QString lastError_;
};

inline QByteArray dbKey() { return MorvaneSecrets::databasePassPhrase().toUtf8(); }

// A temporary folder as $MORVANE_HOME; the database folder is its "db/" (with separator).
class DbFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    oldHome_ = qgetenv("MORVANE_HOME");
    hadHome_ = qEnvironmentVariableIsSet("MORVANE_HOME");
    qputenv("MORVANE_HOME", tmp_.path().toUtf8());
    MorvaneSecrets::reloadForTesting();
    folder_ = tmp_.path() + "/db/";
    QDir().mkpath(folder_);
    TDBUser::SetBusyTimeoutMs(5000);
  }
  void TearDown() override {
    MorvaneClock::resetForTesting();
    TDBUser::SetBusyTimeoutMs(5000);
    if (hadHome_)
      qputenv("MORVANE_HOME", oldHome_);
    else
      qunsetenv("MORVANE_HOME");
    MorvaneSecrets::reloadForTesting();
  }
  QString dbPath() const { return folder_ + DBUser_FileName; }
  // Fixes "now" for everything that asks the clock.
  static void setNow(const QDateTime& now) {
    MorvaneClock::setForTesting([now] { return now; });
  }

  QTemporaryDir tmp_;
  QString folder_;
  QByteArray oldHome_;
  bool hadHome_ = false;
};

// DbFixture with a TDBUser connected to the folder's database for the whole test. A fixture
// that must fix the clock before the database opens calls DbFixture::SetUp, then openDb().
class OpenDbFixture : public DbFixture {
 protected:
  void SetUp() override {
    DbFixture::SetUp();
    openDb();
  }
  void TearDown() override {
    db_.reset();
    DbFixture::TearDown();
  }
  void openDb() {
    db_ = std::make_unique<TDBUser>(folder_);
    ASSERT_EQ(db_->ConnectDB(), "");
  }

  std::unique_ptr<TDBUser> db_;
};

}  // namespace dbtest
