#pragma once
// A desktop viewer program against a real host, for the tests and the benchmark: the program
// runs on an X server, a scripted main program on its pipe relays the WebRTC negotiation (as
// the gateway would) to a host-side session component of this process (the host side of the
// two-peer rig in tests/support) that streams this process's X screen over the real engine
// library, ICE pinned to 127.0.0.1.

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "engine/core/cursor_source_x11.h"
#include "engine/core/datachannel_framing.h"
#include "engine/core/file_list_lines.h"
#include "engine/core/input_injection.h"
#include "engine/core/kovr_binding.h"
#include "engine/core/webrtc_client.h"
#include "engine/core/x11_input_sink.h"
#include "engine/session/desktop_control.h"
#include "engine/session/file_transfer.h"
#include "engine/session/text_command.h"
#include "foundation/json_message.h"
#include "foundation/pipe_protocol.h"
#include "platform/display/display_backend.h"
#include "tests/support/session_rig.h"
#include "tests/viewer/viewer_test_support.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
namespace x11 {
constexpr int kKeyPress = KeyPress;
}
#undef KeyPress
#undef KeyRelease
#undef Status

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>

namespace viewerhost {

using testsupport::EngineLibraryMissing;
using testsupport::RigPeerValues;
using testsupport::SessionRigSide;
using testsupport::SessionRigSideOptions;
using viewertest::pumpUntil;
using viewertest::ScriptedMainProgram;

const QString kHostId = "987654321";
const QString kViewerId = "111222333";
constexpr int kWaitMs = 60000;

// A full-screen window of one colour on the X server: the host's desktop.
class TPatternWindow {
 public:
  explicit TPatternWindow(Display* display, const char* colour) : display_(display) {
    const int screen = DefaultScreen(display_);
    XColor c{};
    Colormap map = DefaultColormap(display_, screen);
    XParseColor(display_, map, colour, &c);
    XAllocColor(display_, map, &c);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, DisplayWidth(display_, screen),
                                  DisplayHeight(display_, screen), 0, c.pixel, c.pixel);
    XSelectInput(display_, window_, StructureNotifyMask | KeyPressMask);
    XMapRaised(display_, window_);
    XEvent e;
    do XNextEvent(display_, &e);
    while (e.type != MapNotify);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  ~TPatternWindow() { XDestroyWindow(display_, window_); }
  // What was typed into the window so far.
  QString typed() {
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
      if (e.type != x11::kKeyPress) continue;
      char buffer[8] = {};
      KeySym sym = NoSymbol;
      if (XLookupString(&e.xkey, buffer, sizeof buffer, &sym, nullptr) > 0) text_ += QString::fromLatin1(buffer);
    }
    return text_;
  }

 private:
  Display* display_;
  Window window_ = 0;
  QString text_;
};

// Runs on the GUI thread what the engine reports from its own threads.
class TGuiQueue {
 public:
  void post(std::function<void()> fn) {
    std::lock_guard<std::mutex> g(lock_);
    pending_.push_back(std::move(fn));
  }
  void run() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard<std::mutex> g(lock_);
      now.swap(pending_);
    }
    for (auto& fn : now) fn();
  }

 private:
  std::mutex lock_;
  std::deque<std::function<void()>> pending_;
};

inline QImage grabRoot(Display* display) {
  const int screen = DefaultScreen(display);
  const int w = DisplayWidth(display, screen), h = DisplayHeight(display, screen);
  XImage* x = XGetImage(display, RootWindow(display, screen), 0, 0, w, h, AllPlanes, ZPixmap);
  if (!x) return {};
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w; ++i) image.setPixel(i, y, QRgb(XGetPixel(x, i, y)) | 0xff000000u);
  XDestroyImage(x);
  return image;
}

inline bool isPattern(QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() > 200; }

class TViewerHostRig {
 public:
  // Everything but the viewer and the host; false with the reason when something it needs is missing.
  bool prepare(QString* why) {
    bin = qEnvironmentVariable("MORVANE_BIN_DIR");
    if (const QString missing = EngineLibraryMissing(); !missing.isEmpty()) {
      *why = missing;
      return false;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");  // this process draws nothing; the viewer uses the X server
    viewertest::guiApp();
    display = XOpenDisplay(nullptr);
    if (!display || !home.isValid()) {
      *why = "no X server or no temporary folder";
      return false;
    }
    qputenv("MORVANE_HOME", home.path().toUtf8());
    qputenv("MORVANE_ICE_LOCAL_ADDRESS", "127.0.0.1");
    SetEngineLibraryFolder(bin);
    const QString userData = home.path() + "/userdata/MorvaneRemote";
    QDir().mkpath(userData);
    QFile::copy(bin + "/libMorvaneKOVR.so", userData + "/libMorvaneKOVR.so");
    return true;
  }
  void shutdown() {
    DE_SetInputSink(nullptr);
    if (viewer.state() != QProcess::NotRunning) {
      viewer.kill();
      viewer.waitForFinished(5000);
    }
    host = nullptr;
    hostTransfer = nullptr;
    hostClient = nullptr;
    hostSide.reset();
    pattern.reset();
    if (display) XCloseDisplay(display);
    SetEngineLibraryFolder(QString());
    qunsetenv("MORVANE_HOME");
  }

  void startHost() {
    SessionRigSideOptions options;
    options.display = CreateXRandrDisplayBackend();
    options.cursorSource = [] { return std::make_unique<TX11CursorSource>(); };
    TVideoConstraints video;
    video.MaxWidth = 640;
    video.MaxHeight = 360;
    video.MaxFramerate = 10;
    hostSide = std::make_unique<SessionRigSide>(kHostId, options, video, TMRTCFileTransfer::TTimings{},
                                                home.path() + "/hosttemp");
    hostClient = hostSide->client.get();
    hostTransfer = hostSide->transfer.get();
    host = hostSide->control.get();
    QDir().mkpath(home.path() + "/hostlogs");
    hostTransfer->SetLogPath(home.path() + "/hostlogs/");
    hostTransfer->SetDebugOn(true);
    hostTransfer->SetLogActive(true);
    // What the gateway carries from the host to the controller's main program.
    hostClient->OnSdpCreateSuccess = [this](const TPeerRef&, const QString& type, const QString& sdp) {
      MorvaneJson::Json payload = {{"type", type.toStdString()}, {"sdp", sdp.toStdString()}};
      queue.post([this, type, payload] { relayToViewer(type, payload); });
    };
    hostClient->OnIceCandidate = [this](const TPeerRef&, int label, const QString& mid, const QString& cand) {
      MorvaneJson::Json payload = {
          {"id", mid.toStdString()}, {"label", std::to_string(label)}, {"candidate", cand.toStdString()}};
      queue.post([this, payload] { relayToViewer("candidate", payload); });
    };
    // What the host's main program does: names the folder under its pointer for a drop,
    // answers a request for its clipboard, takes the controller's clipboard.
    host->OnPeerEvent = [this](const QString& id, TPerrEvent event) {
      if (event != TPerrEvent::TPE_DropPath) return;
      queue.post([this, id] {
        // Peers name folders in their Windows form.
        host->SecureSendText(id, TTextCommand::Build(MRTCWords::kDropPath, {DriveMapLocalToWire(hostDropFolder)}));
      });
    };
    host->OnReceiveClipboard = [this](const TPeerRef& peer, const QString& format, const QString& values) {
      const QString id = peer ? peer->Id() : QString();
      queue.post([this, id, format, values] {
        if (format == QLatin1String("CLIPTXT")) hostReceivedClipboard << values;
        if (format == QLatin1String("READ") && !hostClipboardText.isEmpty())
          host->SecureSendClipboardToPeer(id, MRTCFraming::ToUtf16LE(hostClipboardText), 3000);
      });
    };
    hostClient->SetActive(true);
    TPeerValues values = RigPeerValues();
    values.ShareFiles = true;
    values.ShareClipboard = true;
    host->AddPeer(kViewerId, hostClient->FindEndPoint(), true, 0, values);
    hostClient->CreateOffer(kViewerId);
  }
  // Starts the viewer program on the X server `x11Display` (this test's when empty), says
  // HELLO and returns the window handle it announces (0 when it does not).
  quint64 startViewer(const QString& x11Display) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    if (!x11Display.isEmpty()) env.insert("DISPLAY", x11Display);
    viewer.setProcessEnvironment(env);
    viewer.setProcessChannelMode(QProcess::ForwardedChannels);
    viewer.start(bin + "/mrdeskopviewer",
                 {"-id=" + kViewerId, "-idhost=" + kHostId, "-language=English",
                  QStringLiteral("-pid=%1").arg(QCoreApplication::applicationPid()), "-device=\"PC\"", "-debug=1",
                  "-multiuser=0"});
    if (!viewer.waitForStarted(10000)) return 0;
    const QString pipe =
        QString::fromLatin1(PipeProtocol::kViewerPipePrefix) + QString::number(viewer.processId());
    if (!pumpUntil([&] { return main.socket.state() == QLocalSocket::ConnectedState || main.connectTo(pipe); },
                   20000))
      return 0;
    main.send(hello);
    if (!main.waitForLines(1, 20000)) return 0;
    const std::optional<MorvaneJson::Json> wake = MorvaneJson::parseObject(main.lines.first());
    if (!wake || MorvaneJson::text(*wake, "command") != "WAKEUPME") return 0;
    return MorvaneJson::text(*wake, "handle").toULongLong();
  }
  void relayToViewer(const QString& type, const MorvaneJson::Json& payload) {
    MorvaneJson::Json m = {{"msg", "message"},        {"from", kHostId.toStdString()},
                           {"type", type.toStdString()}, {"device", "PC"},
                           {"fullremoteversion", "40600001"}, {"payload", payload}};
    main.send(MorvaneJson::dump(m));
  }
  // The viewer's lines to its main program: the negotiation goes on to the host.
  void relayFromViewer() {
    for (; relayed < main.lines.size(); ++relayed) {
      const std::optional<MorvaneJson::Json> j = MorvaneJson::parseObject(main.lines[relayed]);
      if (!j) continue;
      const QString command = MorvaneJson::text(*j, "command");
      if (command == QLatin1String(PipeProtocol::kCreateSuccess))
        hostClient->SetRemoteSDP(kViewerId, MorvaneJson::text(*j, "type"), MorvaneJson::text(*j, "sdp"));
      else if (command == QLatin1String(PipeProtocol::kCandidate))
        hostClient->AddIceCandidate(kViewerId, MorvaneJson::text(*j, "id"), MorvaneJson::text(*j, "label"),
                                    MorvaneJson::text(*j, "candidate"));
    }
  }
  bool run(const std::function<bool()>& done, int ms = kWaitMs) {
    return pumpUntil(
        [&] {
          queue.run();
          relayFromViewer();
          return done();
        },
        ms);
  }
  // The viewer's window on the X server, from the handle it announces.
  QRect windowRect(Display* display, quint64 handle) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display, Window(handle), &a) || a.map_state != IsViewable) return {};
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, Window(handle), DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return QRect(x, y, a.width, a.height);
  }
  // The lines of the logs under the test's home that hold `word` (to explain a failure).
  QString logLines(const QString& word) {
    QString out;
    QDirIterator it(home.path(), {"*.log"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile f(it.next());
      if (!f.open(QIODevice::ReadOnly)) continue;
      for (const QByteArray& line : f.readAll().split('\n'))
        if (line.contains(word.toUtf8())) out += QString::fromUtf8(line) + u'\n';
    }
    return out;
  }
  // Share of the window's pixels that show the host's pattern.
  double patternShare(const QImage& screen, const QRect& r) {
    int hits = 0, all = 0;
    for (int y = r.top(); y <= r.bottom(); y += 4)
      for (int x = r.left(); x <= r.right(); x += 4, ++all) hits += isPattern(screen.pixelColor(x, y));
    return all ? double(hits) / all : 0.0;
  }

  // What the scripted main program greets the viewer with (the picture fitted to the window).
  QByteArray hello = R"({"command":"HELLO","PromptForNote":"0","Videoquality":"VQ_Medium",)"
                     R"("fitToWindowAtConnection":"1"})";
  QString bin;
  Display* display = nullptr;
  QTemporaryDir home;
  QProcess viewer;
  ScriptedMainProgram main;
  TGuiQueue queue;
  int relayed = 0;
  std::unique_ptr<TPatternWindow> pattern;
  // The host: one side of the two-peer rig, its other side played by the viewer program.
  std::unique_ptr<SessionRigSide> hostSide;
  TWebRtcClientVcl* hostClient = nullptr;
  TMRTCFileTransfer* hostTransfer = nullptr;
  TMRTCDesktopControl* host = nullptr;
  QString hostDropFolder;             // the folder the host names under its pointer
  QString hostClipboardText;          // the host's clipboard, sent when the viewer asks
  QStringList hostReceivedClipboard;  // texts the controller put on the host's clipboard
};

// An X server of its own for the viewer, so keys the host types on its screen never reach
// the viewer's window (which would send them on again).
class TOwnXServer {
 public:
  TOwnXServer() {
    server_.setProcessChannelMode(QProcess::SeparateChannels);
    server_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"});
    if (!server_.waitForStarted(10000)) return;
    QByteArray number;
    pumpUntil([&] {
      number += server_.readAllStandardOutput();
      return number.contains('\n') || server_.state() == QProcess::NotRunning;
    }, 30000);
    if (number.trimmed().isEmpty()) return;
    name_ = ":" + QString::fromLatin1(number.trimmed());
    display_ = XOpenDisplay(name_.toLatin1().constData());
  }
  ~TOwnXServer() {
    if (display_) XCloseDisplay(display_);
    server_.terminate();
    if (!server_.waitForFinished(5000)) server_.kill();
  }
  Display* display() const { return display_; }
  QString name() const { return name_; }

 private:
  QProcess server_;
  QString name_;
  Display* display_ = nullptr;
};

inline bool capsLocked(Display* display) {
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  return (state.locked_mods & LockMask) != 0;
}

inline void tap(Display* display, KeySym sym) {
  const KeyCode code = XKeysymToKeycode(display, sym);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XFlush(display);
}

}  // namespace viewerhost
