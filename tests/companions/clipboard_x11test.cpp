// The file-transfer viewer watching a real X11 clipboard (its own Xvfb): the built program runs
// as a process of its own, this test copies text and files on the same display and plays the
// main program on the master pipe. Each local copy is reported once; text the main program
// puts on the clipboard is marked and never sent back; a copied file list goes out as its
// files, folders left out.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>

#include "foundation/json_message.h"
#include "tests/companions/companion_test_support.h"

using namespace testsupport;

namespace {

class ClipboardWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariable("DISPLAY").isEmpty()) << "runs under scripts/xvfb-exec";
    guiApp();
    master = std::make_unique<ScriptedMaster>();
    ASSERT_TRUE(master->listening);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    viewer.setProcessEnvironment(env);
    viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    viewer.start(builtProgram(QStringLiteral("qxviewer")),
                 {QStringLiteral("-pid=%1").arg(QCoreApplication::applicationPid()), QStringLiteral("-debug=1")});
    ASSERT_TRUE(viewer.waitForStarted(10000));
    ASSERT_TRUE(master->waitForLine("WHOIAM", 20000));
  }
  void TearDown() override {
    viewer.kill();
    viewer.waitForFinished(5000);
    master.reset();
  }
  static QClipboard* clipboard() { return QGuiApplication::clipboard(); }
  int count(const QByteArray& part) { return int(master->linesWith(part).size()); }

  Home home;
  std::unique_ptr<ScriptedMaster> master;
  QProcess viewer;
};

TEST_F(ClipboardWatch, EachLocalCopyIsReportedOnceAndTheMainProgramsTextIsNotSentBack) {
  clipboard()->setText(QStringLiteral("alpha"));
  ASSERT_TRUE(master->waitForLine(R"({"command":"CLIPCHANGETXT","txt":"alpha"})"));
  clipboard()->setText(QStringLiteral("beta \u00e9"));
  ASSERT_TRUE(master->waitForLine(R"("txt":"beta )"));
  pumpFor(800);
  EXPECT_EQ(count(R"("txt":"alpha")"), 1);
  EXPECT_EQ(count(R"("txt":"beta )"), 1);
  EXPECT_EQ(master->linesWith("CLIPCHANGETXT").last(), QByteArray(R"({"command":"CLIPCHANGETXT","txt":"beta é"})"));

  // The main program hands over a peer's text: it reaches this display's clipboard, marked.
  ASSERT_TRUE(master->send(R"({"command":"SETCLIP","txt":"from the peer"})"));
  ASSERT_TRUE(pumpUntil([&]() { return clipboard()->text() == QStringLiteral("from the peer"); }, 20000));
  const QMimeData* data = clipboard()->mimeData();
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->hasFormat(QStringLiteral("MorvaneRemote_DataObject"))) << data->formats().join(u',').toStdString();
  pumpFor(800);
  EXPECT_EQ(count("from the peer"), 0);

  // A local copy after that is ours again.
  clipboard()->setText(QStringLiteral("gamma"));
  ASSERT_TRUE(master->waitForLine(R"("txt":"gamma")"));
  pumpFor(500);
  EXPECT_EQ(count(R"("txt":"gamma")"), 1);
}

TEST_F(ClipboardWatch, ACopiedFileListGoesOutAsItsFiles) {
  const QString folder = home.path() + QStringLiteral("/copied");
  QDir().mkpath(folder + QStringLiteral("/sub"));
  for (const auto& [name, bytes] : {std::pair{"a.txt", QByteArray("12345")}, std::pair{"b.bin", QByteArray(2048, 'x')}}) {
    QFile f(folder + u'/' + QLatin1String(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  auto* files = new QMimeData();
  files->setUrls({QUrl::fromLocalFile(folder + QStringLiteral("/a.txt")), QUrl::fromLocalFile(folder + QStringLiteral("/sub")),
                  QUrl::fromLocalFile(folder + QStringLiteral("/b.bin"))});
  files->setText(folder + QStringLiteral("/a.txt"));  // file managers put the paths as text too
  clipboard()->setMimeData(files);
  ASSERT_TRUE(master->waitForLine(R"({"command":"CLIPCHANGE")"));
  pumpFor(500);
  ASSERT_EQ(count("CLIPCHANGE"), 1);  // one report, the files only (no CLIPCHANGETXT of the paths)
  const auto message = MorvaneJson::parseObject(master->linesWith("CLIPCHANGE").first());
  ASSERT_TRUE(message);
  const MorvaneJson::Json& list = (*message)["files"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(MorvaneJson::text(list[0], "filename"), folder + QStringLiteral("/a.txt"));
  EXPECT_EQ(MorvaneJson::text(list[0], "type"), QStringLiteral("F"));
  EXPECT_EQ(MorvaneJson::text(list[0], "fSize"), QStringLiteral("5"));
  EXPECT_EQ(MorvaneJson::text(list[0], "lastWrite").size(), 12);
  EXPECT_EQ(MorvaneJson::text(list[1], "fSize"), QStringLiteral("2048"));

  // Only a folder: nothing goes out.
  auto* onlyFolder = new QMimeData();
  onlyFolder->setUrls({QUrl::fromLocalFile(folder + QStringLiteral("/sub"))});
  clipboard()->setMimeData(onlyFolder);
  pumpFor(1000);
  EXPECT_EQ(count("CLIPCHANGE"), 1);
}

}  // namespace
