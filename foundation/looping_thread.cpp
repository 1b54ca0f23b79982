/*
 * Runs execute() once on a thread of its own and stops it through a flag and a condition variable.
 */
#include "foundation/looping_thread.h"

#include "foundation/txt_file_log.h"

#include <algorithm>
#include <chrono>

TLoopingThread::~TLoopingThread() {
  terminate();
  waitFor();
}

void TLoopingThread::start() {
  if (FThread.joinable()) return;
  FRunning.store(true);
  FThread = std::thread([this] {
    try {
      execute();
    } catch (...) {
      GF_LogCurrentException("[TLoopingThread.execute]");
      // No exception leaves a thread.
    }
    FRunning.store(false);
  });
}

void TLoopingThread::terminate() {
  {
    // Without the lock the wake-up could fall between a sleeper's check and its wait and be
    // missed.
    std::lock_guard<std::mutex> lock(FStopLock);
    FTerminated.store(true);
  }
  FStopRequested.notify_all();
}

void TLoopingThread::waitFor() {
  // A thread that joins itself would get an exception.
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

bool TLoopingThread::sleepSlices(int totalMs, int sliceMs) {
  // A step of zero would never use up leftMs.
  if (sliceMs <= 0) sliceMs = 50;
  int leftMs = std::max(totalMs, 0);
  std::unique_lock<std::mutex> lock(FStopLock);
  while (!FTerminated.load()) {
    if (leftMs <= 0) return true;
    const int stepMs = std::min(leftMs, sliceMs);
    FStopRequested.wait_for(lock, std::chrono::milliseconds(stepMs),
                            [this] { return FTerminated.load(); });
    leftMs -= stepMs;
  }
  return false;
}
