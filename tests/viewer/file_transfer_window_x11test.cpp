// The viewer's file-transfer window on an X server against a real host: a host-side session
// component with its file transfer talks over the real engine library (ICE pinned to
// 127.0.0.1) to the viewer-side session component, its file transfer and a real viewer
// control, which feeds the window's remote pane. Through the window's own buttons a folder
// tree with nested folders goes to the host and comes back; every row reaches 100 % and
// "Completed", the counters of each finished batch match its bytes and the status ends at
// "Transfer Completed". A folder whose name is already at the destination (with a nested
// file that would be replaced) asks first in both directions, and No leaves everything as
// it was. A PNG of the window goes into build/screenshots/.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "engine/core/file_list_browser.h"
#include "engine/core/file_list_lines.h"
#include "engine/core/kovr_binding.h"
#include "engine/core/webrtc_client.h"
#include "engine/session/control_connected.h"
#include "engine/session/desktop_control.h"
#include "engine/session/win_viewer.h"
#include "platform/display/display_backend_fake.h"
#include "tests/support/session_rig.h"
#include "tests/viewer/viewer_test_support.h"
#include "viewer/file_transfer_window.h"
#include "viewer/viewer_globals.h"

#include <sys/stat.h>

namespace {

const QString kHostId = testsupport::kRigHostId;
const QString kViewerId = testsupport::kRigControllerId;
constexpr int kWaitMs = 60000;

QString wire(const QString& local) { return DriveMapLocalToWire(local); }

bool writeFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// Relative path -> MD5 of every file below a folder.
QMap<QString, QByteArray> filesOf(const QString& folder) {
  QMap<QString, QByteArray> files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    files.insert(QDir(folder).relativeFilePath(path),
                 QCryptographicHash::hash(readFile(path), QCryptographicHash::Md5));
  }
  return files;
}

class FileTransferWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString missing = testsupport::EngineLibraryMissing();
    if (!missing.isEmpty()) FAIL() << missing.toStdString();
    if (qEnvironmentVariableIsEmpty("DISPLAY")) FAIL() << "no X server";
    qputenv("QT_QPA_PLATFORM", "xcb");
    viewertest::guiApp();
    ::umask(022);
    ASSERT_TRUE(root.isValid());
    qputenv("MORVANE_HOME", QFile::encodeName(root.path() + "/home"));
    hostDir = root.path() + "/host";
    localDir = root.path() + "/local";
    QDir().mkpath(hostDir);
    QDir().mkpath(localDir);

    TViewerGlobals& g = GV_Viewer();
    g.GV_IdHost = kHostId;
    g.GV_MyID = kViewerId;
    g.GV_Device = "PC";
    g.GV_LogsFolder = root.path() + "/logs";
    g.GV_DesktopFolder = localDir;
    GV_ViewerSession().lastPath = localDir;
    GV_ViewerSession().hostLastDirectory = wire(hostDir);

    testsupport::SessionRigOptions options;
    options.host.display = std::make_shared<TFakeDisplayBackend>();
    options.controller.display = std::make_shared<TFakeDisplayBackend>();
    options.fileTransfer = TMRTCFileTransfer::TTimings{};
    options.tempRoot = root.path();
    rig = std::make_unique<testsupport::SessionRig>(options);
    host = rig->host.get();
    viewerSide = rig->controller.get();
    viewer = std::make_shared<TMRTCWinViewer>();
    viewer->HostPC().setDevice("PC");
    viewer->HostPC().setPCDescription("Build machine");
    viewer->HostPC().setIpAddressLan("127.0.0.1");
    ASSERT_TRUE(openSession()) << "the session did not open on loopback";

    TFileTrasferForm::THooks hooks;
    hooks.ask = [this](const QString&, const QString& text, int) {
      questions << text;
      return answer;
    };
    hooks.warn = [this](const QString&, const QString& text) { questions << text; };
    hooks.updateLocalLastDirectory = [this](const QString& dir) { localStored << dir; };
    hooks.updateRemoteLastDirectory = [this](const QString& dir) { remoteStored << dir; };
    form = std::make_unique<TFileTrasferForm>(nullptr, viewerSide->control.get(), viewer.get(), hooks);
    form->InitializeComponents();
    watchCounters();
    form->show();
    ASSERT_TRUE(run([&] { return form->RFileExplorer()->Directory() == wire(hostDir); }))
        << "the host's folder is not shown";
  }
  void TearDown() override {
    form.reset();
    host = viewerSide = nullptr;
    rig.reset();
    viewer.reset();
    qunsetenv("MORVANE_HOME");
  }

  bool run(const std::function<bool()>& done, int ms = kWaitMs) { return rig->waitFor(done, ms); }
  // The host has registered the viewer's side as its controller, with the right to files;
  // no screen is streamed.
  bool openSession() {
    TPeerValues values = testsupport::RigPeerValues();
    values.ShareFiles = true;
    return rig->open(values, values, viewer, std::chrono::milliseconds(kWaitMs));
  }
  // Wraps the window's completion event: the counters just before an end that closes the
  // totals are those of one finished batch.
  void watchCounters() {
    TMRTCFileTransfer* t = viewerSide->transfer.get();
    auto inner = t->OnFileComplete;
    t->OnFileComplete = [this, inner](const QString& idFile, const QString& idHost, int64_t fileSize,
                                      const QString& FileName, int32_t attr, TMRTCFileTrasnferStatus status,
                                      int32_t attempt) {
      const TFileTransferQueue::TCounters before = form->Queue()->Counters();
      inner(idFile, idHost, fileSize, FileName, attr, status, attempt);
      if (form->Queue()->TransferStatus() == CT_FileTrasferStatus::Completed &&
          form->Queue()->Counters().fileToSend + form->Queue()->Counters().fileToReceive == 0 &&
          (before.fileToSend + before.fileToReceive) > 0)
        batches.append(before);
    };
  }
  void showRemote(const QString& localFolderOnHost) {
    form->SetRemotePath(wire(localFolderOnHost));
    form->ED_PathKeyPress();
  }
  bool remoteShowsDrives() {
    return run([&] {
      TMRTCFilesExplorer* e = form->RFileExplorer();
      for (int i = 0; i < e->topLevelItemCount(); ++i)
        if (e->topLevelItem(i)->data(0, TMRTCFilesExplorer::RoleKind).toString() == "drv") return true;
      return false;
    }, 20000);
  }
  bool remoteShows(const QString& name) {
    return run([&] { return form->RFileExplorer()->findRow(name) != nullptr; }, 20000);
  }
  bool allRowsCompleted(int count) {
    QTreeWidget* list = form->Queue()->GetListFile();
    if (list->topLevelItemCount() != count) return false;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (list->topLevelItem(i)->text(TFileTransferQueue::ColStatus) != "C" ||
          list->topLevelItem(i)->text(TFileTransferQueue::ColPercent) != "100")
        return false;
    return form->Queue()->Label("LAb_Status")->text().endsWith("Transfer Completed");
  }
  std::string rowsText() {
    QStringList out{form->Queue()->Label("LAb_Status")->text()};
    QTreeWidget* list = form->Queue()->GetListFile();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      QStringList cells;
      for (int c = 0; c < TFileTransferQueue::ColumnCount; ++c) cells << list->topLevelItem(i)->text(c);
      out << cells.join(" | ");
    }
    return out.join("\n").toStdString();
  }
  // The batches since the last look: files and bytes, sent or received.
  std::pair<int, int64_t> takeBatches(bool sending) {
    int files = 0;
    int64_t bytes = 0;
    for (const TFileTransferQueue::TCounters& b : batches) {
      if (sending) {
        EXPECT_EQ(b.fileToSendCompleted + 1, b.fileToSend);
        EXPECT_EQ(b.BytesSended, b.TotalByteToSend) << "the bytes sent do not add up to the files'";
        files += b.fileToSend;
        bytes += b.TotalByteToSend;
      } else {
        EXPECT_EQ(b.fileToReceiveCompleted + 1, b.fileToReceive);
        EXPECT_EQ(b.bytesReceived, b.TotalByteToReceive) << "the bytes received do not add up to the files'";
        files += b.fileToReceive;
        bytes += b.TotalByteToReceive;
      }
    }
    batches.clear();
    return {files, bytes};
  }

  QTemporaryDir root;
  QString hostDir, localDir;
  std::unique_ptr<testsupport::SessionRig> rig;
  testsupport::SessionRigSide* host = nullptr;        // the rig's host side
  testsupport::SessionRigSide* viewerSide = nullptr;  // the rig's controller side: the viewer's
  std::shared_ptr<TMRTCWinViewer> viewer;
  std::unique_ptr<TFileTrasferForm> form;
  QStringList questions, localStored, remoteStored;
  bool answer = false;
  QList<TFileTransferQueue::TCounters> batches;
};

TEST_F(FileTransferWindow, CopiesAFolderTreeBothWaysWithRowsAndCountersComplete) {
  const QString src = localDir + "/src";
  const QMap<QString, QByteArray> tree = {{"Tree/readme.txt", QByteArray(70000, 'r')},
                                          {"Tree/empty.bin", QByteArray()},
                                          {"Tree/sub/inner.bin", QByteArray(300000, '\x5a')},
                                          {"Tree/sub/deeper/last.txt", QByteArray("nested\n")}};
  int64_t treeBytes = 0;
  for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
    ASSERT_TRUE(writeFile(src + "/" + it.key(), it.value()));
    treeBytes += it.value().size();
  }

  // Upload: the local folder's "Tree" into the host folder shown.
  form->SetLocalPath(src);
  form->SelectLocal({"Tree"});
  form->findChild<QPushButton*>("scGPCharGlyphButton_SendFiles")->click();
  ASSERT_TRUE(run([&] { return allRowsCompleted(int(tree.size())); }))
      << rowsText();
  EXPECT_EQ(filesOf(hostDir + "/Tree"), filesOf(src + "/Tree"));
  const auto [sentFiles, sentBytes] = takeBatches(true);
  EXPECT_EQ(sentFiles, tree.size());
  EXPECT_EQ(sentBytes, treeBytes);

  // Download: the host's "Tree" into an empty local folder.
  QDir().mkpath(localDir + "/back");
  form->SetLocalPath(localDir + "/back");
  form->scGPCharGlyphButton3Click();
  ASSERT_TRUE(remoteShows("Tree"));
  form->RFileExplorer()->clearSelection();
  form->RFileExplorer()->findRow("Tree")->setSelected(true);
  form->findChild<QPushButton*>("scGPCharGlyphButton_ReceiveFiles")->click();
  ASSERT_TRUE(run([&] { return allRowsCompleted(int(2 * tree.size())); }))
      << rowsText();
  EXPECT_EQ(filesOf(localDir + "/back/Tree"), filesOf(src + "/Tree"));
  const auto [receivedFiles, receivedBytes] = takeBatches(false);
  EXPECT_EQ(receivedFiles, tree.size());
  EXPECT_EQ(receivedBytes, treeBytes);
  EXPECT_TRUE(questions.isEmpty()) << "asked without anything to overwrite: " << questions.join(" | ").toStdString();
  const QString shots = qEnvironmentVariable("MORVANE_BUILD_DIR", QDir::currentPath()) + "/screenshots";
  QDir().mkpath(shots);
  EXPECT_TRUE(form->grab().save(shots + "/file_transfer_window.png"));
  const TFileTransferQueue::TCounters end = form->Queue()->Counters();
  EXPECT_EQ(end.fileToSend + end.fileToReceive + end.BytesSended + end.bytesReceived, 0);
}

// The host's folder typed as the host itself writes it lists as that folder; a file sent there
// that the host never takes up ends with a row that says why.
TEST_F(FileTransferWindow, AHostFolderTypedInTheHostsFormListsAndAnUnansweredFileSaysWhy) {
  ASSERT_TRUE(writeFile(hostDir + "/seen.txt", "seen"));
  form->SetRemotePath(hostDir);
  form->ED_PathKeyPress();
  ASSERT_TRUE(remoteShows("seen.txt")) << "the folder typed as /... did not list";

  // A host whose file transfer is gone answers no offer.
  host->control->SetFileTransfer(nullptr);
  TMRTCFileTransfer::TTimings t = viewerSide->transfer->Timings();
  t.offerAnswerMs = 1500;
  viewerSide->transfer->SetTimings(t);
  ASSERT_TRUE(writeFile(localDir + "/one/lone.bin", QByteArray(5000, 'l')));
  form->SetLocalPath(localDir + "/one");
  form->SelectLocal({"lone.bin"});
  form->findChild<QPushButton*>("scGPCharGlyphButton_SendFiles")->click();
  QTreeWidget* list = form->Queue()->GetListFile();
  ASSERT_TRUE(run([&] {
    return list->topLevelItemCount() == 1 && list->topLevelItem(0)->text(TFileTransferQueue::ColStatus) == "E";
  }, 30000)) << rowsText();
  EXPECT_EQ(list->topLevelItem(0)->text(TFileTransferQueue::ColState), " Error: no answer in 1.5 s") << rowsText();
}

TEST_F(FileTransferWindow, AFolderOverANestedFileAsksFirstInBothDirections) {
  ASSERT_TRUE(writeFile(localDir + "/src/Tree/sub/inner.txt", "new"));
  ASSERT_TRUE(writeFile(hostDir + "/Tree/sub/inner.txt", "old on the host"));
  ASSERT_TRUE(writeFile(localDir + "/back/Tree/sub/inner.txt", "old here"));
  form->scGPCharGlyphButton3Click();
  ASSERT_TRUE(remoteShows("Tree"));

  // Upload answered No: nothing goes.
  form->SetLocalPath(localDir + "/src");
  form->SelectLocal({"Tree"});
  answer = false;
  form->scGPCharGlyphButton_SendFilesClick();
  ASSERT_EQ(questions.size(), 1);
  EXPECT_TRUE(questions.last().contains("already exist in the target directory"));
  EXPECT_EQ(form->Queue()->GetListFile()->topLevelItemCount(), 0);
  EXPECT_EQ(viewerSide->transfer->NumFileInQueue(), 0);

  // Download answered No: nothing is asked for.
  form->SetLocalPath(localDir + "/back");
  form->RFileExplorer()->clearSelection();
  form->RFileExplorer()->findRow("Tree")->setSelected(true);
  form->scGPCharGlyphButton_ReceiveFilesClick();
  ASSERT_EQ(questions.size(), 2);
  EXPECT_TRUE(questions.last().contains("already exist in the destination directory"));
  EXPECT_EQ(form->Queue()->GetListFile()->topLevelItemCount(), 0);

  // Upload answered Yes: the nested file on the host is replaced.
  form->SetLocalPath(localDir + "/src");
  form->SelectLocal({"Tree"});
  answer = true;
  form->scGPCharGlyphButton_SendFilesClick();
  EXPECT_EQ(questions.size(), 3);
  ASSERT_TRUE(run([&] { return allRowsCompleted(1); }));
  EXPECT_EQ(readFile(hostDir + "/Tree/sub/inner.txt"), "new");
  EXPECT_EQ(readFile(localDir + "/back/Tree/sub/inner.txt"), "old here");
}

TEST_F(FileTransferWindow, PanesMoveThroughFoldersAndRememberTheLastOnes) {
  QDir().mkpath(hostDir + "/inner");
  const QString host = wire(hostDir) + "\\", inner = wire(hostDir + "/inner") + "\\";
  form->scGPCharGlyphButton3Click();
  ASSERT_TRUE(remoteShows("inner"));

  // The first folder was asked for by its path, so it is no step of the history.
  ASSERT_TRUE(form->HistoryPath().isEmpty());
  // Double-clicked folders and Parent are steps; with one step Previous does nothing.
  emit form->RFileExplorer()->itemDoubleClicked(form->RFileExplorer()->findRow("inner"), 0);
  EXPECT_EQ(form->RemotePathText(), inner);
  form->scGPCharGlyphButton2Click();
  EXPECT_EQ(form->RemotePathText(), inner);
  form->scGPCharGlyphButton1Click();
  EXPECT_EQ(form->HistoryPath(), (QStringList{inner, host}));
  EXPECT_EQ(remoteStored, (QStringList{inner, host})) << "the host's last folder is not kept";
  form->scGPCharGlyphButton2Click();
  EXPECT_EQ(form->RemotePathText(), inner);
  EXPECT_EQ(form->HistoryPath(), QStringList{inner});
  ASSERT_TRUE(run([&] { return form->RFileExplorer()->Directory() == inner; }));

  // Home shows the host's drives; an upload then has no target.
  form->scGPCharGlyphButton_HomeFrFileRemoteClick();
  EXPECT_TRUE(form->RemotePathText().isEmpty());
  ASSERT_TRUE(remoteShowsDrives());
  ASSERT_TRUE(writeFile(localDir + "/a.txt", "a"));
  form->SetLocalPath(localDir);
  form->SelectLocal({"a.txt"});
  form->scGPCharGlyphButton_SendFilesClick();
  ASSERT_EQ(questions, QStringList{"Please select target path"});

  // A target but nothing selected.
  showRemote(hostDir);
  ASSERT_TRUE(run([&] { return form->RFileExplorer()->Directory() == wire(hostDir); }));
  form->SelectLocal({});
  form->scGPCharGlyphButton_SendFilesClick();
  EXPECT_EQ(questions.last(), "Please select at least one item to transfer");
  EXPECT_EQ(form->Queue()->GetListFile()->topLevelItemCount(), 0);
  EXPECT_EQ(viewerSide->transfer->NumFileInQueue(), 0);

  // The local pane remembers folders, not the file-system root that stands for the drives.
  localStored.clear();
  form->SetLocalPath("/");
  form->SetLocalPath(localDir);
  EXPECT_EQ(localStored, QStringList{localDir});
  form->scGPCharGlyphButton_PreviousFolderClick();
  EXPECT_EQ(form->LocalPath(), "/");
  EXPECT_EQ(localStored, QStringList{localDir});
}

}  // namespace
