// libFuzzer entry of the main program's gateway dispatcher: each input is one text received
// from the gateway (see gateway_dispatch_fuzz_harness.h for the checks). Built by scripts/fuzz
// with clang; the corpus replay test runs the same harness in every build.

#include <cstdio>
#include <cstdlib>

#include "tests/connection/fuzz/gateway_dispatch_fuzz_harness.h"

namespace {

void abortOnViolation(const std::string& reason) {
  std::fprintf(stderr, "gateway dispatch fuzz: %s\n", reason.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GatewayDispatchFuzz::Harness* harness = new GatewayDispatchFuzz::Harness(&abortOnViolation);
  harness->runOne(data, size);
  return 0;
}
