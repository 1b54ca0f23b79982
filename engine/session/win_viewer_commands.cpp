// The session's own requests from the viewer to its host: quality, monitor, resolution,
// rights, restarts, update, chat and the keys of a mobile device.

#include "engine/session/text_command.h"
#include "engine/session/win_viewer.h"

// Turns each viewer action into a command or call to the connected peer. Most actions build a text
// with TTextCommand and send it one of two ways. secureSendText posts a job to sender_ and reports
// nothing back directly, while sendPeerText hands the text to the peer on the calling thread and
// returns whether it was taken. Chat and the mobile device keys skip the text commands and call
// the peer or the desktop control. A request made with no peer is dropped, so callers need not
// test the connection first.
void TMRTCWinViewer::secureSendText(const QString& text, std::function<void()> onFailure) {
  const TPeerRef peer = Peer();
  // Dropped here, the request never reaches onFailure: that handler reports only a send that was
  // tried and failed.
  if (!peer || !DesktopControl()) return;
  const QString id = peer->Id();
  // The guarded send waits up to its time-out for a peer that is not ready: never on the
  // caller's (often the user-interface) thread.
  sender_.post([this, id, text, onFailure = std::move(onFailure)] {
    // The control is fetched again because the job runs later and it may have gone by then. The
    // peer is held by its id only, so a waiting job does not keep the peer object alive.
    IDesktopControl* control = DesktopControl();
    if (!control) return;
    kovr_handle noChannel = 0;
    const bool sent =
        control->SecureSendPackToPeer(id, TPackType::PkT_TXT, text, noChannel, false, QByteArray(), kSecureSendTimeoutMs);
    // Runs inside the posted job, so a handler must not assume the user-interface thread.
    if (!sent && onFailure) onFailure();
  });
}

// A missing peer, a refused send and an exception all end as false. The operation name serves only
// the log line.
bool TMRTCWinViewer::sendPeerText(const QString& text, const char* operation) {
  try {
    const TPeerRef peer = Peer();
    return peer && peer->SendDataToPeer(text);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[%1]: EX").arg(QLatin1String(operation)) + QString::fromUtf8(e.what()), true, false);
  }
  return false;
}

// The input queue's drain and the clipboard packets are posted to the same sender_, so this waits
// for them as well as for the secure texts.
void TMRTCWinViewer::WaitForSends() { sender_.waitIdle(); }

void TMRTCWinViewer::SendChangeVideoQuality(TMRTCVideoQualty VQuality) {
  try {
    if (!Peer()) {
      WriteLog(QStringLiteral("[SendChangeVideoQuality] Peer not found"), false, false);
      return;
    }
    const char* level = nullptr;
    switch (VQuality) {
      case TMRTCVideoQualty::VQ_Lower: level = MRTCViewerQuality::kLower; break;
      case TMRTCVideoQualty::VQ_Medium: level = MRTCViewerQuality::kMedium; break;
      case TMRTCVideoQualty::VQ_Highest: level = MRTCViewerQuality::kHighest; break;
      // VQ_NONE asks for no change. Leaving here keeps a null level out of the command.
      case TMRTCVideoQualty::VQ_NONE: return;
    }
    secureSendText(TTextCommand::Build(MRTCWords::kCVQuality, {QLatin1String(level)}));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendChangeVideoQuality] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCWinViewer::RequestChangetActiveMonitor(int ActiveMonitor) {
  // Read once, so the log line and the comparison below use the same value even if the host
  // confirms a switch meanwhile.
  const int current = activeMonitor_.load();
  WriteLog(QStringLiteral("[RequestChangetActiveMonitor] : from %1 to %2").arg(ActiveMonitor).arg(current), false, false);
  // The control's own monitor changes only when the host confirms the switch.
  if (ActiveMonitor == current) return;
  secureSendText(TTextCommand::Build(MRTCWords::kChangeActiveMonitor, {QString::number(ActiveMonitor)}));
}

void TMRTCWinViewer::ChangeScreenResolution(const TMRTCScreenResolution& SCRSettings) {
  if (!Peer()) return;
  // The active monitor's number goes last and is the one known at the time of the call, not one
  // the caller chooses.
  const QString text =
      TTextCommand::Build(MRTCWords::kCHSRes, {SCRSettings.id, SCRSettings.Name, QString::number(activeMonitor_.load())});
  WriteLog(QStringLiteral("[ChangeScreenResolution] send ") + text, false, false);
  sendPeerText(text, "ChangeScreenResolution");
}

void TMRTCWinViewer::RequestMonitorResolutions() {
  secureSendText(TTextCommand::Build(MRTCWords::kRMonRes), [this] {
    WriteLog(QStringLiteral("[TMRTCWinViewer.RequestMonitorResolutions] fails "), true, false);
  });
}

void TMRTCWinViewer::RequestControlRights() { secureSendText(TTextCommand::Build(MRTCWords::kRERIGHTS)); }

void TMRTCWinViewer::RequestHostInfo() { secureSendText(TTextCommand::Build(MRTCWords::kRHostInfo)); }

void TMRTCWinViewer::SendYouAreFreezed() {
  sendPeerText(TTextCommand::Build(MRTCWords::kUAreFreezed), "SendYouAreFreezed");
}

void TMRTCWinViewer::SendDoPaste() { sendPeerText(TTextCommand::Build(MRTCWords::kDOSPEPASTE), "SendDoPaste"); }

// True means the peer took the text, not that the host acted on it. An invitation such as "ab|cd"
// would read as two fields, so it is refused before anything is sent.
bool TMRTCWinViewer::SendRevConnection(const QString& invitation) {
  // The host reads the invitation as the command's last field; there is no escaping.
  if (invitation.isEmpty() || invitation.contains(u'|')) {
    WriteLog(QStringLiteral("[SendRevConnection] invitation refused"), true, false);
    return false;
  }
  // The invitation ends the command: no closing bar after it.
  return sendPeerText(TTextCommand::Build(MRTCWords::kExec, {MRTCWords::kExecCInvCon, invitation}, false),
                      "SendRevConnection");
}

// The update and both restarts share the word kExec with SendRevConnection, and the second field
// picks the action.
void TMRTCWinViewer::SendAutoUpdate() {
  sendPeerText(TTextCommand::Build(MRTCWords::kExec, {MRTCWords::kExecCAutoUpdate}), "SendAutoUpdate");
}

void TMRTCWinViewer::SendRebootRemote() {
  sendPeerText(TTextCommand::Build(MRTCWords::kExec, {MRTCWords::kExecCReboot}), "SendRebootRemote");
}

void TMRTCWinViewer::SendRebootPC() {
  sendPeerText(TTextCommand::Build(MRTCWords::kExec, {MRTCWords::kExecCRebPC}), "SendRebootPC");
}

void TMRTCWinViewer::SendChatMessage(const QString& msg) {
  try {
    const TPeerRef peer = Peer();
    if (!peer) {
      WriteLog(QStringLiteral("[SendChatMessage] Peer not found"), false, false);
      return;
    }
    // The message goes as UTF-8 through the peer's own chat call, not as a bar-separated command,
    // so a bar in it needs no check here.
    peer->SendChatMessage(msg.toUtf8());
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendChatMessage] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

// The keys of a phone or tablet: only a host that is one ("ADR") gets them.
void TMRTCWinViewer::sendDeviceKey(void (IDesktopControl::*send)(const TPeerRef&)) {
  if (HostPC().getDevice() != QLatin1String("ADR")) return;
  IDesktopControl* control = DesktopControl();
  const TPeerRef peer = Peer();
  // The member pointer lets the nine wrappers below share these checks. Each one only names the
  // control's method to call.
  if (control && peer) (control->*send)(peer);
}

void TMRTCWinViewer::SendBackToDevice() { sendDeviceKey(&IDesktopControl::SendBackToDevice); }
void TMRTCWinViewer::SendHomeToDevice() { sendDeviceKey(&IDesktopControl::SendHomeToDevice); }
void TMRTCWinViewer::SendLockToDevice() { sendDeviceKey(&IDesktopControl::SendLockToDevice); }
void TMRTCWinViewer::SendPowerToDevice() { sendDeviceKey(&IDesktopControl::SendPowerToDevice); }
void TMRTCWinViewer::SendSettingsToDevice() { sendDeviceKey(&IDesktopControl::SendSettingsToDevice); }
void TMRTCWinViewer::SendRecentsToDevice() { sendDeviceKey(&IDesktopControl::SendRecentsToDevice); }
void TMRTCWinViewer::SendRotateScreenToDevice() { sendDeviceKey(&IDesktopControl::SendRotateScreen); }
void TMRTCWinViewer::SendVolumeUpToDevice() { sendDeviceKey(&IDesktopControl::SendVolumeUpToDevice); }
void TMRTCWinViewer::SendVolumeDownToDevice() { sendDeviceKey(&IDesktopControl::SendVolumeDownToDevice); }
