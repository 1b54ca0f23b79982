// The paint panel rendered offscreen and compared, pixel by pixel, with the frame it was given;
// mouse input mapped to host pixels; status texts; the helper threads.

#include "engine/core/paint_panel.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <chrono>
#include <thread>

namespace {

// Qt wants one QApplication before any widget is built, so the first call creates it and later
// calls return the same object. QApplication goes on using argc and argv after its constructor,
// hence the statics instead of locals. The object is never deleted, so it outlives every fixture.
QApplication* application() {
  static int argc = 1;
  static char name[] = "paint_panel_guitest";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

// A host picture of four solid quadrants: red, green, blue, yellow; the unused fourth byte
// is 0, which must not turn the picture transparent.
const QColor kQuadrants[4] = {QColor(220, 30, 30), QColor(30, 200, 40), QColor(20, 40, 210), QColor(230, 220, 20)};

// Bytes are laid out blue, green, red, unused, row after row without padding, so pixel (x, y)
// starts at (y * width + x) * 4. The local array is freed on return, so the frame must not keep
// pointing into it.
TMRTCFrameRef quadrantFrame(int width, int height) {
  QByteArray bytes(width * height * 4, '\0');
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The lower half adds 2 and the right half adds 1, which gives the order top-left,
      // top-right, bottom-left, bottom-right. In a 4x4 frame pixel (3, 1) has index 0 + 1, green.
      // With an odd size the extra row or column falls to the lower or right half.
      const QColor& c = kQuadrants[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
      char* p = bytes.data() + (y * width + x) * 4;
      p[0] = char(c.blue());
      p[1] = char(c.green());
      p[2] = char(c.red());
      p[3] = 0;
    }
  return TMRTCFrame::fromBgra(reinterpret_cast<const uint8_t*>(bytes.constData()), width, height);
}

// One recorded call. What extra holds depends on kind: the button for "down" and "up", the signed
// delta for "wheel", 0 for "move". The comparison lets a test check a whole list, order included,
// in one expectation.
struct TMouseCall {
  QString kind;
  int x = 0;
  int y = 0;
  int extra = 0;
  bool operator==(const TMouseCall& o) const { return kind == o.kind && x == o.x && y == o.y && extra == o.extra; }
};

// Appends mouse calls in the order they arrive. The keyboard modifiers are dropped, so a test
// built on this list can't notice a change in them.
class TFakeViewer : public IPaintPanelViewer {
 public:
  QList<TMouseCall> calls;
  // Returned by GetHostDevice. The panel's handling of the host cursor depends on it, and the
  // cursor test changes it halfway through.
  QString device = "PC";
  void SendMouseDown(Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) override { calls << TMouseCall{"down", x, y, int(b)}; }
  void SendMouseUp(Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) override { calls << TMouseCall{"up", x, y, int(b)}; }
  void SendMouseMove(int x, int y) override { calls << TMouseCall{"move", x, y, 0}; }
  void SendMouseWheel(int x, int y, int delta) override { calls << TMouseCall{"wheel", x, y, delta}; }
  QString GetHostDevice() override { return device; }
};

// Compares channel by channel and ignores alpha. The tolerance leaves room for rounding and
// smoothing while scaling, yet can't confuse two quadrants: any two of them differ by well over 8
// in some channel, red and yellow by 190 in green.
bool near(const QColor& a, const QColor& b, int tolerance = 8) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

using testsupport::waitUntil;

class PaintPanel : public ::testing::Test {
 protected:
  // The application has to exist before the panel, which is a widget. A fresh panel per test keeps
  // counters, status and cursor from leaking between tests.
  void SetUp() override {
    application();
    panel = std::make_unique<TD2DPaintPanel>(nullptr, &viewer);
  }
  // Brings the panel to the state where it has a picture to draw. The frame is made in the size
  // announced through SetDesktop, so both sizes agree.
  void showConnected(int panelWidth, int panelHeight, int hostWidth, int hostHeight) {
    panel->resize(panelWidth, panelHeight);
    panel->SetDesktop(hostWidth, hostHeight);
    panel->setStatus(ViewerStatus::Connected);
    panel->SetFrame(quadrantFrame(hostWidth, hostHeight));
  }
  // Pending events run first, so that work the panel has queued is done before the picture is
  // taken. grab() paints the widget into a pixmap itself, which is why the tests never call
  // show().
  QImage render() {
    QCoreApplication::processEvents();
    return panel->grab().toImage();
  }
  void sendMouse(QEvent::Type type, QPointF pos, Qt::MouseButton button = Qt::LeftButton) {
    // The fifth argument is the set of buttons held after the event, so a release reports none
    // while a press reports its own button. sendEvent delivers at once, without passing through
    // the event queue.
    QMouseEvent event(type, pos, panel->mapToGlobal(pos), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    QCoreApplication::sendEvent(panel.get(), &event);
  }

  // Members are destroyed in reverse order of declaration. The panel was given a plain pointer to
  // the viewer, so the viewer must stay declared first in order to outlive it.
  TFakeViewer viewer;
  std::unique_ptr<TD2DPaintPanel> panel;
};

TEST_F(PaintPanel, DrawsTheFrameScaledAndCentred) {
  struct TCase {
    QSize panelSize, host;
    double zoom;
    int panLeft, panTop;
  };
  // The zoom is the smaller of the two panel-to-host ratios, and the space left over is split
  // evenly and rounded down. For 1000x500 the height decides: 1920 * 500 / 1080 is 888.9 wide, and
  // half of the remaining 111.1 gives a left margin of 55. For 300x400 the width decides: the
  // picture is 200 high, which leaves 100 above it.
  const TCase cases[] = {
      {{889, 500}, {1920, 1080}, 500.0 / 1080, 0, 0},
      {{1000, 500}, {1920, 1080}, 500.0 / 1080, 55, 0},
      {{640, 480}, {320, 240}, 2.0, 0, 0},
      {{300, 400}, {600, 400}, 0.5, 0, 100},
  };
  for (const TCase& c : cases) {
    panel = std::make_unique<TD2DPaintPanel>(nullptr, &viewer);
    // This near-black occurs in no quadrant, so a margin can be told from the picture.
    panel->options().setBackGroundColor(QColor(1, 2, 3));
    showConnected(c.panelSize.width(), c.panelSize.height(), c.host.width(), c.host.height());
    const QImage image = render();
    EXPECT_NEAR(panel->ZoomFactor(), c.zoom, 1e-9);
    EXPECT_EQ(panel->PanLeft(), c.panLeft);
    EXPECT_EQ(panel->PanTop(), c.panTop);
    const int drawnW = int(std::lround(c.host.width() * c.zoom));
    const int drawnH = int(std::lround(c.host.height() * c.zoom));
    // The centre of each quadrant as the panel shows it.
    for (int q = 0; q < 4; ++q) {
      // q % 2 selects the column and q / 2 the row. In the 1000x500 case the drawn width is 889,
      // so quadrant 3 is probed at x = 55 + 222 + 444 = 721 and y = 125 + 250 = 375, far from the
      // edges where scaling may blend colours.
      const int x = c.panLeft + drawnW / 4 + (q % 2) * drawnW / 2;
      const int y = c.panTop + drawnH / 4 + (q / 2) * drawnH / 2;
      EXPECT_TRUE(near(image.pixelColor(x, y), kQuadrants[q]))
          << c.panelSize.width() << "x" << c.panelSize.height() << " quadrant " << q << " at " << x << "," << y
          << " is " << image.pixelColor(x, y).name().toStdString();
    }
    // Halfway into the margin nothing is scaled, so the background must match exactly and not just
    // nearly. Cases without a margin have no such pixel to probe.
    if (c.panLeft > 0) {
      EXPECT_EQ(image.pixelColor(c.panLeft / 2, c.panelSize.height() / 2), QColor(1, 2, 3));
    }
    if (c.panTop > 0) {
      EXPECT_EQ(image.pixelColor(c.panelSize.width() / 2, c.panTop / 2), QColor(1, 2, 3));
    }
  }
}

TEST_F(PaintPanel, NewDesktopSizeIsDrawnFromTheNewFrame) {
  QTemporaryDir logs;
  panel->setLogPath(logs.path() + "/");
  panel->setDebugOn(true);
  panel->SetLogActive(true);
  // The first render makes the panel create a bitmap of the old size. Without it the change to
  // 800x600 would not have to replace anything.
  showConnected(400, 300, 400, 300);
  render();
  panel->SetDesktop(800, 600);
  TMRTCFrameRef big = quadrantFrame(800, 600);
  panel->SetFrame(big);
  panel->UpdatePanel();
  const QImage image = render();
  // 400 / 800 and 300 / 600 both give 0.5, and (300, 225) is then the centre of the lower right
  // quadrant, yellow.
  EXPECT_NEAR(panel->ZoomFactor(), 0.5, 1e-9);
  EXPECT_TRUE(near(image.pixelColor(300, 225), kQuadrants[3]));
  panel.reset();  // writes the queued log lines
  QString text;
  for (const QFileInfo& info : QDir(logs.path()).entryInfoList({"MRTC_D2D*"}, QDir::Files)) {
    QFile file(info.filePath());
    // Leaves the test at once if a log can't be opened, since the text checks below would then
    // only repeat that failure.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    text += QString::fromUtf8(file.readAll());
  }
  // Each size must show both the attempt and the result. The result line can't be satisfied by the
  // attempt, because "Try" stands between "[Paint] " and "CreateBitmap" there. The check covers
  // presence, not order.
  for (const char* line : {"[TFD2DPaintPanel.SetDesktop] 800x600", "[Paint] Try CreateBitmap 400x300",
                           "[Paint] CreateBitmap 400x300", "[Paint] Try CreateBitmap 800x600",
                           "[Paint] CreateBitmap 800x600", "[TTHCalculateStats] END "})
    EXPECT_TRUE(text.contains(line)) << line << "\n" << text.toStdString();
}

TEST_F(PaintPanel, HostCursorIsDrawnAtItsHotSpotWhileTheMouseRests) {
  // Panel and host have the same size, so the zoom is 1 and panel coordinates equal host pixels in
  // the checks below.
  showConnected(640, 480, 640, 480);
  // A 32x32 cursor: black square on the purple key colour, hot spot at (4, 4).
  QImage shape(32, 32, QImage::Format_RGB32);
  shape.fill(QColor(128, 0, 128));
  // The square covers 4 to 19 in both directions. Drawn with its hot spot at (100, 100), the image
  // starts at (96, 96), so black covers 100 to 115. (110, 110) is therefore black, while (97, 97)
  // and (120, 120) fall on purple, at 1 and 24 inside the image.
  for (int y = 4; y < 20; ++y)
    for (int x = 4; x < 20; ++x) shape.setPixelColor(x, y, Qt::black);
  QByteArray bmp;
  QBuffer buffer(&bmp);
  buffer.open(QIODevice::WriteOnly);
  shape.save(&buffer, "BMP");
  TScreenInfoIcon cursor;
  cursor.Name = "OCR_NORMAL";
  cursor.Img = bmp;
  cursor.IconChanged = true;
  cursor.IconInfo.xHotspot = 4;
  cursor.IconInfo.yHotspot = 4;
  cursor.Position = QPoint(100, 100);  // top-left quadrant (red)
  panel->setScreeCursroInfo(cursor);
  const QImage image = render();
  EXPECT_TRUE(near(image.pixelColor(100, 100), Qt::black));   // the hot spot
  EXPECT_TRUE(near(image.pixelColor(110, 110), Qt::black));
  EXPECT_TRUE(near(image.pixelColor(120, 120), kQuadrants[0]));  // purple part: transparent
  EXPECT_TRUE(near(image.pixelColor(97, 97), kQuadrants[0]));
  // The changed flag was set above and is down after the render: the panel has taken over the new
  // shape.
  EXPECT_FALSE(panel->ScreeCursroInfo().IconChanged);
  // The host cursor is part of the picture now, so the local pointer is hidden to avoid showing
  // two.
  EXPECT_EQ(panel->cursor().shape(), Qt::BlankCursor);

  // A host that is not a PC shows its cursor as the local one instead.
  viewer.device = "MAC";
  cursor.Name = "OCR_IBEAM";
  panel->setScreeCursroInfo(cursor);
  const QImage mac = render();
  // This pixel was black while the cursor was painted. Red proves that the picture no longer
  // contains it.
  EXPECT_TRUE(near(mac.pixelColor(110, 110), kQuadrants[0]));
  EXPECT_EQ(panel->cursor().shape(), Qt::IBeamCursor);
}

TEST_F(PaintPanel, MouseGoesToTheViewerInHostPixels) {
  // A panel position maps to (position - pan) / zoom with the fraction dropped. x = 500 gives 445
  // * 2.16 = 961.2, so 961, and y = 250 gives 540. The point (56, 1) lies one pixel inside the
  // picture and gives (2, 2).
  showConnected(1000, 500, 1920, 1080);  // zoom 0.463, pan 55,0
  render();
  sendMouse(QEvent::MouseButtonPress, QPointF(500, 250));
  sendMouse(QEvent::MouseMove, QPointF(500, 250));
  sendMouse(QEvent::MouseMove, QPointF(500, 250));  // same place: nothing
  sendMouse(QEvent::MouseMove, QPointF(56, 1));
  sendMouse(QEvent::MouseButtonRelease, QPointF(500, 250), Qt::RightButton);
  // Only the angle delta is filled in. -120 is one wheel notch towards the user in Qt's units, and
  // it must reach the viewer unscaled.
  QWheelEvent wheel(QPointF(500, 250), panel->mapToGlobal(QPointF(500, 250)), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(panel.get(), &wheel);
  // Five entries for six events: the repeated move is missing. The first move is present although
  // the press happened at the same spot, so a press doesn't count as an earlier move.
  const QList<TMouseCall> expected = {{"down", 961, 540, int(Qt::LeftButton)},
                                      {"move", 961, 540, 0},
                                      {"move", 2, 2, 0},
                                      {"up", 961, 540, int(Qt::RightButton)},
                                      {"wheel", 961, 540, -120}};
  EXPECT_EQ(viewer.calls, expected);

  viewer.calls.clear();
  panel->setOnlyVieving(true);
  // Both positions differ from the ones used before, so the silence comes from the view-only mode
  // and not from the suppression of repeated moves.
  sendMouse(QEvent::MouseButtonPress, QPointF(300, 300));
  sendMouse(QEvent::MouseMove, QPointF(310, 300));
  EXPECT_TRUE(viewer.calls.isEmpty());
}

TEST_F(PaintPanel, StatusTextsAndCountdown) {
  panel->resize(889, 500);
  panel->options().setBackGroundColor(Qt::white);
  QString shown;
  // The handler gets the text by reference: it can read it, as here, or replace it before it is
  // drawn, as at the end of the test.
  panel->OnShowMessage = [&](QString& text) { shown = text; };
  // Counts dark pixels in the band where the countdown is drawn, below the status text. On the
  // white background only lettering can be dark, so a count above 0 means that the counter is
  // visible.
  auto darkInLowerBand = [&](const QImage& image) {
    int dark = 0;
    for (int y = 355; y < 395; ++y)
      for (int x = 300; x < 600; ++x)
        if (image.pixelColor(x, y).lightness() < 128) ++dark;
    return dark;
  };
  struct TCase {
    ViewerStatus status;
    QString counter;
    const char* text;
    bool countdown;
  };
  // The counter shows only for DisconnectedToUpdate, and not once it has reached "0". Connecting
  // with "25" and ConnectionFailed with "12" show that a counter alone isn't enough.
  const TCase cases[] = {
      {ViewerStatus::Disconnected, "", "Remote client disconnected. Trying to reconnect...", false},
      {ViewerStatus::Connecting, "25", "Connection in progress...", false},
      {ViewerStatus::DisconnectedToUpdate, "25",
       "Disconnected by the remote client because the program is updating. Waiting for reconnection...", true},
      {ViewerStatus::DisconnectedToUpdate, "0",
       "Disconnected by the remote client because the program is updating. Waiting for reconnection...", false},
      {ViewerStatus::DisconnectedToRestart, "", "Disconnected by the remote client because the program is restarting. Waiting for reconnection...", false},
      {ViewerStatus::ConnectionFailed, "12", "An error occurred during connection. Try again later.", false},
  };
  for (const TCase& c : cases) {
    // Cleared so that the text of the previous case can't pass for this one if the handler isn't
    // called.
    shown.clear();
    panel->setCounterMsg(c.counter);
    panel->setStatus(c.status);
    const QImage image = render();
    EXPECT_EQ(shown, c.text) << ViewerStatusName(c.status).toStdString();
    EXPECT_EQ(darkInLowerBand(image) > 0, c.countdown) << ViewerStatusName(c.status).toStdString() << " " << c.counter.toStdString();
  }
  // The handler's text is the one drawn.
  panel->setCounterMsg("");
  panel->setStatus(ViewerStatus::Connecting);
  panel->OnShowMessage = [&](QString& text) { text.clear(); };
  // With the counter empty and the text cleared by the handler, nothing is left to draw, so the
  // entire picture is searched rather than the lower band.
  const QImage blank = render();
  int dark = 0;
  for (int y = 0; y < blank.height(); ++y)
    for (int x = 0; x < blank.width(); ++x)
      if (blank.pixelColor(x, y).lightness() < 128) ++dark;
  EXPECT_EQ(dark, 0);
  EXPECT_EQ(TFD2DPaintPanel::StatusText(ViewerStatus::Connected), QString());
  // Walks the ordinals, so a status added to the enum and its count without a text fails here.
  for (int s = 0; s < kViewerStatusCount; ++s) {
    if (ViewerStatus(s) != ViewerStatus::Connected) {
      EXPECT_FALSE(TFD2DPaintPanel::StatusText(ViewerStatus(s)).isEmpty()) << s;
    }
  }
}

TEST_F(PaintPanel, InactivePanelIgnoresFrames) {
  showConnected(200, 100, 200, 100);
  // Taken as a baseline, so the test depends only on how the counter changes and not on what the
  // setup added.
  const int counted = panel->FrameCounter();
  panel->setActive(false);
  panel->SetFrame(quadrantFrame(200, 100));
  EXPECT_EQ(panel->FrameCounter(), counted);
  panel->setActive(true);
  panel->SetFrame(quadrantFrame(200, 100));
  EXPECT_EQ(panel->FrameCounter(), counted + 1);
}

TEST_F(PaintPanel, ThreadsEndWhenDisconnectedAndComeBackWhenConnected) {
  panel->resize(200, 100);
  panel->SetDesktop(200, 100);
  panel->setStatus(ViewerStatus::Connected);
  // Several frames in quick succession give the rate measurement something to count. The value is
  // produced in the background, hence the polling.
  for (int i = 0; i < 5; ++i) panel->SetFrame(quadrantFrame(200, 100));
  EXPECT_TRUE(waitUntil([&] { return panel->FPS() > 0; }));
  panel->setStatus(ViewerStatus::Disconnected);
  EXPECT_TRUE(waitUntil([&] { return !panel->ThreadsRunning(); }));
  panel->setStatus(ViewerStatus::Connected);
  EXPECT_TRUE(panel->ThreadsRunning());
  // The wait for 0 has to come before the next frame. It shows that the old rate is gone, so the 1
  // below can only come from the single frame sent after it.
  EXPECT_TRUE(waitUntil([&] { return panel->FPS() == 0; }));  // no frames since: measured again
  panel->SetFrame(quadrantFrame(200, 100));
  EXPECT_TRUE(waitUntil([&] { return panel->FPS() == 1; }));

  // Mouse activity shows as MouseMoving for a window, then ends.
  sendMouse(QEvent::MouseMove, QPointF(10, 10));
  // The two waits must stay in this order. The flag is also down before any activity, so waiting
  // only for its end could succeed without it ever having been set.
  EXPECT_TRUE(waitUntil([&] { return panel->MouseMoving(); }));
  EXPECT_TRUE(waitUntil([&] { return !panel->MouseMoving(); }));
}

TEST(PaintPanelSettings, InterpolationModeFromTheSettingsFile) {
  struct TCase {
    const char* content;
    int expected;
  };
  // 5 is the fallback for a missing file, a number outside the accepted values (9 and -1), a text
  // that isn't a number, and a key in another section. 0 and 7 are taken as written, so 0 must not
  // be mistaken for "not set".
  const TCase cases[] = {{nullptr, 5}, {"[Rendering]\nInterpolationMode=0\n", 0}, {"[Rendering]\nInterpolationMode=7\n", 7},
                         {"[Rendering]\nInterpolationMode=9\n", 5}, {"[Rendering]\nInterpolationMode=-1\n", 5},
                         {"[Rendering]\nInterpolationMode=abc\n", 5}, {"[Other]\nInterpolationMode=2\n", 5}};
  for (const TCase& c : cases) {
    QTemporaryDir dir;
    if (c.content) {
      // The file lives only inside this block. Its destructor closes it and writes out the buffer
      // before the settings are read below.
      QFile file(dir.filePath("sConf.ini"));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(c.content);
    }
    EXPECT_EQ(TFD2DPaintPanel::ReadInterpolationMode(dir.path()), c.expected) << (c.content ? c.content : "none");
  }
}

TEST(CanvasOptions, DefaultsAndAssign) {
  // The default background comes from the application palette, so the application must exist
  // before the options are made.
  application();
  TMRTC2D2Canvas_Options a;
  EXPECT_EQ(a.BackGroundColor(), QGuiApplication::palette().color(QPalette::Active, QPalette::Button));
  EXPECT_EQ(a.TextColor(), QColor(Qt::black));
  EXPECT_EQ(a.TextFontFamily(), "Open sans");
  TMRTC2D2Canvas_Options b;
  // Each of the three values differs from its default, so an Assign that forgot one would leave
  // the objects unequal.
  b.setBackGroundColor(Qt::red);
  b.setTextColor(Qt::blue);
  b.setTextFontFamily("DejaVu Sans");
  a.Assign(b);
  EXPECT_EQ(a, b);
}

TEST(ViewerStatusOrder, OrdinalsAreFixed) {
  // The numbers are pinned because inserting or reordering a status would silently shift those
  // behind it. 19 is one past ConnectionFailed and must give an empty name instead of reading
  // beyond the names.
  EXPECT_EQ(int(ViewerStatus::Disconnected), 0);
  EXPECT_EQ(int(ViewerStatus::Connected), 2);
  EXPECT_EQ(int(ViewerStatus::RDPMinimized), 8);
  EXPECT_EQ(int(ViewerStatus::AutoConnectionFailed), 12);
  EXPECT_EQ(int(ViewerStatus::DisconnectedToRestartSystem), 17);
  EXPECT_EQ(int(ViewerStatus::ConnectionFailed), 18);
  EXPECT_EQ(ViewerStatusName(ViewerStatus::Unknow), "Unknow");
  EXPECT_EQ(ViewerStatusName(ViewerStatus(19)), QString());
}

}  // namespace
