// TDesktopView: the session's history row, its connection-information line and the
// statistics of its connection.

#include <QThread>
#include <exception>

#include "engine/core/host_pc.h"
#include "engine/core/webrtc_client.h"
#include "engine/session/desktop_control.h"
#include "engine/session/win_viewer.h"
#include "foundation/gui_thread.h"
#include "foundation/language.h"
#include "foundation/txt_file_log.h"
#include "viewer/connection_info.h"
#include "viewer/connection_stats.h"
#include "viewer/desktop_view.h"
#include "viewer/pipe_server.h"
#include "viewer/session_history.h"
#include "viewer/viewer_globals.h"

namespace {

// Statistics are asked for from this second of the connection until the route is known.
constexpr int kStatsFromSecond = 5;

}  // namespace

void TDesktopView::startHistoryThread() {
  // A second call does nothing. stopHistoryThread keeps the object, so this test also holds after
  // a stop.
  if (historyThread_) return;
  historyThread_ = std::make_unique<TTHAggiornaDurConDb>(this, this, GV_Viewer().GV_UserDataFolder);
  historyThread_->start();
}

void TDesktopView::stopHistoryThread() {
  if (!historyThread_) return;
  // The request to end must come before the wait, which blocks the caller until the thread's run
  // has finished.
  historyThread_->KillThread();
  historyThread_->waitFor();
}

void TDesktopView::InsertHistory(const THistoryValues& values) {
  // Values that come before startHistoryThread are dropped, not kept for later.
  if (historyThread_) historyThread_->InsertHistory(values);
}

void TDesktopView::UpdateRemoteBrowserLastDirectiory(const QString& dir) {
  if (historyThread_) historyThread_->UpdateRemoteBrowserLastDirectiory(dir);
}

void TDesktopView::UpdateBrowserLastDirectiory(const QString& dir) {
  if (historyThread_) historyThread_->UpdateBrowserLastDirectiory(dir);
}

QString TDesktopView::GetRemoteBrowserLastDirectiory() {
  return historyThread_ ? historyThread_->GetRemoteBrowserLastDirectiory() : QString();
}

QString TDesktopView::CreateConnectionInfo() {
  try {
    return GF_CreateConnectionInfo(viewer_->HostPC());
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFMain.CreateConnectionInfo] EX ") + QString::fromLocal8Bit(e.what()));
    // An empty text lets UpdateConnectionInfos go on and still show the duration and the
    // recording.
    return {};
  }
}

QString TDesktopView::CreateSessionDurationInfo(const QString& info_session) {
  // The label is translated on first use and then kept, so the periodic updates don't look it up
  // again.
  if (textLabelSessionCounter_.isEmpty()) textLabelSessionCounter_ = LF_TradStr(QStringLiteral("Session duration"));
  return GF_CreateSessionDurationInfo(textLabelSessionCounter_, info_session);
}

void TDesktopView::UpdateConnectionInfos() {
  if (!isGuiThread()) {
    // The queued call enters this same method on the user-interface thread, where it passes the
    // test; the caller doesn't wait for it.
    runOnGuiThreadQueued(this, [this] { UpdateConnectionInfos(); });
    return;
  }
  try {
    const int seconds = viewer_->EffetciveConnectionTime();
    const int fps = viewer_->FPS();
    // With the limit at 5, second 5 asks for nothing and second 6 does. Each later update asks
    // again until KovrClientGetStats has stored a route with a remote candidate type.
    if (viewer_->CandidateInfo().RemoteCandidateType.isEmpty() && seconds > kStatsFromSecond) GetConnectionStats();
    const QString duration = GF_ConnectionDurationText(seconds, fps, true);
    QString recording;
    // Outside a recording the text stays empty and is passed on as such, which also replaces the
    // text of a recording that has ended.
    if (viewer_->IsRecording())
      recording = LF_TradStr(QStringLiteral("Recording in progress")) + QStringLiteral(": ") +
                  GF_ConnectionDurationText(viewer_->GetRecordingDuration(), 0, false);
    if (infoBar_) infoBar_->Show(CreateConnectionInfo(), CreateSessionDurationInfo(duration), recording);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFMain.UpdateConnectionInfos] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
}

void TDesktopView::GetConnectionStats() {
  // This only asks. The answer comes later, entry by entry, through KovrClientGetStats.
  if (deskControl_) deskControl_->GetStats(GV_Viewer().GV_IdHost);
}

// One statistics entry, on the engine's thread. At the end of a report the route it names is
// stored in the viewer control and reported, on the user-interface thread.
void TDesktopView::KovrClientGetStats(const QString& id, qint64 ts, const QString& type, const QString& key,
                                      const QString& value) {
  try {
    // Entries are gathered one at a time, and the result stays empty until the one that completes
    // the report.
    const std::optional<QList<CT_StatRecord>> report =
        GF_AddConnectionStat(CT_StatRecord{id, QString::number(ts), type, key, value});
    if (!report) return;
    GF_Log(QStringLiteral("TFMain.KovrClientGetStats] endStats"));
    const std::optional<TMRTCWinViewer::TCandidateInfo> pair = GF_SelectedCandidatePair(*report);
    // Without a selected pair the stored route is left as it was, so UpdateConnectionInfos keeps
    // asking while it is empty.
    if (!pair) return;
    // The lambda takes its own copy, because the report and the pair are locals that are gone by
    // the time the queued work runs.
    const TMRTCWinViewer::TCandidateInfo info = *pair;
    runOnGuiThreadQueued(this, [this, info] {
      // Storing the route is what stops the repeated requests in UpdateConnectionInfos.
      viewer_->SetCandidateInfo(info);
      GF_Log(QStringLiteral("[TFMain.KovrClientGetStats] remote ") + GV_ViewerSession().GV_GuidHost + u' ' +
             info.RemoteCandidateType + u' ' + info.RemoteCandidateProtocol + u' ' + info.RemoteCandidateIP +
             QStringLiteral(" local") + info.LocalCandidateType + u' ' + info.LocalCandidateProtocol + u' ' +
             info.LocalCandidateIP);
      TPipeServer::TConnectionStats stats;
      stats.remoteCandidateType = info.RemoteCandidateType;
      stats.remoteCandidateIp = info.RemoteCandidateIP;
      stats.remoteCandidateProtocol = info.RemoteCandidateProtocol;
      stats.localCandidateType = info.LocalCandidateType;
      stats.localCandidateIp = info.LocalCandidateIP;
      stats.localCandidateProtocol = info.LocalCandidateProtocol;
      // This is the public address the host gave for itself; remoteCandidateIp above is the
      // address the connection's route names, and the two can differ.
      stats.remoteIp = viewer_->HostPC().getIpAddressPublic();
      pipe_->SendConnectionStats(stats);
    });
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFMain.KovrClientGetStats] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
}
