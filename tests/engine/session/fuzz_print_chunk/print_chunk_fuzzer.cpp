// libFuzzer entry of the controller's print-chunk receiver: each input is a sender, an offer and
// messages (see print_chunk_fuzz_harness.h for the layout and the checks). Built by
// scripts/fuzz with clang; the corpus replay test runs the same harness in every build.

#include <cstdio>
#include <cstdlib>

#include "tests/engine/session/fuzz_print_chunk/print_chunk_fuzz_harness.h"

namespace {

void abortOnViolation(const std::string& reason) {
  std::fprintf(stderr, "print chunk fuzz: %s\n", reason.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PrintChunkFuzz::Harness* harness = new PrintChunkFuzz::Harness(&abortOnViolation);
  harness->runOne(data, size);
  return 0;
}
