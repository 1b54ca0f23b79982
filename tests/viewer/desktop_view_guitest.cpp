// The viewer window with its own engine: peer messages that come before the engine is set up
// are kept in order and create the host's peer once; the close runs once.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QRegularExpression>
#include <limits>
#include <QLabel>
#include <QtTest/qtestspontaneevent.h>
#include <thread>

#include "engine/core/host_pc.h"
#include "engine/core/videorec_binding.h"

#include "engine/core/webrtc_client.h"
#include "foundation/json_message.h"
#include "foundation/message_unit.h"
#include "foundation/themed_icon.h"
#include "foundation/language.h"
#include "engine/core/video_quality.h"
#include "engine/session/win_viewer.h"
#include "tests/viewer/viewer_test_support.h"
#include "viewer/desktop_toolbar.h"
#include "viewer/connection_info.h"
#include "viewer/desktop_view.h"
#include "viewer/viewer_info_panel.h"
#include "viewer/pipe_server.h"
#include "viewer/session_note_dialog.h"

inline void PrintTo(const QByteArray& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using viewertest::pumpUntil;
using viewertest::ScriptedMainProgram;

class DesktopView : public ::testing::Test {
 protected:
  void SetUp() override {
    viewertest::guiApp();
    ASSERT_TRUE(home.isValid());
    viewertest::setUpWindowGlobals(home.path());
    GV_Viewer().GV_OwnPID = 5151;
  }
  void TearDown() override {
    qunsetenv("MORVANE_HOME");
    GV_HelloReceived = false;
  }
  QTemporaryDir home;
};

TEST_F(DesktopView, EarlyPeerMessagesWaitForTheEngineAndCreateThePeerOnce) {
  QList<int> ended;
  TDesktopView view([&](int code) { ended << code; });
  ScriptedMainProgram main;
  ASSERT_TRUE(main.connectTo(view.PipeServer()->PipeName()));
  ASSERT_TRUE(pumpUntil([&] { return view.PipeServer()->FatherPipeID() >= 0; }));

  const QByteArray candidate =
      R"({"msg":"message","from":"987654321","type":"candidate","device":"PC",)"
      R"("payload":{"id":"0","label":"0","candidate":"candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host"}})";
  view.DoOnPeerMessage(R"({"msg":"message","from":"987654321","type":"init","device":"PC","computer_name":"office"})");
  view.DoOnPeerMessage(candidate);
  EXPECT_EQ(view.Viewer()->Peer(), nullptr);  // nothing before the engine runs

  view.InitializeWindow();
  ASSERT_NE(view.Viewer()->Peer(), nullptr);
  EXPECT_EQ(view.Viewer()->HostPC().getPCName(), "office");
  EXPECT_EQ(view.Viewer()->Status(), ViewerStatus::Connecting);
  view.DoOnPeerMessage(candidate);
  ASSERT_TRUE(main.waitForLines(1));
  pumpUntil([] { return false; }, 100);
  // INITCON once: the peer was created once; it is not awaited.
  int initcon = 0;
  for (const QByteArray& l : main.lines) initcon += l.contains("INITCON") ? 1 : 0;
  EXPECT_EQ(initcon, 1);
  EXPECT_TRUE(ended.isEmpty());
}

// The window hands the session component the recorder library the main program put into the
// data folder, and the main program's wish for an automatic recording to the viewer control;
// without either, the recording buttons and the automatic recording can never work.
TEST_F(DesktopView, InitializeWindowLoadsTheRecorderAndTakesTheAutomaticRecordingWish) {
  const QString programData = home.path() + "/programdata/MorvaneRemote/";
  ASSERT_TRUE(QDir().mkpath(programData));
  ASSERT_TRUE(QFile::copy(qEnvironmentVariable("MORVANE_BIN_DIR") + "/libKOVRVideoRec.so",
                          programData + "libKOVRVideoRec.so"));
  GV_Viewer().GV_ProgramDataFolder = programData;
  GV_Viewer().GV_VideoRecorderLibrary = programData + "libKOVRVideoRec.so";
  GV_ViewerSession().autoRecordingSession = true;
  TDesktopView view([](int) {});
  EXPECT_FALSE(view.Viewer()->AutoStartRecording());
  view.InitializeWindow();
  EXPECT_TRUE(TVideoRecClass::IsBound());
  EXPECT_EQ(TVideoRecClass::LibraryFolder(), programData);
  EXPECT_TRUE(view.Viewer()->AutoStartRecording());
}

TEST_F(DesktopView, AClickOnTheRemoteScreenFoldsTheToolbarAway) {
  GV_Viewer().GV_Device = "PC";
  TDesktopView view([](int) {});
  view.Viewer()->HostPC().setDevice("PC");
  view.resize(800, 500);
  view.show();
  view.Toolbar()->FullViewMenuButtonClick();
  ASSERT_FALSE(view.Toolbar()->CollapsedMenu());
  QWidget* panel = view.Viewer()->Panel();
  ASSERT_NE(panel, nullptr);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), panel->mapToGlobal(QPointF(10, 10)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(panel, &press);
  EXPECT_TRUE(view.Toolbar()->CollapsedMenu());
  GV_Viewer().GV_Device.clear();
}

// Every control of the toolbar can be clicked where it is drawn: the widget at its centre is
// the control itself and the control lies inside the window, with the toolbar folded and out,
// in the window, in full screen and back from it. The full-screen button once lay over all but
// six pixels of the menu button, the only way to the toolbar, and the window's information
// panel over the full-screen button once it had left the top edge.
TEST_F(DesktopView, NoToolbarControlCoversAnother) {
  enum class Screen { Windowed, Full, BackFromFull };
  const struct {
    const char* device;
    Screen screen;
  } rows[] = {{"PC", Screen::Windowed},  {"PC", Screen::Full},  {"PC", Screen::BackFromFull},
              {"ADR", Screen::Windowed}, {"ADR", Screen::Full}, {"IOS", Screen::Windowed},
              {"IOS", Screen::Full}};
  const QSize windowed(800, 500);
  for (const auto& row : rows)
    for (const bool expanded : {false, true}) {
      const char* screenName[] = {"windowed", "full", "back"};
      const QString name = QStringLiteral("%1_%2_%3")
                               .arg(QLatin1String(row.device), QLatin1String(screenName[int(row.screen)]),
                                    QLatin1String(expanded ? "expanded" : "collapsed"));
      SCOPED_TRACE(name.toStdString());
      GV_Viewer().GV_Device = row.device;
      TDesktopView view([](int) {});
      view.Viewer()->HostPC().setDevice(row.device);
      view.resize(windowed);
      view.show();
      view.Toolbar()->InitializeUpdateForm();
      ASSERT_TRUE(pumpUntil([&] { return view.size() == windowed; }));
      auto* fullScreen = qobject_cast<QAbstractButton*>(view.Toolbar()->Control("butFVFullScreen"));
      auto* menu = qobject_cast<QAbstractButton*>(view.Toolbar()->Control("FullViewMenuButton"));
      ASSERT_TRUE(fullScreen && menu);
      if (row.screen != Screen::Windowed) {
        fullScreen->click();
        ASSERT_TRUE(pumpUntil([&] { return view.isFullScreen() && view.size() != windowed; }));
      }
      if (row.screen == Screen::BackFromFull) {
        fullScreen->click();
        ASSERT_TRUE(pumpUntil([&] { return !view.isFullScreen() && view.size() == windowed; }));
      }
      pumpUntil([] { return false; }, 50);  // the resize of the window folds the toolbar
      if (expanded) menu->click();
      ASSERT_EQ(view.Toolbar()->CollapsedMenu(), !expanded);

      QList<QWidget*> controls{fullScreen, menu};
      if (expanded)
        for (QAbstractButton* b : view.Toolbar()->ToolbarFor(row.device)->findChildren<QAbstractButton*>())
          controls << b;
      for (QWidget* control : controls) {
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_TRUE(control->isVisible());
        const QRect place(control->mapTo(&view, QPoint(0, 0)), control->size());
        EXPECT_TRUE(view.rect().contains(place)) << "outside the window";
        const QWidget* top = view.childAt(place.center());
        EXPECT_EQ(top, control) << "covered by " << (top ? top->objectName().toStdString() : "nothing");
      }
      if (QLatin1String(row.device) == QLatin1String("PC")) {
        const QString folder = qEnvironmentVariable("MORVANE_BUILD_DIR") + "/screenshots";
        QDir().mkpath(folder);
        view.grab().save(folder + "/viewer_toolbar_" + name + ".png");
      }
    }
  GV_Viewer().GV_Device.clear();
}

// True when the icon draws something at the size the button shows it.
bool drawsSomething(const QIcon& icon, const QSize& size) {
  const QImage image = icon.pixmap(size).toImage();
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) > 0) return true;
  return false;
}

// Every button of every device's toolbar, the menu and the full-screen button show an image
// and no letter, with the desktop's icon theme and with no theme at all (our own drawings);
// with the theme the images are the theme's. The buttons once showed the first letter of
// their hint, and the full-screen and menu buttons signs that most fonts draw as a box.
TEST_F(DesktopView, EveryToolbarButtonShowsAnImage) {
  themedIcon("go-up");  // the program's own choice of theme and folders, as it makes it
  const QStringList themePaths = QIcon::themeSearchPaths();
  const QStringList fallbackPaths = QIcon::fallbackSearchPaths();
  for (const bool withTheme : {true, false}) {
    SCOPED_TRACE(withTheme ? "with the icon theme" : "with no icon theme");
    if (withTheme && !QFile::exists("/usr/share/icons/Adwaita/index.theme")) continue;
    QIcon::setThemeSearchPaths(withTheme ? themePaths : QStringList());
    QIcon::setFallbackSearchPaths(withTheme ? fallbackPaths : QStringList());
    for (const char* device : {"PC", "ADR", "IOS"}) {
      SCOPED_TRACE(device);
      GV_Viewer().GV_Device = device;
      TDesktopView view([](int) {});
      view.Viewer()->HostPC().setDevice(device);
      view.resize(800, 560);
      view.show();
      view.Toolbar()->InitializeUpdateForm();
      auto* menu = qobject_cast<QAbstractButton*>(view.Toolbar()->Control("FullViewMenuButton"));
      ASSERT_NE(menu, nullptr);
      menu->click();
      QList<QAbstractButton*> buttons = view.Toolbar()->ToolbarFor(device)->findChildren<QAbstractButton*>();
      ASSERT_FALSE(buttons.isEmpty());
      buttons << menu << qobject_cast<QAbstractButton*>(view.Toolbar()->Control("butFVFullScreen"));
      for (QAbstractButton* b : buttons) {
        SCOPED_TRACE(b->objectName().toStdString());
        EXPECT_TRUE(b->text().isEmpty()) << "caption " << b->text().toStdString();
        EXPECT_FALSE(b->toolTip().isEmpty());
        EXPECT_TRUE(drawsSomething(b->icon(), b->iconSize()));
        // A theme icon carries its name; our own drawings are plain files.
        EXPECT_EQ(!b->icon().name().isEmpty(), withTheme);
      }
      const QString folder = qEnvironmentVariable("MORVANE_BUILD_DIR") + "/screenshots";
      QDir().mkpath(folder);
      view.grab().save(folder + "/viewer_images_" + (withTheme ? "theme_" : "own_") + device + ".png");
    }
  }
  QIcon::setThemeSearchPaths(themePaths);
  QIcon::setFallbackSearchPaths(fallbackPaths);
  GV_Viewer().GV_Device.clear();
}

// A screenshot tells where it went or why there is none in a line over the window that goes
// by itself, never in a box: a modal box once took the next press of the toolbar.
TEST_F(DesktopView, ScreenshotTellsWithoutABox) {
  GV_Viewer().GV_Device = "PC";
  GV_ViewerSession().localSnapshotsPath = home.path() + "/shots/";
  TDesktopView view([](int) {});
  view.Viewer()->HostPC().setDevice("PC");
  view.resize(800, 500);
  view.show();
  view.Toolbar()->InitializeUpdateForm();
  auto* menu = qobject_cast<QAbstractButton*>(view.Toolbar()->Control("FullViewMenuButton"));
  ASSERT_NE(menu, nullptr);
  menu->click();
  auto* shot = view.Toolbar()->ToolbarFor("PC")->findChild<QAbstractButton*>("scGPCharGlyphButton_ScrennShot");
  ASSERT_NE(shot, nullptr);
  QWidget* modalSeen = nullptr;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (QWidget* m = QApplication::activeModalWidget()) {
      modalSeen = m;
      m->close();
    }
  });
  watcher.start(10);
  shot->click();
  pumpUntil([] { return false; }, 100);
  watcher.stop();
  EXPECT_EQ(modalSeen, nullptr);
  QLabel* notice = view.PassingNotice();
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->text(), "No screenshot was saved: the remote screen is not shown yet");
  EXPECT_TRUE(notice->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_TRUE(view.rect().contains(notice->geometry()));
  // The screenshot folded the toolbar; the very next press brings it back.
  ASSERT_TRUE(view.Toolbar()->CollapsedMenu());
  menu->click();
  EXPECT_FALSE(view.Toolbar()->CollapsedMenu());
  const QString folder = qEnvironmentVariable("MORVANE_BUILD_DIR") + "/screenshots";
  QDir().mkpath(folder);
  view.grab().save(folder + "/viewer_screenshot_notice.png");
  // It goes by itself.
  EXPECT_TRUE(pumpUntil([&] { return !notice->isVisible(); }, TDesktopView::kPassingNoticeMs + 10000));
  GV_Viewer().GV_Device.clear();
}

TEST_F(DesktopView, CloseRunsOnceEvenWhenDisextComesDuringItsWait) {
  QList<int> ended;
  TDesktopView view([&](int code) { ended << code; });
  ScriptedMainProgram main;
  ASSERT_TRUE(main.connectTo(view.PipeServer()->PipeName()));
  ASSERT_TRUE(pumpUntil([&] { return view.PipeServer()->FatherPipeID() >= 0; }));
  QObject::connect(&main.socket, &QLocalSocket::readyRead, [&] {
    if (main.lines.size() == 1 && main.lines.first().contains("DISTOHOST")) {
      main.send(R"({"command":"DISEXT"})");
      main.send(R"({"command":"ACTDONE"})");
    }
  });
  view.CloseConnectionAndApp(false, true, false);
  EXPECT_TRUE(view.Closing());
  pumpUntil([] { return false; }, 200);
  QStringList words;
  for (const QByteArray& l : main.lines) words << QString::fromUtf8(l).section('"', 3, 3);
  EXPECT_EQ(words, (QStringList{"DISTOHOST", "GOFOGRD", "INVCON"}));
  EXPECT_TRUE(ended.isEmpty());
}

// The user closes the window with its close button: asked first, and on Yes the session ends
// as the program's own end does (the host told through the main program); on No the window
// stays. A close the program makes itself is not asked about and sends nothing.
TEST_F(DesktopView, UsersCloseAsksAndEndsTheSession) {
  struct Case {
    const char* name;
    bool byUser;
    bool yes;
    bool asked;
    bool accepted;
    QStringList words;
  };
  const Case cases[] = {
      {"user says yes", true, true, true, false, {"DISTOHOST", "GOFOGRD"}},
      {"user says no", true, false, true, false, {}},
      {"program's own close", false, false, false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QList<int> ended;
    TDesktopView view([&](int code) { ended << code; });
    ScriptedMainProgram main;
    ASSERT_TRUE(main.connectTo(view.PipeServer()->PipeName()));
    ASSERT_TRUE(pumpUntil([&] { return view.PipeServer()->FatherPipeID() >= 0; }));
    QObject::connect(&main.socket, &QLocalSocket::readyRead, [&] {
      if (!main.lines.isEmpty() && main.lines.last().contains("DISTOHOST")) main.send(R"({"command":"ACTDONE"})");
    });
    bool asked = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
      // The main program's question box, not a plain one of the toolkit.
      if (auto* box = dynamic_cast<TMessageForm*>(QApplication::activeModalWidget())) {
        asked = box->Kind() == TMessageKind::Question && box->MessageLabel->text() == "Close the remote connection ?";
        (c.yes ? box->OkButton : box->btnAnnulla)->click();
      }
    });
    driver.start(20);
    QCloseEvent close;
    // Delivered as the window system delivers it (sendEvent would take the mark away).
    if (c.byUser) QSpontaneKeyEvent::setSpontaneous(&close);
    QCoreApplication::instance()->notify(&view, &close);
    EXPECT_EQ(close.isAccepted(), c.accepted);
    pumpUntil([&] { return asked && (c.words.isEmpty() || main.lines.size() >= c.words.size()); }, 3000);
    pumpUntil([] { return false; }, 200);
    driver.stop();
    QStringList words;
    for (const QByteArray& l : main.lines) words << QString::fromUtf8(l).section('"', 3, 3);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(words, c.words);
    EXPECT_EQ(view.Closing(), !c.words.isEmpty());
    EXPECT_TRUE(ended.isEmpty());
  }
}

// The session note at the close: Add with "do not prompt again" sends DISNOTE after the
// dialog and then ADDNOTE; Cancel with the box checked sends DISNOTE and no note.
TEST_F(DesktopView, SessionNoteAtTheClose) {
  struct Case {
    bool add;
    QStringList words;
    QString shown;
  };
  const Case cases[] = {
      {true, {"DISTOHOST", "DISNOTE", "ADDNOTE", "GOFOGRD"}, "The note has been added successfully!"},
      {false, {"DISTOHOST", "DISNOTE", "GOFOGRD"}, ""},
  };
  for (const Case& c : cases) {
    GV_ViewerSession().GV_PromptForNote = true;
    TDesktopView view([](int) {});
    view.Viewer()->SetSessionId("S-1");
    ScriptedMainProgram main;
    ASSERT_TRUE(main.connectTo(view.PipeServer()->PipeName()));
    ASSERT_TRUE(pumpUntil([&] { return view.PipeServer()->FatherPipeID() >= 0; }));
    QObject::connect(&main.socket, &QLocalSocket::readyRead, [&] {
      const QByteArray last = main.lines.isEmpty() ? QByteArray() : main.lines.last();
      if (last.contains("DISTOHOST")) main.send(R"({"command":"ACTDONE"})");
      if (last.contains("ADDNOTE")) main.send(R"({"command":"ACTDONE","note_success":"1"})");
    });
    QString shown;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* note = dynamic_cast<TForm_SessionNote*>(modal)) {
        note->scRichEdit_SessionNote->setPlainText("fixed the printer");
        note->scGPCheckBox_DoNotPrompt->setChecked(true);
        (c.add ? note->btnOK : note->btnAnnulla)->click();
      } else if (auto* box = dynamic_cast<TMessageForm*>(modal)) {
        shown = box->MessageLabel->text();
        box->OkButton->click();
      }
    });
    driver.start(20);
    view.CloseConnectionAndApp(false, false, true);
    driver.stop();
    pumpUntil([] { return false; }, 200);
    QStringList words;
    for (const QByteArray& l : main.lines) words << QString::fromUtf8(l).section('"', 3, 3);
    EXPECT_EQ(words, c.words);
    EXPECT_EQ(shown, c.shown);
    if (c.add) {
      const auto addNote = MorvaneJson::parseObject(main.lines[2]);
      EXPECT_EQ(MorvaneJson::text(*addNote, "note"), "fixed the printer");
      EXPECT_EQ(MorvaneJson::text(*addNote, "id_session"), "S-1");
    }
  }
}

TEST_F(DesktopView, NoteTakesAThousandCharactersAndNoMore) {
  TForm_SessionNote dialog(nullptr, nullptr, "S", "pc (987 654 321)");
  dialog.scRichEdit_SessionNote->setPlainText(QString(1000, u'a'));
  EXPECT_EQ(dialog.scRichEdit_SessionNote->toPlainText().size(), 1000);
  dialog.scRichEdit_SessionNote->setPlainText(QString(1001, u'b'));
  EXPECT_EQ(dialog.scRichEdit_SessionNote->toPlainText(), QString(1000, u'b'));
}

// The connection-information line: the host's description and the session's duration, also
// when the history thread asks for it from its own thread.
// The window takes a host's monitor count from its viewer control as it comes: 2^31 - 1
// announced monitors give one row of buttons in the window at once, not a frozen window.
TEST_F(DesktopView, AHostilyLargeMonitorCountGivesOneRowOfButtons) {
  TDesktopView view([](int) {});
  view.resize(900, 500);
  view.show();
  view.Viewer()->DoReceiveMonitorsInfo(std::numeric_limits<int>::max(), 0);
  const QRegularExpression monitorButton(QStringLiteral("^scGPCharGlyphButton_Monitor[0-9]+$"));
  ASSERT_TRUE(pumpUntil([&] {
    return view.findChildren<QToolButton*>(monitorButton).size() == TViewerInfoPanel::kMaxMonitorButtons;
  }));
  auto* panel = view.findChild<QWidget*>(QStringLiteral("TPanel_ChangeMonitor"));
  ASSERT_NE(panel, nullptr);
  EXPECT_LE(panel->width(), TViewerInfoPanel::kMaxWindowWidth);
  EXPECT_EQ(view.Viewer()->HostPC().getNumMonitor(), std::numeric_limits<int>::max());
}

TEST_F(DesktopView, ConnectionInformationLine) {
  TDesktopView view([](int) {});
  THostPC& host = view.Viewer()->HostPC();
  host.setPCDescription("desk");
  host.setOrganizzationName("Acme");
  host.setIpAddressLan("10.0.0.7");
  std::thread worker([&] { view.UpdateConnectionInfos(); });
  worker.join();
  ASSERT_TRUE(pumpUntil([&] { return !view.InfoBar()->InfoConnection()->text().isEmpty(); }, 5000));
  EXPECT_EQ(view.InfoBar()->InfoConnection()->text(), "desk / Acme (10.0.0.7) ");
  EXPECT_EQ(view.InfoBar()->SessionCount()->text(), "Session duration: 00' 00'' (00 fps)");
  EXPECT_TRUE(view.InfoBar()->RegInfo()->isHidden()) << "no recording, no room taken";
}

}  // namespace

namespace {

// The scale the viewer opens with, by the device the main program named and its wish to fit,
// and the scale button drawn bold for it.
TEST_F(DesktopView, OpensAtTheScaleTheMainProgramAskedForItsDevice) {
  struct TCase {
    const char* device;
    bool fitWish;
    bool originalSize;
  };
  const TCase cases[] = {
      {"PC", false, true}, {"PC", true, false},   {"ADR", false, true},
      {"ADR", true, false}, {"MAC", false, false}, {"IOS", false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.device) + (c.fitWish ? " fit" : " no fit"));
    GV_Viewer().GV_Device = c.device;
    GV_ViewerSession().fitToWindowAtConnection = c.fitWish;
    TDesktopView view([](int) {});
    view.Viewer()->SetLock1To1MAX(!c.originalSize);  // the opposite before: the rule must set it
    view.InitializeWindow();
    EXPECT_EQ(view.Viewer()->Lock1To1MAX(), c.originalSize);
    auto* original = qobject_cast<QAbstractButton*>(view.Toolbar()->Control("scGPButton_OriginalSize"));
    auto* fit = qobject_cast<QAbstractButton*>(view.Toolbar()->Control("scGPButton_FitToWindow"));
    ASSERT_TRUE(original && fit);
    EXPECT_EQ(original->font().bold(), c.originalSize);
    EXPECT_EQ(fit->font().bold(), !c.originalSize);
  }
  GV_Viewer().GV_Device.clear();
}

TEST_F(DesktopView, OpensOverTheWorkAreaLessItsMargins) {
  EXPECT_EQ(TDesktopView::InitialGeometry(QRect(0, 0, 1920, 1040)), QRect(15, 10, 1890, 1020));
  // A panel on the left or the top moves the work area: the window follows it.
  EXPECT_EQ(TDesktopView::InitialGeometry(QRect(64, 32, 1216, 768)), QRect(79, 42, 1186, 748));
  EXPECT_EQ(TDesktopView::InitialGeometry(QRect(0, 0, 20, 10)), QRect(15, 10, 0, 0));
}

// The viewer control and the session component write into the viewer's log folder.
TEST_F(DesktopView, TheSessionLogsIntoTheViewersLogFolder) {
  const QString logs = home.path() + "/logs/";
  ASSERT_TRUE(QDir().mkpath(logs));
  GV_Viewer().GV_LogsFolder = logs;
  GV_Viewer().GV_DebugMode = true;
  TDesktopView view([](int) {});
  view.SetRTCViewer();
  view.InitializeWindow();
  EXPECT_EQ(view.Viewer()->LogPath(), logs);
  EXPECT_TRUE(view.Viewer()->LogActive());
  view.Viewer()->WriteLog("probe", false, true);
  EXPECT_TRUE(pumpUntil([&] { return !QDir(logs).entryList({"MRTC_WView*"}, QDir::Files).isEmpty(); }));
  EXPECT_TRUE(pumpUntil([&] { return QDir(logs).entryList(QDir::Files).size() >= 2; }))
      << QDir(logs).entryList(QDir::Files).join(' ').toStdString();
}

}  // namespace

namespace {

// A window that counts the statistics requests instead of sending them.
class TStatsCountingView : public TDesktopView {
 public:
  TStatsCountingView() : TDesktopView([](int) {}) {}
  void GetConnectionStats() override { ++statsAsked; }
  int statsAsked = 0;
};

const QByteArray kInit = R"({"msg":"message","from":"987654321","type":"init","device":"PC"})";

// Grey before any session, amber while the link is made, green only once this host answered
// over a link that is up now, red when it broke; a double click on it asks for statistics.
TEST_F(DesktopView, TheStatusImageFollowsTheLinkAndTheHostsAnswer) {
  TStatsCountingView view;
  TConnectionStatusImage* image = view.InfoBar()->StatusImage();
  ASSERT_EQ(image->objectName(), "scGPCharImage_ConnectionStatus");
  EXPECT_EQ(image->State(), TLinkState::Idle);
  view.InitializeWindow();
  view.DoOnPeerMessage(kInit);
  EXPECT_EQ(image->State(), TLinkState::Connecting);

  TMRTCWinViewer* viewer = view.Viewer();
  viewer->SetStatus(ViewerStatus::Connected);
  EXPECT_EQ(image->State(), TLinkState::Connecting) << "connected, but the host has not answered yet";
  view.RTCViewerHostInfoReceived("555555555");
  EXPECT_EQ(image->State(), TLinkState::Connecting) << "an answer from another peer";
  view.RTCViewerHostInfoReceived("987654321");
  EXPECT_EQ(image->State(), TLinkState::Answered);

  viewer->SetStatus(ViewerStatus::TryToReconnect);
  EXPECT_EQ(image->State(), TLinkState::Connecting);
  view.RTCViewerHostInfoReceived("987654321");
  EXPECT_EQ(image->State(), TLinkState::Connecting) << "a late answer while the link is down";
  viewer->SetStatus(ViewerStatus::Connected);
  EXPECT_EQ(image->State(), TLinkState::Connecting) << "the new link waits for its own answer";
  view.RTCViewerHostInfoReceived("987654321");
  EXPECT_EQ(image->State(), TLinkState::Answered);
  viewer->SetStatus(ViewerStatus::AutoConnectionFailed);
  EXPECT_EQ(image->State(), TLinkState::Broken);
  EXPECT_NE(TConnectionStatusImage::ColourOf(TLinkState::Broken),
            TConnectionStatusImage::ColourOf(TLinkState::Answered));

  QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(3, 3), image->mapToGlobal(QPointF(3, 3)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(image, &twice);
  EXPECT_EQ(view.statsAsked, 1);
}

TEST_F(DesktopView, LinkStateOfEveryViewerStatus) {
  using S = ViewerStatus;
  using L = TLinkState;
  const std::pair<S, L> answered[] = {
      {S::Unknow, L::Idle},        {S::Disconnecting, L::Idle},     {S::Connecting, L::Connecting},
      {S::TryToReconnect, L::Connecting}, {S::Freezed, L::Connecting}, {S::DisconnectedToRestart, L::Connecting},
      {S::Connected, L::Answered}, {S::RDPMinimized, L::Answered},  {S::Disconnected, L::Broken},
      {S::DisconnectedByHost, L::Broken}, {S::AutoConnectionFailed, L::Broken}, {S::ConnectionFailed, L::Broken},
  };
  for (const auto& [status, state] : answered) {
    EXPECT_EQ(GF_LinkStateFor(status, true), state) << ViewerStatusName(status).toStdString();
    const L unanswered = state == L::Answered ? L::Connecting : state;
    EXPECT_EQ(GF_LinkStateFor(status, false), unanswered) << ViewerStatusName(status).toStdString();
  }
}

// Up to three reconnection attempts ask the main program to have the host answer again; the
// fourth gives up and leaves the viewer open, failed.
TEST_F(DesktopView, ReconnectsThreeTimesThenGivesUp) {
  TDesktopView view([](int) {});
  ScriptedMainProgram main;
  ASSERT_TRUE(main.connectTo(view.PipeServer()->PipeName()));
  ASSERT_TRUE(pumpUntil([&] { return view.PipeServer()->FatherPipeID() >= 0; }));
  view.SetRTCViewer();
  TMRTCWinViewer* viewer = view.Viewer();
  ASSERT_TRUE(viewer->OnReconnection);
  viewer->OnReconnection(nullptr, 1);  // no sender: nothing
  for (int attempt = 1; attempt <= 3; ++attempt) viewer->OnReconnection(viewer, attempt);
  ASSERT_TRUE(main.waitForLines(3));
  for (const QByteArray& line : main.lines) {
    const auto j = MorvaneJson::parseObject(line);
    ASSERT_TRUE(j);
    EXPECT_EQ(MorvaneJson::text(*j, "command"), "Answer");
    EXPECT_EQ(MorvaneJson::text(*j, "id"), "987654321");
  }
  EXPECT_NE(viewer->Status(), ViewerStatus::AutoConnectionFailed);
  viewer->OnReconnection(viewer, 4);
  EXPECT_EQ(viewer->Status(), ViewerStatus::AutoConnectionFailed);
  pumpUntil([] { return false; }, 200);
  EXPECT_EQ(main.lines.size(), 3) << "the fourth attempt asks nothing more";
}

// The HELLO quality picks the engine's preset; a name it does not know keeps the last one.
TEST_F(DesktopView, TheHelloQualityPicksThePresetAndAnUnknownNameKeepsIt) {
  TDesktopView view([](int) {});
  ASSERT_NE(view.Client(), nullptr);
  auto applied = [&] {
    const TVideoConstraints& v = view.Client()->VideoConstraints();
    TMRTCVideoQualityParameter p;
    p.selVCodec = view.Client()->VideoCodec;
    p.MinFramerate = v.MinFramerate;
    p.MaxFramerate = v.MaxFramerate;
    p.StartBitRate = v.StartBitRate;
    p.MaxBitRate = v.MaxBitRate;
    p.MinBitRate = v.MinBitRate;
    return p;
  };
  auto preset = [](TMRTCVideoQualty q) { return TMRTCVideoQualitySettings().getVideoParameters(q); };
  int& quality = GV_ViewerSession().GV_VideoQuality;
  view.KOVR_SetVideoStreamingParameter("VQ_Best");
  EXPECT_EQ(quality, 0);
  const struct {
    const char* name;
    int quality;
    TMRTCVideoQualty preset;
  } steps[] = {{"VQ_Lower", 1, TMRTCVideoQualty::VQ_Lower},  {"VQ_Highest", 3, TMRTCVideoQualty::VQ_Highest},
               {"vq_lower", 3, TMRTCVideoQualty::VQ_Highest}, {"", 3, TMRTCVideoQualty::VQ_Highest},
               {"VQ_Medium", 2, TMRTCVideoQualty::VQ_Medium}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    view.KOVR_SetVideoStreamingParameter(step.name);
    EXPECT_EQ(quality, step.quality);
    EXPECT_EQ(applied(), preset(step.preset));
  }
  EXPECT_NE(preset(TMRTCVideoQualty::VQ_Lower), preset(TMRTCVideoQualty::VQ_Highest));
  EXPECT_FALSE(view.Client()->AudioCallEnabled);
  EXPECT_TRUE(view.Client()->VideoCallEnabled);
}

// The status texts drawn over the remote screen come through the language file.
TEST_F(DesktopView, TheViewersMessagesAreTranslated) {
  TDesktopView view([](int) {});
  const QString english = TFD2DPaintPanel::StatusText(ViewerStatus::Connecting);
  ASSERT_FALSE(english.isEmpty());
  QString file = "[MESSAGES_STRINGS]\r\n" + english + "=Verbindung wird aufgebaut\r\n";
  QByteArray bytes("\xFF\xFE", 2);
  for (const QChar c : file) bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
  GF_LoadLanguageIniFromBytes(bytes);
  QString shown = english;
  ASSERT_TRUE(view.Viewer()->Panel()->OnShowMessage);
  view.Viewer()->Panel()->OnShowMessage(shown);
  EXPECT_EQ(shown, "Verbindung wird aufgebaut");
  QString other = "Some text the file does not know";
  view.Viewer()->Panel()->OnShowMessage(other);
  EXPECT_EQ(other, "Some text the file does not know");
  GF_LoadLanguageIniFromBytes({});
}

// A later message of a host the viewer already knows brings its version and addresses.
TEST_F(DesktopView, ALaterPeerMessageUpdatesTheKnownPeer) {
  TDesktopView view([](int) {});
  view.InitializeWindow();
  view.DoOnPeerMessage(kInit);
  const TPeerRef peer = view.Viewer()->Peer();
  ASSERT_NE(peer, nullptr);
  view.DoOnPeerMessage(R"({"msg":"message","from":"987654321","type":"candidate","device":"PC",)"
                       R"("remoteversion":"4.7.0.2","fullremoteversion":"40700002",)"
                       R"("ipaddress_public":"203.0.113.7","ipaddress_lan":"192.168.1.20"})");
  EXPECT_EQ(peer->FullversionRemote(), 40700002);
  EXPECT_EQ(peer->VersionRemote(), "4.7.0.2");
  EXPECT_EQ(peer->Ipaddress_public(), "203.0.113.7");
  EXPECT_EQ(peer->Ipaddress_lan(), "192.168.1.20");
}

}  // namespace

namespace {

// Full screen hides the window's bars and keeps the picture going; minimising pauses the
// viewer control, from full screen too, and restoring resumes it.
TEST_F(DesktopView, FullScreenKeepsThePictureAndMinimisingPausesIt) {
  GV_Viewer().GV_Device = "PC";
  TDesktopView view([](int) {});
  view.Viewer()->HostPC().setDevice("PC");
  view.resize(800, 500);
  view.show();
  TMRTCWinViewer* viewer = view.Viewer();
  ASSERT_TRUE(viewer->Active());
  QWidget* info = view.findChild<QWidget*>("scGPPanel_Info");

  view.Toolbar()->butFVFullScreenClick();
  ASSERT_TRUE(pumpUntil([&] { return view.isFullScreen(); }));
  EXPECT_TRUE(view.Toolbar()->FullView());
  if (info) EXPECT_FALSE(info->isVisible());
  EXPECT_TRUE(viewer->Active()) << "full screen does not pause the picture";

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "from full screen" : "from the window");
    view.Toolbar()->MinButtonClick();
    ASSERT_TRUE(pumpUntil([&] { return view.WindowMinimized(); }));
    EXPECT_FALSE(viewer->Active());
    view.BringAppToFront();
    ASSERT_TRUE(pumpUntil([&] { return !view.WindowMinimized(); }));
    EXPECT_TRUE(viewer->Active());
    if (round == 0) {
      view.Toolbar()->butFVFullScreenClick();
      ASSERT_TRUE(pumpUntil([&] { return !view.isFullScreen(); }));
      if (info) EXPECT_TRUE(info->isVisible());
      EXPECT_TRUE(viewer->Active());
    }
  }
  GV_Viewer().GV_Device.clear();
}

// Minimised from full screen, the window comes back full screen when the viewer restores it
// itself; when the task bar or the window manager restores it as a plain window, the toolbar
// follows: its button offers full screen again (not "Exit full screen mode"), and one press of
// it goes full screen.
TEST_F(DesktopView, ARestoreAfterAMinimiseFromFullScreenTakesTheToolbarAlong) {
  GV_Viewer().GV_Device = "PC";
  TDesktopView view([](int) {});
  view.Viewer()->HostPC().setDevice("PC");
  view.resize(800, 500);
  view.show();
  QWidget* fullScreen = view.Toolbar()->Control("butFVFullScreen");
  ASSERT_TRUE(fullScreen);
  view.Toolbar()->butFVFullScreenClick();
  ASSERT_TRUE(pumpUntil([&] { return view.isFullScreen(); }));

  view.Toolbar()->MinButtonClick();
  ASSERT_TRUE(pumpUntil([&] { return view.WindowMinimized(); }));
  view.BringAppToFront();
  ASSERT_TRUE(pumpUntil([&] { return !view.WindowMinimized(); }));
  EXPECT_TRUE(view.isFullScreen()) << "the viewer's own restore keeps full screen";
  EXPECT_TRUE(view.Toolbar()->FullView());
  EXPECT_EQ(fullScreen->toolTip(), QStringLiteral("Exit full screen mode"));

  view.Toolbar()->MinButtonClick();
  ASSERT_TRUE(pumpUntil([&] { return view.WindowMinimized(); }));
  view.setWindowState(Qt::WindowNoState);  // the task bar's restore
  ASSERT_TRUE(pumpUntil([&] { return !view.WindowMinimized(); }));
  EXPECT_FALSE(view.isFullScreen());
  EXPECT_FALSE(view.Toolbar()->FullView());
  EXPECT_EQ(fullScreen->toolTip(), QStringLiteral("Full Screen"));
  EXPECT_TRUE(view.Viewer()->Active());
  const QString folder = qEnvironmentVariable("MORVANE_BUILD_DIR") + "/screenshots";
  QDir().mkpath(folder);
  view.grab().save(folder + "/viewer_restored_from_full_screen.png");

  view.Toolbar()->butFVFullScreenClick();
  EXPECT_TRUE(pumpUntil([&] { return view.isFullScreen(); })) << "one press goes full screen again";
  EXPECT_TRUE(view.Toolbar()->FullView());
  GV_Viewer().GV_Device.clear();
}

}  // namespace
