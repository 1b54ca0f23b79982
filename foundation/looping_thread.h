#pragma once
// Base of the program's looping background threads.
//
// The owner creates the object and calls start(); the thread runs execute() once, and
// execute() loops until terminated() is true, sleeping with sleepSlices() between rounds so a
// stop request is noticed within one slice (or at once: terminate() wakes a sleeping thread).
// The owner stops it with terminate() and waitFor(). A derived class must call terminate()
// and waitFor() in its own destructor before its members go away; the base destructor does
// the same as a last resort.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class TLoopingThread {
 public:
  TLoopingThread() = default;
  virtual ~TLoopingThread();
  TLoopingThread(const TLoopingThread&) = delete;
  TLoopingThread& operator=(const TLoopingThread&) = delete;

  // Starts the thread; a second call while it runs does nothing.
  void start();
  // Asks the thread to stop and wakes it from sleepSlices().
  void terminate();
  // Waits until execute() has returned (returns at once when never started, or when called
  // from the thread itself).
  void waitFor();
  bool terminated() const { return FTerminated.load(); }
  bool running() const { return FRunning.load(); }

 protected:
  // The thread's body; loop while !terminated().
  virtual void execute() = 0;
  // Sleeps totalMs in slices of sliceMs (50 or 20 ms in this program); false when told to
  // stop before or during the sleep, true after the whole sleep.
  bool sleepSlices(int totalMs, int sliceMs = 50);

 private:
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FRunning{false};
  std::mutex FStopLock;  // guards the wake-up of sleepSlices
  std::condition_variable FStopRequested;
  std::thread FThread;
};
