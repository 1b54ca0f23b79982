#pragma once
// The input sink that injects into an X display through XTest.
//
// Windows virtual-key codes (the wire vocabulary) are mapped to X keysyms by a fixed table
// and then to the keycodes of the display's current layout. Characters are looked up in that
// layout as well; a character the layout cannot type gets a spare keycode mapped to it for
// the time being (the mapping is undone when the sink is destroyed).
//
// Threads: any thread may call it; one lock (displayLock_) serialises the use of the
// display connection, which is the sink's own.

#include "platform/os/input_sink.h"

#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

typedef struct _XDisplay Display;

class TX11InputSink : public IInputSink {
 public:
  // Opens the display (empty: $DISPLAY) and checks for XTest; nullptr when either is missing,
  // with the reason in error.
  static std::unique_ptr<TX11InputSink> open(const QString& displayName, QString* error = nullptr);
  ~TX11InputSink() override;

  void keyEvent(uint16_t virtualKey, bool down, bool extended) override;
  void sendBatch(const std::vector<TInputRecord>& records) override;
  int16_t keyScan(QChar character) override;
  int16_t keyState(uint16_t virtualKey) override;
  // X has no secure attention sequence; Ctrl+Alt+Delete is injected as keys.
  void secureAttentionSequence(bool serviceMode) override;

  // The X keysym of a virtual key (0 when the table has none); extended picks the right-hand
  // Ctrl and Alt and the keypad Enter.
  static uint32_t VirtualKeyToKeysym(uint16_t virtualKey, bool extended);
  // The most wheel notches one wheel event may turn; a larger delta is cut to this.
  static constexpr int kMaxWheelNotches = 50;

 private:
  explicit TX11InputSink(Display* display);
  unsigned keycodeForVirtualKey(uint16_t virtualKey, bool extended);
  unsigned keycodeForKeysym(uint32_t keysym);
  unsigned remapSpareKeycode(uint32_t keysym);
  uint16_t virtualKeyForKeycode(unsigned keycode);
  void injectRecord(const TInputRecord& record);
  bool isKeycodePressed(const char keys[32], unsigned keycode) const;

  std::mutex displayLock_;  // guards everything below
  Display* display_ = nullptr;
  std::map<uint16_t, unsigned> dynamicKeys_;  // virtual keys handed out for layout keys
  std::map<uint32_t, unsigned> remapped_;     // keysym -> spare keycode mapped to it
  std::vector<unsigned> spareKeycodes_;       // keycodes with no keysym at start
  size_t nextSpare_ = 0;
  size_t nextDynamicKey_ = 0;
  int wheelRemainder_ = 0;
};
