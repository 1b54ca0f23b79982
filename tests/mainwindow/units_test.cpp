// The main window's pure pieces: the start-up decision of the program entry (as a table of
// switches and facts against the order of calls and log lines), the busy bar's frames, the
// remote-print progress text, the promotion address check, the log clean-up, the version
// texts and the service pipe's request lines.

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <deque>

#include "foundation/clock.h"
#include "mainwindow/program_entry.h"
#include "mainwindow/service_pipe_client.h"
#include "mainwindow/settings_table.h"
#include "mainwindow/working_thread_bar.h"
#include "tests/mainwindow/window_test_support.h"

namespace {

// ------------------------------------------------------------------ start-up decision ---

class RecordingActions : public IMainBlockActions {
 public:
  QStringList calls;  // actions and forced log lines, in order
  QStringList lines;  // every log line
  // These answers start as false or zero, so a row's script sets only the ones that must differ. A
  // row with no script describes a run where every action declines.
  bool elevateResult = false;
  uint32_t elevateError = 0;
  // Both hand-over calls draw from this one queue, so the pairs follow the order of the calls,
  // whichever of the two is made.
  std::deque<std::pair<bool, bool>> handOvers;  // (took over, error) per hand-over
  bool updateResult = false;
  bool installResult = false;
  bool mustElevate = false;

  // The error code is written on success too, and a script that leaves it alone yields 0.
  bool ElevateApplication(uint32_t& errorCode) override {
    calls << "elevate";
    errorCode = elevateError;
    return elevateResult;
  }
  bool WakeUpAsSystem(bool& error) override { return handOver("handover:system", error); }
  bool WakeUpAsUser(bool& error) override { return handOver("handover:user", error); }
  bool AutoUpdateFromConsole() override {
    calls << "update";
    return updateResult;
  }
  bool InstallService() override {
    calls << "install";
    return installResult;
  }
  // The question is recorded as well as its answer, so a row can prove that the check was never
  // reached, as for a system copy.
  bool MustElevate() override {
    calls << "mustelevate?";
    return mustElevate;
  }
  // Lines are trimmed, so the expected texts carry no line ends or padding. They go to a list of
  // their own and never mix with the calls.
  void Log(const QString& text, bool) override { lines << text.trimmed(); }

 private:
  // An empty queue means that no other instance took over, and the caller's error flag is left
  // untouched. With {{false, false}, {true, false}} the first call returns false and the second
  // true.
  bool handOver(const char* name, bool& error) {
    calls << name;
    if (handOvers.empty()) return false;
    const auto [took, failed] = handOvers.front();
    handOvers.pop_front();
    error = failed;
    return took;
  }
};

// Rows fill these fields by position, so a new field in the middle shifts every row of the table.
// The calls must match exactly, which makes an extra action fail a row just as a missing one does.
struct EntryCase {
  const char* name;
  TMainBlockFacts facts;
  std::function<void(RecordingActions&)> script;
  QStringList calls;
  bool goOn;
  const char* lastLine;
};

// The baseline of nearly all rows: a user is present in the session and every other fact keeps its
// default.
TMainBlockFacts user() {
  TMainBlockFacts f;
  f.sessionUserPresent = true;
  return f;
}
// The facts are taken by value, so a change made for one row cannot leak into another.
TMainBlockFacts with(TMainBlockFacts f, const std::function<void(TMainBlockFacts&)>& change) {
  change(f);
  return f;
}

// Each row's name becomes part of a test name, so it must be unique and hold only letters, digits
// or underscores.
std::vector<EntryCase> entryCases() {
  const auto none = [](RecordingActions&) {};
  return {
      {"OrdinaryStartNoOtherInstance", user(), none, {"handover:user", "mustelevate?"}, true,
       "[MorvaneRemote]: not started by service"},
      {"OrdinaryStartInstanceTakesOver", user(), [](RecordingActions& a) { a.handOvers = {{true, false}}; },
       {"handover:user"}, false, "[MorvaneRemote]: Close Application"},
      {"HandOverErrorEnds", user(), [](RecordingActions& a) { a.handOvers = {{false, true}}; }, {"handover:user"},
       false, "[MorvaneRemote]: Close Application"},
      {"ToElevateEndsWhateverTheResult", with(user(), [](auto& f) { f.toElevate = true; }),
       [](RecordingActions& a) { a.elevateResult = false; }, {"elevate"}, false, "[MorvaneRemote]: Close Application"},
      {"SystemCopyWithToElevateDoesNotElevateAgain",
       with(user(), [](auto& f) {
         // The system copy wins over the wish to elevate: nothing is called and the start goes on.
         // The third fact decides the last log line, which differs from that of a plain system
         // copy.
         f.toElevate = true;
         f.systemCopy = true;
         f.elevatedAsSystem = true;
       }),
       none, {}, true, "[MorvaneRemote]: GV_IsElevatedAsSystem"},
      {"InstallServiceSkipsHandOverAndEndsOnSuccess", with(user(), [](auto& f) { f.installService = true; }),
       [](RecordingActions& a) { a.installResult = true; }, {"install"}, false,
       "[MorvaneRemote]: GF_IstallMorvaneService"},
      {"FailedInstallGoesOnWithoutElevationChecks", with(user(), [](auto& f) { f.installService = true; }), none,
       {"install"}, true, "[MorvaneRemote]: GF_IstallMorvaneService"},
      {"ConsoleUpdateTrueEnds", with(user(), [](auto& f) { f.consoleUpdate = true; }),
       [](RecordingActions& a) { a.updateResult = true; }, {"update"}, false, "[MorvaneRemote]: Close Application"},
      {"ConsoleUpdateFalseGoesOn", with(user(), [](auto& f) { f.consoleUpdate = true; }), none,
       {"update", "mustelevate?"}, true, "[MorvaneRemote]: not started by service"},
      // A start already handed over ends even when the console update did nothing: two
      // instances would serve one session.
      {"HandedOverAsSystemEndsEvenWhenConsoleUpdateFails",
       with(user(), [](auto& f) {
         // The order matters here: the hand-over is tried first and succeeds, the update is still
         // called and returns false, and the earlier success ends the start.
         f.consoleUpdate = true;
         f.runsAsSystem = true;
       }),
       [](RecordingActions& a) { a.handOvers = {{true, false}}; }, {"handover:system", "update"}, false,
       "[MorvaneRemote]: Close Application"},
      {"AsSystemHandsOverEvenForARestart",
       with(user(), [](auto& f) {
         // A restart alone suppresses the hand-over as user, but not the one made as system. The
         // empty queue declines it, so the elevation check follows.
         f.runsAsSystem = true;
         f.reboot = true;
       }),
       none, {"handover:system", "mustelevate?"}, true, "[MorvaneRemote]: not started by service"},
      {"UnderDebuggerHandsOverThroughTheSystemHelper", with(user(), [](auto& f) { f.underDebugger = true; }), none,
       {"handover:system", "mustelevate?"}, true, "[MorvaneRemote]: not started by service"},
      {"RestartRunDoesNotHandOverAsUser", with(user(), [](auto& f) { f.reboot = true; }), none, {"mustelevate?"},
       true, "[MorvaneRemote]: not started by service"},
      {"SystemCopyNeitherHandsOverNorElevates", with(user(), [](auto& f) { f.systemCopy = true; }),
       [](RecordingActions& a) { a.mustElevate = true; }, {}, true, "[MorvaneRemote]: not started by service"},
      {"NoSessionUserSkipsTheHandOverStage", TMainBlockFacts{}, none, {"mustelevate?"}, true,
       "[MorvaneRemote]: not started by service"},
      {"StartedByServiceNeverElevates", with(user(), [](auto& f) { f.startedByService = true; }),
       [](RecordingActions& a) { a.mustElevate = true; }, {"handover:user"}, true,
       "[MorvaneRemote]: going to other checks"},
      {"ElevationSucceededEnds", user(),
       [](RecordingActions& a) {
         // The unscripted hand-over declines, which is what lets the start reach the elevation.
         // Once the elevated program is running, this instance must end.
         a.mustElevate = true;
         a.elevateResult = true;
       },
       {"handover:user", "mustelevate?", "elevate"}, false, "[MorvaneRemote]: try to elevate application"},
      {"RefusedElevationEnds", user(),
       [](RecordingActions& a) {
         a.mustElevate = true;
         // This code ends the start at once with the abort message. The next row's code 5 leads to
         // a second hand-over instead.
         a.elevateError = 1223;
       },
       {"handover:user", "mustelevate?", "elevate"}, false, "[MorvaneRemote]: operation aborted by user"},
      {"OtherElevationFailureFallsBackToTheUsersInstance", user(),
       [](RecordingActions& a) {
         a.mustElevate = true;
         a.elevateError = 5;
         // The first pair lets the start pass the early hand-over, and the second answers the
         // attempt made after the failed elevation.
         a.handOvers = {{false, false}, {true, false}};
       },
       {"handover:user", "mustelevate?", "elevate", "handover:user"}, false,
       "[MorvaneRemote]: GF_WakeUpandStartRemoteSessionAsUser"},
  };
}

class ProgramEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ProgramEntry, DecisionCallsAndLastLine) {
  const EntryCase& c = GetParam();
  RecordingActions actions;
  // The script must run before the decision, because the answers are read while the decision is
  // being made.
  c.script(actions);
  EXPECT_EQ(MB_DecideGoOn(c.facts, actions), c.goOn);
  EXPECT_EQ(actions.calls, c.calls);
  // This has to stop the test, since taking the last element of an empty list is not allowed.
  ASSERT_FALSE(actions.lines.isEmpty());
  EXPECT_EQ(actions.lines.last(), QString(c.lastLine)) << actions.lines.join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, ProgramEntry, ::testing::ValuesIn(entryCases()),
                         [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------------- busy bar ---

TEST(BusyBar, GrowsToTheFullWidthThenShrinksFromTheLeftAndStartsAgain) {
  TBusyBarAnimation bar(101);  // moves over 100 pixels in steps of 2
  ASSERT_EQ(bar.Step(), 2);
  std::vector<TBusyBarFrame> frames;
  // 102 frames cover one full cycle, indexes 0 to 100, plus the first frame of the next.
  for (int i = 0; i < 102; ++i) frames.push_back(bar.Next());
  EXPECT_EQ(frames[0], (TBusyBarFrame{0, 2}));
  // While the bar grows, frame i ends at 2 * (i + 1), so index 49 is the first to reach 100.
  EXPECT_EQ(frames[49], (TBusyBarFrame{0, 100}));
  EXPECT_EQ(frames[50], (TBusyBarFrame{0, 100}));  // past the end: held at the width, shrinking from now
  // While it shrinks, the left edge is 2 * (i - 50): 2 at index 51 and 98 at index 99. At index
  // 100 it would meet the right edge, so the empty frame comes instead.
  EXPECT_EQ(frames[51], (TBusyBarFrame{2, 100}));
  EXPECT_EQ(frames[99], (TBusyBarFrame{98, 100}));
  EXPECT_EQ(frames[100], (TBusyBarFrame{0, 0}));  // vanished: begins again
  EXPECT_EQ(frames[101], (TBusyBarFrame{0, 2}));
}

TEST(BusyBar, RestartsAfterFiveHundredFrames) {
  TBusyBarAnimation bar(1001);  // step 20: never back to empty within 500 frames
  TBusyBarFrame last;
  for (int i = 0; i < TBusyBarAnimation::kFramesPerRound; ++i) last = bar.Next();
  // Makes sure the last frame of the round is not already the opening one. Otherwise the next
  // check could not tell a restart from a bar standing still.
  EXPECT_NE(last, (TBusyBarFrame{0, 20}));
  EXPECT_EQ(bar.Next(), (TBusyBarFrame{0, 20}));
}

TEST(BusyBar, NarrowerThanFiftyPixelsStaysEmpty) {
  // Repeated calls show that the bar does not begin to grow later either.
  TBusyBarAnimation bar(49);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(bar.Next(), (TBusyBarFrame{0, 0}));
}

// ---------------------------------------------------------------------- small texts ---

TEST(RemotePrinter, ProgressText) {
  struct Row {
    int perc, n, total;
    const char* text;
  };
  // A percentage of zero is left out, but the two spaces before the count stay, giving "  2/5". A
  // total of zero drops the count, so all zeros give an empty text.
  for (const Row& r : {Row{40, 1, 3, "40%  1/3"}, Row{0, 2, 5, "  2/5"}, Row{75, 0, 0, "75%"}, Row{0, 0, 0, ""}})
    EXPECT_EQ(TPrimaryForm::RemotePrinterProgressText(r.perc, r.n, r.total), QString(r.text));
}

TEST(Promotion, OnlyHttpsPagesOfThePromotionHostItself) {
  const QString host = "www.morvaneremote.example";
  struct Row {
    const char* url;
    bool allowed;
  };
  // The host must match as a whole, ignoring case. The refused rows carry the right name only in
  // the query, as the front of a longer host, or in the path behind a user part, where the real
  // host is another one.
  for (const Row& r : {Row{"https://www.morvaneremote.example/offer?lang=en", true},
                       Row{"https://WWW.morvaneremote.example/offer", true},
                       Row{"http://www.morvaneremote.example/offer", false},
                       Row{"https://evil.example/?x=www.morvaneremote.example", false},
                       Row{"https://www.morvaneremote.example.evil.example/", false},
                       Row{"https://user@evil.example/www.morvaneremote.example", false},
                       Row{"file:///etc/passwd", false}, Row{"", false}})
    EXPECT_EQ(TPrimaryForm::PromotionUrlAllowed(r.url, host), r.allowed) << r.url;
}

TEST(Update, VersionAndAvailabilityTexts) {
  CT_ProgramVersionInfo v;
  v.Major = 4;
  v.Minor = 7;
  v.Release = 0;
  v.Build = 12;
  // Day and month differ, so a swapped date order would show: 9 March must read 09/03.
  v.Date = QDateTime(QDate(2024, 3, 9), QTime(10, 0));
  EXPECT_EQ(TPrimaryForm::VersionText(v), QString("Version 4.7.0.12 (09/03/2024)"));
  v.Priority = 1;
  EXPECT_EQ(TPrimaryForm::AvailabilityText(v), QString("Version 4.7.0.12 (09/03/2024) available (mandatory)"));
  v.Priority = 2;
  EXPECT_EQ(TPrimaryForm::AvailabilityText(v), QString("Version 4.7.0.12 (09/03/2024) available (recommended)"));
  // The priority is still 2 here, so this also proves that the beta mark replaces the recommended
  // one.
  v.IsBeta = true;
  EXPECT_EQ(TPrimaryForm::AvailabilityText(v), QString("Version 4.7.0.12 (09/03/2024) available (Beta)"));
}

TEST(RecordingFolder, GetsExactlyOneTrailingSeparator) {
  EXPECT_EQ(TPrimaryForm::WithTrailingSeparator("/srv/rec"), QString("/srv/rec/"));
  EXPECT_EQ(TPrimaryForm::WithTrailingSeparator("/srv/rec/"), QString("/srv/rec/"));
  // An empty path must stay empty, because a separator added to it would name the root folder.
  EXPECT_EQ(TPrimaryForm::WithTrailingSeparator(""), QString(""));
}

TEST(ServicePipe, RequestLinesKeepTheirKeysAndOrder) {
  // The lines are compared byte for byte, so key order, spacing and the quotes around numbers all
  // count.
  EXPECT_EQ(ServicePipe::StartInSessionLine(812, 3), QByteArray(R"({"command":"STARTINSESSION","killpid":"812","session":"3"})"));
  // The command word is checked exactly as spelled, so changing it changes what is sent down the
  // pipe. The state travels as the text "1", not as a JSON boolean.
  EXPECT_EQ(ServicePipe::MultiUserLine(true), QByteArray(R"({"command":"MUTLIUSER","state":"1"})"));
  EXPECT_EQ(ServicePipe::CloseRemoteLine(44), QByteArray(R"({"command":"CLOSEAREMOTE","pid":"44"})"));
}

// -------------------------------------------------------------------- log clean-up ---

TEST(ClearOldLog, DeletesFilesOlderThanSevenWholeDaysAndKeepsFolders) {
  QTemporaryDir dir;
  // A fixed time is handed to the clean-up, so the result does not depend on the day the test
  // runs.
  const QDateTime now(QDate(2024, 5, 20), QTime(12, 0));
  struct Row {
    const char* name;
    double ageDays;
    bool kept;
  };
  // Ages count in whole days: 7.9 counts as 7, which is not above the limit, while 8.1 counts as 8
  // and goes.
  const std::vector<Row> rows{{"fresh.log", 0.5, true}, {"week.log", 7.9, true}, {"old.log", 8.1, false},
                              {"older.log", 30, false}};
  for (const Row& r : rows) {
    QFile f(dir.filePath(r.name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    // The file is closed after writing and opened again, so that the pending write cannot replace
    // the time set next. Setting a file time needs an open file, and this mode keeps the content.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // The age becomes seconds before the fixed time: 0.5 days is 43200 seconds.
    ASSERT_TRUE(f.setFileTime(now.addSecs(qint64(-r.ageDays * 86400)), QFileDevice::FileModificationTime));
    f.close();
  }
  QDir(dir.path()).mkdir("007");  // the log folder of a multi-user session
  TPrimaryForm::ClearOldLogIn(dir.path(), now, 7);
  for (const Row& r : rows) EXPECT_EQ(QFile::exists(dir.filePath(r.name)), r.kept) << r.name;
  EXPECT_TRUE(QFileInfo(dir.filePath("007")).isDir());
}

// ------------------------------------------------------------------- key table ---

TEST(SettingsTable, EveryFlagOfTheSaveHasARowAndAControl) {
  for (const QString& key : MW_SaveAllFlagOrder()) {
    const TSettingKey* row = MW_SettingKey(key);
    // A missing row must stop the test here, because the next checks read through the pointer.
    ASSERT_NE(row, nullptr) << key.toStdString();
    EXPECT_NE(row->read, TSettingRead::Special) << key.toStdString();
    // Compares the characters rather than the pointers, so an empty control name is caught
    // wherever it is stored.
    EXPECT_STRNE(row->control, "") << key.toStdString();
  }
}

TEST(SettingsTable, VideoQualityTextsAndValues) {
  struct Row {
    const char* stored;
    int entry;
  };
  // An empty stored text selects the medium entry, while a text without an entry of its own gives
  // -1.
  for (const Row& r : {Row{"VQ_Highest", 0}, Row{"VQ_Medium", 1}, Row{"", 1}, Row{"VQ_Lower", 2}, Row{"VQ_Fast", -1}})
    EXPECT_EQ(MW_SpeedEntryOfText(r.stored), r.entry) << r.stored;
  // The way back from entry to quality is checked for the same three entries, so a choice survives
  // being saved and read again.
  EXPECT_EQ(MW_SpeedQualityOfEntry(0), TMRTCVideoQualty::VQ_Highest);
  EXPECT_EQ(MW_SpeedQualityOfEntry(1), TMRTCVideoQualty::VQ_Medium);
  EXPECT_EQ(MW_SpeedQualityOfEntry(2), TMRTCVideoQualty::VQ_Lower);
}

}  // namespace
