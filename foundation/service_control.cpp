/*
 * Passes each service request to PlatformOS() and turns the answer into a plain bool, int or text.
 * Install, uninstall, start and stop store their outcome as one process-wide code and text, which
 * the two getters at the end read under the same mutex; the next operation overwrites it,
 * whichever thread it runs on. Operations that take a machine name first check that it means this
 * computer. The catch blocks turn an exception into false, 0 or an empty text.
 */
#include "foundation/service_control.h"

#include "foundation/txt_file_log.h"

#include "platform/os/platform_os.h"

#include <QHostInfo>

#include <cerrno>
#include <mutex>

const char* const kMorvaneServiceName = "MorvaneService";

namespace {

std::mutex g_lastErrorMutex;  // guards the two below
int g_lastErrorCode = 0;
QString g_lastErrorText;

void setLastError(int code, const QString& text) {
  std::lock_guard<std::mutex> lock(g_lastErrorMutex);
  g_lastErrorCode = code;
  g_lastErrorText = text;
}

void setLastError(const PlatformServiceResult& result) {
  setLastError(result.ok ? 0 : result.errorCode, result.ok ? QStringLiteral("The operation completed successfully.")
                                                           : result.errorText);
}

// Only this computer's services can be reached.
bool isThisMachine(const QString& machine) {
  // These spellings need no host name lookup; the shortcuts below pass an empty QString for this
  // reason.
  if (machine.isEmpty() || machine == "." || machine.compare("localhost", Qt::CaseInsensitive) == 0) return true;
  // Leading backslashes are dropped before the comparison, so "\\PC1" is compared with the host
  // name as "PC1".
  QString name = machine;
  while (name.startsWith('\\')) name.remove(0, 1);
  if (name.compare(PlatformOS().hostName(), Qt::CaseInsensitive) == 0) return true;
  // Only a refusal writes the last error. A match leaves the earlier one in place, so a state
  // query that works does not reset it.
  setLastError(EHOSTUNREACH, QStringLiteral("The RPC server is unavailable."));
  return false;
}

}  // namespace

bool ServiceInstall(const QString& BinaryPath, const QString& ServiceName, const QString& DisplayName,
                    const QString& Account, const QString& Password, bool Interactive) {
  // Stand-in services run as the user who starts them: an account and its password
  // are neither used nor kept, and nothing here is interactive or not.
  Q_UNUSED(Account);
  Q_UNUSED(Password);
  Q_UNUSED(Interactive);
  try {
    const PlatformServiceResult result = PlatformOS().serviceInstall(ServiceName, DisplayName, BinaryPath);
    setLastError(result);
    return result.ok;
  } catch (...) {
    setLastError(EINVAL, QStringLiteral("Service installation failed."));
    return false;
  }
}

bool ServiceUninstall(const QString& ServiceName) {
  try {
    const PlatformServiceResult result = PlatformOS().serviceUninstall(ServiceName);
    setLastError(result);
    return result.ok;
  } catch (...) {
    GF_LogCurrentException("[ServiceUninstall]");
    return false;
  }
}

int ServiceGetState(const QString& Machine, const QString& ServiceName) {
  try {
    // Another machine gives 0, the value for "cannot be queried", so the installed and running
    // tests built on this method answer false for it.
    if (!isThisMachine(Machine)) return 0;
    return int(PlatformOS().serviceState(ServiceName));
  } catch (...) {
    GF_LogCurrentException("[ServiceGetState]");
    return 0;
  }
}

bool ServiceStart(const QString& Machine, const QString& ServiceName) {
  try {
    if (!isThisMachine(Machine)) return false;
    const PlatformServiceResult result = PlatformOS().serviceStart(ServiceName);
    setLastError(result);
    // The platform's success is not enough: the state is read again and must be 4. A service still
    // in start pending (2) gives false while the stored code is 0.
    return result.ok && ServiceGetState(Machine, ServiceName) == SERVICE_RUNNING_STATE;
  } catch (...) {
    GF_LogCurrentException("[ServiceStart]");
    return false;
  }
}

bool StartMorvaneService() { return ServiceStart(QString(), kMorvaneServiceName); }

bool ServiceStop(const QString& Machine, const QString& ServiceName) {
  try {
    if (!isThisMachine(Machine)) return false;
    const PlatformServiceResult result = PlatformOS().serviceStop(ServiceName, kServiceStopTimeoutMs);
    setLastError(result);
    // As in ServiceStart, the state must confirm the result: stop pending (3), or 0 for a service
    // that cannot be queried, gives false.
    return result.ok && ServiceGetState(Machine, ServiceName) == SERVICE_STOPPED_STATE;
  } catch (...) {
    GF_LogCurrentException("[ServiceStop]");
    return false;
  }
}

bool ServiceIsInstalled(const QString& Machine, const QString& ServiceName) {
  // States 1 to 4 all count as installed, so a stopped service does too.
  return ServiceGetState(Machine, ServiceName) > 0;
}
bool PF_ServiceIsInstalled(const QString& Machine, const QString& ServiceName) {
  return ServiceIsInstalled(Machine, ServiceName);
}
bool ServiceIsRunning(const QString& Machine, const QString& ServiceName) {
  return ServiceGetState(Machine, ServiceName) == SERVICE_RUNNING_STATE;
}
bool PF_ServiceIsRunning(const QString& Machine, const QString& ServiceName) {
  return ServiceIsRunning(Machine, ServiceName);
}
bool IsMorvaneServiceInstalled() { return ServiceIsInstalled(QString(), kMorvaneServiceName); }

QString ServiceGetBinaryPath(const QString& Machine, const QString& ServiceName) {
  try {
    if (!isThisMachine(Machine)) return {};
    return PlatformOS().serviceCommandLine(ServiceName);
  } catch (...) {
    GF_LogCurrentException("[ServiceGetBinaryPath]");
    return {};
  }
}

void GetMorvaneServiceRunningPath(bool& Running, QString& Path) {
  Running = ServiceIsRunning(QString(), kMorvaneServiceName);
  // Path keeps the caller's value when the service is not running, so Running must be tested
  // before Path is used.
  if (Running) Path = ServiceGetBinaryPath(QString(), kMorvaneServiceName);
}

int ServiceLastErrorCode() {
  std::lock_guard<std::mutex> lock(g_lastErrorMutex);
  return g_lastErrorCode;
}

QString ServiceLastErrorText() {
  std::lock_guard<std::mutex> lock(g_lastErrorMutex);
  return g_lastErrorText;
}
