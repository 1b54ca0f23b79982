/*
 * Turns files dropped on the watched widget into one upload request, carried through three steps
 * by two lists and a flag. eventFilter passes the local paths to WMDropFiles, which gathers them
 * in pending_ and starts a poll timer. checkMouse empties pending_ once the viewer's mouse
 * coordinate differs from the one stored at the drop, and TrapMouseAndSendFiles keeps the list in
 * droppedFiles, sets awaitingPath_ and asks for the folder. OnMouseTrapReceived clears both and
 * starts the transfer.
 */
#include "viewer/viewer_drops.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <exception>

#include "engine/session/file_transfer.h"
#include "engine/session/win_viewer.h"
#include "foundation/clock.h"
#include "foundation/language.h"
#include "foundation/txt_file_log.h"

namespace {

qint64 nowMs() { return MorvaneClock::nowMsSinceEpoch(); }

// Remote URLs are skipped, so a mixed drop yields just its local entries. Null data or data
// without URLs gives an empty list, which eventFilter takes as "not ours".
QStringList localPaths(const QMimeData* data) {
  QStringList paths;
  if (!data || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) {
      // The size test below keeps the root: "/" stays "/", while "/home/docs//" becomes
      // "/home/docs".
      QString path = url.toLocalFile();
      // A folder's URL may end with a separator; the transfer takes the folder's own path.
      while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
      paths << path;
    }
  return paths;
}

}  // namespace

TViewerDrops::TViewerDrops(THooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks)) {
  mousePoll_.setInterval(kMousePollMs);
  connect(&mousePoll_, &QTimer::timeout, this, [this] { checkMouse(); });
}

// The filter leaves the old widget before it goes on the new one, so one widget at most feeds this
// object. A null target just ends the watching.
void TViewerDrops::WatchDropsOn(QWidget* target) {
  if (target_) target_->removeEventFilter(this);
  target_ = target;
  if (!target_) return;
  target_->setAcceptDrops(true);
  target_->installEventFilter(this);
}

bool TViewerDrops::eventFilter(QObject* watched, QEvent* event) {
  if (watched != target_) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // QDragEnterEvent and QDragMoveEvent both derive from QDropEvent, so one cast serves both
      // cases.
      auto* e = static_cast<QDropEvent*>(event);
      if (localPaths(e->mimeData()).isEmpty()) return false;
      // The copy action is forced because a source that is told "move" may delete its originals
      // after the drop. accept() keeps this action, where acceptProposedAction() would bring back
      // the source's proposal.
      e->setDropAction(Qt::CopyAction);
      e->accept();
      return true;
    }
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
      const QStringList paths = localPaths(e->mimeData());
      if (paths.isEmpty()) return false;
      e->setDropAction(Qt::CopyAction);
      e->accept();
      // The result is not used: the drop event counts as handled even when WMDropFiles starts
      // nothing.
      WMDropFiles(paths);
      return true;
    }
    default: return QObject::eventFilter(watched, event);
  }
}

bool TViewerDrops::WMDropFiles(const QStringList& paths) {
  try {
    GF_Log(QStringLiteral("[TFMain.WMDropFiles] Catcher.FileCount ") + QString::number(paths.size()));
    TMRTCWinViewer* viewer = hooks_.viewer ? hooks_.viewer() : nullptr;
    if (paths.isEmpty() || !viewer || !viewer->FileSharing() || viewer->OnlyViewing()) return false;
    // A second drop before the mouse moved joins the first: both go to the folder the host
    // then names, once.
    for (const QString& p : paths)
      if (!pending_.contains(p)) pending_ << p;
    coordAtDrop_ = viewer->GetMouseCoord();
    // A joining drop renews both the reference position and the deadline for the whole list: drops
    // at 0 ms and 20000 ms give an end at 50000 ms.
    waitEndsMs_ = nowMs() + kDropWaitMs;
    GF_Log(QStringLiteral("[TFMain.WMDropFiles] DRAGDROP 1 GetMouseCoord %1:%2").arg(coordAtDrop_.x()).arg(coordAtDrop_.y()));
    if (!mousePoll_.isActive()) mousePoll_.start();
    return true;
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFMain.WMDropFiles] error ") + QString::fromLocal8Bit(e.what()), true);
  }
  return false;
}

// Runs on each timer tick and ends the wait in one of three ways: nothing left to send, the mouse
// moved, or the time ran out. Movement is tested before the deadline, so a move first seen on a
// late tick still sends the files.
void TViewerDrops::checkMouse() {
  TMRTCWinViewer* viewer = hooks_.viewer ? hooks_.viewer() : nullptr;
  if (pending_.isEmpty() || !viewer) {
    mousePoll_.stop();
    pending_.clear();
    return;
  }
  if (viewer->GetMouseCoord() != coordAtDrop_) {
    mousePoll_.stop();
    // pending_ is emptied before the list is handed on, so a later drop starts a new list and
    // these names cannot be sent by a second tick.
    const QStringList names = std::exchange(pending_, {});
    GF_Log(QStringLiteral("[TFMain.WMDropFiles] DRAGDROP 2 TrapMouseAndSendFiles "));
    TrapMouseAndSendFiles(names);
    return;
  }
  if (nowMs() < waitEndsMs_) return;
  mousePoll_.stop();
  GF_Log(QStringLiteral("[TFMain.WMDropFiles] the mouse did not move over the remote screen: %1 dropped files not sent")
             .arg(pending_.size()),
         true);
  pending_.clear();
}

void TViewerDrops::TrapMouseAndSendFiles(const QStringList& ListFile) {
  try {
    TMRTCWinViewer* viewer = hooks_.viewer ? hooks_.viewer() : nullptr;
    if (!viewer) return;
    droppedFiles = ListFile;
    GF_Log(QStringLiteral("[TFMain.TrapMouseAndSendFiles] DRAGDROP 3 File count: ") + QString::number(ListFile.size()));
    GF_Log(QStringLiteral("[TFMain.TrapMouseAndSendFiles] DRAGDROP 3 TrapMouseClickPath "));
    // Set before the question goes out, so that an answer arriving while the call still runs is
    // accepted.
    awaitingPath_ = true;
    viewer->TrapMouseClickPath(viewer->GetMouseCoord());
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFMain.TrapMouseAndSendFiles] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
}

// "C:\Users" becomes "C:\Users\", "/home/docs" becomes "/home/docs/", and "C:\" stays as it is. An
// empty path would give a lone backslash, so the caller filters that out first.
QString TViewerDrops::DestinationFolder(const QString& hostPath) {
  // A Windows host names its folders with backslashes, the others with slashes.
  const QChar separator = hostPath.startsWith(u'/') ? u'/' : u'\\';
  return hostPath.endsWith(separator) ? hostPath : hostPath + separator;
}

void TViewerDrops::OnMouseTrapReceived(const QString& Path) {
  try {
    GF_Log(QStringLiteral("[TFMain.OnMouseTrapReceived] DRAGDROP 6 - click path: ") + Path);
    // Only the answer to this viewer's own question moves files, and only once.
    if (!awaitingPath_) {
      GF_Log(QStringLiteral("[TFMain.OnMouseTrapReceived] no drop waits for a folder"));
      return;
    }
    // Flag and list are both used up before the checks below. An empty path or an absent transfer
    // therefore also ends the question, and a repeated answer finds nothing to send.
    awaitingPath_ = false;
    const QStringList files = std::exchange(droppedFiles, {});
    if (Path.isEmpty()) return;
    const QString device = hooks_.deviceType ? hooks_.deviceType() : QString();
    const QString destination = DestinationFolder(Path);
    GF_Log(QStringLiteral("[TFMain.OnMouseTrapReceived] DestDevice: ") + device + QStringLiteral(" DestPath: ") +
           destination);
    if (files.isEmpty()) {
      if (hooks_.warning)
        hooks_.warning(LF_TradStr(QStringLiteral("Warning")),
                       LF_TradStr(QStringLiteral("Please select at least one item to transfer")));
      return;
    }
    IFileTransfer* transfer = hooks_.fileTransfer ? hooks_.fileTransfer() : nullptr;
    if (!transfer) {
      GF_Log(QStringLiteral("[TFMain.OnMouseTrapReceived] no file transfer: dropped files not sent"), true);
      return;
    }
    GF_Log(QStringLiteral("[TFMain.OnMouseTrapReceived] StartThreadPrepareToTransferLocalFiles ") +
           QString::number(files.size()));
    transfer->StartThreadPrepareToTransferLocalFiles(files, hooks_.remoteId ? hooks_.remoteId() : QString(),
                                                     destination, QStringLiteral("PC"), device, false, false);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFMain.OnMouseTrapReceived] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
}
