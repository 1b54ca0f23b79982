// The built desktop viewer against a real host: the program runs on this test's X server, a
// scripted main program on its pipe relays the WebRTC negotiation (as the gateway would) to a
// host-side session component of this process that streams the same X screen over the real
// engine library, ICE pinned to 127.0.0.1. The host's full-screen pattern must show up in the
// viewer's window on the X server; a PNG of the screen goes into build/screenshots/. With the
// viewer on an X server of its own, keys typed into it reach the host's window, and Caps Lock
// pressed in the viewer turns the host's lock on and off with it, neither flipping back.
// Clipboard text goes both ways, a file dropped on the remote screen lands in the folder the
// host names, and a document the host prints arrives as a file the main program is told of.
// The toolbar's buttons, clicked on the X server, save a PNG of the host's screen and record
// the session into a file a player decodes.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QToolButton>
#include <QWidget>
#include <QSaveFile>
#include <QUrl>
#include <array>
#include <optional>

#include "foundation/db_user.h"
#include "foundation/json_message.h"
#include "foundation/pipe_protocol.h"
#include "tests/platform/videorec/wmv_readback.h"
#include "tests/viewer/viewer_host_rig.h"
#include "viewer/connection_info.h"
#include "viewer/desktop_toolbar.h"

// After the Qt headers: Xlib's macros clash with Qt's names.
#include "tests/support/x_selection_client.h"

inline void PrintTo(const QByteArray& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using namespace viewerhost;
using viewertest::pumpUntil;

class ViewerAgainstHost : public ::testing::Test, protected TViewerHostRig {
 protected:
  void SetUp() override {
    QString why;
    if (!prepare(&why)) FAIL() << why.toStdString();
  }
  void TearDown() override { shutdown(); }

  // The viewer's lines to the main program with this command, parsed.
  QList<MorvaneJson::Json> linesWith(const char* command) {
    QList<MorvaneJson::Json> out;
    for (const QByteArray& l : main.lines)
      if (const auto j = MorvaneJson::parseObject(l); j && MorvaneJson::text(*j, "command") == QLatin1String(command))
        out << *j;
    return out;
  }
  // Starts the viewer on this test's X server and waits until it is connected to the host.
  quint64 startConnected(const QString& x11Display = QString()) {
    const quint64 handle = startViewer(x11Display);
    if (handle == 0) return 0;
    startHost();
    return run([&] { return !linesWith(PipeProtocol::kConToHost).isEmpty(); }) ? handle : 0;
  }
};

// Drops files on an X window as a file manager does (XDND version 5, "text/uri-list"): the
// files are offered on the XdndSelection, which the kit's selection client holds and serves
// from its own connection to this test's X server; the XDND messages go from its window.
class TXdndSource {
 public:
  TXdndSource() : selection_(QString(), QStringLiteral("XdndSelection")) {}
  bool ok() const { return selection_.ok(); }
  // True when the target accepted the files and said it is finished with them.
  bool drop(Window target, QPoint rootPos, const QList<QUrl>& files) {
    QByteArray list;
    for (const QUrl& u : files) list += u.toEncoded() + "\r\n";
    if (!selection_.own({{QStringLiteral("text/uri-list"), list}})) return false;
    const long source = long(selection_.window());
    send(target, "XdndEnter", {source, 5L << 24, long(atom("text/uri-list")), 0, 0});
    send(target, "XdndPosition",
         {source, 0, (long(rootPos.x()) << 16) | rootPos.y(), CurrentTime, long(atom("XdndActionCopy"))});
    bool accepted = false, finished = false, statusSeen = false;
    return pumpUntil([&] {
      selection_.serve([&](const XEvent& e) {
        if (e.type != ClientMessage) return;
        if (Atom(e.xclient.message_type) == atom("XdndStatus") && !statusSeen) {
          statusSeen = true;
          accepted = e.xclient.data.l[1] & 1;
          send(target, "XdndDrop", {source, 0, CurrentTime, 0, 0});
        } else if (Atom(e.xclient.message_type) == atom("XdndFinished")) {
          finished = true;
        }
      });
      return finished;
    }, 20000) && accepted;
  }

 private:
  Atom atom(const char* name) const { return selection_.atom(QString::fromLatin1(name)); }
  void send(Window target, const char* type, std::array<long, 5> data) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = selection_.display();
    e.xclient.window = target;
    e.xclient.message_type = atom(type);
    e.xclient.format = 32;
    for (int i = 0; i < 5; ++i) e.xclient.data.l[i] = data[i];
    XSendEvent(selection_.display(), target, False, NoEventMask, &e);
    XFlush(selection_.display());
  }

  testsupport::XSelectionClient selection_;
};

TEST_F(ViewerAgainstHost, ShowsTheHostsScreenInItsWindow) {
  // The viewer on a screen of its own: its window, which takes nearly all of a screen, would
  // otherwise hide the host's desktop from the host itself.
  TOwnXServer viewerX;
  ASSERT_NE(viewerX.display(), nullptr) << "no X server for the viewer";
  Display* vd = viewerX.display();
  pattern = std::make_unique<TPatternWindow>(display, "#FF00FF");
  const quint64 handle = startViewer(viewerX.name());
  ASSERT_NE(handle, 0u);
  QRect rect;
  ASSERT_TRUE(pumpUntil([&] { return (rect = windowRect(vd, handle)).isValid(); }, 20000))
      << "the window is not shown";
  // A window the X server has mapped may not be painted yet, so the pattern behind it shows
  // through for a moment: wait for the window's own drawing.
  EXPECT_TRUE(pumpUntil([&] { return patternShare(grabRoot(vd), rect) < 0.05; }, 20000))
      << "the pattern is there before any session";

  startHost();
  QImage screen;
  const bool shown = run([&] {
    rect = windowRect(vd, handle);
    screen = grabRoot(vd);
    return rect.isValid() && patternShare(screen, rect) > 0.2;
  });
  const QString shots = qEnvironmentVariable("MORVANE_BUILD_DIR") + "/screenshots";
  QDir().mkpath(shots);
  screen.save(shots + "/viewer_host_session.png");
  EXPECT_TRUE(shown) << "the host's screen is not drawn; window " << rect.width() << "x" << rect.height()
                     << ", pattern share " << patternShare(screen, rect);

  // Both ends report the session to their main program.
  EXPECT_TRUE(run([&] {
    return std::any_of(main.lines.begin(), main.lines.end(),
                       [](const QByteArray& l) { return l.contains(PipeProtocol::kConToHost); });
  }));
}

// Where the viewer's toolbar puts its controls in a window of this size: the same toolbar laid
// out in this process, so the clicks follow the toolbar's own geometry.
class TToolbarPlaces {
 public:
  explicit TToolbarPlaces(QSize windowSize) {
    form_.resize(windowSize);
    TDesktopToolbar::TWindowHooks hooks;
    hooks.deviceType = [] { return QStringLiteral("PC"); };
    toolbar_ = new TDesktopToolbar(&form_, std::move(hooks));
    toolbar_->InitializeUpdateForm();
    form_.show();
    menuButton_ = centre("FullViewMenuButton");
    toolbar_->FullViewMenuButtonClick();  // the places of the buttons once the toolbar is out
    screenshot_ = centre("scGPCharGlyphButton_ScrennShot");
    recording_ = centre("scGPCharGlyphButton_SessionRec");
  }
  QPoint menuButton() const { return menuButton_; }
  QPoint screenshot() const { return screenshot_; }
  QPoint recording() const { return recording_; }

 private:
  // The point of the control nearest its centre that no other control covers: where a user
  // can click it.
  QPoint centre(const char* name) const {
    const QWidget* w = toolbar_->Control(QString::fromLatin1(name));
    if (!w) return {-1, -1};
    const QPoint middle = w->mapTo(&form_, w->rect().center());
    QPoint best(-1, -1);
    for (int y = 0; y < w->height(); y += 2)
      for (int x = 0; x < w->width(); x += 2) {
        const QPoint p = w->mapTo(&form_, QPoint(x, y));
        const QWidget* top = form_.childAt(p);
        if ((top == w || w->isAncestorOf(top)) &&
            (best.x() < 0 || (p - middle).manhattanLength() < (best - middle).manhattanLength()))
          best = p;
      }
    return best;
  }
  QWidget form_;
  TDesktopToolbar* toolbar_ = nullptr;  // owned by form_
  QPoint menuButton_, screenshot_, recording_;
};

void click(Display* display, QPoint rootPos) {
  XTestFakeMotionEvent(display, -1, rootPos.x(), rootPos.y(), CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

// The files below `folder` with this suffix.
QStringList filesUnder(const QString& folder, const QString& suffix) {
  QStringList out;
  QDirIterator it(folder, {"*" + suffix}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) out << it.next();
  return out;
}

TEST_F(ViewerAgainstHost, TheToolbarSavesTheHostsScreenAndRecordsTheSession) {
  TOwnXServer viewerX;
  ASSERT_NE(viewerX.display(), nullptr) << "no X server for the viewer";
  Display* vd = viewerX.display();
  pattern = std::make_unique<TPatternWindow>(display, "#FF00FF");
  const QString snapshots = home.path() + "/snapshots/", recordings = home.path() + "/recordings/";
  hello = QStringLiteral(R"({"command":"HELLO","PromptForNote":"0","Videoquality":"VQ_Medium",)"
                         R"("fitToWindowAtConnection":"1","LocalSnapshotsPath":"%1","RecordingPath":"%2"})")
              .arg(snapshots, recordings)
              .toUtf8();
  // The main program puts the recorder library into its data folder.
  const QString programData = home.path() + "/programdata/MorvaneRemote/";
  ASSERT_TRUE(QDir().mkpath(programData));
  ASSERT_TRUE(QFile::copy(bin + "/libKOVRVideoRec.so", programData + "libKOVRVideoRec.so"))
      << "libKOVRVideoRec.so is not built in MORVANE_BIN_DIR";

  const quint64 handle = startConnected(viewerX.name());
  ASSERT_NE(handle, 0u) << "no session";
  QRect rect;
  ASSERT_TRUE(run([&] {
    rect = windowRect(vd, handle);
    return rect.isValid() && patternShare(grabRoot(vd), rect) > 0.2;
  })) << "the host's screen is not drawn";
  const TToolbarPlaces places(rect.size());
  auto press = [&](QPoint inWindow) {
    click(vd, rect.topLeft() + inWindow);
    run([] { return false; }, 300);  // two clicks apart, never one double click
  };

  // Screenshot: the toolbar slides out, its button saves the last frame.
  press(places.menuButton());
  press(places.screenshot());
  QStringList shots;
  ASSERT_TRUE(run([&] { return !(shots = filesUnder(snapshots, ".bmp")).isEmpty(); }, 20000))
      << "no screenshot file\n" << logLines("getDesktopSnapshot").toStdString();
  ASSERT_EQ(shots.size(), 1) << shots.join(' ').toStdString();
  EXPECT_TRUE(shots.first().startsWith(snapshots + kHostId + "/")) << shots.first().toStdString();
  QImage shot;
  // The file is complete once it decodes.
  ASSERT_TRUE(run([&] { return shot.load(shots.first()); }, 10000)) << "the screenshot does not decode";
  const TMRTCFrameRef sent = hostClient->LocalFrame();
  ASSERT_TRUE(sent && sent->isValid());
  EXPECT_EQ(shot.size(), sent->image().size()) << "saved at the frame's own size";
  // The host's screen is the pattern with the viewer's window over part of it.
  EXPECT_GT(patternShare(shot, shot.rect()), 0.2) << "the screenshot does not show the host's screen";
  QDir().mkpath(qEnvironmentVariable("MORVANE_BUILD_DIR") + "/screenshots");
  shot.save(qEnvironmentVariable("MORVANE_BUILD_DIR") + "/screenshots/viewer_toolbar_snapshot.png");

  // Recording: started from the toolbar, a second or so of frames, stopped from the toolbar.
  press(places.menuButton());
  press(places.recording());
  QStringList videos;
  ASSERT_TRUE(run([&] { return !(videos = filesUnder(recordings, ".wmv")).isEmpty(); }, 20000))
      << "no recording started\n" << logLines("Recording").toStdString();
  ASSERT_EQ(videos.size(), 1);
  const QString video = videos.first();
  EXPECT_TRUE(video.startsWith(recordings + kHostId + "/")) << video.toStdString();
  // A second of the session: the recording's length, frames are appended as they come in.
  run([] { return false; }, 1000);
  press(places.menuButton());
  press(places.recording());
  ASSERT_TRUE(run([&] { return !logLines("[StartStopRecording] path").isEmpty(); }, 20000))
      << "the recording did not stop\n" << logLines("Recording").toStdString();
  // The recorder writes the file's index when it stops: then a player reads it to the end.
  TWmvReadback back;
  run([&] {
    back = ReadBackRecording(video);
    return back.ok && back.reachedEnd && back.decodedFrames > 0;
  }, 20000);
  EXPECT_TRUE(back.ok) << back.error.toStdString();
  EXPECT_TRUE(back.reachedEnd) << "the recording does not play to its end";
  EXPECT_GT(back.decodedFrames, 0);
  EXPECT_GT(back.width, 0);
}

// The viewer on a screen of its own opens over the work area less its margins, shows the
// host's screen at the host's own size when the main program asks for no fitting, and its
// status image turns green once the host has answered the viewer's request for its
// description.
TEST_F(ViewerAgainstHost, OpensAtTheSizeAndScaleAskedAndShowsTheHostsAnswer) {
  TOwnXServer viewerX;  // 1280 x 800
  ASSERT_NE(viewerX.display(), nullptr) << "no X server for the viewer";
  pattern = std::make_unique<TPatternWindow>(display, "#FF00FF");
  hello = R"({"command":"HELLO","PromptForNote":"0","Videoquality":"VQ_Medium","fitToWindowAtConnection":"0"})";
  const quint64 handle = startViewer(viewerX.name());
  ASSERT_NE(handle, 0u);
  startHost();
  Display* vd = viewerX.display();
  QRect rect;
  QImage screen;
  auto patternBox = [&] {
    QRect box;
    for (int y = rect.top(); y <= rect.bottom(); y += 2)
      for (int x = rect.left(); x <= rect.right(); x += 2)
        if (isPattern(screen.pixelColor(x, y))) box |= QRect(x, y, 1, 1);
    return box;
  };
  QSize frame;
  ASSERT_TRUE(run([&] {
    rect = windowRect(vd, handle);
    screen = grabRoot(vd);
    const TMRTCFrameRef sent = hostClient ? hostClient->LocalFrame() : nullptr;
    if (sent && sent->isValid()) frame = sent->image().size();
    return rect.isValid() && frame.isValid() && patternBox().width() > frame.width() - 8;
  })) << "the host's screen is not drawn";
  EXPECT_EQ(rect, QRect(15, 10, 1250, 780));
  const QRect box = patternBox();
  EXPECT_NEAR(box.width(), frame.width(), 8) << "not at the host's own size";
  EXPECT_NEAR(box.height(), frame.height(), 8);
  EXPECT_LT(box.width(), rect.width() * 3 / 4);

  const QRgb green = TConnectionStatusImage::ColourOf(TLinkState::Answered).rgb();
  int greenPixels = 0;
  const bool answered = run([&] {
    screen = grabRoot(vd);
    greenPixels = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
      for (int x = rect.left(); x <= rect.right(); ++x)
        greenPixels += (screen.pixel(x, y) & 0xffffff) == (green & 0xffffff);
    return greenPixels >= 60;
  });
  const QString shots = qEnvironmentVariable("MORVANE_BUILD_DIR") + "/screenshots";
  QDir().mkpath(shots);
  screen.copy(rect).save(shots + "/viewer_opens_original_size_answered.png");
  EXPECT_TRUE(answered) << "the status image is not green; " << greenPixels << " pixels\n"
                        << logLines("HostInfo").toStdString();
}

TEST_F(ViewerAgainstHost, TypingWithCapsLockArrivesAtTheHostAndCapsFollowsIt) {
  TOwnXServer viewerX;
  ASSERT_NE(viewerX.display(), nullptr) << "no X server for the viewer";
  pattern = std::make_unique<TPatternWindow>(display, "#FF00FF");
  QString error;
  ASSERT_TRUE(DE_InstallX11InputSink(QString(), &error)) << error.toStdString();
  const quint64 handle = startViewer(viewerX.name());
  ASSERT_NE(handle, 0u);
  startHost();
  Display* vd = viewerX.display();
  QRect rect;
  ASSERT_TRUE(run([&] {
    rect = windowRect(vd, handle);
    return rect.isValid() && patternShare(grabRoot(vd), rect) > 0.3;
  })) << "the host's screen is not drawn";
  XSetInputFocus(vd, Window(handle), RevertToParent, CurrentTime);
  XSync(vd, False);

  // Plain typing first: the view has the keyboard.
  bool typed = false;
  for (int i = 0; i < 20 && !typed; ++i) {
    tap(vd, XK_h);
    typed = run([&] { return pattern->typed().endsWith("h"); }, 1000);
  }
  ASSERT_TRUE(typed) << "no key reaches the host; typed " << pattern->typed().toStdString();
  const int before = pattern->typed().size();
  tap(vd, XK_i);
  EXPECT_TRUE(run([&] { return pattern->typed().size() > before; }, 10000));
  EXPECT_TRUE(pattern->typed().endsWith("i")) << pattern->typed().toStdString();

  // Caps Lock on the viewer's keyboard: the host's lock follows, typing comes out upper case,
  // and the two locks stay put (no toggling back and forth between the ends).
  tap(vd, XK_Caps_Lock);
  ASSERT_TRUE(run([&] { return capsLocked(display); }, 10000)) << "the host's Caps Lock did not follow";
  EXPECT_TRUE(capsLocked(vd));
  tap(vd, XK_a);
  EXPECT_TRUE(run([&] { return pattern->typed().endsWith("A"); }, 10000)) << pattern->typed().toStdString();
  int flips = 0;
  bool last = true;
  run([&] {
    const bool now = capsLocked(vd) && capsLocked(display);
    flips += now != last;
    last = now;
    return false;
  }, 1500);
  EXPECT_EQ(flips, 0) << "the locks toggled after the key";
  EXPECT_TRUE(capsLocked(vd) && capsLocked(display));

  tap(vd, XK_Caps_Lock);
  ASSERT_TRUE(run([&] { return !capsLocked(display); }, 10000));
  EXPECT_FALSE(capsLocked(vd));
  tap(vd, XK_b);
  EXPECT_TRUE(run([&] { return pattern->typed().endsWith("b"); }, 10000)) << pattern->typed().toStdString();
}

TEST_F(ViewerAgainstHost, ClipboardTextGoesBothWays) {
  hostClipboardText = "copied on the host \u00e8";
  const quint64 handle = startConnected();
  ASSERT_NE(handle, 0u) << "no session";

  // The main program hands the controller's copied text on: it reaches the host's clipboard.
  main.send(R"({"command":"SECLTXT","txt":"copied here \u00e0"})");
  EXPECT_TRUE(run([&] { return hostReceivedClipboard.contains(QString::fromUtf8("copied here \u00e0")); }, 20000))
      << hostReceivedClipboard.join('|').toStdString();

  // The viewer comes to the front: it asks the host, and the host's text goes to the main
  // program for the local clipboard.
  XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  run([] { return false; }, 300);
  XSetInputFocus(display, Window(handle), RevertToParent, CurrentTime);
  XSync(display, False);
  QString txt;
  EXPECT_TRUE(run([&] {
    for (const auto& j : linesWith(PipeProtocol::kPrepareClipFile)) txt = MorvaneJson::text(j, "txt");
    return !txt.isEmpty();
  }, 20000)) << "no PREPARECLIPFILE";
  EXPECT_EQ(txt, hostClipboardText);
}

TEST_F(ViewerAgainstHost, AFileDroppedOnTheRemoteScreenLandsInTheHostsFolder) {
  QTemporaryDir local, hostFolder;
  ASSERT_TRUE(local.isValid() && hostFolder.isValid());
  hostDropFolder = hostFolder.path();
  const QByteArray content = QByteArray("dropped on the viewer\n").repeated(500);
  {
    QSaveFile f(local.filePath("dropped.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    ASSERT_TRUE(f.commit());
  }
  const quint64 handle = startConnected();
  ASSERT_NE(handle, 0u) << "no session";
  QRect rect;
  ASSERT_TRUE(run([&] { return (rect = windowRect(display, handle)).isValid(); }, 20000));

  TXdndSource source;
  ASSERT_TRUE(source.ok()) << "no connection to the X server for the drag";
  const QPoint centre = rect.center();
  ASSERT_TRUE(source.drop(Window(handle), centre, {QUrl::fromLocalFile(local.filePath("dropped.txt"))}))
      << "the viewer did not take the drop";
  // The first movement over the remote screen places the host's pointer: then the host is asked.
  XTestFakeMotionEvent(display, -1, centre.x() + 15, centre.y() + 10, CurrentTime);
  XFlush(display);
  const QString landed = hostFolder.filePath("dropped.txt");
  ASSERT_TRUE(run([&] {
    QFile f(landed);
    return f.open(QIODevice::ReadOnly) && f.readAll() == content;
  }, 30000)) << "the file is not in the host's folder\n" << logLines("DRAGDROP").toStdString()
              << logLines("WMDropFiles").toStdString() << logLines("OnMouseTrap").toStdString()
              << logLines("ransf").toStdString() << logLines("File").right(6000).toStdString();
}

TEST_F(ViewerAgainstHost, ADocumentTheHostPrintsArrivesAsAFile) {
  QTemporaryDir spool;
  ASSERT_TRUE(spool.isValid());
  QByteArray pdf = "%PDF-1.4\n";
  for (int i = 0; i < 20000; ++i) pdf += "page line " + QByteArray::number(i) + "\n";  // several chunks
  const QString spooled = spool.filePath("job.pdf");
  {
    QSaveFile f(spooled);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(pdf);
    ASSERT_TRUE(f.commit());
  }
  ASSERT_NE(startConnected(), 0u) << "no session";
  ASSERT_TRUE(host->SendFileToControlPrinter(kViewerId, spooled));
  QString fileName;
  ASSERT_TRUE(run([&] {
    for (const auto& j : linesWith(PipeProtocol::kReceivedFileToPrint)) fileName = MorvaneJson::text(j, "FileName");
    return !fileName.isEmpty();
  }, 30000)) << "no REFTOP";
  QFile received(fileName);
  ASSERT_TRUE(received.open(QIODevice::ReadOnly)) << fileName.toStdString();
  EXPECT_EQ(received.readAll(), pdf);
  EXPECT_TRUE(fileName.startsWith(home.path())) << "saved in the viewer's own temporary folder: "
                                                << fileName.toStdString();
  EXPECT_TRUE(fileName.endsWith(".pdf"));
}

}  // namespace

namespace {

using namespace viewerhost;
using viewertest::pumpUntil;

class ViewerHistoryAgainstHost : public ::testing::Test, protected TViewerHostRig {
 protected:
  void SetUp() override {
    QString why;
    if (!prepare(&why)) FAIL() << why.toStdString();
  }
  void TearDown() override { shutdown(); }
  // The host's History row in the user database the viewer writes (the test's MORVANE_HOME).
  std::optional<THistoryEntry> historyRow() {
    TDBUser db(home.path() + "/userdata/MorvaneRemote/");
    if (!db.ConnectDB().isEmpty()) return std::nullopt;
    for (const THistoryEntry& e : db.GetHistoryEntries(10))
      if (e.hostId == kHostId) return e;
    return std::nullopt;
  }
};

// The viewer records its session: the History row from the main program's description of the
// host, a thumbnail of the host's screen at the size HELLO gave, the route of the connection
// (CONSTAT), and after the main program ends the session the duration of the whole session.
TEST_F(ViewerHistoryAgainstHost, WritesTheRowThumbnailAndDurationIntoTheUserDatabase) {
  TOwnXServer viewerX;
  ASSERT_NE(viewerX.display(), nullptr) << "no X server for the viewer";
  pattern = std::make_unique<TPatternWindow>(display, "#FF00FF");
  hello = R"({"command":"HELLO","PromptForNote":"0","Videoquality":"VQ_Medium",)"
          R"("THUMBNAIL_WIDTH":"120","THUMBNAIL_HEIGHT":"80"})";
  ASSERT_NE(startViewer(viewerX.name()), 0u);
  startHost();
  ASSERT_TRUE(run([&] {
    return std::any_of(main.lines.begin(), main.lines.end(),
                       [](const QByteArray& l) { return l.contains(PipeProtocol::kConToHost); });
  })) << "the session does not start";
  main.send(R"({"command":"CONTOHOST","computer_name":"hostpc","computer_descr":"front desk",)"
            R"("organization_name":"Acme","ipaddress_lan":"10.0.0.7","screen_width":"640","screen_height":"360",)"
            R"("session_id":"s-1","isOnBook":"1","mac_address":"aa:bb","guid_host":"G-1"})");
  std::optional<THistoryEntry> row;
  QElapsedTimer connected;
  connected.start();
  ASSERT_TRUE(run([&] {
    row = historyRow();
    return row && !row->screenshot.isEmpty();
  })) << "no thumbnail in the History row";
  EXPECT_EQ(row->computerName, "hostpc");
  EXPECT_EQ(row->computerDescr, "front desk");
  // From the sixth second the viewer asks the engine for statistics and reports the route the
  // session takes: loopback on both ends.
  std::optional<MorvaneJson::Json> stats;
  EXPECT_TRUE(run([&] {
    for (const QByteArray& l : main.lines)
      if (l.contains("CONSTAT")) stats = MorvaneJson::parseObject(l);
    return stats.has_value();
  }, 30000)) << "no CONSTAT";
  if (stats) {
    EXPECT_EQ(MorvaneJson::text(*stats, "GuidHost"), "G-1");
    // A host candidate, or a peer-reflexive one when a check came before its announcement.
    EXPECT_TRUE(QStringList({"host", "prflx"}).contains(MorvaneJson::text(*stats, "RemoteCandidateType")))
        << MorvaneJson::text(*stats, "RemoteCandidateType").toStdString();
    EXPECT_EQ(MorvaneJson::text(*stats, "RemoteCandidateIp"), "127.0.0.1");
    EXPECT_EQ(MorvaneJson::text(*stats, "LocalCandidateType"), "host");
  }
  run([&] { return connected.elapsed() > 3000; }, 10000);
  main.send(R"({"command":"DISEXT"})");
  ASSERT_TRUE(run([&] { return viewer.state() == QProcess::NotRunning; }, 30000)) << "the viewer does not end";

  row = historyRow();
  ASSERT_TRUE(row.has_value());
  EXPECT_GE(row->duration, 3) << "the duration of the whole session is written at its end";
  QImage thumbnail;
  ASSERT_TRUE(thumbnail.loadFromData(row->screenshot)) << "the thumbnail does not decode";
  EXPECT_EQ(thumbnail.size(), QSize(120, 80));
  // The host's screen shows the pattern around the viewer's own window.
  EXPECT_GT(patternShare(thumbnail, thumbnail.rect()), 0.1) << "the thumbnail does not show the host's screen";
  EXPECT_GT(row->screenW, 0);
}

}  // namespace
