/*
 * Runs posted tasks on a fixed set of threads so that two tasks of one key never overlap. A key
 * enters ready_ with its first task, keyBusy_ keeps it from being lined up twice, and run() lines
 * it up again or forgets it after each task. shutdown() empties the queues, wakes the threads and
 * joins them, using the same polling wait as waitIdle().
 */
#include "engine/session/session_worker.h"

#include "foundation/gui_thread.h"
#include "foundation/txt_file_log.h"

#include <QCoreApplication>
#include <chrono>
#include <exception>

void WaitDeliveringEvents(const std::function<bool()>& done) {
  const bool pump = QCoreApplication::instance() && isGuiThread();
  while (!done()) {
    if (pump) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TSerialTaskRunner::TSerialTaskRunner(int threadCount, const QString& name) : name_(name) {
  if (threadCount < 1) threadCount = 1;
  // Held while the threads start, so each one blocks at the top of run() until both lists are
  // filled.
  std::lock_guard<std::mutex> lock(queueLock_);
  for (int i = 0; i < threadCount; ++i) {
    threads_.emplace_back([this] { run(); });
    threadIds_.push_back(threads_.back().get_id());
  }
}

TSerialTaskRunner::~TSerialTaskRunner() { shutdown(); }

bool TSerialTaskRunner::onWorker() const {
  const auto self = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(queueLock_);
  for (const auto& id : threadIds_)
    if (id == self) return true;
  return false;
}

bool TSerialTaskRunner::postLocked(const QString& key, std::function<void()>&& task, bool coalesce) {
  if (stopping_) return false;
  auto& queue = waiting_[key];
  // run() takes a task out before running it, so with A running, B is queued and C, posted while B
  // waits, is refused.
  if (coalesce && !queue.empty()) return false;
  queue.push_back(std::move(task));
  // Lining up a busy key again would let two threads run its tasks at once.
  if (!keyBusy_[key]) {
    keyBusy_[key] = true;
    ready_.push_back(key);
    wake_.notify_one();
  }
  return true;
}

bool TSerialTaskRunner::post(const QString& key, std::function<void()> task) {
  std::lock_guard<std::mutex> lock(queueLock_);
  return postLocked(key, std::move(task), false);
}

bool TSerialTaskRunner::postCoalesced(const QString& key, std::function<void()> task) {
  std::lock_guard<std::mutex> lock(queueLock_);
  return postLocked(key, std::move(task), true);
}

void TSerialTaskRunner::run() {
  std::unique_lock<std::mutex> lock(queueLock_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
    if (stopping_) break;
    const QString key = ready_.front();
    ready_.pop_front();
    auto& queue = waiting_[key];
    std::function<void()> task = std::move(queue.front());
    queue.pop_front();
    ++running_;
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      GF_Log(QStringLiteral("[TSerialTaskRunner.%1] EX %2").arg(name_, QString::fromUtf8(e.what())), true);
    } catch (...) {
      GF_Log(QStringLiteral("[TSerialTaskRunner.%1] EX unknown").arg(name_), true);
    }
    task = nullptr;  // its captures go before the next task of the key starts
    lock.lock();
    --running_;
    // Looked up afresh, because shutdown() may have swapped waiting_ out while the task ran
    // unlocked.
    auto it = waiting_.find(key);
    if (it != waiting_.end() && !it->second.empty() && !stopping_) {
      // Going to the back gives other keys a turn: on one thread, with a1, a2 and b1 waiting, the
      // order is a1, b1, a2.
      ready_.push_back(key);
      wake_.notify_one();
    } else {
      if (it != waiting_.end() && it->second.empty()) waiting_.erase(it);
      keyBusy_.erase(key);
    }
    idle_.notify_all();
  }
  ++exited_;
  idle_.notify_all();
}

void TSerialTaskRunner::waitIdle() {
  WaitDeliveringEvents([this] {
    std::lock_guard<std::mutex> lock(queueLock_);
    // This is enough because a key with waiting tasks is either in ready_ or has one running.
    return stopping_ || (ready_.empty() && running_ == 0);
  });
}

void TSerialTaskRunner::shutdown() {
  std::map<QString, std::deque<std::function<void()>>> dropped;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
    dropped.swap(waiting_);
    ready_.clear();
    keyBusy_.clear();
  }
  wake_.notify_all();
  const int count = int(threads_.size());
  // Waits for the threads to leave run() before joining, since join() itself would deliver no
  // events.
  WaitDeliveringEvents([this, count] { return exited_.load() >= count; });
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  std::lock_guard<std::mutex> lock(queueLock_);
  threads_.clear();
  // Dropped tasks (and what they captured) go here, outside the queue lock.
}
