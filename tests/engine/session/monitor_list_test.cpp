// The monitor list built from a display, the resolution list text and the custom cursor
// packet, from literal values.

#include "engine/session/monitor_list.h"
#include "platform/display/display_backend_fake.h"

#include <gtest/gtest.h>

namespace {

// Two fake monitors drive the builder: A has a repeated mode, a second rate and a size set to fail
// its test, while B has no modes but must still be listed, with an empty mode list.
TEST(MonitorList, MergesRatesPerSizeAndDropsSizesThatFailTheTest) {
  TFakeDisplayBackend display;
  display.setMonitors({{"A", QRect(0, 0, 1920, 1080), true}, {"B", QRect(1920, 0, 1280, 1024), false}});
  display.setModes("A", {{1920, 1080, 60, 32}, {1920, 1080, 75, 16}, {1920, 1080, 60, 32}, {1920, 1200, 60, 32},
                         {800, 600, 60, 32}});
  display.setModes("B", {});
  display.setFailingTest("A", 800, 600);
  const QList<MRTCMonitor> list = BuildMonitorList(display);
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[0].id, 0);
  EXPECT_TRUE(list[0].Primary);
  EXPECT_EQ(list[0].wdith, 1920);
  ASSERT_EQ(list[0].DisplayModes.size(), 2);
  EXPECT_EQ(list[0].DisplayModes[0].Frequences, QList<int>({60, 75}));
  // The 1920x1080 mode at 75 Hz and 16 bits adds its rate to the merged entry, but its depth is
  // left out.
  EXPECT_EQ(list[0].DisplayModes[0].BitMode, QList<int>({32}));
  EXPECT_EQ(list[0].DisplayModes[1].Height, 1200);
  EXPECT_EQ(list[1].id, 1);
  EXPECT_TRUE(list[1].DisplayModes.isEmpty());
  EXPECT_EQ(JoinScreenResolutions(ScreenResolutionsOf(list[0])), "0:1920x1080<1:1920x1200<");
}

TEST(MonitorList, ResolutionListTextRoundTripsAndRejectsMalformedPieces) {
  const struct {
    const char* text;
    int entries;
    // Holds the number of ":"-separated parts in each refused piece, not its position: "0" gives
    // 1, "1:2:3" gives 3, and "0:" gives 2 because its second part is empty.
    QList<int> rejected;
  } rows[] = {
      {"0:800x600<1:1024x768<", 2, {}},
      {"0:800x600<1:1024x768", 2, {}},
      {"", 0, {}},
      {"0:<", 0, {2}},
      {"0<1:2:3<2:ok<", 1, {1, 3}},
  };
  for (const auto& row : rows) {
    QList<int> rejected;
    const auto list = ParseScreenResolutions(row.text, &rejected);
    EXPECT_EQ(list.size(), row.entries) << row.text;
    EXPECT_EQ(rejected, row.rejected) << row.text;
  }
  // The id 7 sits at index 1, so the round trip shows that ids come from the text and are not
  // renumbered.
  const TMRTCScreenResolutions list{{"0", "800x600"}, {"7", "1x1"}};
  EXPECT_EQ(ParseScreenResolutions(JoinScreenResolutions(list)), list);
}

TEST(MonitorList, CustomCursorPacketKeepsItsFixedLayout) {
  EXPECT_EQ(BuildCustomCursorPacket("CUSTOM", 3, 14, "IMG"), QByteArray("CUSTOM0314IMG"));
  // A hot spot that does not fit two digits is clamped, never shifts the image.
  EXPECT_EQ(BuildCustomCursorPacket("CUSTOM", 120, -5, "IMG"), QByteArray("CUSTOM9900IMG"));
  EXPECT_TRUE(BuildCustomCursorPacket("CUSTOM", 1, 1, QByteArray()).isEmpty());
  // The image starts at offset 10, after the six-character name and two two-digit coordinates, so
  // 99 and 00 are read back as the clamped hot spot.
  const TCustomCursorPacket p = ParseCustomCursorPacket("CUSTOM9900IMG");
  EXPECT_TRUE(p.valid);
  EXPECT_EQ(p.name, "CUSTOM");
  EXPECT_EQ(p.xHotspot, 99);
  EXPECT_EQ(p.yHotspot, 0);
  EXPECT_EQ(p.image, QByteArray("IMG"));
  // A complete header with no image byte is refused; one byte after it is enough.
  EXPECT_FALSE(ParseCustomCursorPacket("CUSTOM0314").valid);
  EXPECT_EQ(ParseCustomCursorPacket("CUSTOM0314X").image, QByteArray("X"));
}

}  // namespace
