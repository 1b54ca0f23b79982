#pragma once
// Waits, bounded, for something another process or thread does: `done` is polled every 20 ms
// until it holds (true) or limitMs has passed (false).

#include <QElapsedTimer>
#include <QThread>
#include <functional>

namespace platformtest {

inline bool eventually(const std::function<bool()>& done, int limitMs = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limitMs) return false;
    QThread::msleep(20);
  }
  return true;
}

}  // namespace platformtest
