// Where-is-host and login requests per second against the cloud service on 127.0.0.1, with
// p50/p99 latencies. The service runs in this process on a thread of its own with a database in a
// temporary folder; the client keeps a few requests in flight. Bounded in count and time.
//
//   cloudservice_bench [requests per kind, default 200] [in flight, default 4]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdio>
#include <vector>

#include "bench/cloudservice/service_thread.h"
#include "cloudservice/cloud_auth.h"
#include "cloudservice/cloud_server.h"

namespace {

// Tested only when a request is about to start or has just finished, so requests already in flight
// still run to their end and a kind can last longer than this.
constexpr qint64 kDeadlineMs = 60000;  // per kind


// done counts every finished request, failed ones included, so failures is a part of done and the
// printed rate covers both.
struct Result {
  int done = 0;
  int failures = 0;
  double seconds = 0;
  std::vector<double> latenciesMs;
};

// Each finished request starts the next one, which keeps up to inFlight of them going. Everything
// runs on this thread through loop, so the counters need no lock. The handlers refer to locals of
// this call, which holds because loop ends only when no request is outstanding.
Result drive(QNetworkAccessManager& nam, const QUrl& url, const QByteArray& body, int total,
             int inFlight) {
  Result result;
  QEventLoop loop;
  QElapsedTimer clock;
  clock.start();
  int started = 0;
  std::function<void()> startOne = [&] {
    if (started >= total || clock.elapsed() > kDeadlineMs) return;
    ++started;
    QNetworkRequest req(url);
    req.setRawHeader("Content-Type", "application/json");
    // A transfer that stalls for 20 s is aborted and still emits finished, with an error, so it
    // counts as a failure instead of keeping loop running.
    req.setTransferTimeout(20000);
    // On the heap because it has to outlive this call; the finished handler deletes it.
    auto* t = new QElapsedTimer;
    t->start();
    QNetworkReply* reply = nam.post(req, body);
    QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply, t] {
      result.latenciesMs.push_back(static_cast<double>(t->nsecsElapsed()) / 1e6);
      delete t;
      if (reply->error() != QNetworkReply::NoError) ++result.failures;
      ++result.done;
      // The reply is still emitting its signal here, so it may only be deleted later, from the
      // event loop.
      reply->deleteLater();
      // With total 200 and 4 in flight, the answers 197 to 199 find started already at 200 and
      // startOne does nothing; the 200th sees done equal to started and ends the loop.
      if (result.done >= started && (started >= total || clock.elapsed() > kDeadlineMs)) loop.quit();
      else startOne();
    });
  };
  for (int i = 0; i < inFlight; ++i) startOne();
  // With nothing in flight no finished signal would ever come to end the loop.
  if (started > 0) loop.exec();
  result.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  return result;
}

// Takes its own copy because the percentiles need the latencies sorted.
void print(const char* name, Result r) {
  std::sort(r.latenciesMs.begin(), r.latenciesMs.end());
  auto pct = [&](double p) {
    if (r.latenciesMs.empty()) return 0.0;
    // 200 samples give index 100 for p50 and 198 for p99; the upper bound keeps the index inside
    // the vector for any p up to 1.
    const size_t i = std::min(r.latenciesMs.size() - 1, static_cast<size_t>(p * r.latenciesMs.size()));
    return r.latenciesMs[i];
  };
  std::printf("%-14s %5d requests %3d failed %8.1f req/s  p50 %7.2f ms  p99 %7.2f ms\n", name, r.done,
              r.failures, r.seconds > 0 ? r.done / r.seconds : 0.0, pct(0.50), pct(0.99));
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  // atoi gives 0 for text that is no number, which the clamp raises to 1.
  const int total = argc > 1 ? std::clamp(atoi(argv[1]), 1, 5000) : 200;
  const int inFlight = argc > 2 ? std::clamp(atoi(argv[2]), 1, 32) : 4;

  QTemporaryDir dir;
  TCloudServiceConfig config;
  config.databasePath = dir.filePath("bench.db");
  config.throttleThreshold = 1000000;  // the bench repeats requests from one source
  config.whoisPerMinute = 1000000;
  config.httpMaxSlowPerSource = 1000;
  {
    // The block closes this storage before the service thread starts on the same database file.
    TCloudStorage storage;
    QString error;
    if (!storage.Open(config.databasePath, &error)) return 1;
    storage.AddAccount("bench@example.com", CloudAuth::HashSecret("Bench-Pass-1", config.hashIterations),
                       "USER", "", "", &error);
    storage.UpsertComputer("123456789", "G",
                           CloudAuth::HashAccessPassword("Host-Pass-1", config.hashIterations));
  }
  ServiceThread service(config);
  service.start();
  // Waits up to 5 s (200 times 25 ms) for a port other than 0, and stops early when the service
  // reports failure.
  for (int i = 0; i < 200 && service.port == 0 && !service.failed; ++i) QThread::msleep(25);
  if (service.port == 0) return 1;

  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(service.port.load());
  std::printf("cloud service on %s, PBKDF2 iterations %d, %d requests per kind, %d in flight\n",
              qPrintable(base), config.hashIterations, total, inFlight);
  QNetworkAccessManager nam;
  print("where-is-host",
        drive(nam, QUrl(base + "/api/computers/whereisthehost"),
              R"({"id_remote":"123456789","password_remote":"Host-Pass-1","id_computer":"","hashed_password":"0","token":""})",
              total, inFlight));
  print("login",
        drive(nam, QUrl(base + "/rest/api/oauth/clogin"),
              R"({"username":"bench@example.com","password":"Bench-Pass-1","remember_me":"true"})", total,
              inFlight));
  // This id is not in the database prepared above, which holds only 123456789.
  print("unknown id",
        drive(nam, QUrl(base + "/api/whois"), R"({"id_remote":"000000000"})", total, inFlight));
  service.quit();
  // The thread has to be finished before service, and then the folder with its database, are
  // destroyed.
  service.wait();
  return 0;
}
