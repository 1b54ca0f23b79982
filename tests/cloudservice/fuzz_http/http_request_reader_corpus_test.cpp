// Replays the HTTP request reader's fuzz corpus (seeds and any input a fuzz run once found
// troublesome) through the fuzz target's harness, in every build.

#include "tests/cloudservice/fuzz_http/http_request_reader_fuzz_harness.h"
#include "tests/engine/session/fuzz_corpus_replay.h"

namespace {

TEST(HttpRequestReaderCorpus, EveryInputReplaysWithoutViolation) {
  HttpRequestReaderFuzz::Harness harness(&FuzzCorpusReplay::RecordViolation);
  FuzzCorpusReplay::ReplayCorpus("tests/cloudservice/fuzz_http/corpus", [&](const QByteArray& bytes) {
    harness.runOne(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
  });
}

}  // namespace
