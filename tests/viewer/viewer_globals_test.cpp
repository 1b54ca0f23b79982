// The desktop viewer's command line and folders.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "foundation/globals.h"
#include "foundation/txt_file_log.h"
#include "viewer/viewer_globals.h"

namespace {

QStringList args(const QString& line) { return {"/opt/morvane/mrdeskopviewer", line}; }

// The launcher's line in its order, and how each key is read.
TEST(ViewerCommandLine, ReadsTheLaunchersKeys) {
  const TViewerGlobals g = GF_ReadViewerCommandLine(
      {"/opt/morvane/mrdeskopviewer", "-id=111222333", "-idhost=987654321", "-language=Italiano", "-pid=4321",
       "-name=\"Office PC\"", "-device=\"MAC\"", "-rebbranded=0", "-CustomIcon=1", "-debug=1", "-shareclipboard=1",
       "-multiuser=0"});
  EXPECT_EQ(g.GV_MyID, "111222333");
  EXPECT_EQ(g.GV_IdHost, "987654321");
  EXPECT_EQ(g.GV_Language, "Italiano");
  EXPECT_EQ(g.GV_FatherPID, 4321);
  EXPECT_EQ(g.name, "Office PC");
  EXPECT_EQ(g.GV_Device, "MAC");
  EXPECT_TRUE(g.customIcon);
  EXPECT_TRUE(g.GV_DebugMode);
  EXPECT_TRUE(g.shareClipboard);
  EXPECT_FALSE(g.GV_MultiUser);
}

TEST(ViewerCommandLine, EdgesOfTheSwitchReader) {
  struct Case {
    const char* line;
    const char* idhost;
    qint64 pid;
    bool debug;
  };
  const Case cases[] = {
      {"-idhost=12-34 -pid=9", "12", 9, false},           // a value ends at '-'
      {"-idhost=12=34", "12", 0, false},                   // and at '='
      {"-idhost=1 -idhost=2", "1", 0, false},              // the first wins
      {"-Debug=1 -IDHOST=5", "", 0, false},                // names are case-sensitive
      {"-debug=true", "", 0, false},                       // a flag is "1" only
      {"-debug= 1  -pid=x", "", 0, true},                  // trimmed; a pid that is no number is 0
      {"-pid=-5", "", 0, false},                           // cut at '-': no number
      {"", "", 0, false},
  };
  for (const Case& c : cases) {
    const TViewerGlobals g = GF_ReadViewerCommandLine(args(QString::fromLatin1(c.line)));
    EXPECT_EQ(g.GV_IdHost, QString::fromLatin1(c.idhost)) << c.line;
    EXPECT_EQ(g.GV_FatherPID, c.pid) << c.line;
    EXPECT_EQ(g.GV_DebugMode, c.debug) << c.line;
  }
}

TEST(ViewerCommandLine, FoldersFollowTheHomeAndTheSession) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  qputenv("MORVANE_HOME", home.path().toUtf8());
  const TViewerGlobals single = GF_ReadViewerCommandLine(args("-multiuser=0"));
  EXPECT_TRUE(single.GV_ProgramDataFolder.startsWith(home.path())) << single.GV_ProgramDataFolder.toStdString();
  EXPECT_EQ(single.GV_LangFolder, single.GV_ProgramDataFolder + "Lang/");
  EXPECT_EQ(single.GV_LogsFolder, single.GV_ProgramDataFolder + "Logs/");
  EXPECT_TRUE(single.GV_VideoRecorderLibrary.startsWith(single.GV_ProgramDataFolder));
  EXPECT_GT(single.GV_OwnPID, 0);
  const TViewerGlobals multi = GF_ReadViewerCommandLine(args("-multiuser=1"));
  EXPECT_EQ(multi.GV_LogsFolder,
            multi.GV_ProgramDataFolder + QStringLiteral("Logs/%1/").arg(multi.GV_SessionID, 3, 10, QLatin1Char('0')));
  qunsetenv("MORVANE_HOME");
}

// The viewer's temporary folder is this account's own below the temporary folder. Another
// account that took the name first (here: a link to a folder it reads) is refused with the
// reason in the viewer's log, and the viewer goes on in a fresh folder of its own.
TEST(ViewerCommandLine, TheTemporaryFolderIsTheAccountsOwn) {
  QTemporaryDir home, elsewhere;
  ASSERT_TRUE(home.isValid() && elsewhere.isValid());
  qputenv("MORVANE_HOME", home.path().toUtf8());
  const QString temp = home.path() + "/tmp/";
  const QString own = temp + "MorvaneRemoteTemp-" + QString::number(::geteuid());
  EXPECT_EQ(GF_ReadViewerCommandLine(args("-idhost=1")).GV_TempFolder, own + "/");

  struct Case {
    const char* name;
    bool planted;
  };
  for (const Case c : {Case{"nothing there", false}, Case{"a link planted", true}}) {
    SCOPED_TRACE(c.name);
    QDir(temp).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(temp));
    if (c.planted)
      ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(), QFile::encodeName(own).constData()), 0);
    GF_LoadCommandLineParams(args("-idhost=555 -debug=0"));
    const QString folder = GV_Viewer().GV_TempFolder;
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(folder.chopped(1)).constData(), &st), 0) << folder.toStdString();
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, mode_t(0700));
    GV_Log->Flush();
    QString log;
    for (const QFileInfo& f : QDir(GV_Viewer().GV_LogsFolder).entryInfoList({"MRDViewer555*"}, QDir::Files)) {
      QFile file(f.filePath());
      if (file.open(QIODevice::ReadOnly)) log += QString::fromUtf8(file.readAll());
    }
    if (c.planted) {
      EXPECT_TRUE(folder.startsWith(own + "-")) << folder.toStdString();
      EXPECT_TRUE(log.contains(own + " is a link")) << log.toStdString();
    } else {
      EXPECT_EQ(folder, own + "/");
      EXPECT_FALSE(log.contains("is a link"));
    }
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    GV_Log.reset();
  }
  qunsetenv("MORVANE_HOME");
}

}  // namespace
