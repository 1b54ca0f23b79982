/*
 * Records a session in the user's database while it runs: a history row first, then a thumbnail,
 * then the growing connected time. InsertHistory has to succeed before a thumbnail or a final
 * duration is written, because it raises historyCreated_. The execute loop calls
 * UpdateHistoryAndInfos each round, where snapshotRegistered_ picks between trying the thumbnail
 * and refreshing the duration, and WriteFinalDuration closes the record once the loop ends.
 * Database access goes through db(), which opens on first use and returns null without a path,
 * leaving the callers nothing to do.
 */
#include "viewer/session_history.h"

#include <QElapsedTimer>
#include <QSaveFile>
#include <exception>
#include <stdexcept>
#include <string>

#include "engine/session/win_viewer.h"
#include "foundation/bitmap_helpers.h"
#include "foundation/clock.h"
#include "foundation/db_user.h"
#include "foundation/gui_thread.h"
#include "foundation/pipe_protocol.h"
#include "foundation/txt_file_log.h"
#include "viewer/desktop_view_interface.h"
#include "viewer/viewer_globals.h"

namespace {

void logEx(const char* tag, const std::exception& e) {
  GF_Log(QString::fromLatin1(tag) + QString::fromLocal8Bit(e.what()), true);
}

// The viewer is looked up at each call, so one that appears or goes away later is noticed. Without
// a viewer the answers are 0 and null, which the history code takes as nothing to record. The view
// pointer is captured raw and must outlive the probe.
TSessionProbe viewerProbe(IRemoterdDesktopView* view) {
  TSessionProbe p;
  p.connectedSeconds = [view] {
    const TMRTCWinViewer* v = view ? view->Viewer() : nullptr;
    return v ? v->EffetciveConnectionTime() : 0;
  };
  p.fps = [view] {
    const TMRTCWinViewer* v = view ? view->Viewer() : nullptr;
    return v ? v->FPS() : 0;
  };
  p.lastFrame = [view]() -> TMRTCFrameRef {
    const TMRTCWinViewer* v = view ? view->Viewer() : nullptr;
    return v ? v->getImage() : nullptr;
  };
  return p;
}

// The frame's pixels with rows tightly packed, as the thumbnail routine reads them. The
// frame reference keeps the bytes alive and its own size describes them, whatever the
// resolution of the frames that come after it.
QByteArray packedPixels(const TMRTCFrame& frame) {
  // At 4 bytes a pixel a 1366-wide frame has rows of 5464 bytes; with a stride of 5504 the loop
  // below skips the 40 padding bytes of each row. Widening before the multiplication keeps large
  // sizes out of int arithmetic.
  const qsizetype row = qsizetype(frame.width) * 4;
  if (frame.strideBytes == row) return frame.bgra.left(row * frame.height);
  QByteArray out;
  out.reserve(row * frame.height);
  for (int y = 0; y < frame.height; ++y) out.append(frame.bgra.constData() + qsizetype(y) * frame.strideBytes, row);
  return out;
}

}  // namespace

bool GF_SaveBitmapFromBuffer(const QByteArray& Buffer, int Width, int Height, const QString& FileName) {
  try {
    // The encoder gets a bare pointer and no length, so the size is checked first: 1920x1080 needs
    // 8294400 bytes. A longer buffer is accepted and its tail ignored.
    if (Width <= 0 || Height <= 0 || Buffer.size() < qsizetype(Width) * Height * 4)
      throw std::runtime_error("a buffer of " + std::to_string(Buffer.size()) + " bytes holds no " +
                               std::to_string(Width) + "x" + std::to_string(Height) + " picture");
    const QByteArray bmp =
        GF_EncodeBmpBGRA32(reinterpret_cast<const uchar*>(Buffer.constData()), Width, Height);
    // QSaveFile replaces the target only on commit, so a failed write leaves an earlier file of
    // that name intact.
    QSaveFile file(FileName);
    if (bmp.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bmp) != bmp.size() || !file.commit())
      throw std::runtime_error("cannot write " + FileName.toStdString());
    return true;
  } catch (const std::exception& e) {
    logEx("[GF_SaveBitmapFromBuffer] EX ", e);
    return false;
  }
}

TTHAggiornaDurConDb::TTHAggiornaDurConDb(IRemoterdDesktopView* DesktopView, QObject* guiContext,
                                         const QString& PathDB, TSessionProbe probe)
    : view_(DesktopView), guiContext_(guiContext), pathDB_(PathDB), probe_(std::move(probe)) {
  // A caller may supply only some of the probe's functions, as a test would; the empty ones are
  // filled from the view.
  const TSessionProbe fallback = viewerProbe(view_);
  if (!probe_.connectedSeconds) probe_.connectedSeconds = fallback.connectedSeconds;
  if (!probe_.fps) probe_.fps = fallback.fps;
  if (!probe_.lastFrame) probe_.lastFrame = fallback.lastFrame;
}

TDBUser* TTHAggiornaDurConDb::db() {
  // The opening is attempted once, even with concurrent callers. Exceptions are caught inside the
  // lambda, so call_once counts the attempt as done and never repeats it. An error returned by
  // ConnectDB is only logged: a non-null result does not prove a connection.
  std::call_once(openOnce_, [this] {
    if (pathDB_.isEmpty()) return;
    try {
      GF_Log(QStringLiteral("[TTHAggiornaDurConDb.Create] Open db at ") + pathDB_);
      dbuser_ = std::make_unique<TDBUser>(pathDB_);
      const QString error = dbuser_->ConnectDB();
      if (!error.isEmpty()) GF_Log(QStringLiteral("[TTHAggiornaDurConDb.Create] ") + error, true);
    } catch (const std::exception& e) {
      logEx("[TTHAggiornaDurConDb.Create] EX ", e);
    }
  });
  return dbuser_.get();
}

// The loop uses the members, so it must have ended before they are destroyed.
TTHAggiornaDurConDb::~TTHAggiornaDurConDb() {
  terminate();
  waitFor();
}

QSize TTHAggiornaDurConDb::ThumbnailSize() {
  const TViewerSessionValues& sv = GV_ViewerSession();
  // The session's size counts only as a pair: 320x0 gives both protocol defaults, not a mix.
  if (sv.GV_ThumbnailWidth > 0 && sv.GV_ThumbnailHeight > 0) return {sv.GV_ThumbnailWidth, sv.GV_ThumbnailHeight};
  return {PipeProtocol::kThumbnailWidth, PipeProtocol::kThumbnailHeight};
}

void TTHAggiornaDurConDb::InsertHistory(const THistoryValues& v) {
  try {
    TDBUser* const dbuser = db();
    if (!dbuser) return;
    const QSize thumb = ThumbnailSize();
    GF_SetThumbnailSize(thumb.width(), thumb.height());
    dbuser->InsertHistoryHostConnection(v.idHost, v.computerName, v.computerDescr, v.organization, v.password,
                                         v.ipPublic, v.ipLan, v.language, v.country, v.osVersionFull, v.userName,
                                         v.versionRemote, v.screenWidth, v.screenHeight, v.dateTime,
                                         v.lastConnectionPid, v.duration, v.macAddress);
    // A new row (the host described again after a reconnection) has no thumbnail yet: the
    // next round with frames writes one.
    snapshotRegistered_ = false;
    // Set after the insert has returned: if that throws, both flags keep their former values.
    historyCreated_ = true;
  } catch (const std::exception& e) {
    logEx("[TTHAggiornaDurConDb.InsertHistory] EX ", e);
  }
}

// True means a duration was stored and tells execute to restart its interval; after false the old
// StartTime stays and the next round tries again.
bool TTHAggiornaDurConDb::UpdateHistoryAndInfos(const QDateTime& StartTime) {
  try {
    TDBUser* const dbuser = db();
    if (!dbuser) return false;
    const int seconds = probe_.connectedSeconds();
    const QString& host = GV_Viewer().GV_IdHost;
    if (snapshotRegistered_.load()) {
      if (seconds < 1 || StartTime.secsTo(MorvaneClock::now()) < kDurationEverySeconds) return false;
      dbuser->UpdateConnectionDuration(host, seconds);
      return true;
    }
    if (seconds <= 0 || probe_.fps() <= 0 || !historyCreated_.load()) return false;
    const TMRTCFrameRef frame = probe_.lastFrame();
    if (!frame || !frame->isValid()) return false;
    GF_Log(QStringLiteral("[TTHAggiornaDurConDb.UpdateHistoryAndInfos] UpdateHystory "));
    // This call stores the seconds along with the picture. If it reports failure the flag stays
    // down, so a later round retries with a newer frame.
    const bool stored = dbuser->UpdateHystory(host, seconds, packedPixels(*frame), frame->width, frame->height);
    snapshotRegistered_ = stored;
    return stored;
  } catch (const std::exception& e) {
    logEx("[TTHAggiornaDurConDb.UpdateHistoryAndInfos] ex ", e);
    return false;
  }
}

// Ignores the interval, so the time since the last periodic write is not lost: with 100 s stored
// and an end at 112 s, 112 is written. A reading of 0 leaves the stored duration alone.
void TTHAggiornaDurConDb::WriteFinalDuration() {
  try {
    TDBUser* const dbuser = db();
    if (!dbuser || !historyCreated_.load()) return;
    const int seconds = probe_.connectedSeconds();
    if (seconds < 1) return;
    dbuser->UpdateConnectionDuration(GV_Viewer().GV_IdHost, seconds);
    GF_Log(QStringLiteral("[TTHAggiornaDurConDb] duration at the end ") + QString::number(seconds));
  } catch (const std::exception& e) {
    logEx("[TTHAggiornaDurConDb.WriteFinalDuration] EX ", e);
  }
}

QString TTHAggiornaDurConDb::GetRemoteBrowserLastDirectiory() {
  TDBUser* const dbuser = db();
  if (!dbuser) return {};
  return dbuser->GetHostConfigValueS(GV_Viewer().GV_IdHost, QString::fromLatin1(kBrowserLastDirKey));
}

void TTHAggiornaDurConDb::UpdateBrowserLastDirectiory(const QString& dir) {
  if (TDBUser* const dbuser = db()) dbuser->SetConfigValue(QString::fromLatin1(kBrowserLastDirKey), dir, 0);
}

// Shares its key with UpdateBrowserLastDirectiory, but the value is filed under the current host,
// where GetRemoteBrowserLastDirectiory reads it.
void TTHAggiornaDurConDb::UpdateRemoteBrowserLastDirectiory(const QString& dir) {
  if (TDBUser* const dbuser = db())
    dbuser->SetHostConfigValue(GV_Viewer().GV_IdHost, QString::fromLatin1(kBrowserLastDirKey), dir);
}

void TTHAggiornaDurConDb::execute() {
  GF_Log(QStringLiteral("[TTHAggiornaDurConDb] Start "));
  db();
  QDateTime start = MorvaneClock::now();
  while (!terminated()) {
    // The wait comes first, so nothing is written before one full round; an interrupted wait goes
    // straight to the final duration.
    if (!sleepSlices(kRoundMs, kSliceMs)) break;
    try {
      if (UpdateHistoryAndInfos(start)) start = MorvaneClock::now();
      if (view_ && guiContext_) {
        // The local copy lets the lambda capture the view instead of this, since the queued call
        // may run after this object is gone.
        IRemoterdDesktopView* view = view_;
        runOnGuiThreadQueued(guiContext_, [view] { view->UpdateConnectionInfos(); });
      }
    } catch (const std::exception& e) {
      logEx("[TTHAggiornaDurConDb.Execute] EX ", e);
    }
  }
  WriteFinalDuration();
  GF_Log(QStringLiteral("[TTHAggiornaDurConDb] Ended"));
}
