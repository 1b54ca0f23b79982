// Clipboard, print and packet sends to peers and viewers.

#include "connection/peer_sends.h"

#include <cmath>

#include "foundation/json_message.h"
#include "foundation/string_helpers.h"
#include "foundation/txt_file_log.h"

using MorvaneJson::Json;
using MorvaneJson::toStd;

namespace {
// The limit applies to each peer send on its own, not to a whole round over the peers.
constexpr int kSendTimeoutMs = 3000;
}

// Each test relies on the ones above it. Version 40301000 gets nothing and 40301001 gets UTF-8.
// Versions 40301002 to 40504004 get one UTF-16 packet, and 40504005 onwards gets pieces. The
// equality test has to precede the piecewise test, because 40301001 is also below that threshold
// and would otherwise be sent UTF-16.
TClipTextSend GF_ClipTextSendFor(const TSessionPeer& peer) {
  if (peer.id.isEmpty() || peer.fullVersion < kClipTextMinVersion || !peer.shareClipboard) return TClipTextSend::None;
  if (peer.fullVersion == kClipTextMinVersion) return TClipTextSend::Utf8Packet;
  if (peer.fullVersion < kClipPiecewiseVersion) return TClipTextSend::Utf16Packet;
  return TClipTextSend::Utf16Pieces;
}

bool GF_ClipFileGoesTo(const TSessionPeer& peer, bool isFile) {
  // Here the lowest text version is excluded too: a peer at 40301001 gets texts but no file list.
  if (peer.id.isEmpty() || peer.fullVersion <= kClipTextMinVersion || !peer.shareClipboard) return false;
  // The file right matters only when isFile is set; otherwise the clipboard right is enough.
  return !isFile || peer.shareFiles;
}

int GF_TransferProgress(qint64 sent, qint64 fileSize) {
  // Also keeps the division below away from zero.
  if (fileSize <= 0) return 100;
  // For a size of 200, 1 byte sent gives 0.5 and so 0, while 3 bytes give 1.5 and so 2. The
  // product is formed in double, so a huge file cannot overflow it. Nothing caps the result: sent
  // must not exceed fileSize if 100 is to be the top.
  return int(std::nearbyint(double(sent) * 100.0 / double(fileSize)));  // the default mode rounds half to even
}

QString GF_TransferStatusWord(TMRTCFileTrasnferStatus status) {
  switch (status) {
    case FTS_Transferring: return QStringLiteral("TRANSFERING");
    case FTS_Completed: return QStringLiteral("COMPLETED");
    case FTS_Verifying: return QStringLiteral("VERIFING");
    case FTS_FileError: return QStringLiteral("ERROR");
    case FTS_Cancelled: return QStringLiteral("CANCELLED");
    case FTS_FileInUse: return QStringLiteral("FILEINUSE");
  }
  // Reached only by a status without a case above; the caller then gets a null string.
  return QString();
}

// The ports are kept by reference, so they must outlive this object. Both callbacks are asked
// again at each use, so a changed setting counts from the next clipboard change.
// connectedControllers must be callable, whereas an empty clipboardSharingSetting counts as
// switched off.
TPeerSends::TPeerSends(IMRTCDesktopControl& desktop, IViewerPipes& viewers, ICompanionPrograms& companions,
                       std::function<QStringList()> connectedControllers, std::function<bool()> clipboardSharingSetting)
    : desktop_(desktop),
      viewers_(viewers),
      companions_(companions),
      connectedControllers_(std::move(connectedControllers)),
      clipboardSharingSetting_(std::move(clipboardSharingSetting)) {}

void TPeerSends::log(const QString& line, bool always) const { GF_Log(line, always); }

void TPeerSends::SendClipBoardTXTToPeers(const QString& Text) {
  try {
    for (const TSessionPeer& peer : desktop_.Peers()) {
      switch (GF_ClipTextSendFor(peer)) {
        case TClipTextSend::None: break;
        case TClipTextSend::Utf8Packet:
        case TClipTextSend::Utf16Packet: {
          // Both packet forms share this branch, so the choice is asked again to pick the
          // encoding.
          const QByteArray bytes = GF_ClipTextSendFor(peer) == TClipTextSend::Utf8Packet ? Text.toUtf8() : Utf16LeBytes(Text);
          // A failed send is only logged; the loop goes on to the next peer.
          if (!desktop_.SecureSendPack(peer.id, TPackType::PkT_CLipTXT, bytes, kSendTimeoutMs))
            log(QStringLiteral("[TPrimaryForm.SendClipBoardTXTToPeers] SendClipboardToPeer fails "));
          break;
        }
        case TClipTextSend::Utf16Pieces:
          // The whole text is handed over in one call; this class does no cutting itself.
          if (!desktop_.SecureSendClipboardToPeer(peer.id, Utf16LeBytes(Text), kSendTimeoutMs))
            log(QStringLiteral("[TPrimaryForm.SendClipBoardTXTToPeers] SecureSendClipboardToPeer fails "));
          break;
      }
    }
    const QStringList viewers = viewers_.ViewerIds();
    if (viewers.isEmpty()) return;
    // The viewers all get the same JSON line, so it is built once, and only when there is a
    // viewer.
    Json j = MorvaneJson::command(QStringLiteral("SECLTXT"));
    j["txt"] = toStd(Text);
    const QByteArray line = MorvaneJson::dump(j);
    const bool sharedBySetting = clipboardSharingSetting_ && clipboardSharingSetting_();
    for (const QString& id : viewers)
      if (sharedBySetting || viewers_.ViewerSharesClipboard(id)) viewers_.WriteLine(id, line);
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.SendClipBoardTXTToPeers] EX ") + QString::fromUtf8(e.what()), true);
  }
}

void TPeerSends::SendClipBoardFileToPeers(const QString& MSGJson, bool IsFile) {
  if (MSGJson.isEmpty()) return;
  const QByteArray bytes = Utf16LeBytes(MSGJson);
  try {
    for (const TSessionPeer& peer : desktop_.Peers()) {
      // Repeats the first test of GF_ClipFileGoesTo so that the log line below is written only for
      // a peer that lacks just the file right.
      if (peer.id.isEmpty() || peer.fullVersion <= kClipTextMinVersion || !peer.shareClipboard) continue;
      if (!GF_ClipFileGoesTo(peer, IsFile)) {
        log(QStringLiteral("[TPrimaryForm.SendClipBoardFileToPeers] Peer ") + peer.id + QStringLiteral(" not share files "),
            true);
        continue;
      }
      desktop_.SecureSendPack(peer.id, TPackType::PkT_ClipFile, bytes, kSendTimeoutMs);
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.SendClipBoardFileToPeers] EX ") + QString::fromUtf8(e.what()), true);
  }
  // The try block above covers the peers alone, so the viewers are still told after an exception
  // there.
  const QStringList viewers = viewers_.ViewerIds();
  if (viewers.isEmpty()) return;
  Json j = MorvaneJson::command(QStringLiteral("SECLFIL"));
  j["values"] = toStd(MSGJson);
  const QByteArray line = MorvaneJson::dump(j);
  const bool sharedBySetting = clipboardSharingSetting_ && clipboardSharingSetting_();
  // The global setting can stand in for a viewer's clipboard right, but never for its file right.
  for (const QString& id : viewers)
    if (viewers_.ViewerSharesFiles(id) && (sharedBySetting || viewers_.ViewerSharesClipboard(id)))
      viewers_.WriteLine(id, line);
}

// Applies no version or clipboard test and uses the caller's own time limit.
bool TPeerSends::SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QByteArray& msg_data,
                                      int MSTimeOut) {
  return desktop_.SecureSendPack(idPeer, SendType, msg_data, MSTimeOut);
}

bool TPeerSends::SendFileToControlPrinter(const QString& nf) {
  const QStringList connected = connectedControllers_();
  // If A acted last and A and B are connected, A is chosen. If A has left and only B remains, B is
  // chosen; with B and C remaining, nobody is.
  QString target = desktop_.IDControlLastAction();
  // Only a controller still connected gets the document. A document printed before anyone
  // used the keyboard or mouse belongs to the only controller there is; with several and
  // none of them acting, nobody can be chosen and the caller says so.
  if (target.isEmpty() || !connected.contains(target)) target = connected.size() == 1 ? connected.first() : QString();
  if (target.isEmpty()) {
    log(QStringLiteral("[TPrimaryForm.SendFileToControlPrinter] no controller to send the document to"), true);
    return false;
  }
  return desktop_.SendFileToControlPrinter(target, nf);
}

void TPeerSends::SendingfileToPrint(IConnectionWindow& window, const QString& op, int Progress, int Sending, int ToSend) {
  // Any op other than these three leaves the window as it is.
  if (op == QLatin1String("OPSHOW")) window.ShowRemotePrinterWindow(false, 0, 0, 0);
  else if (op == QLatin1String("OPSHOWP")) window.ShowRemotePrinterWindow(true, Progress, Sending, ToSend);
  else if (op == QLatin1String("OPCLOSE")) window.CloseRemotePrinterWindow();
}

