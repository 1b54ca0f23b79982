// libFuzzer entry of the data-channel receive dispatcher: each input is one message
// received by a peer (see dispatch_fuzz_harness.h for the layout and the checks).
// Built by scripts/fuzz with clang; the corpus replay test runs the same harness in
// every build.

#include "tests/engine/core/fuzz/dispatch_fuzz_harness.h"

#include <cstdio>

// The fuzzer links only the units under test, not the main program's log: the
// dispatcher's log lines for dropped messages go nowhere here.
void GF_Log(const QString&, bool) {}

namespace {

void abortOnViolation(const std::string& reason) {
  std::fprintf(stderr, "dispatch fuzz: %s\n", reason.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once and kept: the clipboard cache between pieces is state worth fuzzing too.
  static DispatchFuzz::Harness* harness = new DispatchFuzz::Harness(&abortOnViolation);
  harness->runOne(data, size);
  return 0;
}
