#pragma once
// A short-lived background task of the main window (the first-show and every-show procedures):
// runs its body once on a thread of its own. The body reaches the window only through queued
// calls with the window as lifetime guard, so the window may stop and join the worker from the
// user-interface thread at any time without waiting on itself.

#include <functional>

#include "foundation/looping_thread.h"
#include "foundation/txt_file_log.h"

class TWindowWorker : public TLoopingThread {
 public:
  // body gets the worker, to sleep in slices (false: told to stop).
  explicit TWindowWorker(std::function<void(TWindowWorker&)> body) : body_(std::move(body)) {}
  ~TWindowWorker() override {
    terminate();
    waitFor();
  }
  bool Sleep(int totalMs, int sliceMs = 50) { return sleepSlices(totalMs, sliceMs); }

 protected:
  void execute() override {
    try {
      if (body_) body_(*this);
    } catch (...) {
      // Nothing may leave the thread; what a body did not handle is still said once.
      GF_LogCurrentException("[TWindowWorker.execute]");
    }
  }

 private:
  std::function<void(TWindowWorker&)> body_;
};
