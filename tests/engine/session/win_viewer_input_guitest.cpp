// What the viewer control sends its host, read from the fake engine's channels: mouse
// and key events turned into input commands, the input path's order and bounds, the
// session's requests, the clipboard, and the key tables behind the key commands.

#include "engine/core/datachannel_framing.h"
#include "tests/engine/session/win_viewer_fixture.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QWheelEvent>

namespace {

const QString kHostId = ViewerFixture::kHostId;

// ---- what an event becomes on the wire --------------------------------------------------------

void mouse(TMRTCWinViewer& v, QEvent::Type type, QPointF pos, Qt::MouseButton button = Qt::LeftButton) {
  // Positions are relative to the panel, the child widget that shows the picture, so the event
  // goes to it and not to the viewer around it.
  QWidget* panel = v.Panel();
  // The last button argument is what is still held after the event: nothing on a release, the
  // button itself on a press. A plain move passes Qt::NoButton, so both arguments are empty then.
  QMouseEvent event(type, pos, panel->mapToGlobal(pos), button,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
  // sendEvent runs the handler before it returns, so the event can live on the stack and a case's
  // events are handled in the order written.
  QCoreApplication::sendEvent(panel, &event);
}

void wheel(TMRTCWinViewer& v, QPointF pos, int delta) {
  QWidget* panel = v.Panel();
  // The pixel delta stays empty and the turn is given as an angle. One notch of a common wheel is
  // 120, and a negative value turns towards the user.
  QWheelEvent event(pos, panel->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(panel, &event);
}

// One key pressed and released on the control, as the windowing system reports it.
void key(TMRTCWinViewer& v, int qtKey, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
         quint32 scanCode = 0, quint32 keysym = 0) {
  // Unlike the mouse helpers, this sends to the viewer itself, which is where key events are
  // taken.
  for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
    // The scan code and the keysym travel as the event's native values. Left at 0 they say
    // nothing, and the key has to be found from the Qt key and the modifiers.
    QKeyEvent event(type, qtKey, modifiers, scanCode, keysym, 0, text);
    QCoreApplication::sendEvent(&v, &event);
  }
}

// One row of the input table: the host's kind and version, what is done to the viewer, and the
// complete list of commands that must come out, in order. An empty list demands silence. The last
// two members have defaults, so that a row names them only when it is about the connection's state
// or about view-only mode.
struct TInputCase {
  const char* name;
  const char* device;
  const char* version;
  std::function<void(ViewerFixture&)> act;
  QStringList expected;
  TPeerConnectionStatus peerStatus = TPeerConnectionStatus::pcCONNECTED;
  bool onlyViewing = false;
};

// These two versions pick the form of the key commands. A PC at kCurrent gets KeySTD, KeySPE,
// KeySYS or PipeDown with a hexadecimal layout; at kOlder it gets the single Key command with the
// layout's short name.
const char* kCurrent = "4.6.0.1";
const char* kOlder = "4.0.7.9";

// The coordinates rely on the zoom of 0.5 that the test body establishes: a panel position divided
// by 0.5 is the host pixel, so (50, 100) becomes 100|200. The size after the position is that of
// the host's desktop.
const TInputCase kInputCases[] = {
    {"LeftClickAtHostPixel961x540", "PC", kCurrent,
     [](ViewerFixture& f) {
       // 480.5 / 0.5 = 961. An odd host pixel lies at half a panel pixel here, so cutting the
       // position to whole numbers before scaling would give 960 instead.
       mouse(*f.viewer, QEvent::MouseButtonPress, {480.5, 270});
       mouse(*f.viewer, QEvent::MouseButtonRelease, {480.5, 270});
     },
     {"|Mouse|Down|961|540|Left|1920|1080|0|0|0", "|Mouse|Up|961|540|Left|1920|1080|0|0|0"}},
    {"RightButtonMoveAndWheelTowardsTheUser", "PC", kCurrent,
     [](ViewerFixture& f) {
       // A move has no button field in its text, whereas a press has one between the position and
       // the desktop's size.
       mouse(*f.viewer, QEvent::MouseMove, {50, 100}, Qt::NoButton);
       mouse(*f.viewer, QEvent::MouseButtonPress, {50, 100}, Qt::RightButton);
       wheel(*f.viewer, {50, 100}, -120);
     },
     {"|Mouse|Move|100|200|1920|1080|0|0|0", "|Mouse|Down|100|200|Right|1920|1080|0|0|0",
      "|Mouse|Wheel|100|200|-120|1920|1080|0|0|0"}},
    {"CurrentHostCharacterKeys", "PC", kCurrent,
     [](ViewerFixture& f) {
       key(*f.viewer, Qt::Key_A, "a");
       // The period is a character too but goes out as KeySPE, with virtual key 190, while
       // letters, digits and the accented letter use KeySTD.
       key(*f.viewer, Qt::Key_Period, ".");
       // The command names the key and the character apart: "!" is typed on the key of 1, so the
       // number is 49 and the text is "!".
       key(*f.viewer, Qt::Key_Exclam, "!", Qt::ShiftModifier);
       // The virtual key comes from the position here: scan code 11 is the key of 2, hence 50,
       // while the text still carries the accented letter.
       key(*f.viewer, Qt::Key_Eacute, QString::fromUtf8("\xC3\xA9"), Qt::NoModifier, 11, 0xE9);
     },
     {"|KeySTD|Down|65|a|00000409", "|KeySTD|Up|65|a|00000409", "|KeySPE|Down|190|.|00000409",
      "|KeySPE|Up|190|.|00000409", "|KeySTD|Down|49|!|00000409", "|KeySTD|Up|49|!|00000409",
      QString::fromUtf8("|KeySTD|Down|50|\xC3\xA9|00000409"), QString::fromUtf8("|KeySTD|Up|50|\xC3\xA9|00000409")}},
    {"CurrentHostSystemKeysAndTheBar", "PC", kCurrent,
     [](ViewerFixture& f) {
       // With no keysym to tell the sides apart, Shift counts as the left one, 160. The next line
       // gives the right key's keysym, 0xFFE2, and gets 161.
       key(*f.viewer, Qt::Key_Shift, "", Qt::ShiftModifier);
       key(*f.viewer, Qt::Key_Shift, "", Qt::ShiftModifier, 62, 0xFFE2);
       key(*f.viewer, Qt::Key_Left, "");
       key(*f.viewer, Qt::Key_F5, "");
       // Tab comes with a text, "\t", yet it must go as a system key without one.
       key(*f.viewer, Qt::Key_Tab, "\t");
       // The bar separates the fields of a command, so it cannot stand in a text field. It has
       // commands of its own, which carry just the key, 220, and the layout.
       key(*f.viewer, Qt::Key_Bar, "|", Qt::ShiftModifier);
       key(*f.viewer, Qt::Key_Pause, "");  // a character key that types nothing: nothing
     },
     {"|KeySYS|Down|160|00000409", "|KeySYS|Up|160|00000409", "|KeySYS|Down|161|00000409",
      "|KeySYS|Up|161|00000409", "|KeySYS|Down|37|00000409", "|KeySYS|Up|37|00000409", "|KeySYS|Down|116|00000409",
      "|KeySYS|Up|116|00000409", "|KeySYS|Down|9|00000409", "|KeySYS|Up|9|00000409", "|PipeDown|220|00000409",
      "|PipeUp|220|00000409"}},
    {"OlderHostKeys", "PC", kOlder,
     [](ViewerFixture& f) {
       key(*f.viewer, Qt::Key_Shift, "", Qt::ShiftModifier);
       key(*f.viewer, Qt::Key_A, "a");
       key(*f.viewer, Qt::Key_Left, "");
       // The keypad's 1 goes as 97, its own virtual key, with an empty text field; the 1 of the
       // main block would be 49.
       key(*f.viewer, Qt::Key_1, "1", Qt::KeypadModifier);  // the keypad's 1 types what another key types
       // The older form leaves the text empty for this letter and sends just the key of its
       // position, 50, whereas "a" keeps its text.
       key(*f.viewer, Qt::Key_Eacute, QString::fromUtf8("\xC3\xA9"), Qt::NoModifier, 11, 0xE9);
     },
     {"|Key|Down|160||US|", "|Key|Up|160||US|", "|Key|Down|65|a|US|", "|Key|Up|65|a|US|", "|Key|Down|37||US|",
      "|Key|Up|37||US|", "|Key|Down|97||US|", "|Key|Up|97||US|", "|Key|Down|50||US|", "|Key|Up|50||US|"}},
    {"AMacTakesTheOlderKeys", "MAC", kCurrent, [](ViewerFixture& f) { key(*f.viewer, Qt::Key_B, "b"); },
     {"|Key|Down|66|b|US|", "|Key|Up|66|b|US|"}},
    {"AHeldKeyRepeatsItsPressOnly", "PC", kCurrent,
     [](ViewerFixture& f) {
       // The first round is the real press. The other two each add a repeated press and a repeated
       // release, as some windowing systems report a held key; only the presses may reach the
       // wire, which makes three Down commands.
       for (bool repeat : {false, true, true}) {
         QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x", repeat);
         QCoreApplication::sendEvent(f.viewer.get(), &press);
         if (!repeat) continue;
         QKeyEvent release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, "x", true);
         QCoreApplication::sendEvent(f.viewer.get(), &release);
       }
       // The release not marked as a repeat is the one that yields the single Up. Dropping it with
       // the others would leave the key held on the host.
       QKeyEvent release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, "x", false);
       QCoreApplication::sendEvent(f.viewer.get(), &release);
     },
     {"|KeySTD|Down|88|x|00000409", "|KeySTD|Down|88|x|00000409", "|KeySTD|Down|88|x|00000409",
      "|KeySTD|Up|88|x|00000409"}},
    {"CtrlAltDelAndTheMouseTrap", "PC", kCurrent,
     [](ViewerFixture& f) {
       f.viewer->SendCtrlAltCanc();
       // The point goes out as given, 10|20, although the zoom is 0.5: this call takes no panel
       // position to be scaled.
       f.viewer->TrapMouseClickPath(QPoint(10, 20));
     },
     {"|SpecialKey|CTRLATLCANC|", "|MouseTrap|10|20|"}},
    {"AViewOnlySessionSendsOnlyTheMouseTrap", "PC", kCurrent,
     [](ViewerFixture& f) {
       // Mouse, key and Ctrl+Alt+Del are all silenced by view-only mode; the trap below is the
       // exception and shows that the channel itself works.
       mouse(*f.viewer, QEvent::MouseButtonPress, {10, 10});
       key(*f.viewer, Qt::Key_A, "a");
       f.viewer->SendCtrlAltCanc();
       f.viewer->TrapMouseClickPath(QPoint(1, 2));
     },
     {"|MouseTrap|1|2|"}, TPeerConnectionStatus::pcCONNECTED, true},
    {"ASettledConnectionIsConnected", "PC", kCurrent, [](ViewerFixture& f) { key(*f.viewer, Qt::Key_A, "a"); },
     {"|KeySTD|Down|65|a|00000409", "|KeySTD|Up|65|a|00000409"}, TPeerConnectionStatus::pcCOMPLETED},
    {"AConnectingPeerGetsNoInput", "PC", kCurrent,
     [](ViewerFixture& f) {
       mouse(*f.viewer, QEvent::MouseButtonPress, {10, 10});
       key(*f.viewer, Qt::Key_A, "a");
     },
     {}, TPeerConnectionStatus::pcCONNECTING},
};

// Holds no state of its own: each case builds its own ViewerFixture in the test body, so nothing
// held or queued passes from one case to the next.
class WinViewerInput : public ::testing::TestWithParam<TInputCase> {};

TEST_P(WinViewerInput, ArrivesAsTheWireTexts) {
  const TInputCase& c = GetParam();
  ViewerFixture f(c.device, c.version);
  TMRTCWinViewer& v = *f.viewer;
  v.show();
  // The desktop's size must be known before any mouse event, since both the scaling and the last
  // fields of the mouse commands come from it.
  v.SetDesktop(1920, 1080);
  v.SetStatus(ViewerStatus::Connected);
  QCoreApplication::processEvents();
  // All expected mouse coordinates assume this factor. The assertion stops the case here, so that
  // a layout problem is not mistaken for wrong commands.
  ASSERT_DOUBLE_EQ(v.Panel()->ZoomFactor(), 0.5);
  f.connectPeer(c.peerStatus);
  // View-only mode is set before the case acts, because it decides whether an event becomes a
  // command at all.
  v.SetOnlyViewing(c.onlyViewing);
  c.act(f);
  QCoreApplication::processEvents();
  // The whole list is compared, so an extra command, a missing one or a changed order fails alike.
  EXPECT_EQ(f.sentInput(), c.expected);
}

// The row's name becomes part of the test's name, so names must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Events, WinViewerInput, ::testing::ValuesIn(kInputCases),
                         [](const ::testing::TestParamInfo<TInputCase>& info) { return std::string(info.param.name); });

TEST(WinViewerInputEvents, ClicksAreReportedOnTheGuiThreadAfterTheyWereSent) {
  ViewerFixture f;
  f.connectPeer();
  TMRTCWinViewer& v = *f.viewer;
  QStringList clicks;
  v.OnMouseClick = [&](Qt::MouseButton, Qt::KeyboardModifiers, int x, int y, TActionMouseClick action) {
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    // The packet count is taken inside the handler. "after 1" for the press proves that its
    // command had already gone out when the click was reported.
    clicks << QString("%1 %2,%3 after %4").arg(action == TActionMouseClick::MC_Down ? "down" : "up").arg(x).arg(y).arg(
        f.session.sentPackets(kHostId, '3', MRTCChannelLabels::kDesktopEvents).size());
  };
  v.SendMouseDown(Qt::LeftButton, Qt::NoModifier, 5, 6);
  v.SendMouseUp(Qt::LeftButton, Qt::NoModifier, 5, 6);
  // No events are processed in between, so both reports must have been made before the calls
  // returned.
  EXPECT_EQ(clicks, QStringList({"down 5,6 after 1", "up 5,6 after 2"}));
  // Without a connected peer there is nothing to report.
  f.connectPeer(TPeerConnectionStatus::pcDISCONNECTED);
  v.SendMouseDown(Qt::LeftButton, Qt::NoModifier, 5, 6);
  EXPECT_EQ(clicks.size(), 2);
}

// ---- the input path ---------------------------------------------------------------------------

TEST(WinViewerInputPath, PacketsThePeerCannotTakeYetWaitInOrderOffTheGuiThread) {
  ViewerFixture f;
  TMRTCWinViewer& v = *f.viewer;
  f.connectPeer();
  {
    // The flag is shared with the thread that sends, so it is changed under the engine's lock. The
    // block ends the lock before the viewer is used again.
    std::lock_guard<std::recursive_mutex> g(f.session.engine.lock);
    f.session.engine.sendAccepts = false;
  }
  // True means that the command was accepted for sending, not that it has left: the engine takes
  // nothing at this point.
  EXPECT_TRUE(v.SendDesktopEvent("A"));
  EXPECT_TRUE(v.SendDesktopEvent("B"));
  // The user-interface thread did not wait: nothing went out, and both wait.
  EXPECT_TRUE(f.session.sentPackets(kHostId, '3', MRTCChannelLabels::kDesktopEvents).isEmpty());
  f.connectPeer(TPeerConnectionStatus::pcCHECKING);  // the connection is settling again
  EXPECT_TRUE(v.SendDesktopEvent("C"));
  {
    std::lock_guard<std::recursive_mutex> g(f.session.engine.lock);
    f.session.engine.sendAccepts = true;
  }
  f.connectPeer();
  EXPECT_TRUE(v.SendDesktopEvent("D"));  // behind what waits, never before it
  EXPECT_EQ(f.sentInput(), QStringList({"A", "B", "C", "D"}));
  EXPECT_TRUE(v.SendDesktopEvent("E"));
  EXPECT_EQ(f.sentInput(), QStringList({"A", "B", "C", "D", "E"}));

  // A peer that fails drops what waits; a failed or missing peer refuses at once.
  {
    std::lock_guard<std::recursive_mutex> g(f.session.engine.lock);
    f.session.engine.sendAccepts = false;
  }
  EXPECT_TRUE(v.SendDesktopEvent("F"));
  f.connectPeer(TPeerConnectionStatus::pcFAILED);
  // The queue must have dropped F before the engine accepts again and the peer is reconnected.
  // Without this wait F could still be queued then and go out ahead of H.
  v.WaitForSends();
  EXPECT_FALSE(v.SendDesktopEvent("G"));
  {
    std::lock_guard<std::recursive_mutex> g(f.session.engine.lock);
    f.session.engine.sendAccepts = true;
  }
  f.connectPeer();
  EXPECT_TRUE(v.SendDesktopEvent("H"));
  // F was accepted and then dropped, G was refused; neither may turn up once the connection is
  // back.
  EXPECT_EQ(f.sentInput(), QStringList({"A", "B", "C", "D", "E", "H"}));
  v.SetPeer(nullptr);
  EXPECT_FALSE(v.SendDesktopEvent("I"));
}

// ---- requests to the host -----------------------------------------------------------------

struct TCommandCase {
  const char* name;
  std::function<void(TMRTCWinViewer&)> act;
  QStringList expected;
  const char* device = "PC";
};

// Each row runs twice, with a connected peer and then with none, so its actions must be repeatable
// on the same viewer.
const TCommandCase kCommandCases[] = {
    {"QualityHighest", [](TMRTCWinViewer& v) { v.SendChangeVideoQuality(TMRTCVideoQualty::VQ_Highest); },
     {"|CVQuality|VQ_Highest|"}},
    {"QualityLowerAndMedium",
     [](TMRTCWinViewer& v) {
       v.SendChangeVideoQuality(TMRTCVideoQualty::VQ_Lower);
       v.SendChangeVideoQuality(TMRTCVideoQualty::VQ_Medium);
       // VQ_NONE is no quality to ask for: three calls, two commands.
       v.SendChangeVideoQuality(TMRTCVideoQualty::VQ_NONE);
     },
     {"|CVQuality|VQ_Lower|", "|CVQuality|VQ_Medium|"}},
    {"AnotherMonitorOnlyWhenItDiffers",
     [](TMRTCWinViewer& v) {
       // Monitor 0 is the active one at the start, so asking for it sends nothing, while asking
       // for 1 does.
       v.RequestChangetActiveMonitor(0);
       v.RequestChangetActiveMonitor(1);
     },
     {"|ChangeActiveMonitor|1|"}},
    {"AResolutionOfTheActiveMonitor",
     [](TMRTCWinViewer& v) {
       // The active monitor ends up as the last field of the resolution command, after the two
       // parts of the chosen resolution; 1 differs from the initial 0 and so proves that it is
       // read.
       v.SetActiveMonitor(1);
       v.ChangeScreenResolution({"3", "1920x1080"});
     },
     {"|CHSRes|3|1920x1080|1|"}},
    {"ResolutionsRightsAndTheScreenState",
     [](TMRTCWinViewer& v) {
       v.QueryGUIStatus();  // straight to the peer; the two guarded requests follow in order
       v.RequestMonitorResolutions();
       v.RequestControlRights();
     },
     {"|QGUIS|", "|RMonRes|", "|RERIGHTS|"}},
    {"RestartsAndUpdate",
     [](TMRTCWinViewer& v) {
       v.SendAutoUpdate();
       v.SendRebootRemote();
       v.SendRebootPC();
     },
     {"|Exec|CAutoUpdate|", "|Exec|CReboot|", "|Exec|CRebPC|"}},
    {"ClipboardRequests",
     [](TMRTCWinViewer& v) {
       v.GetClipBoard();
       v.SendReadClipbrdSignal();
     },
     {"|GetClip|", "|RECBR|"}},
    {"DeviceKeysOfAPhone",
     [](TMRTCWinViewer& v) {
       v.SendBackToDevice();
       v.SendHomeToDevice();
       v.SendLockToDevice();
       v.SendPowerToDevice();
       v.SendSettingsToDevice();
       v.SendRecentsToDevice();
     },
     {"|backdc|", "|homedc|", "|lockdc|", "|powerdc|", "|settingsdc|", "|recentsdc|"}, "ADR"},
    {"NoDeviceKeysForAComputer",
     [](TMRTCWinViewer& v) {
       v.SendBackToDevice();
       v.SendHomeToDevice();
     },
     {}, "MAC"},
};

class WinViewerCommands : public ::testing::TestWithParam<TCommandCase> {};

TEST_P(WinViewerCommands, SendTheirTexts) {
  const TCommandCase& c = GetParam();
  ViewerFixture f(c.device);
  f.connectPeer();
  c.act(*f.viewer);
  EXPECT_EQ(f.sentTexts(), c.expected);
  // Without a peer every one of them sends nothing.
  f.session.clearSent();
  f.viewer->SetPeer(nullptr);
  // The first run may have left another monitor active. Back at 0, a request for monitor 1 is a
  // real change again, and the missing peer is what keeps it silent.
  f.viewer->SetActiveMonitor(0);
  c.act(*f.viewer);
  EXPECT_TRUE(f.sentTexts().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Requests, WinViewerCommands, ::testing::ValuesIn(kCommandCases),
                         [](const ::testing::TestParamInfo<TCommandCase>& info) { return std::string(info.param.name); });

TEST(WinViewerCommandsChat, AChatLineGoesAsUtf8) {
  ViewerFixture f;
  f.connectPeer();
  // Characters of one and of three bytes in UTF-8, none of which may be lost or replaced on the
  // way.
  const QString line = QString::fromUtf8("ciao \xE2\x82\xAC \xE4\xBD\xA0");
  f.viewer->SendChatMessage(line);
  const QList<QByteArray> chat = f.session.sentPackets(kHostId, '5');
  ASSERT_EQ(chat.size(), 1);
  EXPECT_EQ(chat.first(), line.toUtf8());
}

// ---- clipboard --------------------------------------------------------------------------------

TEST(WinViewerClipboard, TextAndFilesGoInTheEncodingTheHostReads) {
  ViewerFixture f;
  f.connectPeer();
  QClipboard* clipboard = QGuiApplication::clipboard();
  ASSERT_NE(clipboard, nullptr);

  // A current host takes a long text in pieces of UTF-16LE.
  const QString text = QString::fromUtf8("caf\xC3\xA9 ") + QString(40000, QChar('x'));
  clipboard->setText(text);
  f.viewer->SendClipBoard();
  // The clipboard is sent away from this thread, so the packets may be read only after the sends
  // are done.
  f.viewer->WaitForSends();
  QByteArray joined;
  const QList<QByteArray> pieces = f.session.sentPackets(kHostId, MRTCFraming::kTypeClipboardPiece);
  // The text has 5 + 40000 = 40005 UTF-16 units, or 80010 bytes, which takes two pieces.
  ASSERT_EQ(pieces.size(), 2);
  for (int i = 0; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    // Three bytes head every piece: E between two NULs on the last, C on those before it. The
    // length is passed explicitly because the literal begins with a NUL and would otherwise give
    // an empty array.
    EXPECT_EQ(pieces[i].left(3), QByteArray(last ? "\0E\0" : "\0C\0", 3));
    joined += pieces[i].mid(3);
  }
  // The pieces are joined before decoding, so the check does not depend on where the text was cut.
  EXPECT_EQ(MRTCFraming::FromUtf16LE(joined), text);

  // Files: a folder is marked by a dot; the list ends with two NULs, in UTF-16LE.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.filePath("Data");
  const QString file = dir.filePath("a.txt");
  ASSERT_TRUE(QDir().mkpath(folder));
  // The file may be empty but has to exist, since a name that cannot be examined stops the list.
  QFile(file).open(QIODevice::WriteOnly);
  auto* mime = new QMimeData;
  mime->setUrls({QUrl::fromLocalFile(folder), QUrl::fromLocalFile(file)});
  // The clipboard takes ownership of the mime data, so it is not deleted here.
  clipboard->setMimeData(mime);
  f.session.clearSent();
  f.viewer->SendClipBoard();
  f.viewer->WaitForSends();
  const QList<QByteArray> lists = f.session.sentPackets(kHostId, MRTCFraming::kTypeClipboardHDROP);
  ASSERT_EQ(lists.size(), 1);
  const QString expected = "." + folder + QChar(0) + file + QChar(0) + QChar(0);
  EXPECT_EQ(MRTCFraming::FromUtf16LE(lists.first()), expected);
  // Qt reports a list of URLs as text too, so testing for text first would send the paths a second
  // time.
  EXPECT_TRUE(f.session.sentPackets(kHostId, MRTCFraming::kTypeClipboardPiece).isEmpty())
      << "the paths of copied files are not sent as text as well";

  // A name that cannot be examined stops the list.
  auto* gone = new QMimeData;
  // The good file comes first on purpose: the missing second one must suppress the whole list, not
  // merely shorten it.
  gone->setUrls({QUrl::fromLocalFile(file), QUrl::fromLocalFile(dir.filePath("missing"))});
  clipboard->setMimeData(gone);
  f.session.clearSent();
  f.viewer->SendClipBoard();
  f.viewer->WaitForSends();
  EXPECT_TRUE(f.session.sentPackets(kHostId, MRTCFraming::kTypeClipboardHDROP).isEmpty());
}

TEST(WinViewerClipboard, AnOlderHostGetsTheTextAsItReadsIt) {
  ViewerFixture f;
  f.peer->SetFullversionRemote(40301001);
  f.connectPeer();
  // Two letters outside ASCII, so that a wrong encoding shows in the comparison.
  const QString text = QString::fromUtf8("gr\xC3\xBC\xC3\x9F");
  QGuiApplication::clipboard()->setText(text);
  f.viewer->SendClipBoard();
  f.viewer->WaitForSends();
  const QList<QByteArray> packets = f.session.sentPackets(kHostId, MRTCFraming::kTypeClipboard);
  ASSERT_EQ(packets.size(), 1);
  // The first byte is not part of the text and is skipped; the decoder is given the same version
  // as the peer, since the encoding depends on it.
  EXPECT_EQ(MRTCFraming::DecodeClipboardText(packets.first().mid(1), 40301001), text);
}

// ---- the key tables ---------------------------------------------------------------------------

TEST(WinViewerKeys, VirtualKeysFollowTheLayoutForLettersAndThePositionForTheRest) {
  struct TCase {
    int qtKey;
    Qt::KeyboardModifiers modifiers;
    quint32 keysym, scanCode;
    uint16_t vk;
  };
  // Where native values are given, a letter follows what is typed: scan code 24 with "a" gives
  // 0x41, not the 0x51 of Q. Other characters follow the position: "&" on scan code 10 gives 0x31,
  // the key of 1. Keysyms tell left from right, 0xFFE1 giving 0xA0 and 0xFFE2 giving 0xA1. An
  // unknown key gives 0.
  const TCase cases[] = {
      {Qt::Key_A, Qt::NoModifier, 0, 0, 0x41},
      {Qt::Key_A, Qt::NoModifier, 0x61, 24, 0x41},           // AZERTY: the key at Q's place types "a"
      {Qt::Key_Exclam, Qt::ShiftModifier, 0x21, 10, 0x31},   // "!" is typed on the key of 1
      {Qt::Key_Exclam, Qt::ShiftModifier, 0, 0, 0x31},
      {Qt::Key_Ampersand, Qt::NoModifier, 0x26, 10, 0x31},   // AZERTY: the same key unshifted
      {Qt::Key_Odiaeresis, Qt::NoModifier, 0xF6, 47, 0xBA},  // German: the key right of L
      {Qt::Key_1, Qt::KeypadModifier, 0xFFB1, 87, 0x61},
      {Qt::Key_Shift, Qt::ShiftModifier, 0xFFE1, 50, 0xA0},
      {Qt::Key_Shift, Qt::ShiftModifier, 0xFFE2, 62, 0xA1},
      {Qt::Key_Control, Qt::ControlModifier, 0xFFE4, 105, 0xA3},
      {Qt::Key_AltGr, Qt::NoModifier, 0xFE03, 108, 0xA5},
      {Qt::Key_Meta, Qt::MetaModifier, 0xFFEB, 133, 0x5B},
      {Qt::Key_F12, Qt::NoModifier, 0, 0, 0x7B},
      {Qt::Key_Delete, Qt::NoModifier, 0, 0, 0x2E},
      {Qt::Key_unknown, Qt::NoModifier, 0, 0, 0},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(VirtualKeyFromQtKey(c.qtKey, c.modifiers, c.keysym, c.scanCode), c.vk)
        << "Qt key 0x" << std::hex << c.qtKey << " scan " << std::dec << c.scanCode;
}

TEST(WinViewerKeys, HostGenerationAndTheEightBitTexts) {
  struct TCase {
    const char* device;
    const char* version;
    bool current;
  };
  const TCase cases[] = {{"PC", "4.0.7.9", false}, {"PC", "4.0.8.0", true},  {"PC", "4.1.0.0", true},
                         {"PC", "4.2", false},     {"MAC", "4.6.0.1", false}, {"PC", "x.y.z.w", false}};
  for (const TCase& c : cases)
    EXPECT_EQ(IsCurrentHostGeneration(c.device, c.version), c.current) << c.device << " " << c.version;
  // The accented letter and the euro sign survive the eight-bit text. The Cyrillic letter and the
  // emoji turn into one question mark each, although the emoji takes two UTF-16 units.
  EXPECT_EQ(ToAnsiRoundTrip(QString::fromUtf8("a\xC3\xA9\xE2\x82\xAC\xD0\xB6\xF0\x9F\x98\x80")),
            QString::fromUtf8("a\xC3\xA9\xE2\x82\xAC??"));
}

}  // namespace
