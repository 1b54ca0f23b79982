// TDBUser: tokens, session invitations, promotion counters and connection restrictions.

#include <typeinfo>

#include "foundation/clock.h"
#include "foundation/crypto_helpers.h"
#include "foundation/date_helpers.h"
#include "foundation/db_statement.h"
#include "foundation/db_user.h"
#include "foundation/txt_file_log.h"

using namespace DBUserSql;

namespace {

// "<tag><type name> error raised, with message : <message>"
void logTagged(const char* tag, const std::exception& e) {
  GF_Log(QString(tag) + "EDBUserError error raised, with message : " + e.what(), true);
}

// Dates of the inbox and the promotion counters: parsed with their time part unless the
// text is empty or "0".
QDateTime storedDate(const QString& text) {
  // A NULL column also lands here, because Statement::text returns an empty string for it. A full
  // text such as "20240305143000" goes on to the parser and gives 5 March 2024, 14:30:00.
  if (text.isEmpty() || text == "0") return GF_ZeroDateTime();
  return compactStrToDateTime(text, true);
}

// Stores the user's new token of one scope, enciphered for this machine, in one transaction
// with the removal of the old ones (matched as GetToken matches, so a new token always
// replaces the old one of the user; a failed removal is left to the insert). `insertSql`
// names :username, :token and :scope; `bindRest` binds its other values. Throws EDBUserError.
template <typename BindRest>
void replaceUserToken(sqlite3* db, const QString& user, const QString& token,
                      const QString& scope, const char* insertSql, BindRest bindRest) {
  // Opened before the delete so that both steps stand or fall together: if the insert or one of
  // its binds throws, the destructor rolls back and the old token is still there.
  Transaction tr(db);
  execIgnoringFailure(db,
                      "DELETE FROM Tokens WHERE lower(Username)=lower(:username) AND Scope=:scope",
                      {{":username", user.toLower()}, {":scope", scope}});
  Statement ins(db, insertSql);
  // The name is stored in the case the caller gave; the delete above and both readers compare it
  // in lower case. The token is written enciphered, so every reader of this column has to pass it
  // through DecryptMachineBound.
  ins.bind(":username", user).bind(":token", EncryptMachineBound(token)).bind(":scope", scope);
  // Must run before exec, since SQLite treats a parameter left unbound as NULL. Binding a name
  // that insertSql does not contain throws and undoes the delete as well.
  bindRest(ins);
  ins.exec();
  tr.commit();
}

}  // namespace

// ---- Tokens ----

bool TDBUser::InsertToken(const QString& user, const QString& token, int expired_in,
                          const QString& scope) {
  // Held for the whole operation, because Disconnect takes the same lock and could otherwise close
  // dbRemote between two statements.
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return false;
  try {
    replaceUserToken(dbRemote, user, token, scope,
                     "INSERT INTO Tokens(Username,Token,Validity,Scope) "
                     "VALUES (:username,:token,:validity,:scope)",
                     [&](Statement& ins) {
                       // Validity is an absolute time here, in milliseconds since the epoch: 3600
                       // seconds at 1700000000000 gives 1700003600000. The cast comes before the
                       // multiplication because an int product would overflow from 2147484 seconds
                       // on, a little under 25 days.
                       ins.bind(":validity", MorvaneClock::nowMsSinceEpoch() +
                                                 static_cast<qint64>(expired_in) * 1000);
                     });
    return true;
  } catch (const EDBUserError& e) {
    GF_Log(QString("[InsertToken] EX:") + e.what(), true);
    return false;
  }
}

bool TDBUser::InsertTokenRestApi(const QString& user, const QString& token, int expired_in,
                                 const QString& scope) {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return false;
  try {
    replaceUserToken(dbRemote, user, token, scope,
                     "INSERT INTO Tokens(Username,Token,Validity,Scope,dtStart) "
                     "VALUES (:username,:token,:validity,:scope, :dtStart)",
                     [&](Statement& ins) {
                       // Unlike InsertToken, this stores the lifetime exactly as passed and puts
                       // the moment of storing in dtStart, so the end of validity has to be worked
                       // out from the two columns together.
                       ins.bind(":validity", static_cast<qint64>(expired_in))
                           .bind(":dtStart", compactStr(MorvaneClock::now()));
                     });
    return true;
  } catch (const EDBUserError& e) {
    GF_Log(QString("[InsertTokenRestApi] EX:") + e.what(), true);
    return false;
  }
}

// Returns an empty string alike for a closed database, no matching row, an empty stored token and
// a database error. Validity is not read, so a token comes back whether or not its time has run
// out.
QString TDBUser::GetToken(const QString& user, const QString& scope) {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return QString();
  try {
    // Newest row first: an older file may still hold a stale row of the same user.
    Statement st(dbRemote,
                 "SELECT Token FROM Tokens WHERE lower(Username)=lower(:username) "
                 "AND Scope=:scope ORDER BY rowid DESC");
    st.bind(":username", user.toLower()).bind(":scope", scope);
    if (st.next()) {
      const QString stored = st.text(0);
      if (!stored.isEmpty()) return DecryptMachineBound(stored);
    }
  } catch (const EDBUserError& e) {
    GF_Log(QString("[GetToken] EX ") + e.what());
  }
  return QString();
}

// Reads back what InsertTokenRestApi wrote. When there is no connection, no row or an error before
// the first field is set, the caller gets a default-constructed info.
CT_TTokenRestApiInfo TDBUser::GetTokenRestApi(const QString& user, const QString& scope) {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  CT_TTokenRestApiInfo info;
  if (!dbRemote) return info;
  try {
    Statement st(dbRemote,
                 "SELECT Token,Validity,dtStart FROM Tokens WHERE lower(Username)=lower(:username) "
                 "AND Scope=:scope ORDER BY rowid DESC");
    st.bind(":username", user.toLower()).bind(":scope", scope);
    if (st.next()) {
      const QString stored = st.text(0);
      info.sToken = stored.isEmpty() ? QString() : DecryptMachineBound(stored);
      // Lifetime and start are filled only beside a usable token; with an empty one both keep
      // their defaults, so sToken is the field to test first.
      if (!info.sToken.isEmpty()) {
        // Fits for rows of InsertTokenRestApi, whose value began as an int. The millisecond times
        // that InsertToken puts in the same column need the full 64 bits.
        info.iToken_expires = static_cast<int>(st.int64(1));
        const QString start = st.text(2);
        // InsertToken does not name dtStart, so its rows carry the column's default, an empty
        // text, and dToken_start stays as constructed.
        if (!start.isEmpty()) info.dToken_start = compactStrToDateTime(start, true);
      }
    }
  } catch (const EDBUserError& e) {
    GF_Log(QString("[GetToken] EX ") + e.what());
  }
  return info;
}

// ---- Invitations ----

bool TDBUser::InsertInviteToSession(const QString& id, const QString& code, const QString& note,
                                    const QString& remoteIdFrom, const QDateTime& dtScad,
                                    const QString& inv_AllowFileSharing,
                                    const QString& inv_AllowOnlyVieving,
                                    const QString& inv_ShareClipboard,
                                    const QString& inv_NeedApprovation) {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  try {
    // Opens the file on demand but does not create tables, which is left to ConnectDB. The throw
    // is caught below, so a failed open is logged and reported like any other database error.
    if (!ensureOpenImplicitly()) throw EDBUserError("database not connected", 0);
    // The write lock is taken before the count, so no other connection can add a row for this
    // sender between the count and the choice of INSERT or UPDATE.
    Transaction tr(dbRemote);
    qint64 count = 0;
    {
      Statement st(dbRemote,
                   "SELECT COUNT(*) as N FROM InviteToSession WHERE remoteIdFrom=:remoteIdFrom ");
      st.bind(":remoteIdFrom", remoteIdFrom);
      if (st.next()) count = st.int64(0);
    }
    // Keeps one invitation per remoteIdFrom: a second one from the same sender overwrites the
    // first, its id included. Both texts use the same eleven parameters, so the single bind chain
    // below serves either; a name missing from one of them would make bind throw.
    const char* sql =
        count == 0
            ? "INSERT INTO InviteToSession(id, code, note ,remoteIdFrom, dtScad, arrivalDate, "
              "viewed, allowFileSharing,  allowOnlyVieving, shareClipboard, needApprovation )  "
              "VALUES (:id, :code, :note, :remoteIdFrom, :dtScad, :arrivalDate, :viewed, "
              ":allowFileSharing,  :allowOnlyVieving,:shareClipboard,:needApprovation )"
            : "UPDATE InviteToSession  SET  id=:id,  code=:code,  note=:note , dtScad=:dtScad,  "
              "arrivalDate=:arrivalDate, viewed=:viewed,  allowFileSharing=:allowFileSharing,  "
              "allowOnlyVieving=:allowOnlyVieving,  shareClipboard=:shareClipboard,  "
              "needApprovation=:needApprovation  WHERE remoteIdFrom=:remoteIdFrom";
    Statement st(dbRemote, sql);
    st.bind(":id", id)
        .bind(":code", code)
        .bind(":note", note)
        .bind(":remoteIdFrom", remoteIdFrom)
        .bind(":dtScad", compactStr(dtScad))
        .bind(":arrivalDate", compactStr(MorvaneClock::now()))
        .bind(":viewed", 0)
        .bind(":allowFileSharing", inv_AllowFileSharing)
        .bind(":allowOnlyVieving", inv_AllowOnlyVieving)
        .bind(":shareClipboard", inv_ShareClipboard)
        .bind(":needApprovation", inv_NeedApprovation);
    st.exec();
    tr.commit();
    return true;
  } catch (const EDBUserError& e) {
    // The transaction has already been rolled back here, as its destructor ran while the exception
    // left the try block.
    logTagged("[TDBUser.InsertInviteToSession] - ", e);
    return false;
  }
}

bool TDBUser::DeleteExpiredInvite() {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  try {
    if (!ensureOpenImplicitly()) throw EDBUserError("database not connected", 0);
    GF_Log("[TDBUser.DeleteExpiredInvite] before execute");
    // Compares texts, which works because the fixed yyyymmddhhnnss form sorts by time. At
    // 20240305143000 a row with 20240305142959 goes and one with 20240305143000 stays until the
    // next second. Viewed and unviewed rows are treated alike, and matching no row still counts as
    // success.
    Statement st(dbRemote, "DELETE FROM InviteToSession WHERE dtScad < :dtScad ");
    st.bind(":dtScad", compactStr(MorvaneClock::now()));
    st.exec();
    return true;
  } catch (const EDBUserError& e) {
    logTagged("[TDBUser.DeleteExpiredInvite] - ", e);
    return false;
  }
}

// Returns only invitations that are neither expired nor viewed. After an error the rows read so
// far are still returned, so an empty list can mean no invitations, no connection or a failed
// query.
QList<InboxInvite> TDBUser::GetAllInboxInvite() {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  QList<InboxInvite> list;
  if (!dbRemote) return list;
  try {
    Statement st(dbRemote,
                 "SELECT id, code, note ,remoteIdFrom,arrivalDate,viewed,  allowFileSharing, "
                 "allowOnlyVieving, shareClipboard, needApprovation  FROM InviteToSession "
                 "WHERE dtScad > :dtScad AND viewed = 0");
    st.bind(":dtScad", compactStr(MorvaneClock::now()));
    while (st.next()) {
      InboxInvite invite;
      // The column numbers follow the order of the SELECT list, from id at 0 to needApprovation at
      // 9; a change to one has to be made in the other.
      invite.id = st.text(0);
      invite.code = st.text(1);
      invite.note = st.text(2);
      invite.remoteIdFrom = st.text(3);
      invite.arrivalDate = storedDate(st.text(4));
      invite.viewed = static_cast<int>(st.int64(5));
      invite.allowFileSharing = st.text(6);
      invite.allowOnlyVieving = st.text(7);
      invite.shareClipboard = st.text(8);
      invite.needApprovation = st.text(9);
      list.append(invite);
    }
  } catch (const EDBUserError& e) {
    logTagged("[TDBUser.GetAllInboxInvite] - ", e);
  }
  return list;
}

// Uses the same two conditions as GetAllInboxInvite, so the number agrees with that list as long
// as both are changed together. Zero also stands for a closed database or a failed query.
int TDBUser::CountNotViewedInvite() {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) {
    GF_Log("[TDBUser.CountNotViewedInvite] db not connected ");
    return 0;
  }
  try {
    Statement st(
        dbRemote,
        "SELECT COUNT(*) AS N FROM InviteToSession WHERE viewed = 0 AND dtScad > :dtScad ");
    st.bind(":dtScad", compactStr(MorvaneClock::now()));
    if (st.next()) return static_cast<int>(st.int64(0));
  } catch (const EDBUserError& e) {
    GF_Log(QString("[TDBUser.CountNotViewedInvite] error ") + e.what(), true);
  }
  return 0;
}

// Takes the invitation out of the inbox list and the count but keeps its row, which remains until
// one of the deletes removes it. An unknown id changes nothing and is not logged.
void TDBUser::UpdateInviteAsViewed(const QString& id) {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return;
  try {
    Statement st(dbRemote, "UPDATE InviteToSession SET viewed = 1 WHERE id = :id");
    st.bind(":id", id);
    st.exec();
  } catch (const EDBUserError& e) {
    logTagged("[TDBUser.UpdateInviteAsViewed] - ", e);
  }
}

void TDBUser::DeleteInviteById(const QString& id) {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return;
  try {
    Statement st(dbRemote, "DELETE FROM InviteToSession WHERE id = :id");
    st.bind(":id", id);
    st.exec();
  } catch (const EDBUserError& e) {
    logTagged("[TDBUser.DeleteInviteById] - ", e);
  }
}

void TDBUser::DeleteAllInvite() {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return;
  try {
    // Has no condition, so pending and viewed invitations go too. The temporary statement is
    // finalized at the end of this line.
    Statement(dbRemote, "DELETE FROM InviteToSession").exec();
  } catch (const EDBUserError& e) {
    logTagged("[TDBUser.DeleteAllInvite] - ", e);
  }
}

// ---- Promotion counters ----

void TDBUser::UpdateMarketingMessage(const QString& id) {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return;
  try {
    // Covers the count and the write, so two processes showing the same new message cannot both
    // choose the INSERT. The first call stores 1 and the third leaves 3, the addition being done
    // by SQLite on the stored value.
    Transaction tr(dbRemote);
    qint64 count = 0;
    {
      Statement st(dbRemote, "SELECT COUNT(*) AS N FROM MarketingMessage WHERE id=:id");
      st.bind(":id", id);
      if (st.next()) count = st.int64(0);
    }
    const char* sql =
        count == 0 ? "INSERT INTO MarketingMessage(id, NumberTimesDisplayed, LastTimeShown) "
                     "VALUES (:id, 1, :lastTimeShown)"
                   : "UPDATE MarketingMessage SET NumberTimesDisplayed = NumberTimesDisplayed + 1, "
                     "LastTimeShown = :lastTimeShown WHERE id = :id";
    Statement st(dbRemote, sql);
    st.bind(":id", id).bind(":lastTimeShown", compactStr(MorvaneClock::now()));
    GF_Log("[TDBUser.UpdateMarketingMessage] before execute");
    st.exec();
    tr.commit();
  } catch (const EDBUserError& e) {
    logTagged("[TDBUser.UpdateMarketingMessage] - ", e);
  }
}

QList<MarketingMessageShown> TDBUser::GetAllMarketingMessage() {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  QList<MarketingMessageShown> list;
  if (!dbRemote) return list;
  try {
    Statement st(dbRemote, "SELECT id, NumberTimesDisplayed, LastTimeShown FROM MarketingMessage");
    while (st.next()) {
      MarketingMessageShown m;
      m.id = st.text(0);
      m.NumberTimesDisplayed = static_cast<int>(st.int64(1));
      // An empty or "0" text gives the zero date-time instead of being parsed.
      m.LastTimeShown = storedDate(st.text(2));
      list.append(m);
    }
  } catch (const EDBUserError& e) {
    logTagged("[TDBUser.GetAllMarketingMessage] - ", e);
  }
  return list;
}

// ---- Connection restrictions ----

bool TDBUser::LoadRestrictedIDIP(QStringList& list) {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  // Cleared before the connection check, so the caller never keeps entries of an earlier load,
  // even when the call returns false at once.
  list.clear();
  if (!dbRemote) return false;
  bool restricted = false;
  try {
    {
      Statement st(dbRemote, "SELECT NValue FROM Configs WHERE Key=:key ");
      st.bind(":key", QString("ConnectionRestricted"));
      // On only when the first matching row holds exactly 1; a missing row, NULL or any other
      // number such as 2 gives false. The order of the tests matters, as the columns can be read
      // only after next() returned true.
      restricted = st.next() && !st.isNull(0) && st.real(0) == 1.0;
    }
    // Filled whatever the switch says, so the caller has to look at the return value as well as
    // the list. Rows with another access value stay in the table but are not loaded.
    Statement st(dbRemote, "SELECT idip FROM connection_restrictions WHERE access = 1");
    while (st.next()) list.append(st.text(0));
  } catch (const EDBUserError& e) {
    logTagged("[TDBUser.ResetRestrictedIDIP] - ", e);
  }
  return restricted;
}

// Empties the list only; the ConnectionRestricted row in Configs keeps its value, so the switch
// that LoadRestrictedIDIP returns is unaffected.
bool TDBUser::ResetRestrictedIDIP() {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return false;
  try {
    Statement(dbRemote, "DELETE FROM connection_restrictions").exec();
    return true;
  } catch (const EDBUserError& e) {
    logTagged("[TDBUser.ResetRestrictedIDIP] - ", e);
    return false;
  }
}

// Adds a row without looking for an existing one, and the table has no unique key: the same IDIP
// inserted twice with Allowed 1 is listed twice by LoadRestrictedIDIP.
bool TDBUser::InsertRestrictedIDIP(const QString& IDIP, int Allowed) {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return false;
  try {
    Statement st(dbRemote,
                 "INSERT INTO connection_restrictions(idremote,idip, access ) "
                 "VALUES (:idremote, :idip, :access )");
    // OwnRemoteId takes its own mutex while dbLock is held. SetOwnRemoteId never takes dbLock, so
    // the two locks are not acquired in opposite orders. The id is empty until SetOwnRemoteId has
    // been called.
    st.bind(":idremote", OwnRemoteId()).bind(":idip", IDIP).bind(":access", Allowed);
    st.exec();
    return true;
  } catch (const EDBUserError& e) {
    logTagged("[TDBUser.ResetRestrictedIDIP] - ", e);
    return false;
  }
}
