// Replays the text-command fuzz target's corpus (seeds and any input a fuzz run once found
// troublesome) through the same harness, in every build: a crash or a broken gate
// expectation here is a regression of the codec, the gate or the dispatcher.

#include "tests/engine/session/fuzz/text_command_fuzz_harness.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

std::vector<std::string>& violations() {
  static std::vector<std::string> list;
  return list;
}

void recordViolation(const std::string& reason) { violations().push_back(reason); }

TEST(TextCommandCorpus, EverySeedReplaysWithoutViolation) {
  const QString source = qEnvironmentVariable("MORVANE_SOURCE_DIR");
  ASSERT_FALSE(source.isEmpty()) << "MORVANE_SOURCE_DIR is not set";
  const QDir corpus(source + "/tests/engine/session/fuzz/corpus/text_command_dispatch");
  const QStringList files = corpus.entryList(QDir::Files, QDir::Name);
  ASSERT_GE(files.size(), 20) << "corpus missing in " << corpus.path().toStdString();
  violations().clear();
  SessionFuzz::Harness harness(&recordViolation);
  for (const QString& name : files) {
    QFile file(corpus.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    const QByteArray bytes = file.readAll();
    harness.runOne(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    EXPECT_TRUE(violations().empty()) << name.toStdString() << ": " << violations().front();
    violations().clear();
  }
}

}  // namespace
