// libFuzzer entry of the session component's text commands: each input is one command
// received from one peer (see text_command_fuzz_harness.h for the layout and the checks).
// Built by scripts/fuzz with clang; the corpus replay test runs the same harness in
// every build.

#include "tests/engine/session/fuzz/text_command_fuzz_harness.h"

#include <cstdio>
#include <cstdlib>

namespace {

void abortOnViolation(const std::string& reason) {
  std::fprintf(stderr, "text command fuzz: %s\n", reason.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once and kept: state left by one command (a changing screen, a closed call)
  // is what the next one meets.
  static SessionFuzz::Harness* harness = new SessionFuzz::Harness(&abortOnViolation);
  harness->runOne(data, size);
  return 0;
}
