/*
 * Turns the text commands a peer sends into mouse and keyboard input on this machine. A command is
 * queued with its peer's id, taken off by the pool's worker, split into fields and dispatched on
 * its first word, then on its second where the word has variants. Key commands choose between
 * sending a virtual key and typing a character, mostly by comparing the peer's keyboard layout
 * with the host's. The held-modifier flags and _SpecialKeyTranslation carry over from one command
 * to the next, so commands must run one at a time and in order.
 */
#include "engine/session/desktop_event_thread.h"

#include "engine/core/input_injection.h"
#include "engine/core/mrtc_global_vars.h"
#include "engine/core/mrtc_process.h"
#include "engine/session/mrtc_interfaces.h"
#include "engine/session/text_command.h"
#include "foundation/input_desktop.h"

#include <QVector>
#include <stdexcept>

namespace {

// A number field that must be a number: a failure of the whole command otherwise.
int strictInt(const TTextCommand& c, int field) {
  int64_t v = 0;
  const QString text = c.element(field);
  // The range test comes before the cast, which would otherwise cut the value silently: 4294967297
  // would turn into 1.
  if (!ParseDecimal(text, v) || v < INT32_MIN || v > INT32_MAX)
    throw std::invalid_argument(("'" + text + "' is not a valid integer value").toStdString());
  return int(v);
}

// A character field that must hold a character.
QChar strictChar(const TTextCommand& c, int field) {
  const QString text = c.element(field);
  // The throw ends the whole command in ExecuteInputCommand's handler, which logs it, and keeps
  // at(0) off an empty string.
  if (text.isEmpty()) throw std::invalid_argument("empty character field " + std::to_string(field));
  return text.at(0);
}

bool isOne(const QString& s) { return s == QLatin1String(MRTCWords::kFlagOn); }
bool isZero(const QString& s) { return s == QLatin1String(MRTCWords::kFlagOff); }

// "Left", "Right", "Middle" -> 0, 1, 2; -1 for any other word.
int mouseButton(const QString& word) {
  if (word == QLatin1String("Left")) return 0;
  if (word == QLatin1String("Right")) return 1;
  if (word == QLatin1String("Middle")) return 2;
  return -1;
}

// Writes button only when it returns true, so a caller must not use the value after false.
bool modifierButton(const QString& word, TSystemButton& button) {
  if (word == QLatin1String("SHIFT")) button = SYB_SHIFT;
  else if (word == QLatin1String("ALT")) button = SYB_ALT;
  else if (word == QLatin1String("CTRL")) button = SYB_CTRL;
  else return false;
  return true;
}

// Reads the key code as if it were a Unicode character: 0x41 ('A') and 0x30 ('0') pass, 0x0D
// (Enter) does not, and 0xC0 passes as an accented letter. The range test comes first because
// char16_t would wrap 0x10041 to 0x41.
bool isLetterOrDigitCode(int vk) {
  if (vk < 0 || vk > 0xFFFF) return false;
  const QChar c{char16_t(vk)};
  return c.isLetter() || c.isDigit();
}

// Positions of the character and the flags of "PressU"/"PressS" in the whole command
// ("|Key|PressU|" is 12 characters): the character may itself be a bar.
constexpr int kPressCharIndex = 12;
// The four flags follow the character with no bar between: in "|Key|PressU|A1000" the 'A' is at 12
// and the flags are at 13 to 16.
constexpr int kPressFlagsIndex = 13;

}  // namespace

TTDesktopEvent::TTDesktopEvent(IDesktopControl* DeskControl) : _DeskControl(DeskControl) {
  // The handler uses this object's modifier flags without a lock, which holds only while a single
  // worker runs the requests.
  _FThreadPool = std::make_unique<TThreadPool<TEventRequest>>(
      [this](std::unique_ptr<TEventRequest> request, TSimpleThread*) {
        if (request) HandleRequest(*request);
      },
      1);
}

// The pool goes before any member does, because its worker still calls into this object and reads
// hostLayout_ and the key flags.
TTDesktopEvent::~TTDesktopEvent() {
  // Finishes the command under way; queued ones are dropped unhandled.
  _FThreadPool.reset();
}

// Returns once the command is queued, so the caller learns nothing of its outcome. A closed queue
// is not an error for the caller either.
void TTDesktopEvent::DoEvent(const QString& cmdline, const QString& PeerId) {
  try {
    _FThreadPool->Add(std::make_unique<TEventRequest>(TEventRequest{cmdline, PeerId}));
  } catch (const EThreadStackFinalized&) {
    // The queue is going away: the command is dropped.
    if (_DeskControl) _DeskControl->WriteLog(QStringLiteral("[DoEvent] queue closed, command dropped"), false, false);
  }
}

void TTDesktopEvent::WaitForIdle() { _FThreadPool->WaitForIdle(); }

void TTDesktopEvent::HandleRequest(const TEventRequest& request) {
  ExecuteInputCommand(request.cmd, request.idPeer);
}

// Field 0 is the empty text before the leading bar, so the word is field 1 and its variant field
// 2. Each block returns when its word matched; an unknown word falls through to the end and does
// nothing.
void TTDesktopEvent::ExecuteInputCommand(const QString& cmd, const QString& idPeer) {
  try {
    // Repeated for each command because Windows can change the input desktop between two of them,
    // for instance when the lock screen or an elevation prompt appears.
    SwitchToInputDesktop();
    const TTextCommand c = TTextCommand::Parse(cmd);
    const QString word = c.element(1);
    const QString sub = c.element(2);

    if (word == QLatin1String(MRTCInputWords::kMouseTrap)) {
      const TPeerRef peer = _DeskControl ? _DeskControl->GetPeer(idPeer) : nullptr;
      // A peer was found only through _DeskControl, so the pointer needs no second null test here.
      if (peer && peer->ShareFiles() && !peer->OnlyWieving()) _DeskControl->DoOnPeerEvent(idPeer, TPerrEvent::TPE_DropPath);
      return;
    }
    if (word == QLatin1String(MRTCInputWords::kMouse)) {
      const QPoint p = _DeskControl ? _DeskControl->TranslateCoordinatesOnActiveMonitor(DecimalOr(c.element(3), 0),
                                                                                      DecimalOr(c.element(4), 0))
                                    : QPoint(DecimalOr(c.element(3), 0), DecimalOr(c.element(4), 0));
      if (sub == QLatin1String("Move")) {
        // The flags are fields 7 to 9 here but 8 to 10 for buttons and the wheel, which carry a
        // button word or a wheel amount in field 5.
        DE_MouseMoveEx(p.x(), p.y(), isOne(c.element(7)), isOne(c.element(8)), isOne(c.element(9)));
      } else if (sub == QLatin1String("Up") || sub == QLatin1String("Down")) {
        // A button word other than the three is not a button: nothing is pressed.
        const int button = mouseButton(c.element(5));
        if (button < 0) return;
        if (sub == QLatin1String("Up"))
          DE_MouseUpEX(button, p.x(), p.y(), isOne(c.element(8)), isOne(c.element(9)), isOne(c.element(10)));
        else
          DE_MouseDownEX(button, p.x(), p.y(), isOne(c.element(8)), isOne(c.element(9)), isOne(c.element(10)));
      } else if (sub == QLatin1String("Wheel")) {
        DE_MouseWheelEx(p.x(), p.y(), DecimalOr(c.element(5), 0), isOne(c.element(8)), isOne(c.element(9)),
                        isOne(c.element(10)));
      }
      return;
    }

    // Asked again for each key command, so a layout change on the host counts from the next key.
    // Mouse commands have returned by now and skip the call.
    const QString hostLayout = hostLayout_ ? hostLayout_() : QString();
    const bool down = sub == QLatin1String("Down");
    const bool up = sub == QLatin1String("Up");

    // Rules A and B end in one of two paths: the virtual key as it is, or the character
    // typed in the host's own layout.
    auto virtualKeyPath = [&](int vk) {
      if (down) DE_KeyDOWN_STD(uint16_t(vk));
      else if (up) DE_KeyUP_STD(uint16_t(vk));
    };
    // _SpecialKeyTranslation stays set from the character's down to its up; meanwhile kKeySYS
    // ignores key downs.
    auto characterPath = [&](QChar ch) {
      if (down) {
        _SpecialKeyTranslation = true;
        DE_KeyDOWN_SPEC(ch);
      } else if (up) {
        DE_KeyUP_SPEC(ch);
        _SpecialKeyTranslation = false;
      }
    };

    if (word == QLatin1String(MRTCInputWords::kKeySTD)) {
      const int vk = DecimalOr(c.element(3), -1);
      // Without both the character and the layout field the virtual key is used.
      const bool both = c.elementCount() > 5;
      const QString charField = both ? c.element(4) : QString();
      const QString layout = both ? c.element(5) : QString();
      const bool hasChar = !charField.isEmpty();
      // With only Alt or only Ctrl held, the key is likely a shortcut such as Ctrl+C and must stay
      // a virtual key. Ctrl and Alt together, or either with Shift, do not block the character
      // path.
      const bool altAlone = _AltDown && !_ShiftDown && !_CTRLDown;
      const bool ctrlAlone = _CTRLDown && !_ShiftDown && !_AltDown;
      // Example: code 65 with character 'a' and a layout other than the host's is typed as a
      // character. With the host's layout, a single space as layout, or code 13, it goes out as a
      // virtual key.
      const bool charPath = layout != QLatin1String(" ") && hasChar && layout != hostLayout &&
                            isLetterOrDigitCode(vk) && !altAlone && !ctrlAlone;
      if (vk < 0) return;
      if (charPath) characterPath(charField.at(0));
      else virtualKeyPath(vk);
      return;
    }
    if (word == QLatin1String(MRTCInputWords::kKeySPE)) {
      const int vk = DecimalOr(c.element(3), -1);
      // Unlike kKeySTD, an empty character field fails the command, even where the layouts match
      // and only the virtual key would be used.
      const QChar ch = strictChar(c, 4);
      const QString layout = c.element(5);
      if (vk < 0) return;
      if (layout == hostLayout) virtualKeyPath(vk);
      else characterPath(ch);
      return;
    }
    if (word == QLatin1String(MRTCInputWords::kKeySYS)) {
      const int vk = DecimalOr(c.element(3), -1);
      if (vk < 0) return;
      if (down) {
        // Leaves before the flags change, so an ignored Shift down is not remembered as held. Key
        // ups are not filtered, so a modifier can still be released.
        if (_SpecialKeyTranslation) return;
        if (vk == 0x10 || vk == 0xA0 || vk == 0xA1) _ShiftDown = true;
        // Windows reports AltGr as left Ctrl (0xA2) plus right Alt (0xA5). Neither sets a flag on
        // its way down, so AltGr alone does not keep kKeySTD from the character path.
        if (vk == 0x11 || vk == 0xA3) _CTRLDown = true;
        if (vk == 0x12 || vk == 0xA4) _AltDown = true;
        DE_KeyDOWN_STD(uint16_t(vk));
      } else if (up) {
        if (vk == 0x10 || vk == 0xA0 || vk == 0xA1) _ShiftDown = false;
        if (vk == 0x11 || vk == 0xA3) _CTRLDown = false;
        // Right Alt also clears the flag, so an Alt that went down as the general code 0x12 does
        // not stay marked as held.
        if (vk == 0x12 || vk == 0xA4 || vk == 0xA5) _AltDown = false;
        DE_KeyUP_STD(uint16_t(vk));
      }
      return;
    }
    // The bar separates fields and cannot travel as a character field, so its key has words of its
    // own. Up or down is part of the word, which moves the key code to field 2 and the layout to
    // field 3.
    if (word == QLatin1String(MRTCInputWords::kPipeUp) || word == QLatin1String(MRTCInputWords::kPipeDown)) {
      const int vk = DecimalOr(c.element(2), -1);
      if (vk < 0) return;
      const bool sameLayout = c.element(3) == hostLayout;
      if (word == QLatin1String(MRTCInputWords::kPipeUp)) {
        if (sameLayout) DE_KeyUP_STD(uint16_t(vk));
        else DE_KeyUP_SPEC(QLatin1Char('|'));
      } else {
        if (sameLayout) DE_KeyDOWN_STD(uint16_t(vk));
        else DE_KeyDOWN_SPEC(QLatin1Char('|'));
      }
      return;
    }
    if (word == QLatin1String(MRTCInputWords::kKey)) {
      if (up || down) {
        const int vk = strictInt(c, 3);
        // Here the peer sends a layout code, not the layout name, so the host's name is first
        // looked up in upper case.
        const QString hostCode = GV_KeyboardLayouts.value(hostLayout.toUpper());
        const QString charField = c.element(4);
        if (c.elementCount() > 5 && c.element(5) != hostCode && !charField.isEmpty()) {
          if (up) DE_KeyUP_WC(charField.at(0), uint16_t(vk));
          else DE_KeyDOWN_WC(charField.at(0), uint16_t(vk));
        } else {
          if (up) DE_KeyUP(uint16_t(vk));
          else DE_KeyDOWN(uint16_t(vk));
        }
      } else if (sub == QLatin1String("UpEx")) {
        const int vk = DecimalOr(c.element(3), -1);
        if (vk >= 0) DE_KeyUpEx(uint16_t(vk));
      } else if (sub == QLatin1String("UPSB") || sub == QLatin1String("DWSB")) {
        TSystemButton button = SYB_SHIFT;
        if (!modifierButton(c.element(3), button)) return;
        if (sub == QLatin1String("UPSB")) DE_ModifierUP(button);
        else DE_ModifierDOWN(button);
      } else if (sub == QLatin1String("Press")) {
        const int vk = strictInt(c, 3);
        DE_KeyPressText(c.element(4), uint16_t(vk));
      } else if (sub == QLatin1String("PressU")) {
        // At least 17 characters are needed, as the last flag is at index 16.
        if (cmd.size() < kPressFlagsIndex + 4) return;  // too short: nothing, no log line
        auto flag = [&](int i) { return cmd.at(kPressFlagsIndex + i) == QLatin1Char('1'); };
        DE_KeyPressChar(cmd.at(kPressCharIndex), flag(0), flag(1), flag(2), flag(3));
      } else if (sub == QLatin1String("PressS")) {
        if (cmd.size() < kPressCharIndex + 1) return;
        DE_KeyPressChar(cmd.at(kPressCharIndex), false, false, false, false);
      } else if (sub == QLatin1String("PressUI")) {
        if (c.elementCount() < 8) return;  // too short: nothing, no log line
        const int code = DecimalOr(c.element(3), -1);
        if (code < 0) return;
        DE_KeyPressUI(uint16_t(code), isOne(c.element(4)), isOne(c.element(5)), isOne(c.element(6)),
                      isOne(c.element(7)));
      } else if (sub == QLatin1String("PressAC")) {
        // Only characters the command carries are typed: a count beyond its fields stops there.
        const int n = std::min(strictInt(c, 3), c.elementCount() - 4);
        // Example: "|Key|PressAC|3|a|b" has 6 fields, so n is min(3, 6 - 4) = 2. A zero or
        // negative count types nothing.
        if (n < 1) return;
        QVector<QChar> chars;
        chars.reserve(n);
        for (int i = 0; i < n; ++i) {
          // An empty field becomes a null character instead of being skipped, so the list keeps
          // exactly n entries.
          const QString f = c.element(4 + i);
          chars << (f.isEmpty() ? QChar(0) : f.at(0));
        }
        DE_KeyPressAltCode(chars, n);
      } else if (sub == QLatin1String("WCDown") || sub == QLatin1String("WCup")) {
        // The character comes before the key code here, the reverse of Up and Down, and no layout
        // is compared.
        const QChar ch = strictChar(c, 3);
        const int vk = strictInt(c, 4);
        if (sub == QLatin1String("WCDown")) DE_KeyDOWN_WC(ch, uint16_t(vk));
        else DE_KeyUP_WC(ch, uint16_t(vk));
      }
      return;
    }
    if (word == QLatin1String(MRTCInputWords::kSpecialKey)) {
      if (sub == QLatin1String("CTRLATLCANC")) DE_CtrlAltDel(IsServiceMode());
      else if (sub == QLatin1String("WINTAB")) DE_WinTab();
      else if (sub == QLatin1String("ALTTAB")) DE_AltTab();
      else if (sub == QLatin1String("ShowDesktop")) DE_ShowDesktop();
      else if (sub == QLatin1String("Lock")) DE_LockWorkstation();
      return;
    }
    if (word == QLatin1String(MRTCInputWords::kResetKey)) {
      // An argument is true only if its field holds the off flag; other text gives false. The
      // fields go in as 4, 2, 3, not in command order.
      DE_ResetModifiers(false, isZero(c.element(4)), isZero(c.element(2)), isZero(c.element(3)));
      return;
    }
  } catch (const std::exception& e) {
    // Catching here limits a malformed command to itself: it is logged and the worker goes on to
    // the next. Input sent before the throw is not undone.
    if (_DeskControl)
      _DeskControl->WriteLog(QStringLiteral("[ExecuteInputCommand]: EX ") + QString::fromUtf8(e.what()), false, false);
  } catch (...) {
    if (_DeskControl) _DeskControl->WriteLog(QStringLiteral("[ExecuteInputCommand]: EX unknown"), false, false);
  }
}
