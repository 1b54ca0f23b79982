/*
 * Waits on its own thread for the HELLO flag and calls endProcess if the limit passes first.
 */
#include "viewer/close_app_thread.h"

#include <exception>

#include "foundation/clock.h"
#include "foundation/txt_file_log.h"
#include "viewer/viewer_globals.h"

TTHControlCloseApp::TTHControlCloseApp(std::function<void()> endProcess, int limitMs)
    : endProcess_(std::move(endProcess)), limitMs_(limitMs) {}

TTHControlCloseApp::~TTHControlCloseApp() {
  terminate();
  waitFor();
}

void TTHControlCloseApp::execute() {
  try {
    const qint64 start = MorvaneClock::nowMsSinceEpoch();
    while (!terminated()) {
      // Tested before the flag, and strictly: with a limit of 15000, an elapsed time of 15000 ms
      // still waits and 15001 ends the process.
      if (MorvaneClock::nowMsSinceEpoch() - start > limitMs_) {
        GF_Log(QStringLiteral("[TTHControlCloseApp.Execute] no HELLO, exit"), true);
        if (endProcess_) endProcess_();
        return;
      }
      if (GV_HelloReceived.load()) return;
      if (!sleepSlices(kStepMs, kStepMs)) return;
    }
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TTHControlCloseApp.Execute] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
}
