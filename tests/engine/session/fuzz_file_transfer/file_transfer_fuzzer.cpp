// libFuzzer entry of the transfer-command and chunk-packet parsers (see
// file_transfer_fuzz_harness.h for the layout and the checks). Built by scripts/fuzz with
// clang; the corpus replay in file_transfer_protocol_test.cpp runs the same harness in every
// build.

#include "tests/engine/session/fuzz_file_transfer/file_transfer_fuzz_harness.h"

#include <cstdio>
#include <cstdlib>

namespace {

void abortOnViolation(const std::string& reason) {
  std::fprintf(stderr, "file transfer fuzz: %s\n", reason.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FileTransferFuzz::RunOne(data, size, &abortOnViolation);
  return 0;
}
