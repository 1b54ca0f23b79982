#include "foundation/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Item {
  int producer = 0;
  int sequence = 0;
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
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace

TEST(ThreadQueue, PopsInPushOrder) {
  TThreadQueue queue;
  int items[5] = {0, 1, 2, 3, 4};
  for (int& item : items) queue.Push(&item);
  for (int expected = 0; expected < 5; ++expected) {
    void* data = nullptr;
    ASSERT_TRUE(queue.Pop(data));
    EXPECT_EQ(*static_cast<int*>(data), expected);
  }
}

TEST(ThreadQueue, PushAfterFinalizeFails) {
  TThreadQueue queue;
  queue.Finalize();
  int item = 0;
  try {
    queue.Push(&item);
    FAIL() << "push onto a finalised queue must throw";
  } catch (const EThreadStackFinalized& e) {
    EXPECT_STREQ(e.what(), "Stack is finalized");
  }
}

TEST(ThreadQueue, PopOnFinalizedQueueReturnsFalseWithNull) {
  TThreadQueue queue;
  int item = 7;
  queue.Push(&item);
  queue.Finalize();
  void* data = &item;
  EXPECT_FALSE(queue.Pop(data));
  EXPECT_EQ(data, nullptr);
}

TEST(ThreadQueue, FinalizeWakesEveryBlockedPopper) {
  TThreadQueue queue;
  std::atomic<int> woken{0};
  std::vector<std::thread> poppers;
  for (int i = 0; i < 4; ++i)
    poppers.emplace_back([&] {
      void* data = nullptr;
      if (!queue.Pop(data)) ++woken;
    });
  queue.Finalize();
  for (auto& t : poppers) t.join();
  EXPECT_EQ(woken.load(), 4);
}

TEST(ThreadPool, OneWorkerKeepsEachProducersOrderUnderSeveralProducers) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 250;
  std::vector<Item> items(kProducers * kPerProducer);
  std::mutex seenLock;
  std::vector<Item> seen;
  std::atomic<int> concurrent{0};
  std::atomic<int> maxConcurrent{0};
  {
    TThreadPool pool(
        [&](void* data, TSimpleThread*) {
          const int now = ++concurrent;
          int expected = maxConcurrent.load();
          while (now > expected && !maxConcurrent.compare_exchange_weak(expected, now)) {
          }
          {
            std::lock_guard<std::mutex> lock(seenLock);
            seen.push_back(*static_cast<Item*>(data));
          }
          --concurrent;
        },
        1);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
      producers.emplace_back([&, p] {
        for (int s = 0; s < kPerProducer; ++s) {
          Item& item = items[p * kPerProducer + s];
          item = {p, s};
          pool.Add(&item);
        }
      });
    for (auto& t : producers) t.join();
    pool.WaitForIdle();
  }
  ASSERT_EQ(seen.size(), items.size());
  EXPECT_EQ(maxConcurrent.load(), 1);
  std::map<int, int> next;
  for (const Item& item : seen) {
    EXPECT_EQ(item.sequence, next[item.producer]) << "producer " << item.producer;
    next[item.producer] = item.sequence + 1;
  }
}

TEST(ThreadPool, HandlerExceptionDoesNotStopTheWorker) {
  std::vector<int> handled;
  std::mutex handledLock;
  int items[3] = {1, 2, 3};
  {
    TThreadPool pool(
        [&](void* data, TSimpleThread*) {
          const int value = *static_cast<int*>(data);
          if (value == 2) throw std::runtime_error("item 2 fails");
          std::lock_guard<std::mutex> lock(handledLock);
          handled.push_back(value);
        },
        1);
    for (int& item : items) pool.Add(&item);
    pool.WaitForIdle();
  }
  EXPECT_EQ(handled, (std::vector<int>{1, 3}));
}

TEST(ThreadPool, DestroyEndsEveryBlockedWorker) {
  std::atomic<int> handled{0};
  auto pool = std::make_unique<TThreadPool>([&](void*, TSimpleThread*) { ++handled; }, 3);
  EXPECT_EQ(pool->ThreadCount(), 3);
  pool.reset();  // returns only when all three workers have ended
  EXPECT_EQ(handled.load(), 0);
}

TEST(ThreadPool, ZeroOrNegativeThreadsCreatesNoWorkers) {
  for (int n : {0, -3}) {
    TThreadPool pool([](void*, TSimpleThread*) {}, n);
    EXPECT_EQ(pool.ThreadCount(), 0);
    pool.WaitForIdle();  // nothing to wait for, must not block
  }
}

TEST(ThreadPool, DestroyWithQueuedItemsReleasesThemUnhandled) {
  Gate gate;
  std::atomic<bool> inHandler{false};
  std::atomic<int> handled{0};
  std::atomic<int> released{0};
  auto pool = std::make_unique<TThreadPool>(
      [&](void*, TSimpleThread*) {
        inHandler = true;
        gate.wait();
        ++handled;
      },
      1, [&](void* data) {
        ++released;
        delete static_cast<int*>(data);
      });
  int first = 0;
  pool->Add(&first);
  while (!inHandler) std::this_thread::yield();
  for (int i = 0; i < 5; ++i) pool->Add(new int(i));
  int queued = 5;
  TThreadPool* raw = pool.get();
  std::thread destroyer([&] { pool.reset(); });
  // Keep adding until the destructor has finalised the queue; every probe that got in is
  // queued behind the blocked handler and must be released too.
  while (true) {
    int* probe = new int(-1);
    try {
      raw->Add(probe);
      ++queued;
    } catch (const EThreadStackFinalized&) {
      delete probe;
      break;
    }
    std::this_thread::yield();
  }
  // The handler under way finishes first, then the queued items are released, not handled.
  gate.open();
  destroyer.join();
  EXPECT_EQ(handled.load(), 1);
  EXPECT_EQ(released.load(), queued);
}

TEST(ThreadPool, AddAfterShutdownBeganFails) {
  Gate gate;
  std::atomic<bool> inHandler{false};
  std::atomic<bool> addFailed{false};
  TThreadPool* raw = nullptr;
  auto pool = std::make_unique<TThreadPool>(
      [&](void*, TSimpleThread*) {
        inHandler = true;
        gate.wait();
        // Shutdown has begun by now: the queue is finalised.
        int late = 0;
        try {
          raw->Add(&late);
        } catch (const EThreadStackFinalized&) {
          addFailed = true;
        }
      },
      1);
  raw = pool.get();
  int item = 0;
  pool->Add(&item);
  while (!inHandler) std::this_thread::yield();
  std::thread destroyer([&] { pool.reset(); });
  // Wait until the destructor has finalised the queue before releasing the handler.
  while (true) {
    int probe = 0;
    try {
      raw->Add(&probe);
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
  int a = 1, b = 2;
  {
    TThreadPool pool(
        [&](void* data, TSimpleThread*) {
          if (*static_cast<int*>(data) == 1) gate.wait();
          else gate.open();
          ++handled;
        },
        2);
    pool.Add(&a);
    pool.Add(&b);
    pool.WaitForIdle();
  }
  EXPECT_EQ(handled.load(), 2);
}

TEST(SimpleThread, RunsItsEventWithItselfAndCanBeWaitedFor) {
  TSimpleThread* seen = nullptr;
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
        cv.notify_all();
      },
      true);
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [&] { return ran; });
  EXPECT_TRUE(ran);
}
