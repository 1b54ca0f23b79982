/*
 * Checks a log that stamps and numbers a line when it is logged and writes it to the file from
 * another thread. The fixture supplies a temporary folder and a fixed clock, so the output can be
 * compared byte for byte. The log lives in an inner block because its destruction has to finish
 * the writing before the file is read back.
 */
#include "engine/core/mrtc_txt_log.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <set>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "tests/foundation/log_test_support.h"

namespace {

using logtest::at;
using logtest::kBom;
using logtest::readAll;

class MrtcTxtLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    MorvaneClock::setForTesting([] { return at(2026, 12, 16, 9, 5, 7, 42); });
  }
  void TearDown() override { MorvaneClock::resetForTesting(); }
  QString base(const QString& name) const { return dir.filePath(name); }
  QTemporaryDir dir;
};

}  // namespace

TEST_F(MrtcTxtLogTest, LineFormatByteForByte) {
  {
    // The last argument puts the date between base name and extension, giving
    // MRTC_WView_20261216.log; false leaves the name undated.
    MRTCTXTLog::TTxtFileLog log(base(QStringLiteral("MRTC_WView")), QStringLiteral(".log"), true);
    log.Log(QStringLiteral("connected"));
    log.Log(QStringLiteral("frame ü"));
  }
  // The byte order mark comes once at the start, lines end in CRLF, and "ü" is stored as the two
  // UTF-8 bytes C3 BC.
  EXPECT_EQ(readAll(base(QStringLiteral("MRTC_WView_20261216.log"))),
            kBom + "[1] 16/12/2026 09:05.07.042 - connected\r\n"
                   "[2] 16/12/2026 09:05.07.042 - frame \xC3\xBC\r\n");
}

TEST_F(MrtcTxtLogTest, FirstRowIsOneWhateverTheFileHolds) {
  const QString path = base(QStringLiteral("MRTC_D2D.log"));
  for (int run = 0; run < 2; ++run) {
    // The second pass reopens the file: numbering restarts at 1, and no second byte order mark is
    // written.
    MRTCTXTLog::TTxtFileLog log(base(QStringLiteral("MRTC_D2D")), QStringLiteral(".log"), false);
    log.Log(QStringLiteral("run %1").arg(run));
  }
  // Undated: the same file grows.
  EXPECT_EQ(readAll(path), kBom + "[1] 16/12/2026 09:05.07.042 - run 0\r\n"
                                  "[1] 16/12/2026 09:05.07.042 - run 1\r\n");
}

TEST_F(MrtcTxtLogTest, ConcurrentCallersGetDistinctRowsInFileOrder) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 1000;
  {
    MRTCTXTLog::TTxtFileLog log(base(QStringLiteral("rows")), QStringLiteral(".log"), false);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < kPerThread; ++i) log.Log(QStringLiteral("x"));
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(log.rowNumber(), kThreads * kPerThread);
  }
  QByteArray content = readAll(base(QStringLiteral("rows.log")));
  ASSERT_TRUE(content.startsWith(kBom));
  // Removes the three bytes of the byte order mark so that the first line starts with "[1] ".
  content.remove(0, 3);
  const QList<QByteArray> lines = content.split('\n');
  // The text after the last line break is an empty piece, so 8 * 1000 lines split into 8001 parts.
  ASSERT_EQ(lines.size(), kThreads * kPerThread + 1);
  // Number and position have to agree, so taking a number and queueing the line must be one step;
  // otherwise two threads could write their rows swapped.
  for (int i = 0; i < kThreads * kPerThread; ++i)
    ASSERT_TRUE(lines[i].startsWith("[" + QByteArray::number(i + 1) + "] ")) << lines[i].constData();
}

TEST_F(MrtcTxtLogTest, LineQueuedBeforeMidnightGoesToTheNextDaysFile) {
  const auto caller = std::this_thread::get_id();
  // The clock answers by thread: the caller is still in the last millisecond of the 16th, while
  // the writer is already in the 17th. The line keeps the caller's time, but the file name follows
  // the writer's date.
  MorvaneClock::setForTesting([caller] {
    return std::this_thread::get_id() == caller ? at(2026, 12, 16, 23, 59, 59, 999)
                                                : at(2026, 12, 17, 0, 0, 0, 5);
  });
  {
    MRTCTXTLog::TTxtFileLog log(base(QStringLiteral("MRTC_FileTr")), QStringLiteral(".log"), true);
    log.Log(QStringLiteral("late"));
  }
  EXPECT_FALSE(QFile::exists(base(QStringLiteral("MRTC_FileTr_20261216.log"))));
  EXPECT_EQ(readAll(base(QStringLiteral("MRTC_FileTr_20261217.log"))),
            kBom + "[1] 16/12/2026 23:59.59.999 - late\r\n");
}
