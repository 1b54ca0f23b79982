#pragma once
// The session component's own worker threads, in place of one short-lived thread per
// call: tasks posted under one key run one after the other in the order they were
// posted (the text commands of one peer, the chat of one peer, the frames of one
// viewer); tasks of different keys run side by side on a small fixed set of threads.
//
// Who starts it: the session component creates one at construction. Loop: each thread
// takes the next key that has a task waiting, runs one task, and puts the key back at
// the end of the line when more are waiting. Stop: shutdown() refuses new tasks, drops
// the waiting ones and waits for the running ones; on the user-interface thread it keeps
// delivering that thread's events meanwhile, so a task that waits for the
// user-interface thread (a synchronised event) can finish. Lock: `queueLock_` guards the
// queues; no task runs while it is held.

#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

class TSerialTaskRunner {
 public:
  explicit TSerialTaskRunner(int threadCount, const QString& name);
  ~TSerialTaskRunner();
  TSerialTaskRunner(const TSerialTaskRunner&) = delete;
  TSerialTaskRunner& operator=(const TSerialTaskRunner&) = delete;

  // False after shutdown.
  bool post(const QString& key, std::function<void()> task);
  // Posts only when no task of that key is waiting yet (one running does not count): for
  // work that reads the newest state when it runs, so a backlog is never built.
  bool postCoalesced(const QString& key, std::function<void()> task);
  // Waits until nothing is waiting or running (for tests and orderly stops).
  void waitIdle();
  void shutdown();
  // True on one of this runner's threads.
  bool onWorker() const;

 private:
  void run();
  bool postLocked(const QString& key, std::function<void()>&& task, bool coalesce);

  const QString name_;
  mutable std::mutex queueLock_;  // everything below
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::map<QString, std::deque<std::function<void()>>> waiting_;
  std::deque<QString> ready_;
  std::map<QString, bool> keyBusy_;  // key -> queued in ready_ or running
  int running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> threadIds_;
  std::atomic<int> exited_{0};
};

// Waits until done() holds: on the user-interface thread it keeps that thread's events
// flowing while it waits, elsewhere it simply polls. For stops only.
void WaitDeliveringEvents(const std::function<bool()>& done);
