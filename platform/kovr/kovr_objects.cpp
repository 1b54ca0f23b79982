#include "platform/kovr/kovr_objects.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kovr {

namespace {
// Gates the current thread is inside of, so close() from a callback does not
// wait for itself.
thread_local std::vector<CallbackGate*> tlsEnteredGates;

std::atomic<int> gTraceLevel{0};
}  // namespace

ObjectTable& ObjectTable::instance() {
  static ObjectTable table;
  return table;
}

uint64_t ObjectTable::add(const std::shared_ptr<Object>& object, uint64_t owner) {
  std::lock_guard<std::mutex> guard(tableLock_);
  const uint64_t handle = nextHandle_++;
  object->handle_ = handle;
  object->owner_ = owner;
  objects_[handle] = object;
  return handle;
}

std::shared_ptr<Object> ObjectTable::find(uint64_t handle, Kind kind) {
  std::lock_guard<std::mutex> guard(tableLock_);
  auto it = objects_.find(handle);
  if (it == objects_.end() || it->second->kind() != kind) return nullptr;
  return it->second;
}

std::shared_ptr<Object> ObjectTable::remove(uint64_t handle) {
  std::lock_guard<std::mutex> guard(tableLock_);
  auto it = objects_.find(handle);
  if (it == objects_.end()) return nullptr;
  auto object = it->second;
  objects_.erase(it);
  return object;
}

void ObjectTable::adopt(uint64_t handle, uint64_t owner) {
  std::lock_guard<std::mutex> guard(tableLock_);
  auto it = objects_.find(handle);
  if (it != objects_.end() && it->second->owner_ == 0) it->second->owner_ = owner;
}

std::vector<std::shared_ptr<Object>> ObjectTable::removeOwnedBy(uint64_t owner) {
  std::vector<std::shared_ptr<Object>> removed;
  std::lock_guard<std::mutex> guard(tableLock_);
  for (auto it = objects_.begin(); it != objects_.end();) {
    if (it->second->owner_ == owner) {
      removed.push_back(it->second);
      it = objects_.erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

size_t ObjectTable::size() {
  std::lock_guard<std::mutex> guard(tableLock_);
  return objects_.size();
}

bool CallbackGate::enter() {
  std::lock_guard<std::mutex> guard(gateLock_);
  if (closed_) return false;
  ++active_;
  tlsEnteredGates.push_back(this);
  return true;
}

void CallbackGate::leave() {
  {
    std::lock_guard<std::mutex> guard(gateLock_);
    --active_;
    auto it = std::find(tlsEnteredGates.rbegin(), tlsEnteredGates.rend(), this);
    if (it != tlsEnteredGates.rend()) tlsEnteredGates.erase(std::next(it).base());
  }
  idle_.notify_all();
}

void CallbackGate::close() {
  const int own = static_cast<int>(std::count(tlsEnteredGates.begin(), tlsEnteredGates.end(), this));
  std::unique_lock<std::mutex> guard(gateLock_);
  closed_ = true;
  idle_.wait(guard, [&] { return active_ <= own; });
}

bool CallbackGate::closed() {
  std::lock_guard<std::mutex> guard(gateLock_);
  return closed_;
}

Dispatcher::Dispatcher() : state_(std::make_shared<State>()) {
  auto state = state_;
  worker_ = std::thread([state] {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> guard(state->queueLock);
        state->wake.wait(guard, [&] { return state->stopping || !state->tasks.empty(); });
        if (state->stopping) return;
        task = std::move(state->tasks.front());
        state->tasks.pop_front();
      }
      GuardedVoid("Dispatcher.run", task);
    }
  });
  workerId_ = worker_.get_id();
}

Dispatcher::~Dispatcher() { stop(); }

void Dispatcher::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> guard(state_->queueLock);
    if (state_->stopping) return;
    state_->tasks.push_back(std::move(task));
  }
  state_->wake.notify_one();
}

void Dispatcher::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> guard(state_->queueLock);
    state_->stopping = true;
    dropped.swap(state_->tasks);
  }
  state_->wake.notify_all();
  if (worker_.joinable()) {
    if (std::this_thread::get_id() == workerId_)
      worker_.detach();  // ends after the task it is running now
    else
      worker_.join();
  }
  // Dropped tasks are destroyed here, outside the queue lock.
}

bool Dispatcher::onWorker() const { return std::this_thread::get_id() == workerId_; }

PeriodicChecks& PeriodicChecks::instance() {
  static PeriodicChecks checks;
  return checks;
}

void PeriodicChecks::add(Check check) {
  std::lock_guard<std::mutex> guard(checksLock_);
  checks_.push_back(std::move(check));
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

PeriodicChecks::~PeriodicChecks() {
  {
    std::lock_guard<std::mutex> guard(checksLock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PeriodicChecks::run() {
  for (;;) {
    std::vector<Check> round;
    {
      std::unique_lock<std::mutex> guard(checksLock_);
      wake_.wait_for(guard, std::chrono::seconds(1), [&] { return stopping_; });
      if (stopping_) return;
      round.swap(checks_);
    }
    std::vector<Check> keep;
    for (auto& check : round)
      if (Guarded("PeriodicChecks.run", false, check)) keep.push_back(std::move(check));
    std::lock_guard<std::mutex> guard(checksLock_);
    checks_.insert(checks_.begin(), std::make_move_iterator(keep.begin()), std::make_move_iterator(keep.end()));
  }
}

void SetTraceLevel(int level) { gTraceLevel = level; }

void Trace(const std::string& text) {
  // MORVANE_KOVR_DEBUG=1 turns the trace on whatever level the caller set.
  static const bool fromEnvironment = [] {
    const char* env = std::getenv("MORVANE_KOVR_DEBUG");
    return env && std::strcmp(env, "1") == 0;
  }();
  const int level = fromEnvironment ? 4 : gTraceLevel.load();
  if (level >= 4) std::fprintf(stderr, "[MorvaneKOVR] %s\n", text.c_str());
}

void LogException(const char* routine, const char* message) {
  std::fprintf(stderr, "[MorvaneKOVR] [%s] EX %s\n", routine ? routine : "?", message ? message : "?");
}

}  // namespace kovr
