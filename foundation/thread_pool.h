#pragma once
// A small worker facility: a first-in-first-out queue of opaque items that can be finalised,
// a thread that runs one function handed to it, and a pool of a fixed number of such threads
// that drain the queue and hand every item to one handler.
//
// The queue is a mutex + condition variable + deque. Finalising it wakes every blocked
// worker at once. Items are opaque pointers owned by whoever handles them; the pool can be
// given a release function so items it never hands out (left queued at shutdown) are freed
// instead of leaked.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

// Raised by a push onto a finalised queue.
class EThreadStackFinalized : public std::runtime_error {
 public:
  EThreadStackFinalized() : std::runtime_error("Stack is finalized") {}
};

// FIFO of opaque items. Push never blocks; Pop blocks until an item arrives or the queue is
// finalised. Any thread may push and pop.
class TThreadQueue {
 public:
  TThreadQueue() = default;
  ~TThreadQueue();
  TThreadQueue(const TThreadQueue&) = delete;
  TThreadQueue& operator=(const TThreadQueue&) = delete;

  // Throws EThreadStackFinalized once Finalize has been called.
  void Push(void* data);
  // Blocking dequeue: true with data set to the next item; false with data = nullptr once the
  // queue is finalised (at once, without waiting, and even when items are still queued).
  bool Pop(void*& data);
  // Closes the queue for good and wakes every thread blocked in Pop.
  void Finalize();
  bool Finalized() const { return FFinalized.load(); }
  // Items queued and not yet taken.
  std::size_t Count() const;
  // Removes and returns every item still queued (used to release them at shutdown).
  std::vector<void*> TakeAll();

 private:
  std::atomic<bool> FFinalized{false};
  mutable std::mutex FQueueLock;  // guards FItems
  std::condition_variable FItemsChanged;
  std::deque<void*> FItems;
};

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

// Handler called once per dequeued item, with the worker that runs it.
using TThreadPoolEvent = std::function<void(void* data, TSimpleThread* thread)>;
// Frees an item that the pool never handed to the handler.
using TThreadPoolReleaseEvent = std::function<void(void* data)>;

// A fixed number of workers draining one queue. Each worker loops: pop an item, stop when the
// queue is finalised or the worker was told to terminate, else call the handler (every
// exception it raises is swallowed). With one worker, items are handled strictly one at a
// time in push order. Destruction finalises the queue, terminates and joins every worker in
// list order; a handler call under way finishes first; items still queued are not handled
// (they are given to the release function when there is one).
class TThreadPool {
 public:
  TThreadPool(TThreadPoolEvent handlePoolEvent, int maxThreads,
              TThreadPoolReleaseEvent releaseEvent = {});
  ~TThreadPool();
  TThreadPool(const TThreadPool&) = delete;
  TThreadPool& operator=(const TThreadPool&) = delete;

  // Throws EThreadStackFinalized once shutdown has begun.
  void Add(void* data);
  // Blocks until every item added so far has been handled (or the pool shuts down).
  // For shutdown paths and tests; the handler must not call it.
  void WaitForIdle();
  int ThreadCount() const { return FWorkerCount; }

 private:
  void DoHandleThreadExecute(TSimpleThread* thread);

  int FWorkerCount = 0;
  std::vector<std::unique_ptr<TSimpleThread>> FThreads;
  TThreadQueue FThreadQueue;
  TThreadPoolEvent FHandlePoolEvent;
  TThreadPoolReleaseEvent FReleaseEvent;

  std::mutex FIdleLock;  // guards FPending
  std::condition_variable FIdleChanged;
  std::size_t FPending = 0;  // added and not yet finished (handled or dropped)
};
