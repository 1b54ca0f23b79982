#pragma once
// The main program's side of the invitation inbox: the messages it sends to the inbox
// program and the inbox's requests it carries out.
//
// Messages are single JSON objects, "command" first, every value a string. The pipe itself
// belongs to the inter-process link, which installs the send hook; the connection belongs to
// the main window, which installs the connect hook. Each routine opens its own short-lived
// user database on the per-user data folder and closes it before returning.

#include <QByteArray>
#include <QString>
#include <functional>

inline constexpr const char* kInboxCmdChangeLang = "CHANGELANG";
inline constexpr const char* kInboxCmdInviteList = "INVITELIST";
inline constexpr const char* kInboxReqGiveMeInvite = "GIVEMEINVITE";
inline constexpr const char* kInboxReqOtpConn = "OTPCONN";
inline constexpr const char* kInboxReqDeleteById = "DELETEBYID";
inline constexpr const char* kInboxReqDeleteAll = "DELETEALL";

struct TInboxHooks {
  // Hands one JSON text to the connected inbox; false when no inbox is connected.
  std::function<bool(const QByteArray& json)> sendToInbox;
  // Connects with an invitation (code, hashed-password flag "1", the four flags).
  std::function<void(const QString& code, const QString& hashed, const QString& allowFileSharing,
                     const QString& allowOnlyVieving, const QString& shareClipboard,
                     const QString& needApprovation)>
      connectWithInviteCode;
};
void GF_SetInboxHooks(const TInboxHooks& hooks);
// Sets the connect hook alone (the window's), keeping the send hook the pipe server set.
void GF_SetInboxConnectHook(decltype(TInboxHooks::connectWithInviteCode) connect);

// The JSON texts (exact key order).
QByteArray GF_BuildChangeLangMessage(const QString& Language);

bool GF_SendChangeLangToInboxViewer(const QString& Language);
bool GF_SendInviteToInboxViewer();
void GF_ConnectwithConnectionCodeFromInboxViewer(const QString& Id, const QString& Code,
                                                 const QString& AllowFileSharing, const QString& AllowOnlyVieving,
                                                 const QString& ShareClipboard, const QString& NeedApprovation);
void GF_DeleteInvite(const QString& Id);

// Carries out one request line of the inbox. Requests from any other kind of pipe client are
// refused (logged, nothing done). True when the request was carried out.
bool GF_HandleInboxViewerRequest(const QByteArray& json, bool senderIsInbox);
