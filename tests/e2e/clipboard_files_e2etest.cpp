// Files copied on the host are pasted on the controller's desktop, as two people would do it:
// the host's user copies files in a file manager (this test's program on the host's display
// offering them on the CLIPBOARD as file managers do), the controller's user pastes them into
// a file manager of their own (this test's program on the controller's display asking for
// "text/uri-list"). Between the two run the real programs: the host's file-transfer viewer
// reports the copy, the main programs carry it, the controller's file-transfer viewer starts
// the clipboard helper the main program carries, and the helper has the files fetched from the
// host when the paste asks. The pasted paths hold the host's bytes. The other way round the
// same programs run on the other sides: the controller's copy goes across when its user comes
// back to the viewer, and the host's paste has the files fetched from the controller.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "tests/e2e/session_driver.h"
#include "tests/e2e/transfer_driver.h"
#include "tests/support/x_selection_client.h"

namespace {

using e2e::DisplayDriver;
using e2e::TopLevel;
using testsupport::XSelectionClient;

// What a file manager offers on the CLIPBOARD for copied files: "text/uri-list", the file
// managers' own "x-special/gnome-copied-files" and the paths as text.
QList<XSelectionClient::Offer> fileManagerCopy(const QStringList& paths) {
  QByteArray uris, gnomeList = "copy", text;
  for (const QString& p : paths) {
    const QByteArray uri = QUrl::fromLocalFile(p).toEncoded();
    uris += uri + "\r\n";
    gnomeList += "\n" + uri;
    text += (text.isEmpty() ? "" : "\n") + p.toUtf8();
  }
  return {{QStringLiteral("text/uri-list"), uris},
          {QStringLiteral("x-special/gnome-copied-files"), gnomeList},
          {QStringLiteral("UTF8_STRING"), text}};
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The lines of an installation's logs about the clipboard's files, for a failure's message.
std::string clipboardLogLines(const e2e::Installation& installation) {
  QString out;
  QDirIterator it(installation.home(), {QStringLiteral("*.log"), QStringLiteral("*.txt")}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (!f.open(QIODevice::ReadOnly)) continue;
    // The file transfer's own log tells every step of a fetch: all of it.
    const bool transferLog = QFileInfo(f.fileName()).fileName().startsWith(QStringLiteral("MRTC_FileTr"));
    for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n'))
      if (transferLog || line.contains(QStringLiteral("RequestFile")) || line.contains(QStringLiteral("CLIP"), Qt::CaseInsensitive) ||
          line.contains(QStringLiteral("RECLFI")) || line.contains(QStringLiteral("INFOCLPRD")))
        out += QFileInfo(f.fileName()).fileName() + ": " + line + u'\n';
  }
  return out.toStdString();
}

class ClipboardFiles : public e2e::PairTest {};

// Two files copied on the host (one of a few MB) are offered on the controller's clipboard
// while the viewer is in front; the paste there waits for them and gets local paths holding
// the host's bytes, under the host's file names.
TEST_F(ClipboardFiles, FilesCopiedOnTheHostArePastedOnTheController) {
  DisplayDriver host(pair().host().display().display());
  DisplayDriver ctrl(pair().controller().display().display());
  ASSERT_TRUE(host.ok() && ctrl.ok()) << "the displays have no XTest";
  std::string why;
  const std::optional<TopLevel> viewer = e2e::openSession(pair(), host, ctrl, &viewer_, &why);
  ASSERT_TRUE(viewer) << why;

  const QString hostRoot = pair().host().home() + "/clip-host";
  QDir(hostRoot).removeRecursively();
  ASSERT_TRUE(e2e::writeTree(hostRoot, "copied", {{"notes one.txt", 4000}, {"large.bin", 3 * 1024 * 1024 + 5}}, 7));
  if (const auto user = testsupport::ordinaryUser()) {
    ASSERT_TRUE(testsupport::giveTreeTo(hostRoot, *user));
  }
  const QStringList sources{hostRoot + "/copied/notes one.txt", hostRoot + "/copied/large.bin"};

  XSelectionClient hostCopy(pair().host().display().display());
  XSelectionClient ctrlPaste(pair().controller().display().display());
  ASSERT_TRUE(hostCopy.ok() && ctrlPaste.ok());
  const auto pump = [&] {
    hostCopy.serve();
    e2e::pollUntil([] { return false; }, 20, 20);
  };

  // The copy is offered on the controller's side once it came across; tried again when it
  // did not, bounded.
  bool offered = false;
  QStringList formats;
  for (int attempt = 0; attempt < 4 && !offered; ++attempt) {
    ctrl.raise(viewer->id);
    ctrl.focus(viewer->id);
    ASSERT_TRUE(hostCopy.own(fileManagerCopy(sources))) << "the test cannot take the host's clipboard";
    offered = e2e::pollUntil([&] {
      hostCopy.serve();
      formats = ctrlPaste.targets(300, pump);
      return formats.contains(QStringLiteral("text/uri-list"));
    }, 8000, 100);
  }
  ASSERT_TRUE(offered) << "the controller's clipboard offers " << formats.join(u' ').toStdString() << "\n"
                       << pair().controller().diagnostics() << "\n"
                       << pair().host().diagnostics();

  const XSelectionClient::Answer pasted = ctrlPaste.request(QStringLiteral("text/uri-list"), 120000, pump);
  ASSERT_TRUE(pasted.answered) << "the paste got no answer (controller " << pair().controllerId().toStdString()
                               << ", host " << pair().hostId().toStdString() << ")\n"
                               << clipboardLogLines(pair().controller()) << clipboardLogLines(pair().host())
                               << pair().controller().diagnostics();
  ASSERT_FALSE(pasted.refused) << "the paste was refused\n"
                               << pair().controller().diagnostics() << "\n"
                               << pair().host().diagnostics();
  QStringList pastedPaths;
  for (const QByteArray& line : pasted.data.split('\n'))
    if (!line.trimmed().isEmpty()) pastedPaths << QUrl::fromEncoded(line.trimmed()).toLocalFile();
  ASSERT_EQ(pastedPaths.size(), sources.size()) << pasted.data.toStdString();
  for (int i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(sources[i].toStdString());
    EXPECT_EQ(QFileInfo(pastedPaths[i]).fileName(), QFileInfo(sources[i]).fileName());
    EXPECT_NE(QFileInfo(pastedPaths[i]).absolutePath(), QFileInfo(sources[i]).absolutePath());
    const QByteArray got = readAll(pastedPaths[i]);
    EXPECT_EQ(got.size(), QFileInfo(sources[i]).size());
    EXPECT_TRUE(got == readAll(sources[i])) << "the pasted file holds other bytes";
  }
}

// Two files copied on the controller while another window has the keyboard go across when the
// controller's user comes back to the viewer; a paste on the host's desktop then gets local
// paths holding the controller's bytes, under the controller's file names.
TEST_F(ClipboardFiles, FilesCopiedOnTheControllerArePastedOnTheHost) {
  DisplayDriver host(pair().host().display().display());
  DisplayDriver ctrl(pair().controller().display().display());
  ASSERT_TRUE(host.ok() && ctrl.ok()) << "the displays have no XTest";
  std::string why;
  const std::optional<TopLevel> viewer = e2e::openSession(pair(), host, ctrl, &viewer_, &why);
  ASSERT_TRUE(viewer) << why;

  const QString ctrlRoot = pair().controller().home() + "/clip-ctrl";
  QDir(ctrlRoot).removeRecursively();
  ASSERT_TRUE(e2e::writeTree(ctrlRoot, "copied", {{"plan b.txt", 6000}, {"image.raw", 2 * 1024 * 1024 + 11}}, 11));
  if (const auto user = testsupport::ordinaryUser()) {
    ASSERT_TRUE(testsupport::giveTreeTo(ctrlRoot, *user));
  }
  const QStringList sources{ctrlRoot + "/copied/plan b.txt", ctrlRoot + "/copied/image.raw"};

  // The controller's file manager: a window of its own that has the keyboard while it copies.
  const QRect screen = ctrl.screen();
  e2e::PatternWindow fileManager(pair().controller().display().display(),
                                 QRect(screen.width() - 220, screen.height() - 160, 200, 140));
  XSelectionClient ctrlCopy(pair().controller().display().display());
  XSelectionClient hostPaste(pair().host().display().display());
  ASSERT_TRUE(fileManager.ok() && ctrlCopy.ok() && hostPaste.ok());
  const auto pump = [&] {
    ctrlCopy.serve();
    e2e::pollUntil([] { return false; }, 20, 20);
  };

  // Copied in the file manager, then back in the viewer: the host's clipboard offers the
  // files. Tried again when it did not, bounded.
  bool offered = false;
  QStringList formats;
  for (int attempt = 0; attempt < 4 && !offered; ++attempt) {
    fileManager.raiseAndFocus();
    ASSERT_TRUE(ctrlCopy.own(fileManagerCopy(sources))) << "the test cannot take the controller's clipboard";
    // The controller's file-transfer viewer reads the copy (it asks the owner for the list).
    e2e::pollUntil([&] {
      ctrlCopy.serve();
      return false;
    }, 1500, 50);
    ctrl.raise(viewer->id);
    ctrl.focus(viewer->id);
    offered = e2e::pollUntil([&] {
      ctrlCopy.serve();
      formats = hostPaste.targets(300, pump);
      return formats.contains(QStringLiteral("text/uri-list"));
    }, 8000, 100);
  }
  ASSERT_TRUE(offered) << "the host's clipboard offers " << formats.join(u' ').toStdString() << "\n"
                       << clipboardLogLines(pair().controller()) << clipboardLogLines(pair().host())
                       << pair().controller().diagnostics() << "\n"
                       << pair().host().diagnostics();

  const XSelectionClient::Answer pasted = hostPaste.request(QStringLiteral("text/uri-list"), 120000, pump);
  ASSERT_TRUE(pasted.answered) << "the paste got no answer (controller " << pair().controllerId().toStdString()
                               << ", host " << pair().hostId().toStdString() << ")\n"
                               << clipboardLogLines(pair().controller()) << clipboardLogLines(pair().host())
                               << pair().host().diagnostics();
  ASSERT_FALSE(pasted.refused) << "the paste was refused\n"
                               << clipboardLogLines(pair().controller()) << clipboardLogLines(pair().host())
                               << pair().controller().diagnostics() << "\n"
                               << pair().host().diagnostics();
  QStringList pastedPaths;
  for (const QByteArray& line : pasted.data.split('\n'))
    if (!line.trimmed().isEmpty()) pastedPaths << QUrl::fromEncoded(line.trimmed()).toLocalFile();
  ASSERT_EQ(pastedPaths.size(), sources.size()) << pasted.data.toStdString();
  for (int i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(sources[i].toStdString());
    EXPECT_EQ(QFileInfo(pastedPaths[i]).fileName(), QFileInfo(sources[i]).fileName());
    EXPECT_NE(QFileInfo(pastedPaths[i]).absolutePath(), QFileInfo(sources[i]).absolutePath());
    const QByteArray got = readAll(pastedPaths[i]);
    EXPECT_EQ(got.size(), QFileInfo(sources[i]).size());
    EXPECT_TRUE(got == readAll(sources[i])) << "the pasted file holds other bytes";
  }
}

}  // namespace
