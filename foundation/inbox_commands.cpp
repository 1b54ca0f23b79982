/*
 * Exchanges JSON messages with the invitation inbox and carries out its requests on the user
 * database. GF_HandleInboxViewerRequest checks the sender, picks the routine by the command word
 * and passes the fields on as text. Outgoing messages are built in an ordered JSON object, so keys
 * keep the order in which they are set, and leave through send and the installed hook. The hooks
 * are shared between threads under one lock. Exceptions from parsing or the database are logged
 * and become a false result where there is one.
 */
#include "foundation/inbox_commands.h"

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "foundation/connection_codes.h"
#include "foundation/date_helpers.h"
#include "foundation/db_user.h"
#include "foundation/globals.h"
#include "foundation/txt_file_log.h"

namespace {

using json = nlohmann::ordered_json;

std::mutex hooksLock;  // guards inboxHooks
TInboxHooks inboxHooks;

// Returns a copy, so a hook runs without the lock and may itself set hooks.
TInboxHooks hooks() {
  std::lock_guard<std::mutex> lock(hooksLock);
  return inboxHooks;
}

std::string s(const QString& text) { return text.toStdString(); }
// A value that is not a string, such as the number 5, reads as empty.
QString q(const json& value) { return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString(); }

// The text is a single line, and bytes that are not valid UTF-8 are replaced instead of causing an
// exception.
QByteArray dump(const json& message) {
  // Non-ASCII stays UTF-8, "/" is not escaped.
  return QByteArray::fromStdString(message.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::unique_ptr<TDBUser> openUserDB() {
  auto db = std::make_unique<TDBUser>(GF_State()->GV_UserDataPath);
  const QString error = db->ConnectDBNoCreate();
  // The error text becomes an exception, so each caller handles a failed opening in its own catch
  // block.
  if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
  return db;
}

bool send(const char* routine, const QByteArray& message) {
  GF_Log(QStringLiteral("[UN_GlobalFunctions.%1] Send to client ").arg(QLatin1String(routine)));
  const TInboxHooks h = hooks();
  if (!h.sendToInbox) {
    GF_Log(QStringLiteral("[UN_GlobalFunctions.%1] client not found").arg(QLatin1String(routine)), true);
    return false;
  }
  return h.sendToInbox(message);
}

}  // namespace

// Replaces both hooks, so a connect hook set earlier is lost unless newHooks carries it too.
void GF_SetInboxHooks(const TInboxHooks& newHooks) {
  std::lock_guard<std::mutex> lock(hooksLock);
  inboxHooks = newHooks;
}

void GF_SetInboxConnectHook(decltype(TInboxHooks::connectWithInviteCode) connect) {
  std::lock_guard<std::mutex> lock(hooksLock);
  inboxHooks.connectWithInviteCode = std::move(connect);
}

QByteArray GF_BuildChangeLangMessage(const QString& Language) {
  json message;
  message["command"] = kInboxCmdChangeLang;
  message["language"] = s(Language);
  return dump(message);
}

bool GF_SendChangeLangToInboxViewer(const QString& Language) {
  QByteArray message;
  try {
    message = GF_BuildChangeLangMessage(Language);
  } catch (const std::exception& e) {
    GF_Log("[UN_GlobalFunctions.GF_SendChangeLangToInboxViewer] error " + QString::fromLocal8Bit(e.what()), true);
    return false;
  }
  return send("GF_SendChangeLangToInboxViewer", message);
}

bool GF_SendInviteToInboxViewer() {
  QByteArray message;
  try {
    QList<InboxInvite> invites;
    {
      // The inner block ends the life of the database object before the message is built and sent.
      auto db = openUserDB();
      invites = db->GetAllInboxInvite();
    }
    if (invites.isEmpty()) return false;
    json list = json::array();
    for (const InboxInvite& invite : invites) {
      json item;
      item["id"] = s(invite.id);
      item["code"] = s(invite.code);
      item["note"] = s(invite.note);
      item["remoteIdFrom"] = s(invite.remoteIdFrom);
      // An invalid date becomes an empty text, so the key is present in each item.
      item["arrivalDate"] = s(invite.arrivalDate.isValid() ? DateTimeToSystemLocaleStr(invite.arrivalDate) : QString());
      item["allowFileSharing"] = s(invite.allowFileSharing);
      item["allowOnlyVieving"] = s(invite.allowOnlyVieving);
      item["shareClipboard"] = s(invite.shareClipboard);
      item["needApprovation"] = s(invite.needApprovation);
      list.push_back(std::move(item));
    }
    json root;
    root["command"] = kInboxCmdInviteList;
    root["invites"] = std::move(list);
    message = dump(root);
  } catch (const std::exception& e) {
    GF_Log("[UN_GlobalFunctions.GF_SendInviteToInboxViewer] error " + QString::fromLocal8Bit(e.what()), true);
    return false;
  }
  return send("GF_SendInviteToInboxViewer", message);
}

void GF_ConnectwithConnectionCodeFromInboxViewer(const QString& Id, const QString& Code,
                                                 const QString& AllowFileSharing, const QString& AllowOnlyVieving,
                                                 const QString& ShareClipboard, const QString& NeedApprovation) {
  try {
    {
      auto db = openUserDB();
      // The invitation is marked as viewed first, so the mark stays even when the code is then
      // rejected or no connect hook is set.
      db->UpdateInviteAsViewed(Id);
    }
    if (!GF_isValidInviteConnString(Code)) return;
    const TInboxHooks h = hooks();
    if (h.connectWithInviteCode)
      h.connectWithInviteCode(Code, QStringLiteral("1"), AllowFileSharing, AllowOnlyVieving, ShareClipboard,
                              NeedApprovation);
  } catch (const std::exception& e) {
    GF_Log("[UNGlobalFunctions.GF_ConnectwithConnectionCodeFromInboxViewer] error " + QString::fromLocal8Bit(e.what()),
           true);
  }
}

void GF_DeleteInvite(const QString& Id) {
  try {
    auto db = openUserDB();
    // An empty Id deletes all invitations, so a caller with an id from outside must check it
    // first, as GF_HandleInboxViewerRequest does.
    if (!Id.isEmpty()) db->DeleteInviteById(Id);
    else db->DeleteAllInvite();
  } catch (const std::exception& e) {
    GF_Log("[UNGlobalFunctions.GF_DeleteInvite] error " + QString::fromLocal8Bit(e.what()));
  }
}

bool GF_HandleInboxViewerRequest(const QByteArray& text, bool senderIsInbox) {
  try {
    const json message = json::parse(text.toStdString());
    // The command is read before the sender is checked so that a refusal can name it in the log;
    // nothing is carried out until the check has passed.
    const QString command = message.is_object() && message.contains("command") ? q(message["command"]) : QString();
    if (!senderIsInbox) {
      GF_Log("[GF_HandleInboxViewerRequest] refused " + command + " from a client that is not the inbox", true);
      return false;
    }
    // Using [] with a missing key on a constant object is undefined, hence the contains test. A
    // missing or non-string field becomes empty.
    auto field = [&message](const char* key) { return message.contains(key) ? q(message[key]) : QString(); };
    if (command == QLatin1String(kInboxReqGiveMeInvite)) {
      // The result of sending is not passed on: with no invitations stored, the request still
      // counts as handled.
      GF_SendInviteToInboxViewer();
    } else if (command == QLatin1String(kInboxReqOtpConn)) {
      GF_ConnectwithConnectionCodeFromInboxViewer(field("id"), field("code"), field("AllowFileSharing"),
                                                  field("AllowOnlyVieving"), field("ShareClipboard"),
                                                  field("NeedApprovation"));
    } else if (command == QLatin1String(kInboxReqDeleteById)) {
      const QString id = field("id");
      // An empty id would delete everything; only DELETEALL does that.
      if (id.isEmpty()) return false;
      GF_DeleteInvite(id);
    } else if (command == QLatin1String(kInboxReqDeleteAll)) {
      GF_DeleteInvite(QString());
    } else {
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    GF_Log("[GF_HandleInboxViewerRequest] error " + QString::fromLocal8Bit(e.what()), true);
    return false;
  }
}
