#pragma once
// The background threads of the companion frame and the flags they share with the window.
//
// Every thread touches the window only by handing work to the user-interface thread. A
// "synchronised" step posts the work to the window and waits for it, but the wait ends as soon
// as the thread is told to stop, so the window can stop and join its threads from its own
// destructor without waiting on a thread that waits on it.

#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>

#include "foundation/looping_thread.h"

// Single flags, each written by one side and polled by the other.
struct TCompanionFlags {
  std::atomic<bool> languageChanged{true};  // starts set: translate again once first visible
  std::atomic<bool> close{false};
  std::atomic<bool> masterConnected{false};
};

// A looping thread whose steps on the user-interface thread are stop-aware.
class TCompanionThread : public TLoopingThread {
 protected:
  explicit TCompanionThread(QObject* window) : window_(window) {}
  // Runs fn on the window's thread and waits until it ran, the window went or the thread is
  // told to stop; true when fn ran.
  bool synchronize(const std::function<void()>& fn);
  // Queues fn to the window's thread and returns at once.
  void queue(std::function<void()> fn);

 private:
  QPointer<QObject> window_;
};

// Started at window creation; every 500 ms (50 ms slices) it runs OnLanguageChange on the
// user-interface thread while the language-changed flag is set. Ends with the close flag or
// terminate().
class TTHUpdateLanguage : public TCompanionThread {
 public:
  TTHUpdateLanguage(QObject* window, TCompanionFlags& flags, std::function<void()> OnLanguageChange);
  ~TTHUpdateLanguage() override;

 protected:
  void execute() override;

 private:
  TCompanionFlags& flags_;
  std::function<void()> onLanguageChange_;
};

// Started at window creation; waits in 200 ms rounds (50 ms slices) for the close flag, then
// runs OnTerminateEvent on the user-interface thread once and ends.
class TTHCloseAPP : public TCompanionThread {
 public:
  TTHCloseAPP(QObject* window, TCompanionFlags& flags, std::function<void()> OnTerminateEvent);
  ~TTHCloseAPP() override;

 protected:
  void execute() override;

 private:
  TCompanionFlags& flags_;
  std::function<void()> onTerminate_;
};

// The file-transfer viewer's first connection: every 100 ms it runs ConnectToMasterPipe on the
// user-interface thread until the connected flag is set; after boundMs without success it
// runs OnGiveUp (the process ends). Ends once connected or when terminated.
class TTHConnectToPipe : public TCompanionThread {
 public:
  TTHConnectToPipe(QObject* window, TCompanionFlags& flags, std::function<bool()> ConnectToMasterPipe,
                   std::function<void()> OnGiveUp, int boundMs);
  ~TTHConnectToPipe() override;

 protected:
  void execute() override;

 private:
  TCompanionFlags& flags_;
  std::function<bool()> connect_;
  std::function<void()> onGiveUp_;
  int boundMs_ = 10000;
};
