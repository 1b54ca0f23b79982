// The session component: the text-command dispatcher and the session-control words
// (liveness, rights, closing, remote execution requests, host information, clipboard
// signals, the address-book notice), and the hand-over of the file, transfer and print
// words to their hooks.

#include "engine/core/datachannel_framing.h"
#include "engine/core/input_injection.h"
#include "engine/core/mrtc_process.h"
#include "engine/core/webrtc_client.h"
#include "engine/session/desktop_control.h"
#include "engine/session/desktop_control_internal.h"
#include "engine/session/session_worker.h"
#include "foundation/clock.h"
#include "foundation/gui_thread.h"
#include "foundation/input_desktop.h"
#include "foundation/txt_file_log.h"

#include <QCoreApplication>
#include <exception>

using DesktopControlInternal::peerIdOf;
using DesktopControlInternal::dispatcherLog;

// Rebuilds an invitation request from its two leading words plus a fixed placeholder, so neither
// the password nor a later argument reaches the log. Other commands come back unchanged. Code that
// logs a whole received command should pass it through here, as the catch block of
// dispatchTextCommand does; a new command word that carries a secret needs its own case.
QString TMRTCDesktopControl::LogSafeCommand(const QString& data) {
  const TTextCommand c = TTextCommand::Parse(data);
  if (c.word() == QLatin1String(MRTCWords::kExec) && c.arg(1) == QLatin1String(MRTCWords::kExecCInvCon))
    return TTextCommand::Build(MRTCWords::kExec, {MRTCWords::kExecCInvCon, QStringLiteral("<invitation>")});
  return data;
}

// Entry point for text from a peer. On the user-interface thread the work is queued through
// postForPeer and this returns before the command has run; on another thread the command runs to
// its end before the return. Callers therefore can't count on its effects being visible
// afterwards.
void TMRTCDesktopControl::ClientWebRTCReceiveData(const TPeerRef& sender, const QString& data) {
  if (isGuiThread() && QCoreApplication::instance()) {
    // Off the user-interface thread, in the order the peer's commands came.
    postForPeer(sender, [this, sender, data] { dispatchTextCommand(sender, data); });
    return;
  }
  dispatchTextCommand(sender, data);
}

// Calls the application's event handler, if one is set, and swallows whatever it throws, including
// types not derived from std::exception. dispatchTextCommand relies on this in its own catch
// block, where a second exception would escape to the caller.
void TMRTCDesktopControl::raisePeerEvent(const QString& id, TPerrEvent event) {
  try {
    if (OnPeerEvent) OnPeerEvent(id, event);
  } catch (...) {
    // The handler's own failure does not stop the dispatcher.
    WriteLog(QStringLiteral("[raisePeerEvent] EX ") + GF_CurrentExceptionText(), true, false);
  }
}

// Gives the table that maps a command word to its member function. It is built once, on first use,
// and only read afterwards, so threads can share it without a lock. A word missing here is treated
// by dispatchTextCommand as unknown and never reaches the policy check.
const std::map<QString, TMRTCDesktopControl::TCommandHandler>& TMRTCDesktopControl::commandHandlers() {
  using namespace MRTCWords;
  using C = TMRTCDesktopControl;
  static const std::map<QString, TCommandHandler> handlers = [] {
    std::map<QString, TCommandHandler> m;
    // Assigning through the index means that a word added twice keeps its last handler, with no
    // warning.
    auto add = [&m](const char* word, TCommandHandler h) { m[QString::fromLatin1(word)] = h; };
    add(kChangeActiveMonitor, &C::cmdChangeActiveMonitor);
    add(kPowerOFFMon, &C::cmdPowerOFFMon);
    add(kPowerONMon, &C::cmdPowerONMon);
    add(kCHMon, &C::cmdCHMon);
    add(kReq, &C::cmdReq);
    add(kInfo, &C::cmdInfo);
    add(kRMonRes, &C::cmdRMonRes);
    add(kMonRes, &C::cmdMonRes);
    add(kMonCHA, &C::cmdMonCHA);
    add(kCHSRes, &C::cmdCHSRes);
    add(kICHMonRes, &C::cmdICHMonRes);
    add(kHeartBeat, &C::cmdHeartBeat);
    add(kImAlive, &C::cmdImAlive);
    add(kRERIGHTS, &C::cmdRERIGHTS);
    add(kCORIGHTS, &C::cmdCORIGHTS);
    add(kNoGUI, &C::cmdNoGUI);
    add(kGUI, &C::cmdGUI);
    add(kQGUIS, &C::cmdQGUIS);
    add(kUAreFreezed, &C::cmdUAreFreezed);
    add(kCClose, &C::cmdCClose);
    add(kCCloseTU, &C::cmdCCloseTU);
    add(kCCloseTR, &C::cmdCCloseTR);
    add(kCCloseIS, &C::cmdCCloseIS);
    add(kCCloseDS, &C::cmdCCloseDS);
    add(kCCloseRS, &C::cmdCCloseRS);
    add(kCCloseCI, &C::cmdCCloseCI);
    add(kRHostInfo, &C::cmdRHostInfo);
    add(kIHostInfo, &C::cmdIHostInfo);
    add(kExec, &C::cmdExec);
    add(kMouse, &C::cmdMouse);
    // These groups share one handler per group, which gets the whole parsed command and passes it
    // on; telling the words apart is left to the receiver.
    for (const char* w : {kGListFile, kGListFileOO, kRFile, kFDeleted, kFsDeleted, kDFile, kMkDir, kDCreated})
      add(w, &C::cmdRemoteFile);
    for (const char* w : {kCRMFTP, kCSMFTP, kAFTP, kERFTP}) add(w, &C::cmdPrint);
    for (const char* w : {kSendMeFile, kSendMeDir, kReceiveFile, kFileLocked, kInfoFile, kSendMeChunk, kCheckusum10OK,
                          kFileComplete, kCheckingFile, kVerFFailed, kStopTransferFile, kIsVerifyEnded, kFileError,
                          kSendFile, kProgFile, kRCPFILE, kDropPath, kSTDDFI, kSTRECLI, kSTCLFI})
      add(w, &C::cmdTransfer);
    add(kGetClip, &C::cmdGetClip);
    add(kGetClipHDROP, &C::cmdGetClipHDROP);
    add(kRECBR, &C::cmdRECBR);
    add(kACSPEPASTE, &C::cmdACSPEPASTE);
    add(kDOSPEPASTE, &C::cmdDOSPEPASTE);
    add(kCVQuality, &C::cmdCVQuality);
    add(kCREMAB, &C::cmdCREMAB);
    return m;
  }();
  return handlers;
}

// Runs one message: parse, find the handler, ask the policy, call the handler, then report
// activity. The policy check comes before the handler, so a refused command has no effect here and
// raises no event. Standard exceptions from these steps are logged and end here, so one bad
// command does not stop the next.
void TMRTCDesktopControl::dispatchTextCommand(const TPeerRef& sender, const QString& data) {
  const QString id = peerIdOf(sender);
  try {
    SwitchToInputDesktop();
    const TTextCommand c = TTextCommand::Parse(data);
    if (!c.isCommand()) {
      // Plain text that is not a command still counts as activity from the peer; only the event is
      // passed on, not the text.
      raisePeerEvent(id, TPerrEvent::TPE_Msg);
      return;
    }
    const QString word = c.word();
    const auto& handlers = commandHandlers();
    const auto handler = handlers.find(word);
    if (handler == handlers.end()) {
      // Not a word of this system (the device commands among them): activity, nothing more.
      raisePeerEvent(id, TPerrEvent::TPE_Msg);
      return;
    }
    TPolicyDecision decision;
    // Remote execution is judged by its request as well as its word, since one word covers
    // requests as different as closing a call and rebooting. For other words the second part stays
    // empty.
    const QString sub = word == QLatin1String(MRTCWords::kExec) ? c.arg(1) : QString();
    // admit also fills in the decision, which the handler receives and the hooks can use.
    if (!admit(sender, TPolicyMessage::Text(word, sub), &decision)) return;
    (this->*(handler->second))(sender, c, decision);
    // Built once from the dispatcher's word list, which says for each word whether a handled
    // command raises the activity event.
    static const std::map<QString, bool> events = [] {
      std::map<QString, bool> m;
      for (const TDispatchWord& w : DispatcherWordList()) m[QString::fromLatin1(w.word)] = w.raisesEvent;
      return m;
    }();
    // A word that has a handler but no entry in the word list makes at() throw after the handler
    // has already run; the command is then logged as failed although its work is done. Add new
    // words to both tables.
    if (events.at(word)) raisePeerEvent(id, TPerrEvent::TPE_Msg);
  } catch (const std::exception& e) {
    WriteLog(dispatcherLog() + QStringLiteral("(") + LogSafeCommand(data) + QStringLiteral(") EX: ") +
                 QString::fromUtf8(e.what()),
             true, false);
    // After a failure the event is raised whatever the word list says, so the peer's activity is
    // still reported.
    raisePeerEvent(id, TPerrEvent::TPE_Msg);
  }
}

// ---- hand-over to the file operations, the transfer and printing ---------------------------

void TMRTCDesktopControl::cmdRemoteFile(const TPeerRef& s, const TTextCommand& c, const TPolicyDecision& d) {
  if (const auto hook = fileHooks().OnRemoteFileCommand) hook(s, c, d);
  else remoteFiles_->remoteFileCommand(s, c);
}
void TMRTCDesktopControl::cmdTransfer(const TPeerRef& s, const TTextCommand& c, const TPolicyDecision& d) {
  if (const auto hook = fileHooks().OnTransferCommand) hook(s, c, d);
  else transferCommand(s, c);
}
void TMRTCDesktopControl::cmdPrint(const TPeerRef& s, const TTextCommand& c, const TPolicyDecision& d) {
  if (const auto hook = fileHooks().OnPrintCommand) hook(s, c, d);
  else printing_->printCommand(s, c);
}

// ---- session control ------------------------------------------------------------------------

void TMRTCDesktopControl::cmdHeartBeat(const TPeerRef& sender, const TTextCommand& c, const TPolicyDecision&) {
  WriteLog(dispatcherLog() + QStringLiteral("GC_CHeartBeat  ") + c.arg(1), false, false);
  const QString id = peerIdOf(sender);
  const TPeerRef peer = GetPeer(id);
  const auto viewer = getViewer(id);
  if (!peer || !viewer) return;
  // Built outside the try block so that the catch block can name the reply that failed.
  const QString reply = TTextCommand::Build(MRTCWords::kImAlive);
  try {
    // A viewer that has no peer yet is tied to the one found by id; an existing link is left
    // alone.
    if (!viewer->Peer()) viewer->SetPeer(peer);
    // The setter is called only when the value changes. With the flag already true, a repeated GUI
    // argument does nothing, while NoGUI sets it to false. Other arguments leave it as it is.
    if (c.arg(1) == QLatin1String(MRTCWords::kGUI) && !viewer->isRDPGUI()) viewer->SetisRDPGUI(true);
    else if (c.arg(1) == QLatin1String(MRTCWords::kNoGUI) && viewer->isRDPGUI()) viewer->SetisRDPGUI(false);
    // In these five states the contact time is not refreshed, so a heartbeat does not make a
    // frozen or deliberately disconnected viewer look recently active. The reply below is sent in
    // every state.
    switch (viewer->Status()) {
      case ViewerStatus::Freezed:
      case ViewerStatus::TryToReconnect:
      case ViewerStatus::DisconnectedToUpdate:
      case ViewerStatus::DisconnectedToRestart:
      case ViewerStatus::DisconnectedToInstallService: break;
      default: viewer->SetLastContact(MorvaneClock::now());
    }
    peer->SendDataToPeer(reply);
  } catch (const std::exception& e) {
    WriteLog(dispatcherLog() + reply + QStringLiteral(" failed to send to ") + id + QStringLiteral(" : ") +
                 QString::fromUtf8(e.what()),
             true, false);
  }
}

void TMRTCDesktopControl::cmdImAlive(const TPeerRef& sender, const TTextCommand&, const TPolicyDecision&) {
  // The lock is held through SetAlive, so the entry found can't be removed by other code that
  // takes the same lock. An unknown sender is ignored.
  std::lock_guard<std::recursive_mutex> lock(_CS);
  const auto it = _Controls.find(peerIdOf(sender));
  if (it != _Controls.end()) (*it)->SetAlive();
}

// Sends a controlling peer the rights now stored on its peer object; other peer types get no
// answer. The message is built by SendRigthsToControl and read at the far end by cmdCORIGHTS.
void TMRTCDesktopControl::cmdRERIGHTS(const TPeerRef& sender, const TTextCommand&, const TPolicyDecision&) {
  const TPeerRef peer = GetPeer(peerIdOf(sender));
  if (!peer || peer->PeerType() != TPeerType::TPType_Control) return;
  WriteLog(QStringLiteral("[ClientWebRTCReceiveData] GC_RERIGHTS sending rights to control ") + peer->Id(), false,
           false);
  if (!SendRigthsToControl(peer->Id(), peer->OnlyWieving(), peer->ShareFiles()))
    WriteLog(QStringLiteral("[ClientWebRTCOnStatusChanged] SENDING FAILS "), false, false);
}

// Applies the rights received to both the viewer and the peer object, so the two copies stay
// equal. Nothing changes unless both exist.
void TMRTCDesktopControl::cmdCORIGHTS(const TPeerRef& sender, const TTextCommand& c, const TPolicyDecision&) {
  WriteLog(dispatcherLog() + QStringLiteral("GC_CORIGHTS RECIVED "), false, false);
  const auto viewer = getViewer(peerIdOf(sender));
  if (!viewer || !sender) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveData]:GC_RIGHTS DView not found "), true, false);
    return;
  }
  // Argument order must match SendRigthsToControl: view-only first, file sharing second.
  const bool viewOnly = c.flagArg(1);
  const bool files = c.flagArg(2);
  viewer->SetOnlyViewing(viewOnly);
  sender->SetOnlyWieving(viewOnly);
  viewer->SetFileSharing(files);
  sender->SetShareFiles(files);
  // The callback takes the right to control, the opposite of view-only. With view-only on and
  // files off, it receives false and false; with view-only off and files on, true and true.
  if (OnReceiveRigths) OnReceiveRigths(sender, !viewOnly, files);
}

// Shared body of the closing words. The reason drives the viewer's disconnection; the state and
// the confirmation text serve only the log line written afterwards, so passing a wrong state would
// lose that line but not change how the viewer closes.
void TMRTCDesktopControl::closeCommand(const TPeerRef& sender, const TTextCommand& c, TReasonsToDisconnect reason,
                                       ViewerStatus state, const char* confirmation) {
  const QString id = peerIdOf(sender);
  WriteLog(dispatcherLog() + c.word() + QStringLiteral(" received from ") + id, false, false);
  const auto viewer = getViewer(id);
  if (!viewer) {
    WriteLog(dispatcherLog() + QStringLiteral("DView not found ") + id, false, false);
    return;
  }
  viewer->DisconnectedByTheHost(reason);
  if (confirmation && viewer->Status() == state) WriteLog(QString::fromLatin1(confirmation), false, false);
}

void TMRTCDesktopControl::cmdCClose(const TPeerRef& s, const TTextCommand& c, const TPolicyDecision&) {
  closeCommand(s, c, TReasonsToDisconnect::toDisconnect, ViewerStatus::DisconnectedByHost,
               "[ClientWebRTCReceiveData]: DView set DisconnectedByTheHost");
}
void TMRTCDesktopControl::cmdCCloseTU(const TPeerRef& s, const TTextCommand& c, const TPolicyDecision&) {
  closeCommand(s, c, TReasonsToDisconnect::toUpdate, ViewerStatus::DisconnectedToUpdate,
               "[ClientWebRTCReceiveData]: DView set DisconnectedToUpdate");
}
void TMRTCDesktopControl::cmdCCloseTR(const TPeerRef& s, const TTextCommand& c, const TPolicyDecision&) {
  closeCommand(s, c, TReasonsToDisconnect::toRestart, ViewerStatus::DisconnectedToRestart,
               "[ClientWebRTCReceiveData]: DView set DisconnectedToRestart");
}
void TMRTCDesktopControl::cmdCCloseIS(const TPeerRef& s, const TTextCommand& c, const TPolicyDecision&) {
  closeCommand(s, c, TReasonsToDisconnect::toIstallService, ViewerStatus::DisconnectedToInstallService,
               "[ClientWebRTCReceiveData]: DView set DisconnectedToInstallService");
}
void TMRTCDesktopControl::cmdCCloseDS(const TPeerRef& s, const TTextCommand& c, const TPolicyDecision&) {
  closeCommand(s, c, TReasonsToDisconnect::toChangeDisplaySettings, ViewerStatus::DisconnectedToChangeDisplaySettings,
               "[ClientWebRTCReceiveData]: DView set Disconnected To change display settings");
}
void TMRTCDesktopControl::cmdCCloseRS(const TPeerRef& s, const TTextCommand& c, const TPolicyDecision&) {
  closeCommand(s, c, TReasonsToDisconnect::toRestartSystem, ViewerStatus::DisconnectedToRestartSystem,
               "[ClientWebRTCReceiveData]: DView set Disconnected to restart system");
}
// Closes with the same reason as cmdCClose; the null confirmation only leaves out the log line.
void TMRTCDesktopControl::cmdCCloseCI(const TPeerRef& s, const TTextCommand& c, const TPolicyDecision&) {
  closeCommand(s, c, TReasonsToDisconnect::toDisconnect, ViewerStatus::DisconnectedByHost, nullptr);
}

void TMRTCDesktopControl::cmdRHostInfo(const TPeerRef& s, const TTextCommand&, const TPolicyDecision&) {
  SendHostInfo(peerIdOf(s));
}

// Receives the word that SendHostInfo sends. The empty handler keeps it a known word, so it passes
// through the policy and the word list instead of the unknown-word branch.
void TMRTCDesktopControl::cmdIHostInfo(const TPeerRef&, const TTextCommand&, const TPolicyDecision&) {}

// The request compared here is the same argument that dispatchTextCommand gave to the policy. A
// request that matches none of the branches is dropped without a log entry.
void TMRTCDesktopControl::cmdExec(const TPeerRef& sender, const TTextCommand& c, const TPolicyDecision&) {
  const QString id = peerIdOf(sender);
  const QString request = c.arg(1);
  if (request == QLatin1String(MRTCWords::kExecCCall)) {
    ReqCloseCall(id);
  } else if (request == QLatin1String(MRTCWords::kExecCAutoUpdate) || request == QLatin1String(MRTCWords::kExecCReboot) ||
             request == QLatin1String(MRTCWords::kExecCRebPC)) {
    if (OnReceiveCMDAppMessage) OnReceiveCMDAppMessage(id, request);
  } else if (request == QLatin1String(MRTCWords::kExecCInvCon)) {
    // The invitation carries the sender's password: it goes to the application, never to a log.
    if (OnReceiveCMDAppMessage) OnReceiveCMDAppMessage(id, request + QLatin1Char('|') + c.arg(2));
  }
}

void TMRTCDesktopControl::SendHostInfo(const QString& idPeer) {
  try {
    const QString command = TTextCommand::Build(MRTCWords::kIHostInfo);
    WriteLog(QStringLiteral("[SendHostInfo] : ") + command, false, false);
    SecureSendText(idPeer, command);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendHostInfo] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

// Returns the result of the send, or false when building or sending throws, so cmdRERIGHTS can log
// a failure without handling exceptions.
bool TMRTCDesktopControl::SendRigthsToControl(const QString& id, bool OnlyWieving, bool ShareFiles) {
  try {
    const QString command = TTextCommand::Build(
        MRTCWords::kCORIGHTS, {OnlyWieving ? MRTCWords::kFlagOn : MRTCWords::kFlagOff,
                               ShareFiles ? MRTCWords::kFlagOn : MRTCWords::kFlagOff});
    WriteLog(QStringLiteral("[SendRigthsToControl] ") + command, false, false);
    return SecureSendText(id, command);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendRigthsToControl] :ex ") + QString::fromUtf8(e.what()), true, false);
  }
  return false;
}

// ---- clipboard requests and signals ----------------------------------------------------------

void TMRTCDesktopControl::cmdGetClip(const TPeerRef& sender, const TTextCommand&, const TPolicyDecision&) {
  // Clipboard content is sent only to a peer that is still registered under this id.
  if (!GetPeer(peerIdOf(sender))) return;
  DoSendClipboard(peerIdOf(sender));
}

void TMRTCDesktopControl::cmdGetClipHDROP(const TPeerRef& sender, const TTextCommand& c, const TPolicyDecision&) {
  WriteLog(dispatcherLog() + QStringLiteral("GC_GetClipHDROP: ") + c.word(), false, false);
  if (const TPeerRef peer = GetPeer(peerIdOf(sender))) {
    WriteLog(dispatcherLog() + QStringLiteral("idPeer: ") + peer->Id(), false, false);
    WriteLog(dispatcherLog() + QStringLiteral("peer: ") + peer->Id() + QLatin1Char(' ') + peer->Device(), false, false);
  }
}

// The callback's second argument tells the signals apart: here it is the literal READ, while the
// paste handlers pass a command word. The empty third argument means that no content comes with
// the signal.
void TMRTCDesktopControl::cmdRECBR(const TPeerRef& sender, const TTextCommand&, const TPolicyDecision&) {
  const TPeerRef peer = GetPeer(peerIdOf(sender));
  if (peer && OnReceiveClipboard) OnReceiveClipboard(peer, QStringLiteral("READ"), QString());
}

void TMRTCDesktopControl::cmdACSPEPASTE(const TPeerRef& sender, const TTextCommand&, const TPolicyDecision&) {
  const TPeerRef peer = GetPeer(peerIdOf(sender));
  if (peer && OnReceiveClipboard) OnReceiveClipboard(peer, QString::fromLatin1(MRTCWords::kACSPEPASTE), QString());
}

void TMRTCDesktopControl::cmdDOSPEPASTE(const TPeerRef& sender, const TTextCommand& c, const TPolicyDecision&) {
  const QString id = peerIdOf(sender);
  WriteLog(dispatcherLog() + QStringLiteral("GC_DO_SPECIAL_PASTE from ") + id, false, false);
  const TPeerRef peer = GetPeer(id);
  if (!peer) {
    WriteLog(dispatcherLog() + QStringLiteral("(") + c.text() + QStringLiteral(") peer null: ") + id, true, false);
    return;
  }
  if (!OnReceiveClipboard) return;
  WriteLog(dispatcherLog() + QStringLiteral("_OnReceiveClipboard ") + id, false, false);
  OnReceiveClipboard(peer, QString::fromLatin1(MRTCWords::kACSPEPASTE), QString());
}

void TMRTCDesktopControl::cmdCREMAB(const TPeerRef& sender, const TTextCommand& c, const TPolicyDecision&) {
  const QString account = c.arg(1);
  // Without this check an empty account would match a viewer whose own account is empty and clear
  // its address-book mark.
  if (account.isEmpty()) return;
  const auto viewer = getViewer(peerIdOf(sender));
  // The account must match as well as the sender, so a notice about another account leaves this
  // viewer's mark alone.
  if (viewer && viewer->AccountID() == account) viewer->HostPC().setIsOnBook(false);
}

// Unlike raisePeerEvent, this also makes a mouse click and stays silent once closing has begun.
// Don't swap one for the other: the dispatcher's activity events would then click on the host for
// ordinary messages.
void TMRTCDesktopControl::DoOnPeerEvent(const QString& idPeer, TPerrEvent event) {
  try {
    // Tested before the click, so neither the click nor the event happens without a handler or
    // during closing.
    if (!OnPeerEvent || closing_.load()) return;
    // The click completes the drop of a drag that left the viewer over this host.
    DE_MouseClick(0);
    OnPeerEvent(idPeer, event);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[DoOnPeerEvent] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}
