// The main window's pages through the real main program.
//
// Promotions: the cloud service of the test publishes a list
// its operator made (one page on the promotion site, one elsewhere); a computer mostly used as
// a controller fetches it once the gateway took its login and opens the due page in the user's
// browser (a recording stand-in made this user's handler of web links), never the page off the
// promotion site. The program runs in a zone west of UTC, where a period read as local time
// instead of UTC would not have begun yet.

#include <QDateTime>
#include <QFile>

#include "foundation/db_user.h"
#include "tests/e2e/display_driver.h"
#include "tests/e2e/installation_pair.h"

namespace {

constexpr const char* kPromotionHost = "offers.morvane.test";
constexpr const char* kOnSite = "https://offers.morvane.test/spring";
// The built-in promotion host: off the site once the installation names another one.
constexpr const char* kOffSite = "https://www.morvaneremote.example/offer";

QString utcText(const QDateTime& t) { return t.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

QString message(const QString& id, const QString& url, const QDateTime& start) {
  return QStringLiteral(
             R"({"id":"%1","version_remote_start":"1.0.0.0","version_remote_end":"99.0.0.0","dt_start_utc":"%2",)"
             R"("dt_end_utc":"%3","enabled":"true","url":"%4","message_type":"1","event_code":"JOBS","priority":"1",)"
             R"("scheduling":"once","receiver_type":0,"occurrences":"3"})")
      .arg(id, utcText(start), utcText(start.addDays(10)), url);
}

bool writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions = {}) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) return false;
  f.close();
  return permissions == QFileDevice::Permissions{} || f.setPermissions(permissions);
}

// The main window on its display: the largest mapped window named after the product.
std::optional<e2e::TopLevel> mainWindow(const e2e::DisplayDriver& d) {
  std::optional<e2e::TopLevel> main;
  for (const e2e::TopLevel& w : d.topLevels())
    if (w.name.startsWith(QStringLiteral("Morvane Remote")) && (!main || w.rect.width() > main->rect.width())) main = w;
  return main;
}

// The items of the window's top bar, left to right: the runs of light text in its middle row,
// apart by more than the blank between two words. The first is the title.
QList<QRect> topBarItems(const QImage& window) {
  QList<QRect> items;
  const int y = 17;
  int start = -1, last = -100;
  for (int x = 0; x < window.width(); ++x) {
    bool light = false;
    for (int dy = -4; dy <= 4 && !light; ++dy) light = qGray(window.pixel(x, y + dy)) > 150;
    if (!light) continue;
    if (x - last > 12) {
      if (start >= 0) items << QRect(start, y - 8, last - start + 1, 16);
      start = x;
    }
    last = x;
  }
  if (start >= 0) items << QRect(start, y - 8, last - start + 1, 16);
  return items;
}

class MainWindowPagesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    e2e::stopProcess(program_);
    if (service_) {
      e2e::waitUntil([&] { return e2e::processesWithHomeBelow(home()).isEmpty(); }, e2e::kStopLimitMs);
      for (qint64 pid : e2e::processesWithHomeBelow(home())) ::kill(pid_t(pid), SIGKILL);
      service_->stop();
    }
    display_.stop();
  }
  QString home() const { return root_.path() + "/home"; }
  QString opened() const { return e2e::readText(home() + "/opened.txt"); }
  QString mainLog() const {
    QString text;
    QDirIterator it(home() + "/programdata/MorvaneRemote/Logs", {QStringLiteral("Morvane_remote*.log")}, QDir::Files);
    while (it.hasNext()) text += e2e::readText(it.next());
    return text;
  }
  std::string diagnostics() const {
    return ("--- output:\n" + e2e::readText(home() + "/program.out").right(4000) + "\n--- log:\n" +
            mainLog().right(12000) + "\n--- opened:\n" + opened())
        .toStdString();
  }

  // The installation as its user left it: history of three sessions to other computers (so
  // it counts as mostly a controller), a browser stand-in as the user's handler of web links,
  // the endpoints of the test's service and the promotion site's host.
  QString prepare(quint16 restPort, quint16 gatewayPort) {
    const QString h = home();
    for (const char* sub :
         {"/programdata/MorvaneRemote", "/userdata/MorvaneRemote", "/.config", "/.local/share/applications"})
      if (!QDir().mkpath(h + sub)) return QStringLiteral("cannot make the home's folders");
    qputenv("MORVANE_HOME", QFile::encodeName(h));
    {
      TDBUser system(h + "/programdata/MorvaneRemote/");
      TDBUser user(h + "/userdata/MorvaneRemote/");
      if (!system.ConnectDB().isEmpty() || !user.ConnectDB().isEmpty())
        return QStringLiteral("the databases do not open");
      for (int i = 1; i <= 3; ++i)
        user.InsertHistoryHostConnection(QString::number(700000000 + i), QStringLiteral("PC-%1").arg(i), "", "", "pw",
                                         "5.6.7.8", "192.168.1.20", "en", "IT", "Linux", "user", "2.1.0.0", "200",
                                         "113", QStringLiteral("2026121710%1").arg(i, 2, 10, QLatin1Char('0')) + "00",
                                         "1", 60, "");
      if (user.CheckMostUsageTypeControlOrHost() != QLatin1String("C")) return QStringLiteral("no controller history");
    }
    qunsetenv("MORVANE_HOME");
    const QString browser = h + "/fake-browser";
    if (!writeFile(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + QFile::encodeName(h) + "/opened.txt\"\n",
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                       QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther) ||
        !writeFile(h + "/.local/share/applications/fake-browser.desktop",
                   "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" + QFile::encodeName(browser) +
                       " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n") ||
        !writeFile(h + "/.config/mimeapps.list",
                   "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n"
                   "x-scheme-handler/http=fake-browser.desktop\n") ||
        !writeFile(h + "/SConf.ini",
                   QStringLiteral("[ServerWebSocket]\nURL=ws://127.0.0.1\nport=%1\n[RestAPI]\n"
                                  "URL=http://127.0.0.1\nport=%2\n[RestAPIAuth]\nURL=http://127.0.0.1\n"
                                  "port=%2\n[WebSite]\nPromotionHost=%3\n")
                       .arg(gatewayPort)
                       .arg(restPort)
                       .arg(QString::fromLatin1(kPromotionHost))
                       .toUtf8()))
      return QStringLiteral("cannot write the home's files");
    QFile::setPermissions(h, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (user_ && !testsupport::giveTreeTo(h, *user_)) return QStringLiteral("cannot give the home to the user");
    return {};
  }

  bool startProgram() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MORVANE_HOME", home());
    env.insert("HOME", home());
    env.insert("XDG_CONFIG_HOME", home() + "/.config");
    env.insert("XDG_DATA_HOME", home() + "/.local/share");
    env.insert("BROWSER", home() + "/fake-browser");
    env.insert("DISPLAY", display_.display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("MORVANE_ICE_LOCAL_ADDRESS", "127.0.0.1");
    env.insert("MORVANE_PROMO_SHOW_PERIOD_MS", "2000");
    env.insert("TZ", "America/New_York");
    for (const char* name :
         {"XAUTHORITY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "XDG_RUNTIME_DIR"})
      env.remove(name);
    program_.setProcessEnvironment(env);
    program_.setProcessChannelMode(QProcess::MergedChannels);
    program_.setStandardOutputFile(home() + "/program.out");
    const QString path = e2e::binDir() + "/MorvaneRemoteIV";
    if (user_)
      testsupport::startAs(program_, *user_, path, {});
    else
      program_.start(path, {});
    return program_.waitForStarted(e2e::kStartLimitMs);
  }

  // Starts the display, the service (with the operator's messages) and the program, and waits
  // for the program's join at the gateway; a fatal failure says what did not come up.
  void startAll(const QStringList& messages) {
    ServiceTest::app();
    ASSERT_TRUE(root_.isValid());
    QFile::setPermissions(root_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                            QFileDevice::ExeGroup | QFileDevice::ExeOther);
    if (testsupport::runningAsRoot()) {
      user_ = testsupport::ordinaryUser();
      ASSERT_TRUE(user_.has_value()) << "root finds no ordinary user to run the program as";
    }
    ASSERT_TRUE(display_.start(root_.path() + "/xvfb.log")) << "Xvfb did not start";

    const QString db = root_.path() + "/cloud.db";
    for (const QString& m : messages) ServiceTest::admin(db, {"--add-message", m});
    service_ = std::make_unique<ServiceTest::ServiceProcess>(db);
    ASSERT_NE(service_->port(), 0) << service_->log().toStdString();

    const QString error = prepare(service_->port(), service_->gatewayPort());
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_TRUE(startProgram());
    ASSERT_TRUE(
        e2e::waitUntil(
            [&] { return service_->log().contains(" joined from ") || program_.state() == QProcess::NotRunning; },
            e2e::kJoinLimitMs) &&
        service_->log().contains(" joined from "))
        << "the program did not join the gateway\n"
        << diagnostics();
  }

  QTemporaryDir root_;
  e2e::XvfbServer display_;
  std::optional<testsupport::OrdinaryUser> user_;
  std::unique_ptr<ServiceTest::ServiceProcess> service_;
  QProcess program_;
};

TEST_F(MainWindowPagesTest, RealProgramOpensTheDuePromotionOfThePromotionSiteOnly) {
  // What the service's operator published: begun half an hour ago (UTC), for ten days. The
  // page off the promotion site comes first in the list.
  const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-1800);
  startAll({message("a-elsewhere", kOffSite, start), message("b-spring", kOnSite, start)});
  if (HasFatalFailure()) return;

  // The list is fetched on the job's first pass after the join; each pass shows at most one.
  const QString onSite = QString::fromLatin1(kOnSite) + "?lang=";
  EXPECT_TRUE(e2e::waitUntil([&] { return opened().contains(onSite); }, e2e::kJoinLimitMs)) << diagnostics();
  EXPECT_TRUE(mainLog().contains(QStringLiteral("[TPrimaryForm.ShowMarketingMessageForm] refused ") + kOffSite))
      << diagnostics();
  EXPECT_FALSE(opened().contains(QString::fromLatin1(kOffSite))) << diagnostics();
  EXPECT_TRUE(mainLog().contains("[TRestFunctions2_0.GetAllMarketingMessage] url: ")) << diagnostics();
  display_.screenshot("promotion_opened");
}

// The history list of the real window: a click on a column's header draws its sort arrow, a
// second click turns it round.
TEST_F(MainWindowPagesTest, HistoryListDrawsTheSortArrowOfTheClickedColumn) {
  startAll({});
  if (HasFatalFailure()) return;
  e2e::DisplayDriver d(display_.display());
  ASSERT_TRUE(d.ok()) << "the display has no XTest";
  std::optional<e2e::TopLevel> main;
  QList<QRect> items;
  ASSERT_TRUE(e2e::pollUntil(
      [&] {
        main = mainWindow(d);
        items = main && main->rect.width() > 600 ? topBarItems(d.grab(main->rect)) : QList<QRect>();
        return items.size() >= 4;
      },
      e2e::kJoinLimitMs))
      << diagnostics();
  // The title, "Remote control", "Address book", "History", ...
  const QRect history = items.at(3).translated(main->rect.topLeft());
  d.click(history.center());
  const QRect underline(history.x() - 10, main->rect.y() + 24, history.width() + 20, 8);
  ASSERT_TRUE(e2e::pollUntil([&] { return !e2e::colourAreas(d.grab(underline), e2e::kAccent, 20).isEmpty(); },
                             e2e::kStartLimitMs))
      << "the history page did not open";
  // The list's second column ("Computer name"), below the page's title row.
  const QRect nameSection(main->rect.x() + 110, main->rect.y() + 76, 100, 18);
  const auto darkPixels = [](const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) n += qGray(image.pixel(x, y)) < 100 ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(e2e::pollUntil([&] { return darkPixels(d.grab(nameSection)) > 20; }, e2e::kStartLimitMs))
      << "no list header on the history page";
  const QImage plain = d.grab(nameSection);
  d.click(nameSection.center());
  QImage ascending;
  EXPECT_TRUE(e2e::pollUntil(
      [&] {
        ascending = d.grab(nameSection);
        return ascending != plain;
      },
      e2e::kStartLimitMs))
      << "no arrow drawn";
  display_.screenshot("history_sort_ascending_real_window");
  // A second click as a person makes it, after the double-click time (two quick clicks are a
  // double click, which a header does not sort on).
  e2e::waitUntil([] { return false; }, 800);
  d.click(nameSection.center());
  EXPECT_TRUE(e2e::pollUntil([&] { return d.grab(nameSection) != ascending; }, e2e::kStartLimitMs))
      << "the arrow did not turn round";
  display_.screenshot("history_sort_descending_real_window");
}

}  // namespace
