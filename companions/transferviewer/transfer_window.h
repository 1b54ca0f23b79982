#pragma once
// The file-transfer viewer's window (qxviewer): a small borderless list at the top right of
// the screen with one row per file the main program transfers (explicit transfers, files of a
// clipboard paste, files dragged out of a desktop viewer), the relay of the local clipboard to
// the main program, and the pipe of the clipboard helper.
//
// Threads: the window, the pipe events, the clipboard and the helper pipe run on the
// user-interface thread. TTHUpdateFileProgress takes the changed entries of the transfer queue
// every 50 ms and hands them to the window; TTHUpdateLanguage, TTHCloseAPP and
// TTHConnectToPipe are the frame's threads.

#include <QFrame>
#include <QHash>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>

#include "companions/common/companion_program.h"
#include "companions/common/companion_threads.h"
#include "companions/common/companion_window.h"
#include "companions/transferviewer/helper_pipe.h"
#include "companions/transferviewer/launcher_entry.h"
#include "companions/transferviewer/transfer_queue.h"
#include "foundation/json_message.h"

class QLabel;
class QMimeData;
class QProgressBar;
class QPushButton;
class QToolButton;
class TMasterPipeClient;
class TParentWatch;
class TRowList;
class TTitleBar;

namespace TransferViewer {

// The window's interface for its rows and threads.
class IMainForm {
 public:
  virtual ~IMainForm() = default;
  virtual void b_ClipboardStopClick() = 0;
  virtual void StopDragAndDropFile(const QString& idFile) = 0;
  virtual bool ConnectToMasterPipe() = 0;
};

// One file's row, 298 x 60, named "FR_FileItem_" + file id.
class TFrameSingleTransfer : public QFrame {
 public:
  TFrameSingleTransfer(QWidget* parent, IMainForm* pf, const QString& fileId, const QString& Statuscode,
                       const QString& StatusDescr, const QString& completeFilePath, const QString& from, int progress,
                       qint64 FileSize, bool clip, bool DragDropFile);

  void SetFileStatus(const QString& StatusCode, const QString& StatusDescr, int Progress);
  void ChangeButtonFunctionsStatus();
  void SetRestartTransfer() { _TransferComplete = false; }
  void scGPCharGlyphButton_ShowExplorerClick();

  QString FileId() const { return _fileId; }
  QString IdControl() const { return _idControl; }
  QString StatusCode() const { return _statusCode; }
  QString Caption() const { return _caption; }
  void setCaption(const QString& code) { _caption = code; }
  qint64 FileSize() const { return _fileSize; }
  void setFileSize(qint64 size) { _fileSize = size; }
  bool TransferComplete() const { return _TransferComplete; }
  int ButtonTag() const { return buttonTag_; }

  QLabel* FileNameLabel() const { return scGPLabel_FileName; }
  QLabel* SizeLabel() const { return scGPLabel_Kb; }
  QProgressBar* ProgressBar() const { return scProgressBarTransfer; }
  QToolButton* Button() const { return scGPCharGlyphButton_ShowExplorer; }
  void SetBackground(const QColor& color);
  QColor Background() const;

  // Opens a folder in the desktop's file manager; tests replace it.
  static std::function<void(const QString& folder)>& FolderOpener();

 private:
  void showProgress(int progress, const QColor& color, bool visible);

  IMainForm* _fmain;
  QString _fileId;
  QString _idControl;
  QString _completeFilePath;
  QString _statusCode;
  QString _caption;
  qint64 _progress = 0;
  qint64 _fileSize = 0;
  bool _clip = false;
  bool _dragDropFile = false;
  bool _TransferComplete = false;
  int buttonTag_ = 0;
  QFrame* scGPPanel_MainBackround = nullptr;
  QLabel* scGPLabel_FileName = nullptr;
  QToolButton* scGPCharGlyphButton_ShowExplorer = nullptr;
  QProgressBar* scProgressBarTransfer = nullptr;
  QLabel* scGPLabel_Kb = nullptr;
};

class TFmain;

// Every 50 ms (5 ms slices) hands the queue's changed entries to the window in one step on
// the user-interface thread. Ends with the close flag or terminate().
class TTHUpdateFileProgress : public TCompanionThread {
 public:
  TTHUpdateFileProgress(TFmain* window, TTransferQueue& queue, TCompanionFlags& flags);
  ~TTHUpdateFileProgress() override;

 protected:
  void execute() override;

 private:
  TFmain* window_;
  TTransferQueue& queue_;
  TCompanionFlags& flags_;
};

// The task-bar entry's progress as the window last set it: shown in the window title and sent
// as the launcher-entry signal (launcher_entry.h).
enum class TTaskbarState { None = 0, Normal };

class TFmain : public TCompanionWindow, public IMainForm {
 public:
  explicit TFmain(const TCompanionSettings& settings, QWidget* parent = nullptr);
  ~TFmain() override;

  // ---- frame ----
  bool ConnectToMasterPipe() override;
  void CloseButtonClick();
  void MinButtonClick();
  void GF_BringAppToFront();
  // Starts TTHConnectToPipe (the window's last step at creation); the program calls it.
  void StartConnectThread();

  // ---- commands and list (transfer_window.cpp) ----
  void CPipeRemoteDataIn(const QByteArray& line);
  void addUpdateTransferFrame(const TFileInQueue& entry);
  bool UpdateRow(const TFileInQueue& entry);
  TFrameSingleTransfer* FindFileToSendInScrollBoxByID(const QString& id) const;
  void RemoveFrame(int index);
  void ClearEndedTransfer();
  void GF_ControlDisconnect(const QString& id);
  void SetTaskBarProgress(int progress, TTaskbarState state);
  void StopDragAndDropFile(const QString& idFile) override;
  bool SendToRemoteStopDragDropFile(const QString& idFile);

  // ---- clipboard and helper pipe (transfer_clipboard.cpp) ----
  void WMClipboardUpdate();
  bool SendToRemoteClipboardEvent();
  void SetClip(const QString& text);
  void PrepareClipFile(const MorvaneJson::Json& message);
  void PipeServCUConnected(int idConnection);
  void PipeServCUDisconnected(int idConnection);
  void PipeServCUDataIn(int idConnection, const QByteArray& message);
  void SendWhoAreYou(int idConnection);
  void SendReceivedClipboardFile(const QString& idPeer, const QString& idfile);
  void SendStopPasteToClipboardUtils(const QString& idPeer);
  void SendStopPasteToClipboardUtils();
  void b_ClipboardStopClick() override;
  bool SendToRemoteStartReceiveFileInClip(const QString& FileName, const QString& idPeer, qint64 FileSize);
  bool SendToRemoteStopClipboard(const QStringList& Listfiles, const QString& PeerID);
  bool GF_AddNewClientConnected(const QString& idRemote, int idConnection, const QString& App);
  void GF_RemoveClientConnected(int idConnection);
  int GF_GetConnectionIdByPeer(const QString& idRemote) const;
  bool GF_IsClipboardUtilsConnected() const;

  // ---- tests and the program ----
  TTransferQueue& FilesInQueue() { return GV_FilesInQueue; }
  QList<TFrameSingleTransfer*> Rows() const;
  TMasterPipeClient* CPipeRemote() const { return CPipeRemote_; }
  THelperPipeServer* PipeServCU() const { return PipeServCU_; }
  const TFileClipBoardReceived* FileClipBoardReceived() const { return GV_FileClipBoardReceived.get(); }
  const QList<TConnectedIdOnPipe>& ConnectedIdsOnPipe() const { return GV_ConnectedIdsOnPipe; }
  QSet<qint64> StartedHelpers() const { return startedHelpers_; }
  TTaskbarState TaskbarState() const { return taskbarState_; }
  int TaskbarValue() const { return taskbarValue_; }
  TLauncherEntry& LauncherEntry() { return launcherEntry_; }
  QLabel* TitleLabel() const;
  QPushButton* ClearListButton() const { return scGPButton_ClearList; }
  QPushButton* StopClipboardButton() const { return scGPButton_StopClipboard; }
  // Called when TTHConnectToPipe gives up; ends the process by default.
  std::function<void()> OnConnectGiveUp;

 protected:
  void translateTexts() override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void FormClose();
  void handleFileTrans(const MorvaneJson::Json& message);
  bool ensureMasterPipe(const QString& routine, bool logWhenDown);
  void setUpClipboard();
  bool sendToHelper(int idConnection, const QByteArray& json);
  bool clipboardHoldsMarker(const QMimeData* data) const;

  TTransferQueue GV_FilesInQueue;
  std::unique_ptr<TFileClipBoardReceived> GV_FileClipBoardReceived;
  QString GV_ClipboardPeerID;
  QList<TConnectedIdOnPipe> GV_ConnectedIdsOnPipe;
  QSet<qint64> startedHelpers_;             // helper processes this viewer started
  QHash<QString, QString> helperToldEnd_;   // file id -> the ended status the helper was told
  TTaskbarState taskbarState_ = TTaskbarState::None;
  int taskbarValue_ = 0;
  QString plainTitle_;
  TLauncherEntry launcherEntry_{QStringLiteral("qxviewer.desktop")};

  TMasterPipeClient* CPipeRemote_ = nullptr;
  THelperPipeServer* PipeServCU_ = nullptr;
  TTitleBar* titleBar_ = nullptr;
  TRowList* scScrollBox_FileTransfer = nullptr;
  QPushButton* scGPButton_StopClipboard = nullptr;
  QPushButton* scGPButton_ClearList = nullptr;
  TParentWatch* parentWatch_ = nullptr;
  std::unique_ptr<TTHUpdateFileProgress> _THUpdateFileProgress;
  std::unique_ptr<TTHUpdateLanguage> _THUpdateLanguage;
  std::unique_ptr<TTHCloseAPP> _THCloseAPP;
  std::unique_ptr<TTHConnectToPipe> _THConnectToPipe;
};

}  // namespace TransferViewer
