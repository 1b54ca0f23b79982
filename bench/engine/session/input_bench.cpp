// Input commands per second through the interpreter: the mix a controller sends while
// someone works (pointer moves above all, clicks, wheel, keys on both layout paths),
// injected into a sink that only counts. Once straight through the interpreter, once
// through the queue as the engine's threads hand them over.

#include "engine/core/input_injection.h"
#include "engine/session/desktop_event_thread.h"
#include "tests/engine/session/session_fakes.h"

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

// Stands in for the real input sink and only adds up what reaches it: a key event counts as one
// record, a batch as its size. The counter is atomic, so it stays exact if calls arrive from
// another thread.
class TCountingSink : public IInputSink {
 public:
  std::atomic<int64_t> records{0};
  void keyEvent(uint16_t, bool, bool) override { ++records; }
  void sendBatch(const std::vector<TInputRecord>& r) override { records += int64_t(r.size()); }
  // Letters and digits answer with their upper-case code, so 'a' gives 65; other characters give
  // -1.
  int16_t keyScan(QChar c) override { return c.isLetterOrNumber() ? int16_t(c.toUpper().unicode()) : -1; }
  int16_t keyState(uint16_t) override { return 0; }
  void secureAttentionSequence(bool) override {}
};

// Built once, on the first call, which both benchmarks make before their timed loop. It holds 110
// commands: 80 moves, 3 other mouse commands, 24 KeySTD and 3 more keys.
const QStringList& commandMix() {
  static const QStringList mix = [] {
    QStringList m;
    for (int i = 0; i < 80; ++i) m << QString("|Mouse|Move|%1|%2|1920|1080|0|0|0").arg(i * 7).arg(i * 5);
    m << "|Mouse|Down|10|10|Left|1920|1080|0|0|0" << "|Mouse|Up|10|10|Left|1920|1080|0|0|0";
    m << "|Mouse|Wheel|10|10|-120|1920|1080|0|0|0";
    for (int i = 0; i < 6; ++i) {
      m << "|KeySTD|Down|65|a|00000409" << "|KeySTD|Up|65|a|00000409";
      // This layout differs from the 00000409 the benchmarks report as the host's; the pair above
      // matches it.
      m << "|KeySTD|Down|66|b|00000407" << "|KeySTD|Up|66|b|00000407";
    }
    m << "|KeySYS|Down|16|" << "|KeySYS|Up|16|" << "|Key|PressU|x0000";
    return m;
  }();
  return mix;
}

struct Setup {
  SessionFixture session;
  std::shared_ptr<TCountingSink> sink = std::make_shared<TCountingSink>();
  Setup() {
    session.control->Connect();
    session.addController("c1");
    DE_SetInputSink(sink);
  }
  // Runs before the members are destroyed, so the global sink is cleared while the session still
  // exists.
  ~Setup() { DE_SetInputSink(nullptr); }
};

void BM_InterpreterDirect(benchmark::State& state) {
  Setup setup;
  TTDesktopEvent interpreter(setup.session.control.get());
  interpreter.SetHostLayoutProvider([] { return QStringLiteral("00000409"); });
  const QStringList& mix = commandMix();
  int64_t n = 0;
  for (auto _ : state) {
    interpreter.ExecuteInputCommand(mix.at(int(n % mix.size())), "c1");
    ++n;
  }
  state.SetItemsProcessed(n);
  state.counters["records"] = benchmark::Counter(double(setup.sink->records.load()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InterpreterDirect)->UseRealTime();

void BM_InterpreterThroughQueue(benchmark::State& state) {
  Setup setup;
  // Declared after setup and so destroyed first, while the control it was given is still alive.
  TTDesktopEvent queue(setup.session.control.get());
  queue.SetHostLayoutProvider([] { return QStringLiteral("00000409"); });
  const QStringList& mix = commandMix();
  constexpr int kBatch = 1000;
  for (auto _ : state) {
    // Each batch restarts the mix: 1000 commands are nine full passes plus the first ten moves.
    for (int i = 0; i < kBatch; ++i) queue.DoEvent(mix.at(i % mix.size()), "c1");
    // Inside the timed loop, so an iteration covers draining the queue and not just filling it.
    queue.WaitForIdle();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_InterpreterThroughQueue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
