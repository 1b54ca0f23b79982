// Real injection into the test's own X server: a small client window with the focus records
// what arrives, and XQueryPointer shows where the pointer went.

#include "engine/core/input_injection.h"
#include "engine/core/x11_input_sink.h"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <QPoint>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

// The X server resets itself when its last client leaves, and refuses connections while it
// does; one connection held for the whole run keeps it up between tests.
class TKeepServerUp : public ::testing::Environment {
 public:
  // An environment's SetUp runs before the first test and its TearDown after the last, so this
  // connection spans them all. If the open fails, FDisplay stays null and TearDown has nothing to
  // close.
  void SetUp() override { FDisplay = XOpenDisplay(nullptr); }
  void TearDown() override {
    if (FDisplay) XCloseDisplay(FDisplay);
    FDisplay = nullptr;
  }

 private:
  Display* FDisplay = nullptr;
};
// GoogleTest takes ownership of the environment and deletes it, so nothing here may. Registration
// happens during static initialisation, before the tests run.
const auto* const kKeepServerUp = ::testing::AddGlobalTestEnvironment(new TKeepServerUp);

// A focused window that turns the key presses it receives back into text.
class TTestWindow {
 public:
  // A failed connection leaves FDisplay null, which ok() reports; display() must not be used then.
  TTestWindow() {
    FDisplay = XOpenDisplay(nullptr);
    if (!FDisplay) return;
    const int screen = DefaultScreen(FDisplay);
    FWindow = XCreateSimpleWindow(FDisplay, RootWindow(FDisplay, screen), 0, 0, 1920, 1080, 0,
                                  BlackPixel(FDisplay, screen), WhitePixel(FDisplay, screen));
    XSelectInput(FDisplay, FWindow,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
    XMapRaised(FDisplay, FWindow);
    XEvent event;
    // Blocks until the server reports the window mapped. StructureNotifyMask has to be selected
    // before the map request, or this event would never come. The wait matters because setting the
    // focus on a window that is not yet viewable is a BadMatch error.
    do {
      XNextEvent(FDisplay, &event);
    } while (event.type != MapNotify);
    XSetInputFocus(FDisplay, FWindow, RevertToParent, CurrentTime);
    // The round trip makes sure the server has handled the focus change before a test injects keys
    // over another connection.
    XSync(FDisplay, False);
  }
  ~TTestWindow() {
    if (!FDisplay) return;
    XDestroyWindow(FDisplay, FWindow);
    XCloseDisplay(FDisplay);
  }
  bool ok() const { return FDisplay != nullptr; }
  Display* display() const { return FDisplay; }

  // Collects events until `until` says enough or a bounded number of empty polls passed.
  void pump(const std::function<bool()>& until) {
    // Only empty polls count, and an event does not reset the count: 400 polls of 5 ms give up
    // after about two seconds of waiting in all. The condition is checked before each event, so
    // events behind the one that satisfies it stay queued for the next pump.
    for (int idle = 0; idle < 400 && !until(); ) {
      XSync(FDisplay, False);
      if (!XPending(FDisplay)) {
        ++idle;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      XEvent event;
      XNextEvent(FDisplay, &event);
      handle(event);
    }
  }

  std::u16string typed;
  std::vector<unsigned> buttonsPressed;

 private:
  void handle(XEvent& event) {
    // Xlib keeps a copy of the keyboard mapping for each connection. Without this refresh, keys
    // pressed after a mapping change would be translated with the old one.
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      return;
    }
    if (event.type == ButtonPress) {
      buttonsPressed.push_back(event.xbutton.button);
      return;
    }
    if (event.type != KeyPress) return;
    char buffer[16] = {};
    KeySym keysym = NoSymbol;
    XLookupString(&event.xkey, buffer, sizeof(buffer), &keysym, nullptr);
    // Latin-1 keysyms equal their code points, so e-acute is 0xE9. Other Unicode keysyms are
    // 0x01000000 plus the code point: 0x010003A9 gives 0x03A9, omega. The euro also has a keysym
    // of its own outside both ranges. Whatever matches no branch, such as Shift, adds nothing to
    // the text.
    if (keysym >= 0x20 && keysym <= 0xFF) typed.push_back(static_cast<char16_t>(keysym));
    else if ((keysym & 0xFF000000) == 0x01000000) typed.push_back(static_cast<char16_t>(keysym & 0xFFFF));
    else if (keysym == XK_EuroSign) typed.push_back(u'\u20AC');
    else if (keysym == XK_Return) typed.push_back(u'\n');
  }

  Display* FDisplay = nullptr;
  Window FWindow = 0;
};

class X11InputSink : public ::testing::Test {
 protected:
  void SetUp() override {
    QString error;
    sink = TX11InputSink::open(QString(), &error);
    ASSERT_TRUE(sink) << error.toStdString();
    ASSERT_TRUE(window.ok());
    DE_ClearHeldFlags();
    // Ownership moves from `sink` to `sinkShared`, so `sink` is null from here on and tests must
    // use `sinkShared`.
    DE_SetInputSink(sinkShared = std::shared_ptr<TX11InputSink>(std::move(sink)));
  }
  void TearDown() override {
    DE_SetInputSink(nullptr);
    DE_ClearHeldFlags();
  }

  QPoint pointer() {
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    XQueryPointer(window.display(), DefaultRootWindow(window.display()), &root, &child, &rootX, &rootY, &winX,
                  &winY, &mask);
    return QPoint(rootX, rootY);
  }
  bool keyDown(KeySym keysym) {
    char keys[32] = {};
    XQueryKeymap(window.display(), keys);
    // XQueryKeymap fills one bit per keycode: keycode 50 is bit 2 of byte 6. A keycode of 0 means
    // no key carries the keysym, which counts as not down.
    const KeyCode code = XKeysymToKeycode(window.display(), keysym);
    return code && (keys[code / 8] & (1 << (code % 8)));
  }

  TTestWindow window;
  std::unique_ptr<TX11InputSink> sink;
  std::shared_ptr<TX11InputSink> sinkShared;
};

TEST_F(X11InputSink, TypedTextArrivesInTheFocusedWindow) {
  struct TCase {
    const char* name;
    QString text;
  };
  const TCase cases[] = {
      {"plain and shifted ASCII", "Hello, World! 42;"},
      {"Latin-1 letters the layout lacks", QString::fromUtf8("\xC3\xA9\xC3\xBC")},  // e-acute, u-umlaut
      {"a character outside Latin-1", QString::fromUtf8("\xE2\x82\xAC\xCE\xA9")},  // euro, omega
  };
  for (const TCase& c : cases) {
    window.typed.clear();
    DE_KeyPressText(c.text, 0);
    const std::u16string expected = c.text.toStdU16String();
    // Waits for as many UTF-16 units as were sent; if some never arrive, pump gives up and the
    // comparison below fails.
    window.pump([&] { return window.typed.size() >= expected.size(); });
    EXPECT_EQ(QString::fromStdU16String(window.typed), c.text) << c.name;
  }
  EXPECT_FALSE(keyDown(XK_Shift_L));
}

TEST_F(X11InputSink, CapsLockOnDoesNotChangeTypedText) {
  DE_KeyDOWN_STD(0x14);
  DE_KeyUP_STD(0x14);
  // The low bit of the state is the toggle and a negative value means held down, so exactly 1 is
  // Caps Lock on with its key released.
  ASSERT_EQ(sinkShared->keyState(0x14), 1);  // toggled, not pressed
  window.typed.clear();
  DE_KeyPressText("Ab1!", 0);
  window.pump([&] { return window.typed.size() >= 4; });
  EXPECT_EQ(QString::fromStdU16String(window.typed), "Ab1!");
  EXPECT_EQ(sinkShared->keyState(0x14), 1);  // still on afterwards
  // Lock state lives in the server, which outlasts this test, so Caps Lock is switched off again
  // for the tests that follow.
  DE_KeyDOWN_STD(0x14);
  DE_KeyUP_STD(0x14);
  EXPECT_EQ(sinkShared->keyState(0x14), 0);
}

TEST_F(X11InputSink, CharacterKeyDownAndUpLeaveNoModifierDown) {
  window.typed.clear();
  DE_KeyDOWN_WC('Q', 0x51);
  DE_KeyUP_WC('Q', 0x51);
  window.pump([&] { return !window.typed.empty(); });
  EXPECT_EQ(QString::fromStdU16String(window.typed), "Q");
  EXPECT_FALSE(keyDown(XK_Shift_L));
  EXPECT_GE(sinkShared->keyState(0x10), 0);
}

TEST_F(X11InputSink, HeldShiftIsSeenAsPressed) {
  DE_KeyDOWN(0x10);
  EXPECT_LT(sinkShared->keyState(0x10), 0);
  EXPECT_TRUE(DE_IsShiftPressed());
  DE_KeyUP(0x10);
  EXPECT_FALSE(DE_IsShiftPressed());
}

TEST_F(X11InputSink, PointerMovesToAbsoluteDesktopPositions) {
  struct TCase {
    QPoint target;
    QPoint expected;
  };
  // The expected values need a 1920x1080 screen, whose last pixel is 1919,1079.
  const TCase cases[] = {
      {{0, 0}, {0, 0}},
      {{1919, 1079}, {1919, 1079}},
      {{961, 540}, {961, 540}},
      {{5000, -20}, {1919, 0}},  // beyond the desktop: held at its edge
  };
  for (const TCase& c : cases) {
    DE_MouseMoveEx(c.target.x(), c.target.y(), false, false, false);
    EXPECT_EQ(pointer(), c.expected) << c.target.x() << "," << c.target.y();
  }
}

TEST_F(X11InputSink, MoveWithCtrlDoesNotLeaveCtrlDown) {
  DE_MouseMoveEx(300, 400, false, true, false);
  EXPECT_EQ(pointer(), QPoint(300, 400));
  EXPECT_FALSE(keyDown(XK_Control_L));
}

TEST_F(X11InputSink, ButtonsAndWheelReachTheWindow) {
  // Button events go to the window under the pointer, so the pointer is first put inside the test
  // window.
  DE_MouseMoveEx(50, 60, false, false, false);
  window.buttonsPressed.clear();
  DE_MouseDownEX(0, 50, 60, false, false, false);
  DE_MouseUpEX(0, 50, 60, false, false, false);
  DE_MouseClick(1);
  DE_MouseWheelEx(0, 0, -240, false, false, false);
  DE_MouseWheelEx(0, 0, 120, false, false, false);
  window.pump([&] { return window.buttonsPressed.size() >= 5; });
  // X numbers the buttons 1 left, 3 right, 4 wheel up and 5 wheel down. One notch is 120, so -240
  // arrives as two presses of 5 and 120 as one press of 4.
  EXPECT_EQ(window.buttonsPressed, (std::vector<unsigned>{1, 3, 5, 5, 4}));
}

TEST_F(X11InputSink, HugeWheelDeltaIsCut) {
  DE_MouseMoveEx(50, 60, false, false, false);
  window.buttonsPressed.clear();
  // Uncut, this delta would be 100000 notches, each a button press of its own.
  DE_MouseWheelEx(0, 0, 120 * 100000, false, false, false);
  window.pump([&] { return window.buttonsPressed.size() >= size_t(TX11InputSink::kMaxWheelNotches); });
  EXPECT_EQ(window.buttonsPressed.size(), size_t(TX11InputSink::kMaxWheelNotches));
}

TEST(X11InputSinkInstall, InstallsOnTheDisplayOrKeepsTheOldSink) {
  // Starting with no sink lets the null check below show that a failed install sets nothing.
  DE_SetInputSink(nullptr);
  QString error;
  EXPECT_FALSE(DE_InstallX11InputSink(":987654", &error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_EQ(DE_GetInputSink(), nullptr);
  EXPECT_TRUE(DE_InstallX11InputSink(QString(), &error)) << error.toStdString();
  EXPECT_NE(DE_GetInputSink(), nullptr);
  DE_SetInputSink(nullptr);
}

TEST(X11InputSinkTable, VirtualKeysMapToKeysyms) {
  struct TCase {
    uint16_t vk;
    bool extended;
    uint32_t keysym;
  };
  // The extended flag separates keys that share a virtual code: 0x0D is Return without it and
  // keypad Enter with it. The function keys run on from 0x70, so F24 is 0x70 + 23 = 0x87. A code
  // without a keysym gives 0.
  const TCase cases[] = {
      {0x41, false, XK_a},         {0x5A, false, XK_z},        {0x30, false, XK_0},
      {0x0D, false, XK_Return},    {0x0D, true, XK_KP_Enter},  {0x11, false, XK_Control_L},
      {0x11, true, XK_Control_R},  {0x12, true, XK_Alt_R},     {0x70, false, XK_F1},
      {0x87, false, XK_F24},       {0x2E, true, XK_Delete},    {0x5B, false, XK_Super_L},
      {0xBA, false, XK_semicolon}, {0x6B, false, XK_KP_Add},   {0xFF, false, 0},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TX11InputSink::VirtualKeyToKeysym(c.vk, c.extended), c.keysym) << std::hex << c.vk;
}

}  // namespace
