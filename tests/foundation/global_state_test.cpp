// The start-up state is read by every thread while the user-interface thread replaces parts
// of it: a reader always sees one whole snapshot, and no writer loses another's change.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/globals.h"

namespace {

TEST(GlobalState, ReadersSeeWholeSnapshotsWhileWritersReplaceThem) {
  GF_ResetStateForTesting();
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&]() {
      while (!stop) {
        const auto s = GF_State();
        // Written together by every update below.
        if (s->GV_SessionUserName != s->GV_UserDataPath.section('/', 0, 0)) ++torn;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    const QString user = QString("user%1").arg(i);
    GF_UpdateState([&](TGlobalState& s) {
      s.GV_SessionUserName = user;
      s.GV_UserDataPath = user + "/data/";
    });
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(GF_State()->GV_SessionUserName, QString("user1999"));
  GF_ResetStateForTesting();
}

TEST(GlobalState, ConcurrentWritersKeepEachOthersChanges) {
  GF_ResetStateForTesting();
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([]() {
      for (int i = 0; i < 500; ++i) GF_UpdateState([](TGlobalState& s) { ++s.GV_DebugViewerPid; });
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(GF_State()->GV_DebugViewerPid, 2000);
  GF_ResetStateForTesting();
}

}  // namespace
