// The session component: the text commands about the host's screen (the monitor being
// streamed, monitor count and resolutions, resolution changes, monitor power, the cursor
// and GUI state, a frozen stream, the video quality).

#include "engine/core/mrtc_global_vars.h"
#include "engine/core/mrtc_process.h"
#include "engine/core/video_quality.h"
#include "engine/core/webrtc_client.h"
#include "engine/session/desktop_control.h"
#include "engine/session/desktop_control_internal.h"
#include "engine/session/session_time.h"

using DesktopControlInternal::peerIdOf;
using DesktopControlInternal::dispatcherLog;

// ---- handled on the host ---------------------------------------------------------------------

void TMRTCDesktopControl::cmdChangeActiveMonitor(const TPeerRef&, const TTextCommand& c, const TPolicyDecision&) {
  // A missing or unreadable number falls back to -1, so it is dropped together with negative ones.
  // A request for the monitor already being streamed also ends here, which spares the stream a
  // pointless switch.
  const int n = c.intArg(1, -1);
  if (n <= -1 || n == activeMonitor_.load()) return;
  ChangeActiveMonitor(n, false);
}

void TMRTCDesktopControl::cmdPowerOFFMon(const TPeerRef&, const TTextCommand&, const TPolicyDecision&) {
  SetMonitorPower(false);
}

void TMRTCDesktopControl::cmdPowerONMon(const TPeerRef&, const TTextCommand&, const TPolicyDecision&) {
  SetMonitorPower(true);
}

void TMRTCDesktopControl::cmdReq(const TPeerRef& sender, const TTextCommand& c, const TPolicyDecision&) {
  // This answers the request that cmdCHMon sends from the controller: the word kReq with kScreen
  // as its argument. A request for anything else gets no reply.
  if (c.arg(1) != QLatin1String(MRTCWords::kScreen)) return;
  SecureSendText(peerIdOf(sender), GetMSGInfoActiveMonitor());
}

void TMRTCDesktopControl::cmdRMonRes(const TPeerRef& sender, const TTextCommand&, const TPolicyDecision&) {
  // The same switch governs listing and changing: with _AllowChangeResolution off, the sender gets
  // no list and cmdCHSRes refuses as well.
  if (_AllowChangeResolution.load()) SendMonitorResolutions(peerIdOf(sender));
}

void TMRTCDesktopControl::cmdCHSRes(const TPeerRef&, const TTextCommand& c, const TPolicyDecision&) {
  // Changing the layout is the host's choice, as showing it is.
  if (!_AllowChangeResolution.load() || c.arg(1).isEmpty()) return;
  const TMRTCScreenResolution resolution{c.arg(1), c.arg(2)};
  if (c.intArg(3, -1) == -1) return;
  // The change goes to the monitor being streamed at this moment; the sender has no way to name
  // another one.
  ChangeDisplayMode(activeMonitor_.load(), c.intArg(1, -1), resolution);
}

void TMRTCDesktopControl::cmdQGUIS(const TPeerRef& sender, const TTextCommand&, const TPolicyDecision&) {
  const TPeerRef peer = GetPeer(peerIdOf(sender));
  if (!peer) return;
  bool explorer = false;
  const bool gui = CheckGUIActive(explorer);
  peer->SendDataToPeer(TTextCommand::Build(gui ? MRTCWords::kGUI : MRTCWords::kNoGUI,
                                           {explorer ? MRTCWords::kNoExp : MRTCWords::kExp}));
}

void TMRTCDesktopControl::cmdUAreFreezed(const TPeerRef&, const TTextCommand&, const TPolicyDecision&) {
  RestartStreaming();
}

void TMRTCDesktopControl::cmdCVQuality(const TPeerRef&, const TTextCommand& c, const TPolicyDecision&) {
  // Built once and looked up by exact, case-sensitive text: "VQ_Medium" is found, while
  // "vq_medium" or an empty argument is not.
  static const QMap<QString, TMRTCVideoQualty> levels = {{QStringLiteral("VQ_Lower"), TMRTCVideoQualty::VQ_Lower},
                                                         {QStringLiteral("VQ_Medium"), TMRTCVideoQualty::VQ_Medium},
                                                         {QStringLiteral("VQ_Highest"), TMRTCVideoQualty::VQ_Highest}};
  // Only the three presets exist: any other level keeps the current constraints.
  const auto level = levels.constFind(c.arg(1));
  if (level == levels.constEnd() || !_ClientWebRTC) return;
  const TMRTCVideoQualityParameter preset = GV_VideoQualitySettings.getVideoParameters(*level);
  // Start from the constraints now in force and overwrite five fields, so whatever else the
  // structure holds survives the change of preset.
  TVideoConstraints constraints = _ClientWebRTC->VideoConstraints();
  constraints.MinFramerate = preset.MinFramerate;
  constraints.MaxFramerate = preset.MaxFramerate;
  constraints.StartBitRate = preset.StartBitRate;
  constraints.MaxBitRate = preset.MaxBitRate;
  constraints.MinBitRate = preset.MinBitRate;
  _ClientWebRTC->SetVideoConstraints(constraints);
  _ClientWebRTC->ChangeFPS(preset.MaxFramerate);
}

// ---- handled on the controller -----------------------------------------------------------------

void TMRTCDesktopControl::cmdCHMon(const TPeerRef& sender, const TTextCommand&, const TPolicyDecision&) {
  // First half of a monitor switch. The viewer is marked as changing before the request leaves,
  // because cmdInfo completes the switch only for a viewer that carries this mark. Sending first
  // would let a quick reply arrive too early and leave the switch unfinished.
  const QString id = peerIdOf(sender);
  const auto viewer = getViewer(id);
  if (!viewer) return;
  viewer->SetChangingScreen(true);
  viewer->SetStatus(ViewerStatus::ChangingScreen);
  SecureSendText(id, TTextCommand::Build(MRTCWords::kReq, {MRTCWords::kScreen}));
}

void TMRTCDesktopControl::cmdInfo(const TPeerRef& sender, const TTextCommand& c, const TPolicyDecision&) {
  if (c.arg(1) != QLatin1String(MRTCWords::kScreen)) return;
  const auto viewer = getViewer(peerIdOf(sender));
  if (!viewer) return;
  // Only an explicit 0 in argument 4 marks an RDP session; when the argument is missing, the
  // default of 1 means an ordinary one.
  viewer->SetisRDPSession(c.intArg(4, 1) == 0);
  const int active = c.intArg(5, 0);
  // A count of 0 stands for "not told", and then any non-negative monitor number is accepted. With
  // a count of 2, numbers 0 and 1 pass and 2 is refused; with no count, 2 passes.
  const int count = c.intArg(6, 0);
  // The host's monitor number is used as an index later: only one it can have counts.
  const bool activeValid = active >= 0 && (count <= 0 || active < count);
  if (activeValid) viewer->SetActiveMonitor(active);
  // Information that arrives outside a switch stops here: it has updated the session kind and the
  // active monitor, but must not report a completed change.
  if (!viewer->ChangingScreen()) return;
  if (count > 0 && activeValid) viewer->DoReceiveMonitorsInfo(count, active);
  // Hold the changing state for kChangingScreenWaitMs, polling every 50 ms. This blocks the
  // calling thread. Until the wait ends, cmdMouse ignores the GUI state in cursor messages, so the
  // pause also covers reports sent during the switch.
  const qint64 start = SessionTime::nowMs();
  while (SessionTime::nowMs() - start <= kChangingScreenWaitMs) SessionTime::sleepMs(50);
  // The changing mark is cleared before the change is announced, so code that reacts to
  // MonitorChanged finds the switch already over.
  viewer->SetChangingScreen(false);
  viewer->SetMonitorChanged(true);
}

void TMRTCDesktopControl::applyResolutionList(const QString& idPeer, const std::shared_ptr<IWinViewer>& viewer,
                                              const QString& text) {
  // Each rejected entry leaves one number here, which is only logged. Bad entries do not spoil the
  // rest of the list.
  QList<int> rejected;
  const TMRTCScreenResolutions list = ParseScreenResolutions(text, &rejected);
  for (int parts : rejected) WriteLog(dispatcherLog() + QStringLiteral("detMonREs l ") + QString::number(parts), false, false);
  // With no usable entry the viewer keeps the resolutions it had; an empty list does not clear
  // them.
  if (list.isEmpty()) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveData]:LSCRSett void ") + idPeer, false, false);
    return;
  }
  WriteLog(dispatcherLog() + QStringLiteral("SetScreenResolutions ") + QString::number(list.size()), false, false);
  viewer->SetScreenResolutions(list);
}

void TMRTCDesktopControl::cmdMonRes(const TPeerRef& sender, const TTextCommand& c, const TPolicyDecision&) {
  const QString id = peerIdOf(sender);
  const auto viewer = getViewer(id);
  if (!viewer) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveData]:DView void ") + id, false, false);
    return;
  }
  applyResolutionList(id, viewer, c.arg(1));
}

void TMRTCDesktopControl::cmdMonCHA(const TPeerRef& sender, const TTextCommand& c, const TPolicyDecision&) {
  const int count = c.intArg(1, 0);
  const int active = c.intArg(2, 0);
  // Stricter than cmdInfo: here the count is required. A count of 3 allows monitors 0 to 2, and a
  // message without a count reads as 0 and is ignored whole, before the viewer is touched.
  if (count <= 0 || active < 0 || active >= count) return;
  const QString id = peerIdOf(sender);
  const auto viewer = getViewer(id);
  if (!viewer) return;
  // Store the count and the active monitor first, so the viewer's own state is already up to date
  // when DoReceiveMonitorsInfo runs.
  viewer->HostPC().setNumMonitor(count);
  viewer->SetActiveMonitor(active);
  viewer->DoReceiveMonitorsInfo(count, active);
  // The resolution list is optional in this message; without it the monitor data above still
  // applies.
  if (!c.arg(3).isEmpty()) applyResolutionList(id, viewer, c.arg(3));
}

void TMRTCDesktopControl::cmdICHMonRes(const TPeerRef& sender, const TTextCommand& c, const TPolicyDecision&) {
  const int width = c.intArg(1, 0);
  const int height = c.intArg(2, 0);
  // A missing or unreadable dimension reads as 0, so a half-filled message cannot resize the view
  // to nothing.
  if (width <= 0 || height <= 0) return;
  if (const auto viewer = getViewer(peerIdOf(sender))) viewer->DoChangeMonitorResolution(width, height);
}

void TMRTCDesktopControl::cmdNoGUI(const TPeerRef& sender, const TTextCommand&, const TPolicyDecision&) {
  const auto viewer = getViewer(peerIdOf(sender));
  // The setter runs only on a real change, so repeated reports of the same state have no effect.
  // cmdGUI mirrors this.
  if (viewer && viewer->isRDPGUI()) viewer->SetisRDPGUI(false);
}

void TMRTCDesktopControl::cmdGUI(const TPeerRef& sender, const TTextCommand&, const TPolicyDecision&) {
  const auto viewer = getViewer(peerIdOf(sender));
  if (viewer && !viewer->isRDPGUI()) viewer->SetisRDPGUI(true);
}

void TMRTCDesktopControl::cmdMouse(const TPeerRef& sender, const TTextCommand& c, const TPolicyDecision&) {
  if (c.arg(1) != QLatin1String(MRTCWords::kPosition)) return;
  const auto viewer = getViewer(peerIdOf(sender));
  if (!viewer) return;
  // Arguments 2 and 3 are the position, 4 the cursor name, 5 the GUI state, 6 and 7 the keyboard
  // flags. The position is stored only along with a cursor name; without one it is dropped.
  const QPoint position(c.intArg(2, 0), c.intArg(3, 0));
  const QString name = c.arg(4);
  if (!name.isEmpty()) {
    // A local copy: changes to it take effect only once it is set back on the viewer.
    TScreenInfoIcon current = viewer->ScreeCursroInfo();
    if (name == QLatin1String(MRTCWords::kCustomCursor)) {
      // The image itself came (or comes) as a cursor packet of its own.
      current.Position = position;
      viewer->SetScreeCursroInfo(current);
    } else {
      TScreenInfoIcon standard = GetCursorInfoByName(name);
      // A different name marks the icon as changed. With the same name the earlier mark is carried
      // over, so a change still pending is not lost when the next message only moves the cursor.
      standard.IconChanged = standard.Name != current.Name ? true : current.IconChanged;
      standard.Position = position;
      viewer->SetScreeCursroInfo(standard);
    }
  }
  const QString gui = c.arg(5);
  // During a monitor switch the reported GUI state is ignored, while the cursor above is still
  // updated.
  if (!gui.isEmpty() && !viewer->ChangingScreen()) {
    if (gui == QLatin1String(MRTCWords::kNoGUI)) {
      WriteLog(QStringLiteral("[ClientWebRTCReceiveData]:GC_CMouse GC_CNoGUI"), false, false);
      viewer->SetisRDPGUI(false);
    } else if (gui == QLatin1String(MRTCWords::kGUI)) {
      viewer->SetisRDPGUI(true);
    }
  }
  // Shorter messages leave the keyboard state alone: with 8 elements only the alternative keyboard
  // flag is set, with 9 or more Caps Lock is set too.
  if (c.elementCount() > 7) viewer->SetAltKeyboard(c.flagArg(6));
  if (c.elementCount() > 8) viewer->SetCapsLockActive(c.flagArg(7));
}
