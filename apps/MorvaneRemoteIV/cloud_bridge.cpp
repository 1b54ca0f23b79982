/*
 * Runs one version request on a cloud client thread, copies the outcome into a plain record, and
 * repacks endpoint values for the cloud client.
 */
#include "apps/MorvaneRemoteIV/cloud_bridge.h"

#include "cloud/cloud_globals.h"
#include "cloud/rest_thread.h"

TCloudVersionRequest::TCloudVersionRequest() : thread_(std::make_unique<TRestThread>(oGetMorvaneLastVersion)) {
  thread_->Start();
}

// Defaulted here because unique_ptr needs the full TRestThread to delete it, and the header only
// declares that class.
TCloudVersionRequest::~TCloudVersionRequest() = default;

bool TCloudVersionRequest::Finished() const { return thread_->Is_terminated(); }

TCloudVersionAnswer TCloudVersionRequest::Answer() const {
  const TRestThread* thread = thread_.get();
  TCloudVersionAnswer answer;
  const auto info = thread->getVersionInfo();
  // The fields below are filled even when this is false, so callers must look at ok first.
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

void forwardEndpointsToCloudClient(const QString& restUrl, int restPort, const QString& restPath,
                                   const QString& authUrl, int authPort, const QString& authPath) {
  // Filled by name: both endpoint groups have the same types, so swapped arguments would still
  // compile.
  TCloudEndpoints endpoints;
  endpoints.RestApiURL = restUrl;
  endpoints.RestApiPort = restPort;
  endpoints.RestApiPath = restPath;
  endpoints.RestAPIAuthURL = authUrl;
  endpoints.RestAPIAuthPort = authPort;
  endpoints.RestAPIAuthPath = authPath;
  GF_SetCloudEndpoints(endpoints);
}
