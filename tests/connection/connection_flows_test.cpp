// The connection controller beyond the link, against fakes of its neighbours: the outgoing
// attempt (refusals, prompts, one-time codes, the wait for the host on a frozen clock), the
// host's controller registry and its history rows, the maintenance commands' rights, print
// files, the sends to peers by version and rights, connection codes and invitations,
// wake-on-LAN, the background jobs and the window's close paths.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "cloud/cloud_globals.h"
#include "connection/background_jobs.h"
#include "connection/connection_globals.h"
#include "connection/host_session_events.h"
#include "connection/invitations.h"
#include "connection/outgoing_connection.h"
#include "connection/peer_sends.h"
#include "foundation/clock.h"
#include "foundation/connection_codes.h"
#include "foundation/crypto_helpers.h"
#include "tests/connection/connection_fakes.h"

namespace {

using namespace ConnectionFakes;
using Json = MorvaneJson::Json;
using R = CT_TReasonsToDisconnect;

// Creates the one QCoreApplication on the first call and hands back the same object afterwards. It
// is never deleted, so it outlives every fixture. The argument count and array are static because
// Qt keeps referring to them for as long as the application object exists.
QCoreApplication* app() {
  static int argc = 1;
  static char name[] = "connection_flows_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* a = new QCoreApplication(argc, argv);
  return a;
}

// Fixture that plays all the neighbours of one connection controller. A test calls the controller,
// then answers through the callbacks the fakes have kept (cloud look-ups, dialogs, timers) and
// reads the outcome from the journal, the socket's written texts or the viewers' lines. Nothing
// waits for real time: the clock moves only when a test adds to ms.
class Flows : public ::testing::Test {
 public:
  // Table tests also call this by hand to give a row a new rig, an empty journal and fresh
  // globals. It does not set ms back, so the clock only ever moves forward between rows; what a
  // test measures must be relative to the start of its own attempt.
  void SetUp() override {
    app();
    GF_ResetConnectionGlobalsForTesting();
    GV_NewConnectionParam = TNewConnectionParam();
    // The clock reads ms at each call, so adding to ms is enough to move time for the code under
    // test. The function holds a pointer to this fixture, which is why TearDown has to take it out
    // again before the fixture goes away.
    MorvaneClock::setForTesting([this] { return now.addMSecs(ms); });
    rig = std::make_unique<Rig>();
    rig->env.facts.passwordRemote = "host-pw";
    rig->socket.connected = true;
    c().updateAppState(CT_TClientState::Connected);
  }
  void TearDown() override {
    // The controller and its fakes are destroyed while the test clock is still in place, so
    // whatever runs during their destruction sees the same time as the test did.
    rig.reset();
    MorvaneClock::resetForTesting();
  }
  TConnectionController& c() { return *rig->controller; }
  TOutgoingConnection& out() { return c().Outgoing(); }
  THostSessionEvents& host() { return c().HostEvents(); }
  Journal& j() { return rig->journal; }
  // Peer messages written to the gateway, as "type to".
  QStringList sentPeerMessages() {
    QStringList out;
    for (const QString& w : rig->socket.written) {
      // Parsing runs without exceptions: a written text that is not JSON gives a discarded value,
      // fails the is_object check and is passed over instead of ending the test.
      const Json m = Json::parse(w.toStdString(), nullptr, false);
      if (m.is_object() && m.value("msg", "") == "message")
        out << QString::fromStdString(m.value("type", "") + " " + m.value("to", ""));
    }
    return out;
  }
  // Plays the cloud's answer to the oldest look-up still open. An empty err means the host was
  // found; any other text is the service's error code. The call itself is reported as successful
  // in both cases. The ASSERT leaves only this helper, so after a missing look-up the calling test
  // goes on with the failure recorded.
  void answerWhereIsHost(const QString& err, const QString& device = "PC") {
    ASSERT_FALSE(rig->cloud.whereIsHost.empty());
    // The callback is taken out of the queue before it runs, so that a look-up it may start in
    // turn is queued behind a clean front and is not removed by mistake.
    auto done = std::move(rig->cloud.whereIsHost.front());
    rig->cloud.whereIsHost.pop_front();
    TWhereIsHostResult r;
    r.callOk = true;
    r.errID = err;
    r.device = device;
    r.remotePcId = "77";
    r.remotePcGuid = "G-HOST";
    done(r);
  }
  // Lets `total` milliseconds pass on the clock, firing the 30 ms poll as it goes.
  void pass(qint64 total) {
    // Time moves in whole steps of 30 ms, so a total that is no multiple is rounded up: pass(1000)
    // runs 34 steps and moves the clock by 1020 ms. The clock is advanced before the timer fires,
    // so the poll already sees the new time.
    for (qint64 t = 0; t < total; t += 30) {
      ms += 30;
      rig->timers.fire(30);
    }
  }
  // Builds a controller as the host's registry receives it. The LAN address is a parameter because
  // an empty one makes the host ask the cloud about the controller before listing it; with the
  // default address the controller is listed at once.
  TControlConnected controller(const QString& id, const QString& lan = "10.0.0.7") {
    return TControlConnected(id, "198.51.100.7", lan, "pc-" + id, "desc", "org", "4.6.0.1", "PC", 40600001);
  }

  // The fixed starting moment. Tests move ms and leave this alone, so dates derived from it stay
  // the same on every run and in every time zone.
  QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
  qint64 ms = 0;
  std::unique_ptr<Rig> rig;
};

// ------------------------------------------------------------------- outgoing connection

TEST_F(Flows, RefusalsComeInOrderAndLeaveNoAttempt) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> setup;
    QString hostId;
    QString expected;
  };
  // Each row breaks one precondition, and the look-up must never be reached. The own-ID row is
  // typed with blanks, which shows that they are dropped before the comparison with this
  // computer's ID 111222333. The two length rows sit on either side of the nine digits required.
  const Case table[] = {
      {"no two-factor token", [](Rig& r) { r.window.operatorTokenOk = false; }, "123456789",
       "IdError Unable to connect because you did not provide the OTP (your account is protected by 2FA)."},
      {"link down", [](Rig& r) { r.socket.connected = false; }, "123456789", "Warning You are not connected with the server"},
      {"own ID", [](Rig&) {}, "111 222 333", "Warning You cannot connect with yourself"},
      {"eight digits", [](Rig&) {}, "12345678", "Warning Invalid ID. Specifies a 9-digit numeric ID"},
      {"ten digits", [](Rig&) {}, "1234567890", "Warning Invalid ID. Specifies a 9-digit numeric ID"},
      {"viewer open", [](Rig& r) { r.viewers.registered << "123456789"; }, "123456789", "GOFOGRD 123456789"},
  };
  for (const Case& t : table) {
    SCOPED_TRACE(t.name);
    // The rows need a rig of their own: the window, socket or viewer list changed by one row would
    // otherwise refuse the next for the wrong reason, and an earlier journal entry could satisfy
    // the check.
    SetUp();
    t.setup(*rig);
    out().ConnectToHost(t.hostId, "pw", "0", QString());
    EXPECT_TRUE(j().has(t.expected)) << j().calls.join('\n').toStdString();
    EXPECT_EQ(j().count("WhereIsHost"), 0);
    EXPECT_FALSE(out().GV_ConnectionInProgress.load());
  }
  // Blanks inside a typed ID are dropped.
  SetUp();
  out().ConnectToHost("123 456 789", "pw", "0", QString());
  EXPECT_TRUE(j().has("WhereIsHost 123456789 pw 0 "));
}

// An ID given by the caller counts even when it is malformed. Falling back to the box would
// connect the user to 555666777 although 12345 was asked for. The second call also shows that the
// refused one left no attempt running, since it would then be turned away.
TEST_F(Flows, AnInvalidIdFromACallerIsNotReplacedByTheIdBox) {
  rig->window.targetId = "555666777";
  out().ConnectToHost("12345", "pw", "0", QString());
  EXPECT_TRUE(j().has("Warning Invalid ID. Specifies a 9-digit numeric ID"));
  EXPECT_EQ(j().count("WhereIsHost"), 0);
  // The Connect button names no host: the box's ID is the target.
  out().ConnectToHost(QString(), "pw", "0", QString());
  EXPECT_TRUE(j().has("WhereIsHost 555666777 pw 0 "));
}

// The attempt's parameters live in the global GV_NewConnectionParam, so a second call has to be
// turned away before it writes there. Otherwise the running attempt would go on with the other
// host's ID and password and would lose its invitation settings.
TEST_F(Flows, ASecondConnectLeavesTheRunningAttemptAlone) {
  out().ConnectToHost("123456789", "pw", "1", "INVITE", "1", "0", "1", "1");
  answerWhereIsHost(QString());
  ASSERT_TRUE(j().has("Progress.Show 123456789"));
  out().ConnectToHost("987654321", "other", "0", QString());
  EXPECT_TRUE(j().has("Warning You are already trying to connect with a device, please wait (3000)"));
  EXPECT_EQ(GV_NewConnectionParam.IdTHost, "123456789");
  EXPECT_EQ(GV_NewConnectionParam.Password, "pw");
  EXPECT_TRUE(GV_NewConnectionParam.FromInvite);
  EXPECT_EQ(GV_NewConnectionParam.ShareClipboard, "1");
  // The gateway's word still ends the first attempt, and names its host.
  c().WebSocketMessage("IDNOTFOUND");
  // One poll is enough: the gateway's word has to show as a finished attempt by the next 30 ms
  // tick. The warning names 123456789, which proves that the refused call did not replace the
  // target.
  pass(30);
  EXPECT_TRUE(j().has("Warning Unable to connect to 123456789. Target computer not found (10000)"));
  EXPECT_FALSE(out().GV_ConnectionInProgress.load());
}

// An empty password from the history leads to a prompt before any look-up. Cancelling arrives as
// an empty password through the same callback. It must clear the in-progress flag, or later
// attempts would be refused, and it draws no warning because the user ended the attempt.
TEST_F(Flows, HistoryEntryAsksForThePasswordAndCancellingEndsSilently) {
  out().ConnectToHost("123456789", QString(), "0", "TFRHistory");
  ASSERT_TRUE(j().has("AskPassword 123456789"));
  rig->window.passwordDone(QString());
  EXPECT_FALSE(out().GV_ConnectionInProgress.load());
  EXPECT_EQ(j().count("WhereIsHost"), 0);
  EXPECT_EQ(j().count("Warning"), 0);
}

// Follows one attempt through three look-ups: without a token, again after the wrong code, and
// with the token from the right code. The number in the AskOtpCode entry tells the dialog whether
// the previous code was wrong, 0 the first time and 1 after the refusal.
TEST_F(Flows, OneTimeCodeWrongThenRight) {
  out().ConnectToHost("123456789", "pw", "0", QString());
  answerWhereIsHost("MFA_REQUIRED");
  ASSERT_TRUE(j().has("AskOtpCode 0"));
  rig->window.otpDone(true, "111111");
  ASSERT_TRUE(j().has("OtpToken 111111 77 G-HOST"));
  // An empty token is the cloud's way of refusing the code. The attempt then goes back to a new
  // look-up rather than ending, which is why another one is there to be answered next.
  rig->cloud.otp.front()("");
  rig->cloud.otp.pop_front();
  // Refused: the attempt starts again and the dialog says the code was wrong.
  answerWhereIsHost("MFA_REQUIRED");
  ASSERT_TRUE(j().has("AskOtpCode 1"));
  rig->window.otpDone(true, "222222");
  rig->cloud.otp.front()("TOKEN-2");
  rig->cloud.otp.pop_front();
  EXPECT_TRUE(j().has("WhereIsHost 123456789 pw 0 TOKEN-2"));
  answerWhereIsHost(QString());
  EXPECT_TRUE(j().has("Progress.Show 123456789"));
  // One init in spite of three look-ups: the host hears from this computer only after a look-up
  // has succeeded, so the rounds with codes stay between this computer and the cloud.
  EXPECT_EQ(sentPeerMessages(), QStringList{"init 123456789"});
}

// The error code is judged before the text: HNOTF keeps its own message even though the text
// carries the 12175 marker, while the unknown code X with the same text gives the TLS hint. A
// BLOCKED reason is trimmed before it is shown, and an empty one falls back to the generic
// sentence.
TEST_F(Flows, WhereIsHostWarnings) {
  EXPECT_EQ(TOutgoingConnection::WhereIsHostWarning("HNOTF", "x (12175) y"), "Target computer not found or incorrect password");
  EXPECT_EQ(TOutgoingConnection::WhereIsHostWarning("X", "x (12175) y"), "You should enable the TLS 1.1 and TLS 1.2 protocols");
  EXPECT_EQ(TOutgoingConnection::WhereIsHostWarning("MFA_INVALID", ""), "Verification code not valid");
  EXPECT_EQ(TOutgoingConnection::WhereIsHostWarning("BLOCKED", ""), "Generic Server Error. Try again later");
  EXPECT_EQ(TOutgoingConnection::WhereIsHostWarning("BLOCKED", " Too many failed attempts. Try again later. "),
            "Too many failed attempts. Try again later.");
  // Only the block's reason is the service's own words; another code keeps the generic text.
  EXPECT_EQ(TOutgoingConnection::WhereIsHostWarning("EXCEPT", "HTTP 500 Internal Server Error"),
            "Generic Server Error. Try again later");
  // The cases above call the mapping directly; this one takes a code through a whole attempt, to
  // show that the text reaches the user and that the attempt is released.
  out().ConnectToHost("123456789", "pw", "0", QString());
  answerWhereIsHost("HNOTF");
  EXPECT_TRUE(j().has("Warning Target computer not found or incorrect password"));
  EXPECT_FALSE(out().GV_ConnectionInProgress.load());
}

TEST_F(Flows, TheWaitForTheHostEndsEachWay) {
  struct Case {
    const char* name;
    // Takes the fixture as an argument because SetUp replaces the rig for every row. A function
    // that held on to the controller or window of an earlier rig would act on a destroyed object.
    std::function<void(Flows&)> during;  // what happens while the attempt waits
    qint64 waitMs;
    QString warning;  // empty: success
  };
  const Case table[] = {
      {"answer at 59 s", [](Flows& f) { f.c().Outgoing().HostAnswered("123456789"); }, 59000, QString()},
      {"no answer", [](Flows&) {}, 60000, "Unable to connect to 123456789. Please wait a few minutes before you try again"},
      {"another host's answer", [](Flows& f) { f.c().Outgoing().HostAnswered("999888777"); }, 60000,
       "Unable to connect to 123456789. Please wait a few minutes before you try again"},
      {"unknown ID", [](Flows& f) { f.c().WebSocketMessage("IDNOTFOUND"); }, 1000,
       "Unable to connect to 123456789. Target computer not found"},
      {"refused", [](Flows& f) { f.c().Outgoing().HostRefused("123456789"); }, 1000, "You are not allowed to connect to 123456789"},
      {"nobody answered the host's prompt", [](Flows& f) { f.c().Outgoing().HostRefused("123456789", true); }, 1000,
       "Unable to connect to 123456789. Nobody answered the connection request on that computer"},
      {"aborted", [](Flows& f) { f.rig->window.progressAbort(); }, 1000, "Operation aborted by the user"},
  };
  for (const Case& t : table) {
    SCOPED_TRACE(t.name);
    SetUp();
    out().ConnectToHost("123456789", "pw", "0", QString());
    answerWhereIsHost(QString());
    ASSERT_TRUE(rig->window.progressOpen);
    // Stops shortly before the row's moment. For the unanswered row this is 1998 polls, 59940 ms,
    // still inside the minute; the 90 ms after the event bring it to 60030 ms and past the limit.
    // The answer at 59 s comes at 58950 ms and is handled by 59040 ms, so it must still count.
    pass(t.waitMs - 60);
    EXPECT_TRUE(out().GV_ConnectionInProgress.load()) << "still waiting just before the end";
    t.during(*this);
    pass(90);
    EXPECT_FALSE(out().GV_ConnectionInProgress.load());
    EXPECT_FALSE(rig->window.progressOpen);
    // An empty warning marks the row that succeeds. There the absence of a warning is not enough,
    // since an attempt that simply vanished would look the same, so the Connected flag is checked
    // as well.
    if (t.warning.isEmpty()) {
      EXPECT_EQ(j().count("Warning"), 0);
      EXPECT_TRUE(GV_NewConnectionParam.Connected);
    } else {
      EXPECT_TRUE(j().has("Warning " + t.warning + " (10000)")) << j().calls.join('\n').toStdString();
    }
  }
}

// The host answered, but this computer cannot start the viewer (as when it mistook itself
// for the system service): the host is told once, so that it does not stream to nobody and
// keep the call open, and the user learns why nothing opens. The host's further messages of
// the same attempt start nothing; the next attempt tries again.
TEST_F(Flows, AViewerThatCannotStartEndsTheAttemptOnBothSides) {
  // Wraps a message type in the envelope the gateway uses and feeds it in as received text. It
  // therefore takes the same way through WebSocketMessage as a real host's message.
  const auto fromHost = [this](const char* type) {
    const Json m{{"msg", "message"}, {"from", "123456789"}, {"to", "111222333"}, {"type", type},
                 {"payload", ""},    {"device", "PC"},       {"remoteguid", "G-HOST"}};
    c().WebSocketMessage(QString::fromStdString(m.dump()));
  };
  // A process number of 0 makes the fake report that the viewer did not start; a number such as
  // 4242, used further down, stands for a started one.
  rig->viewers.startPid = 0;
  out().ConnectToHost("123456789", "pw", "0", QString());
  answerWhereIsHost(QString());
  ASSERT_TRUE(rig->window.progressOpen);
  fromHost("offer");
  // A host sends its candidates right behind the offer, so the failed start is followed by three
  // more messages, each of which could trigger another. One StartViewer and one conerr for all
  // four show that the failure is remembered for the attempt.
  for (int i = 0; i < 3; ++i) fromHost("candidate");
  pass(90);
  EXPECT_EQ(j().count("StartViewer"), 1);
  EXPECT_EQ(sentPeerMessages(), (QStringList{"init 123456789", "conerr 123456789"}));
  EXPECT_TRUE(j().has("Warning Unable to connect to 123456789. The remote control window could not be started (10000)"))
      << j().calls.join('\n').toStdString();
  EXPECT_EQ(j().count("Warning"), 1);
  EXPECT_FALSE(out().GV_ConnectionInProgress.load());
  EXPECT_FALSE(rig->window.progressOpen);
  EXPECT_FALSE(GV_NewConnectionParam.Connected);
  // No line may go to a viewer that does not exist, neither the offer nor the candidates that
  // followed it.
  EXPECT_TRUE(rig->viewers.lines.isEmpty());

  // A late message of the failed attempt still starts nothing and tells nobody again.
  pass(5000);
  fromHost("candidate");
  EXPECT_EQ(j().count("StartViewer"), 1);
  EXPECT_EQ(sentPeerMessages().count("conerr 123456789"), 1);

  // The next attempt starts a viewer again; one that starts takes the session.
  rig->viewers.startPid = 4242;
  // The rig is kept for the second attempt, so the counts below cover both: StartViewer goes from
  // 1 to 2, while conerr and the warnings must stay at the 1 left by the failed attempt.
  out().ConnectToHost("123456789", "pw", "0", QString());
  answerWhereIsHost(QString());
  fromHost("offer");
  pass(90);
  EXPECT_EQ(j().count("StartViewer"), 2);
  EXPECT_TRUE(j().has("RegisterViewer 123456789 4242 G-HOST"));
  EXPECT_TRUE(GV_NewConnectionParam.Connected);
  EXPECT_EQ(sentPeerMessages().count("conerr 123456789"), 1);
  EXPECT_EQ(j().count("Warning"), 1);
}

// A host's answer after the wait gave up belongs to no attempt any more: it starts no viewer
// and draws no second report (the user already read that the attempt ended).
TEST_F(Flows, AHostAnswerAfterTheWaitGaveUpStartsNothing) {
  // The viewer is set to fail so that a start made by mistake would show in three places: the
  // StartViewer entry, a conerr to the host and another warning.
  rig->viewers.startPid = 0;
  out().ConnectToHost("123456789", "pw", "0", QString());
  answerWhereIsHost(QString());
  // 60090 ms are 2003 polls, just beyond the minute the attempt waits. The warning for that is
  // already in the journal, so its count is taken next and only compared afterwards.
  pass(60090);
  ASSERT_FALSE(out().GV_ConnectionInProgress.load());
  const int warnings = j().count("Warning");
  const Json offer{{"msg", "message"}, {"from", "123456789"}, {"to", "111222333"}, {"type", "offer"},
                   {"payload", ""},    {"device", "PC"}};
  c().WebSocketMessage(QString::fromStdString(offer.dump()));
  EXPECT_EQ(j().count("StartViewer"), 0);
  EXPECT_EQ(sentPeerMessages(), (QStringList{"init 123456789"}));
  EXPECT_EQ(j().count("Warning"), warnings);
  EXPECT_FALSE(out().GV_ConnectionInProgress.load());
}

// One init at the start and one every five seconds make 12 up to second 55, or 13 if the tick at
// second 60 still sends. The accepted range of 11 to 13 leaves the exact ticks at both ends open.
// A mobile host that stays silent also ends with a different warning from that of a PC.
TEST_F(Flows, AMobileHostGetsInitEveryFiveSecondsForAMinute) {
  out().ConnectToHost("123456789", "pw", "0", QString());
  answerWhereIsHost(QString(), "IOS");
  pass(61000);
  const int inits = int(sentPeerMessages().count("init 123456789"));
  EXPECT_GE(inits, 11);
  EXPECT_LE(inits, 13);
  EXPECT_TRUE(j().has("Warning Unable to connect to 123456789. The device refused to connect (10000)"));
}

// 65400 ms show as 01:05: one minute and five seconds, with the remaining 400 ms left out. The ID
// is grouped by threes for reading only; the same number is passed in without blanks.
TEST_F(Flows, ProgressWindowCountsTheSeconds) {
  const auto t = TOutgoingConnection::ProgressTexts(rig->env, "123456789", 65400);
  EXPECT_EQ(t.first, "Connection in progress...");
  EXPECT_EQ(t.second, "01:05 - Connection in progress with 123 456 789 ...");
}

TEST_F(Flows, RememberedPasswordIsHandedOutOnceWithinTwoHours) {
  // The last argument says what the password is: "0" for plain text, which is kept as its SHA-256
  // digest, and "1" for a digest that must not be hashed again. Reading removes the entry, hence
  // the empty second read and the new call before each further case.
  out().SetLastHostPwd("123456789", "secret", "0");
  EXPECT_EQ(out().GetLastHostPwd("123456789"), SHA256Hex("secret"));
  EXPECT_EQ(out().GetLastHostPwd("123456789"), QString());
  out().SetLastHostPwd("123456789", "ABCDEF", "1");  // already a digest: kept as it is
  // The two reads lie on either side of the limit. After 7199 seconds the password is still handed
  // out; after exactly 7200 it is gone, so the full two hours already count as expired.
  ms += 7199 * 1000;
  EXPECT_EQ(out().GetLastHostPwd("123456789"), "ABCDEF");
  out().SetLastHostPwd("123456789", "ABCDEF", "1");
  ms += 7200 * 1000;
  EXPECT_EQ(out().GetLastHostPwd("123456789"), QString());
}

// ---------------------------------------------------------------------- host registry

TEST_F(Flows, ASessionStartsAndEndsInOrder) {
  rig->env.settings["AllowRemoveDesktopBackground"] = "1";
  host().RTCDesktopControlAddControl(controller("900000001"));
  host().RTCDesktopControlAddControl(controller("900000001"));  // still listed: nothing changes
  host().RTCDesktopControlDeleteControl("900000001");
  // The whole journal is compared, so the order is part of the test and any extra entry fails it.
  // The first five entries belong to the start of the session and the last six to its end. The
  // repeated add between them contributes nothing, or there would be a second balloon and a second
  // history row.
  const QStringList expected{
      "HideWallpaper",
      "Balloon Morvane Remote 4.6.0.1|Remote control session started by*ID: 900 000 001",
      "Row CONNECT 900000001 pc-900000001",
      "Tiles 900000001",
      "OPENCHATROOM 900000001",
      "CTRDISCONNECT 900000001",
      "ShowWallpaper",
      "Balloon Morvane Remote 4.6.0.1|Remote control session ended.*ID: 900 000 001",
      "Row DISCONNECT 900000001 pc-900000001",
      "RemoveTile 900000001",
      "CLOSECHATROOM 900000001"};
  EXPECT_EQ(j().calls, expected);
  EXPECT_TRUE(host().ConnectedControllerIds().isEmpty());
  // A removal of an ID that was never listed: no history row.
  j().calls.clear();
  // The disconnect word still goes out for an unknown ID, but a DISCONNECT row would have no
  // CONNECT row to belong to, so the history stays untouched.
  host().RTCDesktopControlDeleteControl("900000009");
  EXPECT_TRUE(j().has("CTRDISCONNECT 900000009"));
  EXPECT_EQ(j().count("Row"), 0);
}

// The empty LAN address holds the controller back until the cloud answers, and the removal arrives
// in that gap. It must be remembered: if it were dropped because the ID is not listed yet, the
// late answer would list a controller that has already left, and nothing would remove it again.
TEST_F(Flows, ARemovalDuringTheCloudLookUpLeavesNoGhost) {
  host().RTCDesktopControlAddControl(controller("900000001", QString()));
  ASSERT_TRUE(j().has("Whois 900000001"));
  host().RTCDesktopControlDeleteControl("900000001");
  EXPECT_EQ(j().count("Row"), 0);
  rig->cloud.whois.front()(controller("900000001", "10.1.1.1"));
  EXPECT_TRUE(host().ConnectedControllerIds().isEmpty());
  // The late answer completes the connection and ends it at once, so the history gets a matching
  // pair of rows instead of half a session.
  EXPECT_EQ(j().count("Row CONNECT 900000001"), 1);
  EXPECT_EQ(j().count("Row DISCONNECT 900000001"), 1);
}

// The screen is locked when the last controller leaves, not when any of them does; locking after
// the first would shut out the second, whose session is still running.
TEST_F(Flows, LockOnSessionEndWhenAsked) {
  rig->env.settings["BlockScreenOnEndSession"] = "1";
  host().RTCDesktopControlAddControl(controller("900000001"));
  host().RTCDesktopControlAddControl(controller("900000002"));
  host().RTCDesktopControlDeleteControl("900000001");
  EXPECT_FALSE(j().has("LockWorkStation"));
  host().RTCDesktopControlDeleteControl("900000002");
  EXPECT_TRUE(j().has("LockWorkStation"));
}

TEST_F(Flows, MaintenanceCommandsNeedFullControl) {
  // The two peers differ only in their last flag. The one that has it set is refused every command
  // in the table; the one without it may run them. A third ID, 900000003, is deliberately not in
  // the list.
  rig->desktop.sessionPeers = {TSessionPeer{"900000001", 40600001, "PC", true, true, true},
                               TSessionPeer{"900000002", 40600001, "PC", true, true, false}};
  struct Case {
    QString peer, msg;
    QStringList actions;
  };
  const Case table[] = {{"900000001", "CReboot", {}},
                        {"900000001", "CRebPC", {}},
                        {"900000001", "CAutoUpdate", {}},
                        {"900000003", "CReboot", {}},  // not a peer of this host
                        {"900000002", "CReboot", {"RebootMorvaneRemote"}},
                        {"900000002", "CRebPC", {"RebootPCinSafeMode"}},
                        {"900000002", "CAutoUpdate", {"RefreshPublishedVersion", "RunAutoUpdate", "StartUpdaterProgram"}},
                        {"900000002", "CInvCon|code", {}}};
  const QStringList all{"RebootMorvaneRemote", "RebootPCinSafeMode", "RefreshPublishedVersion", "RunAutoUpdate",
                        "StartUpdaterProgram"};
  // Lets the fake finish the update package within the same call, so StartUpdaterProgram can be
  // expected right after RunAutoUpdate. The next test holds this answer back to look at the steps
  // in between.
  rig->window.updateReady = true;
  for (const Case& t : table) {
    SCOPED_TRACE((t.peer + " " + t.msg).toStdString());
    j().calls.clear();
    host().RTCDesktopControlReceiveCMDAppMessage(t.peer, t.msg);
    QStringList ran;
    // Walks the fixed list of names and notes which of them ran. The comparison therefore shows
    // what ran but not in which order.
    for (const QString& a : all)
      if (j().has(a)) ran << a;
    EXPECT_EQ(ran, t.actions);
  }
}

// A controller's update request runs the gateway's order: the package first; a failed one
// leaves the controllers connected and starts nothing; a ready one closes their sessions
// with "update" before the updater starts.
TEST_F(Flows, ControllersUpdateRequestStartsTheUpdaterOnlyAfterTheDownload) {
  rig->desktop.sessionPeers = {TSessionPeer{"900000002", 40600001, "PC", true, true, false}};
  rig->env.passwordMode = "A";
  // The failed round comes first and both use the same rig, so the ready round also proves that a
  // failed download does not block a later request.
  for (const bool ready : {false, true}) {
    SCOPED_TRACE(ready ? "package ready" : "package failed");
    j().calls.clear();
    host().RTCDesktopControlReceiveCMDAppMessage("900000002", "CAutoUpdate");
    EXPECT_TRUE(j().has("RunAutoUpdate"));
    EXPECT_FALSE(j().has("StartUpdaterProgram"));
    ASSERT_TRUE(rig->window.updateDone);
    // The callback is taken out before it runs. The ASSERT in the second round can then only pass
    // if the new request has stored a callback of its own, not because the first one was left
    // over.
    std::exchange(rig->window.updateDone, nullptr)(ready);
    EXPECT_EQ(j().has("SaveTemporaryHostPassword"), ready);
    EXPECT_EQ(j().has("TerminateAllThread"), ready);
    EXPECT_EQ(j().has("StartUpdaterProgram"), ready);
    if (ready) {
      // Both entries are known to exist at this point, so comparing their positions is meaningful.
      // The sessions have to be closed first, or the controllers would be cut off by the updater
      // without learning the reason.
      EXPECT_LT(j().calls.indexOf("TerminateAllThread"), j().calls.indexOf("StartUpdaterProgram"));
    }
  }
}

TEST_F(Flows, APrintFileIdNeverLeavesTheTemporaryFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The folder lies one level below the temporary directory, so an ID that climbs out with
  // "../escape" would land in dir. There the test can look for the file, and QTemporaryDir removes
  // it in any case.
  host().temporaryFolder = dir.path() + "/inner";
  QDir().mkpath(host().temporaryFolder);
  const QByteArray pdf("%PDF-1.4 test");
  // The ID becomes part of a file name, so it may hold no path separator, no step to the parent
  // folder and may not be empty. A refused ID opens no preview even though the status is Complete.
  for (const QString& bad : {QString("../escape"), QString("a/b"), QString(""), QString("..")})
    host().RTCDesktopControlReceiveFileToPrint("900000002", bad, "t", TFileToPrintStatus::Complete, pdf);
  EXPECT_EQ(j().count("PrintPreview"), 0);
  EXPECT_FALSE(QFile::exists(dir.path() + "/escape.pdf"));
  host().RTCDesktopControlReceiveFileToPrint("900000002", "A1B2", "t", TFileToPrintStatus::Sending, pdf);
  EXPECT_EQ(j().count("PrintPreview"), 0);
  host().RTCDesktopControlReceiveFileToPrint("900000002", "A1B2", "Doc", TFileToPrintStatus::Complete, pdf);
  const QString path = host().temporaryFolder + "/A1B2.pdf";
  EXPECT_TRUE(j().has("PrintPreview " + path + " Doc"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The same bytes were handed over twice, first as Sending and then as Complete, yet the file
  // holds them once. What arrives with Complete is thus the whole document, not a piece to add to
  // earlier ones.
  EXPECT_EQ(f.readAll(), pdf);
}

TEST_F(Flows, EndingControllerSessionsWithTheirCloseWord) {
  // Two reasons, refreshing the connection and changing the server, have no close word. For them
  // the call is closed without telling the peer anything, which the first DisconnectControl below
  // shows with a peer that is present.
  const std::pair<R, QString> words[] = {{R::toUpdate, "|CCloseTU|"},        {R::toRestart, "|CCloseTR|"},
                                         {R::toDisconnect, "|CClose|"},       {R::toIstallService, "|CCloseIS|"},
                                         {R::toRefreshConnection, ""},        {R::toChangeServer, ""},
                                         {R::toChangeDisplaySettings, "|CCloseDS|"}, {R::toRestartSystem, "|CCloseRS|"}};
  for (const auto& [reason, word] : words) EXPECT_EQ(GF_CloseWordForReason(reason), word);
  rig->rtc.peers = {"900000001"};
  host().DisconnectControl("900000001", R::toRefreshConnection);
  EXPECT_EQ(j().count("SecureSendText"), 0);
  EXPECT_TRUE(j().has("ReqCloseCall 900000001"));
  host().DisconnectControl("900000005", R::toDisconnect);  // no peer: the call is closed all the same
  EXPECT_TRUE(j().has("ReqCloseCall 900000005"));
  EXPECT_EQ(j().count("SecureSendText"), 0);
}

TEST_F(Flows, OnlyARelayedCandidateIsTurn) {
  // The srflx and prflx kinds are addresses seen from outside a NAT; the media still flows
  // directly between the two computers. Only relay passes through a server, so only that one is
  // reported as TURN.
  for (const char* direct : {"host", "srflx", "prflx"}) EXPECT_EQ(GF_ConnectionKindOfCandidate(direct), "P2P");
  EXPECT_EQ(GF_ConnectionKindOfCandidate("relay"), "TURN");
}

TEST_F(Flows, OffersAndCandidatesGoToTheController) {
  host().rtcClientSdpCreateSuccess("900000001", "offer", "v=0\r\n\u00e9");
  host().rtcClientIceCandidate("900000001", 0, "0", "candidate:1");
  ASSERT_EQ(rig->socket.written.size(), 2);
  const Json offer = Json::parse(rig->socket.written[0].toStdString());
  EXPECT_EQ(offer["type"], "offer");
  EXPECT_EQ(offer["to"], "900000001");
  // This looks for the six characters of the escape after the outer JSON has been parsed. They are
  // therefore part of the payload text itself and not just the way the outer message was written.
  EXPECT_TRUE(QString::fromStdString(offer["payload"].get<std::string>()).contains("\\u00e9"))
      << "the payload escapes what is not ASCII";
  // The payload is JSON text inside a JSON string, so it is parsed twice. The label has to arrive
  // as a number; a quoted "0" would fail the check.
  const Json cand = Json::parse(Json::parse(rig->socket.written[1].toStdString())["payload"].get<std::string>());
  EXPECT_TRUE(cand["label"].is_number());
  EXPECT_EQ(cand["candidate"], "candidate:1");
}

TEST_F(Flows, ChatTextsReachTheChatProgramWithTheirKnownKeysOnly) {
  // Known keys are copied into a new object instead of passing the text through: "evil" and
  // "other" disappear, time comes before text whatever the input order, and the number 2 among the
  // peers becomes the string "2". Text that is not JSON gives an empty line, so there is nothing
  // to send.
  const QByteArray line = GF_ChatMessageForChatProgram(
      R"({"text":"hi","evil":"x","time":"10:00","chatRoomInfo":{"ownerAdmin":"1","peers":["a",2],"other":1}})");
  EXPECT_EQ(line,
            R"({"command":"RECEIVECHATMSG","msgtopeer":{"time":"10:00","text":"hi"},"chatRoomInfo":{"ownerAdmin":"1","peers":["a","2"]}})");
  EXPECT_TRUE(GF_ChatMessageForChatProgram("not json").isEmpty());
}

TEST_F(Flows, VideoAndIceSettingsFromTheProgramFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const TMRTCVideoQualityParameter preset{TVideoCodec::VP8, 5, 15, 1000, 2000, 500};
  QFile conf(dir.path() + "/SConf.ini");  // found without regard to letter case
  ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
  // Covers one value of each sort: an unknown codec name and a negative frame rate are ignored and
  // the preset stays, while 0 is a valid minimum bit rate and must not be taken for a missing
  // value. The start rate of 800 replaces the preset.
  conf.write("[Video]\nCodec=h264\nMaxFramerate=-1\nMinBitRateBps=0\nStartBitRateBps=800\n");
  conf.close();
  const QString found = GF_ProgramFolderFile(dir.path(), "sConf.ini");
  ASSERT_FALSE(found.isEmpty());
  const TMRTCVideoQualityParameter p = GF_VideoParametersWithOverrides(preset, found);
  EXPECT_EQ(p.selVCodec, TVideoCodec::VP8);  // "h264" is not a codec name
  EXPECT_EQ(p.MaxFramerate, 15);
  EXPECT_EQ(p.MinBitRate, 0);
  EXPECT_EQ(p.StartBitRate, 800);

  QFile ice(dir.path() + "/ICEServers.ini");
  ASSERT_TRUE(ice.open(QIODevice::WriteOnly));
  // The first server has neither port nor transport, so its address is just "stun:a.example"; the
  // second gets both, giving "turn:b.example:3478?transport=udp". The blanks around the user name
  // are there to show that they are trimmed.
  ice.write("[Info]\nrow=2\n[1]\nurl=a.example\ntype=stun\n[2]\nurl=b.example\ntype=turn\nport=3478\n"
            "transport=udp\nusername= u \npassword= p \n");
  ice.close();
  host().programFolder = dir.path();
  host().KOVR_LoadIceServers(false);
  EXPECT_EQ(rig->rtc.iceUrls, (QStringList{"stun:a.example", "turn:b.example:3478?transport=udp"}));
  EXPECT_EQ(j().count("IceServers"), 0) << "the file wins over the cloud";
  const CT_IceServerDict list = GF_ReadIceServersFile(dir.path() + "/ICEServers.ini");
  EXPECT_EQ(list.value("2").username, "u");

  // Without the file: the cloud's list, else the defaults.
  QFile::remove(dir.path() + "/ICEServers.ini");
  rig->env.iceServers.insert("1", CT_IceServer{"1", "d.example", "", "", 0, "stun", ""});
  host().KOVR_LoadIceServers(false);
  // Only the cloud's server is left: loading again replaces the list from the file rather than
  // adding to it.
  EXPECT_EQ(rig->rtc.iceUrls, QStringList{"stun:d.example"});
}

// ------------------------------------------------------------------------ sends to peers

TEST_F(Flows, ClipboardTextByVersionAndRight) {
  struct Case {
    int32_t version;
    bool share;
    TClipTextSend send;
  };
  // The versions sit on both sides of each limit: nothing up to 40301000, a UTF-8 packet for
  // 40301001 alone, a UTF-16 packet from 40301002 to 40504004, and pieces from 40504005 on. The
  // last row shows that without the clipboard right even a new version gets nothing.
  const Case table[] = {{40301000, true, TClipTextSend::None},        {40301001, true, TClipTextSend::Utf8Packet},
                        {40301002, true, TClipTextSend::Utf16Packet}, {40504004, true, TClipTextSend::Utf16Packet},
                        {40504005, true, TClipTextSend::Utf16Pieces}, {40600001, false, TClipTextSend::None}};
  for (const Case& t : table) {
    SCOPED_TRACE(t.version);
    EXPECT_EQ(GF_ClipTextSendFor(TSessionPeer{"9", t.version, "PC", t.share, true, false}), t.send);
  }
  rig->desktop.sessionPeers = {TSessionPeer{"900000001", 40301001, "PC", true, true, false},
                               TSessionPeer{"900000002", 40600001, "PC", false, true, false},
                               TSessionPeer{"900000003", 40600001, "PC", true, true, false}};
  rig->viewers.registered = {"500000001", "500000002"};
  rig->viewers.noClipboard = {"500000002"};
  c().PeerSends().SendClipBoardTXTToPeers("A");
  // The text "A" travels as hex: 41 is its UTF-8 byte for the older peer, and 4100 its two UTF-16
  // bytes, low byte first, for the newer one. The second peer has a new version but no clipboard
  // right and receives nothing.
  EXPECT_TRUE(j().has("SecureSendPack 900000001 1 41 3000"));
  EXPECT_EQ(j().count("SecureSendPack 900000002"), 0);
  EXPECT_TRUE(j().has("SecureSendClipboardToPeer 900000003 4100"));
  EXPECT_EQ(rig->viewers.lines, QStringList{R"(500000001 {"command":"SECLTXT","txt":"A"})"});
}

TEST_F(Flows, ClipboardFileListOnlyWithBothRights) {
  // The clipboard right is needed in any case; passing true as the second argument also demands
  // the file right. So the third line passes without that right, while the last fails although the
  // peer has it. The older version is refused even with both.
  EXPECT_FALSE(GF_ClipFileGoesTo(TSessionPeer{"9", 40301001, "PC", true, true, false}, true));
  EXPECT_FALSE(GF_ClipFileGoesTo(TSessionPeer{"9", 40600001, "PC", true, false, false}, true));
  EXPECT_TRUE(GF_ClipFileGoesTo(TSessionPeer{"9", 40600001, "PC", true, false, false}, false));
  EXPECT_FALSE(GF_ClipFileGoesTo(TSessionPeer{"9", 40600001, "PC", false, true, false}, false));
  // Nothing is built for viewers while none is registered.
  c().PeerSends().SendClipBoardFileToPeers(R"({"numfiles":"1"})", true);
  EXPECT_TRUE(rig->viewers.lines.isEmpty());
}

// What this computer's user copies goes to its own desktop viewers (and on to their hosts)
// when the global clipboard setting shares it, even for a viewer that was never told a
// clipboard right (an ordinary connection); with the setting off only a viewer whose session
// grants the right gets it. A file list also needs the viewer's file-sharing right.
TEST_F(Flows, ClipboardChangesReachOwnViewersByTheSettingOrTheirRight) {
  struct Case {
    const char* notShareClipboard;
    QStringList textTo;
    QStringList filesTo;
  };
  // Only "0" shares with everyone; an empty setting counts like "1" and leaves the choice to each
  // viewer's right. In the first row all three viewers get the text, but 500000003 lacks the file
  // right and is left out of the file list. In the others only 500000001 has the clipboard right.
  const Case table[] = {{"0", {"500000001", "500000002", "500000003"}, {"500000001", "500000002"}},
                        {"1", {"500000001"}, {"500000001"}},
                        {"", {"500000001"}, {"500000001"}}};
  for (const Case& t : table) {
    SCOPED_TRACE(t.notShareClipboard);
    rig->env.settings["NotShareClipboardd"] = t.notShareClipboard;
    rig->viewers.registered = {"500000001", "500000002", "500000003"};
    rig->viewers.noClipboard = {"500000002", "500000003"};
    rig->viewers.noFiles = {"500000003"};
    rig->viewers.lines.clear();
    c().PeerSends().SendClipBoardTXTToPeers("A");
    QStringList textTo;
    for (const QString& line : rig->viewers.lines) {
      EXPECT_TRUE(line.endsWith(R"( {"command":"SECLTXT","txt":"A"})")) << line.toStdString();
      // The fake records a line as the viewer's ID, a blank and the command, so the part before
      // the first blank tells who received it.
      textTo << line.section(u' ', 0, 0);
    }
    EXPECT_EQ(textTo.join(' ').toStdString(), t.textTo.join(' ').toStdString());
    rig->viewers.lines.clear();
    c().PeerSends().SendClipBoardFileToPeers(R"({"numfiles":"1"})", true);
    QStringList filesTo;
    for (const QString& line : rig->viewers.lines) {
      EXPECT_TRUE(line.contains(R"("command":"SECLFIL")")) << line.toStdString();
      filesTo << line.section(u' ', 0, 0);
    }
    EXPECT_EQ(filesTo.join(' ').toStdString(), t.filesTo.join(' ').toStdString());
  }
}

// An exact half goes to the even neighbour: 5 of 1000 is 0.5 percent and gives 0, while 15 of 1000
// is 1.5 and gives 2. A file of zero bytes has no ratio to work out and counts as finished at 100.
TEST_F(Flows, TransferProgressRoundsHalfToEvenAndEmptyFilesAreDone) {
  EXPECT_EQ(GF_TransferProgress(333, 1000), 33);
  EXPECT_EQ(GF_TransferProgress(5, 1000), 0);
  EXPECT_EQ(GF_TransferProgress(15, 1000), 2);
  EXPECT_EQ(GF_TransferProgress(0, 0), 100);
}

// A printed document goes to the controller whose input came last; before anyone acted it
// belongs to the only controller connected; with several and none acting (or the one that
// acted gone) it goes nowhere, and the caller learns that.
TEST_F(Flows, PrintGoesToTheControllerThatActedLastOrTheOnlyOne) {
  struct Case {
    const char* name;
    QStringList connected;
    QString lastAction;
    QString target;  // empty: sent to nobody
  };
  // The fifth and last rows are the ones to watch. With two controllers and no usable last action
  // there is no way to choose, so nothing is sent. With a single one left it gets the document
  // even though the last input came from somebody else.
  const Case cases[] = {
      {"nobody connected", {}, "", ""},
      {"one, not acted yet", {"900000001"}, "", "900000001"},
      {"one, acted", {"900000001"}, "900000001", "900000001"},
      {"two, the second acted", {"900000001", "900000002"}, "900000002", "900000002"},
      {"two, none acted", {"900000001", "900000002"}, "", ""},
      {"two, the one that acted left", {"900000001", "900000002"}, "900000003", ""},
      {"one left after the other acted", {"900000001"}, "900000003", "900000001"},
  };
  int round = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (const QString& id : k.connected) host().RTCDesktopControlAddControl(controller(id));
    rig->desktop.lastAction = k.lastAction;
    // Each round prints a file with its own number, so an entry can only match the call made in
    // that round.
    const QString file = QStringLiteral("/spool/%1.pdf").arg(++round);
    EXPECT_EQ(c().PeerSends().SendFileToControlPrinter(file), !k.target.isEmpty());
    if (k.target.isEmpty()) EXPECT_EQ(j().count("SendFileToControlPrinter "), 0);
    else EXPECT_TRUE(j().has("SendFileToControlPrinter " + k.target + " " + file));
    // The rows share one rig, so the controllers added above have to leave again before the next
    // row sets up its own list. Their entries are then cleared along with the rest of the journal.
    for (const QString& id : k.connected) host().RTCDesktopControlDeleteControl(id);
    j().calls.clear();
  }
}

// ------------------------------------------------------------------------ codes, invites

TEST_F(Flows, ConnectionStrings) {
  // Valid for 3600 seconds. Only the blanks around the password are dropped; the one inside "pass
  // word" belongs to it and reaches the look-up.
  const QString good = GF_MakeScrambledConnString("123456789", "  pass word ", 3600);
  c().Invitations().ConnectionWithConnectCODE(good, "0", QString());
  EXPECT_TRUE(j().has("WhereIsHost 123456789 pass word 0 ")) << "the password's blanks at the ends go";
  SetUp();
  // The code expires at the very moment it is made, and the clock stands still until it is used.
  // It is refused all the same, so a code is valid only while its expiry lies ahead.
  const QString nowCode = XorHexEncode(GF_MakePlainConnectionCode(MorvaneClock::now(), "123456789", "pw"));
  c().Invitations().ConnectionWithConnectCODE(nowCode, "0", QString());
  EXPECT_TRUE(j().has("IdError String validity expired"));
  // Nine characters that are not all digits, with plenty of validity left: the length alone does
  // not make an ID, and the expiry cannot be the reason for the refusal.
  const QString badId = GF_MakeScrambledConnString("12345678A", "pw", 3600);
  c().Invitations().ConnectionWithConnectCODE(badId, "0", QString());
  EXPECT_EQ(j().count("WhereIsHost"), 0);
}

TEST_F(Flows, SessionInvitationsStopAtTheFirstBadId) {
  // The first ID is valid once its blanks are dropped and is invited. "123" then ends the run, so
  // 555666777 is never reached. The result is false although one invitation went out; a caller
  // must not read false as nothing sent.
  EXPECT_FALSE(c().Invitations().SendInviteToSession({" 123 456 789", "123", "555666777"}, "10 minutes", "n", true,
                                                     false, true, true));
  EXPECT_EQ(sentPeerMessages(), QStringList{"session_invite 123456789"});
  const Json m = Json::parse(rig->socket.written.last().toStdString());
  const Json payload = Json::parse(m["payload"].get<std::string>());
  QDateTime expiry;
  // The code names this computer, 111222333, not the one invited, because the guest is to connect
  // back to it. The difference is exactly 600 seconds for "10 minutes" only because the clock does
  // not move between making and reading the code.
  EXPECT_EQ(CheckConnectionCODE(QString::fromStdString(payload["code"]), expiry), "111222333");
  EXPECT_EQ(MorvaneClock::now().secsTo(expiry), 600);
  EXPECT_EQ(payload["NeedApprovation"], "1");
}

// Turning the connection round needs two things: the sender must be a controller connected here,
// and the code must name that same sender. The first two calls each fail one of them and may
// neither close a call nor start a look-up. The third meets both, so the call is closed and this
// computer connects to the controller.
TEST_F(Flows, AnInviteIsTakenOnlyFromTheControllerItNames) {
  host().RTCDesktopControlAddControl(controller("900000001"));
  const QString code = GF_MakeScrambledConnString("900000001", "pw", 3600);
  c().Invitations().RevertConnection("900000002", code);  // not a controller here
  c().Invitations().RevertConnection("900000001", GF_MakeScrambledConnString("900000003", "pw", 3600));
  EXPECT_EQ(j().count("ReqCloseCall"), 0);
  EXPECT_EQ(j().count("WhereIsHost"), 0);
  c().Invitations().RevertConnection("900000001", code);
  EXPECT_TRUE(j().has("ReqCloseCall 900000001"));
  EXPECT_TRUE(j().has("WhereIsHost 900000001 pw 0 "));
}

TEST_F(Flows, WakeOnLanDirectOrThroughTheNetwork) {
  rig->env.publicAddress = "203.0.113.5";
  rig->env.facts.ipaddressLan = "192.168.1.20";
  // Same public address and a neighbouring LAN address, 192.168.1.x like this computer's own, so
  // the packet can be sent from here. The next call differs in the subnet, 192.168.2.x, which this
  // computer cannot reach directly.
  c().Invitations().WakeOnLan("203.0.113.5", "192.168.1.77", "123 456 789", {"AA"});
  EXPECT_TRUE(j().has("WakeOnLan AA"));
  c().Invitations().WakeOnLan("203.0.113.5", "192.168.2.77", "123456789", {"AA"});
  EXPECT_EQ(j().count("ClientsSameLan"), 0);
  // Five candidates, of which three are used: number 2 has an empty second field and is skipped,
  // and number 5 is left out because three have been found. The list is asked for only when the
  // 5000 ms timer fires, which is why nothing was requested before.
  rig->cloud.sameLan = {{"1", "M1", ""}, {"2", "", ""}, {"3", "M3", ""}, {"4", "M4", ""}, {"5", "M5", ""}};
  ASSERT_EQ(rig->timers.fire(5000), 1);
  EXPECT_TRUE(j().has("ClientsSameLan 203.0.113.5 192.168.2.77"));
  EXPECT_EQ(sentPeerMessages(), (QStringList{"wol 1", "wol 3", "wol 4"}));
  QStringList flags;
  for (const QString& w : rig->socket.written)
    flags << QString::fromStdString(Json::parse(Json::parse(w.toStdString())["payload"].get<std::string>())["giveSocketMsgBack"]);
  // Only the first helper is asked to report back, so one request does not draw three answers.
  EXPECT_EQ(flags, (QStringList{"1", "0", "0"}));
}

// ---------------------------------------------------------------------- background jobs

TEST_F(Flows, EveryBackgroundJobStartsAndStopsCleanly) {
  TBackgroundJobs& jobs = c().Jobs();
  // The real registration writes into the user's folders; it has a test of its own.
  jobs.hooks.registerUrlProtocol = [] { return true; };
  jobs.CreateAndStartAllThreads();
  jobs.CreateRegistryKeyJob();
  // Seven jobs come from the general start and the eighth from the registry job, which is created
  // separately. The on-demand jobs started below are not part of this count.
  EXPECT_EQ(jobs.RunningJobs().size(), 8);
  jobs.StartHistoryHostsConnectionState("111111111");
  jobs.StartLoadAddressBook("btn");
  jobs.StartLoadComputersInGroup();
  rig->timers.fire(100);
  EXPECT_TRUE(j().has("HostsInHistoryStatus 111111111"));
  EXPECT_TRUE(j().has("HistoryStates 111111111=true"));
  EXPECT_TRUE(j().has("LoadAddressBook btn"));
  EXPECT_TRUE(j().has("LoadComputersInGroup"));
  EXPECT_FALSE(jobs.Job("TTHSetRegistryKeyForHookExecution")->Running()) << "the registration runs once";
  jobs.TerminateAllThread();
  EXPECT_TRUE(jobs.RunningJobs().isEmpty());
  // No interval may be left after the stop. A timer that survived its job would go on calling into
  // it, which the final fire would bring to light as a count other than 0.
  EXPECT_TRUE(rig->timers.startedIntervals().isEmpty());
  j().calls.clear();
  EXPECT_EQ(rig->timers.fire(), 0);
}

// The controller gives the jobs its own hooks; what only the program can give is named until
// it is there, so a composition that forgets one is refused at start.
TEST_F(Flows, TheJobsNameTheHooksTheProgramHasNotGiven) {
  TBackgroundJobs& jobs = c().Jobs();
  EXPECT_EQ(jobs.MissingHooks(), (QStringList{"session-type watch", "console agent", "console link"}));
  jobs.hooks.isRemoteSession = [] { return false; };
  jobs.hooks.consoleAgentRunning = [] { return false; };
  jobs.hooks.writeConsoleAgentFile = [] {};
  // The reported names stand for groups of hooks: the four set up to here settle the first two
  // names, and the pending connection with its clearing settles the third.
  jobs.hooks.callConsoleAgent = [] {};
  EXPECT_EQ(jobs.MissingHooks(), QStringList{"console link"});
  jobs.hooks.pendingConsoleConnection = [] { return QPair<QString, QString>(); };
  jobs.hooks.clearPendingConsoleConnection = [](bool) {};
  EXPECT_TRUE(jobs.MissingHooks().isEmpty());
}

TEST_F(Flows, CompanionWatchdogRestartsWhatIsDown) {
  TBackgroundJobs& jobs = c().Jobs();
  jobs.CreateAndStartAllThreads();
  rig->timers.fire(1000);
  EXPECT_TRUE(j().has("Start 0") && j().has("Start 1") && j().has("Start 2"));
  // Chat goes down alone while the others keep running. The next pass must start number 2 and
  // leave 0 and 1 as they are, or they would be started twice.
  rig->companions.running.remove(int(TCompanion::Chat));
  j().calls.clear();
  rig->timers.fire(1000);
  EXPECT_EQ(j().calls.filter("Start"), QStringList{"Start 2"});
  // The file-transfer viewer was started separately: only the pipe bridge is watched.
  jobs.TerminateAllThread();
  jobs.hooks.fileViewerStartedSeparately = [] { return true; };
  // Everything is marked as down, so the pass has a reason to start all of them; that only number
  // 0 is started is then the work of the hook and not of companions still running.
  rig->companions.running.clear();
  jobs.CreateAndStartAllThreads();
  j().calls.clear();
  rig->timers.fire(1000);
  EXPECT_EQ(j().calls.filter("Start"), QStringList{"Start 0"});
}

TEST_F(Flows, ThePurgeRunsOnceWhenTheUserDatabaseIsReady) {
  TBackgroundJobs& jobs = c().Jobs();
  rig->store.ready = false;
  jobs.CreateAndStartAllThreads();
  // The job looks every 300000 ms, five minutes. While the database is not ready it must stay
  // running to try again; once the purge is done it stops itself, so the database is not purged on
  // every round.
  rig->timers.fire(300000);
  EXPECT_FALSE(j().has("Purge"));
  EXPECT_TRUE(jobs.Job("TTHClearOldSqlLiteDbData")->Running());
  rig->store.ready = true;
  rig->timers.fire(300000);
  EXPECT_TRUE(j().has("Purge"));
  EXPECT_FALSE(jobs.Job("TTHClearOldSqlLiteDbData")->Running());
}

TEST_F(Flows, PromotionSchedule) {
  const QDateTime start(QDate(2026, 3, 1), QTime(0, 0), Qt::UTC);
  // Receiver 0: for computers without a logged-in operator.
  auto msg = [&](const QString& id, int occurrences, int receiver = 0, const QString& code = "JOBS") {
    return TMarketingMessage{id, "https://x/" + id, code, receiver, occurrences, start, start.addDays(10)};
  };
  const QDateTime day3 = start.addDays(3);
  struct Case {
    const char* name;
    QList<TMarketingMessage> list;
    QList<TPromotionCounter> counters;
    QDateTime now;
    bool loggedIn;
    int expected;
  };
  // The expected value is an index into the list, -1 for none. Three showings over ten days are
  // due every three full days: a gap of 3 is enough and a gap of 2 is not. Twenty over ten days
  // would be more than one a day and are held to one. A message whose showings are used up stays
  // out however long ago the last one was.
  const Case table[] = {
      {"never shown", {msg("a", 3)}, {}, day3, false, 0},
      {"three over ten days, shown 3 days ago", {msg("a", 3)}, {{"a", 1, day3.addDays(-3)}}, day3, false, 0},
      {"three over ten days, shown 2 days ago", {msg("a", 3)}, {{"a", 1, day3.addDays(-2)}}, day3, false, -1},
      {"all occurrences used", {msg("a", 3)}, {{"a", 3, day3.addDays(-9)}}, day3, false, -1},
      {"twenty over ten days: daily", {msg("a", 20)}, {{"a", 5, day3.addDays(-1)}}, day3, false, 0},
      {"no occurrences is skipped", {msg("a", 0), msg("b", 2)}, {}, day3, false, 1},
      {"not a job message", {msg("a", 3, 0, "NEWS"), msg("b", 3)}, {}, day3, false, 1},
      {"no operator: a message for operators ends the walk", {msg("a", 3, 1), msg("b", 3)}, {}, day3, false, -1},
      {"out of its period", {msg("a", 3)}, {}, start.addDays(11), false, -1},
      {"logged in: a message for operators ends the walk", {msg("a", 3, 0), msg("b", 3, 1)}, {}, day3, true, -1},
  };
  for (const Case& t : table) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(GF_PromotionToShow(t.list, t.counters, t.now, t.loggedIn), t.expected);
  }
}

TEST_F(Flows, AConsoleAddressNeverConnectsWithoutAsking) {
  TBackgroundJobs& jobs = c().Jobs();
  // The hooks refer to this variable, so the test both plays the waiting address and sees what the
  // job does with it. An assignment further down acts as a new address arriving.
  QPair<QString, QString> pending{"123456789", "pw"};
  jobs.hooks.pendingConsoleConnection = [&] { return pending; };
  jobs.hooks.clearPendingConsoleConnection = [&](bool keepPassword) {
    pending.first.clear();
    if (!keepPassword) pending.second.clear();
  };
  // The first pass only asks. The ID is cleared before the user answers, so another pass while the
  // question is open would find nothing and would not ask a second time; the connection itself
  // waits for the answer.
  jobs.UpdateState();
  EXPECT_TRUE(j().has("AskYesNo Notice|Do you want to connect to 123456789 ?"));
  EXPECT_FALSE(j().has("ClickConnectButton 123456789"));
  // The ID is used up at once, the password stays for the connect button.
  EXPECT_TRUE(pending.first.isEmpty());
  EXPECT_EQ(pending.second, "pw");
  rig->window.yesNoDone(true);
  EXPECT_TRUE(j().has("ClickConnectButton 123456789"));
  // Without a password nothing is asked.
  j().calls.clear();
  pending = {"123456789", ""};
  jobs.UpdateState();
  EXPECT_EQ(j().count("AskYesNo"), 0);
  // No: nothing connects and the password does not stay behind for the next connection.
  pending = {"123456789", "pw"};
  jobs.UpdateState();
  // Refusing has to clear the password too. It was kept for the connect button, and left in place
  // it could be used for a different host later.
  rig->window.yesNoDone(false);
  EXPECT_FALSE(j().has("ClickConnectButton 123456789"));
  EXPECT_TRUE(pending.second.isEmpty());
}

// Once connected the console agent gets its data file and then its call, only while its
// service runs; a file that cannot be written is logged and the agent is called anyway.
TEST_F(Flows, ConnectedStateIsHandedToARunningConsoleAgent) {
  TBackgroundJobs& jobs = c().Jobs();
  const struct {
    const char* name;
    bool running;
    bool writeFails;
    QStringList expected;
  } cases[] = {
      {"no agent", false, false, {}},
      {"agent running", true, false, {"write", "call"}},
      {"file not written", true, true, {"write", "call"}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    QStringList done;
    jobs.hooks.consoleAgentRunning = [&] { return t.running; };
    jobs.hooks.writeConsoleAgentFile = [&] {
      done << "write";
      // The step is noted before the exception is thrown, so the list shows that the write was
      // tried. That "call" still follows proves that UpdateState catches the error itself and goes
      // on.
      if (t.writeFails) throw std::runtime_error("disk full");
    };
    jobs.hooks.callConsoleAgent = [&] { done << "call"; };
    jobs.UpdateState();
    EXPECT_EQ(done, t.expected);
  }
}

TEST_F(Flows, InboxStartsOnTheBellAndGetsTheListOnceItRuns) {
  TBackgroundJobs& jobs = c().Jobs();
  // Both requests are set at once, as when the viewer is wanted and its list is due. The first
  // pass can only start the program, since it is not yet running to receive anything; the request
  // for the list must survive until the second pass finds it running.
  jobs._allowStartInboxViewer = true;
  jobs._callmetorefreshlist = true;
  jobs.InboxPass();
  EXPECT_TRUE(j().has("Start 3"));
  EXPECT_FALSE(j().has("INVITELIST"));
  jobs.InboxPass();
  EXPECT_TRUE(j().has("INVITELIST"));
}

}  // namespace
