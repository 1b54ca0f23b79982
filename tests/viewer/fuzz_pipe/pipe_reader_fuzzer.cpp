// libFuzzer entry of the desktop viewer's pipe reader: each input is what the main program
// sends (see pipe_reader_fuzz_harness.h for the layout and the checks). Built by
// scripts/fuzz with clang; the corpus replay test runs the same harness in every build.

#include <cstdio>
#include <cstdlib>

#include "tests/viewer/fuzz_pipe/pipe_reader_fuzz_harness.h"

namespace {

void abortOnViolation(const std::string& reason) {
  std::fprintf(stderr, "pipe reader fuzz: %s\n", reason.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PipeReaderFuzz::Harness* harness = new PipeReaderFuzz::Harness(&abortOnViolation);
  harness->runOne(data, size);
  return 0;
}
