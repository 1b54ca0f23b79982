// The session component: monitors and resolutions on the host; frames, cursor and monitor
// data of a host's viewer on the controller. The stream itself and the cursor thread are
// TSessionStreaming's (session_streaming.h).

#include "engine/core/keyboard_layouts.h"
#include "engine/core/mrtc_global_vars.h"
#include "engine/core/mrtc_process.h"
#include "engine/core/file_to_print.h"
#include "engine/core/host_pc.h"
#include "engine/core/videorec_binding.h"
#include "engine/core/webrtc_client.h"
#include "engine/session/desktop_control.h"
#include "engine/session/desktop_control_internal.h"
#include "engine/session/session_time.h"
#include "engine/session/session_worker.h"
#include "foundation/clock.h"
#include "platform/display/display_backend.h"

#include <exception>

using DesktopControlInternal::peerIdOf;

// ---- monitors ----------------------------------------------------------------------------------

void TMRTCDesktopControl::LoadMonitorsInfo() {
  // The list is built without holding monitorsLock_, so readers wait only for the assignment
  // below. With no display, or when building throws, the list stays empty and still replaces the
  // old one: after a failed load callers see no monitors instead of outdated ones.
  QList<MRTCMonitor> list;
  try {
    if (const auto d = display()) list = BuildMonitorList(*d);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[TMRTCDesktopControl.LoadMonitorsInfo] EX ") + QString::fromUtf8(e.what()), true, false);
  }
  {
    std::lock_guard<std::mutex> lock(monitorsLock_);
    monitors_ = list;
  }
  WriteLog(QStringLiteral("[TMRTCDesktopControl.LoadMonitorsInfo] num monitors : ") + QString::number(list.size()),
           false, false);
}

// Hands out a copy taken under the lock, so a caller can go on indexing it while another thread
// reloads monitors_.
QList<MRTCMonitor> TMRTCDesktopControl::monitorsSnapshot() {
  std::lock_guard<std::mutex> lock(monitorsLock_);
  return monitors_;
}

QList<MRTCMonitor> TMRTCDesktopControl::MonitorInfo() {
  LoadMonitorsInfo();
  return monitorsSnapshot();
}

// Asks the display itself, not the cached monitors_, so a moved or resized monitor counts at once.
// With no display or an index out of range the result is a null rectangle, whose top left is (0,
// 0): adding that origin to a point then changes nothing.
QRect TMRTCDesktopControl::activeMonitorGeometry() const {
  const auto d = display();
  if (!d) return QRect();
  const QList<TDisplayMonitor> list = d->monitors();
  const int active = activeMonitor_.load();
  if (active >= 0 && active < list.size()) return list.at(active).geometry;
  return QRect();
}

// From monitor coordinates to desktop coordinates: with the active monitor's top left at (1920,
// 0), the point (100, 50) becomes (2020, 50).
QPoint TMRTCDesktopControl::TranslateCoordinatesOnActiveMonitor(int x, int y) const {
  return QPoint(x, y) + activeMonitorGeometry().topLeft();
}

QString TMRTCDesktopControl::GetMSGInfoActiveMonitor() {
  try {
    const QRect geometry = activeMonitorGeometry();
    int count = int(monitorsSnapshot().size());
    // Before the first load the cache is empty, so the count is taken from the display directly.
    // This does not fill the cache.
    if (count == 0)
      if (const auto d = display()) count = int(d->monitors().size());
    // The flag is off inside a remote desktop session and on otherwise, the reverse of the
    // variable. For a 1920x1080 monitor 0 of 2 outside such a session the arguments after the
    // screen word are 1920, 1080, on, 0, 2.
    return TTextCommand::Build(MRTCWords::kInfo,
                               {MRTCWords::kScreen, QString::number(geometry.width()), QString::number(geometry.height()),
                                _RemoteDesktopSession ? MRTCWords::kFlagOff : MRTCWords::kFlagOn,
                                QString::number(activeMonitor_.load()), QString::number(count)});
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[GetMSGInfoActiveMonitor] EX ") + QString::fromUtf8(e.what()), true, false);
  }
  return QString();
}

void TMRTCDesktopControl::ChangeActiveMonitor(int numMonitor, bool force) {
  try {
    // Choosing the current monitor again does nothing unless forced; SendMonitorsUpdate forces it
    // so that the switch and its notices happen even when the number stays the same.
    if (numMonitor == activeMonitor_.load() && !force) return;
    // A monitor number from a peer is checked against the monitors this host has.
    QList<MRTCMonitor> monitors = monitorsSnapshot();
    if (monitors.isEmpty()) {
      LoadMonitorsInfo();
      monitors = monitorsSnapshot();
    }
    // With two monitors, 0 and 1 pass and 2 is refused. If the list is still empty after the
    // reload, only negative numbers are refused here and ChangeMonitor decides about the others.
    if (numMonitor < 0 || (!monitors.isEmpty() && numMonitor >= monitors.size())) {
      WriteLog(QStringLiteral("[ChangeActiveMonitor] no monitor ") + QString::number(numMonitor), true, false);
      return;
    }
    // The stream switches first and activeMonitor_ follows only on success. A refused switch
    // leaves the number as it was, and neither the controllers nor the event hear of it.
    if (!_ClientWebRTC || !_ClientWebRTC->ChangeMonitor(numMonitor)) return;
    activeMonitor_.store(numMonitor);
    WriteLog(QStringLiteral("[ClientWebRTCReceiveData ] Set active monitor to ") + QString::number(numMonitor), false,
             false);
    // The store above has to come before this loop, because SendMonitorResolutions picks the
    // monitor by activeMonitor_. Resolutions go only to controllers whose change notice was sent,
    // and only while changing the resolution is allowed.
    for (const QString& id : controlIdsSnapshot())
      if (SecureSendText(id, TTextCommand::Build(MRTCWords::kCHMon)) && _AllowChangeResolution.load())
        SendMonitorResolutions(id);
    if (OnActiveMonitorChange) OnActiveMonitorChange(numMonitor);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[ChangeActiveMonitor] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::SendMonitorsUpdate(int ActiveMonitor) {
  const QList<MRTCMonitor> monitors = monitorsSnapshot();
  // The cached list is used as it is, without a reload: while it is empty, nothing is sent and the
  // active monitor is left alone.
  if (monitors.isEmpty()) {
    WriteLog(QStringLiteral("[SendMonitorsUpdate] SendMonitorResolutions: void"), false, false);
    return;
  }
  // The permission covers only this message with the new count; the switch below takes place
  // either way.
  if (_AllowChangeResolution.load()) {
    const QString command = TTextCommand::Build(
        MRTCWords::kMonCHA, {QString::number(monitors.size()), QString::number(ActiveMonitor)});
    for (const QString& id : controlIdsSnapshot()) SecureSendText(id, command);
  }
  ChangeActiveMonitor(ActiveMonitor, true);
}

void TMRTCDesktopControl::SendMonitorResolutions(const QString& idPeer) {
  try {
    // The permission is tested here and not in the TPeerRef overload, so a caller of that one has
    // to have settled the question itself.
    if (!_AllowChangeResolution.load()) {
      WriteLog(QStringLiteral("[SendMonitorResolutions] : not allow"), false, false);
      return;
    }
    SendMonitorResolutions(GetPeer(idPeer));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendMonitorResolutions] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::SendMonitorResolutions(const TPeerRef& peer) {
  try {
    if (!peer) {
      WriteLog(QStringLiteral("[SendMonitorResolutions] : Peer NIL"), false, false);
      return;
    }
    const int active = activeMonitor_.load();
    QList<MRTCMonitor> monitors = monitorsSnapshot();
    // One reload is tried when the cached list is empty, does not reach the active monitor or
    // knows no modes for it.
    if (monitors.isEmpty() || active >= monitors.size() || monitors.at(active).DisplayModes.isEmpty()) {
      LoadMonitorsInfo();
      monitors = monitorsSnapshot();
    }
    // A monitor still missing after the reload ends the call. One that is there but still without
    // modes goes on, and its list is sent as it stands.
    if (monitors.isEmpty() || active < 0 || active >= monitors.size()) {
      WriteLog(QStringLiteral("[SendMonitorResolutions] : _MonitorsInfo void"), false, false);
      return;
    }
    const QString command = TTextCommand::Build(
        MRTCWords::kMonRes, {JoinScreenResolutions(ScreenResolutionsOf(monitors.at(active)))});
    SecureSendText(peer->Id(), command);
    WriteLog(QStringLiteral("[SendMonitorResolutions]: %1 %2").arg(active).arg(command), false, false);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendMonitorResolutions] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::SendChangeResolution(int width, int heigth) {
  const QString command =
      TTextCommand::Build(MRTCWords::kICHMonRes, {QString::number(width), QString::number(heigth)}, false);
  for (const QString& id : controlIdsSnapshot()) {
    // An id can be listed while it has no peer; it is skipped, and the remaining controllers still
    // get the command.
    if (const TPeerRef peer = GetPeer(id)) {
      WriteLog(QStringLiteral("[SendChangeResolution] : ") + command, false, false);
      peer->SendDataToPeer(command);
    }
  }
}

bool TMRTCDesktopControl::ChangeDisplayMode(int numon, int idSetting, const TMRTCScreenResolution& ScreenResolution) {
  bool applied = false;
  try {
    // Both numbers come from a peer: out of range means no change.
    const QList<MRTCMonitor> monitors = monitorsSnapshot();
    // The order of the tests matters: numon has to be proven in range before it is used to reach
    // the modes. On a monitor with 12 modes, idSetting may be 0 to 11.
    if (numon < 0 || numon >= monitors.size() || idSetting < 0 ||
        idSetting >= monitors.at(numon).DisplayModes.size()) {
      WriteLog(QStringLiteral("[ChangeDisplayMode] : no mode %1 on monitor %2").arg(idSetting).arg(numon), true, false);
      return false;
    }
    // Both references point into the local copy of the list, so they stay valid even when
    // LoadMonitorsInfo below replaces monitors_.
    const MRTCMonitor& monitor = monitors.at(numon);
    const MRTCTDisplayMode& mode = monitor.DisplayModes.at(idSetting);
    WriteLog(QStringLiteral("[ChangeDisplayMode] : %1 %2").arg(monitor.name).arg(idSetting), false, false);
    if (const auto d = display()) {
      // The chosen entry serves only as a size. The display may offer that size more than once;
      // candidates are tried in its order, and the first to pass testMode is applied.
      for (const TDisplayMode& candidate : d->modes(monitor.name)) {
        if (candidate.width != mode.Width || candidate.height != mode.Height) continue;
        const QString size = QStringLiteral("%1x%2").arg(candidate.width).arg(candidate.height);
        WriteLog(QStringLiteral("[ChangeDisplayMode] : ChangeDisplaySettingsEx TEST ") + size, false, false);
        if (!d->testMode(monitor.name, candidate)) continue;
        WriteLog(QStringLiteral("[ChangeDisplayMode] : ChangeDisplaySettingsEx TEST DONE") + size, false, false);
        // The search ends here whatever applyMode returns: a mode that tested well but could not
        // be applied gives false, and no further candidate is tried.
        applied = d->applyMode(monitor.name, candidate);
        break;
      }
    }
    // The cached list still describes the old state, and later range checks and resolution
    // messages depend on it.
    if (applied) LoadMonitorsInfo();
    // Raised after the search whether or not a mode was applied, with the caller's
    // ScreenResolution passed through. The outcome is told by the return value alone.
    if (OnScreenResolutionChange) OnScreenResolutionChange(activeMonitor_.load(), ScreenResolution);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[GF_ChangeDisplayMode] : EX") + QString::fromUtf8(e.what()), false, false);
  }
  return applied;
}

bool TMRTCDesktopControl::SetMonitorPower(bool on) {
  const auto d = display();
  return d && d->setMonitorPower(on);
}

void TMRTCDesktopControl::SendGUIStatus(const QString& idPeer) {
  try {
    bool explorer = false;
    // One call answers two questions: its result picks the command word, and the flag it fills
    // picks the argument.
    const bool gui = CheckGUIActive(explorer);
    SecureSendText(idPeer, TTextCommand::Build(gui ? MRTCWords::kGUI : MRTCWords::kNoGUI,
                                               {explorer ? MRTCWords::kNoExp : MRTCWords::kExp}));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[ChangeActiveMonitor] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

QString TMRTCDesktopControl::hostLayoutName() {
  QString layout, variant;
  const auto d = display();
  // An empty name tells the caller that the layout is not known, either for want of a display or
  // because the display could not report it.
  if (!d || !d->keyboardLayout(layout, variant)) return QString();
  return XkbLayoutToKLID(layout, variant);
}

// ---- the controller's side -------------------------------------------------------------------

void TMRTCDesktopControl::ClientWebRTCRenderFrame(bool local, const QString& id, int width, int height) {
  try {
    if (local) return;  // the host's own capture: nothing to route
    {
      // The map keeps one size per viewer, and a newer frame overwrites the older. The frame
      // callback writes it and the posted task reads it, hence the lock on both sides.
      std::lock_guard<std::mutex> lock(framesLock_);
      latestFrameSize_[id] = QSize(width, height);
    }
    // One hand-over per viewer at a time, always of the newest frame: frames of one
    // viewer never overtake each other and a slow viewer builds no backlog.
    runner_->postCoalesced(QStringLiteral("frame:") + id, [this, id] {
      QSize size;
      {
        // The size is read when the task runs, not when it was posted: if 1280x720 and then
        // 1920x1080 arrive before that, only 1920x1080 is rendered. The lock is let go before
        // RenderFrame, so new frames can be noted meanwhile.
        std::lock_guard<std::mutex> lock(framesLock_);
        size = latestFrameSize_[id];
      }
      RenderFrame(id, size.width(), size.height());
    });
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[ClientWebRTCRenderFrame] EX: ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::RenderFrame(const QString& id, int width, int height) {
  try {
    if (!_ClientWebRTC) return;
    const TPeerRef peer = GetPeer(id);
    const auto viewer = getViewer(id);
    if (!peer || !viewer || !viewer->Active()) return;
    // ChangingMonitor leaves the viewer in ChangingScreen, a status in which the switch below
    // drops frames. The monitor-changed flag lifts it out of that first, so this has to stay ahead
    // of the switch.
    if (viewer->MonitorChanged()) viewer->SetStatus(ViewerStatus::Connected);
    switch (viewer->Status()) {
      case ViewerStatus::DisconnectedByHost:
      case ViewerStatus::DisconnectedToUpdate:
      case ViewerStatus::DisconnectedToRestart:
      case ViewerStatus::DisconnectedToInstallService:
      case ViewerStatus::DisconnectedToChangeDisplaySettings:
      case ViewerStatus::ChangingScreen: return;
      default: break;
    }
    // Frames dropped above do not count as a sign of life, but one without a size does: the
    // counters are reset before the size is tested.
    viewer->SetCFreezeCheck(0);
    viewer->SetReconnectAttempt(0);
    if (!viewer->Peer()) viewer->SetPeer(peer);
    if (width == 0 || height == 0) {
      WriteLog(QStringLiteral("[RenderFrame]: DIM: %1 ->%2x%3").arg(id).arg(width).arg(height), false, false);
      return;
    }
    // The flag is needed beside the size: going from one 1920x1080 monitor to another changes
    // neither width nor height.
    if (viewer->DesktopHostWidth() != width || viewer->DesktopHostHeight() != height || viewer->MonitorChanged()) {
      WriteLog(QStringLiteral("[RenderFrame]: SetDesktop %1 from %2x%3 to %4x%5")
                   .arg(id)
                   .arg(viewer->DesktopHostWidth())
                   .arg(viewer->DesktopHostHeight())
                   .arg(width)
                   .arg(height),
               false, false);
      // Width 0 means the viewer had no desktop size yet; its frame is cleared before it gets the
      // first one.
      if (viewer->DesktopHostWidth() == 0) viewer->SetFrame(nullptr);
      viewer->SetDesktop(width, height);
      viewer->DoChangeMonitorResolution(width, height);
      // Cleared only once a frame with a real size has arrived; a frame with a zero dimension
      // leaves the flag set for the next one.
      viewer->SetMonitorChanged(false);
    }
    // Only the dimensions came through the queue; the picture is fetched from the peer at this
    // point.
    viewer->SetFrame(peer->Frame());
    viewer->SetLastContact(MorvaneClock::now());
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[RenderFrame]: EX: ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::ChangingMonitor(const QString& idPeer) {
  try {
    const auto viewer = getViewer(idPeer);
    if (!GetPeer(idPeer) || !viewer) return;
    // The state is set before the request goes out, so that a quick answer finds it in place and
    // frames arriving meanwhile are dropped by RenderFrame.
    viewer->SetChangingScreen(true);
    viewer->SetStatus(ViewerStatus::ChangingScreen);
    SecureSendText(idPeer, TTextCommand::Build(MRTCWords::kReq, {MRTCWords::kScreen}));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[ChangingMonitor] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::SetViewerMonitor(const QString& idPeer, int width, int height, int activeMonitor,
                                           bool isRDPSession) {
  try {
    const auto viewer = getViewer(idPeer);
    if (!viewer) return;
    viewer->SetisRDPSession(isRDPSession);
    viewer->SetActiveMonitor(activeMonitor);
    viewer->SetDesktop(width, height);
    // The pause blocks the calling thread, and the flag stays set until it is over. The
    // ChangingScreen status is not touched here; RenderFrame is what ends it.
    if (viewer->ChangingScreen()) {
      SessionTime::sleepMs(kChangingScreenWaitMs);
      viewer->SetChangingScreen(false);
    }
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SetViewerMonitor] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::SetMonitorsInfo(const QString& idPeer, int numMonitors, int activeMonitor,
                                          const TMRTCScreenResolutions& resolutions) {
  try {
    const auto viewer = getViewer(idPeer);
    if (!viewer) return;
    viewer->HostPC().setNumMonitor(numMonitors);
    viewer->SetActiveMonitor(activeMonitor);
    viewer->DoReceiveMonitorsInfo(numMonitors, activeMonitor);
    // An empty list keeps the resolutions the viewer already has. DoReceiveMonitorsInfo has run by
    // now, so whatever it triggers at once still finds the earlier list.
    if (resolutions.isEmpty()) {
      WriteLog(QStringLiteral("[SetMonitorsInfo]:ScreenResolutions void "), false, false);
    } else {
      WriteLog(QStringLiteral("[SetMonitorsInfo]: SetScreenResolutions ") + QString::number(resolutions.size()), false,
               false);
      viewer->SetScreenResolutions(resolutions);
    }
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SetMonitorsInfo] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::SetScreenResolutions(const QString& idPeer, const TMRTCScreenResolutions& resolutions) {
  try {
    const auto viewer = getViewer(idPeer);
    if (!viewer) return;
    WriteLog(QStringLiteral("[SetScreenResolutions]: ") + QString::number(resolutions.size()), false, false);
    // An empty list is passed on as well, unlike in SetMonitorsInfo.
    viewer->SetScreenResolutions(resolutions);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SetScreenResolutions] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::ViewerOnChangeMonitorResolution(const QString& idPeer, int width, int height) {
  try {
    if (const auto viewer = getViewer(idPeer)) viewer->DoChangeMonitorResolution(width, height);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[ViewerOnChangeMonitorResolution] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::SetGUIState(const QString& idPeer, bool isOn) {
  try {
    const auto viewer = getViewer(idPeer);
    if (viewer && viewer->isRDPGUI() != isOn) viewer->SetisRDPGUI(isOn);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SetGUIState] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::SetCursorView(const QString& idPeer, const QString& cursorType, const QPoint& position,
                                        bool isGUIActive, bool altKeyboard, bool capsLockActive, bool) {
  try {
    const auto viewer = getViewer(idPeer);
    if (!viewer) return;
    viewer->SetisRDPGUI(isGUIActive);
    viewer->SetAltKeyboard(altKeyboard);
    viewer->SetCapsLockActive(capsLockActive);
    // An empty type means the message carries no cursor: the states above are taken over, while
    // the cursor and its position stay as they are.
    if (cursorType.isEmpty()) return;
    TScreenInfoIcon current = viewer->ScreeCursroInfo();
    // The image of a custom cursor arrives separately, through
    // ClientWebRTCReceiveCustomScreenIcon, so only the position is renewed here.
    if (cursorType == QLatin1String(MRTCWords::kCustomCursor)) {
      current.Position = position;
      viewer->SetScreeCursroInfo(current);
      return;
    }
    TScreenInfoIcon standard = GetCursorInfoByName(cursorType);
    // With the same name the earlier flag is carried over, so a change still waiting to be handled
    // is not lost when the next position message arrives.
    standard.IconChanged = standard.Name != current.Name ? true : current.IconChanged;
    standard.Position = position;
    viewer->SetScreeCursroInfo(standard);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SetCursorView] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::ClientWebRTCReceiveCustomScreenIcon(const TPeerRef& sender, const QByteArray& data) {
  const auto viewer = getViewer(peerIdOf(sender));
  if (!viewer) return;
  // Asked before parsing, so data the policy refuses does not reach the parser.
  if (!admit(sender, TPolicyMessage::Packet(MRTCFraming::kTypeIcon))) return;
  try {
    const TCustomCursorPacket packet = ParseCustomCursorPacket(data);
    if (!packet.valid) {
      WriteLog(QStringLiteral("[ClientWebRTCReceiveCustomScreenIcon] bad data ") + QString::number(data.size()), false,
               false);
      return;
    }
    const TScreenInfoIcon current = viewer->ScreeCursroInfo();
    TScreenInfoIcon record;
    record.Name = packet.name;
    record.Custom = true;
    record.IconInfo.xHotspot = packet.xHotspot;
    record.IconInfo.yHotspot = packet.yHotspot;
    record.Img = packet.image;
    record.Changed = true;
    record.IconChanged = true;
    record.HIconCreated = false;
    // The packet fields used here hold no position, so the last known one is kept and the cursor
    // does not jump when its image changes.
    record.Position = current.Position;
    // The same image again keeps the current cursor.
    if (current.Img.isEmpty() || current.Img != packet.image) viewer->SetScreeCursroInfo(record);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveCustomScreenIcon] Setting info EX ") + QString::fromUtf8(e.what()),
             false, false);
  }
}

void TMRTCDesktopControl::SetVideoRecorderDLLPath(const QString& path) {
  QString error;
  // The flag is set on success and left alone on failure, so a failed later call does not withdraw
  // an earlier success.
  if (TVideoRecClass::InitializeWrapper(path, error)) {
    _videRecorderDLLLoaded.store(true);
    return;
  }
  WriteLog(QStringLiteral("[TMRTCDesktopControl.SetVideoRecorderDLLPath] Error InitializeWrapper in ") + path +
               QStringLiteral(" : ") + error,
           true, false);
}
