// Recording what the viewer shows into a video file: the frame on screen is appended at the
// recording's own pace (the last one repeated when the host sends fewer, frames skipped
// when it sends more) on one thread of its own.

#include "engine/core/videorec_binding.h"
#include "engine/session/win_viewer.h"
#include "foundation/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <stdexcept>

QString TMRTCWinViewer::RecordingPath() const {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  return recordingPath_;
}

void TMRTCWinViewer::SetRecordingPath(const QString& value) {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  recordingPath_ = value;
}

QString TMRTCWinViewer::RecordingFile() const {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  return recordingFile_;
}

QString TMRTCWinViewer::RecordingFileName(const QString& base, const QString& id, const QDateTime& when) {
  return base + id + QLatin1Char('/') + when.toString(QStringLiteral("yyyy-MM")) + QLatin1Char('/') +
         when.toString(QStringLiteral("dd-hh_mm_ss")) + QStringLiteral(".wmv");
}

int TMRTCWinViewer::GetRecordingDuration() const { return int(recordingWatch_.ElapsedMilliseconds() / 1000); }

bool TMRTCWinViewer::StartRecording() {
  auto fail = [this] {
    isRecording_.store(false);
    return false;
  };
  try {
    if (isRecording_.load()) {
      WriteLog(QStringLiteral("[StartRecording] : already recording "), false, true);
      return true;
    }
    const QString base = RecordingPath();
    if (base.isEmpty()) {
      WriteLog(QStringLiteral("[StartRecording] :recordin path not setted"), false, true);
      return fail();
    }
    IDesktopControl* control = DesktopControl();
    if (!control || !control->VideRecorderDLL_Loaded()) {
      WriteLog(QStringLiteral("[StartRecording] :VideRecorderDLL_Loaded not loaded "), false, true);
      return fail();
    }
    const QDateTime now = MorvaneClock::now();
    const QString planned = RecordingFileName(base, GetID(), now);
    const QString folder = QFileInfo(planned).path() + QLatin1Char('/');
    QDir().mkpath(folder);
    if (!QDir(folder).exists()) {
      WriteLog(QStringLiteral("[StartRecording] :setted recording path error ") + folder, false, true);
      return fail();
    }
    // Two recordings started in the same second get two files: the name is claimed by
    // creating it, and a taken name gets a number.
    QString file = planned;
    for (int n = 1;; ++n) {
      QFile claim(file);
      if (claim.open(QIODevice::WriteOnly | QIODevice::NewOnly)) break;
      if (n > 999) {
        WriteLog(QStringLiteral("[StartRecording] :setted recording path error ") + planned, false, true);
        return fail();
      }
      file = planned.left(planned.size() - 4) + QStringLiteral("_%1.wmv").arg(n);
    }
    WriteLog(QStringLiteral("[StartRecording] : Start recording on ") + file, false, false);
    auto recorder = std::make_unique<TVideoRecClass>(LogPath(), LogActive());
    const int width = DesktopHostWidth(), height = DesktopHostHeight();
    WriteLog(QStringLiteral("[StartRecording] :StartRecordingVideo %1x%2  fps:%3  Bitrate:%4")
                 .arg(width)
                 .arg(height)
                 .arg(recordingFrameRate_)
                 .arg(recordingBitRate_),
             false, false);
    const int32_t result = recorder->StartRecordingVideo(file, width, height, recordingFrameRate_, recordingBitRate_);
    if (result != 0) {
      // The recorder refused (no picture size yet, an encoder error): not a recording.
      WriteLog(QStringLiteral("[StartRecording] :EX StartRecordingVideo returned %1").arg(result), false, true);
      if (QFileInfo(file).size() == 0) QFile::remove(file);
      return fail();
    }
    {
      std::lock_guard<std::mutex> lock(fieldsLock_);
      recordingFolder_ = folder;
      recordingFile_ = file;
    }
    {
      std::lock_guard<std::mutex> lock(recordLock_);
      recorder_ = std::move(recorder);
    }
    framesAppended_.store(false);
    isRecording_.store(true);
    WriteLog(QStringLiteral("[StartRecording] : isRecording "), false, false);
    return true;
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[StartRecording] :EX ") + QString::fromUtf8(e.what()), false, true);
  }
  return fail();
}

QString TMRTCWinViewer::StopRecording() {
  QString result;
  try {
    if (!isRecording_.load()) {
      WriteLog(QStringLiteral("[StopRecording] WinViewer not in recording mode"), false, false);
      return QString();
    }
    QString folder;
    {
      std::lock_guard<std::mutex> lock(fieldsLock_);
      folder = recordingFolder_;
    }
    WriteLog(QStringLiteral("[StopRecording] ") + folder, false, false);
    autoStartRecording_.store(false);
    isRecording_.store(false);
    std::thread appending;
    std::unique_ptr<TVideoRecClass> recorder;
    {
      std::lock_guard<std::mutex> lock(recordLock_);
      appending = std::move(recordThread_);
      recorder = std::move(recorder_);
    }
    // The appending thread ends before its recorder stops: no frame reaches a stopped or
    // freed recorder.
    if (appending.joinable()) appending.join();
    if (recorder && !framesAppended_.load()) {
      // Stopped before a new frame came in (a still screen sends one a second): the picture
      // on screen goes in once, or the file would hold no frame and no player could open it.
      if (const TMRTCFrameRef frame = getImage()) {
        if (recorder->AppendFrame(frame) == 0) framesAppended_.store(true);
      }
    }
    if (recorder) {
      WriteLog(QStringLiteral("[StopRecording] StopRecordingVideo"), false, false);
      recorder->StopRecordingVideo();
      WriteLog(QStringLiteral("[StopRecording] set result path"), false, false);
      result = folder;
    }
  } catch (const std::exception& e) {
    // Stopping never fails towards the caller; what was set before stands.
    WriteLog(QStringLiteral("[StopRecording] EX ") + QString::fromUtf8(e.what()), true, false);
  }
  return result;
}

void TMRTCWinViewer::startRecordingThread() {
  std::lock_guard<std::mutex> lock(recordLock_);
  if (!isRecording_.load() || !recorder_ || recordingStarted_.load()) return;
  if (recordThread_.joinable()) recordThread_.join();  // one that ended by itself
  recordingStarted_.store(true);
  TVideoRecClass* recorder = recorder_.get();
  recordThread_ = std::thread([this, recorder] { recordingLoop(recorder); });
}

void TMRTCWinViewer::recordingLoop(TVideoRecClass* recorder) {
  using Clock = std::chrono::steady_clock;
  WriteLog(QStringLiteral("[SetFrame] AnTH : Start Recording "), false, false);
  recordingWatch_.Restart();
  int count = 0;
  const int intervalMs = recordingFrameRate_ >= 1 ? 1000 / recordingFrameRate_ : kRecordingPaceDefaultMs;
  try {
    // The frame that started the thread is appended even when the recording stops at once.
    do {
      // The picture on screen now; a moment without one (a monitor change) repeats nothing.
      if (const TMRTCFrameRef frame = getImage()) {
        ++count;
        const int32_t appended = recorder->AppendFrame(frame);
        if (appended != 0) throw std::runtime_error("AppendFrame returned " + std::to_string(appended));
        framesAppended_.store(true);
      }
      const auto waitStart = Clock::now();
      while (isRecording_.load() && Clock::now() - waitStart <= std::chrono::milliseconds(intervalMs))
        std::this_thread::sleep_for(std::chrono::milliseconds(kRecordingSleepMs));
    } while (isRecording_.load());
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SetFrame] VideoRec EX :") + QString::fromUtf8(e.what()), true, false);
  }
  recordingStarted_.store(false);
  recordingWatch_.Stop();
  WriteLog(QStringLiteral("[SetFrame] AnTH : End Recording nframe: %1  sec: %2")
               .arg(count)
               .arg(recordingWatch_.ElapsedMilliseconds() / 1000),
           false, false);
  recordingWatch_.Reset();
}

void TMRTCWinViewer::autoStartRecording() {
  // Taken once: later frames queue nothing more.
  if (!autoStartRecording_.exchange(false)) return;
  onGuiThread([this] {
    bool allowRecording = true;
    if (OnAutoStartRecording) OnAutoStartRecording(this, allowRecording);
    WriteLog(QStringLiteral("[SetFrame] autostart recording "), false, false);
    if (allowRecording && !isRecording_.load()) StartRecording();
  });
}
