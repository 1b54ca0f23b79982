// The session component: typed packets and the guarded sender, clipboard, chat, the
// input and file packets of peers, and the device commands.

#include "engine/core/datachannel_framing.h"
#include "engine/core/webrtc_client.h"
#include "engine/session/desktop_control.h"
#include "engine/session/desktop_control_internal.h"
#include "engine/session/desktop_event_thread.h"
#include "engine/session/session_time.h"
#include "engine/session/session_worker.h"
#include "foundation/gui_thread.h"

#include <QClipboard>
#include <QGuiApplication>
#include <exception>

using DesktopControlInternal::peerIdOf;

// ---- guarded sends ----------------------------------------------------------------------

bool TMRTCDesktopControl::SecureSendPackToPeer(const QString& idPeer, TPackType sendType, const QString& msgTxt,
                                               kovr_handle& datachannel, bool createDataChannel,
                                               const QByteArray& msgData, int msTimeOut) {
  // Taken once, so all attempts share one time budget. The limit is tested only before a retry:
  // the first attempt is made even with a limit of 0, and an attempt already under way is not cut
  // short.
  const qint64 start = SessionTime::nowMs();
  for (bool first = true;; first = false) {
    if (!first) {
      if (SessionTime::nowMs() - start > msTimeOut) return false;
      SessionTime::sleepMs(kSendRetryMs);
    }
    // The peer is looked up again for each attempt. If it disappears during the pause, the send
    // ends at once instead of running on until the time limit.
    const TPeerRef peer = GetPeer(idPeer);
    if (!peer) return false;
    // The host may fetch the files of a clipboard list it is given, and nothing else.
    if (first && sendType == TPackType::PkT_ClipFile) grantClipboardFiles(idPeer, msgData);
    // Stays 0 unless this attempt opens a channel itself. The cleanup below relies on that: a
    // channel passed in by the caller is used but not closed here.
    kovr_handle opened = 0;
    if (sendType == TPackType::PkT_FileChunk && createDataChannel) {
      QString label;
      opened = peer->CreateDataChannelOrdered(label, TMRTCDataChannelPriority::DPC_kLow);
      datachannel = opened;
      WriteLog(QStringLiteral("[SecureSendPackToPeer]: dataChannel created ") + label, false, false);
    }
    // A refusing status is final, so there is no retry. The check comes after the channel was
    // opened, hence the channel has to be closed and the caller's handle reset before leaving.
    if (PeerStatusRefusesSend(peer->ConnectionStatus())) {
      if (opened) {
        peer->CloseDataChannel(opened);
        datachannel = 0;
      }
      return false;
    }
    bool sent = false;
    // An exception is logged and counts as a failed attempt: sent stays false and the loop tries
    // again while time remains.
    try {
      switch (sendType) {
        case TPackType::PkT_TXT: sent = peer->SendDataToPeer(msgTxt); break;
        // Only the first kClipboardPieceBytes of the text go out by this path. Longer texts belong
        // in SecureSendClipboardToPeer, which splits them.
        case TPackType::PkT_CLipTXT: sent = peer->SendClipboard(msgData.left(kClipboardPieceBytes)); break;
        case TPackType::PkT_ClipFile: sent = peer->SendClipboardHDROP(msgData); break;
        case TPackType::PkT_FileChunk: sent = peer->SendDataToPeer(msgData, datachannel); break;
        case TPackType::PkT_Icon: sent = peer->SendIconToPeer(msgData); break;
        case TPackType::PkT_DesktopEvent: sent = peer->SendDesktopEvent(msgData); break;
      }
    } catch (const std::exception& e) {
      WriteLog(QStringLiteral("[SecureSendPackToPeer]: EX ") + QString::fromUtf8(e.what()), true, false);
    }
    if (sent) return true;
    // A channel opened for an attempt that failed is closed again: the next attempt opens
    // its own, and only the channel of the attempt that succeeds is handed back.
    if (opened) {
      peer->CloseDataChannel(opened);
      datachannel = 0;
    }
  }
}

bool TMRTCDesktopControl::SecureSendText(const QString& idPeer, const QString& text, int msTimeOut) {
  // The general sender wants a channel variable by reference; text neither opens nor uses one, so
  // the value is discarded.
  kovr_handle unused = 0;
  return SecureSendPackToPeer(idPeer, TPackType::PkT_TXT, text, unused, false, QByteArray(), msTimeOut);
}

bool TMRTCDesktopControl::SecureSendClipboardToPeer(const QString& idPeer, const QByteArray& data, int msTimeOut) {
  // Looked up once and kept for the whole transfer, so every piece goes to the same peer object. A
  // lost connection is noticed through its status instead of a new lookup.
  TPeerRef peer = GetPeer(idPeer);
  if (!peer || data.isEmpty()) return false;
  // After an abandoned text the receiver still holds its first pieces: the next text
  // starts only once the receiver will take its first piece for a new text.
  qint64 abortedAt = 0;
  {
    // The time is copied out under the lock and the lock released, so the wait below does not
    // block sends to other peers.
    std::lock_guard<std::mutex> lock(clipboardAbortLock_);
    const auto it = clipboardAbortedAt_.find(idPeer);
    if (it != clipboardAbortedAt_.end()) abortedAt = it->second;
  }
  // Zero means that no earlier text was abandoned. Otherwise wait until more than
  // kClipboardPieceGapMs has passed since then, and only afterwards forget the record.
  if (abortedAt) {
    while (SessionTime::nowMs() - abortedAt <= MRTCFraming::kClipboardPieceGapMs) SessionTime::sleepMs(kSendRetryMs);
    std::lock_guard<std::mutex> lock(clipboardAbortLock_);
    clipboardAbortedAt_.erase(idPeer);
  }
  // Every early exit from the piece loop goes through here. It records when the text broke off,
  // which the next call for this peer waits on, and returns false so that callers can return its
  // result directly.
  auto abandon = [&] {
    std::lock_guard<std::mutex> lock(clipboardAbortLock_);
    clipboardAbortedAt_[idPeer] = SessionTime::nowMs();
    return false;
  };
  const QList<QByteArray> pieces = MRTCFraming::SplitClipboardPieces(data);
  for (qsizetype i = 0; i < pieces.size(); ++i) {
    // The receiver is told which piece ends the text; a single-piece text carries the mark on its
    // first piece.
    const bool last = i + 1 == pieces.size();
    // The time limit starts afresh for each piece. With a limit of 1000 ms, a text of 3 pieces may
    // keep retrying for about 3 seconds in total before this method returns.
    const qint64 start = SessionTime::nowMs();
    for (bool first = true;; first = false) {
      if (!first) {
        if (SessionTime::nowMs() - start > msTimeOut) return abandon();
        SessionTime::sleepMs(kSendRetryMs);
      }
      // Checked before every attempt, since the connection may drop between pieces or during a
      // pause.
      if (PeerStatusRefusesSend(peer->ConnectionStatus())) {
        WriteLog(QStringLiteral("[TMRTCDesktopControl.SecureSendClipboardToPeer] peer disconnected "), true, false);
        return abandon();
      }
      bool sent = false;
      try {
        QString error;
        // Success is judged by the returned value alone; the error text is only logged. A failed
        // piece is sent again before the next one is touched, which keeps the pieces in order.
        sent = peer->SednClipboardEX(pieces.at(i), last, error);
        if (!error.isEmpty())
          WriteLog(QStringLiteral("[TMRTCDesktopControl.SecureSendClipboardToPeer] Err ") + error, true, false);
      } catch (const std::exception& e) {
        WriteLog(QStringLiteral("[TMRTCDesktopControl.SecureSendClipboardToPeer] EX SednClipboardEX ") +
                     QString::fromUtf8(e.what()),
                 true, false);
      }
      // Leaves only the retry loop; the outer loop then moves on to the next piece.
      if (sent) break;
    }
  }
  return true;
}

// ---- clipboard ------------------------------------------------------------------------------

QString TMRTCDesktopControl::readLocalClipboardText() {
  // The hook is copied under the lock and called after its release, so a slow reader, or one that
  // replaces the hook itself, does not hold up or deadlock on hooksLock_.
  std::function<QString()> reader;
  {
    std::lock_guard<std::mutex> lock(hooksLock_);
    reader = clipboardReader_;
  }
  // An installed reader replaces the system clipboard entirely, even when it returns an empty
  // text.
  if (reader) return reader();
  // Without a QGuiApplication, as in a console process, there is no clipboard to ask and the
  // result is empty.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return QString();
  // The clipboard belongs to the user-interface thread.
  QString text;
  // The call blocks until the read is done, which is what makes it valid for the lambda to write
  // into a local variable by reference.
  runOnGuiThreadBlocking(guard_.get(), [&text] {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) text = clipboard->text();
  });
  return text;
}

QByteArray TMRTCDesktopControl::GetClibBoard() {
  try {
    // This is plain UTF-8, not the peer-dependent encoding DoSendClipboard uses. A failed read
    // gives an empty array, which the caller cannot tell from an empty clipboard.
    return readLocalClipboardText().toUtf8();
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[GetClibBoard] EX1: ") + QString::fromUtf8(e.what()), true, false);
  }
  return QByteArray();
}

void TMRTCDesktopControl::DoSendClipboard(const QString& idPeer) {
  try {
    const QString text = readLocalClipboardText();
    // An empty clipboard, or one holding no text, sends nothing, so the peer's own clipboard
    // content is left as it is.
    if (text.isEmpty()) return;
    const TPeerRef peer = GetPeer(idPeer);
    if (!peer) return;
    // Unicode both ways: the text goes in the encoding this peer reads.
    peer->SendClipboard(MRTCFraming::EncodeClipboardText(text, peer->FullversionRemote()));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[DoSendClipboard] EX: ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TMRTCDesktopControl::DoOnReceiveClipboard(const QString& idPeer, const QString& clipboardFormat) {
  try {
    const TPeerRef peer = GetPeer(idPeer);
    // Only the format is announced here; the text passed is empty. Received text itself is
    // delivered by ClientWebRTCReceiveClipBoard.
    if (peer && OnReceiveClipboard) OnReceiveClipboard(peer, clipboardFormat, QString());
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[DoOnReceiveClipboard] EX ") + QString::fromUtf8(e.what()), false, false);
  }
}

void TMRTCDesktopControl::ClientWebRTCReceiveClipBoard(const TPeerRef& sender, const QByteArray& data) {
  if (!OnReceiveClipboard || !sender) return;
  try {
    if (!admit(sender, TPolicyMessage::Packet(MRTCFraming::kTypeClipboard))) return;
    // Counterpart of DoSendClipboard: the sender's version decides how the bytes are read. Using
    // another version would garble the text.
    const QString text = MRTCFraming::DecodeClipboardText(data, sender->FullversionRemote());
    // Bytes that decode to an empty text are not passed on, so the listener is not asked to
    // replace its clipboard with nothing.
    if (!text.isEmpty()) OnReceiveClipboard(sender, QStringLiteral("CLIPTXT"), text);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveClipBoard] EX") + QString::fromUtf8(e.what()), false, false);
  }
}

void TMRTCDesktopControl::ClientWebRTCReceiveClipBoardHDROP(const TPeerRef& sender, const QByteArray& data) {
  if (!OnReceiveClipboard || !sender) return;
  try {
    if (!admit(sender, TPolicyMessage::Packet(MRTCFraming::kTypeClipboardHDROP))) return;
    // The file list travels as UTF-16LE whatever the sender's version, and uses the same callback
    // as text; the "CLIPFILE" format tells the two apart.
    OnReceiveClipboard(sender, QStringLiteral("CLIPFILE"), MRTCFraming::FromUtf16LE(data));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveClipBoardHDROP] EX ") + QString::fromUtf8(e.what()), false, false);
  }
}

// ---- chat -----------------------------------------------------------------------------------

void TMRTCDesktopControl::SendChatMessage(const QString& idDest, const QString& Msg) {
  if (!_ClientWebRTC) return;
  // One worker per peer: messages leave in the order they were written.
  runner_->post(QStringLiteral("chat:") + idDest, [this, idDest, Msg] {
    // The peer is looked up when the job runs, not when the message was written. If it has left by
    // then, the message is dropped without notice.
    if (const TPeerRef peer = GetPeer(idDest)) peer->SendChatMessage(Msg.toUtf8());
  });
}

void TMRTCDesktopControl::ClientWebRTCReceiveChatMessage(const TPeerRef& sender, const QByteArray& data) {
  // Without a listener or a sender the packet ends here, before the policy is consulted.
  if (!OnReceiveChatMessage || !sender) return;
  if (!admit(sender, TPolicyMessage::Packet(MRTCFraming::kTypeChat))) return;
  OnReceiveChatMessage(sender->Id(), QString::fromUtf8(data));
}

// ---- input and file packets ------------------------------------------------------------

void TMRTCDesktopControl::ReceiveDesktopEvent(const TPeerRef& sender, const QByteArray& data) {
  if (!sender || !_TDesktopEvent) return;
  // Only a connected controller that may drive this host gets its input injected: never
  // a view-only one, never a host (a host must not drive its controller's computer).
  if (!admit(sender, TPolicyMessage::Packet(MRTCFraming::kTypeDesktopEvent))) return;
  {
    // The lock covers only the note of who acted last; the event itself runs after its release.
    // Since this follows the policy check, a refused sender does not become the last controller.
    std::lock_guard<std::mutex> lock(fieldsLock_);
    _IDControlLastAction = sender->Id();
  }
  _TDesktopEvent->DoEvent(QString::fromUtf8(data), sender->Id());
}

void TMRTCDesktopControl::receiveFileChunk(const TPeerRef& peer, const QByteArray& data) {
  TPolicyDecision d;
  // Besides allowing or refusing, admit fills in the decision, which is handed to the hook so that
  // it can apply the same terms.
  if (!admit(peer, TPolicyMessage::Packet(MRTCFraming::kTypeFileChunk), &d)) return;
  const TSessionFileHooks hooks = fileHooks();
  // An installed hook takes the chunk over completely; the built-in transfer sees it only when no
  // hook is set. File lists and print chunks follow the same pattern.
  if (hooks.OnFileChunk) hooks.OnFileChunk(peer, data, d);
  else transferChunk(peer, data);
}

void TMRTCDesktopControl::receiveFileList(const TPeerRef& peer, char listType, bool hashForm, const QByteArray& data) {
  TPolicyDecision d;
  // The two list forms are separate packet types for the policy, so the type has to be chosen
  // before the check. The kind of list is passed along as well, letting the decision depend on
  // both.
  const char type = hashForm ? MRTCFraming::kTypeFileListFOO : MRTCFraming::kTypeFileList;
  if (!admit(peer, TPolicyMessage::Packet(type, listType), &d)) return;
  const TSessionFileHooks hooks = fileHooks();
  if (hooks.OnFileList) hooks.OnFileList(peer, listType, hashForm, data, d);
  else remoteFiles_->fileList(peer, listType, hashForm, data);
}

void TMRTCDesktopControl::receivePrintChunk(const TPeerRef& peer, const QString& idfile, int chunk, int numchunk,
                                            int chunkSize, const QString& checksum, const QByteArray& data) {
  TPolicyDecision d;
  if (!admit(peer, TPolicyMessage::Packet(MRTCFraming::kTypePrintChunk), &d)) return;
  const TSessionFileHooks hooks = fileHooks();
  // The hook gets the decision as an extra last argument; the built-in printing receives the same
  // chunk data without it.
  if (hooks.OnPrintChunk) hooks.OnPrintChunk(peer, idfile, chunk, numchunk, chunkSize, checksum, data, d);
  else printing_->receivePrintChunk(peer, idfile, chunk, numchunk, chunkSize, checksum, data);
}

TSessionFileHooks TMRTCDesktopControl::fileHooks() const {
  // Returns a copy made under the lock. Callers can then run a hook without holding the lock, and
  // hooks replaced meanwhile do not affect a packet already being handled.
  std::lock_guard<std::mutex> lock(hooksLock_);
  return fileHooks_;
}

// ---- device commands ---------------------------------------------------------------------

void TMRTCDesktopControl::sendDeviceCommand(const TPeerRef& peer, const char* word, bool logIt) {
  // The single path for all device keys below, so a null peer is caught here once for all of them.
  if (!peer) return;
  const QString command = TTextCommand::Build(QString::fromLatin1(word));
  if (logIt) WriteLog(command, false, false);
  // One attempt, with the result ignored: unlike SecureSendText, a failed key press is not
  // repeated later, when it could surprise the user.
  peer->SendDataToPeer(command);
}

void TMRTCDesktopControl::SendHomeToDevice(const TPeerRef& p) { sendDeviceCommand(p, MRTCWords::kHomeDC, true); }
void TMRTCDesktopControl::SendLockToDevice(const TPeerRef& p) { sendDeviceCommand(p, MRTCWords::kLockDC, true); }
void TMRTCDesktopControl::SendPowerToDevice(const TPeerRef& p) { sendDeviceCommand(p, MRTCWords::kPowerDC, true); }
void TMRTCDesktopControl::SendRecentsToDevice(const TPeerRef& p) { sendDeviceCommand(p, MRTCWords::kRecentsDC, true); }
void TMRTCDesktopControl::SendRotateScreen(const TPeerRef& p) { sendDeviceCommand(p, MRTCWords::kRotate, true); }
void TMRTCDesktopControl::SendSettingsToDevice(const TPeerRef& p) { sendDeviceCommand(p, MRTCWords::kSettingsDC, true); }
void TMRTCDesktopControl::SendVolumeDownToDevice(const TPeerRef& p) {
  sendDeviceCommand(p, MRTCWords::kVolumeDownDC, true);
}
void TMRTCDesktopControl::SendVolumeUpToDevice(const TPeerRef& p) { sendDeviceCommand(p, MRTCWords::kVolumeUpDC, true); }
// The one device command sent without a log line.
void TMRTCDesktopControl::SendBackToDevice(const TPeerRef& p) { sendDeviceCommand(p, MRTCWords::kBackDC, false); }
