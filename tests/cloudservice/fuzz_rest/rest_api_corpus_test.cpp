// Replays the REST handlers' fuzz corpus (seeds and any input a fuzz run once found troublesome)
// through the fuzz target's harness, in every build.

#include "tests/cloudservice/fuzz_rest/rest_api_fuzz_harness.h"
#include "tests/engine/session/fuzz_corpus_replay.h"

namespace {

TEST(RestApiCorpus, EveryInputReplaysWithoutViolation) {
  RestApiFuzz::Harness harness(&FuzzCorpusReplay::RecordViolation);
  FuzzCorpusReplay::ReplayCorpus("tests/cloudservice/fuzz_rest/corpus", [&](const QByteArray& bytes) {
    harness.runOne(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
  });
}

}  // namespace
