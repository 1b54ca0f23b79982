// The update check: the version comparison and the one-shot request behind GF_ControlUpdate.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>

#include "foundation/program_version.h"
#include "foundation/update_check.h"

namespace {

// The four parts stand in the order major, minor, release, build.
struct VersionCase {
  int a[4];
  int64_t expected;
};

class VersionNumberTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionNumberTest, PacksEachPartInThreeDigits) {
  const VersionCase& c = GetParam();
  EXPECT_EQ(GF_VersionNumberForCompare(c.a[0], c.a[1], c.a[2], c.a[3]), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, VersionNumberTest,
                         ::testing::Values(VersionCase{{4, 7, 2, 8}, 4007002008LL},
                                           VersionCase{{4, 7, 10, 0}, 4007010000LL},
                                           VersionCase{{4, 7, 9, 999}, 4007009999LL},
                                           VersionCase{{0, 0, 0, 0}, 0}));

// A request that answers with a fixed result after a number of polls (or never).
class FakeQuery : public IVersionQuery {
 public:
  FakeQuery(TVersionQueryResult answer, int pollsUntilDone) : _answer(std::move(answer)), _polls(pollsUntilDone) {}
  void start() override { started = true; }
  // With 2 the first two polls answer false and the third true; with 0 the first one is already
  // true. A negative count stops at the first condition and never finishes. The counter is mutable
  // because the interface makes this method const.
  bool finished() const override { return _polls >= 0 && _seen++ >= _polls; }
  TVersionQueryResult result() const override { return _answer; }
  bool started = false;

 private:
  TVersionQueryResult _answer;
  int _polls;
  mutable int _seen = 0;
};

TVersionQueryResult answerFor(int major, int minor, int release, int build, const char* priority) {
  TVersionQueryResult r;
  r.ok = true;
  r.version_info.Major = major;
  r.version_info.Minor = minor;
  r.version_info.Release = release;
  r.version_info.Build = build;
  r.version_number = QString("%1.%2.%3.%4").arg(major).arg(minor).arg(release).arg(build);
  // The priority stays text, as in the answer, so that a case can also supply something that is no
  // number.
  r.priority = priority;
  r.link = "http://127.0.0.1/download";
  return r;
}

struct ControlCase {
  const char* name;
  TVersionQueryResult answer;
  int polls;  // -1: never finishes
  int expected;
};

class ControlUpdateTest : public ::testing::TestWithParam<ControlCase> {
 protected:
  void TearDown() override {
    // The installed factory holds references to the test body's locals, so it must not outlive the
    // test.
    GF_SetVersionQueryFactory({});
    GF_SetUpdaterHook({});
  }
};

TEST_P(ControlUpdateTest, ReturnsPriorityOfNewerVersionElseMinusOne) {
  const ControlCase& c = GetParam();
  GF_SetVersionQueryFactory([&]() { return std::make_unique<FakeQuery>(c.answer, c.polls); });
  // The request that never ends uses up its whole limit, so that one is short. The others finish
  // within three polls, and their large limit only keeps a slow machine from causing a timeout.
  EXPECT_EQ(GF_ControlUpdate(c.polls < 0 ? 300 : 60000), c.expected);
  const TPublishedVersion published = GF_LastPublishedVersion();
  // An answer is remembered even when its version is not newer. A failed or timed-out request must
  // leave zeros, also when an earlier case had stored a version.
  if (c.answer.ok && c.polls >= 0) {
    EXPECT_EQ(published.GV_LastPublishedVersionLink, c.answer.link);
    EXPECT_EQ(published.GV_LastPublishedVersion.Major, c.answer.version_info.Major);
  } else {
    EXPECT_EQ(published.GV_LastPublishedVersion.Major, 0);
    EXPECT_EQ(published.GV_LastPublishedVersion.Build, 0);
  }
}

// The cases are built around the version this program reports, so they stay right when the version
// changes.
const CT_FileVersion running = GF_ProgramFileVersion();

// A newer version returns its priority, and one that is no number counts as 0; so 0 still means an
// update, and only -1 means none. The release case computes its expectation: against release 2,
// release 10 is newer although "10" sorts before "2" as text, and from release 10 on it no longer
// is.
INSTANTIATE_TEST_SUITE_P(
    Table, ControlUpdateTest,
    ::testing::Values(
        ControlCase{"NewerBuildWithPriority", answerFor(running.major, running.minor, running.release, running.build + 1, "2"), 2, 2},
        ControlCase{"NewerReleaseNumericallyNotTextually",
                    answerFor(running.major, running.minor, 10, 0, "1"), 0, running.release < 10 ? 1 : -1},
        ControlCase{"SameVersion", answerFor(running.major, running.minor, running.release, running.build, "3"), 0, -1},
        ControlCase{"PriorityNotANumberIsZero", answerFor(running.major + 1, 0, 0, 0, "high"), 0, 0},
        ControlCase{"FailedRequest", TVersionQueryResult{}, 0, -1},
        ControlCase{"RequestThatNeverEndsTimesOut", answerFor(running.major + 1, 0, 0, 0, "1"), -1, -1}),
    [](const ::testing::TestParamInfo<ControlCase>& info) { return std::string(info.param.name); });

TEST(ControlUpdate, WithoutRequestFactoryThereIsNoUpdate) {
  GF_SetVersionQueryFactory({});
  EXPECT_EQ(GF_ControlUpdate(100), -1);
  EXPECT_FALSE(GF_IsNewVersionAvailable());
}

TEST(ConsoleUpdate, HandsTheLinkToTheUpdaterOnlyForANewerVersion) {
  QStringList links;
  GF_SetUpdaterHook([&](const QString& link) { links << link; });
  // Priority 0 is still an update, so this run hands over the link. The second run, with the
  // running version, must add nothing, which leaves one link for two runs.
  GF_SetVersionQueryFactory([]() { return std::make_unique<FakeQuery>(answerFor(running.major + 1, 0, 0, 0, "0"), 0); });
  GF_RunConsoleUpdate();
  GF_SetVersionQueryFactory([]() {
    return std::make_unique<FakeQuery>(answerFor(running.major, running.minor, running.release, running.build, "0"), 0);
  });
  GF_RunConsoleUpdate();
  EXPECT_EQ(links, QStringList{"http://127.0.0.1/download"});
  GF_SetVersionQueryFactory({});
  GF_SetUpdaterHook({});
}

// The one-shot check reports on the user-interface thread; a stopped one reports nothing.
TEST(CheckUpdateThread, ReportsOnceOnTheUserInterfaceThread) {
  // QCoreApplication keeps references to argc and argv, so they have to live as long as the static
  // application object.
  static int argc = 1;
  static char name[] = "update_check_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  GF_SetVersionQueryFactory([]() { return std::make_unique<FakeQuery>(answerFor(running.major + 1, 0, 0, 0, "4"), 1); });
  QList<int> results;
  bool onUiThread = false;
  TTHCheckUpdate check(0, 5000);
  check.OnResult = [&](int priority) {
    results << priority;
    onUiThread = QThread::currentThread() == app.thread();
  };
  check.start();
  // The result arrives through this thread's event loop, which nothing else runs here. The 20 is
  // an upper limit, not a wait: a round ends early when no events are pending, so the loop can
  // finish before the answer is there.
  for (int i = 0; i < 500 && results.isEmpty(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Once the thread has ended nothing more can be queued, so one further round delivers a result
  // the loop missed, and a second report would show up as a second entry.
  check.waitFor();
  QCoreApplication::processEvents();
  EXPECT_EQ(results, QList<int>{4});
  EXPECT_TRUE(onUiThread);

  TTHCheckUpdate stopped(60000, 5000);
  stopped.OnResult = [&](int priority) { results << priority; };
  stopped.start();
  // Stopped during its long start delay, the check must stay silent; the events are processed once
  // more so that a wrongly queued report would be counted.
  stopped.terminate();
  stopped.waitFor();
  QCoreApplication::processEvents();
  EXPECT_EQ(results.size(), 1);
  GF_SetVersionQueryFactory({});
}

}  // namespace
