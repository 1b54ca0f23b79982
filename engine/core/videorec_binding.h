#pragma once
// The engine's binding of the video-recorder library (libKOVRVideoRec.so) and one recorder
// instance per recording.
//
// The library is loaded once per process by absolute path, from the folder given to
// InitializeWrapper or else from the program's own folder; never through the loader's search
// path or the current folder. Its seven entry points are resolved by name.
//
// Frames reach the library at the size the recording was started with: a frame of another
// size (the host changed its resolution or monitor) is scaled to it first, so the library
// never reads past a frame.
//
// Threads: InitializeWrapper and FinalizeWrapper take the binding's lock; an instance is used
// by one recording thread at a time.

#include "engine/core/mrtc_frame.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

namespace MRTCTXTLog {
class TTxtFileLog;
}

class TVideoRecClass {
 public:
  // The library's file name on this system.
  static const char* const kLibraryFileName;  // "libKOVRVideoRec.so"
  // Result of a call whose entry point is not bound, or of a frame that cannot be recorded.
  static constexpr int32_t kNotBound = -1;
  static constexpr int32_t kBadFrame = -2;

  // Loads and binds the library (dll_path: its folder, absolute; empty keeps the folder set
  // before, or the program's folder) and calls "Initialize". False with the reason in msgErr.
  static bool InitializeWrapper(const QString& dll_path, QString& msgErr);
  // Calls "Finalize"; when it returns 0 the library is unloaded.
  static void FinalizeWrapper();
  // The library is loaded and all seven entry points are bound.
  static bool IsBound();
  // The folder the library is loaded from (empty until set).
  static QString LibraryFolder();

  // Creates the recorder's log when LogActive (LogPath + "MRTC_VideoRec", ".log", dated),
  // then a recorder instance of the library.
  TVideoRecClass(const QString& LogPath, bool LogActive);
  ~TVideoRecClass();
  TVideoRecClass(const TVideoRecClass&) = delete;
  TVideoRecClass& operator=(const TVideoRecClass&) = delete;

  // nf: the file name. Returns the library's result (0 = recording).
  int32_t StartRecordingVideo(const QString& nf, int32_t width, int32_t height, int32_t fps, int32_t bitrate);
  // Adds one frame, scaled to the recording's size when it differs.
  int32_t AppendFrame(const TMRTCFrameRef& frame);
  // The same for pixels that are not in a frame object: 4 bytes a pixel (B, G, R, unused).
  int32_t AppendFrame(const uchar* src, int32_t width, int32_t height, int32_t strideBytes);
  int32_t StopRecordingVideo();
  void WriteLog(const QString& text);

  int32_t Index() const { return _FIndex; }
  int32_t Fps() const { return _fps; }

 private:
  int32_t _FIndex = 0;
  bool _logActive = false;
  QString _LogPath;
  std::unique_ptr<MRTCTXTLog::TTxtFileLog> _logControl;
  int32_t _fps = 0;
  int32_t _width = 0;   // size the recording was started with
  int32_t _height = 0;
  QByteArray _packed;   // frames that had to be repacked or scaled
  int32_t _lastOddWidth = 0;
  int32_t _lastOddHeight = 0;
};
