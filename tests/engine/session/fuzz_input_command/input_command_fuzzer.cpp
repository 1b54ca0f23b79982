// libFuzzer entry of the host's input-command interpreter: each input is a sender and its
// commands (see input_command_fuzz_harness.h for the layout and the checks). Built by
// scripts/fuzz with clang; the corpus replay test runs the same harness in every build.

#include <cstdio>
#include <cstdlib>

#include "tests/engine/session/fuzz_input_command/input_command_fuzz_harness.h"

namespace {

void abortOnViolation(const std::string& reason) {
  std::fprintf(stderr, "input command fuzz: %s\n", reason.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static InputCommandFuzz::Harness* harness = new InputCommandFuzz::Harness(&abortOnViolation);
  harness->runOne(data, size);
  return 0;
}
