// Replays the fuzz target's corpus (seeds and any input a fuzz run once found
// troublesome) through the same harness, in every build: a crash or a broken receiver
// expectation here is a regression of the receive dispatcher.

#include "tests/engine/core/fuzz/dispatch_fuzz_harness.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

std::vector<std::string>& violations() {
  static std::vector<std::string> list;
  return list;
}

void recordViolation(const std::string& reason) { violations().push_back(reason); }

void run(DispatchFuzz::Harness& harness, const QByteArray& bytes) {
  harness.runOne(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

TEST(DataChannelDispatchCorpus, EverySeedReplaysWithoutViolation) {
  const QString source = qEnvironmentVariable("MORVANE_SOURCE_DIR");
  ASSERT_FALSE(source.isEmpty()) << "MORVANE_SOURCE_DIR is not set";
  const QDir corpus(source + "/tests/engine/core/fuzz/corpus/datachannel_dispatch");
  const QStringList files = corpus.entryList(QDir::Files, QDir::Name);
  ASSERT_FALSE(files.isEmpty()) << "no corpus in " << corpus.path().toStdString();
  violations().clear();
  DispatchFuzz::Harness harness(&recordViolation);
  for (const QString& name : files) {
    QFile file(corpus.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    run(harness, file.readAll());
    EXPECT_TRUE(violations().empty()) << name.toStdString() << ": " << violations().front();
    violations().clear();
  }
}

}  // namespace
