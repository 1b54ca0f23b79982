// The chat against a scripted main program on the real pipe: rooms per host and the one room of
// the controllers, messages routed to their rooms in order with their headers, what is typed
// going to every other participant as SENDCHATMSG (times in UTC, shown in local time), and
// saving a room.

#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <time.h>

#include "companions/chat/chat_window.h"
#include "companions/common/master_pipe_client.h"
#include "foundation/clock.h"
#include "foundation/globals.h"
#include "foundation/language.h"
#include "tests/companions/companion_test_support.h"

using namespace testsupport;

namespace {

// Two hours east of UTC, no summer time: local 10:00 is 08:00 UTC.
// Built after the zone is set: a local date-time fixes its offset when it is made.
QDateTime localNow() { return QDateTime(QDate(2026, 3, 5), QTime(10, 0, 0)); }

// Builds one incoming message line by joining strings, with no JSON escaping: quotes or
// backslashes in the arguments would break the line. The sender also becomes the room's owner and
// the message time also its start time. The one peer listed, 111111111, is the ID that SetUp gives
// the chat.
QByteArray received(const char* sender, const char* utcTime, const char* text) {
  return QByteArray(R"({"command":"RECEIVECHATMSG","msgtopeer":{"time":")") + utcTime + R"(","text":")" + text +
         R"(","SenderPeer":")" + sender + R"(","direction":"outbound","forwardMsg":"","chatRoomInfo":{"ownerAdmin":")" +
         sender + R"(","startTime":")" + utcTime + R"(","peers":["111111111"]}}})";
}

// Goes through the chat's own time formatter, so the expected headers follow whatever format it
// uses. The hour and minute are local: a message stamped 08:01 UTC is looked for as shortTime(10,
// 1).
QString shortTime(int h, int m) { return Chat::GF_ChatTimeText(QDateTime(QDate(2026, 3, 5), QTime(h, m))); }

// Each test gets a fresh chat window joined to a scripted main program that lives in the same
// process. Tests send lines through master, pump events until the window reacts, then read its
// tabs and logs. Since both ends share one thread of events, a check made without pumping sees
// only what has already been handled.
class ChatWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sign in a POSIX zone is reversed: EET-2 means two hours ahead of UTC. It has to be set,
    // and tzset called, before any local time is built, because localNow relies on it.
    qputenv("TZ", "EET-2");
    tzset();
    guiApp();
    // The clock calls localNow on each reading, so time stands still at 10:00 local. That is why
    // sent times and room start times can be compared to the millisecond.
    MorvaneClock::setForTesting([]() { return localNow(); });
    // The scripted main program must be listening before the chat is started and its window
    // connects. A fatal check that fails in SetUp skips the test body, but TearDown still runs, so
    // it has to cope with pointers that are still null.
    master = std::make_unique<ScriptedMaster>();
    ASSERT_TRUE(master->listening);
    // The chat is told that this very process is its main program, because the pipe client accepts
    // no server run by another process.
    settings = GF_ReadCompanionSettings(TCompanionKind::Chat,
                                        {QStringLiteral("mrchat"), QStringLiteral("-pid=%1").arg(QCoreApplication::applicationPid()),
                                         QStringLiteral("-id=111111111")});
    ASSERT_TRUE(GF_StartCompanion(settings));
    window = std::make_unique<Chat::TFmain>(settings);
    // Once this line is in, the connection is up and a test may send at once. It also makes WHOIAM
    // the first entry in master->all.
    ASSERT_TRUE(master->waitForLine("WHOIAM"));
  }
  void TearDown() override {
    // The window goes first, while the other end of its pipe still exists, and the logs are closed
    // after it. The temporary home is a member, so it outlives all of TearDown.
    window.reset();
    master.reset();
    MorvaneClock::resetForTesting();
    GF_ShutdownLogs();
    // The second tzset makes the C library drop the test zone; without it, later tests in this
    // process could go on using the cached one.
    qunsetenv("TZ");
    tzset();
  }
  // A missing log reads as empty text, so a test can poll for a message before its tab has been
  // made.
  QString logText(int tab) {
    QTextEdit* log = window->ChatLog(tab);
    return log ? log->toPlainText() : QString();
  }
  int tabs() { return window->PageControl()->count(); }

  Home home;
  std::unique_ptr<ScriptedMaster> master;
  TCompanionSettings settings;
  std::unique_ptr<Chat::TFmain> window;
};

TEST_F(ChatWindow, AnnouncesItselfAsTheChat) {
  // The whole line is compared, so the order of the JSON fields counts as well as their values.
  EXPECT_EQ(master->all.first(), QByteArray(R"({"command":"WHOIAM","clienttype":"CLICHAT"})"));
  EXPECT_FALSE(window->isVisible());
}

// Five open requests must leave three tabs: one for 222222222, one for 333333333 although it is
// asked for twice, and one shared by 444444444 and 555555555.
TEST_F(ChatWindow, HostRoomsAreOneTabEachAndControllersShareOne) {
  master->send(R"({"command":"OPENCHATROOM","peer":"222222222","Ctype":"H"})");
  ASSERT_TRUE(pumpUntil([&]() { return tabs() == 1; }));
  // isVisibleTo asks whether the strip would show if the window did, so the check works while the
  // window itself is hidden.
  EXPECT_FALSE(window->PageControl()->tabBar()->isVisibleTo(window.get()));  // a single room: no tab strip
  master->send(R"({"command":"OPENCHATROOM","peer":"333333333","Ctype":"H"})");
  master->send(R"({"command":"OPENCHATROOM","peer":"333333333","Ctype":"H"})");  // no second tab
  master->send(R"({"command":"OPENCHATROOM","peer":"444444444","Ctype":"C"})");
  master->send(R"({"command":"OPENCHATROOM","peer":"555555555","Ctype":"C"})");
  ASSERT_TRUE(pumpUntil([&]() { return tabs() == 3; }));
  // Three tabs may already stand while a wrong fourth is on its way; the extra pumping gives it
  // time to appear before the count is checked again.
  pumpFor(100);
  ASSERT_EQ(tabs(), 3);
  EXPECT_TRUE(window->PageControl()->tabBar()->isVisibleTo(window.get()));
  EXPECT_EQ(window->PageControl()->tabText(0), QStringLiteral("222 222 222"));
  EXPECT_EQ(window->PageControl()->tabText(1), QStringLiteral("333 333 333"));
  EXPECT_EQ(window->PageControl()->tabText(2), QStringLiteral("Controls"));
  EXPECT_EQ(window->GetPageIDFromPeer("555555555"), 2);
  // This is not the tab index: the same peer's tab is number 2, yet the first value here is 0.
  EXPECT_EQ(window->GetRoomByPeer("555555555").first, 0);
  EXPECT_EQ(window->Counters(), 2);

  // Typed in the controllers' room: one SENDCHATMSG per other participant, in UTC.
  window->PageControl()->setCurrentIndex(2);
  // Empties the record, so the counts below cover just what this step sends.
  master->all.clear();
  window->InputField()->setText(QStringLiteral("hello all"));
  window->SendMessageClick();
  ASSERT_TRUE(pumpUntil([&]() { return master->linesWith("SENDCHATMSG").size() == 2; }));
  // The peers listed are the other participants, without the chat's own ID, which stands as the
  // owner. Message time and start time are equal because the clock is frozen: 10:00 local goes out
  // as 08:00 UTC.
  const QByteArray expected =
      R"({"command":"SENDCHATMSG","msgtopeer":{"time":"2026-03-05T08:00:00.000Z","text":"hello all",)"
      R"("SenderPeer":"111111111","direction":"outbound","receiverPeer":"%1","forwardMsg":"",)"
      R"("chatRoomInfo":{"type":"C","ownerAdmin":"111111111","startTime":"2026-03-05T08:00:00.000Z",)"
      R"("peers":["444444444","555555555"]}}})";
  // QByteArray::replace changes the array it is called on, so each comparison works on a fresh
  // copy and the %1 in expected survives for the next one.
  EXPECT_EQ(master->linesWith("SENDCHATMSG")[0], QByteArray(expected).replace("%1", "444444444"));
  EXPECT_EQ(master->linesWith("SENDCHATMSG")[1], QByteArray(expected).replace("%1", "555555555"));
  EXPECT_TRUE(window->InputField()->text().isEmpty());
  // The sender's own copy carries the local time, 10:00, although the line on the pipe carried
  // 08:00 UTC.
  EXPECT_TRUE(logText(2).contains(QStringLiteral("me - ") + shortTime(10, 0) + QStringLiteral(" - \nhello all")))
      << logText(2).toStdString();

  // A host room's message is marked "H", so the main program sends it through that host's viewer.
  window->PageControl()->setCurrentIndex(0);
  master->all.clear();
  window->InputField()->setText(QStringLiteral("to the host"));
  window->SendMessageClick();
  ASSERT_TRUE(master->waitForLine("SENDCHATMSG"));
  EXPECT_TRUE(master->linesWith("SENDCHATMSG")[0].contains(R"("receiverPeer":"222222222")"));
  EXPECT_TRUE(master->linesWith("SENDCHATMSG")[0].contains(R"("chatRoomInfo":{"type":"H")"));
}

// In local time the first room's messages fall at 10:00:10, 10:00:40 and 10:01:05. The third gets
// a header although it comes just 25 seconds after the second: the change of minute counts, not
// the time elapsed. The sender has not changed, so the name is left out.
TEST_F(ChatWindow, ReceivedMessagesGoToTheirRoomsInOrderWithTheirHeaders) {
  master->send(R"({"command":"OPENCHATROOM","peer":"222222222","Ctype":"H"})");
  master->send(R"({"command":"OPENCHATROOM","peer":"333333333","Ctype":"H"})");
  ASSERT_TRUE(pumpUntil([&]() { return tabs() == 2; }));
  master->send(received("222222222", "2026-03-05T08:00:10.000Z", "first"));
  master->send(received("222222222", "2026-03-05T08:00:40.000Z", "second"));  // same minute: no header
  master->send(received("222222222", "2026-03-05T08:01:05.000Z", "third"));   // next minute: time only
  master->send(received("333333333", "2026-03-05T08:01:20.000Z", "other room"));
  // Waits for the last message of each room; the earlier ones travelled ahead of them on the same
  // pipe.
  ASSERT_TRUE(pumpUntil([&]() { return logText(0).contains("third") && logText(1).contains("other room"); }));
  const QString room = logText(0);
  // The blanks are part of the check: the header with a name ends in a dash, while the one with
  // the time alone starts with a blank and ends with one.
  const QString expected = QStringLiteral("222 222 222 - %1 -\nfirst\nsecond\n - %2 - \nthird")
                               .arg(shortTime(10, 0), shortTime(10, 1));
  EXPECT_TRUE(room.contains(expected)) << room.toStdString();
  EXPECT_FALSE(room.contains("other room"));
  EXPECT_TRUE(logText(1).contains(QStringLiteral("333 333 333 - %1 -\nother room").arg(shortTime(10, 1))));
  EXPECT_TRUE(window->isVisible());
  ASSERT_TRUE(master->waitForLine("WAKEUPME"));
  saveScreenshot(window.get(), QStringLiteral("mrchat"));
}

TEST_F(ChatWindow, ASenderWithoutARoomJoinsTheControllersRoom) {
  // No room has been opened for this peer, so the message itself has to create the controllers'
  // tab and enter the sender in it.
  master->send(received("777777777", "2026-03-05T08:00:00.000Z", "who am I"));
  ASSERT_TRUE(pumpUntil([&]() { return tabs() == 1; }));
  EXPECT_EQ(window->PageControl()->tabText(0), QStringLiteral("Controls"));
  EXPECT_EQ(window->GetRoomByPeer("777777777").first, 0);
  EXPECT_TRUE(logText(0).contains("who am I"));
  EXPECT_TRUE(window->isVisible());
}

// 20:00 UTC on 4 March is 22:00 local, still the day before the frozen 5 March. Both messages fall
// on that day, so the second must not repeat the separator.
TEST_F(ChatWindow, YesterdaysMessageAddsOneDaySeparator) {
  master->send(R"({"command":"OPENCHATROOM","peer":"222222222","Ctype":"H"})");
  master->send(received("222222222", "2026-03-04T20:00:00.000Z", "late"));
  master->send(received("222222222", "2026-03-04T20:05:00.000Z", "later"));
  ASSERT_TRUE(pumpUntil([&]() { return logText(0).contains("later"); }));
  // Day and month names come from the default locale, so the expected text is built through
  // QLocale instead of being written out.
  const QString separator = QStringLiteral("_________  ") +
                            QLocale().toString(QDateTime(QDate(2026, 3, 4), QTime(22, 0)), QStringLiteral("ddd d MMMM")) +
                            QStringLiteral("  _________");
  EXPECT_EQ(logText(0).count(separator), 1) << logText(0).toStdString();
}

TEST_F(ChatWindow, TheLastParticipantLeavingClosesTheRoomAndHides) {
  master->send(R"({"command":"OPENCHATROOM","peer":"444444444","Ctype":"C"})");
  master->send(R"({"command":"OPENCHATROOM","peer":"555555555","Ctype":"C"})");
  // Viewing the room by one participant's ID brings up the window, which gives the later check for
  // hiding something to prove.
  master->send(R"({"command":"VIEWCHATROOM","idclient":"555555555"})");
  ASSERT_TRUE(pumpUntil([&]() { return window->isVisible(); }));
  master->send(R"({"command":"CLOSECHATROOM","peer":"444444444"})");
  // The notice stands in the log of a tab that remains, since 555555555 is still in the room.
  ASSERT_TRUE(pumpUntil([&]() { return logText(0).contains(QStringLiteral("444 444 444 has left chat")); }));
  EXPECT_EQ(tabs(), 1);
  EXPECT_TRUE(window->isVisible());
  master->send(R"({"command":"CLOSECHATROOM","peer":"555555555"})");
  ASSERT_TRUE(pumpUntil([&]() { return tabs() == 0; }));
  // Checked without pumping again, so the window must be hidden by the time the tab's removal is
  // seen.
  EXPECT_FALSE(window->isVisible());
}

TEST_F(ChatWindow, BlanksAreNotSentAndNoRoomNoSend) {
  window->InputField()->setText(QStringLiteral("no room yet"));
  window->SendMessageClick();
  master->send(R"({"command":"OPENCHATROOM","peer":"222222222","Ctype":"H"})");
  ASSERT_TRUE(pumpUntil([&]() { return tabs() == 1; }));
  window->InputField()->setText(QStringLiteral("   "));
  window->SendMessageClick();
  // That nothing was sent can be shown only by giving a wrong line time to arrive. The check after
  // it covers both attempts, the one without a room and the one with blanks.
  pumpFor(200);
  EXPECT_TRUE(master->linesWith("SENDCHATMSG").isEmpty());
  // A refused send leaves the input as it was, whereas a successful one empties it.
  EXPECT_EQ(window->InputField()->text(), QStringLiteral("   "));
}

TEST_F(ChatWindow, SavingProposesTheRoomsNameAndWritesTheChosenKind) {
  master->send(R"({"command":"OPENCHATROOM","peer":"222222222","Ctype":"H"})");
  // The accented letter and the braces are there for the rich text half of the test, where both
  // must be escaped.
  master->send(received("222222222", "2026-03-05T08:00:00.000Z", "caf\u00e9 {note}"));
  ASSERT_TRUE(pumpUntil([&]() { return tabs() == 1 && logText(0).contains("note"); }));
  QString proposed;
  QString target = home.path() + QStringLiteral("/chat.txt");
  // Stands in for the file dialog. It captures target by reference, so giving target a new value
  // later redirects the next save without setting the hook again.
  window->ChooseSaveFile = [&](const QString& name) {
    proposed = name;
    return target;
  };
  window->SaveChatInToTXT();
  EXPECT_EQ(proposed, QStringLiteral("CHAT_222222222_2026-03-05"));
  QFile text(target);
  ASSERT_TRUE(text.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(text.readAll()), logText(0));

  // Nothing but the file name's ending changes between the two saves, so the ending decides the
  // format written.
  target = home.path() + QStringLiteral("/chat.rtf");
  window->SaveChatInToTXT();
  QFile rich(target);
  ASSERT_TRUE(rich.open(QIODevice::ReadOnly));
  const QByteArray rtf = rich.readAll();
  EXPECT_TRUE(rtf.startsWith("{\\rtf1")) << rtf.constData();
  EXPECT_TRUE(rtf.contains("caf\\u233?")) << rtf.constData();
  EXPECT_TRUE(rtf.contains("\\{note\\}")) << rtf.constData();

  // Cancelled: nothing written.
  QFile::remove(target);
  // An empty path is how the hook reports a cancelled dialog. The earlier file was removed first,
  // otherwise its presence would prove nothing.
  window->ChooseSaveFile = [](const QString&) { return QString(); };
  window->SaveChatInToTXT();
  EXPECT_FALSE(QFile::exists(target));
}

TEST_F(ChatWindow, PeerTextStaysTextAndTheLanguageChangesAtOnce) {
  master->send(R"({"command":"OPENCHATROOM","peer":"222222222","Ctype":"H"})");
  master->send(received("222222222", "2026-03-05T08:00:00.000Z", "<b>not bold</b><img src=x>"));
  ASSERT_TRUE(pumpUntil([&]() { return tabs() == 1 && logText(0).contains("not bold"); }));
  // The log is a rich text widget: had the message been inserted as HTML, its plain text would
  // have lost the tags.
  EXPECT_TRUE(logText(0).contains("<b>not bold</b><img src=x>"));
  // The key in the language file is the button's object name, the same one used to find it below.
  ASSERT_TRUE(writeLanguageFile(settings.langFolder, QStringLiteral("Italian"),
                                "[Fmain]\nscGPButton_SendMessage=Invia\n"));
  master->send(R"({"command":"CHANGELANG","language":"Italian"})");
  auto* send = window->findChild<QPushButton*>(QStringLiteral("scGPButton_SendMessage"));
  ASSERT_TRUE(send);
  // The pointer found before the change is read again here, so the caption must change on the
  // existing button, not on a rebuilt one.
  ASSERT_TRUE(pumpUntil([&]() { return send->text() == QStringLiteral("Invia"); }));
}

}  // namespace
