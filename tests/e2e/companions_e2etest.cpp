// The companions of a session as two people use them, on one machine: the chat between the
// controller's and the host's user, and folders copied both ways through the viewer's
// file-transfer window. The scenarios share one pair (started once for this program, stopped
// at the end) and each leaves a screenshot of both displays in <build>/screenshots/.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "tests/e2e/session_driver.h"
#include "tests/e2e/transfer_driver.h"

namespace {

using e2e::DisplayDriver;
using e2e::TopLevel;

class Companions : public e2e::PairTest {};

// The chat window as its user sees it. What a message says is read back the way its user
// keeps a conversation: the window's "Save to file" button and the save dialog that follows,
// a file name typed there. That the message showed is seen on the screen: the other party's
// lines are written in the accent colour, bold, in the conversation pane.
class ChatWindow {
 public:
  ChatWindow(DisplayDriver& display, TopLevel window) : display_(display), window_(std::move(window)) {}

  Window id() const { return window_.id; }

  void typeLine(const QString& text) {
    front();
    display_.waitForFreeKeyboard();
    display_.click(window_.rect.topLeft() + QPoint(window_.rect.width() / 3, window_.rect.height() - 20));
    display_.type(text);
    display_.tap(XK_Return);
  }

  // Whether the conversation pane (below the title bar and the room tabs, above the input
  // row) shows another party's line.
  bool showsOthersLine() {
    front();
    const QRect pane(window_.rect.left() + 4, window_.rect.top() + 70, window_.rect.width() - 8,
                     window_.rect.height() - 70 - 45);
    return !e2e::colourAreas(display_.grab(pane), e2e::kAccent, 20).isEmpty();
  }

  // Saves the conversation as its user does and returns what the file holds (empty when no
  // file came).
  QString saveAs(const QString& path) {
    QFile::remove(path);
    front();
    const QList<Window> before = display_.windowIds();
    // "Save to file" sits in the title bar, left of the minimise and close buttons.
    display_.click(window_.rect.topLeft() + QPoint(window_.rect.width() - 106, 14));
    std::optional<TopLevel> dialog;
    if (!e2e::pollUntil([&] { return (dialog = display_.newWindow(before, QSize(200, 150))).has_value(); },
                        e2e::kStartLimitMs))
      return {};
    display_.raise(dialog->id);
    display_.focus(dialog->id);
    display_.waitForFreeKeyboard();
    // The file-name box has the keyboard when the dialog opens.
    e2e::pollUntil([] { return false; }, 500);
    display_.chord(XK_Control_L, XK_a);
    display_.type(path);
    display_.tap(XK_Return);
    QString text;
    e2e::pollUntil([&] {
      QFile f(path);
      if (!f.open(QIODevice::ReadOnly)) return false;
      text = QString::fromUtf8(f.readAll());
      return !text.isEmpty();
    }, e2e::kStartLimitMs);
    return text;
  }

 private:
  void front() {
    if (const auto now = display_.window(window_.id)) window_ = *now;
    display_.raise(window_.id);
    display_.focus(window_.id);
  }

  DisplayDriver& display_;
  TopLevel window_;
};

// The chat window is the companion's window of its size (311 x 428 as it opens) that is
// mapped on the display.
std::optional<TopLevel> chatWindowOn(const DisplayDriver& display, const QList<Window>& before) {
  for (const TopLevel& w : display.topLevels())
    if (!before.contains(w.id) && w.rect.width() >= 250 && w.rect.width() <= 400 && w.rect.height() >= 350 &&
        w.rect.height() <= 500)
      return w;
  return std::nullopt;
}

// The controller's user opens the chat from the viewer's toolbar, says hello, and the host's
// user (whose chat window comes up with the message) answers. Each side sees the other's line
// and keeps the whole conversation in the order it was held.
TEST_F(Companions, ChatBothWaysDuringASession) {
  DisplayDriver host(pair().host().display().display());
  DisplayDriver ctrl(pair().controller().display().display());
  ASSERT_TRUE(host.ok() && ctrl.ok()) << "the displays have no XTest";
  std::string why;
  const std::optional<TopLevel> viewer = e2e::openSession(pair(), host, ctrl, &viewer_, &why);
  ASSERT_TRUE(viewer) << why;

  const QList<Window> ctrlBefore = ctrl.windowIds();
  const QList<Window> hostBefore = host.windowIds();
  std::optional<TopLevel> ctrlChatWindow;
  // The toolbar opens from its menu button below the viewer's full-screen button; the chat is its
  // seventh button. Tried again while the viewer is still setting up its toolbar, bounded.
  for (int attempt = 0; attempt < 5 && !ctrlChatWindow; ++attempt) {
    e2e::openViewerToolbarButton(ctrl, viewer->id, e2e::ViewerButton::Chat);
    e2e::pollUntil([&] { return (ctrlChatWindow = chatWindowOn(ctrl, ctrlBefore)).has_value(); }, 3000);
  }
  ASSERT_TRUE(ctrlChatWindow) << "no chat window opens from the viewer's toolbar\n"
                              << pair().controller().diagnostics();
  ChatWindow ctrlChat(ctrl, *ctrlChatWindow);

  const QString hello = QStringLiteral("Hello from the controller 17");
  ctrlChat.typeLine(hello);
  std::optional<TopLevel> hostChatWindow;
  ASSERT_TRUE(e2e::pollUntil([&] { return (hostChatWindow = chatWindowOn(host, hostBefore)).has_value(); },
                             e2e::kJoinLimitMs))
      << "no chat window comes up on the host with the controller's message\n"
      << pair().controller().diagnostics() << "\n"
      << pair().host().diagnostics();
  ChatWindow hostChat(host, *hostChatWindow);
  EXPECT_TRUE(e2e::pollUntil([&] { return hostChat.showsOthersLine(); }, e2e::kStartLimitMs))
      << "the host's chat window shows no line of the controller";

  const QString answer = QStringLiteral("Answer from the host 42");
  hostChat.typeLine(answer);
  EXPECT_TRUE(e2e::pollUntil([&] { return ctrlChat.showsOthersLine(); }, e2e::kJoinLimitMs))
      << "the controller's chat window shows no line of the host\n"
      << pair().controller().diagnostics() << "\n"
      << pair().host().diagnostics();

  // Both conversations, as their users keep them: the hello first, then the answer.
  for (auto* side : {&hostChat, &ctrlChat}) {
    const bool onHost = side == &hostChat;
    SCOPED_TRACE(onHost ? "host" : "controller");
    const e2e::Installation& installation = onHost ? pair().host() : pair().controller();
    const QString kept = side->saveAs(installation.home() + "/chat-saved.txt");
    const qsizetype helloAt = kept.indexOf(hello), answerAt = kept.indexOf(answer);
    EXPECT_GE(helloAt, 0) << kept.toStdString();
    EXPECT_GT(answerAt, helloAt) << kept.toStdString();
  }
}

// A folder copied both ways through the viewer's file-transfer window: the controller's user
// uploads a small tree (nested and empty folders, an empty file, one of a few MB) into a folder
// of the host's user, then downloads another tree of the host's user, then uploads once more
// into a folder typed as the host itself writes it ("/home/..."). Each copy holds the same
// files with the same bytes as its source.
TEST_F(Companions, FolderTreesCopiedBothWaysThroughTheTransferWindow) {
  DisplayDriver host(pair().host().display().display());
  DisplayDriver ctrl(pair().controller().display().display());
  ASSERT_TRUE(host.ok() && ctrl.ok()) << "the displays have no XTest";
  std::string why;
  const std::optional<TopLevel> viewer = e2e::openSession(pair(), host, ctrl, &viewer_, &why);
  ASSERT_TRUE(viewer) << why;

  // Each user's own folders, below their installation's home (the programs run as an ordinary
  // user, who must be able to write where the copies land).
  const QString ctrlRoot = pair().controller().home() + "/transfer-ctrl";
  const QString hostRoot = pair().host().home() + "/transfer-host";
  for (const QString& root : {ctrlRoot, hostRoot}) {
    QDir(root).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(root + "/send") && QDir().mkpath(root + "/received"));
  }
  ASSERT_TRUE(QDir().mkpath(ctrlRoot + "/send-own") && QDir().mkpath(hostRoot + "/received-own"));
  ASSERT_TRUE(e2e::writeSampleTree(ctrlRoot + "/send", "FromController", 1));
  ASSERT_TRUE(e2e::writeTree(ctrlRoot + "/send-own", "IntoOwnForm", {{"a.txt", 3000}, {"sub/b.bin", 130000}}, 3));
  ASSERT_TRUE(e2e::writeSampleTree(hostRoot + "/send", "FromHost", 2));
  if (const auto user = testsupport::ordinaryUser()) {
    ASSERT_TRUE(testsupport::giveTreeTo(ctrlRoot, *user) && testsupport::giveTreeTo(hostRoot, *user));
  }

  const QList<Window> before = ctrl.windowIds();
  std::optional<TopLevel> window;
  for (int attempt = 0; attempt < 5 && !window; ++attempt) {
    e2e::openViewerToolbarButton(ctrl, viewer->id, e2e::ViewerButton::TransferFiles);
    e2e::pollUntil([&] { return (window = ctrl.newWindow(before, QSize(600, 400))).has_value(); }, 3000);
  }
  ASSERT_TRUE(window) << "no file-transfer window opens from the viewer's toolbar\n"
                      << pair().controller().diagnostics();
  e2e::TransferWindow transfer(ctrl, *window);

  struct Direction {
    const char* name;
    QString source, destination;  // the tree to copy, the folder it goes into
    bool upload;
    bool hostsOwnForm;  // the host's folder typed as "/home/...", not as "C:\home\..."
  };
  const Direction directions[] = {
      {"controller to host", ctrlRoot + "/send/FromController", hostRoot + "/received", true, false},
      {"host to controller", hostRoot + "/send/FromHost", ctrlRoot + "/received", false, false},
      {"controller to a host folder typed in the host's form", ctrlRoot + "/send-own/IntoOwnForm",
       hostRoot + "/received-own", true, true},
  };
  for (const Direction& d : directions) {
    SCOPED_TRACE(d.name);
    const QString sourceFolder = QFileInfo(d.source).path();
    const QString copy = d.destination + "/" + QFileInfo(d.source).fileName();
    transfer.showLocalFolder(d.upload ? sourceFolder : d.destination);
    const QString remote = d.upload ? d.destination : sourceFolder;
    transfer.showRemoteFolder(d.hostsOwnForm ? remote : e2e::hostDrivePath(remote));
    e2e::pollUntil([] { return false; }, 1500);
    if (d.upload) {
      transfer.selectFirstLocalEntry();
      transfer.upload();
    } else {
      transfer.selectFirstRemoteEntry();
      transfer.download();
    }
    const QMap<QString, QString> expected = e2e::treeOf(d.source);
    QMap<QString, QString> got;
    const bool same = e2e::pollUntil([&] { return (got = e2e::treeOf(copy)) == expected; }, 60000, 500);
    EXPECT_TRUE(same) << "the copy holds " << got.size() << " entries of " << expected.size() << ": "
                      << QStringList(got.keys()).join(", ").toStdString() << "\n"
                      << pair().controller().diagnostics() << "\n"
                      << pair().host().diagnostics();
  }
}

}  // namespace
