// The session component: the file-transfer steps. It binds a transfer component both ways,
// is that component's session (its id, its peers, its guarded senders and the peer policy
// gate), hands it every transfer word, chunk packet and list of files to fetch a peer sends,
// and passes the rest of the system's calls on to it.

#include "engine/core/datachannel_framing.h"
#include "engine/session/desktop_control.h"
#include "engine/session/desktop_control_internal.h"

#include <exception>

using DesktopControlInternal::dispatcherLog;
using DesktopControlInternal::peerIdOf;

namespace {

QString exText(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace

void TMRTCDesktopControl::SetFileTransfer(TMRTCFileTransfer* value) {
  try {
    TMRTCFileTransfer* old = _FileTransfer.exchange(value);
    if (old && old != value && old->DesktopControl() == this) old->SetDesktopControl(nullptr);
    if (!value) return;
    value->SetDesktopControl(this);
    // The transfer writes its log beside this component's.
    const QString logPath = LogPath();
    if (!logPath.isEmpty()) {
      value->SetLogPath(logPath);
      value->SetDebugOn(DebugOn());
      value->SetLogActive(LogActive());
    }
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SetFileTransfer] EX: ") + exText(e), true, false);
  }
}

// ---- the transfer's session ------------------------------------------------------------------

bool TMRTCDesktopControl::SendTextToPeer(const QString& idPeer, const QString& text, uint32_t msTimeOut) {
  TGateEntry entry(gate_);
  if (!entry.ok()) return false;
  return SecureSendText(idPeer, text, int(std::min<uint32_t>(msTimeOut, INT32_MAX)));
}

bool TMRTCDesktopControl::SendChunkToPeer(const QString& idPeer, kovr_handle& channel, bool createChannel,
                                          const QByteArray& packet, uint32_t msTimeOut) {
  TGateEntry entry(gate_);
  if (!entry.ok()) return false;
  return SecureSendPackToPeer(idPeer, TPackType::PkT_FileChunk, QString(), channel, createChannel, packet,
                              int(std::min<uint32_t>(msTimeOut, INT32_MAX)));
}

TPolicyDecision TMRTCDesktopControl::AdmitFromPeer(const TPeerRef& peer, const TPolicyMessage& message) {
  TPolicyDecision d;
  TGateEntry entry(gate_);
  if (!entry.ok()) {
    d.reason = QStringLiteral("session closing");
    return d;
  }
  admit(peer, message, &d);
  return d;
}

// ---- what peers send -------------------------------------------------------------------------

void TMRTCDesktopControl::transferCommand(const TPeerRef& sender, const TTextCommand& c) {
  const QString id = peerIdOf(sender);
  try {
    if (c.word() == QLatin1String(MRTCWords::kDropPath)) {
      // Where a drag out of the viewer ended on the host: for that viewer's window.
      const auto viewer = getViewer(id);
      if (GetPeer(id) && viewer) viewer->SendPathToForm(c.arg(1));
      return;
    }
    TMRTCFileTransfer* ft = _FileTransfer.load();
    if (ft) {
      ft->HandleTextCommand(sender, c.text());
      return;
    }
    if (c.word() == QLatin1String(MRTCWords::kSendMeDir)) {
      // Listing a folder for a controller to fetch needs no transfer on this side.
      if (const TPeerRef peer = GetPeer(id)) {
        QStringList list;
        ListFilesRecursive(c.arg(1), c.arg(2), list, QLatin1Char(MRTCFileTransferProtocol::kListSeparator));
        peer->SendFileListToPeer(list, MRTCFraming::kListToSend);
      }
      return;
    }
    WriteLog(dispatcherLog() + QStringLiteral("no file transfer for ") + c.word(), false, false);
  } catch (const std::exception& e) {
    WriteLog(dispatcherLog() + c.word() + QStringLiteral(" EX ") + exText(e), true, false);
  }
}

void TMRTCDesktopControl::transferChunk(const TPeerRef& sender, const QByteArray& packet) {
  TMRTCFileTransfer* ft = _FileTransfer.load();
  if (!ft) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveDataByte] no file transfer for ") + peerIdOf(sender), false, false);
    return;
  }
  // The header check, the write and the replies that follow are the transfer's; chunks of
  // one peer reach it in arrival order (the peer's worker), and a streaming peer's are
  // written one at a time there.
  ft->HandleChunkPacket(sender, packet);
}

void TMRTCDesktopControl::grantClipboardFiles(const QString& idPeer, const QByteArray& fileList) {
  TMRTCFileTransfer* ft = _FileTransfer.load();
  if (!ft) return;
  const TPeerRef peer = GetPeer(idPeer);
  if (!peer) return;
  // Only a host fetches what this side put on its clipboard for it (RCPFILE).
  if (peerFacts(peer).sender != TPolicySender::Host) return;
  ft->AllowPeerToFetchClipboardFiles(idPeer, MRTCFraming::DecodeClipboardFileList(fileList));
}

// ---- pass-throughs ---------------------------------------------------------------------------

void TMRTCDesktopControl::RequestFile(int32_t LungChunk, const QString& idDest, const QString& FileName,
                                      int64_t FileSize, const QString& DestPath, const QString& SourceDevice,
                                      const QString& DestDevice, int32_t Attempt, char CallerType, bool OnFileTransfer,
                                      bool OnClipboard) {
  TMRTCFileTransfer* ft = _FileTransfer.load();
  if (!_ClientWebRTC || !ft) return;
  try {
    ft->RequestFile(LungChunk, idDest, FileName, FileSize, DestPath, Attempt, CallerType, SourceDevice, DestDevice,
                    OnFileTransfer, OnClipboard);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[RequestFile] EX: ") + exText(e), true, false);
  }
}

bool TMRTCDesktopControl::WriteFileChunk(const QString& idFile, const QByteArray& Buff, int32_t Chunk, char CallerType,
                                         QString& Compression) {
  TMRTCFileTransfer* ft = _FileTransfer.load();
  return ft && ft->WriteFileChunk(idFile, Buff, Chunk, CallerType, Compression);
}

TMRTCFileTrasnferStatus TMRTCDesktopControl::FileTransferStatus(const QString& idFile, char CallerType) {
  TMRTCFileTransfer* ft = _FileTransfer.load();
  return ft ? ft->FileTransferStatus(idFile, CallerType) : FTS_FileError;
}

void TMRTCDesktopControl::ReqFileChunk(const QString& idDest, const QString& idFile, char CallerType,
                                       int32_t NumChunk) {
  if (TMRTCFileTransfer* ft = _FileTransfer.load()) ft->ReqFileChunk(idDest, idFile, CallerType, NumChunk);
}

void TMRTCDesktopControl::DoStopTransferFile(const QString& idFile) {
  if (TMRTCFileTransfer* ft = _FileTransfer.load())
    ft->StopTransferFile(idFile, MRTCFileTransferProtocol::kListRequest, MRTCFileTransferProtocol::kCallerOffered);
}
