// The host's approval prompt, run for real on the offscreen display: what each way of closing
// it answers (and that it answers once), the rights the user grants against those asked for,
// the caller's lines, the self-refusal after 30 s on an injected clock (also while the prompt
// is hidden), and the prompt as the connection controller's approval interface: a refusal
// tells the controller "notallowed" once, and the granted rights are the session's.

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <optional>

#include "connection/invitations.h"
#include "foundation/clock.h"
#include "mainwindow/approval_prompt.h"
#include "tests/connection/connection_fakes.h"
#include "tests/mainwindow/window_test_support.h"

namespace {

using mwtest::app;
using mwtest::waitUntil;

class ApprovalPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    now = QDateTime(QDate(2026, 3, 1), QTime(10, 0));
    MorvaneClock::setForTesting([this] { return now; });
  }
  void TearDown() override { MorvaneClock::resetForTesting(); }

  // Asks once; the prompt shown is kept in `shown`, the answers in `answers`.
  void ask(TIncomingConnectionPrompts& prompts, const TIncomingConnectionRequest& request) {
    prompts.onShown = [this](TFMessageIncomingConnection* form) { shown = form; };
    prompts.Ask(request, [this](const TIncomingConnectionAnswer& a) { answers.push_back(a); });
    ASSERT_TRUE(shown);
  }
  bool answered() {
    return waitUntil([this] { return !answers.empty(); }, 10000);
  }
  // Lets the countdown look at the clock a few times.
  void letCountdownPoll() {
    testsupport::runEventsFor(4 * kIncomingPromptPollMs);
    // Closed prompts are deleted later; outside an event loop that needs asking.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  QDateTime now;
  QPointer<TFMessageIncomingConnection> shown;
  std::vector<TIncomingConnectionAnswer> answers;
};

TIncomingConnectionRequest request(bool files, bool viewOnly, bool clipboard, const QString& name = "ctrl-pc",
                                   const QString& ip = "198.51.100.7") {
  TIncomingConnectionRequest r;
  r.idIncomingConnection = "900000001";
  r.pcNameIncomingConnection = name;
  r.ipIncomingConnection = ip;
  r.allowFileSharing = files;
  r.allowOnlyVieving = viewOnly;
  r.shareClipboard = clipboard;
  return r;
}

enum class Close { Allow, Refuse, Glyph, Escape };

TEST_F(ApprovalPrompt, AnswersOnceWithTheRightsTheUserLeftOn) {
  struct Case {
    const char* name;
    TIncomingConnectionRequest asked;
    // What the toggles show when the prompt opens: control, clipboard, files.
    bool shownControl, shownClipboard, shownFiles;
    // What the user sets before closing (unset: left as shown).
    std::optional<bool> setControl, setClipboard, setFiles;
    Close close;
    TIncomingConnectionAnswer expected;
  };
  const Case table[] = {
      {"allow as asked", request(true, false, true), true, true, true, {}, {}, {}, Close::Allow, {false, true, false, true}},
      {"view-only request, user grants control", request(false, true, false), false, false, false, true, {}, {},
       Close::Allow, {false, false, false, false}},
      {"allow without any right", request(true, false, true), true, true, true, false, false, false, Close::Allow,
       {false, false, true, false}},
      {"refuse button", request(true, false, true), true, true, true, {}, {}, {}, Close::Refuse, {}},
      {"close glyph", request(true, false, true), true, true, true, {}, {}, {}, Close::Glyph, {}},
      {"escape", request(true, false, true), true, true, true, {}, {}, {}, Close::Escape, {}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    answers.clear();
    shown = nullptr;
    TIncomingConnectionPrompts prompts;
    ask(prompts, c.asked);
    EXPECT_EQ(shown->scCheckBox_AllowRemoteControl->isChecked(), c.shownControl);
    EXPECT_EQ(shown->scGPToggleSwitch_ShareClipboard->isChecked(), c.shownClipboard);
    EXPECT_EQ(shown->scGPToggleSwitch_allowFileSharing->isChecked(), c.shownFiles);
    if (c.setControl) shown->scCheckBox_AllowRemoteControl->setChecked(*c.setControl);
    if (c.setClipboard) shown->scGPToggleSwitch_ShareClipboard->setChecked(*c.setClipboard);
    if (c.setFiles) shown->scGPToggleSwitch_allowFileSharing->setChecked(*c.setFiles);
    switch (c.close) {
      case Close::Allow: shown->OkButton->click(); break;
      case Close::Refuse: shown->btnAnnulla->click(); break;
      case Close::Glyph: shown->CloseGlyph()->click(); break;
      case Close::Escape: {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(shown, &esc);
        break;
      }
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].aborted, c.expected.aborted);
    EXPECT_FALSE(answers[0].unanswered) << "the user answered";
    EXPECT_EQ(answers[0].allowFileSharing, c.expected.allowFileSharing);
    EXPECT_EQ(answers[0].allowOnlyVieving, c.expected.allowOnlyVieving);
    EXPECT_EQ(answers[0].shareClipboard, c.expected.shareClipboard);
    EXPECT_EQ(prompts.OpenCount(), 0);
    // Past the time-out nothing answers a second time, and the prompt is gone.
    now = now.addSecs(31);
    letCountdownPoll();
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_FALSE(shown);
  }
}

TEST_F(ApprovalPrompt, NamesTheCallerAsData) {
  struct Case {
    QString name, ip, info, info2;
  };
  const Case table[] = {
      {"ctrl-pc", "198.51.100.7", "From ctrl-pc (900 000 001)", "IP 198.51.100.7 "},
      {"", "", "From 900 000 001", ""},
      {"<b>boss</b>", "", "From <b>boss</b> (900 000 001)", ""},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.info.toStdString());
    TIncomingConnectionPrompts prompts;
    ask(prompts, request(true, false, true, c.name, c.ip));
    EXPECT_EQ(shown->TitleLabel()->text(), "Connection Request");
    EXPECT_EQ(shown->scGPLabel_question->text(), "Allow this connection?");
    EXPECT_EQ(shown->scGPLabel_info->text(), c.info);
    EXPECT_EQ(shown->scGPLabel_info->textFormat(), Qt::PlainText);
    EXPECT_EQ(shown->scGPLabel_info2->text(), c.info2);
    if (c.name == "ctrl-pc") mwtest::screenshot(shown, "approval_prompt");
    prompts.CloseAll();
  }
}

TEST_F(ApprovalPrompt, RefusesByItselfAfterThirtySecondsEvenWhenHidden) {
  // Allow just before the time-out still allows.
  {
    TIncomingConnectionPrompts prompts;
    ask(prompts, request(true, false, true));
    now = now.addMSecs(kIncomingPromptTimeoutMs - 10);
    letCountdownPoll();
    ASSERT_TRUE(answers.empty());
    shown->OkButton->click();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].aborted);
    EXPECT_FALSE(answers[0].unanswered);
  }
  // No answer: refused once the clock passes 30 s from creation; the prompt need not be on
  // the screen for that (a program started by the service shows nobody its window).
  answers.clear();
  shown = nullptr;
  TIncomingConnectionPrompts prompts;
  ask(prompts, request(true, false, true));
  shown->hide();
  now = now.addMSecs(kIncomingPromptTimeoutMs);
  letCountdownPoll();
  ASSERT_TRUE(answers.empty()) << "exactly 30 s is not yet past";
  now = now.addMSecs(1);
  ASSERT_TRUE(answered());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].aborted);
  EXPECT_TRUE(answers[0].unanswered);
  EXPECT_FALSE(answers[0].allowFileSharing);
  EXPECT_EQ(prompts.OpenCount(), 0);
}

TEST_F(ApprovalPrompt, CloseAllRefusesEveryOpenPrompt) {
  TIncomingConnectionPrompts prompts;
  ask(prompts, request(true, false, true));
  ask(prompts, request(true, false, true));
  EXPECT_EQ(prompts.OpenCount(), 2);
  prompts.CloseAll();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0].aborted);
  EXPECT_TRUE(answers[1].aborted);
  EXPECT_FALSE(answers[0].unanswered || answers[1].unanswered) << "closed by the program, not by the countdown";
  EXPECT_EQ(prompts.OpenCount(), 0);

  // At the program's end the open prompts go without answering anyone.
  answers.clear();
  {
    TIncomingConnectionPrompts ending;
    ask(ending, request(true, false, true));
  }
  EXPECT_FALSE(shown);
  EXPECT_TRUE(answers.empty());
}

// ---- the prompt behind the connection controller ----

using namespace ConnectionFakes;

struct ControllerWithPrompt {
  Journal journal;
  FakeSocket socket{journal};
  FakeEnvironment env;
  FakeWindow window{journal};
  FakeDesktopControl desktop{journal};
  FakeRtcClient rtc{journal};
  TIncomingConnectionPrompts prompt;
  FakeViewers viewers{journal};
  ManualTimers timers;
  FakeCloud cloud{journal};
  FakeCompanions companions{journal};
  FakeStore store{journal};
  std::unique_ptr<TConnectionController> controller;

  ControllerWithPrompt() {
    // The host's own settings would give every right; the prompt's answer must win.
    env.settings["NeedAuthToConn"] = "1";
    env.settings["ShareFiles"] = "1";
    env.settings["NotShareClipboardd"] = "0";
    env.settings["AllowOnlyViewing"] = "0";
    controller = std::make_unique<TConnectionController>(TConnectionController::Ports{
        socket, env, window, desktop, rtc, prompt, viewers, timers, cloud, companions, store});
  }
  ~ControllerWithPrompt() { controller.reset(); }

  void init(const QString& from, const MorvaneJson::Json& extra = MorvaneJson::Json::object()) {
    MorvaneJson::Json message{{"msg", "message"},      {"from", from.toStdString()},
                              {"to", "111222333"},     {"type", "init"},
                              {"payload", ""},         {"computer_descr", "ctrl-pc"},
                              {"ipaddress_public", "198.51.100.7"}, {"device", "PC"},
                              {"fullremoteversion", "40600001"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) message[it.key()] = it.value();
    controller->WebSocketMessage(QString::fromStdString(message.dump()));
  }
  // The payload of the last "notallowed" to id, as the controller reads it.
  QString refusalPayloadTo(const QString& id) const {
    for (qsizetype i = socket.written.size() - 1; i >= 0; --i) {
      const auto m = MorvaneJson::parseObject(socket.written[i].toUtf8());
      if (m && m->value("type", "") == "notallowed" && m->value("to", "") == id.toStdString())
        return QString::fromStdString(m->value("payload", "?"));
    }
    return "none sent";
  }
  int notAllowedTo(const QString& id) const {
    int n = 0;
    for (const QString& w : socket.written)
      if (w.contains("\"notallowed\"") && w.contains(id)) ++n;
    return n;
  }
};

TEST_F(ApprovalPrompt, ControllerGetsTheUsersRightsOrOneRefusal) {
  ControllerWithPrompt host;
  host.prompt.onShown = [this](TFMessageIncomingConnection* form) { shown = form; };

  host.init("900000001");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->_idIncomingConnection, "900000001");
  shown->scCheckBox_AllowRemoteControl->setChecked(false);
  shown->scGPToggleSwitch_allowFileSharing->setChecked(false);
  shown->OkButton->click();
  ASSERT_TRUE(host.journal.has("Rtc.CreateOffer 900000001"));
  EXPECT_TRUE(host.desktop.lastValues.AllowOnlyWieving);
  EXPECT_FALSE(host.desktop.lastValues.ShareFiles);
  EXPECT_TRUE(host.desktop.lastValues.ShareClipboard);
  EXPECT_EQ(host.notAllowedTo("900000001"), 0);

  shown = nullptr;
  host.init("900000002");
  ASSERT_TRUE(shown);
  now = now.addMSecs(kIncomingPromptTimeoutMs + 1);
  ASSERT_TRUE(waitUntil([&] { return host.notAllowedTo("900000002") > 0; }));
  letCountdownPoll();
  EXPECT_EQ(host.notAllowedTo("900000002"), 1);
  EXPECT_FALSE(host.journal.has("Rtc.CreateOffer 900000002"));
  EXPECT_EQ(host.prompt.OpenCount(), 0);
  // The controller is told nobody answered; a refusal by the user says no more than before.
  EXPECT_EQ(host.refusalPayloadTo("900000002"), R"({"reason":"noanswer"})");
  shown = nullptr;
  host.init("900000003");
  ASSERT_TRUE(shown);
  shown->btnAnnulla->click();
  EXPECT_EQ(host.refusalPayloadTo("900000003"), "");
}

TEST_F(ApprovalPrompt, OnlyACallerInvitedHereSkipsThePrompt) {
  ControllerWithPrompt host;
  host.prompt.onShown = [this](TFMessageIncomingConnection* form) { shown = form; };
  const MorvaneJson::Json invitation{{"Invite", "1"},          {"AllowFileSharing", "1"}, {"AllowOnlyVieving", "1"},
                                     {"ShareClipboard", "1"},  {"NeedApprovation", "0"}};

  // Invitation rights written by a caller this computer never invited: asked like any other.
  host.init("900000003", invitation);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->_idIncomingConnection, "900000003");
  EXPECT_TRUE(shown->scCheckBox_AllowRemoteControl->isChecked());  // the own settings, not the request's
  mwtest::screenshot(shown, "approval_prompt_uninvited_caller");
  shown->btnAnnulla->click();
  ASSERT_TRUE(waitUntil([&] { return host.notAllowedTo("900000003") > 0; }));
  EXPECT_FALSE(host.journal.has("Rtc.CreateOffer 900000003"));

  // Invited from here to watch without approval: in at once, with the invitation's rights.
  shown = nullptr;
  ASSERT_TRUE(host.controller->Invitations().SendInviteToSession({"900000004"}, "10 minutes", "", true, true, true,
                                                                 false));
  host.init("900000004", invitation);
  EXPECT_FALSE(shown);
  ASSERT_TRUE(host.journal.has("Rtc.CreateOffer 900000004"));
  EXPECT_TRUE(host.desktop.lastValues.AllowOnlyWieving);
  EXPECT_EQ(host.prompt.OpenCount(), 0);
}

}  // namespace
