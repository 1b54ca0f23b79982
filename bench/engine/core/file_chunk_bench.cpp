// Chunked file transfer figures: a whole file read in 60000-byte chunks, compressed per chunk
// ("ZLIB"), without a mark (""), or plain under a mark ("NCOMP"), written by a receiver and
// checksummed on both sides, next to a plain file copy of the same file in the same run.
// Throughput is printed as bytes_per_second.

#include "engine/core/file_control.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr int64_t kFileBytes = 32LL * 1024 * 1024;
constexpr int32_t kChunk = 60000;

struct BenchFiles {
  QTemporaryDir dir;
  QString source;
  BenchFiles() {
    source = dir.path() + "/source.bin";
    QFile f(source);
    f.open(QIODevice::WriteOnly);
    QRandomGenerator gen(42);
    QByteArray block;
    // Half text (compresses well), half random bytes (does not).
    for (int i = 0; block.size() < 1024 * 1024; ++i) block += "record " + QByteArray::number(i) + " of the log\n";
    block.truncate(1024 * 1024);
    QByteArray random(1024 * 1024, Qt::Uninitialized);
    for (int64_t written = 0; written < kFileBytes;) {
      for (qsizetype i = 0; i < random.size(); i += 4) {
        const quint32 v = gen.generate();
        memcpy(random.data() + i, &v, 4);
      }
      written += f.write((written / (1024 * 1024)) % 2 ? random : block);
    }
  }
};

BenchFiles& files() {
  static BenchFiles f;
  return f;
}

void BM_PlainFileCopy(benchmark::State& state) {
  const QString target = files().dir.path() + "/copy.bin";
  for (auto _ : state) {
    QFile in(files().source), out(target);
    in.open(QIODevice::ReadOnly);
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray buf(1024 * 1024, Qt::Uninitialized);
    for (qint64 n; (n = in.read(buf.data(), buf.size())) > 0;) out.write(buf.constData(), n);
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_PlainFileCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChunkedTransfer(benchmark::State& state) {
  static const QString marks[] = {QString(), kCompressionZLIB, kCompressionNCOMP};
  const QString mark = marks[state.range(0)];
  state.SetLabel(mark.isEmpty() ? "no mark" : mark.toStdString());
  const QString temp = files().dir.path() + "/temp/";
  const QString dest = files().dir.path() + "/dest/";
  int64_t wire = 0;
  for (auto _ : state) {
    QDir(temp).removeRecursively();
    QDir(dest).removeRecursively();
    TFileControl s(true, false, kChunk, "2", files().source, "1", temp, "PC", "PC", "", dest, true, 0, false, "", false);
    TFileControl r(true, false, kChunk, "1", "source.bin", "2", temp, "PC", "PC", s.Id(), dest, false, 0, false, "",
                   false);
    r.setCompression(mark);
    r.setTotalChunks(s.TotalChunks());
    r.setSize(s.Size());
    QByteArray buf;
    int32_t plain = 0;
    QString err;
    for (int32_t n = 1; n <= s.TotalChunks(); ++n) {
      wire += s.GetChunk(buf, n, plain, err, "", mark);
      r.WriteChunk(buf, n, mark);
    }
    if (r.CalculateReceivedFileChecksum() != s.Checksum()) state.SkipWithError("checksum mismatch");
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
  state.counters["wire_ratio"] = double(wire) / double(state.iterations() * kFileBytes);
}
BENCHMARK(BM_ChunkedTransfer)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
