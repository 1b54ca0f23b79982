// libFuzzer entry of the master pipe's line dispatcher: each input is what one connection
// sends (see pipe_dispatch_fuzz_harness.h for the layout and the checks). Built by
// scripts/fuzz with clang; the corpus replay test runs the same harness in every build.

#include "tests/ipc/fuzz/pipe_dispatch_fuzz_harness.h"

#include <cstdio>
#include <cstdlib>

namespace {

void abortOnViolation(const std::string& reason) {
  std::fprintf(stderr, "pipe dispatch fuzz: %s\n", reason.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PipeDispatchFuzz::Harness harness(&abortOnViolation);
  harness.runOne(data, size);
  return 0;
}
