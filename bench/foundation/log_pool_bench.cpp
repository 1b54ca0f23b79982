// Throughput of the queued log writers (lines per second, from the caller's call to the line
// on disk) and latency of one thread-pool task (from Add to the handler having run).

#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "foundation/globals.h"
#include "foundation/thread_pool.h"
#include "foundation/txt_file_log.h"

namespace {

constexpr int kBatch = 1000;

// Lines queued and written to disk, a batch per iteration (each batch ends with a flush).
void BM_MainLogLinesWritten(benchmark::State& state) {
  QTemporaryDir dir;
  TTxtFileLog log(dir.filePath(QStringLiteral("Morvane_remote")), QStringLiteral(".log"), true);
  log.setPrefix(QStringLiteral("PROGRAM"));
  const QString text = QStringLiteral("[TBench.Run] a typical line of about sixty characters long");
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) log.Log(text, true);
    log.Flush();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["lines/s"] =
      benchmark::Counter(double(state.iterations() * kBatch), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MainLogLinesWritten)->Unit(benchmark::kMillisecond);

// What a caller pays per forced line (formatting and queuing), the disk excluded.
void BM_MainLogCallerCost(benchmark::State& state) {
  QTemporaryDir dir;
  TTxtFileLog log(dir.filePath(QStringLiteral("caller")), QStringLiteral(".log"), false);
  const QString text = QStringLiteral("[TBench.Run] caller side");
  int64_t queued = 0;
  for (auto _ : state) {
    log.Log(text, true);
    if (++queued % 10000 == 0) {
      state.PauseTiming();
      log.Flush();
      state.ResumeTiming();
    }
  }
  log.Flush();
}
BENCHMARK(BM_MainLogCallerCost);

// Building one line alone (identity, version, clock, time text).
void BM_MainLogFormatLine(benchmark::State& state) {
  const QString text = QStringLiteral("[TBench.Run] caller side");
  for (auto _ : state)
    benchmark::DoNotOptimize(TTxtFileLog::FormatLogLine(QStringLiteral("PROGRAM"), QDateTime::currentDateTime(), text));
}
BENCHMARK(BM_MainLogFormatLine);

// An unforced line with debug mode off: one flag test.
void BM_MainLogUnforcedDebugOff(benchmark::State& state) {
  QTemporaryDir dir;
  TTxtFileLog log(dir.filePath(QStringLiteral("off")), QStringLiteral(".log"), false);
  GV_DebugMode = false;
  const QString text = QStringLiteral("never written");
  for (auto _ : state) log.Log(text);
}
BENCHMARK(BM_MainLogUnforcedDebugOff);

// One task's round trip: Add, the worker wakes, runs the handler, the caller sees it done.
void BM_ThreadPoolTaskLatency(benchmark::State& state) {
  std::mutex doneLock;
  std::condition_variable doneChanged;
  int64_t done = 0;
  TThreadPool<int> pool(
      [&](std::unique_ptr<int>, TSimpleThread*) {
        std::lock_guard<std::mutex> lock(doneLock);
        ++done;
        doneChanged.notify_one();
      },
      int(state.range(0)));
  int64_t added = 0;
  for (auto _ : state) {
    pool.Add(nullptr);
    ++added;
    std::unique_lock<std::mutex> lock(doneLock);
    doneChanged.wait(lock, [&] { return done == added; });
  }
  state.SetLabel("workers=" + std::to_string(state.range(0)));
}
BENCHMARK(BM_ThreadPoolTaskLatency)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

// Tasks per second through the pool, a batch per iteration.
void BM_ThreadPoolThroughput(benchmark::State& state) {
  std::atomic<int64_t> handled{0};
  TThreadPool<int> pool([&](std::unique_ptr<int>, TSimpleThread*) { handled.fetch_add(1, std::memory_order_relaxed); },
                   int(state.range(0)));
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) pool.Add(nullptr);
    pool.WaitForIdle();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ThreadPoolThroughput)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
