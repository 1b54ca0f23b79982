/*
 * Checks two records: one filled from a map of strings, whose flags and numbers are parsed with
 * fallbacks, and one that tracks how long a connection has lasted. The first group builds a fresh
 * THostPC in each test and reads it back through its getters. The second runs under a fixture that
 * replaces the process-wide clock, so a test advances time just by adding to a field.
 */
#include "engine/core/host_pc.h"
#include "foundation/clock.h"

#include <gtest/gtest.h>

namespace {

TEST(THostPCTest, FreshRecordDefaults) {
  THostPC h;
  EXPECT_EQ(h.getNumMonitor(), 1);
  EXPECT_TRUE(h.getShareFiles());
  EXPECT_EQ(h.getPcRam(), 0);
  EXPECT_FALSE(h.getServiceInstalled() || h.getIsOnBook() || h.getOnlyVieving() || h.getNotAllowAddAddressbook());
  EXPECT_TRUE(h.getPCName().isEmpty() && h.getPasswordRemote().isEmpty() && h.getDevice().isEmpty() &&
              h.getScreenWidth().isEmpty() && h.getOrganizzationName().isEmpty());
}

TEST(THostPCTest, HostDescriptionFillsTheFields) {
  THostPC h;
  h.LoadHostDescription({{"computer_name", "WS-01"}, {"computer_descr", "desk"}, {"guid_host", "G"},
                         {"screen_width", "1920"}, {"screen_height", "1080"}, {"ServiceInstalled", "1"},
                         {"isOnBook", "0"}, {"OnlyViewing", "true"}, {"NotAllowAddAddressbook", "1"},
                         {"device", "MAC"}, {"pc_ram", "17179869184"}, {"num_monitor", "3"},
                         {"organization_name", "Org"}});
  EXPECT_EQ(h.getPCName(), "WS-01");
  EXPECT_EQ(h.getGuidRemote(), "G");
  EXPECT_EQ(h.getScreenWidth(), "1920");
  EXPECT_TRUE(h.getServiceInstalled());
  EXPECT_FALSE(h.getIsOnBook());
  EXPECT_FALSE(h.getOnlyVieving());  // only "1" is true
  EXPECT_TRUE(h.getNotAllowAddAddressbook());
  EXPECT_EQ(h.getDevice(), "MAC");
  // 17179869184 is 16 * 2^30, too large for 32 bits, so a narrower parse or field would fail here.
  EXPECT_EQ(h.getPcRam(), 17179869184LL);
  EXPECT_EQ(h.getNumMonitor(), 3);
  EXPECT_EQ(h.getOrganizzationName(), "Org");
}

TEST(THostPCTest, MissingOrBadNumbersTakeTheirDefaults) {
  const QMap<QString, QString> cases[] = {{}, {{"num_monitor", "x"}, {"pc_ram", "lots"}}, {{"num_monitor", ""}}};
  for (const auto& d : cases) {
    THostPC h;
    // Values other than the defaults go in first: a load that skipped a missing or unparsable
    // entry would leave 7 and 5 instead of 1 and 0.
    h.setNumMonitor(7);
    h.setPCRam(5);
    h.LoadHostDescription(d);
    EXPECT_EQ(h.getNumMonitor(), 1);
    EXPECT_EQ(h.getPcRam(), 0);
  }
}

class ControlPCTest : public ::testing::Test {
 protected:
  qint64 nowMs = 1700000000000;
  void SetUp() override {
    // The lambda reads nowMs through this at each call. TearDown has to remove it before the
    // fixture is destroyed, or later clock reads would use a dangling pointer.
    MorvaneClock::setForTesting([this] { return QDateTime::fromMSecsSinceEpoch(nowMs); });
  }
  void TearDown() override { MorvaneClock::resetForTesting(); }
};

TEST_F(ControlPCTest, ConnectionTimeAndPeerGrace) {
  TControlPC c("987654321");
  EXPECT_EQ(c.GetidRemote(), "987654321");
  EXPECT_TRUE(c.GetAlive());
  EXPECT_FALSE(c.Disconnected());
  EXPECT_FALSE(c.isGuiActive());
  EXPECT_EQ(c.ConnectionTime(), 0);
  nowMs += 5000;
  EXPECT_EQ(c.ConnectionTime(), 5000);
  EXPECT_FALSE(c.PeerGraceExpired());
  // The limit itself still counts as grace: 5000 ms has not expired, 5001 ms has.
  nowMs += 1;
  EXPECT_TRUE(c.PeerGraceExpired());
  c.setDisconnected(true);
  c.setGuiActive(true);
  EXPECT_TRUE(c.Disconnected() && c.isGuiActive());
}

}  // namespace
