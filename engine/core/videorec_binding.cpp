/*
 * Binds the recorder library at run time and drives one of its recorders per object. A single
 * process-wide table of entry points is filled by InitializeWrapper under a lock; the instance
 * methods copy that table and call the library without holding the lock. InitializeWrapper has to
 * succeed before an object is constructed, because the constructor asks the library for the
 * recorder index that the later calls pass along. StartRecordingVideo then sets the frame size
 * that AppendFrame fits its input to, and StopRecordingVideo clears it.
 */
#include "engine/core/videorec_binding.h"

#include "engine/core/mrtc_txt_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <mutex>

const char* const TVideoRecClass::kLibraryFileName = "libKOVRVideoRec.so";

namespace {

using TInitialize = int32_t (*)();
using TFinalize = int32_t (*)();
using TCreateVideoRec = int32_t (*)(int32_t*);
using TDestroyVideoRec = int32_t (*)(int32_t);
using TStartRecordingVideo = int32_t (*)(int32_t, const char*, int32_t, int32_t, int32_t, int32_t);
using TAppendFrame = int32_t (*)(int32_t, const void*);
using TStopRecordingVideo = int32_t (*)(int32_t);

struct TBinding {
  void* module = nullptr;
  QString folder;
  TInitialize initialize = nullptr;
  TFinalize finalize = nullptr;
  TCreateVideoRec createVideoRec = nullptr;
  TDestroyVideoRec destroyVideoRec = nullptr;
  TStartRecordingVideo startRecordingVideo = nullptr;
  TAppendFrame appendFrame = nullptr;
  TStopRecordingVideo stopRecordingVideo = nullptr;

  bool complete() const {
    return module && initialize && finalize && createVideoRec && destroyVideoRec && startRecordingVideo &&
           appendFrame && stopRecordingVideo;
  }
  // The folder survives the reset, so a later InitializeWrapper with an empty path loads from the
  // same place.
  void clear() {
    const QString keep = folder;
    *this = TBinding();
    folder = keep;
  }
};

std::mutex bindingLock;  // guards binding
TBinding binding;

// The copied pointers are valid only while the library stays loaded, so FinalizeWrapper belongs
// after the last use of any recorder.
TBinding boundCopy() {
  std::lock_guard<std::mutex> guard(bindingLock);
  return binding;
}

// applicationDirPath needs an application object; without one the folder comes from the link to
// the running executable.
QString programFolder() {
  if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
  return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

// A pointer found earlier is kept, so a repeated bind looks up just the missing ones. It reads the
// shared module handle, so the caller must hold bindingLock.
template <typename T>
bool resolve(const char* name, T& target, QString& error) {
  if (!target) target = reinterpret_cast<T>(dlsym(binding.module, name));
  if (target) return true;
  const QString text = QString::fromLatin1(name);
  error = text + " : " + QStringLiteral("Load %1 failed!").arg(text);
  return false;
}

// Loads the library and resolves the seven entry points in their order. Called under the
// lock. A module that is loaded but lacks an entry point is reported again, never used.
QString bindLibrary() {
  if (binding.complete()) return QString();
  if (!binding.module) {
    const QString folder = binding.folder.isEmpty() ? programFolder() : binding.folder;
    const QString fullPath = QDir(folder).filePath(QString::fromLatin1(TVideoRecClass::kLibraryFileName));
    // A relative folder would depend on the current directory, so it is refused before dlopen is
    // tried.
    if (!QDir::isAbsolutePath(folder)) {
      return "Can not load : " + fullPath + " MSG: " + " Codice: " + QString::number(EINVAL) + " " +
             QStringLiteral("the library folder is not an absolute path");
    }
    // dlopen reports through dlerror and need not set errno; clearing it keeps an older error's
    // code out of the message.
    errno = 0;
    // RTLD_NOW makes unresolved functions fail here instead of at their first call, and RTLD_LOCAL
    // keeps the library's symbols from serving other libraries.
    void* module = dlopen(QFile::encodeName(fullPath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      const int code = errno;
      const char* message = dlerror();
      return "Can not load : " + fullPath + " MSG: " + " Codice: " + QString::number(code) + " " +
             QString::fromLocal8Bit(message ? message : "");
    }
    // The handle is stored before the entry points are looked up, so after a missing one the next
    // attempt continues with this module and does not load it again.
    binding.module = module;
  }
  QString error;
  if (!resolve("Initialize", binding.initialize, error)) return error;
  if (!resolve("Finalize", binding.finalize, error)) return error;
  if (!resolve("CreateVideoRec", binding.createVideoRec, error)) return error;
  if (!resolve("DestroyVideoRec", binding.destroyVideoRec, error)) return error;
  if (!resolve("VideoRecStartRecordingVideo", binding.startRecordingVideo, error)) return error;
  if (!resolve("VideoRecAppendFrame", binding.appendFrame, error)) return error;
  if (!resolve("VideoRecStopRecordingVideo", binding.stopRecordingVideo, error)) return error;
  return QString();
}

}  // namespace

// A folder passed while the library is already loaded is remembered but takes effect at the next
// load. Initialize is called on every successful pass, also when the binding was complete before.
bool TVideoRecClass::InitializeWrapper(const QString& dll_path, QString& msgErr) {
  try {
    TInitialize initialize = nullptr;
    {
      std::lock_guard<std::mutex> guard(bindingLock);
      if (!dll_path.isEmpty()) binding.folder = dll_path;
      const QString error = bindLibrary();
      if (!error.isEmpty()) {
        msgErr = error;
        return false;
      }
      initialize = binding.initialize;
    }
    // The lock is released by now, so other threads can read the binding while Initialize runs.
    return initialize() == 0;
  } catch (const std::exception& e) {
    msgErr = QString::fromLocal8Bit(e.what());
    return false;
  }
}

void TVideoRecClass::FinalizeWrapper() {
  std::lock_guard<std::mutex> guard(bindingLock);
  if (!binding.module || !binding.finalize) return;
  // A result other than 0 leaves the library loaded and bound, so its recorders can still be used
  // and FinalizeWrapper can be called again.
  if (binding.finalize() != 0) return;
  dlclose(binding.module);
  binding.clear();
}

bool TVideoRecClass::IsBound() { return boundCopy().complete(); }

QString TVideoRecClass::LibraryFolder() { return boundCopy().folder; }

TVideoRecClass::TVideoRecClass(const QString& LogPath, bool LogActive)
    : _logActive(LogActive), _LogPath(LogPath) {
  if (_logActive) _logControl = std::make_unique<MRTCTXTLog::TTxtFileLog>(_LogPath + "MRTC_VideoRec", ".log", true);
  const TBinding bound = boundCopy();
  // The library writes the new recorder's index into _FIndex. A failure does not throw; it is only
  // logged, and the object still exists.
  const int32_t result = bound.createVideoRec ? bound.createVideoRec(&_FIndex) : kNotBound;
  if (result != 0) WriteLog("[Create] : CreateVideoRec failed");
}

TVideoRecClass::~TVideoRecClass() {
  const TBinding bound = boundCopy();
  const int32_t result = bound.destroyVideoRec ? bound.destroyVideoRec(_FIndex) : kNotBound;
  if (result != 0) WriteLog("[Destroy] : DestroyVideoRec failed");
}

int32_t TVideoRecClass::StartRecordingVideo(const QString& nf, int32_t width, int32_t height, int32_t fps,
                                            int32_t bitrate) {
  _fps = fps;
  const TBinding bound = boundCopy();
  if (!bound.startRecordingVideo) return kNotBound;
  // File names are UTF-8 on this system, so any folder name can be recorded into.
  const QByteArray name = QFile::encodeName(nf);
  const int32_t result = bound.startRecordingVideo(_FIndex, name.constData(), width, height, fps, bitrate);
  // The size is kept only after a successful start, because a non-zero size is what AppendFrame
  // takes as the sign of a running recording.
  if (result == 0) {
    _width = width;
    _height = height;
  }
  return result;
}

int32_t TVideoRecClass::AppendFrame(const TMRTCFrameRef& frame) {
  if (!frame || !frame->isValid()) return kBadFrame;
  return AppendFrame(reinterpret_cast<const uchar*>(frame->bgra.constData()), frame->width, frame->height,
                     frame->strideBytes);
}

int32_t TVideoRecClass::AppendFrame(const uchar* src, int32_t width, int32_t height, int32_t strideBytes) {
  if (!src || width <= 0 || height <= 0 || strideBytes < width * 4) return kBadFrame;
  if (_width <= 0 || _height <= 0) return kBadFrame;  // not recording
  const TBinding bound = boundCopy();
  if (!bound.appendFrame) return kNotBound;
  // appendFrame gets no stride, so the caller's pixels can be passed on directly only if the rows
  // have no padding. At 1920 wide that means a stride of exactly 7680; a stride of 7808 goes
  // through the row copy below.
  if (width == _width && height == _height && strideBytes == width * 4) return bound.appendFrame(_FIndex, src);

  // This QImage wraps the caller's pixels without copying them, so src must stay valid until the
  // call returns.
  const QImage source(src, width, height, strideBytes, QImage::Format_RGB32);
  QImage fitted;
  if (width == _width && height == _height) {
    fitted = source;
  } else {
    // The last differing size is remembered so that a long run of such frames writes one log line,
    // not one per frame.
    if (width != _lastOddWidth || height != _lastOddHeight) {
      WriteLog(QStringLiteral("[AppendFrame] frame %1x%2 scaled to the recording's %3x%4")
                   .arg(width).arg(height).arg(_width).arg(_height));
      _lastOddWidth = width;
      _lastOddHeight = height;
    }
    fitted = source.scaled(_width, _height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  }
  const qsizetype rowBytes = qsizetype(_width) * 4;
  _packed.resize(rowBytes * _height);
  // Rows are copied one by one because the source rows may lie further apart than rowBytes.
  for (int y = 0; y < _height; ++y)
    std::memcpy(_packed.data() + rowBytes * y, fitted.constScanLine(y), size_t(rowBytes));
  return bound.appendFrame(_FIndex, _packed.constData());
}

int32_t TVideoRecClass::StopRecordingVideo() {
  const TBinding bound = boundCopy();
  if (!bound.stopRecordingVideo) return kNotBound;
  const int32_t result = bound.stopRecordingVideo(_FIndex);
  // The size is cleared whatever the library answered, so further frames give kBadFrame until the
  // next successful start.
  _width = 0;
  _height = 0;
  return result;
}

void TVideoRecClass::WriteLog(const QString& text) {
  if (_logActive && _logControl) _logControl->Log(text);
}
