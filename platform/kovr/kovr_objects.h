#pragma once
// The library's object table and the small tools every object uses.
//
// Every handle given out is a key into one table of shared objects, so a
// stale or foreign handle is an error result, never a crash. An object that
// belongs to a connection (its channels, descriptions, candidates, remote
// tracks) records that connection as its owner and leaves the table with it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kovr {

enum class Kind {
  Unknown = 0,
  Factory,
  IceServers,
  Constraints,
  Options,
  Stream,
  Source,
  Track,
  Sdp,
  Candidate,
  Peer,
  Channel,
  AudioModule,
};

class Object {
 public:
  explicit Object(Kind kind) : kind_(kind) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  Kind kind() const { return kind_; }
  uint64_t handle() const { return handle_; }
  // Handle of the connection (or constraints) it belongs to; 0 for none.
  uint64_t owner() const { return owner_; }

 private:
  friend class ObjectTable;  // sets handle and owner under its lock
  const Kind kind_;
  uint64_t handle_ = 0;
  uint64_t owner_ = 0;
};

// The table of live objects. Guarded by its own lock; never calls out.
class ObjectTable {
 public:
  static ObjectTable& instance();
  uint64_t add(const std::shared_ptr<Object>& object, uint64_t owner = 0);
  std::shared_ptr<Object> find(uint64_t handle, Kind kind);
  template <class T>
  std::shared_ptr<T> get(uint64_t handle, Kind kind) {
    return std::static_pointer_cast<T>(find(handle, kind));
  }
  // Removes one object; returns it so that the caller finishes it outside the lock.
  std::shared_ptr<Object> remove(uint64_t handle);
  // Gives an object without an owner to a connection, so that it leaves with it.
  void adopt(uint64_t handle, uint64_t owner);
  // Removes every object of an owner; returned for finishing outside the lock.
  std::vector<std::shared_ptr<Object>> removeOwnedBy(uint64_t owner);
  size_t size();

 private:
  std::mutex tableLock_;
  std::unordered_map<uint64_t, std::shared_ptr<Object>> objects_;
  uint64_t nextHandle_ = 0x10001;
};

// Lets callbacks through until close(); close() waits for the callbacks in
// flight on other threads, so nothing calls back after it returns. A callback
// that itself closes the gate does not wait for itself.
class CallbackGate {
 public:
  bool enter();
  void leave();
  void close();
  bool closed();

 private:
  std::mutex gateLock_;
  std::condition_variable idle_;
  bool closed_ = false;
  int active_ = 0;
};

class GateEntry {
 public:
  explicit GateEntry(CallbackGate& gate) : gate_(gate), ok_(gate.enter()) {}
  ~GateEntry() {
    if (ok_) gate_.leave();
  }
  bool ok() const { return ok_; }
  GateEntry(const GateEntry&) = delete;
  GateEntry& operator=(const GateEntry&) = delete;

 private:
  CallbackGate& gate_;
  bool ok_;
};

// One worker thread per connection that runs its callbacks in order, so that
// webrtcbin's own threads only copy and queue. Started by the connection,
// stopped by rtc_close: pending tasks are dropped, the thread is joined (or
// left to finish on its own when stop() runs on it). The queue lock guards
// the tasks and the stop flag; no task runs under it.
class Dispatcher {
 public:
  Dispatcher();
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  void post(std::function<void()> task);
  void stop();
  bool onWorker() const;

 private:
  struct State {
    std::mutex queueLock;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
  };
  std::shared_ptr<State> state_;
  std::thread worker_;
  std::thread::id workerId_;
};

// Runs a check on every registered object about once a second, on a thread
// of its own that no callback of the caller can hold up. Objects are held
// weakly and leave the list when they are gone. The list lock is never held
// while a check runs.
class PeriodicChecks {
 public:
  using Check = std::function<bool()>;  // false: done, drop it
  static PeriodicChecks& instance();
  void add(Check check);
  ~PeriodicChecks();

 private:
  PeriodicChecks() = default;
  void run();
  std::mutex checksLock_;
  std::condition_variable wake_;
  std::vector<Check> checks_;
  std::thread thread_;
  bool stopping_ = false;
};

// Library trace to stderr when the debug level asks for it.
void Trace(const std::string& text);
void SetTraceLevel(int level);

// A failure that must not stay silent: always written to stderr, once, as
// "[routine] EX message".
void LogException(const char* routine, const char* message);

// Runs the body of an export or of a callback from a C library: no exception
// crosses into C. A failure is logged once with the routine's name and the
// routine answers its error result.
template <class R, class F>
R Guarded(const char* routine, R failure, F&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    LogException(routine, e.what());
  } catch (...) {
    LogException(routine, "unknown exception");
  }
  return failure;
}

template <class F>
void GuardedVoid(const char* routine, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    LogException(routine, e.what());
  } catch (...) {
    LogException(routine, "unknown exception");
  }
}

}  // namespace kovr
