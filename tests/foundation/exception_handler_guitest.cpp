// The application-wide exception handler (log lines, end or restart, restart back-off) and
// the log export archive.

#include <gtest/gtest.h>
#include <zip.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <ostream>
#include <stdexcept>

#include "foundation/clock.h"
#include "foundation/exception_handler.h"
#include "foundation/morvane_application.h"
#include "foundation/globals.h"
#include "foundation/txt_file_log.h"
#include "platform/os/platform_os_fake.h"

// gtest finds this overload through the namespace of QString, the global one, so it has to stand
// outside the unnamed namespace below. With it a failed comparison shows the text in quotes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// One application object serves every fixture test and is built on the first call. Qt keeps
// references to argc and argv for as long as the application lives, so they are static too and are
// initialised before it.
TMorvaneApplication& app() {
  static int argc = 1;
  static char name[] = "exception_handler_guitest";
  static char* argv[] = {name, nullptr};
  static TMorvaneApplication application(argc, argv);
  return application;
}

// An object whose event handler fails, like a button whose click handler raises.
class FailingObject : public QObject {
 public:
  // Only a QEvent::User raises. Other events go to QObject, so nothing but the event posted by
  // raiseFromEventHandler can set off the handler.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw std::runtime_error("boom");
    return QObject::event(e);
  }
};

// A file that cannot be opened reads as empty text, the same as an empty file. A check that
// something is absent therefore needs a check beside it that something else is present.
QString readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

// Puts recording hooks in place of everything that would end, restart or delay the process, so a
// raised exception leaves a list in events that can be compared, order included. Logs go to a
// temporary folder, and time stands still unless a test changes nowMs.
class ExceptionHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    ASSERT_TRUE(dir.isValid());
    GF_ResetStateForTesting();
    GF_UpdateState([&](TGlobalState& s) {
      s.GV_ProgramDataPath = dir.path() + "/";
      s.GV_ProgramLogPath = dir.path() + "/Logs/";
      s.GV_SessionId = 1;
    });
    QDir().mkpath(dir.path() + "/Logs");
    GV_Log = std::make_unique<TTxtFileLog>(dir.path() + "/Logs/Morvane_remote", ".log", false);
    GV_Log->setPrefix("PROGRAM");
    GV_ErrorLog = std::make_unique<TTxtFileLog>(dir.path() + "/Logs/LastErrorInfo", ".log", false);
    TExceptionHandlerHooks hooks;
    hooks.appTerminate = [this]() { events << "terminate"; };
    hooks.restartProgram = [this]() { events << "restart"; };
    hooks.exitProcess = [this](int code) { events << "exit " + QString::number(code); };
    hooks.sleepMs = [this](int ms) { events << "wait " + QString::number(ms); };
    GF_SetExceptionHandlerHooks(hooks);
    nowMs = QDateTime(QDate(2026, 3, 1), QTime(10, 0)).toMSecsSinceEpoch();
    // The lambda reads nowMs at each call, so a test moves the clock just by changing the member.
    MorvaneClock::setForTesting([this]() { return QDateTime::fromMSecsSinceEpoch(nowMs); });
  }
  void TearDown() override {
    // The hooks and the clock hold this, so both are replaced before the fixture is destroyed.
    GF_SetExceptionHandlerHooks({});
    MorvaneClock::resetForTesting();
    GF_ShutdownLogs();
    GF_ResetStateForTesting();
  }
  // The event is delivered inside processEvents, while the sender on the stack still exists. Qt
  // owns the posted event and deletes it. The exception must be caught during delivery, or it
  // would leave this method and fail the test.
  void raiseFromEventHandler() {
    FailingObject sender;
    sender.setObjectName("btnConnect");
    QCoreApplication::postEvent(&sender, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
  }
  QTemporaryDir dir;
  QStringList events;
  qint64 nowMs = 0;
};

TEST_F(ExceptionHandlerTest, LogsBothLogsAndRestartsAUserStart) {
  raiseFromEventHandler();
  GF_ShutdownLogs();
  const QString main = readAll(dir.path() + "/Logs/Morvane_remote.log");
  const QString errors = readAll(dir.path() + "/Logs/LastErrorInfo.log");
  EXPECT_TRUE(main.contains("(#E) std::runtime_error btnConnect boom")) << main.toStdString();
  EXPECT_TRUE(errors.contains("|std::runtime_error btnConnect boom|")) << errors.toStdString();
  // The two logs write the same text in different frames: the main log puts the (#E) mark before
  // it, the error log sets it between bars.
  EXPECT_FALSE(errors.contains("(#E)"));
  // The first failure already waits 1000 ms, and the wait comes before the restart.
  EXPECT_EQ(events, (QStringList{"wait 1000", "restart"}));
}

TEST_F(ExceptionHandlerTest, ServiceStartEndsInsteadOfRestarting) {
  GF_UpdateState([](TGlobalState& s) { s.GV_StartedByService = true; });
  raiseFromEventHandler();
  EXPECT_EQ(events, QStringList{"terminate"});
  EXPECT_TRUE(GV_Closing);
}

// A null sender turns the class word into NIL whatever class was passed in. A sender without an
// object name keeps the class, and NoName Object stands where btnConnect stood in the test above.
TEST(ExceptionText, NamesWithoutSenderOrName) {
  QObject unnamed;
  EXPECT_EQ(GF_ExceptionText(nullptr, "E", "m"), QString("NIL NoName Object m"));
  EXPECT_EQ(GF_ExceptionText(&unnamed, "E", "m"), QString("E NoName Object m"));
}

// Restarts after failures: longer waits one after the other, then no more restarts; a quiet
// period starts the count afresh.
TEST_F(ExceptionHandlerTest, RestartsBackOffThenGiveUp) {
  struct Step {
    qint64 advanceMs;
    bool restart;
    int delayMs;
  };
  // The wait doubles from 1000 to 16000 ms over five failures that are 5 s apart. The sixth and
  // seventh are refused with a delay of 0. The last step moves just past the window, so it gets
  // 1000 ms again.
  const Step steps[] = {
      {0, true, 1000},      {5000, true, 2000},  {5000, true, 4000}, {5000, true, 8000},
      {5000, true, 16000},  {5000, false, 0},    {5000, false, 0},
      {kCrashWindowMs + 1, true, 1000},  // after a quiet window the count starts afresh
  };
  int i = 0;
  for (const Step& step : steps) {
    // The clock moves before the failure is recorded, so advanceMs is the gap since the step
    // before.
    nowMs += step.advanceMs;
    const TCrashRestartDecision d = GF_RecordCrashRestart();
    EXPECT_EQ(d.restart, step.restart) << "step " << i;
    EXPECT_EQ(d.delayMs, step.delayMs) << "step " << i;
    ++i;
  }
}

TEST_F(ExceptionHandlerTest, GivingUpEndsTheProgramAndSaysSo) {
  // Uses up the permitted restarts directly. The clock does not move here, so all of them fall
  // into one window and the single exception raised next is the one refused.
  for (int i = 0; i < kMaxCrashRestarts; ++i) GF_RecordCrashRestart();
  raiseFromEventHandler();
  EXPECT_EQ(events, QStringList{"exit 1"});
  GF_ShutdownLogs();
  EXPECT_TRUE(readAll(dir.path() + "/Logs/Morvane_remote.log").contains("no more restarts"));
}

// The four version numbers are joined without separators, 4, 5, 0 and 123 giving 450123, and the
// counter after the underscore starts at 1.
TEST_F(ExceptionHandlerTest, ArchiveNameTakesTheFirstFreeNumber) {
  const QString folder = dir.path() + "/export";
  QDir().mkpath(folder);
  EXPECT_EQ(GF_ExportArchiveName(folder, "MorvaneRemote", 4, 5, 0, 123), QString("MorvaneRemote-450123_1.zip"));
  // The temporary QFile creates an empty file and closes it at the end of the statement. That the
  // name exists is enough to move the counter on to 2.
  QFile(folder + "/MorvaneRemote-450123_1.zip").open(QIODevice::WriteOnly);
  EXPECT_EQ(GF_ExportArchiveName(folder, "MorvaneRemote", 4, 5, 0, 123), QString("MorvaneRemote-450123_2.zip"));
}

TEST_F(ExceptionHandlerTest, ExportPacksTheLogsEncrypted) {
  GF_Log("a line for the export", true);
  GF_ShutdownLogs();
  QString archive;
  ASSERT_TRUE(GF_ExportAllLogs(dir.path() + "/export", &archive));
  ASSERT_TRUE(QFile::exists(archive));
  int error = 0;
  zip_t* z = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &error);
  ASSERT_NE(z, nullptr);
  // Entries are named by the full path of the log without its leading slash, so the expected name
  // is built the same way.
  QString entry = dir.path() + "/Logs/Morvane_remote.log";
  while (entry.startsWith('/')) entry.remove(0, 1);
  const zip_int64_t index = zip_name_locate(z, entry.toUtf8().constData(), 0);
  // A name that is not found gives -1, which must be ruled out before the cast to an unsigned
  // index.
  ASSERT_GE(index, 0);
  zip_stat_t st;
  ASSERT_EQ(zip_stat_index(z, zip_uint64_t(index), 0, &st), 0);
  EXPECT_EQ(st.encryption_method, ZIP_EM_AES_256);
  // Without the password the entry does not open; with it the line is there.
  EXPECT_EQ(zip_fopen_index(z, zip_uint64_t(index), 0), nullptr);
  zip_file_t* f = zip_fopen_index_encrypted(z, zip_uint64_t(index), 0, "MvLog#925");
  ASSERT_NE(f, nullptr);
  // st.size is the unpacked size, so the read below has to return the whole log and not just a
  // part of it.
  QByteArray data(int(st.size), '\0');
  EXPECT_EQ(zip_fread(f, data.data(), st.size), zip_int64_t(st.size));
  zip_fclose(f);
  zip_discard(z);
  EXPECT_TRUE(data.contains("a line for the export"));
}

TEST_F(ExceptionHandlerTest, JournalExtractIsEscapedXmlAndFailsWithTheReader) {
  FakePlatformOS fake;
  fake.outputs.insert("journalctl", "2026-03-01 a <b> & c\n2026-03-01 second\n");
  setPlatformOSForTesting(&fake);
  const QString file = dir.path() + "/Logs/System.xml";
  EXPECT_TRUE(GF_EsportaLogEventiXml(file, "System", 25, true));
  const QString xml = readAll(file);
  EXPECT_TRUE(xml.contains("<root>"));
  // The angle brackets and the ampersand from the reader's output must arrive as entities, or the
  // file would not be well-formed XML. Each output line becomes one Event element.
  EXPECT_TRUE(xml.contains("<Event>2026-03-01 a &lt;b&gt; &amp; c</Event>")) << xml.toStdString();
  EXPECT_TRUE(xml.contains("<Event>2026-03-01 second</Event>"));
  ASSERT_FALSE(fake.spawned.isEmpty());
  EXPECT_TRUE(fake.spawned.last().arguments.contains("err"));
  EXPECT_TRUE(fake.spawned.last().arguments.contains("25"));
  // Once the reader reports exit code 1, the export has to return false.
  fake.exitCodes.insert("journalctl", 1);
  EXPECT_FALSE(GF_EsportaLogEventiXml(dir.path() + "/Logs/Other.xml", "Microsoft-Windows-Backup", 25, false));
  setPlatformOSForTesting(nullptr);
}

}  // namespace
