#pragma once
// What the end-to-end scenarios share: the suite's installation pair (started once per test
// suite, stopped at its end with nothing of it left running, a screenshot of both displays
// after every scenario) and the controller's user opening a session through the windows.

#include <QColor>
#include <QSet>

#include "tests/e2e/host_access.h"
#include "tests/e2e/installation_pair.h"
#include "tests/e2e/display_driver.h"

namespace e2e {

// The access password the host's owner set; typed by the controller's user.
inline const QString kHostPassword = QStringLiteral("Pattern4Host");

// The window's link-state dot is pure green once it shows the joined state (and with it the
// computer's ID); pure red while the link is still being made.
inline bool showsColour(const QImage& image, QRgb colour) {
  for (int y = 0; y < image.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if ((line[x] & 0xFFFFFF) == (colour & 0xFFFFFF)) return true;
  }
  return false;
}

// How many distinct colours a screen shows (bounded count): a screen with a drawn window
// shows many, the bare X root shows one.
inline int colourCount(const QImage& image, int enough = 16) {
  QSet<QRgb> colours;
  for (int y = 0; y < image.height() && colours.size() < enough; y += 7)
    for (int x = 0; x < image.width() && colours.size() < enough; x += 7) colours.insert(image.pixel(x, y));
  return int(colours.size());
}

class PairTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startPair(); }
  static void TearDownTestSuite() { stopPair(); }

  // Starts the suite's pair; `configure` runs on it before it starts (an environment of its
  // own, for instance).
  static void startPair(const std::function<void(InstallationPair&)>& configure = {}) {
    if (!QFile::exists(binDir() + "/MorvaneRemoteIV") || !QFile::exists(binDir() + "/cloudservice")) {
      startError_ = "the programs are not built in MORVANE_BIN_DIR";
      return;
    }
    pair_ = new InstallationPair();
    pair_->setHostPreparation([](const QString& home) { return presetHostAccess(home, kHostPassword); });
    if (configure) configure(*pair_);
    startError_ = pair_->start();
  }
  static void stopPair() {
    if (!pair_) return;
    const QList<qint64> survivors = pair_->stop();
    // Everything the pair started must have ended with its main program.
    for (qint64 pid : survivors)
      ADD_FAILURE() << "still running after the pair stopped: " << pid;
    for (const QString& id : pair_->stayedJoined())
      ADD_FAILURE() << id.toStdString() << " did not leave the gateway when its program ended";
    delete pair_;
    pair_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(pair_) << startError_.toStdString();
    ASSERT_TRUE(startError_.isEmpty()) << startError_.toStdString() << "\n"
                                       << pair_->host().diagnostics() << "\n"
                                       << pair_->controller().diagnostics();
  }
  void TearDown() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (pair_ && startError_.isEmpty()) {
      EXPECT_TRUE(pair_->screenshots(QString::fromLatin1(info->name())));
    }
    pattern_.reset();
  }

  InstallationPair& pair() { return *pair_; }

  // The test's pattern on the host's display, away from the middle of the screen where the
  // prompt shows; it stays until the screenshots are taken.
  PatternWindow& showPattern() {
    pattern_ = std::make_unique<PatternWindow>(pair().host().display().display(), QRect(0, 700, 640, 360));
    return *pattern_;
  }

  inline static InstallationPair* pair_ = nullptr;
  inline static QString startError_;
  // The viewer's window of the session the scenarios open (0: none yet).
  inline static Window viewer_ = 0;
  std::unique_ptr<PatternWindow> pattern_;
};


// The controller's user types the host's ID and the password into the main window's boxes and
// presses CONNECT. False with `why` set when the window shows no such boxes.
inline bool typeIdAndConnect(DisplayDriver& ctrl, const QString& hostId, std::string* why) {
  // The CONNECT button is the largest accent-filled area of the controller's screen; the
  // password box and, above it, the ID box are the two boxes stacked over it.
  const QRect screen = ctrl.screen();
  QRect connect;
  QList<QRect> boxes;
  pollUntil([&] {
    const QImage image = ctrl.grab(screen);
    const QList<QRect> accent = colourAreas(image, kAccent, 400);
    if (accent.isEmpty()) return false;
    connect = accent.first();
    boxes = boxesAbove(image, QPoint(connect.right() - 10, connect.top() - 3), 2);
    return boxes.size() == 2;
  }, kJoinLimitMs);
  if (boxes.size() != 2) {
    *why = "the controller's window shows no CONNECT button with the ID and password boxes over it";
    return false;
  }
  // Whatever an earlier attempt left in a box is replaced, as a person selects and retypes.
  const int x = connect.center().x();
  ctrl.click(QPoint(x, boxes[1].center().y()));
  // A viewer of an earlier session may still hold the keyboard for a moment.
  ctrl.waitForFreeKeyboard();
  ctrl.chord(XK_Control_L, XK_a);
  ctrl.type(hostId);
  ctrl.click(QPoint(x, boxes[0].center().y()));
  ctrl.chord(XK_Control_L, XK_a);
  ctrl.type(kHostPassword);
  ctrl.click(connect.center());
  return true;
}

// The controller's user connects to the host as a person does: the host's ID and password
// typed into the main window's boxes, CONNECT pressed; the host's user allows the request on
// its prompt (with the control switch turned off first when `allowControl` is false). Returns
// the viewer's window on the controller's display, or nothing with `why` set. A viewer already
// open for the host is the session: it is returned as it is. `step`, when given, hears each
// press as it is made ("connect", "allow"), for a caller that times them.
inline std::optional<TopLevel> openSession(InstallationPair& pair, DisplayDriver& host, DisplayDriver& ctrl,
                                         Window* viewerId, std::string* why, bool allowControl = true,
                                         const std::function<void(const char* press)>& step = {}) {
  const QString hostId = pair.hostId();
  if (*viewerId) {
    if (auto viewer = ctrl.window(*viewerId)) return viewer;
  }
  const QList<Window> before = ctrl.windowIds();
  const QList<Window> hostWindowsBefore = host.windowIds();
  const QRect screen = ctrl.screen();
  if (!typeIdAndConnect(ctrl, hostId, why)) return std::nullopt;
  if (step) step("connect");

  // The host's prompt is the window that opens on the host's display with an Allow button:
  // the lowest accent-filled area (the switches above it are accent-coloured too while on).
  // Other windows may open meanwhile (a notice of the session before): they show no accent.
  std::optional<TopLevel> prompt;
  QStringList seen;  // the host's windows meanwhile, for a failure message
  if (!pollUntil([&] {
        for (const TopLevel& w : host.topLevels()) {
          const QString entry = QStringLiteral("\"%1\" %2x%3").arg(w.name).arg(w.rect.width()).arg(w.rect.height());
          if (!seen.contains(entry)) seen << entry;
          if (hostWindowsBefore.contains(w.id) || w.rect.width() < 200 || w.rect.height() < 200) continue;
          if (!colourAreas(host.grab(w.rect), kAccent, 200).isEmpty()) {
            prompt = w;
            return true;
          }
        }
        return false;
      }, kJoinLimitMs)) {
    ctrl.grab(screen).save(screenshotFolder() + "/connect_attempt_controller.png");
    *why = "no approval prompt on the host's display; its windows were: " + seen.join(" | ").toStdString() + "\n" +
           pair.controller().diagnostics() + "\n" + pair.host().diagnostics() + "\n--- cloud service:\n" +
           pair.service().log().right(6000).toStdString();
    return std::nullopt;
  }
  // The accent areas of the prompt, top first: the switches that are on, then Allow.
  // The prompt may still be placed or laid out when it first maps: its place is read again
  // for every look.
  auto accentAreas = [&] {
    if (const auto now = host.window(prompt->id)) prompt = now;
    QList<QRect> accent = colourAreas(host.grab(prompt->rect), kAccent, 200);
    std::sort(accent.begin(), accent.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
    return accent;
  };
  // Looked at until two looks in a row agree (the prompt has settled).
  QList<QRect> accent;
  QRect placed;
  pollUntil([&] {
    const QRect before = prompt->rect;
    const QList<QRect> previous = accent;
    accent = accentAreas();
    const bool settled = !accent.isEmpty() && accent == previous && prompt->rect == before && prompt->rect == placed;
    placed = prompt->rect;
    return settled;
  }, kStartLimitMs);
  if (!allowControl) {
    // The control switch is the first of the switches; it turns grey once off. The switches
    // may be drawn after the button.
    pollUntil([&] { return (accent = accentAreas()).size() >= 2; }, kStartLimitMs);
    if (accent.size() < 2) {
      host.grab(prompt->rect).save(screenshotFolder() + "/approval_prompt_without_switches.png");
      host.grab(host.screen()).save(screenshotFolder() + "/approval_prompt_without_switches_screen.png");
      QStringList now;
      for (const TopLevel& w : host.topLevels())
        now << QStringLiteral("\"%1\" %2x%3+%4+%5").arg(w.name).arg(w.rect.width()).arg(w.rect.height())
                   .arg(w.rect.x()).arg(w.rect.y());
      *why = std::string("the approval prompt shows no control switch that is on") +
             (host.window(prompt->id) ? "" : " (the prompt's window went)") + "; the host's windows: " +
             now.join(" | ").toStdString() + "\n" + pair.controller().diagnostics() + "\n" +
             pair.host().diagnostics();
      return std::nullopt;
    }
    const QRect controlSwitch = accent.first();
    host.click(prompt->rect.topLeft() + controlSwitch.center());
    if (!pollUntil([&] {
          accent = accentAreas();
          return !accent.isEmpty() && !accent.first().intersects(controlSwitch);
        }, kStartLimitMs)) {
      *why = "the prompt's control switch does not turn off";
      return std::nullopt;
    }
  }
  if (accent.isEmpty()) {
    *why = "the approval prompt shows no Allow button";
    return std::nullopt;
  }
  // Allow pressed until the prompt goes; a click on a busy display can land before the prompt
  // takes input, so it is tried again, bounded.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) {
      if (!host.window(prompt->id)) break;
      accent = accentAreas();
      if (accent.isEmpty()) break;
    }
    host.click(prompt->rect.topLeft() + accent.last().center());
    if (attempt == 0 && step) step("allow");
    if (pollUntil([&] { return !host.window(prompt->id).has_value(); }, 3000)) break;
  }

  // The viewer is the large window that opens on the controller's display.
  std::optional<TopLevel> viewer;
  if (!pollUntil([&] { return (viewer = ctrl.newWindow(before, QSize(300, 200))).has_value(); },
                      kJoinLimitMs)) {
    *why = "no viewer window for the host on the controller's display\n" + pair.controller().diagnostics() +
           "\n" + pair.host().diagnostics();
    return std::nullopt;
  }
  ctrl.raise(viewer->id);
  *viewerId = viewer->id;
  return viewer;
}

// The viewer shows the host's pattern: both halves, in the order they have on the host.
inline bool viewerShowsPattern(DisplayDriver& ctrl, Window viewer, ColourShare* left = nullptr,
                               ColourShare* right = nullptr) {
  const auto now = ctrl.window(viewer);
  if (!now) return false;
  const QImage image = ctrl.grab(now->rect);
  const ColourShare l = colourShare(image, PatternWindow::kLeft);
  const ColourShare r = colourShare(image, PatternWindow::kRight);
  if (left) *left = l;
  if (right) *right = r;
  return l.share > 0.01 && r.share > 0.01 && l.centre.x() < r.centre.x();
}


// The viewer's close button, and Yes (the default) to the question that follows. Empty once
// the viewer's window is gone, else what went wrong.
inline std::string closeViewer(InstallationPair& pair, DisplayDriver& ctrl, Window viewer) {
  const QList<Window> before = ctrl.windowIds();
  ctrl.close(viewer);
  std::optional<TopLevel> question;
  if (!pollUntil([&] { return (question = ctrl.newWindow(before, QSize(100, 50))).has_value(); }, kStartLimitMs))
    return "no question when the viewer's close button is used\n" + pair.controller().diagnostics();
  ctrl.raise(question->id);
  ctrl.focus(question->id);
  ctrl.tap(XK_Return);
  if (!pollUntil([&] { return !ctrl.window(viewer) && !ctrl.window(question->id); }, kStartLimitMs))
    return "the viewer stays open after the close was confirmed\n" + pair.controller().diagnostics();
  return {};
}

}  // namespace e2e
