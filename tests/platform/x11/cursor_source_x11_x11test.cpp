/*
 * Checks the mapping from X cursor names to standard names, then reads live cursors from an X
 * server. The fixture changes the root window's cursor over its own connection, and each change is
 * synced before the cursor source is asked. One state value passes through successive updates,
 * from a named shape to a picture to a hidden cursor.
 */
#include "engine/core/cursor_source_x11.h"
#include "engine/core/mrtc_global_vars.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>

namespace {

TEST(XCursorNamesTest, ThemeNamesMapToStandardShapes) {
  const struct {
    const char* x;
    const char* standard;
  } cases[] = {{"left_ptr", "OCR_NORMAL"}, {"xterm", "OCR_IBEAM"}, {"watch", "OCR_WAIT"}, {"hand2", "OCR_HAND"},
               {"pointer", "OCR_HAND"},    {"sb_h_double_arrow", "OCR_SIZEWE"}, {"fleur", "OCR_SIZEALL"},
               {"left_ptr_watch", "OCR_APPSTARTING"}, {"question_arrow", ""}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(XCursorNameToStandardName(c.x), QString(c.standard)) << c.x;
}

// Sets the root window's cursor (the pointer rests on the root: there is no other window).
class X11CursorTest : public ::testing::Test {
 protected:
  Display* dpy = nullptr;
  void SetUp() override {
    dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr) << "no X display (the test runs under scripts/xvfb-exec)";
  }
  // TearDown also runs after a failed SetUp, when there is no connection to close.
  void TearDown() override {
    if (dpy) XCloseDisplay(dpy);
  }
  void setRootCursor(Cursor c, const char* name) {
    // The name has to be attached explicitly for the reader to find it; null leaves the cursor
    // unnamed.
    if (name) XFixesSetCursorName(dpy, c, name);
    XDefineCursor(dpy, DefaultRootWindow(dpy), c);
    XSync(dpy, False);
  }
  Cursor invisibleCursor() {
    static const char empty[1] = {0};
    // The all-zero bitmap serves as shape and as mask, and a zero mask bit draws nothing.
    Pixmap p = XCreateBitmapFromData(dpy, DefaultRootWindow(dpy), empty, 1, 1);
    XColor black{};
    Cursor c = XCreatePixmapCursor(dpy, p, p, &black, &black, 0, 0);
    XFreePixmap(dpy, p);
    return c;
  }
};

TEST_F(X11CursorTest, ReadsShapePositionAndHiddenCursor) {
  TX11CursorSource source;
  ASSERT_TRUE(source.isAvailable());
  InitStandardCursors();

  setRootCursor(XCreateFontCursor(dpy, XC_hand2), "hand2");
  XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 100, 200);
  XSync(dpy, False);

  TCursorSnapshot snap;
  ASSERT_TRUE(source.readCursor(snap));
  EXPECT_TRUE(snap.showing);
  EXPECT_EQ(snap.standardName, "OCR_HAND");
  EXPECT_EQ(snap.position, QPoint(100, 200));
  EXPECT_FALSE(snap.iconInfo.hbmColor.isNull());

  TScreenInfoIcon state = GV_DefaultCursor;
  ASSERT_TRUE(UpdateCursorState(state, source));
  EXPECT_EQ(state.Name, "OCR_HAND");
  EXPECT_TRUE(state.Changed);
  EXPECT_EQ(state.Position, QPoint(100, 200));

  // An unnamed shape travels as a picture.
  setRootCursor(XCreateFontCursor(dpy, XC_question_arrow), "question_arrow");
  ASSERT_TRUE(UpdateCursorState(state, source));
  EXPECT_EQ(state.Name, "CUSTOM");
  EXPECT_TRUE(state.Custom);
  EXPECT_FALSE(state.Img.isEmpty());

  setRootCursor(invisibleCursor(), nullptr);
  ASSERT_TRUE(UpdateCursorState(state, source));
  EXPECT_TRUE(state.hidden);
  // The name also leaves CUSTOM and falls back to the normal arrow, so hiding is told by the flag
  // alone.
  EXPECT_EQ(state.Name, "OCR_NORMAL");
}

}  // namespace
