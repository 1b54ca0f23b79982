/*
 * Injects keyboard and mouse input into an X display through XTest, and translates between Windows
 * virtual keys, characters and the server's keycodes. A key goes from virtual key to keysym to
 * keycode; a keysym the layout lacks is lent one of the keycodes that were empty at the start.
 * keyScan goes the other way, from a character to a virtual key that later key events can use, so
 * the two directions share the tables of borrowed keycodes and handed-out virtual keys. The public
 * calls take displayLock_, and the private helpers rely on it being held.
 */
#include "platform/x11/x11_input_sink.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>

namespace {

struct TKeysymRow {
  uint16_t virtualKey;
  uint32_t keysym;
};

// Virtual keys whose meaning does not depend on the layout, plus the US meaning of the
// punctuation keys (a controller on another layout sends characters, not these, for text).
const TKeysymRow kKeysymTable[] = {
    {0x08, XK_BackSpace}, {0x09, XK_Tab}, {0x0C, XK_Clear}, {0x0D, XK_Return},
    {0x10, XK_Shift_L}, {0x11, XK_Control_L}, {0x12, XK_Alt_L}, {0x13, XK_Pause},
    {0x14, XK_Caps_Lock}, {0x1B, XK_Escape}, {0x20, XK_space}, {0x21, XK_Prior},
    {0x22, XK_Next}, {0x23, XK_End}, {0x24, XK_Home}, {0x25, XK_Left}, {0x26, XK_Up},
    {0x27, XK_Right}, {0x28, XK_Down}, {0x29, XK_Select}, {0x2A, XK_Print},
    {0x2B, XK_Execute}, {0x2C, XK_Print}, {0x2D, XK_Insert}, {0x2E, XK_Delete},
    {0x2F, XK_Help}, {0x5B, XK_Super_L}, {0x5C, XK_Super_R}, {0x5D, XK_Menu},
    {0x60, XK_KP_0}, {0x61, XK_KP_1}, {0x62, XK_KP_2}, {0x63, XK_KP_3}, {0x64, XK_KP_4},
    {0x65, XK_KP_5}, {0x66, XK_KP_6}, {0x67, XK_KP_7}, {0x68, XK_KP_8}, {0x69, XK_KP_9},
    {0x6A, XK_KP_Multiply}, {0x6B, XK_KP_Add}, {0x6C, XK_KP_Separator},
    {0x6D, XK_KP_Subtract}, {0x6E, XK_KP_Decimal}, {0x6F, XK_KP_Divide},
    {0x90, XK_Num_Lock}, {0x91, XK_Scroll_Lock}, {0xA0, XK_Shift_L}, {0xA1, XK_Shift_R},
    {0xA2, XK_Control_L}, {0xA3, XK_Control_R}, {0xA4, XK_Alt_L}, {0xA5, XK_Alt_R},
    {0xAD, 0x1008FF12}, {0xAE, 0x1008FF11}, {0xAF, 0x1008FF13}, {0xB0, 0x1008FF17},
    {0xB1, 0x1008FF16}, {0xB2, 0x1008FF15}, {0xB3, 0x1008FF14},
    {0xBA, XK_semicolon}, {0xBB, XK_equal}, {0xBC, XK_comma}, {0xBD, XK_minus},
    {0xBE, XK_period}, {0xBF, XK_slash}, {0xC0, XK_grave}, {0xDB, XK_bracketleft},
    {0xDC, XK_backslash}, {0xDD, XK_bracketright}, {0xDE, XK_apostrophe}, {0xE2, XK_less},
};

// Virtual-key values Windows leaves unassigned; handed out for layout keys the table does
// not name, so a character's key can travel through the DE_ routines as a virtual key.
const uint16_t kSpareVirtualKeys[] = {
    0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C,
    0x9D, 0x9E, 0x9F, 0xB8, 0xB9, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9,
    0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7,
    0xD8, 0xD9, 0xDA, 0xE0, 0xE8};

// Gives 0 for what no key can type: other control characters and halves of surrogate pairs.
uint32_t keysymForCharacter(QChar character) {
  const char16_t code = character.unicode();
  switch (code) {
    case u'\r':
    case u'\n': return XK_Return;
    case u'\t': return XK_Tab;
    case u'\b': return XK_BackSpace;
    case 0x1B: return XK_Escape;
    default: break;
  }
  if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0)) return 0;
  if (character.isSurrogate()) return 0;
  if (code < 0x100) return code;
  // The euro sign has a keysym of its own, which layouts carry, so the general rule below must not
  // catch it.
  if (code == 0x20AC) return XK_EuroSign;
  // X's rule for characters beyond Latin-1: U+044F becomes 0x0100044F.
  return 0x01000000u | code;
}

}  // namespace

// The extended flag matters only for the three keys that share a virtual key with a twin: keypad
// Enter, right Control and right Alt. A result of 0 means there is no keysym.
uint32_t TX11InputSink::VirtualKeyToKeysym(uint16_t virtualKey, bool extended) {
  if (extended) {
    if (virtualKey == 0x0D) return XK_KP_Enter;
    if (virtualKey == 0x11) return XK_Control_R;
    if (virtualKey == 0x12) return XK_Alt_R;
  }
  if (virtualKey >= 0x30 && virtualKey <= 0x39) return virtualKey;          // digits
  if (virtualKey >= 0x41 && virtualKey <= 0x5A) return virtualKey + 0x20;   // letters, lower case
  // The function keys are consecutive on both sides, so 0x74 gives XK_F1 + 4, which is F5.
  if (virtualKey >= 0x70 && virtualKey <= 0x87) return XK_F1 + (virtualKey - 0x70);
  for (const TKeysymRow& row : kKeysymTable)
    if (row.virtualKey == virtualKey) return row.keysym;
  return 0;
}

std::unique_ptr<TX11InputSink> TX11InputSink::open(const QString& displayName, QString* error) {
  const QByteArray name = displayName.toLocal8Bit();
  Display* display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
  if (!display) {
    if (error) *error = QStringLiteral("Cannot open the X display ") + displayName;
    return nullptr;
  }
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
    XCloseDisplay(display);
    if (error) *error = QStringLiteral("The X display has no XTest extension");
    return nullptr;
  }
  return std::unique_ptr<TX11InputSink>(new TX11InputSink(display));
}

TX11InputSink::TX11InputSink(Display* display) : display_(display) {
  // Injected events must not be swallowed by a grab of this connection.
  XTestGrabControl(display_, True);
  int minCode = 0, maxCode = 0;
  XDisplayKeycodes(display_, &minCode, &maxCode);
  int perCode = 0;
  KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(minCode),
                                    maxCode - minCode + 1, &perCode);
  if (map) {
    for (int code = minCode; code <= maxCode; ++code) {
      bool empty = true;
      for (int i = 0; i < perCode; ++i)
        if (map[(code - minCode) * perCode + i] != NoSymbol) empty = false;
      // A keycode without a symbol on any level can be borrowed without taking a key from the
      // user.
      if (empty) spareKeycodes_.push_back(static_cast<unsigned>(code));
    }
    XFree(map);
  }
}

TX11InputSink::~TX11InputSink() {
  std::lock_guard<std::mutex> guard(displayLock_);
  // The keyboard mapping belongs to the server and would outlive this connection, so the borrowed
  // keycodes are made empty again, as they were found.
  for (const auto& entry : remapped_) {
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(display_, static_cast<int>(entry.second), 2, none, 1);
  }
  XSync(display_, False);
  XCloseDisplay(display_);
}

// Borrowed keycodes are looked up first, because Xlib's cached copy of the mapping may not show
// our own changes yet.
unsigned TX11InputSink::keycodeForKeysym(uint32_t keysym) {
  if (keysym == 0) return 0;
  auto remapped = remapped_.find(keysym);
  if (remapped != remapped_.end()) return remapped->second;
  return XKeysymToKeycode(display_, keysym);
}

// Borrows the spare keycodes in turn: with three of them, the fourth symbol takes the first one
// back. A virtual key that keyScan returned for a borrowed keycode is therefore good only until
// that keycode is lent again. Returns 0 when the keyboard has no empty keycode.
unsigned TX11InputSink::remapSpareKeycode(uint32_t keysym) {
  if (spareKeycodes_.empty()) return 0;
  const unsigned keycode = spareKeycodes_[nextSpare_ % spareKeycodes_.size()];
  ++nextSpare_;
  for (auto it = remapped_.begin(); it != remapped_.end(); ++it) {
    if (it->second == keycode) {
      // The symbol that had this keycode must be forgotten, or a later lookup would type the new
      // symbol in its place.
      remapped_.erase(it);
      break;
    }
  }
  // The same symbol on both shift levels, so a held Shift does not change it.
  KeySym symbols[2] = {keysym, keysym};
  XChangeKeyboardMapping(display_, static_cast<int>(keycode), 2, symbols, 1);
  XSync(display_, False);
  remapped_[keysym] = keycode;
  return keycode;
}

unsigned TX11InputSink::keycodeForVirtualKey(uint16_t virtualKey, bool extended) {
  // A virtual key handed out by virtualKeyForKeycode stands for one exact keycode and has no
  // keysym in the table, so it is resolved first.
  auto dynamic = dynamicKeys_.find(virtualKey);
  if (dynamic != dynamicKeys_.end()) return dynamic->second;
  const uint32_t keysym = VirtualKeyToKeysym(virtualKey, extended);
  if (keysym == 0) return 0;
  unsigned keycode = keycodeForKeysym(keysym);
  if (keycode == 0) keycode = remapSpareKeycode(keysym);
  return keycode;
}

// Finds a virtual key that keycodeForVirtualKey leads back to the same keycode. That is why each
// candidate is checked in the forward direction: the same symbol may sit on two keys, and only one
// of them is found from the keysym. When neither letters, digits nor the table fit, a virtual key
// handed out earlier is reused, or a new one is assigned.
uint16_t TX11InputSink::virtualKeyForKeycode(unsigned keycode) {
  const KeySym base = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(keycode), 0, 0);
  KeySym lower = base, upper = base;
  XConvertCase(base, &lower, &upper);
  if (lower >= XK_a && lower <= XK_z) {
    // For example the key with "q", keysym 0x71, gives 0x51.
    const uint16_t vk = static_cast<uint16_t>(lower - XK_a + 0x41);
    if (keycodeForKeysym(static_cast<uint32_t>(lower)) == keycode) return vk;
  }
  if (base >= XK_0 && base <= XK_9) {
    if (keycodeForKeysym(static_cast<uint32_t>(base)) == keycode) return static_cast<uint16_t>(base);
  }
  for (const TKeysymRow& row : kKeysymTable) {
    if (row.keysym == base && keycodeForKeysym(row.keysym) == keycode && !dynamicKeys_.count(row.virtualKey))
      return row.virtualKey;
  }
  for (const auto& entry : dynamicKeys_)
    if (entry.second == keycode) return entry.first;
  const size_t count = sizeof(kSpareVirtualKeys) / sizeof(kSpareVirtualKeys[0]);
  // Once the list is used up, its first value is taken again and then stands for the new keycode.
  const uint16_t vk = kSpareVirtualKeys[nextDynamicKey_ % count];
  ++nextDynamicKey_;
  dynamicKeys_[vk] = keycode;
  return vk;
}

// The low byte is the virtual key, and 0x100 is added when Shift is needed: on a US layout "a"
// gives 0x41 and "A" gives 0x141. The result is -1 when the character cannot be typed.
int16_t TX11InputSink::keyScan(QChar character) {
  const uint32_t keysym = keysymForCharacter(character);
  if (keysym == 0) return -1;
  std::lock_guard<std::mutex> guard(displayLock_);
  auto remapped = remapped_.find(keysym);
  // A borrowed key has its symbol on both levels, so Shift is not asked for.
  if (remapped != remapped_.end()) return static_cast<int16_t>(virtualKeyForKeycode(remapped->second));
  XkbStateRec state{};
  XkbGetState(display_, XkbUseCoreKbd, &state);
  const int group = state.group;
  const unsigned keycode = XKeysymToKeycode(display_, keysym);
  if (keycode != 0) {
    for (int level = 0; level < 2; ++level) {
      // Checked in the layout group active now, since the keycode may carry the symbol only in
      // another group or on a higher level, where a plain or shifted press would type something
      // else.
      if (XkbKeycodeToKeysym(display_, static_cast<KeyCode>(keycode), group, level) == keysym) {
        const uint16_t vk = virtualKeyForKeycode(keycode);
        return static_cast<int16_t>(vk | (level == 1 ? 0x100 : 0));
      }
    }
  }
  // Not on a plain or shifted key of the current layout: lend it a spare keycode.
  const unsigned spare = remapSpareKeycode(keysym);
  if (spare == 0) return -1;
  return static_cast<int16_t>(virtualKeyForKeycode(spare));
}

bool TX11InputSink::isKeycodePressed(const char keys[32], unsigned keycode) const {
  if (keycode == 0 || keycode > 255) return false;
  // The key map has one bit for each keycode: 38 is bit 6 of byte 4.
  return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}

// Bit 0x8000 says the key is down and bit 1 that its lock is on, so Caps Lock that is on but not
// held gives 1. The plain Shift, Control and Alt codes count either side's key.
int16_t TX11InputSink::keyState(uint16_t virtualKey) {
  std::lock_guard<std::mutex> guard(displayLock_);
  char keys[32] = {};
  XQueryKeymap(display_, keys);
  std::vector<uint32_t> keysyms;
  switch (virtualKey) {
    case 0x10: keysyms = {XK_Shift_L, XK_Shift_R}; break;
    case 0x11: keysyms = {XK_Control_L, XK_Control_R}; break;
    case 0x12: keysyms = {XK_Alt_L, XK_Alt_R}; break;
    default: keysyms = {VirtualKeyToKeysym(virtualKey, false)}; break;
  }
  bool pressed = false;
  for (uint32_t keysym : keysyms)
    if (isKeycodePressed(keys, keycodeForKeysym(keysym))) pressed = true;
  bool toggled = false;
  if (virtualKey == 0x14 || virtualKey == 0x90) {
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    // Caps Lock has a fixed modifier bit in X, but the one for Num Lock depends on the keyboard
    // map and has to be looked up.
    const unsigned mask = virtualKey == 0x14 ? LockMask : XkbKeysymToModifiers(display_, XK_Num_Lock);
    toggled = (state.locked_mods & mask) != 0;
  }
  uint16_t value = (pressed ? 0x8000 : 0) | (toggled ? 1 : 0);
  return static_cast<int16_t>(value);
}

// Only queues the events; the caller holds displayLock_ and calls XSync afterwards. A key without
// a keycode is skipped.
void TX11InputSink::injectRecord(const TInputRecord& record) {
  switch (record.kind) {
    case TInputRecord::Kind::Key: {
      const unsigned keycode = keycodeForVirtualKey(record.virtualKey, record.extended);
      if (keycode != 0) XTestFakeKeyEvent(display_, keycode, record.down ? True : False, CurrentTime);
      break;
    }
    case TInputRecord::Kind::MouseMove: {
      // Coordinates are on the whole root window, so every monitor is reachable; only the
      // desktop's own bounds limit them.
      const int screen = DefaultScreen(display_);
      const int width = DisplayWidth(display_, screen);
      const int height = DisplayHeight(display_, screen);
      // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow.
      const int x = std::clamp(record.x, 0, std::max(0, width - 1));
      const int y = std::clamp(record.y, 0, std::max(0, height - 1));
      XTestFakeMotionEvent(display_, screen, x, y, CurrentTime);
      break;
    }
    case TInputRecord::Kind::MouseButton: {
      static const unsigned kButtons[3] = {1, 3, 2};  // left, right, middle
      if (record.button < 0 || record.button > 2) break;
      XTestFakeButtonEvent(display_, kButtons[record.button], record.down ? True : False, CurrentTime);
      break;
    }
    case TInputRecord::Kind::MouseWheel: {
      // A notch is 120 units, and smaller movements are saved up: three deltas of 50 give one
      // notch at the third and leave 30. Division rounds toward zero, so -150 gives one notch down
      // and leaves -30. The sum is 64-bit so that it cannot overflow.
      const int64_t total = int64_t(wheelRemainder_) + record.wheelDelta;
      int64_t notches = total / 120;
      wheelRemainder_ = static_cast<int>(total % 120);
      // Notches above the limit are dropped, not carried over, so one record cannot flood the
      // display with events.
      notches = std::clamp<int64_t>(notches, -kMaxWheelNotches, kMaxWheelNotches);
      const unsigned button = notches > 0 ? 4 : 5;  // 4 turns away from the user (up)
      // X core events have no wheel delta; a notch is a press and release of button 4 or 5.
      for (int64_t i = 0; i < std::abs(notches); ++i) {
        XTestFakeButtonEvent(display_, button, True, CurrentTime);
        XTestFakeButtonEvent(display_, button, False, CurrentTime);
      }
      break;
    }
    case TInputRecord::Kind::NoInput: break;
  }
}

void TX11InputSink::keyEvent(uint16_t virtualKey, bool down, bool extended) {
  std::lock_guard<std::mutex> guard(displayLock_);
  injectRecord(TInputRecord::key(virtualKey, down, extended));
  XSync(display_, False);
}

void TX11InputSink::sendBatch(const std::vector<TInputRecord>& records) {
  // Held for the whole batch, so input from another thread cannot fall between its records, for
  // instance inside a key combination.
  std::lock_guard<std::mutex> guard(displayLock_);
  for (const TInputRecord& record : records) injectRecord(record);
  XSync(display_, False);
}

void TX11InputSink::secureAttentionSequence(bool /*serviceMode*/) {
  // Presses Control, Alt and Delete and releases them in reverse order. sendBatch takes
  // displayLock_ itself, so it must not be held here: a std::mutex cannot be locked twice by one
  // thread.
  sendBatch({TInputRecord::key(0x11, true), TInputRecord::key(0x12, true),
             TInputRecord::key(0x2E, true, true), TInputRecord::key(0x2E, false, true),
             TInputRecord::key(0x12, false), TInputRecord::key(0x11, false)});
}
