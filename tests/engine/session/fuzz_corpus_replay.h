#pragma once
// Replays a fuzz target's corpus (its seeds and any input a fuzz run once found troublesome)
// through the target's harness in every build, so what a fuzz run caught stays caught.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace FuzzCorpusReplay {

// What the harness reported broken for the input under way.
inline std::vector<std::string>& Violations() {
  static std::vector<std::string> list;
  return list;
}
inline void RecordViolation(const std::string& reason) { Violations().push_back(reason); }

// Runs every file of `folder` (relative to the source tree) through runOne, which hands the
// bytes to the harness with RecordViolation as its report; an input fails on what it broke.
inline void ReplayCorpus(const QString& folder, const std::function<void(const QByteArray&)>& runOne) {
  const QString source = qEnvironmentVariable("MORVANE_SOURCE_DIR");
  ASSERT_FALSE(source.isEmpty()) << "MORVANE_SOURCE_DIR is not set";
  const QDir corpus(source + "/" + folder);
  const QStringList files = corpus.entryList(QDir::Files, QDir::Name);
  ASSERT_FALSE(files.isEmpty()) << "no corpus in " << corpus.path().toStdString();
  for (const QString& name : files) {
    QFile file(corpus.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    Violations().clear();
    runOne(file.readAll());
    EXPECT_TRUE(Violations().empty()) << name.toStdString() << ": " << Violations().front();
  }
}

}  // namespace FuzzCorpusReplay
