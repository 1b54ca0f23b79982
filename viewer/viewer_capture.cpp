/*
 * Saves the last frame of the remote screen as a 32-bit bitmap, filed by remote ID and month, and
 * toggles the viewer's session recording. The viewer is fetched through a callback on every call,
 * so nothing here keeps a pointer that could outlive it, and a missing viewer is an ordinary case.
 * No recording flag is kept either: the viewer is asked, and the buttons are told through another
 * callback. Both actions end standard exceptions in a log line and a return value.
 */
#include "viewer/viewer_capture.h"

#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "engine/session/win_viewer.h"
#include "foundation/clock.h"
#include "foundation/txt_file_log.h"
#include "viewer/session_history.h"

TViewerCapture::TViewerCapture(std::function<TMRTCWinViewer*()> viewer,
                               std::function<void(const QString& folder)> openFolder,
                               std::function<void(bool recording)> recordingLook)
    : viewer_(std::move(viewer)), openFolder_(std::move(openFolder)), recordingLook_(std::move(recordingLook)) {}

// A base without a closing slash gets one, while an empty base gets none, so the path stays
// relative instead of starting at the root. For example "C:/shots", ID 123 and May 2024 give
// "C:/shots/123/2024-05/".
QString TViewerCapture::SnapshotFolder(const QString& base, const QString& remoteId, const QDateTime& when) {
  QString folder = base;
  if (!folder.isEmpty() && !folder.endsWith(u'/')) folder += u'/';
  return folder + remoteId + u'/' + when.toString(QStringLiteral("yyyy-MM")) + u'/';
}

// The day, the 24-hour time and the milliseconds make the name, so two snapshots within one second
// stay apart: 14:05:09.123 on the 7th gives "07-14_05_09123.bmp".
QString TViewerCapture::SnapshotFileName(const QString& base, const QString& remoteId, const QDateTime& when) {
  return SnapshotFolder(base, remoteId, when) + when.toString(QStringLiteral("dd-hh_mm_sszzz")) +
         QStringLiteral(".bmp");
}

QString TViewerCapture::getDesktopSnapshot(const QString& base, QString* whyNone) {
  // The reason the user is told, set before each step that may fail.
  QString why = QStringLiteral("the remote screen is not shown yet");
  try {
    TMRTCWinViewer* viewer = viewer_ ? viewer_() : nullptr;
    if (!viewer) throw std::runtime_error("no viewer");
    // The remote ID arrives with the host's messages: only its digits make the folder name.
    QString id = viewer->GetID();
    id.remove(QRegularExpression(QStringLiteral("[^0-9]")));
    // One reading of the clock names both, so the file always lands in the folder just made.
    const QDateTime now = MorvaneClock::now();
    const QString folder = SnapshotFolder(base, id, now);
    why = QStringLiteral("the folder ") + QDir::toNativeSeparators(folder) + QStringLiteral(" cannot be created");
    // A folder that already exists counts as success, so later snapshots of the same month pass
    // here too.
    if (!QDir().mkpath(folder)) throw std::runtime_error("cannot create " + folder.toStdString());
    const QString file = SnapshotFileName(base, id, now);
    GF_Log(QStringLiteral("[getDesktopSnapshot] Save to ") + file);
    // The folder step is over, so the reason is set back; otherwise a missing frame would be
    // blamed on the folder.
    why = QStringLiteral("the remote screen is not shown yet");
    const TMRTCFrameRef frame = viewer->getImage();
    if (!frame || !frame->isValid()) throw std::runtime_error("no frame to save");
    // A 32-bit bitmap at the frame's own size: the rows top-down, 4 bytes a pixel in the
    // order blue, green, red, alpha (ARGB32 words in memory on this little-endian machine).
    const QImage image = frame->image().convertToFormat(QImage::Format_ARGB32);
    // The cast makes the whole product 64-bit. The buffer may start uninitialized because the loop
    // below fills every row: 1920 x 1080 needs 8,294,400 bytes.
    QByteArray pixels(qsizetype(image.width()) * image.height() * 4, Qt::Uninitialized);
    for (int y = 0; y < image.height(); ++y)
      memcpy(pixels.data() + qsizetype(y) * image.width() * 4, image.constScanLine(y), size_t(image.width()) * 4);
    why = QStringLiteral("the file ") + QDir::toNativeSeparators(file) + QStringLiteral(" cannot be written");
    if (!GF_SaveBitmapFromBuffer(pixels, image.width(), image.height(), file))
      throw std::runtime_error("cannot write " + file.toStdString());
    if (openFolder_) openFolder_(folder);
    return file;
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFMain.getDesktopSnapshot] EX: ") + QString::fromLocal8Bit(e.what()), true);
    // The exception text goes to the log only; the caller gets the readable reason. On success
    // `whyNone` is left untouched.
    if (whyNone) *whyNone = why;
    return {};
  }
}

bool TViewerCapture::StartStopRecording() {
  try {
    TMRTCWinViewer* viewer = viewer_ ? viewer_() : nullptr;
    if (!viewer) return false;
    if (viewer->IsRecording()) {
      GF_Log(QStringLiteral("[StartStopRecording] stop recording"));
      const QString path = viewer->StopRecording();
      GF_Log(QStringLiteral("[StartStopRecording] path") + path);
      if (recordingLook_) recordingLook_(false);
      GF_Log(QStringLiteral("[StartStopRecording] open ") + viewer->RecordingPath() + viewer->GetID());
      // An empty path means there is no folder to show, yet the stop still counts as done.
      if (openFolder_ && !path.isEmpty()) openFolder_(path);
      return true;
    }
    GF_Log(QStringLiteral("[StartStopRecording] start recording"));
    // A refused start leaves the buttons as they are and still returns true; false is kept for a
    // missing viewer or an exception.
    if (viewer->StartRecording()) {
      if (recordingLook_) recordingLook_(true);
    } else {
      GF_Log(QStringLiteral("[StartStopRecording] not recording"));
    }
    return true;
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[StartStopRecording] EX: ") + QString::fromLocal8Bit(e.what()), true);
    return false;
  }
}

// This start does not pass through StartStopRecording, so the buttons have to be switched here.
void TViewerCapture::RTCViewerAutoStartRecording(TMRTCWinViewer*, bool& AllowRecording) {
  AllowRecording = true;
  if (recordingLook_) recordingLook_(true);
}
