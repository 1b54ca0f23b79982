#pragma once
// Screenshots and session recording from the viewer window: a snapshot of the last frame
// saved as a PNG in <base><remote ID>/<yyyy-MM>/, the recording started and stopped through
// the viewer control, and the folder opened for the user after each.
//
// A snapshot reads one frame under its own reference and saves it with that frame's size,
// so a frame of another size arriving meanwhile cannot tear or overrun it.
// Thread: the user-interface thread.

#include <QDateTime>
#include <QString>
#include <functional>

class TMRTCWinViewer;

class TViewerCapture {
 public:
  // openFolder shows a folder to the user; recordingLook mirrors the recording state on the
  // window's buttons.
  TViewerCapture(std::function<TMRTCWinViewer*()> viewer, std::function<void(const QString& folder)> openFolder,
                 std::function<void(bool recording)> recordingLook);

  static QString SnapshotFolder(const QString& base, const QString& remoteId, const QDateTime& when);
  static QString SnapshotFileName(const QString& base, const QString& remoteId, const QDateTime& when);

  // Saves the last frame; the file, or empty when there was no frame or the save failed, and
  // then, when asked for, why in words the user reads (English, translated when shown).
  QString getDesktopSnapshot(const QString& base, QString* whyNone = nullptr);
  // Starts or stops the recording; false only after a failure.
  bool StartStopRecording();
  // The viewer control is about to record by itself.
  void RTCViewerAutoStartRecording(TMRTCWinViewer* Sender, bool& AllowRecording);

 private:
  std::function<TMRTCWinViewer*()> viewer_;
  std::function<void(const QString&)> openFolder_;
  std::function<void(bool)> recordingLook_;
};
