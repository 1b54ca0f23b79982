// libFuzzer entry of the remote-file and remote-printing parsers (see
// remote_files_fuzz_harness.h for the layout and the checks). Built by scripts/fuzz with
// clang; the corpus replay in remote_files_test.cpp runs the same harness in every build.

#include "tests/engine/session/fuzz_remote_files/remote_files_fuzz_harness.h"

#include <cstdio>
#include <cstdlib>

namespace {

void abortOnViolation(const std::string& reason) {
  std::fprintf(stderr, "remote files fuzz: %s\n", reason.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RemoteFilesFuzz::RunOne(data, size, &abortOnViolation);
  return 0;
}
