#include "foundation/thread_pool.h"

#include "foundation/txt_file_log.h"

#include <utility>

// ---- TThreadQueue ----

TThreadQueue::~TThreadQueue() { Finalize(); }

void TThreadQueue::Push(void* data) {
  {
    std::lock_guard<std::mutex> lock(FQueueLock);
    if (FFinalized.load()) throw EThreadStackFinalized();
    FItems.push_back(data);
  }
  FItemsChanged.notify_one();
}

bool TThreadQueue::Pop(void*& data) {
  std::unique_lock<std::mutex> lock(FQueueLock);
  FItemsChanged.wait(lock, [this] { return FFinalized.load() || !FItems.empty(); });
  if (FFinalized.load()) {
    data = nullptr;
    return false;
  }
  data = FItems.front();
  FItems.pop_front();
  return true;
}

void TThreadQueue::Finalize() {
  {
    std::lock_guard<std::mutex> lock(FQueueLock);
    FFinalized.store(true);
  }
  FItemsChanged.notify_all();
}

std::size_t TThreadQueue::Count() const {
  std::lock_guard<std::mutex> lock(FQueueLock);
  return FItems.size();
}

std::vector<void*> TThreadQueue::TakeAll() {
  std::lock_guard<std::mutex> lock(FQueueLock);
  std::vector<void*> items(FItems.begin(), FItems.end());
  FItems.clear();
  return items;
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
  FFinished.store(true);
  if (FFreeOnTerminate) delete this;
}

void TSimpleThread::WaitFor() {
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

// ---- TThreadPool ----

TThreadPool::TThreadPool(TThreadPoolEvent handlePoolEvent, int maxThreads,
                         TThreadPoolReleaseEvent releaseEvent)
    : FWorkerCount(maxThreads > 0 ? maxThreads : 0),
      FHandlePoolEvent(std::move(handlePoolEvent)),
      FReleaseEvent(std::move(releaseEvent)) {
  for (int i = 0; i < maxThreads; ++i) {
    FThreads.push_back(std::make_unique<TSimpleThread>(
        false, [this](TSimpleThread* thread) { DoHandleThreadExecute(thread); }, false));
  }
}

TThreadPool::~TThreadPool() {
  FThreadQueue.Finalize();
  FIdleChanged.notify_all();
  for (auto& thread : FThreads) thread->Terminate();
  while (!FThreads.empty()) {
    FThreads.front()->WaitFor();
    FThreads.erase(FThreads.begin());
  }
  const std::vector<void*> left = FThreadQueue.TakeAll();
  if (FReleaseEvent) {
    for (void* item : left) {
      try {
        FReleaseEvent(item);
      } catch (...) {
        GF_LogCurrentException("[TThreadPool.Destroy]");
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(FIdleLock);
    FPending = 0;
  }
  FIdleChanged.notify_all();
}

void TThreadPool::Add(void* data) {
  {
    std::lock_guard<std::mutex> lock(FIdleLock);
    ++FPending;
  }
  try {
    FThreadQueue.Push(data);
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(FIdleLock);
      --FPending;
    }
    FIdleChanged.notify_all();
    throw;
  }
}

void TThreadPool::WaitForIdle() {
  std::unique_lock<std::mutex> lock(FIdleLock);
  FIdleChanged.wait(lock, [this] {
    return FPending == 0 || FWorkerCount == 0 || FThreadQueue.Finalized();
  });
}

void TThreadPool::DoHandleThreadExecute(TSimpleThread* thread) {
  void* data = nullptr;
  while (FThreadQueue.Pop(data)) {
    if (thread->Terminated()) {
      if (FReleaseEvent) {
        try {
          FReleaseEvent(data);
        } catch (...) {
          GF_LogCurrentException("[TThreadPool.DoHandleThreadExecute]");
        }
      }
      break;
    }
    try {
      if (FHandlePoolEvent) FHandlePoolEvent(data, thread);
    } catch (...) {
      GF_LogCurrentException("[TThreadPool.DoHandleThreadExecute]");
      // A failing item must not stop the worker: the next item is still handled.
    }
    bool idle = false;
    {
      std::lock_guard<std::mutex> lock(FIdleLock);
      if (FPending > 0) --FPending;
      idle = FPending == 0;
    }
    // Only a waiter for "all done" listens, so wake it only then.
    if (idle) FIdleChanged.notify_all();
  }
}
