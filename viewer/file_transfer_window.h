#pragma once
// TFileTrasferForm: the viewer's file-transfer window. The local file system on the left, the
// host's on the right (the engine's remote explorer, fed with folder listings by the viewer
// control), Download and Upload between them, and the transfer queue with its counters below
// (transfer_queue.h). Transfers run in the engine's file-transfer component; this window
// starts them and shows their progress. One window per viewer, made on first use and then
// only hidden and shown again, so its queue lasts for the whole session.
//
// Thread: the user-interface thread; the queue thread is the queue pane's.

#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

#include "engine/session/file_transfer.h"
#include "viewer/transfer_queue.h"

class QFileSystemModel;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeView;
class TMRTCDesktopControl;
class TMRTCFilesExplorer;
class TMRTCWinViewer;
class IFileListRequests;

class TFileTrasferForm : public QWidget {
 public:
  struct THooks {
    // A question box: true on Yes. autoCloseMs > 0 closes it unanswered (No) after that time.
    std::function<bool(const QString& title, const QString& text, int autoCloseMs)> ask;
    std::function<void(const QString& title, const QString& text)> warn;
    // The last folders of this host, kept by the session's history; empty without it.
    std::function<QString()> getRemoteLastDirectory;
    std::function<void(const QString& dir)> updateLocalLastDirectory;
    std::function<void(const QString& dir)> updateRemoteLastDirectory;
  };

  // session and viewer are the viewer window's; both outlive this window. queuePassMs as in
  // TFileTransferQueue.
  TFileTrasferForm(QWidget* owner, TMRTCDesktopControl* session, TMRTCWinViewer* viewer, THooks hooks,
                   int queuePassMs = 150);
  ~TFileTrasferForm() override;

  void InitializeComponents();

  // ---- local pane
  void Browser_LocalPathChanged(const QString& path);
  void scGPCharGlyphButton_HomeClick();
  void scGPCharGlyphButton_ParentFolderClick();
  void scGPCharGlyphButton_PreviousFolderClick();
  void scGPCharGlyphButton_RefreshClick();
  QString LocalPath() const { return localPath_; }
  // What typing a folder into the breadcrumb bar does.
  void SetLocalPath(const QString& path) { showLocalFolder(path, true); }
  // Selects entries of the local list by name (what a click does).
  void SelectLocal(const QStringList& names);

  // ---- remote pane
  void ED_PathKeyPress();  // Enter
  void scGPCharGlyphButton1Click();  // Parent
  void scGPCharGlyphButton2Click();  // Previous
  void scGPCharGlyphButton3Click();  // Refresh
  void scGPCharGlyphButton_HomeFrFileRemoteClick();
  void RefreshRemoteDir();
  void RFileExplorerDirectoryChange(const QString& directory);
  void RFileExplorerLoadingFolder(int Progress, int Total);
  void Delete1Click();
  void AddFolder1Click();
  void Send1Click();
  void AddFile(const QString& Host, const QString& FileName, int64_t Size, const QString& FileDate,
               int32_t Attributes);
  void SetRemotePath(const QString& path);  // what typing into the path edit does
  QString RemotePathText() const;
  const QStringList& HistoryPath() const { return historyPath; }

  // ---- transfers
  void scGPCharGlyphButton_ReceiveFilesClick();  // Download
  void scGPCharGlyphButton_SendFilesClick();     // Upload
  bool FilesExistsInHostFolder(const QStringList& List) const;
  bool FilesExistInLocalFolder(const QStringList& List) const;

  void ShowLocalHeader();
  void ShowRemoteHeader();

  TMRTCFilesExplorer* RFileExplorer() const { return explorer_; }
  TFileTransferQueue* Queue() const { return queue_; }
  QTreeView* Browser_Local() const { return localList_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildControls();
  QWidget* buildLocalPane();
  QWidget* buildRemotePane();
  void showLocalFolder(const QString& path, bool remember);
  QStringList selectedLocalNames() const;
  QString remoteDevice() const;

  TMRTCDesktopControl* session_;
  TMRTCWinViewer* viewer_;
  THooks hooks_;
  int queuePassMs_;
  std::unique_ptr<IFileListRequests> requests_;

  // local pane
  QFileSystemModel* localModel_ = nullptr;
  QTreeView* localList_ = nullptr;
  QLineEdit* nav_localPath_ = nullptr;
  QLabel* localLabel_ = nullptr;
  QLabel* localText_ = nullptr;
  QString localPath_;
  QStringList localHistory_;
  // remote pane
  QLineEdit* ED_Path_ = nullptr;
  TMRTCFilesExplorer* explorer_ = nullptr;
  QMenu* PopBrows_ = nullptr;
  QFrame* loadingInfo_ = nullptr;
  QLabel* LAB_LoadingInfo_ = nullptr;
  QLabel* remotePcLabel_ = nullptr;
  QLabel* remoteTextLabel_ = nullptr;
  TFileTransferQueue* queue_ = nullptr;

  bool FirstRun = true;
  bool forceRefreshDir = true;
  bool firstRefresh = false;
  QString oldPath;
  QString LastLoadedDir;
  QStringList historyPath;
};

// A Yes/No question box over `parent`; with autoCloseMs > 0 it closes itself unanswered
// (No) after that time. True on Yes.
bool GF_AskYesNo(QWidget* parent, const QString& title, const QString& text, int autoCloseMs);

// The FILETRANS line that reports one transfer step of the host-side events to the main
// program (empty for an event it does not report).
QByteArray GF_TransferStepLine(const QString& idFile, const QString& idHost, int64_t fileSize,
                               const QString& FileName, const QString& DestPath, TTRansferType TransferType,
                               TMRTCFileTrasnferStatus FileStatus, int64_t TotalBytesSendedOfFile, TFT_Event Event,
                               bool OnClipboard, bool DragAndDropFile);
