// libFuzzer entry of the cloud service's REST handlers: each input is one HTTP request (see
// rest_api_fuzz_harness.h for the layout and the checks). Built by scripts/fuzz with clang; the
// corpus replay test runs the same harness in every build.

#include <cstdio>
#include <cstdlib>

#include "tests/cloudservice/fuzz_rest/rest_api_fuzz_harness.h"

namespace {

void abortOnViolation(const std::string& reason) {
  std::fprintf(stderr, "rest api fuzz: %s\n", reason.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RestApiFuzz::Harness* harness = new RestApiFuzz::Harness(&abortOnViolation);
  harness->runOne(data, size);
  return 0;
}
