/*
 * Keeps the cloud client's shared settings: endpoints and identity are copied in and out under one
 * mutex, while the reader callback is a separate atomic pointer that needs no lock.
 */
#include "cloud/cloud_globals.h"

#include <atomic>

#include "foundation/crypto_helpers.h"
#include <mutex>

CT_TOperatorInfo GV_OperatorInfo;
CT_TTokenRestApiInfo GV_TokenRestApiInfo;
TNewConnectionParam GV_NewConnectionParam;

namespace {
std::mutex settingsLock;  // guards endpoints and identity
TCloudEndpoints endpoints;
TCloudClientIdentity identity;
std::atomic<TCurrentMAReader> currentMAReader{nullptr};
}  // namespace

QString TCloudEndpoints::ApiBase() const {
  return RestApiURL + QLatin1Char(':') + QString::number(RestApiPort) + RestApiPath;
}

QString TCloudEndpoints::AuthBase() const {
  return RestAPIAuthURL + QLatin1Char(':') + QString::number(RestAPIAuthPort) + RestAPIAuthPath;
}

TCloudEndpoints GF_GetCloudEndpoints() {
  std::lock_guard<std::mutex> lock(settingsLock);
  return endpoints;
}

void GF_SetCloudEndpoints(const TCloudEndpoints& value) {
  std::lock_guard<std::mutex> lock(settingsLock);
  endpoints = value;
}

// The fallback pass phrase is built after the lock is released and goes only into the copy, so the
// stored one stays empty and later calls build it again.
TCloudClientIdentity GF_GetCloudClientIdentity() {
  TCloudClientIdentity copy;
  {
    std::lock_guard<std::mutex> lock(settingsLock);
    copy = identity;
  }
  if (copy.MachinePassPhrase.isEmpty()) copy.MachinePassPhrase = BuildMachineBoundPassPhrase();
  return copy;
}

void GF_SetCloudClientIdentity(const TCloudClientIdentity& value) {
  std::lock_guard<std::mutex> lock(settingsLock);
  identity = value;
}

void GF_SetCurrentMAReader(TCurrentMAReader reader) { currentMAReader.store(reader); }

// Loads the pointer once so the null test and the call use the same reader.
QString GF_ReadCurrentMA() {
  TCurrentMAReader reader = currentMAReader.load();
  return reader ? reader() : QString();
}
