// libFuzzer entry of the cloud service's gateway: each input is one text from one of the
// gateway's links (see gateway_hub_fuzz_harness.h for the layout and the checks). Built by
// scripts/fuzz with clang; the corpus replay test runs the same harness in every build.

#include <QCryptographicHash>
#include <cstdio>
#include <cstdlib>

#include "tests/cloudservice/fuzz/gateway_hub_fuzz_harness.h"

// The fuzzer links only the units under test: the two helpers they take from the foundation are
// stood in for here with the same results.
QString SHA256Hex(const QString& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().toUpper());
}
namespace MorvaneSecrets {
QString gatewayProofConstant() { return QStringLiteral("fuzz-proof-const!"); }
}  // namespace MorvaneSecrets

namespace {

void abortOnViolation(const std::string& reason) {
  std::fprintf(stderr, "gateway hub fuzz: %s\n", reason.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GatewayHubFuzz::Harness* harness = new GatewayHubFuzz::Harness(&abortOnViolation);
  harness->runOne(data, size);
  return 0;
}
