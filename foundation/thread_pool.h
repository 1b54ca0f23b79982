#pragma once
// A small worker facility: a first-in-first-out queue of owned items that can be finalised,
// a thread that runs one function handed to it, and a pool of a fixed number of such threads
// that drain the queue and hand every item to one handler.
//
// The queue is a mutex + condition variable + deque. Finalising it wakes every blocked
// worker at once. Items travel as std::unique_ptr<T>: the handler receives the item and
// frees it when it is done (or when it throws); items never handed out (left queued at
// shutdown, or refused by a finalised queue) are freed by the queue or the pool.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

// Raised by a push onto a finalised queue.
class EThreadStackFinalized : public std::runtime_error {
 public:
  EThreadStackFinalized() : std::runtime_error("Stack is finalized") {}
};

// FIFO of owned items. Push never blocks; Pop blocks until an item arrives or the queue is
// finalised. Any thread may push and pop.
template <class T>
class TThreadQueue {
 public:
  TThreadQueue() = default;
  ~TThreadQueue() { Finalize(); }
  TThreadQueue(const TThreadQueue&) = delete;
  TThreadQueue& operator=(const TThreadQueue&) = delete;

  // Throws EThreadStackFinalized once Finalize has been called; the refused item is freed.
  void Push(std::unique_ptr<T> data) {
    {
      std::lock_guard<std::mutex> lock(FQueueLock);
      if (FFinalized.load()) throw EThreadStackFinalized();
      FItems.push_back(std::move(data));
    }
    FItemsChanged.notify_one();
  }
  // Blocking dequeue: true with data set to the next item; false with data empty once the
  // queue is finalised (at once, without waiting, and even when items are still queued).
  bool Pop(std::unique_ptr<T>& data) {
    std::unique_lock<std::mutex> lock(FQueueLock);
    FItemsChanged.wait(lock, [this] { return FFinalized.load() || !FItems.empty(); });
    if (FFinalized.load()) {
      data.reset();
      return false;
    }
    data = std::move(FItems.front());
    FItems.pop_front();
    return true;
  }
  // Closes the queue for good and wakes every thread blocked in Pop.
  void Finalize() {
    {
      std::lock_guard<std::mutex> lock(FQueueLock);
      FFinalized.store(true);
    }
    FItemsChanged.notify_all();
  }
  bool Finalized() const { return FFinalized.load(); }
  // Items queued and not yet taken.
  std::size_t Count() const {
    std::lock_guard<std::mutex> lock(FQueueLock);
    return FItems.size();
  }
  // Removes and returns every item still queued.
  std::vector<std::unique_ptr<T>> TakeAll() {
    std::lock_guard<std::mutex> lock(FQueueLock);
    std::vector<std::unique_ptr<T>> items;
    items.reserve(FItems.size());
    for (auto& item : FItems) items.push_back(std::move(item));
    FItems.clear();
    return items;
  }

 private:
  std::atomic<bool> FFinalized{false};
  mutable std::mutex FQueueLock;  // guards FItems
  std::condition_variable FItemsChanged;
  std::deque<std::unique_ptr<T>> FItems;
};

namespace thread_pool_detail {
// Logs the exception being handled as a failure of a pool handler (inside a catch block).
void LogHandlerException();
}  // namespace thread_pool_detail

class TSimpleThread;
// The work run by a TSimpleThread; its argument is the thread that runs it.
using TThreadExecuteEvent = std::function<void(TSimpleThread* thread)>;

// A thread that runs one function and ends when it returns.
// Started at creation unless created suspended (then Start() starts it). With freeOnTerminate
// the object deletes itself when the function returns (it must then be created with new and
// nobody may touch it after Start); otherwise the owner waits for it with WaitFor() and
// deletes it (the destructor waits as well).
class TSimpleThread {
 public:
  TSimpleThread(bool createSuspended, TThreadExecuteEvent executeEvent, bool freeOnTerminate);
  ~TSimpleThread();
  TSimpleThread(const TSimpleThread&) = delete;
  TSimpleThread& operator=(const TSimpleThread&) = delete;

  void Start();
  // Asks the running function to stop; it looks at Terminated() itself.
  void Terminate() { FTerminated.store(true); }
  bool Terminated() const { return FTerminated.load(); }
  bool Finished() const { return FFinished.load(); }
  // Waits until the function has returned (no-op for a self-freeing or never started thread).
  void WaitFor();

 private:
  void Execute();

  TThreadExecuteEvent FExecuteEvent;
  bool FFreeOnTerminate = false;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::thread FThread;
};

// Handler called once per dequeued item, with the worker that runs it; it owns the item.
template <class T>
using TThreadPoolEvent = std::function<void(std::unique_ptr<T> data, TSimpleThread* thread)>;

// A fixed number of workers draining one queue. Each worker loops: pop an item, stop when the
// queue is finalised or the worker was told to terminate, else call the handler (every
// exception it raises is logged and swallowed). With one worker, items are handled strictly
// one at a time in push order. Destruction finalises the queue, terminates and joins every
// worker in list order; a handler call under way finishes first; items still queued are not
// handled, only freed.
template <class T>
class TThreadPool {
 public:
  TThreadPool(TThreadPoolEvent<T> handlePoolEvent, int maxThreads)
      : FWorkerCount(maxThreads > 0 ? maxThreads : 0), FHandlePoolEvent(std::move(handlePoolEvent)) {
    for (int i = 0; i < maxThreads; ++i) {
      FThreads.push_back(std::make_unique<TSimpleThread>(
          false, [this](TSimpleThread* thread) { DoHandleThreadExecute(thread); }, false));
    }
  }
  ~TThreadPool() {
    FThreadQueue.Finalize();
    FIdleChanged.notify_all();
    for (auto& thread : FThreads) thread->Terminate();
    while (!FThreads.empty()) {
      FThreads.front()->WaitFor();
      FThreads.erase(FThreads.begin());
    }
    // Freed here, while everything an item's destructor may reach still exists.
    FThreadQueue.TakeAll().clear();
    {
      std::lock_guard<std::mutex> lock(FIdleLock);
      FPending = 0;
    }
    FIdleChanged.notify_all();
  }
  TThreadPool(const TThreadPool&) = delete;
  TThreadPool& operator=(const TThreadPool&) = delete;

  // Throws EThreadStackFinalized once shutdown has begun; the refused item is freed.
  void Add(std::unique_ptr<T> data) {
    {
      std::lock_guard<std::mutex> lock(FIdleLock);
      ++FPending;
    }
    try {
      FThreadQueue.Push(std::move(data));
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(FIdleLock);
        --FPending;
      }
      FIdleChanged.notify_all();
      throw;
    }
  }
  // Blocks until every item added so far has been handled (or the pool shuts down).
  // For shutdown paths and tests; the handler must not call it.
  void WaitForIdle() {
    std::unique_lock<std::mutex> lock(FIdleLock);
    FIdleChanged.wait(lock, [this] {
      return FPending == 0 || FWorkerCount == 0 || FThreadQueue.Finalized();
    });
  }
  int ThreadCount() const { return FWorkerCount; }

 private:
  void DoHandleThreadExecute(TSimpleThread* thread) {
    std::unique_ptr<T> data;
    while (FThreadQueue.Pop(data)) {
      if (thread->Terminated()) break;  // the item is freed unhandled
      try {
        if (FHandlePoolEvent) FHandlePoolEvent(std::move(data), thread);
      } catch (...) {
        thread_pool_detail::LogHandlerException();
        // A failing item must not stop the worker: the next item is still handled.
      }
      data.reset();  // a handler without one, or one that did not take it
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

  int FWorkerCount = 0;
  std::vector<std::unique_ptr<TSimpleThread>> FThreads;
  TThreadQueue<T> FThreadQueue;
  TThreadPoolEvent<T> FHandlePoolEvent;

  std::mutex FIdleLock;  // guards FPending
  std::condition_variable FIdleChanged;
  std::size_t FPending = 0;  // added and not yet finished (handled or dropped)
};
