/*
 * Exercises the queue, the pool built on it and the thread class, mainly for order, ownership and
 * shutdown. An item is owned by the queue once pushed, then passes to the handler, or is freed
 * with the queue if no worker takes it. Finalising makes further pushes throw and wakes blocked
 * poppers, which is how the pool's workers end. Counters, gates and locks used by handlers are
 * declared before the pool, so they outlive its workers.
 */
#include "foundation/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Item {
  int producer = 0;
  int sequence = 0;
};

// Counts its own constructions and destructions, to show every item is freed exactly once.
struct Tracked {
  // Atomic because items can be created on one thread and freed on another. Items keep a reference
  // to this, so it must outlive them.
  struct Counts {
    std::atomic<int> created{0};
    std::atomic<int> destroyed{0};
  };
  explicit Tracked(Counts& c, int v = 0) : counts(c), value(v) { ++counts.created; }
  ~Tracked() { ++counts.destroyed; }
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;
  Counts& counts;
  int value;
};

// Lets a test hold a worker inside its handler until it says so.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(m_);
    // The flag is tested under the lock and is not reset, so a wait that begins after open()
    // returns at once and no wake-up is missed.
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace

TEST(ThreadQueue, PopsInPushOrder) {
  TThreadQueue<int> queue;
  for (int i = 0; i < 5; ++i) queue.Push(std::make_unique<int>(i));
  // Pops exactly as many items as were pushed, because another Pop on the empty, unfinalised queue
  // would block.
  for (int expected = 0; expected < 5; ++expected) {
    std::unique_ptr<int> data;
    ASSERT_TRUE(queue.Pop(data));
    ASSERT_TRUE(data);
    EXPECT_EQ(*data, expected);
  }
}

TEST(ThreadQueue, PushAfterFinalizeFails) {
  TThreadQueue<Tracked> queue;
  queue.Finalize();
  Tracked::Counts counts;
  try {
    queue.Push(std::make_unique<Tracked>(counts));
    FAIL() << "push onto a finalised queue must throw";
  } catch (const EThreadStackFinalized& e) {
    EXPECT_STREQ(e.what(), "Stack is finalized");
  }
  EXPECT_EQ(counts.destroyed.load(), 1) << "a refused item is freed";
}

TEST(ThreadQueue, PopOnFinalizedQueueReturnsFalseWithNullAndDestroyFreesWhatIsLeft) {
  Tracked::Counts counts;
  {
    TThreadQueue<Tracked> queue;
    queue.Push(std::make_unique<Tracked>(counts));
    queue.Push(std::make_unique<Tracked>(counts));
    queue.Finalize();
    // Starts non-null to show that Pop clears it. That frees one item, and the two still queued go
    // with the queue, which makes the 3 checked below.
    auto data = std::make_unique<Tracked>(counts);
    EXPECT_FALSE(queue.Pop(data));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(queue.Count(), 2u);
  }
  EXPECT_EQ(counts.destroyed.load(), 3);
}

TEST(ThreadQueue, FinalizeWakesEveryBlockedPopper) {
  TThreadQueue<int> queue;
  std::atomic<int> woken{0};
  std::vector<std::thread> poppers;
  for (int i = 0; i < 4; ++i)
    poppers.emplace_back([&] {
      std::unique_ptr<int> data;
      if (!queue.Pop(data)) ++woken;
    });
  // May run before or after a popper reaches Pop. The queue is empty and finalised either way, so
  // each Pop returns false and the result does not depend on timing.
  queue.Finalize();
  for (auto& t : poppers) t.join();
  EXPECT_EQ(woken.load(), 4);
}

TEST(ThreadPool, OneWorkerKeepsEachProducersOrderUnderSeveralProducers) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 250;
  std::mutex seenLock;
  std::vector<Item> seen;
  std::atomic<int> concurrent{0};
  std::atomic<int> maxConcurrent{0};
  {
    TThreadPool<Item> pool(
        [&](std::unique_ptr<Item> data, TSimpleThread*) {
          const int now = ++concurrent;
          int expected = maxConcurrent.load();
          // A failed exchange reloads expected, so the loop ends once the stored maximum is at
          // least now.
          while (now > expected && !maxConcurrent.compare_exchange_weak(expected, now)) {
          }
          {
            std::lock_guard<std::mutex> lock(seenLock);
            seen.push_back(*data);
          }
          --concurrent;
        },
        1);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
      producers.emplace_back([&, p] {
        for (int s = 0; s < kPerProducer; ++s) {
          pool.Add(std::make_unique<Item>(Item{p, s}));
        }
      });
    for (auto& t : producers) t.join();
    // Needed before the pool is destroyed, because destruction frees queued items without handling
    // them and seen would come up short.
    pool.WaitForIdle();
  }
  ASSERT_EQ(seen.size(), std::size_t(kProducers * kPerProducer));
  EXPECT_EQ(maxConcurrent.load(), 1);
  std::map<int, int> next;
  // Producers may interleave freely; only the sequence within each one must rise by one. A missing
  // map entry starts at 0, the first sequence number.
  for (const Item& item : seen) {
    EXPECT_EQ(item.sequence, next[item.producer]) << "producer " << item.producer;
    next[item.producer] = item.sequence + 1;
  }
}

TEST(ThreadPool, HandlerExceptionDoesNotStopTheWorker) {
  std::vector<int> handled;
  std::mutex handledLock;
  Tracked::Counts counts;
  {
    TThreadPool<Tracked> pool(
        [&](std::unique_ptr<Tracked> data, TSimpleThread*) {
          const int value = data->value;
          if (value == 2) throw std::runtime_error("item 2 fails");
          std::lock_guard<std::mutex> lock(handledLock);
          handled.push_back(value);
        },
        1);
    for (int value : {1, 2, 3}) pool.Add(std::make_unique<Tracked>(counts, value));
    pool.WaitForIdle();
    // The failing item is freed as well as the handled ones.
    EXPECT_EQ(counts.destroyed.load(), 3);
  }
  EXPECT_EQ(handled, (std::vector<int>{1, 3}));
}

TEST(ThreadPool, DestroyEndsEveryBlockedWorker) {
  std::atomic<int> handled{0};
  auto pool = std::make_unique<TThreadPool<int>>([&](std::unique_ptr<int>, TSimpleThread*) { ++handled; }, 3);
  EXPECT_EQ(pool->ThreadCount(), 3);
  pool.reset();  // returns only when all three workers have ended
  EXPECT_EQ(handled.load(), 0);
}

TEST(ThreadPool, ZeroOrNegativeThreadsCreatesNoWorkers) {
  for (int n : {0, -3}) {
    TThreadPool<int> pool([](std::unique_ptr<int>, TSimpleThread*) {}, n);
    EXPECT_EQ(pool.ThreadCount(), 0);
    pool.WaitForIdle();  // nothing to wait for, must not block
  }
}

TEST(ThreadPool, DestroyWithQueuedItemsFreesThemUnhandled) {
  Gate gate;
  std::atomic<bool> inHandler{false};
  std::atomic<int> handled{0};
  Tracked::Counts counts;
  auto pool = std::make_unique<TThreadPool<Tracked>>(
      [&](std::unique_ptr<Tracked>, TSimpleThread*) {
        inHandler = true;
        gate.wait();
        ++handled;
      },
      1);
  pool->Add(std::make_unique<Tracked>(counts));
  while (!inHandler) std::this_thread::yield();
  for (int i = 0; i < 5; ++i) pool->Add(std::make_unique<Tracked>(counts));
  // Taken before the other thread resets pool, since the smart pointer must not be read while it
  // changes. The object behind raw lasts through the probing loop because the held worker keeps
  // the destructor from finishing.
  TThreadPool<Tracked>* raw = pool.get();
  std::thread destroyer([&] { pool.reset(); });
  // Keep adding until the destructor has finalised the queue; every probe that got in is
  // queued behind the blocked handler and must be freed too, as is the refused one.
  while (true) {
    try {
      raw->Add(std::make_unique<Tracked>(counts));
    } catch (const EThreadStackFinalized&) {
      break;
    }
    std::this_thread::yield();
  }
  // The handler under way finishes first, then the queued items are freed, not handled.
  gate.open();
  destroyer.join();
  EXPECT_EQ(handled.load(), 1);
  // At least 1 held item, 5 queued ones and the refused probe, which was also constructed. How
  // many probes got in first depends on timing, so the next check compares the two counts instead
  // of a fixed number.
  EXPECT_GE(counts.created.load(), 7);
  EXPECT_EQ(counts.destroyed.load(), counts.created.load());
}

TEST(ThreadPool, AddAfterShutdownBeganFails) {
  Gate gate;
  std::atomic<bool> inHandler{false};
  std::atomic<bool> addFailed{false};
  TThreadPool<int>* raw = nullptr;
  auto pool = std::make_unique<TThreadPool<int>>(
      [&](std::unique_ptr<int>, TSimpleThread*) {
        inHandler = true;
        gate.wait();
        // Shutdown has begun by now: the queue is finalised.
        try {
          raw->Add(std::make_unique<int>(0));
        } catch (const EThreadStackFinalized&) {
          addFailed = true;
        }
      },
      1);
  // Set before the first Add, because the handler uses raw once the gate opens.
  raw = pool.get();
  pool->Add(std::make_unique<int>(0));
  while (!inHandler) std::this_thread::yield();
  std::thread destroyer([&] { pool.reset(); });
  // Wait until the destructor has finalised the queue before releasing the handler.
  while (true) {
    try {
      raw->Add(std::make_unique<int>(0));
    } catch (const EThreadStackFinalized&) {
      break;
    }
    std::this_thread::yield();
  }
  gate.open();
  destroyer.join();
  EXPECT_TRUE(addFailed.load());
}

TEST(ThreadPool, WorkersHandleItemsConcurrently) {
  // Two workers: the first item blocks until the second one has been handled, which only
  // works when a second worker takes it.
  Gate gate;
  std::atomic<int> handled{0};
  {
    TThreadPool<int> pool(
        [&](std::unique_ptr<int> data, TSimpleThread*) {
          // If item 2 is handled first, the gate is already open and this returns at once. With a
          // single worker taking item 1 first, the test would hang here rather than fail.
          if (*data == 1) gate.wait();
          else gate.open();
          ++handled;
        },
        2);
    pool.Add(std::make_unique<int>(1));
    pool.Add(std::make_unique<int>(2));
    pool.WaitForIdle();
  }
  EXPECT_EQ(handled.load(), 2);
}

TEST(SimpleThread, RunsItsEventWithItselfAndCanBeWaitedFor) {
  TSimpleThread* seen = nullptr;
  // The first argument holds the thread back until Start(), and the last leaves its deletion to
  // the owner, here the local scope.
  TSimpleThread thread(true, [&](TSimpleThread* t) { seen = t; }, false);
  thread.Start();
  thread.WaitFor();
  EXPECT_EQ(seen, &thread);
  EXPECT_TRUE(thread.Finished());
}

TEST(SimpleThread, FreeOnTerminateDeletesItself) {
  std::mutex m;
  std::condition_variable cv;
  bool ran = false;
  // No owner: the thread frees itself after its event returns (checked under ASan/valgrind).
  new TSimpleThread(
      false,
      [&](TSimpleThread*) {
        std::lock_guard<std::mutex> lock(m);
        ran = true;
        // Notifying under the lock keeps the test from leaving its wait, and destroying cv, while
        // this call is still running.
        cv.notify_all();
      },
      true);
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [&] { return ran; });
  EXPECT_TRUE(ran);
}
