/*
 * Drives real log files in a temporary folder and compares their bytes with the expected text. The
 * fixture pins what would make a line differ from run to run: the process identity, the debug
 * switch and the clock. Lines are queued and written by the log's own worker, so a test has to
 * wait before it reads: it lets the log go out of scope, calls Flush or, for the global log, calls
 * GF_ShutdownLogs.
 */
#include "foundation/txt_file_log.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <thread>

#include "foundation/clock.h"
#include "foundation/globals.h"
#include "foundation/program_version.h"
#include "tests/foundation/log_test_support.h"

namespace {

using logtest::at;
using logtest::kBom;
using logtest::readAll;

// Identity, debug switch and clock are process-wide, so TearDown puts them back; otherwise later
// tests in the same program would run at the pinned time as user1.
class TxtFileLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    savedIdentity = *GF_GetProcessIdentity();
    GF_SetProcessIdentity({4242, 1, QStringLiteral("SYSTEM"), QStringLiteral("user1")});
    GV_DebugMode = false;
    // One-digit hour, minute and second and a two-digit millisecond make missing zero padding
    // visible: 9, 5, 7, 42 must come out as 09:05.07.042.
    MorvaneClock::setForTesting([] { return at(2026, 12, 16, 9, 5, 7, 42); });
  }
  void TearDown() override {
    // The logs go first, so lines still queued are written while the pinned clock and identity are
    // in force.
    GV_Log.reset();
    GV_ErrorLog.reset();
    GV_DebugMode = false;
    MorvaneClock::resetForTesting();
    GF_SetProcessIdentity(savedIdentity);
  }
  QString base(const QString& name) const { return dir.filePath(name); }

  QTemporaryDir dir;
  TProcessIdentity savedIdentity;
};

}  // namespace

TEST_F(TxtFileLogTest, MainLineFormatByteForByte) {
  const QString version = GF_ProgramVersionText();
  // The expected line below takes its version from the same function, so this check is what keeps
  // an empty or malformed version from passing.
  ASSERT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$")).match(version).hasMatch());
  {
    // With true the log adds the day to the name, giving Morvane_remote_20261216.log; with false
    // the name is just base plus extension.
    TTxtFileLog log(base(QStringLiteral("Morvane_remote")), QStringLiteral(".log"), true);
    log.setPrefix(QStringLiteral("PROGRAM"));
    log.Log(QStringLiteral("[TMain.Start] started ü"), true);
  }
  // The main line has a dot between minutes and seconds, unlike the error line with its colons.
  // The ü must arrive as the two UTF-8 bytes C3 BC.
  const QByteArray expected = kBom + "<PROGRAM> [4242|1|SYSTEM|user1]" + version.toUtf8() +
                              " - 09:05.07.042 - [TMain.Start] started \xC3\xBC\r\n";
  EXPECT_EQ(readAll(base(QStringLiteral("Morvane_remote_20261216.log"))), expected);
}

TEST_F(TxtFileLogTest, ErrorLineFormatIgnoresDebugModeAndMilliseconds) {
  {
    TTxtFileLog log(base(QStringLiteral("LastErrorInfo")), QStringLiteral(".log"), false);
    log.setPrefix(QStringLiteral("IGNORED"));
    // Debug mode is off and there is no forced flag, yet the line is written. The prefix is left
    // out, and the clock's 42 milliseconds appear as 000.
    log.LogError(5, QStringLiteral("Access denied"));
  }
  EXPECT_EQ(readAll(base(QStringLiteral("LastErrorInfo.log"))),
            kBom + "5|Access denied|2026-12-16 09:05:07.000\r\n");
}

TEST_F(TxtFileLogTest, DebugModeAndForcedFlagDecideWhatIsWritten) {
  struct Case {
    bool debug;
    bool forced;
    // A line is written when debug or forced is true, so only the first case stays silent.
    bool written;
  } cases[] = {{false, false, false}, {false, true, true}, {true, false, true}, {true, true, true}};
  int i = 0;
  for (const Case& c : cases) {
    const QString name = QStringLiteral("case%1").arg(i++);
    GV_DebugMode = c.debug;
    {
      TTxtFileLog log(base(name), QStringLiteral(".log"), false);
      log.Log(QStringLiteral("line"), c.forced);
    }
    // A log whose only line was held back must not create a file, not even one with just the byte
    // order mark.
    EXPECT_EQ(QFile::exists(base(name + ".log")), c.written)
        << "debug " << c.debug << " forced " << c.forced;
  }
}

TEST_F(TxtFileLogTest, GFLogDoesNothingBeforeTheMainLogExists) {
  ASSERT_FALSE(GV_Log);
  GF_Log(QStringLiteral("nobody listens"), true);  // must not crash
  GV_Log = std::make_unique<TTxtFileLog>(base(QStringLiteral("main")), QStringLiteral(".log"), false);
  GV_Log->setPrefix(QStringLiteral("AUTO"));
  GF_Log(QStringLiteral("unforced"));
  GF_Log(QStringLiteral("forced"), true);
  // Writes what is queued and clears GV_Log, so main.log can be read at once. Of the two lines
  // only the forced one is in it, because debug mode is off.
  GF_ShutdownLogs();
  EXPECT_FALSE(GV_Log);
  const QByteArray content = readAll(base(QStringLiteral("main.log")));
  EXPECT_EQ(content.count("\r\n"), 1);
  EXPECT_TRUE(content.contains("<AUTO> [") && content.endsWith(" - forced\r\n"));
}

TEST_F(TxtFileLogTest, ByteOrderMarkOnlyAtTheStartOfAFile) {
  const QString path = base(QStringLiteral("bom.log"));
  {
    TTxtFileLog log(base(QStringLiteral("bom")), QStringLiteral(".log"), false);
    log.LogError(1, QStringLiteral("a"));
    log.LogError(2, QStringLiteral("b"));
  }
  {
    // A second log on the same path must append: three lines in the end, and still a single mark
    // at the start.
    TTxtFileLog log(base(QStringLiteral("bom")), QStringLiteral(".log"), false);
    log.LogError(3, QStringLiteral("c"));
  }
  const QByteArray content = readAll(path);
  EXPECT_TRUE(content.startsWith(kBom));
  EXPECT_EQ(content.count(kBom), 1);
  EXPECT_EQ(content.count("\r\n"), 3);
}

TEST_F(TxtFileLogTest, LineQueuedBeforeMidnightGoesToTheDayOfWritingWithItsOwnTime) {
  // The caller's thread sees 23:59:59.990, the log's worker already the next day.
  const auto caller = std::this_thread::get_id();
  // The clock function runs on the thread that asks for the time. Log stamps the line on the
  // caller's thread, and the worker picks the file's day, so a line of 23:59.59.990 lands in the
  // file of the 17th.
  MorvaneClock::setForTesting([caller] {
    return std::this_thread::get_id() == caller ? at(2026, 12, 16, 23, 59, 59, 990)
                                                : at(2026, 12, 17, 0, 0, 0, 10);
  });
  {
    TTxtFileLog log(base(QStringLiteral("Morvane_remote")), QStringLiteral(".log"), true);
    log.Log(QStringLiteral("late"), true);
  }
  EXPECT_FALSE(QFile::exists(base(QStringLiteral("Morvane_remote_20261216.log"))));
  const QByteArray content = readAll(base(QStringLiteral("Morvane_remote_20261217.log")));
  EXPECT_TRUE(content.endsWith(" - 23:59.59.990 - late\r\n")) << content.constData();
}

TEST_F(TxtFileLogTest, LinesQueuedJustBeforeDestructionAreAllWritten) {
  constexpr int kLines = 2000;
  {
    TTxtFileLog log(base(QStringLiteral("burst")), QStringLiteral(".log"), false);
    for (int i = 0; i < kLines; ++i) log.Log(QString::number(i), true);
  }
  // The file ends with a line break, so 2000 lines split into 2001 parts, each line keeping its
  // \r. Comparing part i with number i also proves the order.
  const QList<QByteArray> lines = readAll(base(QStringLiteral("burst.log"))).split('\n');
  ASSERT_EQ(lines.size(), kLines + 1);  // the last split part is empty
  for (int i = 0; i < kLines; ++i)
    EXPECT_TRUE(lines[i].endsWith(" - " + QByteArray::number(i) + "\r")) << i;
}

TEST_F(TxtFileLogTest, UnwritableFileLosesOnlyItsOwnLines) {
  const QString path = base(QStringLiteral("blocked.log"));
  TTxtFileLog log(base(QStringLiteral("blocked")), QStringLiteral(".log"), false);
  // This succeeds only while the log has not created its file, so constructing the log must not
  // open it.
  ASSERT_TRUE(QDir().mkdir(path));  // a folder where the file should be: open fails
  log.LogError(1, QStringLiteral("lost"));
  // Without this wait the worker might reach the first line after the folder is gone, and "lost"
  // would be written after all.
  log.Flush();
  ASSERT_TRUE(QDir().rmdir(path));
  log.LogError(2, QStringLiteral("kept"));
  log.Flush();
  EXPECT_EQ(readAll(path), kBom + "2|kept|2026-12-16 09:05:07.000\r\n");
}

TEST_F(TxtFileLogTest, SessionUserChangeShowsInLaterLines) {
  TTxtFileLog log(base(QStringLiteral("users")), QStringLiteral(".log"), false);
  log.setPrefix(QStringLiteral("PROGRAM"));
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) log.Log(QStringLiteral("x"), true);
  });
  // The change may fall before, between or after the writer's lines, so either user name is
  // accepted below, but no mixture of the two.
  GF_SetSessionUserName(QStringLiteral("user2"));
  writer.join();
  log.Log(QStringLiteral("after"), true);
  log.Flush();
  const QList<QByteArray> lines = readAll(base(QStringLiteral("users.log"))).split('\n');
  for (const QByteArray& line : lines) {
    if (line.isEmpty()) continue;
    EXPECT_TRUE(line.contains("[4242|1|SYSTEM|user1]") || line.contains("[4242|1|SYSTEM|user2]"))
        << line.constData();
  }
  // The part after the last line break is empty, so size() - 2 is the line "after", queued when
  // the change was complete. The 4 is the start of the version, which follows the bracket
  // directly.
  EXPECT_TRUE(lines[lines.size() - 2].contains("|SYSTEM|user2]4"));
}
