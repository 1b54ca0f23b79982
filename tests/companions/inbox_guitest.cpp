// The invitation inbox against a scripted main program on the real pipe: invitations become
// rows with their time left (on an injected clock), a second list only refreshes them, and
// Connect, Delete and Clear list write exactly the lines the main program reads.

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include "companions/common/master_pipe_client.h"
#include "companions/inbox/inbox_window.h"
#include "foundation/clock.h"
#include "foundation/connection_codes.h"
#include "foundation/globals.h"
#include "foundation/json_message.h"
#include "foundation/language.h"
#include "tests/companions/companion_test_support.h"

using namespace testsupport;

namespace {

// Runs the inbox window inside the test process against a scripted master on the pipe named after
// this process's pid. A test sends an INVITELIST line, waits until the window holds the expected
// rows, then uses buttons, menu entries or row methods and compares the JSON lines that come back.
// The scripted end handles its traffic while events are pumped, so results are waited for rather
// than read at once. Time comes from the fixture's clock, which starts at this value, so times
// left are exact and a test moves them by assigning to `clock`.
const QDateTime kNow(QDate(2026, 3, 5), QTime(10, 0, 0));

// The validity counts from the moment the code is made; a negative value gives an invitation that
// has already expired.
struct Invitation {
  const char* id;
  const char* from;
  qint64 validitySeconds;
};

// Builds the line the main program would send. The codes are made during the call, so the clock at
// that moment decides when they expire, not the clock at sending.
QByteArray inviteList(const QList<Invitation>& invitations, bool permissions = true) {
  MorvaneJson::Json list = MorvaneJson::Json::array();
  for (const Invitation& i : invitations) {
    MorvaneJson::Json item = MorvaneJson::Json::object();
    item["id"] = i.id;
    item["code"] = MorvaneJson::toStd(GF_MakeInviteConnString(QString::fromLatin1(i.from), "pw", i.validitySeconds));
    item["note"] = std::string("note of ") + i.id;
    item["remoteIdFrom"] = i.from;
    item["arrivalDate"] = "05/03/2026 09:00";
    // These values are the reverse of the defaults the inbox fills in (1, 0, 1, 0), so a test can
    // tell permissions that were read from ones that were assumed.
    if (permissions) {
      item["allowFileSharing"] = "0";
      item["allowOnlyVieving"] = "1";
      item["shareClipboard"] = "0";
      item["needApprovation"] = "1";
    }
    list.push_back(item);
  }
  MorvaneJson::Json message = MorvaneJson::command(QStringLiteral("INVITELIST"));
  message["invites"] = list;
  return MorvaneJson::dump(message);
}

class InboxWindow : public ::testing::Test {
 protected:
  // The order matters: the clock is replaced before any code or row is made, and the master
  // listens before the companion connects. Waiting for WHOIAM last means a connection exists,
  // without which ScriptedMaster::send returns false.
  void SetUp() override {
    guiApp();
    clock = kNow;
    MorvaneClock::setForTesting([this]() { return clock; });
    master = std::make_unique<ScriptedMaster>();
    ASSERT_TRUE(master->listening);
    settings = GF_ReadCompanionSettings(
        TCompanionKind::Inbox, {QStringLiteral("qxinbox"), QStringLiteral("-pid=%1").arg(QCoreApplication::applicationPid())});
    settings.underDebugger = false;
    ASSERT_TRUE(GF_StartCompanion(settings));
    window = std::make_unique<Inbox::TFmain>(settings);
    // Stands in for the question dialog, which would wait for a user; it counts the questions and
    // returns what the test has put in `answer`.
    window->AskYesNo = [this](const QString&, const QString&) {
      ++questions;
      return answer;
    };
    // The window lives in the test's own process, so a program end is counted here.
    window->OnProgramEnd = [this]() { ++programEnds; };
    ASSERT_TRUE(master->waitForLine("WHOIAM"));
  }
  // The window goes first, while the pipe and the clock it uses still exist. The clock function
  // captures this fixture and must be removed before the fixture is destroyed. The language is
  // reset so that Italian texts don't reach later tests.
  void TearDown() override {
    window.reset();
    master.reset();
    MorvaneClock::resetForTesting();
    GF_ShutdownLogs();
    GF_LoadLanguageIniFromBytes(QByteArray());
  }
  // The rows once the list thread's passes have settled on `count` rows.
  QList<Inbox::TFrameSingleInvite*> rowsWhen(int count) {
    // After a timeout the rows are returned as they are, so the caller's size check reports the
    // real number.
    pumpUntil([&]() { return window->Rows().size() == count; });
    return window->Rows();
  }
  // Looks up by invitation id, not by sender, and gives null when there is no such row; tests wait
  // for the rows before they use the result.
  Inbox::TFrameSingleInvite* row(const QString& id) { return window->FindFileToSendInScrollBoxByID(id); }

  Home home;
  QDateTime clock;
  std::unique_ptr<ScriptedMaster> master;
  TCompanionSettings settings;
  std::unique_ptr<Inbox::TFmain> window;
  int questions = 0;
  bool answer = false;
  int programEnds = 0;
};

TEST_F(InboxWindow, AnnouncesItselfAsTheInbox) {
  EXPECT_EQ(master->all.first(), QByteArray(R"({"command":"WHOIAM","clienttype":"INBOX"})"));
  // The window stays hidden until a list arrives.
  EXPECT_FALSE(window->isVisible());
}

TEST_F(InboxWindow, InvitationsShowTheirTimeLeftAndColour) {
  struct Expect {
    Invitation invitation;
    const char* timeLeft;
    QColor strip;
  };
  // In these cases five hours or more are bright, 90 minutes down to half an hour past expiry are
  // light, and two hours past is grey.
  const QColor bright(0, 255, 64), light(128, 255, 128), grey(0x7F, 0x7F, 0x7F);
  // 50 h 5 min is 2 days, 2 hours and 5 minutes, hence "2:2:05"; only the minutes are padded. 23 h
  // 30 min carries a zero day part, "0:23:30", while 5 h 7 min has none. Past expiry each nonzero
  // part has its own sign: 2 h 1 min ago is "-2:-01".
  const Expect cases[] = {
      {{"A1", "111111111", 50 * 3600 + 5 * 60}, "2:2:05", bright},
      {{"A2", "222222222", 5 * 3600 + 7 * 60}, "5:07", bright},
      {{"A3", "333333333", 23 * 3600 + 30 * 60}, "0:23:30", bright},
      {{"A4", "444444444", 90 * 60}, "1:30", light},
      {{"A5", "555555555", -30 * 60}, "0:-30", light},     // expired less than an hour ago
      {{"A6", "666666666", -2 * 3600 - 60}, "-2:-01", grey},  // more than an hour ago
  };
  QList<Invitation> list;
  for (const Expect& e : cases) list << e.invitation;
  ASSERT_TRUE(master->send(inviteList(list)));
  const auto rows = rowsWhen(int(list.size()));
  ASSERT_EQ(rows.size(), list.size());
  for (const Expect& e : cases) {
    Inbox::TFrameSingleInvite* r = row(QString::fromLatin1(e.invitation.id));
    ASSERT_TRUE(r) << e.invitation.id;
    // The opening "(in " belongs to the comparison: without it "0:5:07" would also pass for
    // "5:07".
    EXPECT_TRUE(r->ExpireLabel()->text().endsWith(QStringLiteral("(in %1)").arg(QLatin1String(e.timeLeft))))
        << e.invitation.id << " " << r->ExpireLabel()->text().toStdString();
    EXPECT_EQ(r->StripColor(), e.strip) << e.invitation.id;
    EXPECT_EQ(r->objectName(), QStringLiteral("FR_InviteItem_") + QLatin1String(e.invitation.from));
  }
  EXPECT_EQ(row("A1")->SenderLabel()->text(), QStringLiteral("from 111 111 111"));
  EXPECT_EQ(row("A1")->NoteLabel()->toolTip(), QStringLiteral("note of A1"));
  // The list brought the inbox forward and asked the main program for the foreground.
  EXPECT_TRUE(window->isVisible());
  ASSERT_TRUE(master->waitForLine("WAKEUPME"));
  // The handle differs from run to run, so the comparison stops before it.
  EXPECT_TRUE(master->linesWith("WAKEUPME").first().startsWith(R"({"command":"WAKEUPME","handle":")"));
  saveScreenshot(window.get(), QStringLiteral("qxinbox"));
}

TEST_F(InboxWindow, ASecondListOnlyRefreshesTheTimeAsTheClockMoves) {
  // The main program sends the invitations it keeps, with the codes as they arrived.
  const QByteArray both = inviteList({{"A1", "111111111", 3 * 3600}, {"A2", "222222222", 3600 * 30}});
  // Made now, while the clock stands at 10:00; made after the clock moves, the same three hours
  // would end later.
  const QByteArray first = inviteList({{"A1", "111111111", 3 * 3600}});
  ASSERT_TRUE(master->send(both));
  ASSERT_EQ(rowsWhen(2).size(), 2);
  EXPECT_EQ(row("A1")->StripColor(), QColor(0, 255, 64));
  // Three and a half hours later the first invitation has expired; a new list carries only it.
  clock = kNow.addSecs(3 * 3600 + 30 * 60);
  ASSERT_TRUE(master->send(first));
  // A1 ran out at 13:00 and the clock now says 13:30, so zero hours and minus 30 minutes are left.
  // The wait is on the text because the row count is 2 before and after.
  ASSERT_TRUE(pumpUntil([&]() { return row("A1")->ExpireLabel()->text().endsWith("(in 0:-30)"); }));
  EXPECT_EQ(window->Rows().size(), 2);  // A2 stays until the user removes it
  EXPECT_EQ(window->InviteQueue().Count(), 2);
  // The colour belongs to the row's creation.
  EXPECT_EQ(row("A1")->StripColor(), QColor(0, 255, 64));
}

TEST_F(InboxWindow, MissingPermissionsTakeTheirDefaultsAndAnUnreadableCodeExpiredLongAgo) {
  // inviteList makes readable codes only, so its line is parsed, the code replaced and the line
  // written again; `false` leaves the four permissions out.
  auto parsed = MorvaneJson::parseObject(inviteList({{"B1", "999999999", 3600}}, false));
  (*parsed)["invites"][0]["code"] = "not a cipher text";
  ASSERT_TRUE(master->send(MorvaneJson::dump(*parsed)));
  ASSERT_EQ(rowsWhen(1).size(), 1);
  Inbox::TFrameSingleInvite* r = row("B1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->StripColor(), QColor(0x7F, 0x7F, 0x7F));
  // Drops what has been received so far, so the following wait can only be met by a line written
  // after this point.
  master->all.clear();
  r->Connect();
  ASSERT_TRUE(master->waitForLine("OTPCONN"));
  // The code goes back unchanged even though the inbox couldn't read it, and the missing
  // permissions appear as 1, 0, 1, 0.
  EXPECT_EQ(master->linesWith("OTPCONN").first(),
            QByteArray(R"({"command":"OTPCONN","id":"B1","code":"not a cipher text","AllowFileSharing":"1",)"
                       R"("AllowOnlyVieving":"0","ShareClipboard":"1","NeedApprovation":"0"})"));
}

TEST_F(InboxWindow, ConnectSendsTheInvitationAndHidesTheInbox) {
  ASSERT_TRUE(master->send(inviteList({{"C1", "123456789", 3600}})));
  ASSERT_EQ(rowsWhen(1).size(), 1);
  // The window has to be visible first, or finding it hidden after the click would prove nothing.
  ASSERT_TRUE(pumpUntil([&]() { return window->isVisible(); }));
  master->all.clear();
  row("C1")->ConnectButton()->click();
  ASSERT_TRUE(master->waitForLine("OTPCONN"));
  const QByteArray otp = master->linesWith("OTPCONN").first();
  EXPECT_TRUE(otp.startsWith(R"({"command":"OTPCONN","id":"C1","code":")"));
  // Only the two ends around the generated code are compared; the permissions return with the
  // values inviteList sent.
  EXPECT_TRUE(otp.endsWith(R"(","AllowFileSharing":"0","AllowOnlyVieving":"1","ShareClipboard":"0","NeedApprovation":"1"})"));
  EXPECT_FALSE(window->isVisible());
  // The row stays: the main program marks the invitation as viewed.
  EXPECT_EQ(window->Rows().size(), 1);
  EXPECT_EQ(programEnds, 0);
}

TEST_F(InboxWindow, ConnectWithoutTheMainProgramSendsNothingAndStays) {
  ASSERT_TRUE(master->send(inviteList({{"C1", "123456789", 3600}})));
  ASSERT_EQ(rowsWhen(1).size(), 1);
  ASSERT_TRUE(pumpUntil([&]() { return window->isVisible(); }));
  master.reset();  // the main program's pipe is gone
  // The window's end learns of the closed pipe through events, so Connect has to wait until the
  // loss is known.
  ASSERT_TRUE(pumpUntil([&]() { return !window->PipeClientInbox()->IsConnected(); }));
  row("C1")->Connect();
  // Hiding follows a sent invitation only; here the window and the row stay available to the user.
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->Rows().size(), 1);
}

TEST_F(InboxWindow, DeleteAndClearList) {
  ASSERT_TRUE(master->send(inviteList({{"D1", "111111111", 3600}, {"D2", "222222222", 3600}, {"D3", "333333333", 3600}})));
  ASSERT_EQ(rowsWhen(3).size(), 3);
  master->all.clear();
  QMenu* menu = row("D2")->PopupMenu();
  ASSERT_EQ(menu->actions().size(), 2);
  // The entry is picked by position, which the size check before it guards in part; a reordered
  // menu needs a new index.
  menu->actions().at(1)->trigger();  // "Delete"
  ASSERT_TRUE(master->waitForLine("DELETEBYID"));
  EXPECT_EQ(master->linesWith("DELETEBYID").first(), QByteArray(R"({"command":"DELETEBYID","id":"D2"})"));
  EXPECT_EQ(rowsWhen(2).size(), 2);
  EXPECT_FALSE(row("D2"));
  EXPECT_EQ(window->InviteQueue().Count(), 2);

  answer = false;
  window->ClearListButton()->click();
  // A line that must not come can't be waited for, so this gives a wrong DELETEALL time to arrive.
  pumpFor(300);
  EXPECT_EQ(questions, 1);
  EXPECT_TRUE(master->linesWith("DELETEALL").isEmpty());
  EXPECT_EQ(window->Rows().size(), 2);

  answer = true;
  window->ClearListButton()->click();
  EXPECT_EQ(rowsWhen(0).size(), 0);
  // Compares the whole list, so a second DELETEALL would fail as well.
  EXPECT_EQ(master->linesWith("DELETEALL"), QList<QByteArray>{QByteArray(R"({"command":"DELETEALL"})")});
  EXPECT_EQ(window->InviteQueue().Count(), 0);
}

TEST_F(InboxWindow, ALanguageChangeTranslatesAtOnceAndTheRowsWithinAPass) {
  // The file must exist before CHANGELANG is sent. Messages are keyed by their English text, the
  // button by its component name.
  ASSERT_TRUE(writeLanguageFile(settings.langFolder, QStringLiteral("Italian"),
                                "[MESSAGES_STRINGS]\nInvitations=Inviti\nConnection invitation=Invito di connessione\n"
                                "from=da\n[Fmain]\nscGPButton_ClearList=Svuota elenco\n"));
  ASSERT_TRUE(master->send(inviteList({{"E1", "111111111", 3600}})));
  ASSERT_EQ(rowsWhen(1).size(), 1);
  EXPECT_EQ(window->TitleLabel()->text(), QStringLiteral("Invitations"));
  ASSERT_TRUE(master->send(R"({"command":"CHANGELANG","language":"Italian"})"));
  ASSERT_TRUE(pumpUntil([&]() { return window->TitleLabel()->text() == QStringLiteral("Inviti"); }));
  EXPECT_EQ(window->ClearListButton()->text(), QStringLiteral("Svuota elenco"));
  // Rows are translated by the list's next pass, not with the title and button, so they need a
  // wait of their own; the sender label changes in that pass too.
  ASSERT_TRUE(pumpUntil([&]() { return row("E1")->TextLabel()->text() == QStringLiteral("Invito di connessione"); }));
  EXPECT_EQ(row("E1")->SenderLabel()->text(), QStringLiteral("da 111 111 111"));
  EXPECT_EQ(GV_sCurrentLanguageName(), QStringLiteral("Italian"));
}

TEST_F(InboxWindow, TheCloseButtonOnlyHides) {
  ASSERT_TRUE(master->send(inviteList({})));
  ASSERT_TRUE(pumpUntil([&]() { return window->isVisible(); }));  // an empty list brings it forward too
  window->CloseButtonClick();
  EXPECT_FALSE(window->isVisible());
  // Leaves time for a delayed program end or disconnect to show before both are ruled out.
  pumpFor(500);
  EXPECT_EQ(programEnds, 0);
  EXPECT_TRUE(window->PipeClientInbox()->IsConnected());
}

}  // namespace
