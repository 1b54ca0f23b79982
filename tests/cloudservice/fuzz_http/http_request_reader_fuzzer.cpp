// libFuzzer entry of the cloud service's HTTP/1.1 request reader: each input is one connection's
// byte stream (see http_request_reader_fuzz_harness.h for the layout and the checks). Built by
// scripts/fuzz with clang; the corpus replay test runs the same harness in every build.

#include <cstdio>
#include <cstdlib>

#include "tests/cloudservice/fuzz_http/http_request_reader_fuzz_harness.h"

namespace {

void abortOnViolation(const std::string& reason) {
  std::fprintf(stderr, "http request reader fuzz: %s\n", reason.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static HttpRequestReaderFuzz::Harness harness(&abortOnViolation);
  harness.runOne(data, size);
  return 0;
}
