// The text-command dispatcher, word by word, over real peers on the fake engine: what each
// received command answers to its sender (read back from the sender's main channel), what
// it does to the viewer or the application, and whether it counts as activity (TPE_Msg).
// The component is host of three controllers (full rights, view-only, no clipboard) and
// controller of one host (with a viewer).

#include "engine/core/datachannel_framing.h"
#include "engine/core/input_injection.h"
#include "engine/core/mrtc_global_vars.h"
#include "engine/core/mrtc_txt_log.h"
#include "engine/session/desktop_event_thread.h"
#include "tests/engine/session/session_fakes.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace {

const QString kFull = "ctl-full";
const QString kViewOnly = "ctl-view";
const QString kNoClip = "ctl-noclip";
const QString kHost = "host-pc";

class Commands : public ::testing::Test, public SessionFixture {
 public:
  void SetUp() override {
    control->Connect();
    control->SetClipboardReader([] { return QStringLiteral("h\u00e9llo \u2713"); });
    control->OnPeerEvent = [this](const QString& id, TPerrEvent e) {
      std::lock_guard<std::mutex> g(eventsLock);
      if (e == TPerrEvent::TPE_Msg) events << id;
    };
    control->OnReceiveCMDAppMessage = [this](const QString& id, const QString& msg) {
      std::lock_guard<std::mutex> g(eventsLock);
      appMessages << id + ":" + msg;
    };
    control->OnReceiveClipboard = [this](const TPeerRef& p, const QString& format, const QString& values) {
      std::lock_guard<std::mutex> g(eventsLock);
      clipboard << p->Id() + ":" + format + ":" + values;
    };
    control->OnReceiveRigths = [this](const TPeerRef&, bool control_, bool files) {
      std::lock_guard<std::mutex> g(eventsLock);
      rights << QString("%1%2").arg(control_).arg(files);
    };
    addController(kFull, values(false, true, true));
    addController(kViewOnly, values(true, true, true));
    addController(kNoClip, values(false, false, false));
    addHost(kHost, &viewer);
  }

  // Sends one command from a peer, waits until it is handled, returns what went back.
  QStringList exchange(const QString& from, const QString& text) {
    clearSent();
    {
      std::lock_guard<std::mutex> g(eventsLock);
      events.clear();
      appMessages.clear();
      clipboard.clear();
      rights.clear();
    }
    receiveText(from, text);
    return sentTexts(from);
  }
  int eventCount() {
    std::lock_guard<std::mutex> g(eventsLock);
    return int(events.size());
  }

  std::mutex eventsLock;
  QStringList events, appMessages, clipboard, rights;
  std::shared_ptr<FakeWinViewer> viewer;
};

struct Row {
  QString from;
  QString text;
  QStringList replies;
  bool event;
  std::function<void(Commands&)> check = nullptr;
};

TEST_F(Commands, SessionControlWordsAnswerActOrRefuse) {
  FakeSessionClock clock;
  const Row rows[] = {
      // Not a command, or a word nobody knows: activity and nothing else.
      {kFull, "hello", {}, true},
      {kFull, "|NoSuchWord|x|", {}, true},
      {kFull, "|homedc|", {}, true},
      // Rights.
      {kFull, "|RERIGHTS|", {"|CORIGHTS|0|1|"}, true},
      {kViewOnly, "|RERIGHTS|", {"|CORIGHTS|1|1|"}, true},
      {kNoClip, "|RERIGHTS|", {"|CORIGHTS|0|0|"}, true},
      {kHost, "|CORIGHTS|1|0|", {}, true,
       [](Commands& t) {
         EXPECT_TRUE(t.viewer->onlyViewing);
         EXPECT_FALSE(t.viewer->fileSharing);
         EXPECT_EQ(t.rights, QStringList({"00"}));
       }},
      {kHost, "|CORIGHTS|", {}, true,
       [](Commands& t) {
         EXPECT_FALSE(t.viewer->onlyViewing);
         EXPECT_EQ(t.rights, QStringList({"10"}));
       }},
      // A controller cannot hand rights to anyone.
      {kFull, "|CORIGHTS|0|1|", {}, false},
      // Host information.
      {kFull, "|RHostInfo|", {"|IHostInfo|"}, false},
      {kHost, "|IHostInfo|", {}, false},
      // Remote execution requests.
      {kFull, "|Exec|CAutoUpdate|", {}, false, [](Commands& t) { EXPECT_EQ(t.appMessages, QStringList({"ctl-full:CAutoUpdate"})); }},
      {kFull, "|Exec|CRebPC|", {}, false, [](Commands& t) { EXPECT_EQ(t.appMessages, QStringList({"ctl-full:CRebPC"})); }},
      {kViewOnly, "|Exec|CRebPC|", {}, false, [](Commands& t) { EXPECT_TRUE(t.appMessages.isEmpty()); }},
      {kViewOnly, "|Exec|CReboot|", {}, false, [](Commands& t) { EXPECT_TRUE(t.appMessages.isEmpty()); }},
      {kHost, "|Exec|CAutoUpdate|", {}, false, [](Commands& t) { EXPECT_TRUE(t.appMessages.isEmpty()); }},
      {kViewOnly, "|Exec|CInvCon|3031323334", {}, false,
       [](Commands& t) { EXPECT_EQ(t.appMessages, QStringList({"ctl-view:CInvCon|3031323334"})); }},
      {kFull, "|Exec|Other|", {}, false, [](Commands& t) { EXPECT_TRUE(t.appMessages.isEmpty()); }},
      // Clipboard: the host's text goes in the encoding the controller reads; never to a host.
      {kFull, "|GetClip|", {}, false,
       [](Commands& t) {
         const auto packets = t.sentPackets(kFull, MRTCFraming::kTypeClipboard);
         ASSERT_EQ(packets.size(), 1);
         EXPECT_EQ(packets[0], MRTCFraming::BuildClipboardMessage(MRTCFraming::EncodeClipboardText(
                                   QStringLiteral("h\u00e9llo \u2713"), SessionFixture::kVersion)).mid(1));
         const auto parsed = MRTCFraming::ParseMessage("4" + packets[0], SessionFixture::kVersion);
         EXPECT_EQ(MRTCFraming::DecodeClipboardText(parsed.data, SessionFixture::kVersion), QStringLiteral("h\u00e9llo \u2713"));
       }},
      {kViewOnly, "|GetClip|", {}, false,
       [](Commands& t) { EXPECT_EQ(t.sentPackets(kViewOnly, MRTCFraming::kTypeClipboard).size(), 1); }},
      {kNoClip, "|GetClip|", {}, false,
       [](Commands& t) { EXPECT_TRUE(t.sentPackets(kNoClip, MRTCFraming::kTypeClipboard).isEmpty()); }},
      {kHost, "|GetClip|", {}, false,
       [](Commands& t) { EXPECT_TRUE(t.sentPackets(kHost, MRTCFraming::kTypeClipboard).isEmpty()); }},
      {kFull, "|RECBR|", {}, false, [](Commands& t) { EXPECT_EQ(t.clipboard, QStringList({"ctl-full:READ:"})); }},
      {kNoClip, "|RECBR|", {}, false, [](Commands& t) { EXPECT_TRUE(t.clipboard.isEmpty()); }},
      {kFull, "|DOSPEPASTE|", {}, false, [](Commands& t) { EXPECT_EQ(t.clipboard, QStringList({"ctl-full:ACSPEPASTE:"})); }},
      {kViewOnly, "|DOSPEPASTE|", {}, false, [](Commands& t) { EXPECT_TRUE(t.clipboard.isEmpty()); }},
      {kFull, "|ACSPEPASTE|", {}, false, [](Commands& t) { EXPECT_EQ(t.clipboard, QStringList({"ctl-full:ACSPEPASTE:"})); }},
      // Address book notice: only the viewer's own account loses the host.
      {kHost, "|CREMAB|other|", {}, true, [](Commands& t) { EXPECT_TRUE(t.viewer->host.getIsOnBook()); }},
      {kHost, "|CREMAB||", {}, true, [](Commands& t) { EXPECT_TRUE(t.viewer->host.getIsOnBook()); }},
      {kHost, "|CREMAB|acct-1|", {}, true, [](Commands& t) { EXPECT_FALSE(t.viewer->host.getIsOnBook()); }},
      // Liveness: the controller answers a heart beat; a frozen viewer keeps its last contact.
      {kHost, "|HeartBeat|NoGUI|", {"|ImAlive|"}, false,
       [](Commands& t) {
         EXPECT_FALSE(t.viewer->rdpGui);
         EXPECT_EQ(t.viewer->LastContact(), QDateTime());
       }},
      {kFull, "|ImAlive|", {}, false},
  };
  viewer->host.setIsOnBook(true);
  viewer->account = "acct-1";
  viewer->SetStatus(ViewerStatus::Freezed);
  for (const Row& row : rows) {
    const QStringList replies = exchange(row.from, row.text);
    EXPECT_EQ(replies, row.replies) << row.from.toStdString() << " " << row.text.toStdString();
    EXPECT_EQ(eventCount(), row.event ? 1 : 0) << row.from.toStdString() << " " << row.text.toStdString();
    if (row.check) row.check(*this);
  }
}

// The seven close words each put the viewer in its own state; without a viewer nothing
// happens, and a controller's close word is refused.
TEST_F(Commands, CloseWordsMoveTheViewerToTheirStates) {
  const std::pair<const char*, ViewerStatus> rows[] = {
      {"|CClose|", ViewerStatus::DisconnectedByHost},
      {"|CCloseTU|", ViewerStatus::DisconnectedToUpdate},
      {"|CCloseTR|", ViewerStatus::DisconnectedToRestart},
      {"|CCloseIS|", ViewerStatus::DisconnectedToInstallService},
      {"|CCloseDS|", ViewerStatus::DisconnectedToChangeDisplaySettings},
      {"|CCloseRS|", ViewerStatus::DisconnectedToRestartSystem},
      {"|CCloseCI|", ViewerStatus::DisconnectedByHost},
  };
  for (const auto& [text, state] : rows) {
    viewer->SetStatus(ViewerStatus::Connected);
    exchange(kHost, text);
    EXPECT_EQ(viewer->Status(), state) << text;
    EXPECT_EQ(eventCount(), 0) << text;
  }
  viewer->SetStatus(ViewerStatus::Connected);
  exchange(kFull, "|CClose|");
  EXPECT_EQ(viewer->Status(), ViewerStatus::Connected);
}

// "|Exec|CCall|" ends that controller's call: marked for removal, and its peer released
// once nothing holds it any more.
TEST_F(Commands, CallClosedByTheControllerReleasesItsPeer) {
  std::weak_ptr<TPeer> weak = control->GetPeer(kFull);
  ASSERT_FALSE(weak.expired());
  exchange(kFull, "|Exec|CCall|");
  EXPECT_TRUE(control->ControlIsDisconnected(kFull));
  EXPECT_EQ(control->GetPeer(kFull), nullptr);
  EXPECT_TRUE(weak.expired());
}

// A failure inside a handling is logged without the invitation's text and still counts
// as activity; the dispatcher goes on with the next command.
TEST_F(Commands, FailureIsLoggedWithoutTheInvitationAndReportedAsActivity) {
  QTemporaryDir logs;
  ASSERT_TRUE(logs.isValid());
  control->SetLogPath(logs.path() + "/");
  control->SetLogActive(true);
  control->SetDebugOn(true);
  control->OnReceiveCMDAppMessage = [](const QString&, const QString&) { throw std::runtime_error("boom"); };
  const QString invitation = "3230323630313031313230303030313131313131313131736563726574";
  exchange(kFull, "|Exec|CInvCon|" + invitation);
  EXPECT_EQ(eventCount(), 1);
  exchange(kFull, "|RHostInfo|");
  EXPECT_EQ(sentTexts(kFull), QStringList({"|IHostInfo|"}));
  control.reset();  // writes every queued line
  QString text;
  for (const QString& name : QDir(logs.path()).entryList(QDir::Files)) {
    QFile f(logs.path() + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    text += QString::fromUtf8(f.readAll());
  }
  EXPECT_TRUE(text.contains("EX: boom")) << text.toStdString();
  EXPECT_TRUE(text.contains("<invitation>")) << text.toStdString();
  EXPECT_FALSE(text.contains(invitation)) << text.toStdString();
}

// File, transfer and print words reach hooks that are set only through the gate, with its
// decision (without hooks the component handles them itself).
TEST_F(Commands, FileWordsReachTheirHooksThroughTheGate) {
  QStringList seen;
  std::mutex seenLock;
  auto recorder = [&](const char* group) {
    return [&, group](const TPeerRef& p, const TTextCommand& c, const TPolicyDecision& d) {
      std::lock_guard<std::mutex> g(seenLock);
      seen << QString("%1 %2 %3%4").arg(group, p->Id(), c.word(), d.answerOnly ? " answer" : "");
    };
  };
  exchange(kFull, "|GListFile|/tmp|");  // no hook yet: the component's own handling
  TSessionFileHooks hooks;
  hooks.OnRemoteFileCommand = recorder("file");
  hooks.OnTransferCommand = recorder("transfer");
  hooks.OnPrintCommand = recorder("print");
  control->SetFileHooks(hooks);
  exchange(kFull, "|GListFile|/tmp|");
  exchange(kNoClip, "|GListFile|/tmp|");  // no file sharing
  exchange(kViewOnly, "|DFile|/tmp/x|");  // view-only
  exchange(kHost, "|MkDir|/tmp/y|");      // a host asks nothing of its controller's files
  exchange(kHost, "|SendMeDir|/|/tmp|");
  exchange(kHost, "|SendMeFile|H|/etc/passwd|ID|/tmp|1|60000|1|1||");
  exchange(kFull, "|SendMeFile|C|/tmp/a|ID|/tmp|1|60000|1|1||");
  exchange(kViewOnly, "|CSMFTP|abc|1|");
  exchange(kFull, "|CRMFTP|abc|10|1|");
  exchange(kHost, "|CRMFTP|abc|10|1|");
  EXPECT_EQ(seen, QStringList({"file ctl-full GListFile", "transfer host-pc SendMeFile answer",
                               "transfer ctl-full SendMeFile", "print ctl-view CSMFTP answer",
                               "print host-pc CRMFTP"}));
}

// Input packets reach the input worker only from a controller that may drive the host.
TEST_F(Commands, InputPacketsAreInjectedOnlyForAControllerWithControl) {
  struct Sink : IInputSink {
    std::mutex lock;
    int moves = 0;
    void keyEvent(uint16_t, bool, bool) override {}
    void sendBatch(const std::vector<TInputRecord>& r) override {
      std::lock_guard<std::mutex> g(lock);
      for (const auto& x : r) moves += x.kind == TInputRecord::Kind::MouseMove;
    }
    int16_t keyScan(QChar) override { return -1; }
    int16_t keyState(uint16_t) override { return 0; }
    void secureAttentionSequence(bool) override {}
  };
  auto sink = std::make_shared<Sink>();
  DE_SetInputSink(sink);
  for (const QString& from : {kHost, kViewOnly, kFull})
    receive(from, "3|Mouse|Move|5|5|0|0|0|0|0", MRTCChannelLabels::kDesktopEvents);
  control->WaitForWorkers();
  DE_SetInputSink(nullptr);
  EXPECT_EQ(sink->moves, 1);
  EXPECT_EQ(control->IDControlLastAction(), kFull);
}

// Chat texts leave in the order they were written, on every call's own worker.
TEST_F(Commands, ChatMessagesKeepTheirOrder) {
  QStringList written;
  for (int i = 0; i < 100; ++i) {
    written << QString("message %1 \u00e8").arg(i);
    control->SendChatMessage(kFull, written.last());
  }
  control->WaitForWorkers();
  QStringList sent;
  for (const QByteArray& p : sentPackets(kFull, MRTCFraming::kTypeChat)) sent << QString::fromUtf8(p);
  EXPECT_EQ(sent, written);
  QStringList got;
  control->OnReceiveChatMessage = [&](const QString& id, const QString& msg) { got << id + ":" + msg; };
  receive(kHost, "5ciao \xc3\xa8");
  EXPECT_EQ(got, QStringList({"host-pc:ciao \u00e8"}));
}

// Received clipboard texts in either encoding, and pieces gathered by the client.
TEST_F(Commands, ReceivedClipboardTextsAreUnicodeForEveryPeerVersion) {
  const QString text = QStringLiteral("\u4f60\u597d \u00e8 \U0001F600");
  // A host of the current version writes UTF-16; a controller pushing its clipboard too.
  receive(kHost, MRTCFraming::BuildClipboardMessage(MRTCFraming::EncodeClipboardText(text, kVersion)));
  receive(kFull, MRTCFraming::BuildClipboardMessage(MRTCFraming::EncodeClipboardText(text, kVersion)));
  // A view-only controller may not change this host's clipboard.
  receive(kViewOnly, MRTCFraming::BuildClipboardMessage(MRTCFraming::EncodeClipboardText(text, kVersion)));
  EXPECT_EQ(clipboard, QStringList({"host-pc:CLIPTXT:" + text, "ctl-full:CLIPTXT:" + text}));
  // An old host writes UTF-8.
  clipboard.clear();
  TPeerRef old = client->AddPeer("old-host", client->FindEndPoint(), false, values(false, true, true, 40301001));
  control->AddDViewer("old-host", std::make_shared<FakeWinViewer>("old-host"));
  // (Such a peer writes the type character alone before the text.)
  receive("old-host", MRTCFraming::BuildBinaryMessage('4', MRTCFraming::EncodeClipboardText(text, 40301001)));
  EXPECT_EQ(clipboard, QStringList({"old-host:CLIPTXT:" + text}));
}

}  // namespace

namespace {

class DisplayCommands : public Commands {
 public:
  void SetUp() override {
    Commands::SetUp();
    client->CameraId = KOVR_CAMERA_SCREEN;  // a capture source that can switch monitors
    control->OnActiveMonitorChange = [this](int n) { monitorChanges << n; };
    control->StartStreaming(0);
  }
  QList<int> monitorChanges;
};

TEST_F(DisplayCommands, MonitorSwitchOnTheHostTellsEveryControllerOrChangesNothing) {
  const QString monRes = "|MonRes|0:1280x1024<1:1024x768<|";
  for (const char* command : {"|ChangeActiveMonitor|0|", "|ChangeActiveMonitor|-1|", "|ChangeActiveMonitor|x|",
                               "|ChangeActiveMonitor|5|"}) {
    const QString text = QString::fromLatin1(command);
    EXPECT_TRUE(exchange(kFull, text).isEmpty()) << text.toStdString();
    EXPECT_TRUE(sentTexts(kViewOnly).isEmpty()) << text.toStdString();
  }
  exchange(kHost, "|ChangeActiveMonitor|1|");
  EXPECT_EQ(control->ActiveMonitor(), 0) << "a host does not switch its controller's monitor";
  EXPECT_EQ(exchange(kViewOnly, "|ChangeActiveMonitor|1|"), QStringList({"|CHMon|", monRes}));
  for (const QString& id : {kFull, kNoClip}) EXPECT_EQ(sentTexts(id), QStringList({"|CHMon|", monRes}));
  EXPECT_EQ(eventCount(), 0);
  EXPECT_EQ(control->ActiveMonitor(), 1);
  EXPECT_EQ(monitorChanges, QList<int>({1}));
  // The engine refuses: nothing changes, nothing is sent.
  engine.monitorResult = -1;
  EXPECT_TRUE(exchange(kFull, "|ChangeActiveMonitor|0|").isEmpty());
  EXPECT_EQ(control->ActiveMonitor(), 1);
  // The screen facts of the streamed monitor.
  EXPECT_EQ(exchange(kFull, "|Req|Screen|"), QStringList({"|Info|Screen|1280|1024|1|1|2|"}));
  EXPECT_TRUE(exchange(kFull, "|Req|Other|").isEmpty());
  EXPECT_EQ(eventCount(), 0);
  EXPECT_EQ(exchange(kFull, "|RMonRes|"), QStringList({monRes}));
  EXPECT_EQ(eventCount(), 1);
  control->SetAllowChangeResolution(false);
  EXPECT_TRUE(exchange(kFull, "|RMonRes|").isEmpty());
  EXPECT_EQ(eventCount(), 1);
}

TEST_F(DisplayCommands, ResolutionAndPowerChangesNeedAControllerWithTheRight) {
  control->ChangeActiveMonitor(1, true);
  exchange(kViewOnly, "|CHSRes|1|1024x768|1|");
  exchange(kFull, "|CHSRes|9|1024x768|1|");  // no such mode
  exchange(kFull, "|CHSRes|1|1024x768|x|");  // no monitor number
  EXPECT_TRUE(display->applied().isEmpty());
  QStringList changes;
  control->OnScreenResolutionChange = [&](int mon, const TMRTCScreenResolution& r) {
    changes << QString("%1 %2 %3").arg(mon).arg(r.id, r.Name);
  };
  exchange(kFull, "|CHSRes|1|1024x768|1|");
  EXPECT_EQ(display->applied(), QStringList({"DP-2 1024x768"}));
  EXPECT_EQ(changes, QStringList({"1 1 1024x768"}));
  EXPECT_EQ(eventCount(), 1);
  control->SetAllowChangeResolution(false);
  exchange(kFull, "|CHSRes|0|1280x1024|1|");
  EXPECT_EQ(display->applied().size(), 1);

  exchange(kViewOnly, "|PowerOFFMon|");
  exchange(kHost, "|PowerOFFMon|");
  EXPECT_TRUE(display->powerChanges().isEmpty());
  exchange(kFull, "|PowerOFFMon|");
  exchange(kFull, "|PowerONMon|");
  EXPECT_EQ(display->powerChanges(), QStringList({"off", "on"}));
}

TEST_F(DisplayCommands, QualityGuiQueryAndFrozenStreamOnTheHost) {
  TVideoConstraints before = client->VideoConstraints();
  exchange(kFull, "|CVQuality|VQ_Other|");
  EXPECT_EQ(client->VideoConstraints(), before);
  EXPECT_EQ(eventCount(), 1);
  exchange(kViewOnly, "|CVQuality|VQ_Medium|");
  const auto preset = GV_VideoQualitySettings.getVideoParameters(TMRTCVideoQualty::VQ_Medium);
  const TVideoConstraints now = client->VideoConstraints();
  EXPECT_EQ(now.MinFramerate, preset.MinFramerate);
  EXPECT_EQ(now.MaxFramerate, preset.MaxFramerate);
  EXPECT_EQ(now.StartBitRate, preset.StartBitRate);
  EXPECT_EQ(now.MaxBitRate, preset.MaxBitRate);
  EXPECT_EQ(now.MinBitRate, preset.MinBitRate);
  EXPECT_EQ(now.MaxWidth, before.MaxWidth);

  const QStringList gui = exchange(kFull, "|QGUIS|");
  ASSERT_EQ(gui.size(), 1);
  EXPECT_TRUE(QRegularExpression("^\\|(No)?GUI\\|(No)?Exp\\|$").match(gui[0]).hasMatch()) << gui[0].toStdString();

  const TTSendMouseCursorInfo* before2 = control->CursorThread();
  exchange(kFull, "|UAreFreezed|");
  EXPECT_TRUE(control->InStreaming());
  EXPECT_NE(control->CursorThread(), before2);
  EXPECT_EQ(control->ControlIds().size(), 3) << "a restart keeps the controllers";
}

TEST_F(DisplayCommands, MonitorMessagesOnTheControllerDriveItsViewer) {
  FakeSessionClock clock;
  EXPECT_EQ(exchange(kHost, "|CHMon|"), QStringList({"|Req|Screen|"}));
  EXPECT_TRUE(viewer->changingScreen);
  EXPECT_EQ(viewer->Status(), ViewerStatus::ChangingScreen);
  const qint64 start = clock.elapsedMs();
  exchange(kHost, "|Info|Screen|1920|1080|0|1|2|");
  EXPECT_GT(clock.elapsedMs() - start, 500);
  EXPECT_TRUE(viewer->rdpSession);
  EXPECT_EQ(viewer->activeMonitor, 1);
  EXPECT_FALSE(viewer->changingScreen);
  EXPECT_TRUE(viewer->monitorChanged);
  EXPECT_TRUE(viewer->recorded().contains("OnReceiveMonitorsInfo 2 1"));
  // A monitor the host cannot have is not taken.
  exchange(kHost, "|Info|Screen|1920|1080|1|7|2|");
  EXPECT_EQ(viewer->activeMonitor, 1);
  EXPECT_FALSE(viewer->rdpSession);

  viewer->calls.clear();
  exchange(kHost, "|MonRes|0:800x600<1:1024x768<|");
  EXPECT_EQ(viewer->resolutions, TMRTCScreenResolutions({{"0", "800x600"}, {"1", "1024x768"}}));
  exchange(kHost, "|MonRes||");
  exchange(kHost, "|MonRes|0:<bad<|");
  exchange(kHost, "|MonCHA|0|0|");
  exchange(kHost, "|MonCHA|2|5|");
  EXPECT_EQ(viewer->recorded(), QStringList({"SetScreenResolutions 2"}));
  exchange(kHost, "|MonCHA|2|1|0:800x600<|");
  EXPECT_EQ(viewer->host.getNumMonitor(), 2);
  EXPECT_EQ(viewer->recorded(), QStringList({"SetScreenResolutions 2", "OnReceiveMonitorsInfo 2 1", "SetScreenResolutions 1"}));

  viewer->calls.clear();
  exchange(kHost, "|ICHMonRes|800|0");
  EXPECT_EQ(eventCount(), 1);
  exchange(kHost, "|ICHMonRes|800|600");
  EXPECT_EQ(viewer->recorded(), QStringList({"OnChangeMonitorResolution 800x600"}));
  // The same words from a controller do nothing to this side's viewer.
  exchange(kFull, "|MonCHA|3|0|");
  EXPECT_EQ(viewer->host.getNumMonitor(), 2);
}

TEST_F(DisplayCommands, CursorMessagesOnTheControllerSetTheViewersCursor) {
  exchange(kHost, "|Mouse|Position|10|20|OCR_HAND|NoGUI");
  TScreenInfoIcon cursor = viewer->ScreeCursroInfo();
  EXPECT_EQ(cursor.Name, "OCR_HAND");
  EXPECT_EQ(cursor.Position, QPoint(10, 20));
  EXPECT_TRUE(cursor.IconChanged);
  EXPECT_FALSE(viewer->rdpGui);
  EXPECT_FALSE(viewer->altKeyboard);
  exchange(kHost, "|Mouse|Position|11|21|OCR_HAND|GUI|1|1|0|");
  EXPECT_TRUE(viewer->rdpGui);
  EXPECT_TRUE(viewer->altKeyboard);
  EXPECT_TRUE(viewer->capsLock);
  EXPECT_EQ(viewer->ScreeCursroInfo().Position, QPoint(11, 21));
  exchange(kHost, "|Mouse|Other|1|1|");
  EXPECT_EQ(viewer->ScreeCursroInfo().Position, QPoint(11, 21));

  // Custom cursor packets: too short is refused, eleven bytes carry a one-byte image.
  receive(kHost, "6CUSTOM0102");
  EXPECT_EQ(viewer->ScreeCursroInfo().Name, "OCR_HAND");
  receive(kHost, "6CUSTOM0102X");
  cursor = viewer->ScreeCursroInfo();
  EXPECT_EQ(cursor.Name, "CUSTOM");
  EXPECT_EQ(cursor.Img, QByteArray("X"));
  EXPECT_EQ(cursor.IconInfo.xHotspot, 1);
  EXPECT_EQ(cursor.IconInfo.yHotspot, 2);
  EXPECT_EQ(cursor.Position, QPoint(11, 21));
  exchange(kHost, "|Mouse|Position|30|40|CUSTOM|GUI|");
  EXPECT_EQ(viewer->ScreeCursroInfo().Img, QByteArray("X"));
  EXPECT_EQ(viewer->ScreeCursroInfo().Position, QPoint(30, 40));
  // A hot spot that is no number is 0, never negative.
  receive(kHost, "6CUSTOM-1xxYY");
  EXPECT_EQ(viewer->ScreeCursroInfo().IconInfo.xHotspot, 0);
  EXPECT_EQ(viewer->ScreeCursroInfo().IconInfo.yHotspot, 0);
}

}  // namespace
