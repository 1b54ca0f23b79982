// Figures of the encrypted local database on a real file: settings reads and history inserts
// per second (each insert is its own committed transaction, as the viewer writes them).

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include "foundation/db_user.h"

namespace {

// One database in a temporary folder per benchmark run; $MORVANE_HOME points there too, so
// nothing outside it is touched.
struct BenchDb {
  BenchDb() {
    qputenv("MORVANE_HOME", dir.path().toUtf8());
    db = std::make_unique<TDBUser>(dir.path() + "/");
    error = db->ConnectDB();
  }
  QTemporaryDir dir;
  std::unique_ptr<TDBUser> db;
  QString error;
};

void BM_SettingsRead(benchmark::State& state) {
  BenchDb b;
  if (!b.error.isEmpty()) {
    state.SkipWithError(b.error.toStdString().c_str());
    return;
  }
  for (int i = 0; i < 50; ++i) b.db->SetConfigValue("Key" + QString::number(i), "value", i);
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(b.db->GetConfigValueS("Key" + QString::number(i++ % 50)));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SettingsRead)->Unit(benchmark::kMicrosecond);

void BM_SettingsWrite(benchmark::State& state) {
  BenchDb b;
  if (!b.error.isEmpty()) {
    state.SkipWithError(b.error.toStdString().c_str());
    return;
  }
  int i = 0;
  for (auto _ : state) {
    b.db->SetConfigValue("Key" + QString::number(i % 50), "value", i);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SettingsWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_HistoryInsert(benchmark::State& state) {
  BenchDb b;
  if (!b.error.isEmpty()) {
    state.SkipWithError(b.error.toStdString().c_str());
    return;
  }
  qint64 i = 0;
  for (auto _ : state) {
    const QString host = QString::number(100000000 + i++);
    b.db->InsertHistoryHostConnection(host, "pc", "descr", "org", "", "1.2.3.4", "10.0.0.2", "it",
                                      "IT", "Linux", "user", "4.6.0.1", "1920", "1080",
                                      "20261217100000", "4242", 0, "");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HistoryInsert)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_OpenAndConnect(benchmark::State& state) {
  // Short-lived instances pay the key derivation on every opening.
  QTemporaryDir dir;
  qputenv("MORVANE_HOME", dir.path().toUtf8());
  {
    TDBUser first(dir.path() + "/");
    first.ConnectDB();
  }
  for (auto _ : state) {
    TDBUser db(dir.path() + "/");
    benchmark::DoNotOptimize(db.ConnectDBNoCreate());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenAndConnect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
