// Replays the viewer pipe reader's fuzz corpus (seeds and any input a fuzz run once
// found troublesome) through the fuzz target's harness, in every build.

#include "tests/engine/session/fuzz_corpus_replay.h"
#include "tests/viewer/fuzz_pipe/pipe_reader_fuzz_harness.h"

namespace {

TEST(PipeReaderCorpus, EveryInputReplaysWithoutViolation) {
  PipeReaderFuzz::Harness harness(&FuzzCorpusReplay::RecordViolation);
  FuzzCorpusReplay::ReplayCorpus("tests/viewer/fuzz_pipe/corpus", [&](const QByteArray& bytes) {
    harness.runOne(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
  });
}

}  // namespace
