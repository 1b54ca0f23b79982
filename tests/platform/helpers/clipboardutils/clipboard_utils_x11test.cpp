// The clipboard helper as it runs: the built file-transfer viewer (its own process, on this
// test's Xvfb) starts the built MorvaneClipboardUtils for a remote paste, this test plays the
// main program on the master pipe (it publishes each asked-for file as shared memory and
// reports it finished, as the main program does), and a small X client on the same display
// pastes as a file manager does. The files arrive at the paths the paste gives, with their
// bytes; a paste that cannot be served is refused and the CLIPBOARD given up.

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QUrl>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "foundation/json_message.h"
#include "tests/companions/companion_test_support.h"
#include "tests/support/x_selection_client.h"

using namespace testsupport;

namespace {

constexpr const char* kPeer = "123456789";

struct RemoteFile {
  QString id;
  QString remotePath;
  QByteArray bytes;
};

QByteArray pseudoRandom(qsizetype size, quint32 seed) {
  QByteArray data(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    data[i] = char(seed >> 24);
  }
  return data;
}

class ClipboardPaste : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariable("DISPLAY").isEmpty()) << "runs under scripts/xvfb-exec";
    guiApp();
    master = std::make_unique<ScriptedMaster>();
    ASSERT_TRUE(master->listening);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    viewer.setProcessEnvironment(env);
    viewer.setProcessChannelMode(QProcess::ForwardedChannels);
    viewer.start(builtProgram(QStringLiteral("qxviewer")),
                 {QStringLiteral("-pid=%1").arg(QCoreApplication::applicationPid()), QStringLiteral("-debug=1")});
    ASSERT_TRUE(viewer.waitForStarted(10000));
    ASSERT_TRUE(master->waitForLine("WHOIAM", 20000));
    ASSERT_TRUE(paste.ok());
  }
  void TearDown() override {
    viewer.kill();
    viewer.waitForFinished(5000);
    master.reset();
    for (const QByteArray& name : published) ::shm_unlink(name.constData());
  }

  // PREPARECLIPFILE as the main program sends it for a peer's copied files.
  void announce(const QList<RemoteFile>& files) {
    MorvaneJson::Json list = MorvaneJson::Json::array();
    for (const RemoteFile& f : files) {
      MorvaneJson::Json e = MorvaneJson::Json::object();
      e["idfile"] = MorvaneJson::toStd(f.id);
      e["filename"] = MorvaneJson::toStd(f.remotePath);
      e["lastWRite"] = "202601021530";
      e["type"] = "F";
      e["filesize"] = std::to_string(f.bytes.size());
      list.push_back(e);
    }
    MorvaneJson::Json m = MorvaneJson::command(QStringLiteral("PREPARECLIPFILE"));
    m["utilspath"] = MorvaneJson::toStd(builtProgram(QStringLiteral("MorvaneClipboardUtils")));
    m["peer"] = kPeer;
    m["files"] = list;
    ASSERT_TRUE(master->send(MorvaneJson::dump(m)));
  }

  // The CLIPBOARD offers the remote files (the helper is up and holds it).
  bool offered() {
    QStringList formats;
    const bool ok = pumpUntil([&]() {
      formats = paste.targets(200, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
      return formats.contains(QStringLiteral("text/uri-list"));
    }, 20000);
    lastTargets = formats;
    return ok;
  }

  void fileTrans(const RemoteFile& f, const char* status) {
    MorvaneJson::Json m = MorvaneJson::command(QStringLiteral("FILETRANS"));
    m["idfile"] = MorvaneJson::toStd(f.id);
    m["FileName"] = MorvaneJson::toStd(f.remotePath);
    m["destination"] = "";
    m["progress"] = "100";
    m["control"] = kPeer;
    m["operation"] = "RECEIVE";
    m["status"] = status;
    m["filesize"] = std::to_string(f.bytes.size());
    m["OnClipboard"] = "1";
    m["DragDropFile"] = "0";
    master->send(MorvaneJson::dump(m));
  }

  // The main program's part while a paste waits: every file asked for with RECLFI is
  // published (or, when `fail` names it, reported as failed) and reported.
  std::function<void()> mainProgram(const QList<RemoteFile>& files, const QString& fail = QString()) {
    return [this, files, fail]() {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      const QList<QByteArray> asks = master->linesWith("\"RECLFI\"");
      for (qsizetype i = handled; i < asks.size(); ++i) {
        const auto ask = MorvaneJson::parseObject(asks.at(i));
        const QString path = ask ? MorvaneJson::text(*ask, "completepath") : QString();
        for (const RemoteFile& f : files) {
          if (f.remotePath != path) continue;
          if (f.id == fail) {
            fileTrans(f, "ERROR");
            continue;
          }
          publish(f);
          fileTrans(f, "COMPLETED");
        }
      }
      handled = asks.size();
    };
  }

  void publish(const RemoteFile& f) {
    const QByteArray name = PipeProtocol::shmNameOfMapping(QStringLiteral("Shared") + f.id).toUtf8();
    ::shm_unlink(name.constData());
    const int fd = ::shm_open(name.constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(f.bytes.size())), 0);
    ASSERT_EQ(::write(fd, f.bytes.constData(), size_t(f.bytes.size())), ssize_t(f.bytes.size()));
    ::close(fd);
    published << name;
  }

  // What the helper wrote to its log below this test's home.
  QString helperLog() {
    QString text;
    QDirIterator it(home.path(), {QStringLiteral("MorvaneClipboardUtils*.log")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile f(it.next());
      if (f.open(QIODevice::ReadOnly)) text += QString::fromUtf8(f.readAll());
    }
    return text;
  }

  Home home;
  std::unique_ptr<ScriptedMaster> master;
  QProcess viewer;
  XSelectionClient paste;
  QStringList lastTargets;
  QList<QByteArray> published;
  qsizetype handled = 0;
};

QList<QString> localFilesOf(const QByteArray& uriList) {
  QList<QString> paths;
  for (const QByteArray& line : uriList.split('\n')) {
    const QByteArray uri = line.trimmed();
    if (uri.isEmpty() || uri == "copy") continue;
    paths << QUrl::fromEncoded(uri).toLocalFile();
  }
  return paths;
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Three remote files (two of one name, one of a few hundred KB) pasted as a file manager does:
// nothing is fetched until the paste, each file is asked for with its remote path, and the
// paste gets local paths holding the remote bytes. A second paste is served at once from
// the files already here, in the file managers' own form.
TEST_F(ClipboardPaste, RemoteFilesAreFetchedWhenPastedAndArriveAtTheirLocalPaths) {
  const QList<RemoteFile> files{
      {QStringLiteral("idA"), QStringLiteral("C:\\Users\\ana\\report.txt"), pseudoRandom(5000, 1)},
      {QStringLiteral("idB"), QStringLiteral("/home/bo/photo one.bin"), pseudoRandom(300000, 2)},
      {QStringLiteral("idC"), QStringLiteral("C:\\other\\report.txt"), QByteArray("second report")},
  };
  announce(files);
  ASSERT_TRUE(offered()) << "the CLIPBOARD never offered the remote files";
  for (const char* format : {"x-special/gnome-copied-files", "MorvaneRemote_DataObject"})
    EXPECT_TRUE(lastTargets.contains(QLatin1String(format))) << lastTargets.join(u' ').toStdString();
  pumpFor(300);
  EXPECT_TRUE(master->linesWith("RECLFI").isEmpty()) << "fetched before anybody pasted";
  // A format it does not offer is refused at once.
  const XSelectionClient::Answer text = paste.request(QStringLiteral("UTF8_STRING"), 5000, [] { pumpFor(10); });
  EXPECT_TRUE(text.answered && text.refused);

  const XSelectionClient::Answer first = paste.request(QStringLiteral("text/uri-list"), 30000, mainProgram(files));
  ASSERT_TRUE(first.answered) << "the paste got no answer";
  ASSERT_FALSE(first.refused);
  EXPECT_EQ(first.type, QStringLiteral("text/uri-list"));
  const QList<QString> paths = localFilesOf(first.data);
  ASSERT_EQ(paths.size(), files.size()) << first.data.toStdString();
  for (int i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].remotePath.toStdString());
    EXPECT_EQ(readAll(paths[i]), files[i].bytes);
    EXPECT_EQ(QFileInfo(paths[i]).fileName(), QFileInfo(QString(files[i].remotePath).replace(u'\\', u'/')).fileName());
  }
  EXPECT_EQ(QSet<QString>(paths.begin(), paths.end()).size(), files.size());
  const QList<QByteArray> asks = master->linesWith("RECLFI");
  ASSERT_EQ(asks.size(), files.size());
  EXPECT_EQ(asks.first(),
            QByteArray(R"({"command":"RECLFI","peer":"123456789","completepath":"C:\\Users\\ana\\report.txt","filesize":"5000"})"));

  const XSelectionClient::Answer again = paste.request(QStringLiteral("x-special/gnome-copied-files"), 10000, mainProgram(files));
  ASSERT_TRUE(again.answered && !again.refused);
  EXPECT_TRUE(again.data.startsWith("copy\n")) << again.data.toStdString();
  EXPECT_EQ(localFilesOf(again.data), paths);
  EXPECT_EQ(master->linesWith("RECLFI").size(), files.size());
  // The helper's clipboard was never taken for a copy of this computer's own.
  EXPECT_TRUE(master->linesWith("CLIPCHANGE").isEmpty());
}

// A paste of two files of which one fails on the remote side: the waiting program gets a
// refusal rather than a list with a missing file, the CLIPBOARD is given up and the reason
// is in the helper's log.
TEST_F(ClipboardPaste, APasteWhoseFileFailsIsRefusedAndTheClipboardGivenUp) {
  const QList<RemoteFile> files{
      {QStringLiteral("okA"), QStringLiteral("C:\\in\\fine.txt"), QByteArray("fine")},
      {QStringLiteral("badB"), QStringLiteral("C:\\in\\locked.txt"), QByteArray("never comes")},
  };
  announce(files);
  ASSERT_TRUE(offered());
  const XSelectionClient::Answer a = paste.request(QStringLiteral("text/uri-list"), 30000, mainProgram(files, QStringLiteral("badB")));
  ASSERT_TRUE(a.answered) << "the waiting paste was never answered";
  EXPECT_TRUE(a.refused) << a.data.toStdString();
  EXPECT_TRUE(pumpUntil([&]() { return paste.owner() == 0; }, 10000)) << "the CLIPBOARD was not given up";
  EXPECT_TRUE(pumpUntil([&]() { return helperLog().contains(QStringLiteral("paste not served, 1 of 2 files missing")); }))
      << helperLog().toStdString();
}

// Another program's copy ends the offer: the helper goes, and the next remote copy is
// offered by a new helper.
TEST_F(ClipboardPaste, AnotherProgramsCopyEndsTheOffer) {
  const QList<RemoteFile> first{{QStringLiteral("c1"), QStringLiteral("C:\\a.txt"), QByteArray("a")}};
  announce(first);
  ASSERT_TRUE(offered());
  ASSERT_TRUE(paste.own({{QStringLiteral("UTF8_STRING"), QByteArray("copied in another program")}}));
  EXPECT_TRUE(pumpUntil([&]() { return helperLog().contains(QStringLiteral("another program took the clipboard")); }))
      << helperLog().toStdString();
  const QList<RemoteFile> second{{QStringLiteral("c2"), QStringLiteral("C:\\b.txt"), QByteArray("bee")}};
  announce(second);
  ASSERT_TRUE(offered());
  const XSelectionClient::Answer a = paste.request(QStringLiteral("text/uri-list"), 30000, mainProgram(second));
  ASSERT_TRUE(a.answered && !a.refused);
  ASSERT_EQ(localFilesOf(a.data).size(), 1);
  EXPECT_EQ(readAll(localFilesOf(a.data).first()), QByteArray("bee"));
}

}  // namespace
