#include "apps/MorvaneRemoteIV/cloud_bridge.h"

#include "cloud/cloud_globals.h"
#include "cloud/rest_thread.h"

void* startCloudVersionRequest() {
  auto* thread = new TRestThread(oGetMorvaneLastVersion);
  thread->Start();
  return thread;
}

bool cloudVersionRequestFinished(void* request) {
  return static_cast<TRestThread*>(request)->Is_terminated();
}

TCloudVersionAnswer takeCloudVersionAnswer(void* request) {
  auto* thread = static_cast<TRestThread*>(request);
  TCloudVersionAnswer answer;
  const auto info = thread->getVersionInfo();
  answer.ok = thread->get_result();
  answer.major = info.Major;
  answer.minor = info.Minor;
  answer.release = info.Release;
  answer.build = info.Build;
  answer.priority = info.Priority;
  answer.isBeta = info.IsBeta;
  answer.number = thread->getVersionNumber();
  answer.priorityText = thread->getPriority();
  answer.link = thread->getLink();
  answer.sha256 = info.Sha256;
  return answer;
}

void freeCloudVersionRequest(void* request) { delete static_cast<TRestThread*>(request); }

void forwardEndpointsToCloudClient(const QString& restUrl, int restPort, const QString& restPath,
                                   const QString& authUrl, int authPort, const QString& authPath) {
  TCloudEndpoints endpoints;
  endpoints.RestApiURL = restUrl;
  endpoints.RestApiPort = restPort;
  endpoints.RestApiPath = restPath;
  endpoints.RestAPIAuthURL = authUrl;
  endpoints.RestAPIAuthPort = authPort;
  endpoints.RestAPIAuthPath = authPath;
  GF_SetCloudEndpoints(endpoints);
}
