/*
 * Turns key, text and mouse commands into events for the current input sink. A character is first
 * looked up through the sink, which yields a key and the modifiers it needs; these are then
 * matched against the engine's held flags or against the key state the sink reports, depending on
 * the routine. Events go out one by one or as a single batch, with DE_Injecting set around each
 * sink call. Only DE_KeyDOWN, DE_KeyUP, DE_ResetModifiers and DE_ClearHeldFlags change the held
 * flags, so modifiers sent by other routines leave no trace there.
 */
#include "engine/core/input_injection.h"

#include <mutex>

std::atomic<bool> DE_Injecting{false};
std::atomic<bool> DE_ShiftHeld{false};
std::atomic<bool> DE_CtrlHeld{false};
std::atomic<bool> DE_AltHeld{false};

namespace {

using namespace DEKeys;

std::mutex sinkLock;  // guards currentSink
std::shared_ptr<IInputSink> currentSink;

// Hands out a copy of the pointer, so the lock is not held during injection and a sink replaced in
// the meantime lives until the running call ends.
std::shared_ptr<IInputSink> sink() {
  std::lock_guard<std::mutex> guard(sinkLock);
  return currentSink;
}

// Marks the injection for the local-input lock, also when the sink throws.
class TInjectingScope {
 public:
  // The flag is a plain on/off value, not a counter: an inner scope would clear it while the outer
  // one is still injecting, so scopes must not be nested.
  TInjectingScope() { DE_Injecting.store(true); }
  ~TInjectingScope() { DE_Injecting.store(false); }
};

// The records reach the sink in one call with the flag set throughout, whereas a run of
// SendKeyEvent calls clears it between events. An empty batch never touches the flag.
void injectBatch(const std::vector<TInputRecord>& records) {
  if (records.empty()) return;
  auto target = sink();
  if (!target) return;
  TInjectingScope scope;
  target->sendBatch(records);
}

// Without a sink the answer is -1, which decodeScan reads as "no key types this character".
int16_t scanChar(QChar character) {
  auto target = sink();
  return target ? target->keyScan(character) : int16_t(-1);
}

int16_t stateOf(uint16_t virtualKey) {
  auto target = sink();
  return target ? target->keyState(virtualKey) : int16_t(0);
}

struct TCharKey {
  bool found = false;
  uint16_t virtualKey = 0;
  bool needsShift = false;
  bool needsCtrl = false;
  bool needsAlt = false;
};

// Splits a scan result into the key in the low byte and the modifier bits above it. For example
// 0x0141 gives key 0x41 with Shift, and 0x0641 gives the same key with Ctrl and Alt. The -1 test
// must come first, because its bits would otherwise decode as key 0xFF with all three modifiers.
TCharKey decodeScan(int16_t scan) {
  TCharKey key;
  if (scan == -1) return key;
  const uint16_t bits = static_cast<uint16_t>(scan);
  key.found = true;
  key.virtualKey = bits & 0xFF;
  key.needsShift = (bits & 0x100) != 0;
  key.needsCtrl = (bits & 0x200) != 0;
  key.needsAlt = (bits & 0x400) != 0;
  return key;
}

// Caps Lock toggled on and not being pressed.
bool capsToggledOn() { return stateOf(VK_CAPITAL) > 0; }

void pressAndRelease(uint16_t virtualKey) {
  SendKeyEvent(virtualKey, true, false);
  SendKeyEvent(virtualKey, false, false);
}

// Shift, Alt and Ctrl map to the codes that name no side, while Win maps to the right-hand key.
uint16_t systemButtonKey(TSystemButton button) {
  switch (button) {
    case SYB_SHIFT: return VK_SHIFT;
    case SYB_ALT: return VK_MENU;
    case SYB_CTRL: return VK_CONTROL;
    case SYB_WIN: return VK_RWIN;
  }
  return 0;
}

// The modifiers a whole key press needs, shared by DE_KeyPressChar and DE_KeyPressUI.
void pressWithModifiers(const TCharKey& key, bool win, bool alt, bool ctrl, bool shiftHeld,
                        uint16_t altDownKey) {
  // A modifier is used when either the character or the caller asks for it, so a Shift needed by
  // both is still pressed only once.
  const bool shift = key.needsShift || shiftHeld;
  const bool useCtrl = key.needsCtrl || ctrl;
  const bool useAlt = key.needsAlt || alt;
  std::vector<TInputRecord> batch;
  if (shift) batch.push_back(TInputRecord::key(VK_SHIFT, true));
  if (useCtrl) batch.push_back(TInputRecord::key(VK_CONTROL, true));
  if (useAlt) batch.push_back(TInputRecord::key(altDownKey, true));
  if (win) batch.push_back(TInputRecord::key(VK_LWIN, true));
  // The key goes down and up inside its modifiers. With needsShift and win set the batch is Shift
  // down, Win down, key down, key up, Win up, Shift up.
  batch.push_back(TInputRecord::key(key.virtualKey, true));
  batch.push_back(TInputRecord::key(key.virtualKey, false));
  if (win) batch.push_back(TInputRecord::key(VK_LWIN, false));
  // A Shift the controller holds itself stays down; its own key-up releases it later.
  if (shift && !shiftHeld) batch.push_back(TInputRecord::key(VK_SHIFT, false));
  if (useCtrl) batch.push_back(TInputRecord::key(VK_CONTROL, false));
  if (useAlt) batch.push_back(TInputRecord::key(VK_MENU, false));
  injectBatch(batch);
}

// Windows-key combinations go in with no engine-held Shift, Ctrl or Alt in between.
void winCombination(uint16_t secondKey) {
  // Asking for no modifiers releases just those whose held flag is set. The flags themselves stay
  // set, which is how the restore at the end knows what to press again: with Ctrl held the order
  // is Ctrl up, combination, Ctrl down.
  DE_ApplyModifiers(false, false, false, false);
  SendKeyEvent(VK_LWIN, true, false);
  SendKeyEvent(secondKey, true, false);
  SendKeyEvent(secondKey, false, false);
  SendKeyEvent(VK_LWIN, false, false);
  DE_RestoreModifiers(false, false, false, false);
}

bool isAsciiLetterOrDigitFor(QChar character, const char* set) {
  const char16_t code = character.unicode();
  for (const char* p = set; *p; ++p)
    if (code == static_cast<char16_t>(*p)) return true;
  return false;
}

// The held flag of a modifier key (Shift, Ctrl, Alt), nullptr for any other key: a modifier
// already down is not pressed again, one already up is not released again.
std::atomic<bool>* heldFlagOf(uint16_t virtualKey) {
  if (virtualKey == VK_SHIFT) return &DE_ShiftHeld;
  if (virtualKey == VK_CONTROL) return &DE_CtrlHeld;
  if (virtualKey == VK_MENU) return &DE_AltHeld;
  return nullptr;
}

}  // namespace

// A null sink switches injection off. If this drops the last reference to the old sink, its
// destructor runs under sinkLock and must not call back into these routines, since the mutex is
// not recursive.
void DE_SetInputSink(std::shared_ptr<IInputSink> newSink) {
  std::lock_guard<std::mutex> guard(sinkLock);
  currentSink = std::move(newSink);
}

std::shared_ptr<IInputSink> DE_GetInputSink() { return sink(); }

bool DE_IsPlainModifierKey(uint16_t vk) {
  return vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU || vk == VK_CAPITAL ||
         vk == VK_NUMLOCK;
}

// Covers the plain modifiers, Caps Lock and Num Lock included, both Windows keys and the left and
// right variants 0xA0 to 0xA5.
bool DE_IsAnyModifierKey(uint16_t vk) {
  return DE_IsPlainModifierKey(vk) || vk == VK_LWIN || vk == VK_RWIN ||
         (vk >= VK_LSHIFT && vk <= VK_RMENU);
}

bool DE_IsExtendedKey(uint16_t vk) { return vk >= 0x21 && vk <= 0x2E; }

// Sends no key-ups, so keys that are down in the sink stay down; DE_ResetModifiers is the routine
// that also releases them.
void DE_ClearHeldFlags() {
  DE_ShiftHeld.store(false);
  DE_CtrlHeld.store(false);
  DE_AltHeld.store(false);
}

void SendKeyEvent(uint16_t virtualKey, bool down, bool extended) {
  auto target = sink();
  if (!target) return;
  TInjectingScope scope;
  target->keyEvent(virtualKey, down, extended);
}

// Brings the modifiers from the held state to the wanted one by sending only the differences. With
// Shift held and only Ctrl wanted it sends Shift up, then Ctrl down. The held flags are
// deliberately not updated, as DE_RestoreModifiers compares against them to undo this.
void DE_ApplyModifiers(bool capsOn, bool shift, bool ctrl, bool alt) {
  // Caps Lock is switched off first, so that the Shift state alone decides the case of the letter.
  if (capsOn) pressAndRelease(VK_CAPITAL);
  if (shift != DE_ShiftHeld.load()) SendKeyEvent(VK_SHIFT, shift, false);
  if (ctrl != DE_CtrlHeld.load()) SendKeyEvent(VK_CONTROL, ctrl, false);
  if (alt != DE_AltHeld.load()) SendKeyEvent(VK_MENU, alt, false);
}

// Undoes DE_ApplyModifiers when given the same arguments: each modifier that differs from its held
// flag is sent back to the held state, in reverse order, with Caps Lock last. The flags must not
// change between the two calls.
void DE_RestoreModifiers(bool capsOn, bool shift, bool ctrl, bool alt) {
  const bool altHeld = DE_AltHeld.load();
  const bool ctrlHeld = DE_CtrlHeld.load();
  const bool shiftHeld = DE_ShiftHeld.load();
  if (alt != altHeld) SendKeyEvent(VK_MENU, altHeld, false);
  if (ctrl != ctrlHeld) SendKeyEvent(VK_CONTROL, ctrlHeld, false);
  if (shift != shiftHeld) SendKeyEvent(VK_SHIFT, shiftHeld, false);
  if (capsOn) pressAndRelease(VK_CAPITAL);
}

// A negative key state means the key is down. These three ask the sink, so they also see keys that
// the held flags do not record.
bool DE_IsCtrlPressed() { return stateOf(VK_CONTROL) < 0; }
bool DE_IsShiftPressed() { return stateOf(VK_SHIFT) < 0; }
bool DE_IsAltPressed() { return stateOf(VK_MENU) < 0; }

void DE_KeyDOWN_STD(uint16_t virtualKey) {
  // Right Ctrl needs its own case because its code, 0xA3, lies outside the range DE_IsExtendedKey
  // covers. The held flags are neither read nor changed here.
  if (virtualKey == VK_RCONTROL) {
    SendKeyEvent(VK_RCONTROL, true, true);
    return;
  }
  SendKeyEvent(virtualKey, true, DE_IsExtendedKey(virtualKey));
}

void DE_KeyUP_STD(uint16_t virtualKey) {
  if (virtualKey == VK_RCONTROL) {
    SendKeyEvent(VK_RCONTROL, false, true);
    return;
  }
  SendKeyEvent(virtualKey, false, DE_IsExtendedKey(virtualKey));
}

// Repeated key-downs of Shift, Ctrl or Alt collapse into one event, while other keys pass through
// each time so that they can repeat. Left and right variants such as VK_LSHIFT have no flag and
// count as other keys.
void DE_KeyDOWN(uint16_t virtualKey) {
  std::atomic<bool>* held = heldFlagOf(virtualKey);
  if (held) {
    if (held->load()) return;
    held->store(true);
  }
  SendKeyEvent(virtualKey, true, DE_IsExtendedKey(virtualKey));
}

void DE_KeyUP(uint16_t virtualKey) {
  std::atomic<bool>* held = heldFlagOf(virtualKey);
  if (held) {
    if (!held->load()) return;
    held->store(false);
  }
  SendKeyEvent(virtualKey, false, DE_IsExtendedKey(virtualKey));
}

// Releases the key whatever the held flags say, and leaves them unchanged.
void DE_KeyUpEx(uint16_t virtualKey) { injectBatch({TInputRecord::key(virtualKey, false)}); }

void DE_ModifierDOWN(TSystemButton button) {
  injectBatch({TInputRecord::key(systemButtonKey(button), true)});
}

void DE_ModifierUP(TSystemButton button) {
  injectBatch({TInputRecord::key(systemButtonKey(button), false)});
}

// Unlike DE_KeyUP, this sends the key-up even when the flag says the key is already up, which also
// frees modifiers pressed by routines that do not record them.
void DE_ResetModifiers(bool capsToggle, bool shift, bool ctrl, bool alt) {
  if (alt) {
    DE_AltHeld.store(false);
    SendKeyEvent(VK_MENU, false, false);
  }
  if (ctrl) {
    DE_CtrlHeld.store(false);
    SendKeyEvent(VK_CONTROL, false, false);
  }
  if (shift) {
    DE_ShiftHeld.store(false);
    SendKeyEvent(VK_SHIFT, false, false);
  }
  if (capsToggle) pressAndRelease(VK_CAPITAL);
}

// Types the text one UTF-16 unit at a time. With Caps Lock on and nothing held, a character that
// needs Shift becomes Caps Lock press, Shift down, key press, Shift up, Caps Lock press.
void DE_KeyPressText(const QString& text, uint16_t virtualKey) {
  for (const QChar character : text) {
    const TCharKey key = decodeScan(scanChar(character));
    if (!key.found) {
      // The fallback key stands in for each character the layout cannot type, so it may be pressed
      // several times for one text.
      if (!DE_IsPlainModifierKey(virtualKey)) pressAndRelease(virtualKey);
      continue;
    }
    // Read again for each character, because the previous round has just toggled Caps Lock off and
    // on.
    const bool capsOn = capsToggledOn();
    DE_ApplyModifiers(capsOn, key.needsShift, key.needsCtrl, key.needsAlt);
    pressAndRelease(key.virtualKey);
    DE_RestoreModifiers(capsOn, key.needsShift, key.needsCtrl, key.needsAlt);
  }
}

void DE_KeyPressChar(QChar character, bool win, bool alt, bool ctrl, bool shiftHeld) {
  const TCharKey key = decodeScan(scanChar(character));
  if (!key.found) return;
  pressWithModifiers(key, win, alt, ctrl, shiftHeld, VK_MENU);
}

// Here the code is already a scan result, so no lookup is made: 0x0141 presses key 0x41 with
// Shift. Codes 0x22 to 0x28 are pressed bare, ignoring the modifier arguments.
void DE_KeyPressUI(uint16_t code, bool win, bool alt, bool ctrl, bool shiftHeld) {
  if (code == 0xFFFF) return;
  if (code >= 0x22 && code <= 0x28) {
    injectBatch({TInputRecord::key(code, true), TInputRecord::key(code, false)});
    return;
  }
  const TCharKey key = decodeScan(static_cast<int16_t>(code));
  pressWithModifiers(key, win, alt, ctrl, shiftHeld, VK_LMENU);
}

void DE_KeyPressAltCode(const QVector<QChar>& characters, int count) {
  // Clamping comes before the reserve below, where a negative count could turn into a huge size.
  // Three characters need 2 * 3 + 2 = 8 records.
  if (count < 0) count = 0;
  if (count > characters.size()) count = static_cast<int>(characters.size());
  std::vector<TInputRecord> batch;
  batch.reserve(static_cast<size_t>(2 * count + 2));
  batch.push_back(TInputRecord::key(VK_LMENU, true));
  for (int i = 0; i < count; ++i) {
    // The shift-state bits are dropped: Alt codes are typed on the bare keys.
    const uint16_t vk = static_cast<uint16_t>(scanChar(characters[i])) & 0xFF;
    batch.push_back(TInputRecord::key(vk, true));
    batch.push_back(TInputRecord::key(vk, false));
  }
  batch.push_back(TInputRecord::key(VK_LMENU, false));
  injectBatch(batch);
}

// Presses the key for a character and leaves it down until DE_KeyUP_WC is called with the same
// character. The virtual key is used only when the layout has no key for the character, and never
// if it is a modifier.
void DE_KeyDOWN_WC(QChar character, uint16_t virtualKey) {
  const bool shiftWas = DE_ShiftHeld.load();
  const bool ctrlWas = DE_CtrlHeld.load();
  const bool altWas = DE_AltHeld.load();
  const TCharKey key = decodeScan(scanChar(character));
  if (!key.found) {
    if (!DE_IsAnyModifierKey(virtualKey)) SendKeyEvent(virtualKey, true, false);
    return;
  }
  const bool capsOn = capsToggledOn();
  DE_ApplyModifiers(capsOn, key.needsShift, key.needsCtrl, key.needsAlt);
  SendKeyEvent(key.virtualKey, true, false);
  // The held flags have not changed since they were read above, so this sends no modifier events
  // and only toggles Caps Lock back on.
  DE_ApplyModifiers(capsOn, shiftWas, ctrlWas, altWas);
}

void DE_KeyUP_WC(QChar character, uint16_t virtualKey) {
  const TCharKey key = decodeScan(scanChar(character));
  if (!key.found) {
    if (!DE_IsAnyModifierKey(virtualKey)) SendKeyEvent(virtualKey, false, false);
    return;
  }
  SendKeyEvent(key.virtualKey, false, false);
  // The key-down pressed the modifiers the character needs and left them down so that a
  // held key repeats correctly; they go back to the engine's own state with the key-up,
  // otherwise they would stay stuck on the host.
  DE_RestoreModifiers(false, key.needsShift, key.needsCtrl, key.needsAlt);
}

// Works from the key state the sink reports instead of the held flags. Modifiers that are down but
// not needed are released first, except where they form a shortcut or plain typing: Ctrl with a,
// c, s, v or x, Alt with a digit, Shift with a letter.
void DE_KeyDOWN_SPEC(QChar character) {
  const TCharKey key = decodeScan(scanChar(character));
  if (!key.found) return;
  if (DE_IsCtrlPressed() && !key.needsCtrl && !isAsciiLetterOrDigitFor(character, "acsvx"))
    injectBatch({TInputRecord::key(VK_RCONTROL, false)});
  if (DE_IsAltPressed() && !key.needsAlt && !isAsciiLetterOrDigitFor(character, "0123456789"))
    injectBatch({TInputRecord::key(VK_MENU, false)});
  if (DE_IsShiftPressed() && !key.needsShift && !character.isLetter())
    injectBatch({TInputRecord::key(VK_SHIFT, false)});
  const bool capsKeyPressed = stateOf(VK_CAPITAL) < -1;
  std::vector<TInputRecord> batch;
  if (key.needsCtrl) batch.push_back(TInputRecord::key(VK_CONTROL, true));
  if (key.needsAlt) batch.push_back(TInputRecord::key(VK_MENU, true));
  // A letter gets Shift only while the Caps Lock key itself is reported down; other characters
  // that need Shift always get it.
  if (key.needsShift && (capsKeyPressed || !character.isLetter()))
    batch.push_back(TInputRecord::key(VK_SHIFT, true));
  batch.push_back(TInputRecord::key(key.virtualKey, true));
  injectBatch(batch);
}

void DE_KeyUP_SPEC(QChar character) {
  const TCharKey key = decodeScan(scanChar(character));
  if (!key.found) return;
  SendKeyEvent(key.virtualKey, false, false);
  if (key.needsShift) SendKeyEvent(VK_SHIFT, false, false);
  if (key.needsAlt) SendKeyEvent(VK_MENU, false, false);
  if (key.needsCtrl) SendKeyEvent(VK_CONTROL, false, false);
}

void DE_AltTab() {
  injectBatch({TInputRecord::key(VK_LMENU, true), TInputRecord::key(VK_TAB, true),
               TInputRecord::key(VK_TAB, false), TInputRecord::key(VK_LMENU, false)});
}

void DE_WinTab() { winCombination(VK_TAB); }
void DE_ShowDesktop() { winCombination(0x44); }
void DE_LockWorkstation() { winCombination(0x4C); }

// Goes through a dedicated sink call, not through key records.
void DE_CtrlAltDel(bool serviceMode) {
  auto target = sink();
  if (!target) return;
  TInjectingScope scope;
  target->secureAttentionSequence(serviceMode);
}

void DE_MouseMoveEx(int x, int y, bool /*alt*/, bool ctrl, bool /*shift*/) {
  std::vector<TInputRecord> batch;
  if (ctrl) batch.push_back(TInputRecord::key(VK_CONTROL, true));
  batch.push_back(TInputRecord::move(x, y));
  // A Ctrl pressed for this move alone is released with it; left down it would stay stuck.
  if (ctrl) batch.push_back(TInputRecord::key(VK_CONTROL, false));
  injectBatch(batch);
}

// The position is ignored, so the pointer must already have been moved there. Modifiers stay down
// after the call to cover a drag, and DE_MouseUpEX must get the same flags to release them.
void DE_MouseDownEX(int button, int /*x*/, int /*y*/, bool alt, bool ctrl, bool shift) {
  std::vector<TInputRecord> batch;
  if (shift) batch.push_back(TInputRecord::key(VK_SHIFT, true));
  if (ctrl) batch.push_back(TInputRecord::key(VK_CONTROL, true));
  if (alt) batch.push_back(TInputRecord::key(VK_LMENU, true));
  batch.push_back(TInputRecord::mouseButton(button, true));
  injectBatch(batch);
}

void DE_MouseUpEX(int button, int /*x*/, int /*y*/, bool alt, bool ctrl, bool shift) {
  std::vector<TInputRecord> batch;
  // The button goes up before the modifiers, so the release still counts as made with them held.
  batch.push_back(TInputRecord::mouseButton(button, false));
  if (shift) batch.push_back(TInputRecord::key(VK_SHIFT, false));
  if (ctrl) batch.push_back(TInputRecord::key(VK_CONTROL, false));
  if (alt) batch.push_back(TInputRecord::key(VK_LMENU, false));
  injectBatch(batch);
}

// Position and modifiers are ignored; only the wheel delta reaches the sink.
void DE_MouseWheelEx(int /*x*/, int /*y*/, int32_t delta, bool /*alt*/, bool /*ctrl*/,
                     bool /*shift*/) {
  injectBatch({TInputRecord::wheel(delta)});
}

void DE_MouseClick(int button) {
  injectBatch({TInputRecord::mouseButton(button, true), TInputRecord::mouseButton(button, false)});
}
