/*
 * Shows the local folder and the host's folder side by side, with the transfer queue below, and
 * starts transfers between them. Remote listings and changes go from the explorer through a small
 * adapter to the session component, and the explorer's events bring folder changes back to the
 * path line. Transfers are handed to the engine as lists of paths, and the engine's events drive
 * the queue. The constructor only builds the controls; InitializeComponents must follow to connect
 * them to the session and load the first folders. The window hides instead of closing, so the
 * destructor is where the connections are undone.
 */
#include "viewer/file_transfer_window.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <cmath>
#include <exception>

#include "engine/core/file_list_browser.h"
#include "engine/core/file_list_lines.h"
#include "engine/session/desktop_control.h"
#include "engine/session/win_viewer.h"
#include "foundation/language.h"
#include "foundation/message_unit.h"
#include "foundation/string_helpers.h"
#include "foundation/themed_icon.h"
#include "foundation/txt_file_log.h"
#include "viewer/common/common_routines.h"
#include "viewer/pipe_server.h"
#include "viewer/viewer_globals.h"
#include "platform/os/folder_path.h"

namespace {

// Height of the strip while a remote folder loads; a height of 0 puts it out of sight.
constexpr int kLoadingStripHeight = 32;
// Passed as the last argument of the delete question, 10 s in milliseconds; the window's other
// questions pass 0 there.
constexpr int kDeleteQuestionMs = 10000;
// Sent to the host as it stands, without translation, because it becomes a folder name there and
// not a text of this window.
const char* const kNewFolder = "New Folder";

// The English text itself is the key for the translation, so changing a literal at a call also
// changes what is looked up.
QString trad(const char* text) { return LF_TradStr(QString::fromLatin1(text)); }

void logEx(const QString& tag, const std::exception& e, bool forced = false) {
  GF_Log(tag + QString::fromLocal8Bit(e.what()), forced);
}

// The remote explorer asks the session component for listings and changes on the host.
class TSessionFileRequests : public IFileListRequests {
 public:
  // The session is held by a plain pointer and not owned, so it must outlive the adapter's use by
  // the explorer.
  explicit TSessionFileRequests(TMRTCDesktopControl* session) : session_(session) {}
  void GetFileList(const QString& IdRemte, const QString& Folder) override { session_->GetFileList(IdRemte, Folder); }
  void RenameFileOrDir(const QString& idDest, const QString& OldName, const QString& NewName) override {
    session_->RenameFileOrDir(idDest, OldName, NewName);
  }
  void DeleteFilesOrDirectory(const QString& idDest, const QStringList& ListTodelete) override {
    session_->DeleteFilesOrDirectory(idDest, ListTodelete);
  }
  void DeleteFilesOrDirectoryOO(const QString& idDest, const QStringList& ListTodelete) override {
    session_->DeleteFilesOrDirectoryOO(idDest, ListTodelete);
  }
  void Makedir(const QString& idDest, const QString& Dir) override { session_->Makedir(idDest, Dir); }

 private:
  TMRTCDesktopControl* session_;
};

// How long a wait was, in seconds as a person reads them ("30", "1.5").
QString secondsText(int ms) { return QString::number(double(ms) / 1000.0, 'g', 4); }

// Turns the engine's failure record into the reason the queue shows. A NothingArrived failure with
// waitedMs 1500 reads "nothing arrived for 1.5 s", and None gives an empty text.
QString failureText(const TFileFailure& f) {
  switch (f.kind) {
    case TFileFailure::NoAnswer:
      return LF_TradStrParams(QStringLiteral("no answer in @1 s"), {secondsText(f.waitedMs)});
    case TFileFailure::NothingArrived:
      return LF_TradStrParams(QStringLiteral("nothing arrived for @1 s"), {secondsText(f.waitedMs)});
    case TFileFailure::DestinationNotHere:
      return trad("destination not on this computer");
    case TFileFailure::None:
      break;
  }
  return {};
}

// A glyph button: an image and the English hint the language file translates.
QPushButton* button(QWidget* parent, const char* name, const char* hint, const char* image) {
  // The parent widget owns the button and deletes it, so callers may keep the plain pointer while
  // the parent lives.
  auto* b = new QPushButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  setButtonImage(b, QString::fromLatin1(image), QString::fromLatin1(hint));
  b->setIconSize(QSize(20, 20));
  return b;
}

// The local folder ready for a file name; with none shown yet the local list sits at the root.
QString localFolderOf(const QString& localPath) {
  // Callers append a bare name to the result, so it has to end in a slash: with "/home/a" shown,
  // "x.txt" becomes "/home/a/x.txt".
  return localPath.isEmpty() ? QStringLiteral("/") : MorvanePath::withSlash(localPath);
}

// Holds the address of the form's label pointer, so that paneFrame can create the label and store
// it in the member.
struct TPaneLabel {
  QLabel** label;
  const char* name;
};
// The texts are plain pointers and must be string literals or live at least as long as the call to
// paneFrame.
struct TPaneButton {
  const char* name;
  const char* hint;
  const char* image;
  std::function<void()> onClick;
};

// The top of a pane: two header lines, then the path line with its buttons.
QVBoxLayout* paneFrame(QWidget* pane, TPaneLabel title, TPaneLabel text, QLineEdit*& path, const char* pathName,
                       const QList<TPaneButton>& buttons) {
  // Giving the pane to the constructor installs this as its layout. It is returned so that the
  // caller can add its file list below the header.
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(2, 2, 2, 2);
  // The loop works on copies of the two structs, but their pointers still lead to the form's
  // members, so the assignment reaches those.
  for (const TPaneLabel& l : {title, text}) {
    *l.label = new QLabel(pane);
    (*l.label)->setObjectName(QString::fromLatin1(l.name));
    layout->addWidget(*l.label);
  }
  auto* bar = new QHBoxLayout;
  // path is a reference to the form's member, which is valid only from here on; the callers
  // connect its returnPressed signal after this call.
  path = new QLineEdit(pane);
  path->setObjectName(QString::fromLatin1(pathName));
  bar->addWidget(path, 1);
  for (const TPaneButton& b : buttons) {
    QPushButton* pb = button(pane, b.name, b.hint, b.image);
    // The click handler is copied into the connection, so it outlives the temporary button list.
    // With the pane as context, the connection ends when the pane does.
    QObject::connect(pb, &QPushButton::clicked, pane, b.onClick);
    bar->addWidget(pb);
  }
  layout->addLayout(bar);
  return layout;
}

}  // namespace

// Qt::Window makes this a top-level window although it has an owner, and the owner still deletes
// it. No engine event is bound here; that waits for InitializeComponents.
TFileTrasferForm::TFileTrasferForm(QWidget* owner, TMRTCDesktopControl* session, TMRTCWinViewer* viewer,
                                   THooks hooks, int queuePassMs)
    : QWidget(owner, Qt::Window),
      session_(session),
      viewer_(viewer),
      hooks_(std::move(hooks)),
      queuePassMs_(queuePassMs) {
  setObjectName(QStringLiteral("FileTrasferForm"));
  // While this is true, Browser_LocalPathChanged doesn't report folders as the last one used, so
  // the start folder can't overwrite the stored value.
  FirstRun = true;
  buildControls();
}

TFileTrasferForm::~TFileTrasferForm() {
  // The viewer control keeps a guarded pointer to the explorer; unbind the engine events so
  // nothing reaches the queue pane once it is gone.
  if (session_ && session_->FileTransfer()) {
    TMRTCFileTransfer* t = session_->FileTransfer();
    t->OnAddFileToList = nullptr;
    t->OnSendBytes = nullptr;
    t->OnReceiveBytes = nullptr;
    t->OnFileComplete = nullptr;
  }
  // The adapter is a member and goes before the explorer, a child widget that the QWidget
  // destructor deletes later. The explorer therefore has to drop its pointer to the adapter first.
  if (explorer_) explorer_->setDesktopControl(nullptr);
}

void TFileTrasferForm::buildControls() {
  auto* layout = new QVBoxLayout(this);
  auto* title = new QWidget(this);
  title->setObjectName(QStringLiteral("Pan_Title"));
  auto* titleLayout = new QHBoxLayout(title);
  titleLayout->setContentsMargins(4, 2, 4, 2);
  auto* caption = new QLabel(title);
  caption->setObjectName(QStringLiteral("scLabel_TitleFileTrasfer"));
  titleLayout->addWidget(caption, 1);
  QPushButton* minButton = button(title, "MinButton", "Minimize", "window-minimize");
  QPushButton* maxButton = button(title, "MaxButton", "Maximize", "window-maximize");
  QPushButton* closeButton = button(title, "CloseButton_FT", "Close", "window-close");
  // Minimize hides the window just as Close does; transfers and the queue stay as they are.
  connect(minButton, &QPushButton::clicked, this, [this] { hide(); });
  connect(maxButton, &QPushButton::clicked, this, [this] { isMaximized() ? showNormal() : showMaximized(); });
  connect(closeButton, &QPushButton::clicked, this, [this] { hide(); });
  titleLayout->addWidget(minButton);
  titleLayout->addWidget(maxButton);
  titleLayout->addWidget(closeButton);
  layout->addWidget(title);

  auto* panes = new QWidget(this);
  auto* panesLayout = new QHBoxLayout(panes);
  panesLayout->setContentsMargins(0, 0, 0, 0);
  // The order of these calls sets the columns: local, transfer buttons, remote. Equal stretch on
  // the outer two shares the width between them, and the middle takes only what its buttons need.
  panesLayout->addWidget(buildLocalPane(), 1);
  auto* middle = new QWidget(panes);
  middle->setObjectName(QStringLiteral("scGPPanel2"));
  auto* middleLayout = new QVBoxLayout(middle);
  middleLayout->addStretch(1);
  QPushButton* receive = button(middle, "scGPCharGlyphButton_ReceiveFiles", "Download", "folder-download");
  QPushButton* send = button(middle, "scGPCharGlyphButton_SendFiles", "Upload", "document-send");
  connect(receive, &QPushButton::clicked, this, [this] { scGPCharGlyphButton_ReceiveFilesClick(); });
  connect(send, &QPushButton::clicked, this, [this] { scGPCharGlyphButton_SendFilesClick(); });
  middleLayout->addWidget(receive);
  middleLayout->addWidget(send);
  middleLayout->addStretch(1);
  panesLayout->addWidget(middle);
  panesLayout->addWidget(buildRemotePane(), 1);

  TFileTransferQueue::THooks q;
  // A missing hook counts as a no, so the queue can't go ahead with something nobody confirmed.
  q.ask = [this](const QString& t, const QString& m) { return hooks_.ask && hooks_.ask(t, m, 0); };
  // The session and its transfer object are looked up at each call and not captured, since either
  // may be absent.
  q.stopTransferFile = [this](const QString& id) {
    if (session_ && session_->getFileTransfer()) session_->getFileTransfer()->StopTransferFile(id, 'Q', 'C');
  };
  // Passes a file from the queue on to AddFile, which puts it in the remote list if a remote
  // folder is shown.
  q.addFile = [this](const QString& host, const QString& name, int64_t size, const QString& date, int32_t attr) {
    AddFile(host, name, size, date, attr);
  };
  q.failureReason = [this](const QString& id) {
    TMRTCFileTransfer* t = session_ ? session_->FileTransfer() : nullptr;
    return t ? failureText(t->FailureOf(id)) : QString();
  };
  // The hooks are moved into the queue and capture this form. The form is also the queue's parent,
  // so the queue doesn't outlive it by ownership.
  queue_ = new TFileTransferQueue(this, std::move(q), queuePassMs_);

  auto* split = new QSplitter(Qt::Vertical, this);
  split->addWidget(panes);
  split->addWidget(queue_);
  // Extra height is shared 3 to 2 between the panes and the queue.
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  layout->addWidget(split, 1);
  resize(1100, 720);
}

QWidget* TFileTrasferForm::buildLocalPane() {
  auto* pane = new QWidget(this);
  pane->setObjectName(QStringLiteral("Pan_Local"));
  QVBoxLayout* layout = paneFrame(
      pane, {&localLabel_, "scGPLabel_local"}, {&localText_, "scGPLabel_TextLocal"}, nav_localPath_, "nav_localPath",
      {{"scGPCharGlyphButton_ParentFolder", "Parent", "go-up", [this] { scGPCharGlyphButton_ParentFolderClick(); }},
       {"scGPCharGlyphButton_PreviousFolder", "Previous", "go-previous", [this] { scGPCharGlyphButton_PreviousFolderClick(); }},
       {"scGPCharGlyphButton_Refresh", "Refresh", "view-refresh", [this] { scGPCharGlyphButton_RefreshClick(); }},
       {"scGPCharGlyphButton_LocalFileBrowser", "Home", "go-home", [this] { scGPCharGlyphButton_HomeClick(); }}});
  // A typed path goes into the history like a double click. Text that is no existing folder is
  // ignored by showLocalFolder and stays in the line.
  connect(nav_localPath_, &QLineEdit::returnPressed, this, [this] { showLocalFolder(nav_localPath_->text(), true); });
  localModel_ = new QFileSystemModel(this);
  // NoDot drops the "." row but keeps "..", which the double-click handler uses to go up. Hidden
  // entries are listed too.
  localModel_->setFilter(QDir::AllEntries | QDir::NoDot | QDir::Hidden);
  localModel_->setNameFilters({QStringLiteral("*")});
  localModel_->setNameFilterDisables(false);
  // The model covers the whole file system; changing folder only moves the root index of the view.
  localModel_->setRootPath(QDir::rootPath());
  localList_ = new QTreeView(pane);
  localList_->setObjectName(QStringLiteral("Browser_Local"));
  localList_->setModel(localModel_);
  localList_->setRootIsDecorated(false);
  // Rows can't unfold, so the tree view acts as a flat list and a double click is free to open the
  // folder.
  localList_->setItemsExpandable(false);
  localList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  localList_->setSortingEnabled(true);
  localList_->sortByColumn(0, Qt::AscendingOrder);
  localList_->header()->resizeSection(0, 220);
  connect(localList_, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
    const QFileInfo info = localModel_->fileInfo(index);
    // The ".." row goes through the parent button's code, so both ways up behave alike. A double
    // click on a file does nothing.
    if (info.fileName() == QLatin1String("..")) scGPCharGlyphButton_ParentFolderClick();
    else if (info.isDir()) showLocalFolder(info.absoluteFilePath(), true);
  });
  layout->addWidget(localList_, 1);
  return pane;
}

QWidget* TFileTrasferForm::buildRemotePane() {
  auto* pane = new QWidget(this);
  pane->setObjectName(QStringLiteral("Pan_RemoteControls"));
  QVBoxLayout* layout = paneFrame(
      pane, {&remotePcLabel_, "scGPPanel_InfoRemotePC"}, {&remoteTextLabel_, "scGPPanel_InfoRemoteText"}, ED_Path_,
      "ED_Path",
      {{"scGPCharGlyphButton1", "Parent", "go-up", [this] { scGPCharGlyphButton1Click(); }},
       {"scGPCharGlyphButton2", "Previous", "go-previous", [this] { scGPCharGlyphButton2Click(); }},
       {"scGPCharGlyphButton3", "Refresh", "view-refresh", [this] { scGPCharGlyphButton3Click(); }},
       {"scGPCharGlyphButton_HomeFrFileRemote", "Home", "go-home", [this] { scGPCharGlyphButton_HomeFrFileRemoteClick(); }}});
  connect(ED_Path_, &QLineEdit::returnPressed, this, [this] { ED_PathKeyPress(); });
  explorer_ = new TMRTCFilesExplorer(pane);
  explorer_->setObjectName(QStringLiteral("RFileExplorer"));
  explorer_->setContextMenuPolicy(Qt::CustomContextMenu);
  PopBrows_ = new QMenu(this);
  PopBrows_->setObjectName(QStringLiteral("PopBrows"));
  // The menu texts are set in English here and translated in InitializeComponents, which uses each
  // text as its key.
  QAction* receive = PopBrows_->addAction(QStringLiteral("Receive"));
  connect(receive, &QAction::triggered, this, [this] { Send1Click(); });
  PopBrows_->addSeparator();
  QAction* addFolder = PopBrows_->addAction(QStringLiteral("Add Folder"));
  connect(addFolder, &QAction::triggered, this, [this] { AddFolder1Click(); });
  QAction* del = PopBrows_->addAction(QStringLiteral("Delete"));
  connect(del, &QAction::triggered, this, [this] { Delete1Click(); });
  // The position comes in viewport coordinates, so it is the viewport that maps it to the screen;
  // mapping from the widget would shift the menu by the header and frame.
  connect(explorer_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { PopBrows_->popup(explorer_->viewport()->mapToGlobal(p)); });
  layout->addWidget(explorer_, 1);
  loadingInfo_ = new QFrame(pane);
  loadingInfo_->setObjectName(QStringLiteral("scGPPanel_LoadingInfo"));
  auto* loadingLayout = new QHBoxLayout(loadingInfo_);
  LAB_LoadingInfo_ = new QLabel(loadingInfo_);
  LAB_LoadingInfo_->setObjectName(QStringLiteral("LAB_LoadingInfo"));
  loadingLayout->addWidget(LAB_LoadingInfo_);
  layout->addWidget(loadingInfo_);
  return pane;
}

// Connects the built controls to the engine, the session and the stored folders. The order
// matters: language first, since the headers add to label texts, then events and explorer, and
// last the first listings, which need both.
void TFileTrasferForm::InitializeComponents() {
  try {
    QFont roboto = font();
    roboto.setFamily(QStringLiteral("Roboto"));
    setFont(roboto);
    LF_LoadFormLanguage(this, 0, false);
    // The menu has its own try block, so a failed translation leaves English entries and the rest
    // of the set-up still runs.
    try {
      for (QAction* a : PopBrows_->actions())
        if (!a->isSeparator()) a->setText(LF_TradStr(a->text()));
    } catch (const std::exception& e) {
      logEx(QStringLiteral("[TFileTrasferForm-InitializeComponents] EX "), e);
    }
    loadingInfo_->setFixedHeight(0);
    LAB_LoadingInfo_->clear();
    // Makes the first RefreshRemoteDir ask the host even when the path line equals LastLoadedDir,
    // as when both are empty.
    forceRefreshDir = true;

    const TViewerGlobals& g = GV_Viewer();
    if (TMRTCFileTransfer* t = session_ ? session_->FileTransfer() : nullptr) {
      // The engine's events capture a guarded pointer instead of the form, so an event that comes
      // after the queue is deleted finds null and does nothing.
      QPointer<TFileTransferQueue> q(queue_);
      t->OnAddFileToList = [q](const QString& idFile, const QString& idHost, int64_t fileSize,
                               const QString& FileName, const QString& DestPath, TTRansferType TransferType) {
        if (q) q->FTOnAddFileToList(idFile, idHost, fileSize, FileName, DestPath, TransferType);
      };
      t->OnSendBytes = [q](const QString& idFile, int64_t bytes, int64_t fileSize, int64_t total) {
        if (q) q->FTOnSendBytes(idFile, bytes, fileSize, total);
      };
      t->OnReceiveBytes = [q](const QString& idFile, int64_t bytes, int64_t fileSize, int64_t total) {
        if (q) q->FTOnReceiveByes(idFile, bytes, fileSize, total);
      };
      t->OnFileComplete = [q](const QString& idFile, const QString& idHost, int64_t fileSize, const QString& FileName,
                              int32_t FileAttributes, TMRTCFileTrasnferStatus FileStatus, int32_t Attempt) {
        if (q) q->FTOnFileComplete(idFile, idHost, fileSize, FileName, FileAttributes, FileStatus, Attempt);
      };
    }

    explorer_->setIdHost(g.GV_IdHost);
    explorer_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    explorer_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    if (session_) {
      // The form owns the adapter and the explorer gets only a plain pointer; replacing requests_
      // without setting the explorer again would leave that pointer dangling.
      requests_ = std::make_unique<TSessionFileRequests>(session_);
      explorer_->setDesktopControl(requests_.get());
    }
    explorer_->setLogPath(g.GV_LogsFolder);
    explorer_->setLogActive(true);
    explorer_->setDebugOn(g.GV_DebugMode);
    explorer_->setDevice(g.GV_Device);
    explorer_->OnLoadingFolder = [this](TMRTCFilesExplorer*, int32_t Progress, int32_t Total) {
      RFileExplorerLoadingFolder(Progress, Total);
    };
    explorer_->OnDirectoryChange = [this](TMRTCFilesExplorer*, const QString& dir) {
      RFileExplorerDirectoryChange(dir);
    };
    // The explorer is handed over only after its id, requests and callbacks are set, so whatever
    // reaches it through the viewer control finds them in place.
    if (viewer_) viewer_->SetFileExplorer(explorer_);

    // Must come before the path line is filled below, because that reads hostLastDirectory.
    if (hooks_.getRemoteLastDirectory) GV_ViewerSession().hostLastDirectory = hooks_.getRemoteLastDirectory();
    queue_->ResetCounters(CT_FileTrasferStatus::Wait);
    ShowLocalHeader();
    ShowRemoteHeader();
    // RefreshRemoteDir takes its folder from this line, so the text has to be set first.
    ED_Path_->setText(GV_ViewerSession().hostLastDirectory);
    RefreshRemoteDir();
    // The start folder is the last one used, else the desktop folder, else the home folder. It is
    // shown without being remembered, so Previous has nothing to return to yet.
    const QString start = GV_ViewerSession().lastPath.isEmpty() ? g.GV_DesktopFolder : GV_ViewerSession().lastPath;
    showLocalFolder(start.isEmpty() ? QDir::homePath() : start, false);
  } catch (const std::exception& e) {
    logEx(QStringLiteral("[TFileTrasferForm-InitializeComponents] EX "), e, true);
  }
}

// Runs each time the window is shown, also after it was only hidden. FirstRun is true while the
// stored folders are put back, so restoring them isn't reported as a new choice, and false from
// then on.
void TFileTrasferForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FirstRun = true;
  const TViewerSessionValues& s = GV_ViewerSession();
  GF_Log(QStringLiteral("[TFileTrasferForm.FormShow] last_path: ") + s.lastPath);
  GF_Log(QStringLiteral("[TFileTrasferForm.FormShow] GV_HostLastPath: ") + s.hostLastDirectory);
  if (!s.lastPath.isEmpty()) showLocalFolder(s.lastPath, false);
  if (!s.hostLastDirectory.isEmpty()) ED_Path_->setText(s.hostLastDirectory);
  // Asks the host only if the path differs from the one last loaded or a refresh is forced;
  // showing the window again with the same path sends nothing.
  RefreshRemoteDir();
  FirstRun = false;
}

// The window and its queue stay for the whole session: closing only hides it.
void TFileTrasferForm::closeEvent(QCloseEvent* event) {
  // An accepted close could end the window, so the event is refused and the window hidden instead.
  event->ignore();
  hide();
}

// ---------------------------------------------------------------- local pane

void TFileTrasferForm::showLocalFolder(const QString& path, bool remember) {
  // Removes "." and ".." steps and doubled slashes, so "/home/a/../b" becomes "/home/b" and the
  // comparison with localPath_ works on like forms. A path that is no folder leaves the pane
  // unchanged.
  const QString clean = QDir::cleanPath(path);
  if (clean.isEmpty() || !QFileInfo(clean).isDir()) return;
  // The folder being left is stored, not the new one: going from "/a" to "/b" appends "/a".
  // Showing the same folder again adds nothing.
  if (remember && clean != localPath_ && !localPath_.isEmpty()) localHistory_.append(localPath_);
  localPath_ = clean;
  nav_localPath_->setText(clean);
  localList_->setRootIndex(localModel_->index(clean));
  // Selected names are later joined to the current folder, so a selection kept from the old folder
  // would lead to wrong paths.
  localList_->clearSelection();
  Browser_LocalPathChanged(clean);
}

void TFileTrasferForm::Browser_LocalPathChanged(const QString& path) {
  // The drive list (the file-system root here) is no folder to come back to.
  if (path.isEmpty() || path == QDir::rootPath()) return;
  // Only folders shown after the first showEvent has finished reach the hook, which keeps the last
  // local folder.
  if (!FirstRun && hooks_.updateLocalLastDirectory) hooks_.updateLocalLastDirectory(path);
  GF_Log(QStringLiteral("[TFileTrasferForm.BrowserLastDirectiory] ") + path +
         (FirstRun ? QStringLiteral(" FR") : QStringLiteral(" RECORDED")));
}

void TFileTrasferForm::scGPCharGlyphButton_HomeClick() {
  const QString desktop = GV_Viewer().GV_DesktopFolder;
  showLocalFolder(desktop.isEmpty() ? QDir::homePath() : desktop, true);
}

void TFileTrasferForm::scGPCharGlyphButton_ParentFolderClick() {
  QDir dir(localPath_);
  // cdUp fails at the root, and the pane then stays where it is.
  if (dir.cdUp()) showLocalFolder(dir.absolutePath(), true);
}

void TFileTrasferForm::scGPCharGlyphButton_PreviousFolderClick() {
  if (localHistory_.isEmpty()) return;
  // The entry is taken out of the history and the folder being left isn't added; otherwise
  // Previous would swap between two folders. With "/a" and "/b" stored and "/c" shown, it goes to
  // "/b" and keeps "/a".
  showLocalFolder(localHistory_.takeLast(), false);
}

void TFileTrasferForm::scGPCharGlyphButton_RefreshClick() {
  // The model follows the folder through a file-system watcher; showing it again is all a
  // refresh needs.
  localList_->setRootIndex(localModel_->index(localPath_));
}

// Replaces the selection with these names from the folder shown. A name the model doesn't find is
// skipped.
void TFileTrasferForm::SelectLocal(const QStringList& names) {
  localList_->clearSelection();
  for (const QString& name : names) {
    const QModelIndex index = localModel_->index(localFolderOf(localPath_) + name);
    if (index.isValid())
      localList_->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
}

QStringList TFileTrasferForm::selectedLocalNames() const {
  QStringList names;
  // One index per row is enough; going through all selected cells would give each name once per
  // column. The ".." row is left out so that selecting everything doesn't send the parent folder.
  for (const QModelIndex& index : localList_->selectionModel()->selectedRows(0)) {
    const QString name = localModel_->fileName(index);
    if (!name.isEmpty() && name != QLatin1String("..")) names << name;
  }
  return names;
}

// ---------------------------------------------------------------- remote pane

void TFileTrasferForm::SetRemotePath(const QString& path) { ED_Path_->setText(path); }
QString TFileTrasferForm::RemotePathText() const { return ED_Path_->text(); }

void TFileTrasferForm::RefreshRemoteDir() {
  try {
    const QString text = ED_Path_->text();
    // An unchanged path sends no second request unless forceRefreshDir is set, which the callers
    // do when the same folder must be read again.
    if (text != LastLoadedDir || forceRefreshDir) {
      // Noted before the request, so a folder whose request fails isn't asked for again until the
      // path changes or a refresh is forced.
      LastLoadedDir = text;
      try {
        explorer_->GetDir(text);
      } catch (const std::exception& e) {
        GF_Log(QStringLiteral("[TFileTrasferForm.RefreshCurDir]: GetDir ") + QString::fromLocal8Bit(e.what()));
      }
      // The force holds for one request and is cleared even when GetDir throws, because the inner
      // catch has already handled that.
      forceRefreshDir = false;
    }
  } catch (const std::exception& e) {
    logEx(QStringLiteral("[TFileTrasferForm.RefreshCurDir]: EX "), e, true);
  }
}

void TFileTrasferForm::ED_PathKeyPress() {
  // Enter and the Refresh button both come here, often with the path unchanged, so without the
  // force nothing would be sent.
  forceRefreshDir = true;
  RefreshRemoteDir();
}

void TFileTrasferForm::scGPCharGlyphButton1Click() {
  // An empty path is the top of the host's tree, with nothing above it.
  if (!ED_Path_->text().isEmpty()) explorer_->OneLevelUp();
}

void TFileTrasferForm::scGPCharGlyphButton2Click() {
  // The last entry is the folder shown, so going back takes two. From "C:\", "C:\Users",
  // "C:\Users\a" the path becomes "C:\Users" and the last entry is dropped.
  if (historyPath.size() <= 1) return;
  // With the path line set first, a change event for this same folder is ignored by
  // RFileExplorerDirectoryChange and doesn't enter the history again.
  ED_Path_->setText(historyPath.at(historyPath.size() - 2));
  historyPath.removeLast();
  forceRefreshDir = true;
  RefreshRemoteDir();
}

void TFileTrasferForm::scGPCharGlyphButton3Click() { ED_PathKeyPress(); }

void TFileTrasferForm::scGPCharGlyphButton_HomeFrFileRemoteClick() {
  // The empty path stands for the top level, and the force makes sure it is requested even if it
  // was the last one loaded.
  ED_Path_->clear();
  forceRefreshDir = true;
  RefreshRemoteDir();
}

void TFileTrasferForm::RFileExplorerDirectoryChange(const QString& directory) {
  // The path line already names this folder, so the change began there; adding it again would put
  // a duplicate in the history.
  if (ED_Path_->text() == directory) return;
  historyPath.append(directory);
  ED_Path_->setText(directory);
  oldPath = directory;
  // The change that arrives while firstRefresh is set is shown and enters the history, but isn't
  // reported as the last remote folder. Later ones are reported.
  if (!firstRefresh) {
    if (hooks_.updateRemoteLastDirectory) hooks_.updateRemoteLastDirectory(directory);
    GF_Log(QStringLiteral("[TFileTrasferForm.RFileExplorerDirectoryChange]: refresh") + directory);
  }
  firstRefresh = false;
}

void TFileTrasferForm::RFileExplorerLoadingFolder(int Progress, int Total) {
  // 3 of 10 shows the strip with its text; 10 of 10 folds it away, and so does 0 of 0 for an empty
  // folder.
  if (Progress < Total) {
    loadingInfo_->setFixedHeight(kLoadingStripHeight);
    LAB_LoadingInfo_->setText(
        LF_TradStrParams(QStringLiteral("Loading @1 of @2 .."), {QString::number(Progress), QString::number(Total)}));
  } else {
    loadingInfo_->setFixedHeight(0);
  }
}

void TFileTrasferForm::Delete1Click() {
  // Files are deleted only after a yes; without an ask hook nothing is deleted.
  if (hooks_.ask && hooks_.ask(trad("User action required"), trad("Are you sure you want to delete selected files?"),
                               kDeleteQuestionMs))
    explorer_->DeleteSelectedFiles();
}

void TFileTrasferForm::AddFolder1Click() {
  // At the top level no folder is open that could hold a new one.
  if (explorer_->Directory().isEmpty()) return;
  if (explorer_->CreateNewDirectory(QString::fromLatin1(kNewFolder)))
    GF_Log(QStringLiteral("[TFileTrasferForm.AddFolder1Click]: Created new directory "));
}

void TFileTrasferForm::Send1Click() { scGPCharGlyphButton_ReceiveFilesClick(); }

void TFileTrasferForm::AddFile(const QString&, const QString& FileName, int64_t Size, const QString& FileDate,
                               int32_t Attributes) {
  // With no remote folder shown there is no list the file could belong to, so it is dropped. The
  // host id is not used.
  if (explorer_->Directory().isEmpty()) return;
  GF_Log(QStringLiteral("[TFileTrasferForm.AddFile] ") + FileName + u' ' + QString::number(Size) + u' ' + FileDate +
         u' ' + QString::number(Attributes));
  explorer_->AddFile(FileName, Size, FileDate, Attributes);
}

QString TFileTrasferForm::remoteDevice() const { return explorer_->Device(); }

// ---------------------------------------------------------------- transfers

void TFileTrasferForm::scGPCharGlyphButton_ReceiveFilesClick() {
  if (explorer_->SelectedCount() < 1) return;
  const QStringList list = explorer_->SelectedFiles();
  if (list.isEmpty()) return;
  // The question comes only when a name clashes. Without an ask hook a clash ends the download, so
  // nothing is overwritten unasked.
  if (FilesExistInLocalFolder(list) &&
      !(hooks_.ask && hooks_.ask(trad("User action required"),
                                 trad("Some files already exist in the destination directory. Are you sure you want "
                                    "to overwrite them?"),
                                 0)))
    return;
  // The files go to the local folder shown at this moment. The queue isn't filled here; its rows
  // come from the engine's OnAddFileToList event.
  if (IFileTransfer* t = session_ ? session_->getFileTransfer() : nullptr)
    t->StartThreadPrepareToRequestRemoteFiles(list, GV_Viewer().GV_IdHost, localPath_, remoteDevice(), true, false);
}

void TFileTrasferForm::scGPCharGlyphButton_SendFilesClick() {
  GF_Log(QStringLiteral("[rdFileTrasferForm.scGPCharGlyphButton_SendFilesClick] Start "));
  // Copied before any question is asked, so editing the path line in the meantime doesn't redirect
  // this transfer.
  const QString target = ED_Path_->text();
  const QString device = remoteDevice();
  // The top level is not a folder files can be written to, so the operator has to open one first.
  if (target.isEmpty()) {
    if (hooks_.warn) hooks_.warn(trad("Warning"), trad("Please select target path"));
    return;
  }
  const QStringList names = selectedLocalNames();
  if (names.isEmpty()) {
    if (hooks_.warn) hooks_.warn(trad("Warning"), trad("Please select at least one item to transfer"));
    return;
  }
  // The selection holds bare names and the engine needs full paths, so the folder is put before
  // each one.
  const QString folder = localFolderOf(localPath_);
  QStringList list;
  for (const QString& name : names) {
    list << folder + name;
    GF_Log(QStringLiteral("[rdFileTrasferForm.scGPCharGlyphButton_SendFilesClick] ") + name + QStringLiteral(" added"));
  }
  // Works as for receiving: a clash needs a yes, and a missing hook counts as a no.
  if (FilesExistsInHostFolder(list) &&
      !(hooks_.ask && hooks_.ask(trad("Warning"),
                                 trad("Some files already exist in the target directory. Are you sure you want to "
                                    "overwrite them?"),
                                 0)))
    return;
  GF_Log(QStringLiteral("[rdFileTrasferForm.scGPCharGlyphButton_SendFilesClick] Send file to queue ") +
         QString::number(list.size()));
  if (IFileTransfer* t = session_ ? session_->getFileTransfer() : nullptr)
    t->StartThreadPrepareToTransferLocalFiles(list, GV_Viewer().GV_IdHost, target, QStringLiteral("PC"), device, true,
                                              false);
}

// A selected folder whose name is already in the remote folder shown counts as well: its
// transfer would write into that folder and may replace the files below it.
bool TFileTrasferForm::FilesExistsInHostFolder(const QStringList& List) const {
  // Only the last part of the path is compared, "x.txt" for "/home/a/x.txt", and only with the
  // folder the explorer shows. One match is enough.
  for (const QString& path : List)
    if (explorer_->FileIsInActualFolder(QFileInfo(path).fileName())) return true;
  return false;
}

// Entries are "path|size..." for files and "." + path for folders. A folder that already
// exists here counts: downloading it writes into it and may replace the files below it.
bool TFileTrasferForm::FilesExistInLocalFolder(const QStringList& List) const {
  try {
    // Paths from a Mac host are split by their own helper; for other hosts the name is what
    // follows the last backslash.
    const bool mac = explorer_->KindDevice() == TCKindDevice::MAC;
    for (const QString& entry : List) {
      // "C:\docs\a.txt|120" is cut to "C:\docs\a.txt" and then gives "a.txt". The folder entry
      // ".C:\docs\old" loses its leading dot and gives "old".
      QString path = entry.section(u'|', 0, 0);
      if (path.startsWith(u'.')) path.remove(0, 1);
      const QString name = mac ? MAC_ExtractFileName(path) : path.section(u'\\', -1);
      // An entry such as "C:\" leaves an empty name. Joined to the local folder it would name that
      // folder itself, which exists, and the question would come up without a real clash.
      if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) continue;
      if (QFileInfo::exists(localFolderOf(localPath_) + name)) return true;
    }
  } catch (const std::exception& e) {
    logEx(QStringLiteral("[TFileTrasferForm.FilesExistInLocalFolder] EX "), e);
  }
  return false;
}

// ---------------------------------------------------------------- headers

void TFileTrasferForm::ShowLocalHeader() {
  const TViewerSessionValues& s = GV_ViewerSession();
  // Adds to the text the label already has, so it must run after the language is loaded and only
  // once; a second call would repeat the details.
  QString text = localText_->text();
  if (!s.localComputerDescr.isEmpty()) text += s.localComputerDescr;
  // The separator needs both parts: "Front desk" and "Sales" give "Front desk / Sales", while one
  // alone appears without a slash.
  if (!s.localComputerDescr.isEmpty() && !s.localOrganizzationName.isEmpty()) text += QStringLiteral(" / ");
  if (!s.localOrganizzationName.isEmpty()) text += s.localOrganizzationName;
  text += QStringLiteral(" (") + s.localIpLan + u'/' + s.localIp + u')';
  localText_->setText(text);
  localLabel_->setText(s.localComputerName + QStringLiteral(" (") + FormatRemoteIdInThrees(GV_Viewer().GV_MyID) +
                       u')');
}

void TFileTrasferForm::ShowRemoteHeader() {
  const QString id = FormatRemoteIdInThrees(GV_Viewer().GV_IdHost);
  setWindowTitle(id);
  // The caption is a local of buildControls with no member, so it is found by its object name;
  // renaming it there would leave this text unset.
  if (QLabel* caption = findChild<QLabel*>(QStringLiteral("scLabel_TitleFileTrasfer"))) caption->setText(id);
  remotePcLabel_->setText(id);
  // Without a viewer control the id is still shown, but there are no host details to add.
  if (!viewer_) return;
  const THostPC& host = viewer_->HostPC();
  // Built anew from the host's values, unlike the local header, so calling this again doesn't
  // repeat anything.
  QString text = host.getPCDescription();
  if (!host.getPCDescription().isEmpty() && !host.getOrganizzationName().isEmpty())
    text += QStringLiteral(" / ") + host.getOrganizzationName();
  if (!host.getOsVersionNumber().isEmpty()) text += QStringLiteral(" - ") + host.getOsVersionNumber();
  text += QStringLiteral(" (") + host.getIpAddressLan() + u'/' + host.getIpAddressPublic() + QStringLiteral(") ");
  remoteTextLabel_->setText(text);
}

// ---------------------------------------------------------------- reports to the main program

QByteArray GF_TransferStepLine(const QString& idFile, const QString& idHost, int64_t fileSize,
                               const QString& FileName, const QString& DestPath, TTRansferType TransferType,
                               TMRTCFileTrasnferStatus FileStatus, int64_t TotalBytesSendedOfFile, TFT_Event Event,
                               bool OnClipboard, bool DragAndDropFile) {
  // Indexed by the numeric value of the status, so the order must follow the enum's. The range
  // test below gives an empty word for a value outside 0 to 5. The receiver of the line sees these
  // spellings.
  static const char* const kStatusWords[] = {"TRANSFERING", "COMPLETED", "VERIFING",
                                             "ERROR",       "CANCELLED", "FILEINUSE"};
  const int s = int(FileStatus);
  const QString status = QString::fromLatin1(s >= 0 && s <= 5 ? kStatusWords[s] : "");
  // A transfer type other than send or receive gives an empty operation.
  const QString operation = TransferType == TTSend      ? QStringLiteral("SEND")
                            : TransferType == TTReceive ? QStringLiteral("RECEIVE")
                                                        : QString();
  // Only a completed step uses the status passed in. An added file is always reported as waiting
  // with 0, and a progress step as transferring, whatever FileStatus says.
  switch (Event) {
    case TFT_Add:
      return TPipeServer::InfoFileLine(idFile, idHost, fileSize, FileName, DestPath, operation,
                                       QStringLiteral("WAITING"), 0, OnClipboard, DragAndDropFile);
    case TFT_Progress: {
      // 512 of 2048 bytes gives 25, and 2 of 3 gives 67 by rounding. 999 of 1000 already gives
      // 100, so that number alone doesn't mean the end. An empty file counts as 100, which also
      // avoids dividing by zero. Working in double keeps the product from overflowing for large
      // files.
      const int progress =
          fileSize > 0 ? int(std::lround(double(TotalBytesSendedOfFile) * 100.0 / double(fileSize))) : 100;
      return TPipeServer::InfoFileLine(idFile, idHost, fileSize, FileName, DestPath, operation,
                                       QStringLiteral("TRANSFERING"), progress, OnClipboard, DragAndDropFile);
    }
    case TFT_Complete:
      // The progress is 100 for every outcome, so a failed or cancelled file can be told from a
      // finished one only by its status word.
      return TPipeServer::InfoFileLine(idFile, idHost, fileSize, FileName, DestPath, operation, status, 100,
                                       OnClipboard, DragAndDropFile);
  }
  // Reached only for an event value outside the three cases, and gives an empty line.
  return {};
}

bool GF_AskYesNo(QWidget* parent, const QString& title, const QString& text, int autoCloseMs) {
  // A named object, so the ownership lasts until the function returns and covers the whole
  // question; an unnamed temporary would end before it.
  MU_ScopedOwner over(parent);
  // Only mrOk counts as a yes; any other result is a no.
  return MU_AskYesNo(title, text, {}, autoCloseMs) == mrOk;
}
