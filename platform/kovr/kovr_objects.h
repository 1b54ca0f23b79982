#pragma once
// The library's object table and the two small tools every object uses.
//
// Every handle given out is a key into one table of shared objects, so a
// stale or foreign handle is an error result, never a crash. An object that
// belongs to a connection (its channels, descriptions, candidates, remote
// tracks) records that connection as its owner and leaves the table with it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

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

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  const Kind kind;
  uint64_t handle = 0;
  uint64_t owner = 0;  // handle of the connection (or constraints) it belongs to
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
  void adopt(uint64_t handle, uint64_t owner);
  // Removes every object of an owner; returned for finishing outside the lock.
  std::vector<std::shared_ptr<Object>> removeOwnedBy(uint64_t owner);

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

// One worker thread that runs a connection's callbacks in order, so that
// webrtcbin's own threads only copy and queue. Started by the connection,
// stopped by rtc_close: pending tasks are dropped, the thread is joined (or
// left to finish on its own when stop() runs on it).
class Dispatcher {
 public:
  Dispatcher();
  ~Dispatcher();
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

// Library trace to stderr when the debug level asks for it.
void Trace(const std::string& text);
void SetTraceLevel(int level);

}  // namespace kovr
