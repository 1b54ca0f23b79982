/*
 * Checks how a carried icon image reaches caption labels and icon lists in a rebranded build. The
 * fixture saves a plain coloured image in a temporary folder and makes that folder the resource
 * root. Each test then calls rebrand() to load the options and set the global flag, and inspects
 * the labels and lists that the functions under test have filled.
 */
#include "foundation/rebranding.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTemporaryDir>

#include "foundation/globals.h"
#include "foundation/resource_extraction.h"

namespace {

// Widgets and pixmaps need a living QApplication, which refers to argc and argv for its whole
// life; hence all of them are static.
QApplication& app() {
  static int argc = 1;
  static char name[] = "rebranding_guitest";
  static char* argv[] = {name, nullptr};
  static QApplication application(argc, argv);
  return application;
}

class RebrandingIcons : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(QColor(200, 30, 40));
    ASSERT_TRUE(image.save(resources.path() + "/MAINICON", "PNG"));
    GF_SetCarriedResourceRootForTesting(resources.path());
  }
  void TearDown() override {
    GF_SetCarriedResourceRootForTesting(QString());
    GF_LoadRebrandingFromText(QString());
    GF_ResetStateForTesting();
  }
  void rebrand(bool rebranded, const char* icFlag) {
    GF_LoadRebrandingFromText("[REBR]\n" + GF_MakeRebrandingLine("an", "Acme") + "\n" + GF_MakeRebrandingLine("ci", "Acme") +
                              "\n" + GF_MakeRebrandingLine("ic", icFlag) + "\n");
    // The global flag is set apart from the text, so a case can load complete rebranding options
    // and still count as an ordinary build.
    GF_UpdateState([rebranded](TGlobalState& s) { s.GV_bIsRebranded = rebranded; });
  }
  QTemporaryDir resources;
};

TEST_F(RebrandingIcons, CustomIconReplacesTheStandardOneOnlyWhenAskedFor) {
  struct Case {
    bool rebranded;
    const char* ic;
    bool replaced;
  };
  const Case cases[] = {{true, "x|1", true}, {true, "x|0", false}, {false, "x|1", false}};
  for (const Case& c : cases) {
    rebrand(c.rebranded, c.ic);
    QLabel caption;
    QList<QIcon> images(5);
    GF_ConfigureCaptionBarIcon(&caption, images);
    EXPECT_EQ(!caption.pixmap().isNull(), c.replaced) << c.ic << " rebranded=" << c.rebranded;
    EXPECT_EQ(!images[0].isNull(), c.replaced);
    EXPECT_TRUE(images[4].isNull()) << "the main window's entry 4 is left alone";
    if (c.replaced) {
      EXPECT_EQ(caption.size(), QSize(20, 20));
      EXPECT_EQ(caption.pixmap().size(), QSize(16, 16));
      EXPECT_EQ(GV_RebrandingLargeIcon().size(), QSize(60, 60));
    }
  }
}

TEST_F(RebrandingIcons, TrayListGetsTheIconWheneverRebranded) {
  // The ic option is off here, yet the list must be filled: unlike the caption icon, these entries
  // do not depend on it.
  rebrand(true, "x|0");
  QList<QIcon> images(5);
  GF_ApplyRebrandedImageListIcons(images);
  for (const int i : {0, 1, 2, 4}) EXPECT_FALSE(images[i].isNull()) << i;
  EXPECT_TRUE(images[3].isNull());
  QLabel dialogCaption;
  rebrand(true, "x|1");
  GF_ConfigureCaptionBarIcon(&dialogCaption);
  // Without an image list the caption pixmap is 20 by 20; with one it is 16 by 16.
  EXPECT_EQ(dialogCaption.pixmap().size(), QSize(20, 20));
}

}  // namespace
