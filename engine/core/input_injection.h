#pragma once
// Injection of the remote user's keyboard and mouse input on the host.
//
// The DE_ routines speak Windows virtual-key codes, because those are what controllers send
// on the wire; an input sink turns them into real input (XTest on the X display, see
// platform/x11/x11_input_sink.h) or records them (tests). The engine keeps its own record of the Shift,
// Ctrl and Alt keys it holds down, and marks every injection with DE_Injecting so the host's
// local-input lock can tell injected input from the local user's.
//
// Threads: every routine runs on the one worker thread of the input-command queue, so the
// held flags need no lock. DE_Injecting is read by other threads and is atomic.

#include "platform/os/input_sink.h"

#include <QChar>
#include <QString>
#include <QVector>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The sink the routines use; none at start (then nothing is injected). Set by the host's
// session start-up, or by tests.
void DE_SetInputSink(std::shared_ptr<IInputSink> sink);
std::shared_ptr<IInputSink> DE_GetInputSink();

enum TSystemButton : uint8_t { SYB_SHIFT = 0, SYB_ALT = 1, SYB_CTRL = 2, SYB_WIN = 3 };

// True exactly while an injection call is under way.
extern std::atomic<bool> DE_Injecting;
// What the engine itself holds down with DE_KeyDOWN (not the physical state).
extern std::atomic<bool> DE_ShiftHeld;
extern std::atomic<bool> DE_CtrlHeld;
extern std::atomic<bool> DE_AltHeld;

// Virtual keys the routines name.
namespace DEKeys {
inline constexpr uint16_t VK_BACK = 0x08;
inline constexpr uint16_t VK_TAB = 0x09;
inline constexpr uint16_t VK_RETURN = 0x0D;
inline constexpr uint16_t VK_SHIFT = 0x10;
inline constexpr uint16_t VK_CONTROL = 0x11;
inline constexpr uint16_t VK_MENU = 0x12;
inline constexpr uint16_t VK_CAPITAL = 0x14;
inline constexpr uint16_t VK_DELETE = 0x2E;
inline constexpr uint16_t VK_LWIN = 0x5B;
inline constexpr uint16_t VK_RWIN = 0x5C;
inline constexpr uint16_t VK_NUMLOCK = 0x90;
inline constexpr uint16_t VK_LSHIFT = 0xA0;
inline constexpr uint16_t VK_RSHIFT = 0xA1;
inline constexpr uint16_t VK_LCONTROL = 0xA2;
inline constexpr uint16_t VK_RCONTROL = 0xA3;
inline constexpr uint16_t VK_LMENU = 0xA4;
inline constexpr uint16_t VK_RMENU = 0xA5;
}  // namespace DEKeys

bool DE_IsPlainModifierKey(uint16_t virtualKey);  // in DE_PlainModifierKeys
bool DE_IsAnyModifierKey(uint16_t virtualKey);    // in DE_AllModifierKeys
bool DE_IsExtendedKey(uint16_t virtualKey);       // 0x21..0x2E

// Building blocks.
void SendKeyEvent(uint16_t virtualKey, bool down, bool extended);
void DE_ApplyModifiers(bool capsOn, bool shift, bool ctrl, bool alt);
void DE_RestoreModifiers(bool capsOn, bool shift, bool ctrl, bool alt);
bool DE_IsCtrlPressed();
bool DE_IsShiftPressed();
bool DE_IsAltPressed();

// Keys.
void DE_KeyDOWN_STD(uint16_t virtualKey);
void DE_KeyUP_STD(uint16_t virtualKey);
void DE_KeyDOWN(uint16_t virtualKey);
void DE_KeyUP(uint16_t virtualKey);
void DE_KeyUpEx(uint16_t virtualKey);
void DE_ModifierDOWN(TSystemButton button);
void DE_ModifierUP(TSystemButton button);
void DE_ResetModifiers(bool capsToggle, bool shift, bool ctrl, bool alt);
void DE_KeyPressText(const QString& text, uint16_t virtualKey);
void DE_KeyPressChar(QChar character, bool win, bool alt, bool ctrl, bool shiftHeld);
void DE_KeyPressUI(uint16_t code, bool win, bool alt, bool ctrl, bool shiftHeld);
void DE_KeyPressAltCode(const QVector<QChar>& characters, int count);
void DE_KeyDOWN_WC(QChar character, uint16_t virtualKey);
void DE_KeyUP_WC(QChar character, uint16_t virtualKey);
void DE_KeyDOWN_SPEC(QChar character);
void DE_KeyUP_SPEC(QChar character);

// Combinations.
void DE_AltTab();
void DE_WinTab();
void DE_ShowDesktop();
void DE_LockWorkstation();
void DE_CtrlAltDel(bool serviceMode);

// Mouse. X, Y are host pixels on the whole desktop (every monitor), as the controller's
// coordinates arrive after the monitor offset has been added.
void DE_MouseMoveEx(int x, int y, bool alt, bool ctrl, bool shift);
void DE_MouseDownEX(int button, int x, int y, bool alt, bool ctrl, bool shift);
void DE_MouseUpEX(int button, int x, int y, bool alt, bool ctrl, bool shift);
void DE_MouseWheelEx(int x, int y, int32_t delta, bool alt, bool ctrl, bool shift);
void DE_MouseClick(int button);

// Clears the three held flags without injecting anything (tests and session ends).
void DE_ClearHeldFlags();
