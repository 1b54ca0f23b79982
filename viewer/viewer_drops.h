#pragma once
// Files and folders dragged from the local desktop onto the remote screen are copied into the
// host's folder under the mouse. The drop itself says nothing about the host's screen, so the
// viewer waits for the first mouse movement over the remote screen after it (that movement
// places the host's pointer), asks the host which folder lies under its pointer, and queues
// the upload there.
//
// One drop waits at a time: files dropped again before the mouse moves join the waiting list;
// the wait ends after kDropWaitMs; each list goes to the host once, only in answer to this
// viewer's own question.
//
// Thread: the user-interface thread only (the drop, the wait's timer and the host's answer,
// which the viewer control delivers there).

#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

class IFileTransfer;
class TMRTCWinViewer;

class TViewerDrops : public QObject {
 public:
  static constexpr int kDropWaitMs = 30000;
  static constexpr int kMousePollMs = 5;

  struct THooks {
    std::function<TMRTCWinViewer*()> viewer;
    std::function<IFileTransfer*()> fileTransfer;
    std::function<QString()> remoteId;
    std::function<QString()> deviceType;  // the remote device type
    std::function<void(const QString& title, const QString& text)> warning;
  };
  explicit TViewerDrops(THooks hooks, QObject* parent = nullptr);

  // A drop of local paths (files and folders) on the remote screen; false when it starts
  // nothing (no paths, no file sharing, a view-only session).
  bool WMDropFiles(const QStringList& paths);
  void TrapMouseAndSendFiles(const QStringList& ListFile);
  // The host's answer to the question: the folder under its pointer, empty for none.
  void OnMouseTrapReceived(const QString& Path);
  // The folder a transfer goes to: the host's path with its separator at the end.
  static QString DestinationFolder(const QString& hostPath);

  // The paths of the last drop, waiting for the host's answer.
  QStringList droppedFiles;
  bool DropPending() const { return !pending_.isEmpty(); }

  // Takes drops of local files on `target` (the remote screen).
  void WatchDropsOn(QWidget* target);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void checkMouse();

  THooks hooks_;
  QStringList pending_;  // dropped, waiting for the mouse to move
  QPoint coordAtDrop_;
  qint64 waitEndsMs_ = 0;
  bool awaitingPath_ = false;  // a question is out and its answer not yet in
  QTimer mousePoll_;
  QWidget* target_ = nullptr;
};
