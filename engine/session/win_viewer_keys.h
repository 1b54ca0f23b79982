#pragma once
// How the viewer turns a local key into what a host's input commands carry: the Windows
// virtual-key code of the key (the wire speaks those, whatever the controller's system),
// the character it typed, the host generation that picks the command family, and the
// 8-bit text conversion the older family goes through. Also the words of the input
// commands only the viewer builds (the host's interpreter reads them).
//
// Pure functions; no state.

#include <QChar>
#include <QString>
#include <Qt>
#include <cstdint>

class QKeyEvent;

// Sub-words and arguments of the input commands the viewer sends.
namespace MRTCViewerInput {
inline constexpr const char* kDown = "Down";
inline constexpr const char* kUp = "Up";
inline constexpr const char* kMove = "Move";
inline constexpr const char* kWheel = "Wheel";
inline constexpr const char* kLeft = "Left";
inline constexpr const char* kRight = "Right";
inline constexpr const char* kMiddle = "Middle";
inline constexpr const char* kCtrlAltDel = "CTRLATLCANC";
inline constexpr const char* kNoModifier = "0";  // alt, ctrl and shift of a mouse command
}  // namespace MRTCViewerInput

// The level names of "|CVQuality|".
namespace MRTCViewerQuality {
inline constexpr const char* kLower = "VQ_Lower";
inline constexpr const char* kMedium = "VQ_Medium";
inline constexpr const char* kHighest = "VQ_Highest";
}  // namespace MRTCViewerQuality

// One local key as the input commands carry it.
struct TViewerKey {
  uint16_t vk = 0;  // 0: a key with no virtual-key code; it is not forwarded
  QString ch;       // what the key typed (possibly empty, possibly a control character)
};

// The virtual-key code of a key. qtKey and modifiers as Qt reports them; nativeKeysym is the
// X keysym and nativeScanCode the X key code of the event (0 when unknown, as on platforms
// without X). Letters follow the layout (the key that types "a" is VK 0x41 on every
// layout); the digit row and the punctuation keys are named by their position, so a
// shifted "!" is still the key of "1".
uint16_t VirtualKeyFromQtKey(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeKeysym,
                             quint32 nativeScanCode);
TViewerKey ViewerKeyFromEvent(const QKeyEvent& event);

// The key a character is typed with on a standard layout (low byte of the virtual-key
// code; Ctrl+letter for the control characters 1 to 26); -1 when no key types it.
int VirtualKeyForCharacter(QChar character);

// Texts of the older key and mouse commands go through the 8-bit code page peers agree on
// (Windows-1252): every character outside it becomes "?".
QString ToAnsiRoundTrip(const QString& text);

// The keys the older family sends with an empty character: Shift, Ctrl, Alt, Caps Lock,
// the Windows keys, Num Lock and the left and right Shift, Ctrl and Alt.
bool IsKeyWithoutCharacter(uint16_t vk);
// The keys a current host gets as "KeySYS": modifiers, navigation and editing keys,
// function keys, Tab, Caps Lock and the Windows keys; every other key goes as "KeySTD".
bool IsSystemKey(uint16_t vk);
// A host takes the newer key commands when it is a "PC" whose version has four parts and
// either a minor part other than 0 or a release part of 8 or more.
bool IsCurrentHostGeneration(const QString& device, const QString& version);
