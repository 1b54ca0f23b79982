/*
 * Runs one function per thread object and settles how that object ends: an owned thread is joined
 * by WaitFor or by the destructor, while a self-freeing one is detached in Start and deletes
 * itself as the last step of Execute.
 */
#include "foundation/thread_pool.h"

#include "foundation/txt_file_log.h"

#include <utility>

void thread_pool_detail::LogHandlerException() {
  GF_LogCurrentException("[TThreadPool.DoHandleThreadExecute]");
}

// ---- TSimpleThread ----

TSimpleThread::TSimpleThread(bool createSuspended, TThreadExecuteEvent executeEvent,
                             bool freeOnTerminate)
    : FExecuteEvent(std::move(executeEvent)), FFreeOnTerminate(freeOnTerminate) {
  if (!createSuspended) Start();
}

TSimpleThread::~TSimpleThread() {
  // A self-freeing thread runs its own destructor on its own thread after detaching.
  if (FThread.joinable()) {
    if (FThread.get_id() == std::this_thread::get_id())
      FThread.detach();
    else
      FThread.join();
  }
}

void TSimpleThread::Start() {
  if (FThread.joinable() || FFinished.load()) return;
  if (FFreeOnTerminate) {
    std::thread t([this] { Execute(); });
    t.detach();
  } else {
    FThread = std::thread([this] { Execute(); });
  }
}

void TSimpleThread::Execute() {
  try {
    if (FExecuteEvent) FExecuteEvent(this);
  } catch (...) {
    GF_LogCurrentException("[TSimpleThread.Execute]");
    // No exception leaves a thread.
  }
  // Must come before the delete, since the flag is a member of the object being freed.
  FFinished.store(true);
  if (FFreeOnTerminate) delete this;
}

void TSimpleThread::WaitFor() {
  // A thread that joined itself would deadlock, so a call from the worker returns at once.
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}
