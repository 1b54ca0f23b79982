#pragma once
// The cloud service of a benchmark: run on a thread of its own until the thread's event loop is
// told to quit, so the benchmark's clients use the main thread.

#include <QThread>
#include <atomic>
#include <cstdio>

#include "cloudservice/cloud_server.h"

class ServiceThread : public QThread {
 public:
  explicit ServiceThread(TCloudServiceConfig config) : config_(std::move(config)) {}
  std::atomic<quint16> port{0};
  std::atomic<quint16> gatewayPort{0};
  std::atomic<bool> failed{false};

 protected:
  void run() override {
    TCloudService service(config_);
    QString error;
    if (!service.Start(&error)) {
      std::fprintf(stderr, "cloud service: %s\n", qPrintable(error));
      failed = true;
      return;
    }
    port = service.Port();
    gatewayPort = service.GatewayPort();
    exec();
  }

 private:
  TCloudServiceConfig config_;
};
