// The bridge's tray menu as the main program describes it: one entry per label, disabled where
// the main program says so, and picking an entry reports its place (which the bridge turns
// into the entry's word). The menu is also saved as a picture in <build>/screenshots/.
#include "platform/helpers/pipe_bridge_tray.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPixmap>

namespace {

TPipeBridgeMenu menuOf(const char* json) { return PB_ReadTrayMenu(*MorvaneJson::parseObject(json)); }

TEST(PipeBridgeTray, MenuShowsTheMainProgramsEntriesAndReportsTheChoice) {
  TPipeBridgeTray tray(QStringLiteral("Morvane Remote"));
  QList<int> chosen;
  tray.OnChoose = [&chosen](int index) { chosen.append(index); };
  tray.SetMenu(menuOf(R"({"command":"RESTICHICON","labels":"4","label0":"Open user interface of Morvane Remote",)"
                      R"("status0":"1","label1":"Disable unattended access","status1":"0","label2":"Logout",)"
                      R"("status2":"1","label3":"Quit","status3":"1","pid":"1","MYHWND":"0"})"));
  const QList<QAction*> actions = tray.Menu()->actions();
  ASSERT_EQ(actions.size(), 4);
  const struct {
    const char* label;
    bool enabled;
  } expected[] = {{"Open user interface of Morvane Remote", true},
                  {"Disable unattended access", false},
                  {"Logout", true},
                  {"Quit", true}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(actions[i]->text(), expected[i].label);
    EXPECT_EQ(actions[i]->isEnabled(), expected[i].enabled) << i;
  }
  for (int i : {3, 0, 2}) actions[i]->trigger();
  actions[1]->trigger();  // a disabled entry cannot be picked
  EXPECT_EQ(chosen, (QList<int>{3, 0, 2}));

  tray.Menu()->adjustSize();
  const QString folder = qEnvironmentVariable("MORVANE_BUILD_DIR", QDir::currentPath()) + "/screenshots";
  QDir().mkpath(folder);
  EXPECT_TRUE(tray.Menu()->grab().save(folder + "/pipe_bridge_tray_menu.png"));

  // A new menu replaces the old one: the "Hide" of a service start, no logout.
  tray.SetMenu(menuOf(R"({"command":"RESTICHICON","labels":"4","label0":"Open","status0":"1","label1":"Disable",)"
                      R"("status1":"1","label2":"Logout","status2":"0","label3":"Hide","status3":"1"})"));
  const QList<QAction*> again = tray.Menu()->actions();
  ASSERT_EQ(again.size(), 4);
  EXPECT_EQ(again[3]->text(), "Hide");
  EXPECT_TRUE(again[1]->isEnabled());
  EXPECT_FALSE(again[2]->isEnabled());
  chosen.clear();
  again[1]->trigger();
  EXPECT_EQ(chosen, QList<int>{1});
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
