/*
 * Drives the handling of JSON commands from the inbox viewer and checks what it does to the
 * invitations in the user database. Requests go in through request(), answers are caught in sent,
 * and connection attempts are caught in connects. Helpers open the database anew for each use, so
 * a test sees what was really stored. The clock is fixed at kNow, which makes every expiry an
 * exact distance from it.
 */
#include "foundation/inbox_commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QTemporaryDir>

#include "foundation/builtin_secrets.h"
#include "foundation/clock.h"
#include "foundation/connection_codes.h"
#include "foundation/db_user.h"
#include "foundation/globals.h"

namespace {

using json = nlohmann::ordered_json;

const QDateTime kNow(QDate(2026, 5, 20), QTime(9, 30, 0));

struct ConnectCall {
  QStringList args;
};

// A user database in a temporary per-user folder, and hooks that record what would have gone
// to the inbox and to the main window.
class InboxCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("MORVANE_HOME", home.path().toLocal8Bit());
    MorvaneSecrets::reloadForTesting();
    MorvaneClock::setForTesting([]() { return kNow; });
    GF_ResetStateForTesting();
    GF_UpdateState([this](TGlobalState& s) { s.GV_UserDataPath = home.path() + "/"; });
    // ConnectDB creates the database here. The helpers below use ConnectDBNoCreate and rely on
    // this having run first.
    TDBUser db(home.path() + "/");
    ASSERT_EQ(db.ConnectDB(), "");
    TInboxHooks hooks;
    // Returning true reports the message as delivered, and the senders pass that result on.
    hooks.sendToInbox = [this](const QByteArray& message) {
      sent << message;
      return true;
    };
    hooks.connectWithInviteCode = [this](const QString& code, const QString& hashed, const QString& a,
                                         const QString& b, const QString& c, const QString& d) {
      connects.append({{code, hashed, a, b, c, d}});
    };
    GF_SetInboxHooks(hooks);
  }
  void TearDown() override {
    GF_SetInboxHooks({});
    MorvaneClock::resetForTesting();
    GF_ResetStateForTesting();
    qunsetenv("MORVANE_HOME");
    MorvaneSecrets::reloadForTesting();
  }
  // minutesLeft counts from kNow and may be negative: -5 gives 09:25, five minutes before the
  // fixed 09:30, so the invitation has already expired.
  void addInvite(const QString& id, const QString& code, const QString& from, int minutesLeft) {
    TDBUser db(home.path() + "/");
    ASSERT_EQ(db.ConnectDBNoCreate(), "");
    ASSERT_TRUE(db.InsertInviteToSession(id, code, "note " + id, from, kNow.addSecs(60 * minutesLeft), "1", "0", "1",
                                         "0"));
  }
  // Viewed invitations are left out of this list, which is how the connect test can tell that both
  // were marked.
  QList<InboxInvite> stored() {
    TDBUser db(home.path() + "/");
    db.ConnectDBNoCreate();
    return db.GetAllInboxInvite();
  }
  bool request(const char* text, bool fromInbox = true) { return GF_HandleInboxViewerRequest(QByteArray(text), fromInbox); }

  QTemporaryDir home;
  QList<QByteArray> sent;
  QList<ConnectCall> connects;
};

TEST_F(InboxCommands, ChangeLanguageMessageIsExact) {
  // The c with cedilla stays as its two UTF-8 bytes and the slash is not escaped. The expected
  // literal is split after \xA7 because the a that follows would otherwise be read as another
  // hexadecimal digit.
  EXPECT_EQ(GF_BuildChangeLangMessage(QString::fromUtf8("Français/Test")),
            QByteArray("{\"command\":\"CHANGELANG\",\"language\":\"Fran\xC3\xA7" "ais/Test\"}"));
  EXPECT_TRUE(GF_SendChangeLangToInboxViewer("German"));
  ASSERT_EQ(sent.size(), 1);
  // Without hooks there is nobody to send to, and the call reports false.
  GF_SetInboxHooks({});
  EXPECT_FALSE(GF_SendChangeLangToInboxViewer("German")) << "no inbox connected";
}

TEST_F(InboxCommands, InviteListHasTheLiveInvitationsInOrderWithTheirKeys) {
  EXPECT_TRUE(request("{\"command\":\"GIVEMEINVITE\"}"));
  EXPECT_TRUE(sent.isEmpty()) << "no invitation: no message at all";

  addInvite("A1", "code-1", "111111111", 30);
  addInvite("B2", "code-2", "222222222", -5);  // expired
  addInvite("C3", "code/3", "333333333", 90);
  EXPECT_TRUE(request("{\"command\":\"GIVEMEINVITE\"}"));
  ASSERT_EQ(sent.size(), 1);
  EXPECT_TRUE(sent[0].startsWith("{\"command\":\"INVITELIST\",\"invites\":[{\"id\":\"A1\",\"code\":\"code-1\","))
      << sent[0].toStdString();
  EXPECT_TRUE(sent[0].contains("\"code\":\"code/3\"")) << "slashes are not escaped";
  const json message = json::parse(sent[0].toStdString());
  // Of the three invitations B2 ran out at 09:25 and is dropped. A1 and C3 remain in the order
  // they were added.
  ASSERT_EQ(message["invites"].size(), 2u);
  std::vector<std::string> keys;
  for (auto it = message["invites"][0].begin(); it != message["invites"][0].end(); ++it) keys.push_back(it.key());
  // ordered_json keeps the members as they arrived, so this compares the order on the wire as well
  // as the exact spelling of each key.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "code", "note", "remoteIdFrom", "arrivalDate", "allowFileSharing",
                                            "allowOnlyVieving", "shareClipboard", "needApprovation"}));
  EXPECT_EQ(message["invites"][1]["id"], "C3");
  EXPECT_EQ(message["invites"][1]["allowFileSharing"], "1");
  EXPECT_EQ(message["invites"][1]["allowOnlyVieving"], "0");
}

TEST_F(InboxCommands, ConnectOnlyWithAnUnexpiredInvitationAndMarkItViewedEitherWay) {
  const QString live = GF_MakeInviteConnString("123456789", "pw", 600);
  // The code carries its own expiry in seconds, here one minute ago. The row for E1 still has 30
  // minutes left, so it is the code that stops the connection.
  const QString expired = GF_MakeInviteConnString("123456789", "pw", -60);
  addInvite("L1", live, "111111111", 30);
  addInvite("E1", expired, "222222222", 30);

  // Called directly, since this function gives no result to check. The refusal shows in the empty
  // connects list, and the invitation is still marked as viewed.
  GF_ConnectwithConnectionCodeFromInboxViewer("E1", expired, "1", "0", "1", "0");
  EXPECT_TRUE(connects.isEmpty());
  const std::string otp = "{\"command\":\"OTPCONN\",\"id\":\"L1\",\"code\":\"" + live.toStdString() +
                          "\",\"AllowFileSharing\":\"1\",\"AllowOnlyVieving\":\"0\",\"ShareClipboard\":\"1\","
                          "\"NeedApprovation\":\"0\"}";
  EXPECT_TRUE(request(otp.c_str()));
  ASSERT_EQ(connects.size(), 1);
  // The hook gets the code, then 1 for its hashed argument, then the four rights in the order in
  // which the request lists them.
  EXPECT_EQ(connects[0].args, QStringList({live, "1", "1", "0", "1", "0"}));
  EXPECT_TRUE(stored().isEmpty()) << "both are marked viewed";
}

TEST_F(InboxCommands, DeleteOneOrAll) {
  addInvite("A1", "c1", "111111111", 30);
  addInvite("B2", "c2", "222222222", 30);
  EXPECT_TRUE(request("{\"command\":\"DELETEBYID\",\"id\":\"A1\"}"));
  ASSERT_EQ(stored().size(), 1);
  EXPECT_EQ(stored()[0].id, "B2");
  // An empty id is refused with false, and the row that is left must survive it.
  EXPECT_FALSE(request("{\"command\":\"DELETEBYID\",\"id\":\"\"}")) << "an empty id deletes nothing";
  EXPECT_EQ(stored().size(), 1);
  EXPECT_TRUE(request("{\"command\":\"DELETEALL\"}"));
  EXPECT_TRUE(stored().isEmpty());
  EXPECT_TRUE(request("{\"command\":\"DELETEALL\"}")) << "an empty table is fine";
}

// The first two requests are valid commands and fail only because they do not come from the inbox.
// The other two come from the inbox but are no JSON or an unknown command. None may delete a row
// or send an answer.
TEST_F(InboxCommands, RequestsFromOtherClientsOrMalformedAreRefused) {
  addInvite("A1", "c1", "111111111", 30);
  EXPECT_FALSE(request("{\"command\":\"DELETEALL\"}", false));
  EXPECT_FALSE(request("{\"command\":\"GIVEMEINVITE\"}", false));
  EXPECT_FALSE(request("not json"));
  EXPECT_FALSE(request("{\"command\":\"FORMATDISK\"}"));
  EXPECT_EQ(stored().size(), 1);
  EXPECT_TRUE(sent.isEmpty());
}

}  // namespace
