#pragma once
// The controller's user at the viewer's toolbar and in its file-transfer window, through the
// display only (XTest clicks and keys at the places the windows draw their controls), and the
// folder trees a transfer is checked with.
// Include after every Qt header: Xlib's macros clash with Qt's names.

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMap>

#include "tests/e2e/display_driver.h"

namespace e2e {

// The buttons of the viewer's toolbar for a desktop host, top to bottom.
enum class ViewerButton {
  SendCtrlAltDel = 0,
  TransferFiles,
  AddressBook,
  Maintenance,
  Update,
  FitScreen,
  Chat,
  Screenshot,
  Recording
};

// Opens the toolbar from its menu button and presses `button`, one of those that fold the
// toolbar away again themselves (the chat, the transfer window, the recording). The viewer's top
// right corner holds the full-screen button; the menu button sits 5 pixels below it at the right
// edge, and the toolbar slides out beside it from the same height: a column of 32-pixel buttons,
// 2 apart, inside a 1-pixel frame and 4 pixels of margin, along the viewer's right edge.
inline void openViewerToolbarButton(DisplayDriver& display, Window viewer, ViewerButton button) {
  const auto w = display.window(viewer);
  if (!w) return;
  display.raise(viewer);
  display.focus(viewer);
  const QRect r = w->rect;
  constexpr int kEdge = 32, kColumn = 42, kBelowFullScreen = 5;
  const int top = r.top() + kEdge + kBelowFullScreen;
  display.click(QPoint(r.right() - kEdge / 2, top + kEdge / 2));
  pollUntil([] { return false; }, 400);
  display.click(QPoint(r.right() - kColumn / 2, top + 1 + 4 + int(button) * (kEdge + 2) + kEdge / 2));
}

// The viewer's file-transfer window: this computer's folder on the left, the host's on the
// right (its paths in the host's drive form, "C:\tmp\..."), Upload (">>") and Download ("<<")
// between them, the queue below. Places are measured from the window's corners as it lays
// itself out.
class TransferWindow {
 public:
  TransferWindow(DisplayDriver& display, TopLevel window) : display_(display), window_(std::move(window)) {}

  Window id() const { return window_.id; }
  QRect rect() const { return window_.rect; }

  // Typed into the path box of a side and confirmed with Enter, as a person goes to a folder.
  void showLocalFolder(const QString& path) { typeInto(QPoint(70, 96), path); }
  void showRemoteFolder(const QString& path) { typeInto(QPoint(window_.rect.width() - 425, 96), path); }
  // Clicks the first entry below ".." of a side (a folder shows its single entry there): the
  // middle of the second row, below the path bar with its image buttons and the list's header.
  void selectFirstLocalEntry() { clickAt(QPoint(40, 168)); }
  void selectFirstRemoteEntry() { clickAt(QPoint(window_.rect.width() - 450, 166)); }
  void upload() { clickAt(QPoint(window_.rect.width() / 2, 263)); }
  void download() { clickAt(QPoint(window_.rect.width() / 2, 235)); }

 private:
  void front() {
    if (const auto now = display_.window(window_.id)) window_ = *now;
    display_.raise(window_.id);
    display_.focus(window_.id);
  }
  void clickAt(QPoint inWindow) {
    front();
    display_.click(window_.rect.topLeft() + inWindow);
  }
  void typeInto(QPoint inWindow, const QString& text) {
    clickAt(inWindow);
    display_.chord(XK_Control_L, XK_a);
    display_.type(text);
    display_.tap(XK_Return);
  }

  DisplayDriver& display_;
  TopLevel window_;
};

// The host's form of a path of this machine ("/tmp/a" -> "C:\tmp\a").
inline QString hostDrivePath(const QString& local) { return "C:" + QString(local).replace(u'/', u'\\'); }

// Every file and folder below `root`, by relative path: a folder as "/", a file as its size
// and SHA-256.
inline QMap<QString, QString> treeOf(const QString& root) {
  QMap<QString, QString> tree;
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info(path);
    const QString relative = QDir(root).relativeFilePath(path);
    if (info.isDir()) {
      tree.insert(relative, QStringLiteral("/"));
      continue;
    }
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (f.open(QIODevice::ReadOnly)) hash.addData(&f);
    tree.insert(relative, QString::number(info.size()) + " " + QString::fromLatin1(hash.result().toHex()));
  }
  return tree;
}

// A file of a tree to write: its path below the tree's folder and its size.
struct TreeFile {
  QString path;
  qint64 size;
};

// Writes `files` below `root`/`name`, each file's bytes pseudo-random from `seed` and its size
// (no two trees of different seeds carry the same data, and none of it compresses).
inline bool writeTree(const QString& root, const QString& name, const QList<TreeFile>& files, int seed) {
  const QString top = root + "/" + name;
  for (const TreeFile& item : files) {
    const QString path = top + "/" + item.path;
    if (!QDir().mkpath(QFileInfo(path).path())) return false;
    QByteArray data(item.size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + quint32(item.size);
    for (qint64 i = 0; i < item.size; ++i) {
      x = x * 1103515245u + 12345u;
      data[i] = char(x >> 24);
    }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) return false;
  }
  return true;
}

// Writes a small tree below `root`/`name`: nested folders, a few files, an empty one and one
// of a few MB (its bytes from `seed`, so the two directions carry different data). Every
// folder holds a file: a copy carries files, and an empty folder has none to carry.
inline bool writeSampleTree(const QString& root, const QString& name, int seed) {
  return writeTree(root, name,
                   {{"readme.txt", 1200}, {"empty.dat", 0}, {"docs/notes.md", 5000},
                    {"docs/deep/inner/leaf.bin", 70000}, {"media/large.bin", 3 * 1024 * 1024 + 17}},
                   seed);
}

}  // namespace e2e
