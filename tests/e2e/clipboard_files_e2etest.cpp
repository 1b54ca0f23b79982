// Files copied on the host are pasted on the controller's desktop, as two people would do it:
// the host's user copies files in a file manager (this test's program on the host's display
// offering them on the CLIPBOARD as file managers do), the controller's user pastes them into
// a file manager of their own (this test's program on the controller's display asking for
// "text/uri-list"). Between the two run the real programs: the host's file-transfer viewer
// reports the copy, the main programs carry it, the controller's file-transfer viewer starts
// the clipboard helper the main program carries, and the helper has the files fetched from the
// host when the paste asks. The pasted paths hold the host's bytes.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "tests/e2e/session_driver.h"
#include "tests/e2e/transfer_driver.h"
#include "tests/platform/helpers/clipboardutils/x_paste_client.h"

namespace {

using e2e::DisplayDriver;
using e2e::TopLevel;

// A file manager's copy on one display: owns the CLIPBOARD with the files as "text/uri-list",
// the file managers' "x-special/gnome-copied-files" and their paths as text, answered while
// serve() runs.
class FileManagerCopy {
 public:
  explicit FileManagerCopy(const QString& display) : display_(XOpenDisplay(display.toLatin1().constData())) {
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    targets_ = XInternAtom(display_, "TARGETS", False);
    uriList_ = XInternAtom(display_, "text/uri-list", False);
    gnome_ = XInternAtom(display_, "x-special/gnome-copied-files", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
  }
  ~FileManagerCopy() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  FileManagerCopy(const FileManagerCopy&) = delete;
  FileManagerCopy& operator=(const FileManagerCopy&) = delete;

  bool ok() const { return display_ != nullptr; }

  bool copy(const QStringList& paths) {
    uris_.clear();
    gnomeList_ = "copy";
    text_.clear();
    for (const QString& p : paths) {
      const QByteArray uri = QUrl::fromLocalFile(p).toEncoded();
      uris_ += uri + "\r\n";
      gnomeList_ += "\n" + uri;
      text_ += (text_.isEmpty() ? "" : "\n") + p.toUtf8();
    }
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    XSync(display_, False);
    return XGetSelectionOwner(display_, clipboard_) == window_;
  }

  void serve() {
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type != SelectionRequest) continue;
      const XSelectionRequestEvent& r = e.xselectionrequest;
      XSelectionEvent answer{};
      answer.type = SelectionNotify;
      answer.requestor = r.requestor;
      answer.selection = r.selection;
      answer.target = r.target;
      answer.time = r.time;
      answer.property = None;
      const Atom property = r.property ? r.property : r.target;
      const QByteArray* data = r.target == uriList_ ? &uris_ : r.target == gnome_ ? &gnomeList_ : r.target == utf8_ ? &text_ : nullptr;
      if (r.target == targets_) {
        const Atom offered[] = {targets_, uriList_, gnome_, utf8_};
        XChangeProperty(display_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 4);
        answer.property = property;
      } else if (data) {
        XChangeProperty(display_, r.requestor, property, r.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data->constData()), int(data->size()));
        answer.property = property;
      }
      XSendEvent(display_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
      XFlush(display_);
    }
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  Atom clipboard_ = 0, targets_ = 0, uriList_ = 0, gnome_ = 0, utf8_ = 0;
  QByteArray uris_, gnomeList_, text_;
};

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
    for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n'))
      if (line.contains(QStringLiteral("RequestFile")) || line.contains(QStringLiteral("CLIP"), Qt::CaseInsensitive) ||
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

  FileManagerCopy hostCopy(pair().host().display().display());
  testsupport::XPasteClient ctrlPaste(pair().controller().display().display());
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
    ASSERT_TRUE(hostCopy.copy(sources)) << "the test cannot take the host's clipboard";
    offered = e2e::pollUntil([&] {
      hostCopy.serve();
      formats = ctrlPaste.targets(300, pump);
      return formats.contains(QStringLiteral("text/uri-list"));
    }, 8000, 100);
  }
  ASSERT_TRUE(offered) << "the controller's clipboard offers " << formats.join(u' ').toStdString() << "\n"
                       << pair().controller().diagnostics() << "\n"
                       << pair().host().diagnostics();

  const testsupport::XPasteClient::Answer pasted = ctrlPaste.convert(QStringLiteral("text/uri-list"), 120000, pump);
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

}  // namespace
