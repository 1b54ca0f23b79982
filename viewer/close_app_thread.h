#pragma once
// TTHControlCloseApp: the start-up watchdog. A viewer that the main program never greets
// with HELLO has no session to serve; after the limit the process ends with exit code 0.
// It reads only GV_HelloReceived and the program's clock (so a test moves time instead of
// waiting), and ends itself once HELLO has come or when killed.

#include <functional>

#include "foundation/looping_thread.h"

class TTHControlCloseApp : public TLoopingThread {
 public:
  static constexpr int kHelloLimitMs = 15000;
  static constexpr int kStepMs = 10;

  // endProcess ends the process (tests give a recorder); it runs on the watchdog's thread.
  explicit TTHControlCloseApp(std::function<void()> endProcess, int limitMs = kHelloLimitMs);
  ~TTHControlCloseApp() override;
  void Kill() { terminate(); }

 protected:
  void execute() override;

 private:
  std::function<void()> endProcess_;
  int limitMs_;
};
