#pragma once
// Installing, starting, stopping, removing and querying the background service.
// Here a service is one of our stand-in programs, registered below the program-data
// folder and started detached (see platform/os). No operation raises; failures give
// false, 0 or an empty text, and the last error code and text say why.

#include <QString>

// Service states: 0 cannot be queried, 1 stopped, 2 start pending, 3 stop pending, 4 running.
constexpr int SERVICE_STOPPED_STATE = 1;
constexpr int SERVICE_RUNNING_STATE = 4;
// The background service's name.
extern const char* const kMorvaneServiceName;
// Upper bound of the wait in ServiceStop for a service that does not end.
constexpr int kServiceStopTimeoutMs = 30000;

bool ServiceInstall(const QString& BinaryPath, const QString& ServiceName, const QString& DisplayName,
                    const QString& Account, const QString& Password, bool Interactive);
bool ServiceUninstall(const QString& ServiceName);
bool ServiceStart(const QString& Machine, const QString& ServiceName);
bool StartMorvaneService();
bool ServiceStop(const QString& Machine, const QString& ServiceName);
int ServiceGetState(const QString& Machine, const QString& ServiceName);
bool ServiceIsInstalled(const QString& Machine, const QString& ServiceName);
bool PF_ServiceIsInstalled(const QString& Machine, const QString& ServiceName);
bool ServiceIsRunning(const QString& Machine, const QString& ServiceName);
bool PF_ServiceIsRunning(const QString& Machine, const QString& ServiceName);
bool IsMorvaneServiceInstalled();
QString ServiceGetBinaryPath(const QString& Machine, const QString& ServiceName);
void GetMorvaneServiceRunningPath(bool& Running, QString& Path);

// The last error of the operations above.
int ServiceLastErrorCode();
QString ServiceLastErrorText();
