#pragma once
// Where injected keyboard and mouse input goes: the record types and the sink interface
// the engine's DE_ routines drive. Backends (XTest on an X display, a recorder in tests)
// implement it beside each other under platform/; the engine links only this header.

#include <QChar>
#include <cstdint>
#include <vector>

// One input record of a batch; a batch is injected without other input in between.
struct TInputRecord {
  enum class Kind : uint8_t { NoInput = 0, Key, MouseMove, MouseButton, MouseWheel };
  Kind kind = Kind::NoInput;
  uint16_t virtualKey = 0;  // Key
  bool down = false;        // Key, MouseButton
  bool extended = false;    // Key
  int x = 0;                // MouseMove: absolute position on the whole desktop, pixels
  int y = 0;
  int button = 0;           // MouseButton: 0 left, 1 right, 2 middle
  int wheelDelta = 0;       // MouseWheel: multiples of 120 per notch, positive away from the user

  static TInputRecord key(uint16_t vk, bool isDown, bool isExtended = false) {
    TInputRecord r;
    r.kind = Kind::Key;
    r.virtualKey = vk;
    r.down = isDown;
    r.extended = isExtended;
    return r;
  }
  static TInputRecord move(int toX, int toY) {
    TInputRecord r;
    r.kind = Kind::MouseMove;
    r.x = toX;
    r.y = toY;
    return r;
  }
  static TInputRecord mouseButton(int whichButton, bool isDown) {
    TInputRecord r;
    r.kind = Kind::MouseButton;
    r.button = whichButton;
    r.down = isDown;
    return r;
  }
  static TInputRecord wheel(int delta) {
    TInputRecord r;
    r.kind = Kind::MouseWheel;
    r.wheelDelta = delta;
    return r;
  }
};

// Where injected input goes, and what the routines ask of the host's keyboard.
class IInputSink {
 public:
  virtual ~IInputSink() = default;
  // One key event on its own (the single-key path).
  virtual void keyEvent(uint16_t virtualKey, bool down, bool extended) = 0;
  // Several records injected together.
  virtual void sendBatch(const std::vector<TInputRecord>& records) = 0;
  // The key of a character in the host's current layout: low byte the virtual key, bit 0x100
  // Shift, 0x200 Ctrl, 0x400 Alt needed; -1 when the layout has no key for it.
  virtual int16_t keyScan(QChar character) = 0;
  // The state of a key as the host sees it: bit 0x8000 (negative) pressed, bit 1 toggled.
  virtual int16_t keyState(uint16_t virtualKey) = 0;
  // The secure attention sequence (Ctrl+Alt+Del).
  virtual void secureAttentionSequence(bool serviceMode) = 0;
};
