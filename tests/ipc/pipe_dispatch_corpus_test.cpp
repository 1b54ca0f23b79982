// Replays the pipe dispatcher's fuzz corpus (real lines of every client kind, hostile and
// broken lines, and any input a fuzz run once found troublesome) through the fuzz harness,
// in every build: a crash, or a line that reaches the main window from a connection that
// never announced itself with WHOIAM, is a regression of the master pipe's gate.

#include "tests/ipc/fuzz/pipe_dispatch_fuzz_harness.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

std::vector<std::string>& violations() {
  static std::vector<std::string> list;
  return list;
}

void recordViolation(const std::string& reason) { violations().push_back(reason); }

TEST(PipeDispatchCorpus, NoInputCrashesOrPassesTheWhoIAmGate) {
  const QString source = qEnvironmentVariable("MORVANE_SOURCE_DIR");
  ASSERT_FALSE(source.isEmpty()) << "MORVANE_SOURCE_DIR is not set";
  const QDir corpus(source + "/tests/ipc/fuzz/corpus/pipe_dispatch");
  const QStringList files = corpus.entryList(QDir::Files, QDir::Name);
  ASSERT_FALSE(files.isEmpty()) << "no corpus in " << corpus.path().toStdString();
  // The inbox's requests reach the invitation store; it lands in a folder of the test's own.
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  const QString previous = QDir::currentPath();
  qputenv("MORVANE_HOME", work.path().toUtf8());
  QDir::setCurrent(work.path());
  PipeDispatchFuzz::Harness harness(&recordViolation);
  for (const QString& name : files) {
    QFile file(corpus.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    const QByteArray bytes = file.readAll();
    violations().clear();
    harness.runOne(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    EXPECT_TRUE(violations().empty()) << name.toStdString() << ": " << violations().front();
  }
  QDir::setCurrent(previous);
  qunsetenv("MORVANE_HOME");
}

}  // namespace
