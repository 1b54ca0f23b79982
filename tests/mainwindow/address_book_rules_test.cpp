// The address book's page arithmetic, tile states, the history's texts and the wake-on-LAN
// choice, as tables.

#include <gtest/gtest.h>

#include "cloud/address_book_model.h"
#include "mainwindow/address_book_rules.h"

namespace {

using K = TPagingFrameKind;

// Walks the paging frames as a user would and checks each page shown.
TEST(AddressBookPaging, WalksGroupAndComputerPagesThroughTheirFrames) {
  // One walk through the pages: n is the length of the list, clicks are the frames pressed in
  // order, and expected is the view after the last click only. The four values of a view are the
  // first index, the last index (inclusive), and whether the "less" and "more" frames show.
  struct Step {
    const char* what;
    bool groups;
    int n;
    std::vector<K> clicks;
    TPageView expected;
  };
  // With 60 computers the page grows from 0-14 to 0-29 to 0-44. The third click keeps 45 rows and
  // slides to 15-59, where "less" appears and "more" goes. An empty list gives last = -1, so last
  // - first + 1 is still the number of rows, 0.
  const std::vector<Step> steps = {
      {"25 groups, first page", true, 25, {}, {0, 19, false, true}},
      {"25 groups, more: all, no frames", true, 25, {K::MoreGroups}, {0, 24, false, false}},
      {"60 groups, more once", true, 60, {K::MoreGroups}, {0, 29, false, true}},
      {"60 groups, more twice", true, 60, {K::MoreGroups, K::MoreGroups}, {0, 39, false, true}},
      {"60 groups, more three times slides", true, 60, {K::MoreGroups, K::MoreGroups, K::MoreGroups}, {9, 49, true, true}},
      {"60 groups, back", true, 60, {K::MoreGroups, K::MoreGroups, K::MoreGroups, K::LessGroups}, {0, 39, false, true}},
      {"60 computers, first page", false, 60, {}, {0, 14, false, true}},
      {"60 computers, more", false, 60, {K::MoreComputers}, {0, 29, false, true}},
      {"60 computers, more twice", false, 60, {K::MoreComputers, K::MoreComputers}, {0, 44, false, true}},
      {"60 computers, slides to the end", false, 60, {K::MoreComputers, K::MoreComputers, K::MoreComputers},
       {15, 59, true, false}},
      {"60 computers, back", false, 60,
       {K::MoreComputers, K::MoreComputers, K::MoreComputers, K::LessComputers}, {0, 44, false, true}},
      {"no computers", false, 0, {}, {0, -1, false, false}},
      {"no groups", true, 0, {}, {0, -1, false, false}},
  };
  for (const Step& s : steps) {
    // A walk starts with 20 groups or 15 computers, both ends included.
    TPageRange r = s.groups ? TPageRange{0, 19} : TPageRange{0, 14};
    TPageView v = s.groups ? AB_GroupPage(r, s.n) : AB_ComputerPage(r, s.n);
    for (K k : s.clicks) {
      // A frame carries the page it was shown on (offset cut to the list).
      r = AB_PagingStep(k, {v.first, v.last});
      // AB_PagingStep is not given the list's length, so its range can run past the end and has to
      // be cut here before the next click uses it. With 25 groups, one click on "more" ends at 24,
      // where 60 groups would give 29.
      v = s.groups ? AB_GroupPage(r, s.n) : AB_ComputerPage(r, s.n);
    }
    EXPECT_EQ(v, s.expected) << s.what << ": got " << v.first << "-" << v.last << " less " << v.showLess << " more "
                             << v.showMore;
  }
}

// Index 30 lies beyond the last index of a list of 10, so the page becomes 0-9 and neither frame
// shows.
TEST(AddressBookPaging, ComputerIndexPastTheEndRestartsAtZero) {
  // The group shrank between two loads: the page restarts instead of showing nothing.
  EXPECT_EQ(AB_ComputerPage({30, 44}, 10), (TPageView{0, 9, false, false}));
}

// Builds an entry from the fields the table varies; online and service are passed as 0 or 1.
TComputer2_0 computer(const QString& id, int online, int service, const QString& mac) {
  TComputer2_0 c;
  c.Fid_remote = id;
  c.Fname = "pc";
  c.Fis_host_connected = online;
  c.Fservice_remote = service;
  c.Fmac_address = mac;
  return c;
}

TEST(AddressBookTiles, StateColourAndTipFollowOnlineServiceAndOwnId) {
  const QString own = "111222333";
  // The gray and tipEnd columns check the list view's functions, the others the tile state. An
  // empty tipEnd means no tooltip at all.
  struct Row {
    const char* what;
    TComputer2_0 c;
    bool online, service, canConnect, canWake, gray;
    const char* hint;
    const char* tipEnd;
  };
  // The service flag needs the computer online, yet an offline service entry still avoids the gray
  // row. Waking needs a MAC address and an offline computer. The own ID is written with spaces in
  // the last row, so it must match without regard to grouping, and it then counts as offline
  // whatever the cloud reports.
  const std::vector<Row> rows = {
      {"online", computer("444555666", 1, 0, ""), true, false, true, false, false, "connected", "connected"},
      {"online service", computer("444555666", 1, 1, ""), true, true, true, false, false,
       "connected as service (automatic start)", "connected in unattended mode"},
      {"offline with MAC", computer("444555666", 0, 0, "aa:bb:cc:dd:ee:ff"), false, false, false, true, true,
       "not connected", ""},
      {"offline without MAC", computer("444555666", 0, 0, ""), false, false, false, false, true, "not connected", ""},
      {"offline service: normal colour", computer("444555666", 0, 1, ""), false, false, false, false, false,
       "not connected", "connected in unattended mode"},
      {"own ID reported online", computer("111 222 333", 1, 0, ""), false, false, false, false, true, "not connected",
       "is you"},
  };
  for (const Row& r : rows) {
    const TComputerTileState s = AB_ComputerTileState(r.c, own);
    EXPECT_EQ(s.online, r.online) << r.what;
    EXPECT_EQ(s.service, r.service) << r.what;
    EXPECT_EQ(s.canConnect, r.canConnect) << r.what;
    EXPECT_EQ(s.canWake, r.canWake) << r.what;
    EXPECT_EQ(s.hint, QString::fromLatin1(r.hint)) << r.what;
    EXPECT_EQ(AB_ListRowGray(r.c, own), r.gray) << r.what;
    const QString tip = AB_ListToolTip(r.c, own);
    // Every string ends with an empty one, so endsWith could not fail for an empty tipEnd; those
    // rows test isEmpty instead.
    if (*r.tipEnd) EXPECT_TRUE(tip.endsWith(QString::fromLatin1(r.tipEnd))) << r.what;
    else EXPECT_TRUE(tip.isEmpty()) << r.what;
  }
  EXPECT_EQ(AB_ComputerCountText(1), "1 computer");
  EXPECT_EQ(AB_ComputerCountText(0), "0 computers");
}

// 3725 s is 1 h, 2 min and 5 s, giving "01:02.05 h"; the dot always stands before the seconds. For
// names, the first non-empty one wins: the alias with "@", the PC name, then the ID in groups of
// three. The tile name leaves out empty parts together with their separator.
TEST(HistoryTexts, DurationDisplayNameAndStripName) {
  EXPECT_EQ(HI_DurationText(5), "05 s");
  EXPECT_EQ(HI_DurationText(75), "01.15 m");
  EXPECT_EQ(HI_DurationText(3725), "01:02.05 h");
  EXPECT_EQ(HI_DurationText(0), "00 s");
  EXPECT_EQ(HI_DisplayName("home", "PC1", "123456789"), "@home");
  EXPECT_EQ(HI_DisplayName("", "PC1", "123456789"), "PC1");
  EXPECT_EQ(HI_DisplayName("", "", "123456789"), "123 456 789");
  EXPECT_EQ(LC_TileName("home", "PC1", "Acme", "desk"), "@home - Acme - desk");
  EXPECT_EQ(LC_TileName("", "PC1", "", "desk"), "PC1 - desk");
}

TEST(WakeOnLan, LocalOnlyOnTheSamePublicAddressAndSubnet) {
  struct Row {
    const char* ownPub;
    const char* ownLan;
    const char* pub;
    const char* lan;
    bool local;
  };
  // Private ranges repeat behind different routers, so the same 192.168.1 subnet proves nothing
  // when the public addresses differ. In the last row both public addresses are empty and
  // therefore equal, but unknown must not count as a match.
  const std::vector<Row> rows = {
      {"1.2.3.4", "192.168.1.10", "1.2.3.4", "192.168.1.20", true},
      {"1.2.3.4", "192.168.1.10", "1.2.3.4", "192.168.2.20", false},
      {"1.2.3.4", "192.168.1.10", "5.6.7.8", "192.168.1.20", false},
      {"", "192.168.1.10", "", "192.168.1.20", false},  // own public address unknown
  };
  for (const Row& r : rows)
    EXPECT_EQ(WOL_IsLocal(r.ownPub, r.ownLan, r.pub, r.lan), r.local) << r.ownPub << " " << r.lan;
}

}  // namespace
