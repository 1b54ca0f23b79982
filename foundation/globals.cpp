/*
 * Holds the process-wide logs, flags, identity and start-up state. Identity and state are
 * immutable snapshots: a setter builds a new object and swaps the shared pointer under a lock,
 * while a reader's copy of the pointer keeps the old object alive as long as needed. The identity
 * is built on first use; the state starts out with defaults.
 */
#include "foundation/globals.h"

#include <mutex>

#include "foundation/txt_file_log.h"
#include "platform/os/platform_os.h"

std::atomic<bool> GV_DebugMode{false};
std::unique_ptr<TTxtFileLog> GV_Log;
std::unique_ptr<TTxtFileLog> GV_ErrorLog;

namespace {

std::shared_ptr<const TProcessIdentity> makeDefaultIdentity() {
  // Until start-up sets it, the platform layer's view of this process; the session user is
  // the process user until GF_SetUserInfo learns better.
  auto identity = std::make_shared<TProcessIdentity>();
  IPlatformOS& os = PlatformOS();
  identity->processId = os.currentPid();
  const int session = os.currentSessionId();
  // Zero and negative sessions become 0; a plain cast would turn -1 into 4294967295.
  identity->sessionId = session > 0 ? uint32_t(session) : 0;
  identity->processUser = os.currentUserName();
  identity->sessionUser = identity->processUser;
  return identity;
}

std::mutex identityLock;  // guards identitySnapshot
std::shared_ptr<const TProcessIdentity> identitySnapshot;

}  // namespace

std::shared_ptr<const TProcessIdentity> GF_GetProcessIdentity() {
  std::lock_guard<std::mutex> lock(identityLock);
  // Built under the lock, so simultaneous first callers share one default.
  if (!identitySnapshot) identitySnapshot = makeDefaultIdentity();
  return identitySnapshot;
}

void GF_SetProcessIdentity(const TProcessIdentity& identity) {
  auto fresh = std::make_shared<const TProcessIdentity>(identity);
  std::lock_guard<std::mutex> lock(identityLock);
  identitySnapshot = std::move(fresh);
}

void GF_SetSessionUserName(const QString& sessionUser) {
  // Held from copy to swap, so a concurrent GF_SetProcessIdentity is not overwritten by an older
  // copy.
  std::lock_guard<std::mutex> lock(identityLock);
  if (!identitySnapshot) identitySnapshot = makeDefaultIdentity();
  auto fresh = std::make_shared<TProcessIdentity>(*identitySnapshot);
  fresh->sessionUser = sessionUser;
  identitySnapshot = std::move(fresh);
}

// Each shortcut takes its own snapshot; values that must match need one GF_GetProcessIdentity()
// call.
int64_t GV_ProcessId() { return GF_GetProcessIdentity()->processId; }
uint32_t GV_SessionId() { return GF_GetProcessIdentity()->sessionId; }
QString GV_ProcessUser() { return GF_GetProcessIdentity()->processUser; }
QString GV_SessionUser() { return GF_GetProcessIdentity()->sessionUser; }

void GF_ShutdownLogs() {
  if (GV_Log) GV_Log->Flush();
  if (GV_ErrorLog) GV_ErrorLog->Flush();
  GV_Log.reset();
  GV_ErrorLog.reset();
}

std::atomic<bool> GV_Closing{false};

namespace {
std::mutex stateWriterLock;  // serialises writers, so no update is lost
std::mutex stateLock;        // guards stateSnapshot
std::shared_ptr<const TGlobalState> stateSnapshot = std::make_shared<const TGlobalState>();
}  // namespace

std::shared_ptr<const TGlobalState> GF_State() {
  std::lock_guard<std::mutex> lock(stateLock);
  return stateSnapshot;
}

void GF_UpdateState(const std::function<void(TGlobalState&)>& change) {
  std::lock_guard<std::mutex> writer(stateWriterLock);
  auto fresh = std::make_shared<TGlobalState>(*GF_State());
  // Runs without stateLock, so readers don't wait and GF_State() works inside it. If it throws,
  // nothing is published.
  change(*fresh);
  std::lock_guard<std::mutex> lock(stateLock);
  stateSnapshot = std::move(fresh);
}

void GF_ResetStateForTesting() {
  std::lock_guard<std::mutex> lock(stateLock);
  stateSnapshot = std::make_shared<const TGlobalState>();
  GV_Closing = false;
}
