// TDBUser: history of outgoing and incoming sessions, per-host settings and aliases.

#include "foundation/bitmap_helpers.h"
#include "foundation/clock.h"
#include "foundation/date_helpers.h"
#include "foundation/db_statement.h"
#include "foundation/db_user.h"
#include "foundation/txt_file_log.h"

using namespace DBUserSql;

namespace {

// The returned array shares the buffer's data by reference count, so it stays valid after the
// stream that the callers pass as a temporary is destroyed.
QByteArray streamBytes(const std::unique_ptr<QBuffer>& stream) {
  return stream ? stream->data() : QByteArray();
}

}  // namespace

// Keeps one History row per host by replacing the old one. The insert does not name the screenshot
// column, so an earlier thumbnail goes with the old row until UpdateHystory stores a new one. It
// has to run before UpdateConnectionDuration and UpdateHystory, which update an existing row and
// never create one. The date should be in the compact form, because other methods compare and sort
// it as text.
void TDBUser::InsertHistoryHostConnection(
    const QString& host_id, const QString& Host_computername, const QString& Host_computerdescr,
    const QString& Host_companyorganization, const QString& Host_password, const QString& Host_ip,
    const QString& Host_lanip, const QString& Host_language, const QString& Host_country,
    const QString& Host_osversion, const QString& Host_username, const QString& Host_versionremote,
    const QString& Host_screenw, const QString& Host_screenh,
    const QString& Last_connection_datetime, const QString& Last_connection_pid,
    qint64 Last_connection_duration, const QString& mac_address) {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return;
  try {
    // Delete and insert together: a failed insert keeps the host's previous row.
    Transaction tr(dbRemote);
    execIgnoringFailure(dbRemote, "DELETE FROM History WHERE Host_id=:host_id",
                        {{":host_id", host_id}});
    Statement ins(dbRemote,
                  "INSERT INTO History(Host_id, Host_computername, Host_computerdescr, "
                  "Host_companyorganization, Host_password, Host_ip, Host_lanip, Host_language, "
                  "Host_country, Host_osversion, Host_username, Host_versionremote, "
                  "Host_screenw, Host_screenh, Last_connection_datetime, Last_connection_pid, "
                  "Last_connection_duration, mac_address) VALUES (:host_id, :host_computername, "
                  ":host_computerdescr, :host_companyorganization, :host_password, :host_ip, "
                  ":host_lanip, :host_language, :host_country, :host_osversion, "
                  ":host_username, :host_versionremote, :host_screenw, :host_screenh, "
                  ":last_connection_datetime, :last_connection_pid, "
                  ":last_connection_duration, :mac_address)");
    ins.bind(":host_id", host_id)
        .bind(":host_computername", Host_computername)
        .bind(":host_computerdescr", Host_computerdescr)
        .bind(":host_companyorganization", Host_companyorganization)
        .bind(":host_password", Host_password)
        .bind(":host_ip", Host_ip)
        .bind(":host_lanip", Host_lanip)
        .bind(":host_language", Host_language)
        .bind(":host_country", Host_country)
        .bind(":host_osversion", Host_osversion)
        .bind(":host_username", Host_username)
        .bind(":host_versionremote", Host_versionremote)
        .bind(":host_screenw", Host_screenw)
        .bind(":host_screenh", Host_screenh)
        .bind(":last_connection_datetime", Last_connection_datetime)
        .bind(":last_connection_pid", Last_connection_pid)
        .bind(":last_connection_duration", Last_connection_duration)
        .bind(":mac_address", mac_address);
    ins.exec();
    // An exception from the insert skips this line, and the transaction then undoes the delete as
    // it goes out of scope.
    tr.commit();
  } catch (const EDBUserError& e) {
    // The failure ends here: the method returns nothing, so the log is the only sign that the
    // session was not recorded.
    GF_Log(QString("[TDBUser.InsertHistoryHostConnection] error: ") + e.what(), true);
  }
}

// A host without a History row is not an error: the UPDATE matches nothing and the duration is
// lost silently.
void TDBUser::UpdateConnectionDuration(const QString& host_id, qint64 duration) {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return;
  try {
    Statement st(dbRemote,
                 "UPDATE History SET Last_connection_duration=:last_connection_duration "
                 "WHERE Host_id=:host_id");
    st.bind(":last_connection_duration", duration).bind(":host_id", host_id);
    st.exec();
  } catch (const EDBUserError& e) {
    GF_Log(QString("[TDBUser.UpdateConnectionDuration] EX ") + e.what(), true);
  }
}

namespace {

// Writes the finished bitmap and the screen size into the host's row for both UpdateHystory
// overloads. It catches nothing, so a database error goes to the caller's handler, and it takes no
// lock itself: the callers already hold dbLock.
bool storeThumbnail(sqlite3* db, const QString& host_id, qint64 duration, const QByteArray& bmp,
                    int width, int height) {
  // A duration below 1 means there is none to record, so that statement leaves the stored value
  // alone. With 0 a row that says 95 seconds keeps 95; with 120 it becomes 120.
  const char* sql =
      duration < 1
          ? "UPDATE History SET screenshot=:screenshot, Host_screenw=:host_screenw,  "
            "Host_screenh=:host_screenh WHERE Host_id=:host_id"
          : "UPDATE History SET Last_connection_duration=:last_connection_duration, "
            "screenshot=:screenshot, Host_screenw=:host_screenw, Host_screenh=:host_screenh  "
            "WHERE Host_id=:host_id";
  Statement st(db, sql);
  st.bindBlob(":screenshot", bmp)
      .bind(":host_screenw", QString::number(width))
      .bind(":host_screenh", QString::number(height))
      .bind(":host_id", host_id);
  // This parameter exists only in the second statement, so the condition must stay the exact
  // opposite of the one that chose the SQL.
  if (duration >= 1) st.bind(":last_connection_duration", duration);
  st.exec();
  // True means that the statement ran, not that a row for the host existed.
  return true;
}

}  // namespace

// This overload takes a buffer with an explicit length and lets GF_RGBToBitmapStream judge whether
// it fits the size; an empty result counts as failure. The other overload takes four bytes a pixel
// and checks the size itself.
bool TDBUser::UpdateHystory(const QString& host_id, qint64 duration, const QByteArray& Screenshot,
                            qint64 buffer_length, int SCR_width, int SCR_Height) {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return false;
  try {
    // The length given must not reach past the bytes actually there.
    const qsizetype length = static_cast<qsizetype>(qMin<qint64>(buffer_length, Screenshot.size()));
    const QByteArray bmp = streamBytes(GF_RGBToBitmapStream(
        reinterpret_cast<const uchar*>(Screenshot.constData()), length, SCR_width, SCR_Height));
    // Throwing sends a bad image down the same path as a database error: it is logged, false is
    // returned, and the row keeps its previous screenshot, size and duration because
    // storeThumbnail is not reached.
    if (bmp.isEmpty()) {
      throw EDBUserError("thumbnail of " + QString::number(SCR_width) + "x" +
                             QString::number(SCR_Height) + " does not fit a buffer of " +
                             QString::number(qMin<qint64>(buffer_length, Screenshot.size())) +
                             " bytes",
                         0);
    }
    return storeThumbnail(dbRemote, host_id, duration, bmp, SCR_width, SCR_Height);
  } catch (const EDBUserError& e) {
    GF_Log(QString("[TDBUser.UpdateHystory]  EX ") + e.what(), true);
    return false;
  }
}

// Takes four bytes a pixel with no padding between rows counted, so a 320x200 image needs at least
// 320 * 200 * 4 = 256000 bytes. A longer buffer is accepted.
bool TDBUser::UpdateHystory(const QString& host_id, qint64 duration, const QByteArray& Screenshot,
                            int SCR_width, int SCR_Height) {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return false;
  try {
    // The product is widened before multiplying: 30000 x 20000 x 4 is 2400000000, more than a
    // 32-bit int holds, and a wrapped value could let a short buffer pass the size test.
    const qint64 needed = static_cast<qint64>(SCR_width) * SCR_Height * 4;
    // The converter gets a pointer and no length, so these tests are what keeps it inside the
    // buffer. Each dimension is tested on its own because two negative ones would multiply to a
    // positive size.
    const QByteArray bmp =
        SCR_width > 0 && SCR_Height > 0 && Screenshot.size() >= needed
            ? streamBytes(GF_BGRAToThumbnailStream(
                  reinterpret_cast<const uchar*>(Screenshot.constData()), SCR_width, SCR_Height))
            : QByteArray();
    if (bmp.isEmpty()) {
      throw EDBUserError("thumbnail of " + QString::number(SCR_width) + "x" +
                             QString::number(SCR_Height) + " does not fit a buffer of " +
                             QString::number(Screenshot.size()) + " bytes",
                         0);
    }
    // The size stored is the one passed in, not one read back from the bitmap.
    return storeThumbnail(dbRemote, host_id, duration, bmp, SCR_width, SCR_Height);
  } catch (const EDBUserError& e) {
    GF_Log(QString("[TDBUser.UpdateHystory] EX ") + e.what(), true);
    return false;
  }
}

// Removes the outgoing session row alone. The host's alias in PCAlias and its settings in
// HostsConfigs stay, so they apply again if the host is connected to later.
void TDBUser::DeleteHistoryRercordByID(const QString& idremote) {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return;
  try {
    Statement st(dbRemote, "DELETE FROM History WHERE Host_id = :Host_id ");
    st.bind(":Host_id", idremote);
    st.exec();
  } catch (const EDBUserError& e) {
    GF_Log(QString("[TDBUser.DeleteHistoryRercordByID] EX ") + e.what(), true);
  }
}

// Clears outgoing sessions only; the incoming ones in History_Control are left, and
// getLastInOutConnectTime still finds them.
void TDBUser::DeleteAllHistoryRercord() {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return;
  try {
    Statement(dbRemote, "DELETE FROM History  ").exec();
  } catch (const EDBUserError& e) {
    GF_Log(QStringLiteral("[TDBUser.DeleteAllHistoryRercord] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
}

void TDBUser::DeleteOldHistoryRercord() {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return;
  try {
    // Dates are compared as text, which follows time order because the compact form has a fixed
    // width and runs from year down to second. At noon on 1 July 2024 the limit is
    // "20240103120000", so a row of "20240102235959" goes and one of "20240103120001" stays. A
    // NULL date never compares as smaller, so such a row is kept.
    Statement st(dbRemote,
                 "DELETE FROM History WHERE Last_connection_datetime < :last_connection_datetime ");
    st.bind(":last_connection_datetime", compactStr(MorvaneClock::now().addDays(-180)));
    st.exec();
  } catch (const EDBUserError& e) {
    GF_Log(QString("[TDBUser.DeleteOldHistoryRercord] EX ") + e.what(), true);
  }
}

// Appends a row for each call and replaces nothing, unlike InsertHistoryHostConnection, so one
// remote party can have many rows. Two readers depend on the values:
// CheckMostUsageTypeControlOrHost counts the rows whose description is exactly "CONNECT", and
// getLastInOutConnectTime takes the greatest Action_datetime as text.
void TDBUser::InsertControlAction(
    const QString& Control_id, const QString& Control_username, const QString& Control_computername,
    const QString& Control_computerdescr, const QString& Control_companyorganization,
    const QString& Control_ip, const QString& Control_lanip, const QString& Control_country,
    const QString& Control_versionremote, const QString& Action_datetime,
    const QString& Action_description) {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return;
  try {
    Statement st(dbRemote,
                 "INSERT INTO History_Control(Control_id, Control_username, "
                 "Control_computername, Control_computerdescr, Control_companyorganization, "
                 "Control_ip, Control_lanip, Control_country, Control_versionremote, "
                 "Action_datetime, Action_description) VALUES (:control_id, :control_username, "
                 ":control_computername, :control_computerdescr, :control_companyorganization, "
                 ":control_ip, :control_lanip, :control_country, :control_versionremote, "
                 ":action_datetime, :action_description)");
    st.bind(":control_id", Control_id)
        .bind(":control_username", Control_username)
        .bind(":control_computername", Control_computername)
        .bind(":control_computerdescr", Control_computerdescr)
        .bind(":control_companyorganization", Control_companyorganization)
        .bind(":control_ip", Control_ip)
        .bind(":control_lanip", Control_lanip)
        .bind(":control_country", Control_country)
        .bind(":control_versionremote", Control_versionremote)
        .bind(":action_datetime", Action_datetime)
        .bind(":action_description", Action_description);
    st.exec();
  } catch (const EDBUserError& e) {
    GF_Log(QString("[InsertControlAction] : EX ") + e.what(), true);
  }
}

// Finds the latest session in either direction by taking the greatest date text of each table and
// parsing the later one. The zero date-time stands for no sessions, no connection and a failed
// read alike.
QDateTime TDBUser::getLastInOutConnectTime() {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return GF_ZeroDateTime();
  try {
    // The zeros sort below any compact date with a real year, so a table that gives nothing loses
    // the comparison without a special case.
    QString incoming = "000000000000";
    QString outgoing = "000000000000";
    // Each query has its own handler, so a failure in one table still lets the other supply the
    // answer.
    try {
      Statement st(dbRemote, "SELECT MAX(Action_datetime) maxdate FROM History_Control");
      // MAX over an empty table returns one row holding NULL, so getting a row does not prove
      // there is a date; the text has to be tested too.
      if (st.next() && !st.text(0).isEmpty()) incoming = st.text(0);
    } catch (const EDBUserError& e) {
      GF_Log(QString("[getLastInOutConnectTime] EX ") + e.what());
    }
    try {
      Statement st(dbRemote, "SELECT MAX(Last_connection_datetime) maxdate FROM History");
      if (st.next() && !st.text(0).isEmpty()) outgoing = st.text(0);
    } catch (const EDBUserError& e) {
      GF_Log(QString("[getLastInOutConnectTime] EX ") + e.what());
    }
    QString chosen;
    // With incoming "20240305143000" and outgoing "20240301090000" the incoming one wins at the
    // eighth character. Equal values take the other branch.
    if (incoming > outgoing) {
      chosen = incoming;
    } else {
      bool ok = false;
      const qint64 n = outgoing.toLongLong(&ok);
      // When both tables are empty, outgoing is still all zeros and converts to 0, so chosen stays
      // empty. Text that is not a number is turned away in the same way.
      if (ok && n > 0) chosen = outgoing;
    }
    if (chosen.isEmpty()) return GF_ZeroDateTime();
    return compactStrToDateTime(chosen, true);
  } catch (const std::exception& e) {
    GF_Log(QString(" [TDBUser.getLastInOutConnectTime] EX: ") + e.what(), true);
    return GF_ZeroDateTime();
  }
}

// Compares outgoing use with incoming use and answers "C" or "H", with "H" as the default, also
// when there is no connection. The two counts differ in kind: History holds one row per host
// because inserts replace, while History_Control gains a row for each recorded action.
QString TDBUser::CheckMostUsageTypeControlOrHost() {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  QString result = "H";
  if (!dbRemote) return result;
  qint64 c = 0;
  {
    Statement st(dbRemote, "SELECT COUNT(*) AS ccount FROM History ");  // errors reach the caller
    if (st.next()) c = st.int64(0);
  }
  qint64 h = 0;
  try {
    Statement st(dbRemote,
                 "SELECT COUNT(*) AS hcount FROM History_Control "
                 "WHERE Action_description = :action ");
    st.bind(":action", QString("CONNECT"));
    if (st.next()) h = st.int64(0);
  } catch (const EDBUserError& e) {
    GF_Log(QString("[TDBUser.CheckMostUsageTypeControlOrHost] EX ") + e.what(), true);
    // Without an incoming count the decision rests on the outgoing one alone.
    h = 0;
  }
  // Both conditions are needed for "C", and a tie favours it: 3 outgoing and 3 incoming give "C",
  // 2 and 0 give "H", 5 and 6 give "H".
  if (c > 2 && c >= h) result = "C";
  GF_Log("[TDBUser.CheckMostUsageTypeControlOrHost] result: " + result);
  return result;
}

// An empty result can mean no such key, a stored empty value, no connection or a failed query; the
// caller cannot tell them apart.
QString TDBUser::GetHostConfigValueS(const QString& Host, const QString& Key) {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return QString();
  try {
    Statement st(dbRemote, "SELECT SValue FROM HostsConfigs WHERE Host=:host AND Key=:key ");
    st.bind(":host", Host).bind(":key", Key);
    if (st.next()) return st.text(0);
  } catch (const EDBUserError& e) {
    GF_Log(QString("[TDBUser.GetHostConfigValueS] EX ") + e.what(), true);
  }
  return QString();
}

// Updates the value when the host and key pair exists and inserts it otherwise. The count and the
// write share a transaction so that the choice still holds when the write runs.
void TDBUser::SetHostConfigValue(const QString& Host, const QString& Key, const QString& SValue) {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return;
  try {
    Transaction tr(dbRemote);
    qint64 count = 0;
    {
      Statement st(dbRemote,
                   "SELECT COUNT(*) AS N FROM HostsConfigs WHERE Host=:host AND Key=:key ");
      st.bind(":host", Host).bind(":key", Key);
      if (st.next()) count = st.int64(0);
    }
    if (count == 0) {
      Statement st(dbRemote,
                   "INSERT INTO HostsConfigs(Host, Key, SValue ) VALUES (:Host, :key, :svalue )");
      // SQLite parameter names are case-sensitive, so ":Host" here must match this INSERT, while
      // the other two statements use ":host".
      st.bind(":Host", Host).bind(":key", Key).bind(":svalue", SValue);
      st.exec();
    } else {
      Statement st(dbRemote,
                   "UPDATE HostsConfigs SET SValue=:svalue WHERE Host=:host AND Key=:key");
      st.bind(":svalue", SValue).bind(":host", Host).bind(":key", Key);
      st.exec();
    }
    tr.commit();
  } catch (const EDBUserError& e) {
    GF_Log(QString("[TDBUser.SetHostConfigValue] EX ") + e.what(), true);
  }
}

// Keeps aliases one to one with hosts: first whoever holds this alias loses it, then this host
// loses its former alias. If A is "office" and B is "home", giving "office" to B leaves the single
// row B, "office", and A without an alias.
bool TDBUser::InsertAlias(const QString& idRemote, const QString& Alias) {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return false;
  try {
    // Makes the deletes and the insert one step, so a failed insert does not cost either host its
    // alias.
    Transaction tr(dbRemote);
    execIgnoringFailure(dbRemote, "DELETE FROM PCAlias WHERE Alias=:alias", {{":alias", Alias}});
    execIgnoringFailure(dbRemote, "DELETE FROM PCAlias WHERE IdRemote=:idRemote",
                        {{":idRemote", idRemote}});
    Statement st(dbRemote, "INSERT INTO PCAlias(IdRemote,Alias) VALUES (:idRemote,:alias)");
    st.bind(":idRemote", idRemote).bind(":alias", Alias);
    st.exec();
    tr.commit();
    return true;
  } catch (const EDBUserError& e) {
    GF_Log(QString("[TDBUser.InsertAlias] EX ") + e.what(), true);
    return false;
  }
}

// Reading one row is enough because InsertAlias leaves at most one per alias. An empty result
// covers both an unknown alias and a failed query.
QString TDBUser::GetIdFromAlias(const QString& Alias) {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return QString();
  try {
    Statement st(dbRemote, "SELECT IdRemote FROM PCAlias WHERE Alias=:alias");
    st.bind(":alias", Alias);
    if (st.next()) return st.text(0);
  } catch (const EDBUserError& e) {
    GF_Log(QStringLiteral("[TDBUser.GetIdFromAlias] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
  return QString();
}

// Lists outgoing sessions with the latest first, which works on the text column because of the
// compact date form. The LEFT JOIN keeps hosts that have no alias, and since InsertAlias leaves
// one row per host, the join does not repeat a session.
QList<THistoryEntry> TDBUser::GetHistoryEntries(int limit) {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  QList<THistoryEntry> entries;
  if (!dbRemote) return entries;
  try {
    // The MAC list is read whole: a cut at a fixed length would drop the last address.
    Statement st(dbRemote,
                 "SELECT HOST_computername, HOST_computerdescr, Last_connection_duration, Host_id, host_ip, "
                 "Host_lanip, last_connection_datetime, Host_screenw, Host_screenh, screenshot, PCAlias.Alias, "
                 "Host_Companyorganization, Host_osversion, Host_versionremote, mac_address "
                 "FROM History LEFT JOIN PCAlias ON History.Host_id = PCAlias.IdRemote "
                 "ORDER BY last_connection_datetime DESC LIMIT :limit");
    // SQLite reads a negative LIMIT as no limit, so -1 would return the whole table; clamped to 0
    // it returns nothing.
    st.bind(":limit", qMax(0, limit));
    while (st.next()) {
      THistoryEntry e;
      // Columns are read by position in the SELECT list, so a column added or moved there needs
      // the same change in these numbers.
      e.computerName = st.text(0);
      e.computerDescr = st.text(1);
      e.duration = st.int64(2);
      e.hostId = st.text(3);
      e.hostIp = st.text(4);
      e.hostLanIp = st.text(5);
      e.lastConnection = st.text(6);
      // Sizes are stored as text; an empty or non-numeric one becomes 0.
      e.screenW = st.text(7).toInt();
      e.screenH = st.text(8).toInt();
      e.screenshot = st.blob(9);
      e.alias = st.text(10);
      e.organization = st.text(11);
      e.osVersion = st.text(12);
      e.versionRemote = st.text(13);
      e.macAddress = st.text(14);
      entries << e;
    }
  } catch (const EDBUserError& e) {
    GF_Log(QString("[TDBUser.GetHistoryEntries] EX ") + e.what(), true);
  }
  // After an error partway through, this returns the rows read so far, so a short list does not
  // prove a short history.
  return entries;
}
