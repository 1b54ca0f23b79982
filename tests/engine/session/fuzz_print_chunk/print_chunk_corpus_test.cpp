// Replays the print-chunk receiver's fuzz corpus (seeds and any input a fuzz run once
// found troublesome) through the fuzz target's harness, in every build.

#include "tests/engine/session/fuzz_corpus_replay.h"
#include "tests/engine/session/fuzz_print_chunk/print_chunk_fuzz_harness.h"

namespace {

TEST(PrintChunkCorpus, EveryInputReplaysWithoutViolation) {
  PrintChunkFuzz::Harness harness(&FuzzCorpusReplay::RecordViolation);
  FuzzCorpusReplay::ReplayCorpus("tests/engine/session/fuzz_print_chunk/corpus", [&](const QByteArray& bytes) {
    harness.runOne(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
  });
}

}  // namespace
