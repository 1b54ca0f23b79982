// Replays the gateway dispatcher's fuzz corpus (seeds and any input a fuzz run once found
// troublesome) through the fuzz target's harness, in every build.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "tests/connection/fuzz/gateway_dispatch_fuzz_harness.h"

namespace {

// Kept outside the test because the harness takes a plain function pointer, which cannot capture a
// local list.
std::vector<std::string>& violations() {
  static std::vector<std::string> list;
  return list;
}

void recordViolation(const std::string& reason) { violations().push_back(reason); }

TEST(GatewayDispatchCorpus, EverySeedReplaysWithoutViolation) {
  static int argc = 1;
  static char name[] = "gateway_dispatch_corpus_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  const QString source = qEnvironmentVariable("MORVANE_SOURCE_DIR");
  ASSERT_FALSE(source.isEmpty()) << "MORVANE_SOURCE_DIR is not set";
  const QDir corpus(source + "/tests/connection/fuzz/corpus/gateway_dispatch");
  const QStringList files = corpus.entryList(QDir::Files, QDir::Name);
  // A missing folder lists no files, and without this check the loop would pass having replayed
  // nothing.
  ASSERT_GE(files.size(), 10) << "no corpus in " << corpus.path().toStdString();
  // One harness serves the whole corpus, so its fakes carry state from file to file; sorting by
  // name keeps that order the same in each run.
  GatewayDispatchFuzz::Harness harness(&recordViolation);
  for (const QString& file : files) {
    QFile f(corpus.filePath(file));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
    const QByteArray bytes = f.readAll();
    // Emptied per file so that a failure names the input that caused it. front() below is
    // evaluated only when the list is not empty.
    violations().clear();
    harness.runOne(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    EXPECT_TRUE(violations().empty()) << file.toStdString() << ": " << violations().front();
  }
}

}  // namespace
