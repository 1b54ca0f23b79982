/*
 * Moves clipboard contents between the remote host and this side, choosing the road by the host's
 * version. Contents from a newer host go into the shared holder `GV_ClipBoardReceived`, are turned
 * into one JSON line and passed to the main program through a callback, after which the holder is
 * emptied. Text from an older host skips the holder and is put on the local clipboard directly.
 * Window activation drives the exchange: it requests or sends contents, and on leaving it releases
 * a file list still held.
 */
#include "viewer/viewer_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <exception>

#include "engine/core/clipboard_received.h"
#include "engine/core/peer.h"
#include "engine/session/win_viewer.h"
#include "foundation/json_message.h"
#include "foundation/pipe_protocol.h"
#include "foundation/txt_file_log.h"

namespace {

namespace P = PipeProtocol;
using MorvaneJson::Json;

QString w(const char* word) { return QString::fromLatin1(word); }

void logEx(const QString& tag, const std::exception& e) {
  GF_Log(tag + QString::fromLocal8Bit(e.what()), true);
}

// A whole number from the text of a JSON member; 0 when missing or not a number.
qint64 wholeNumber(const Json& object, const char* key) {
  // The whole trimmed text must be a number: " 12 " gives 12, but "12a" gives 0, which the callers
  // treat like a missing value.
  bool ok = false;
  const qint64 n = MorvaneJson::text(object, key).trimmed().toLongLong(&ok);
  return ok ? n : 0;
}

}  // namespace

// Builds the line without sending it. Every rejected input ends in an empty array, which the
// sender takes as nothing to send, so a half-filled message never leaves this function.
QByteArray GF_PrepareClipboardLine(const QString& Text, const QString& Peer, const QString& Device,
                                   const QString& ClipboardType) {
  Json j = MorvaneJson::command(w(P::kPrepareClipFile));
  j["peer"] = MorvaneJson::toStd(Peer);
  j["device"] = MorvaneJson::toStd(Device);
  // Text is taken as it is, even when empty; only file lists are checked further.
  if (ClipboardType == w(P::kClipText)) {
    j["clipboardtype"] = P::kClipText;
    j["txt"] = MorvaneJson::toStd(Text);
    return MorvaneJson::dump(j);
  }
  if (ClipboardType != w(P::kClipFile)) return {};
  const std::optional<Json> list = MorvaneJson::parseObject(Text.toUtf8());
  if (!list) {
    GF_Log(QStringLiteral("[GF_SendPrepareClipboardToFileViewer] GC_CLIPFILE JSonOBJ ex unreadable list"), true);
    return {};
  }
  // A missing or unreadable count becomes 0 and ends in the return below.
  const qint64 count = wholeNumber(*list, "numfiles");
  GF_Log(QStringLiteral("[GF_SendPrepareClipboardToFileViewer]READ GC_CLIPFILE numfile ") + QString::number(count));
  if (count < 1) {
    GF_Log(QStringLiteral("[GF_SendPrepareClipboardToFileViewer] GC_CLIPFILE 0 file to set "));
    return {};
  }
  Json files = Json::array();
  // Entries are looked up by name, from "file0" up to the count minus one. Gaps and unusable
  // entries are skipped and the output array closes up: with a count of 3 and a "file1" of size 0,
  // the result holds two files, those of "file0" and "file2".
  for (qint64 i = 0; i < count; ++i) {
    const Json* entry = MorvaneJson::member(*list, "file" + std::to_string(i));
    if (!entry || !entry->is_object()) continue;
    const QString name = MorvaneJson::text(*entry, "filename");
    if (name.isEmpty() || wholeNumber(*entry, "fSize") <= 0) continue;
    Json f = Json::object();
    // The keys change on the way: "fSize" goes out as "filesize" and "lastWrite" as "lastWRite".
    // The size is passed on as its original text; the number parsed above serves only for the
    // check.
    f["filename"] = MorvaneJson::toStd(name);
    f["filesize"] = MorvaneJson::toStd(MorvaneJson::text(*entry, "fSize"));
    f["type"] = MorvaneJson::toStd(MorvaneJson::text(*entry, "type"));
    f["lastWRite"] = MorvaneJson::toStd(MorvaneJson::text(*entry, "lastWrite"));
    files.push_back(std::move(f));
  }
  // A list whose every entry is empty leaves nothing for the file-transfer viewer to fetch.
  if (files.empty()) return {};
  j["clipboardtype"] = P::kClipFile;
  j["files"] = std::move(files);
  return MorvaneJson::dump(j);
}

TViewerClipboard::TViewerClipboard(THooks hooks) : hooks_(std::move(hooks)) {}

// Does nothing unless a viewer exists, is connected and has a peer, since the peer's version
// decides which exchange is used.
void TViewerClipboard::ApplicationActivated(bool active) {
  TMRTCWinViewer* viewer = hooks_.viewer ? hooks_.viewer() : nullptr;
  if (!viewer) return;
  try {
    if (viewer->Status() != ViewerStatus::Connected) {
      GF_Log(active ? QStringLiteral("[TFMain.WndProc] not connected to host ")
                    : QStringLiteral("[TFMain.WndProc] not connected to host"),
             !active);
      return;
    }
    // The shared reference keeps the peer alive until this call is done.
    const TPeerRef peer = viewer->Peer();
    if (!peer) {
      GF_Log(active ? QStringLiteral(" [TFMain.WndProc]  Peer nil  ") : QStringLiteral("[TFMain.WndProc] Peer nil  "));
      return;
    }
    const int version = peer->FullversionRemote();
    if (!active) {
      if (version <= kOldClipboardHostVersion)
        viewer->GetClipBoard();
      else if (GV_ClipBoardReceived.Format() == w(P::kClipFile))
        KOVRDeskControlReceiveClipboard(peer, QStringLiteral("READ"), QString());
      return;
    }
    if (version < kOldClipboardHostVersion) {
      const QClipboard* clipboard = QGuiApplication::clipboard();
      const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
      // Other contents, such as an image alone, are not sent to an old host.
      if (data && data->hasText()) viewer->SendClipBoard();
    } else {
      viewer->SendReadClipbrdSignal();
    }
  } catch (const std::exception& e) {
    logEx(QStringLiteral("[TFMain.WndProc] EX  WM_ACTIVATEAPP %1 :").arg(active ? 1 : 0), e);
  }
}

// Serves two callers: the session's clipboard event, which brings new contents, and
// ApplicationActivated, which passes "READ" to release contents stored earlier.
void TViewerClipboard::KOVRDeskControlReceiveClipboard(const TPeerRef& Sender, const QString& ClipbrdFormat,
                                                       const QString& Values) {
  if (!Sender) return;
  try {
    // The comparison is strict, so a host at exactly 40301001 takes the text-only road at the end,
    // while 40301002 goes through the holder.
    if (Sender->FullversionRemote() > kOldClipboardHostVersion) {
      if (ClipbrdFormat == QLatin1String("READ")) {
        GF_Log(QStringLiteral("[TFMain.KOVRDeskControlReceiveClipboard] Receive clipboard from ") + Sender->Id() +
               QStringLiteral(" CFU_SetClipboardFromCache "));
        CFU_SetClipboardFromCache(Sender->Device());
        return;
      }
      // Storing comes before the foreground test, so contents that arrive in the background are
      // kept rather than lost.
      GV_ClipBoardReceived.setClip(Sender->Id(), ClipbrdFormat, Values);
      // In the background the contents wait: a file list goes on when the viewer is left.
      if (Sender->PeerType() != TPeerType::TPType_Host || !hooks_.inForeground || !hooks_.inForeground()) return;
      GF_Log(QStringLiteral("[TFMain.KOVRDeskControlReceiveClipboard] RepeatClipboardToConnectedHosts "));
      GF_Log(QStringLiteral("[TFMain.KOVRDeskControlReceiveClipboard] GF_SetClipboardFromCache "));
      try {
        CFU_SetClipboardFromCache(Sender->Device());
      } catch (const std::exception& e) {
        logEx(QStringLiteral("[TFMain.KOVRDeskControlReceiveClipboard] CFU_SetClipboardFromCache  ex "), e);
      }
      // Without this return, text from a newer host would also be written straight to the local
      // clipboard below.
      return;
    }
    // From an older host only text is applied; any other format is ignored.
    if (ClipbrdFormat == w(P::kClipText)) putTextOnLocalClipboard(Values);
  } catch (const std::exception& e) {
    logEx(QStringLiteral("[TFMain.KOVRDeskControlReceiveClipboard] ex "), e);
  }
}

void TViewerClipboard::putTextOnLocalClipboard(const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) {
    GF_Log(QStringLiteral("[TFMain.KOVRDeskControlReceiveClipboard] Clipboard.open  ex no clipboard"));
    return;
  }
  // The smart pointer frees the data if a step before the hand-over throws.
  auto data = std::make_unique<QMimeData>();
  // The marker tells the program's own clipboard watchers that this copy came from a peer.
  data->setData(w(P::kClipboardMarkerFormat), QByteArray());
  data->setText(text);
  clipboard->setMimeData(data.release());  // the clipboard owns it now
}

// The peer's ID comes from the holder, the device from the caller. The send reports its failures
// by return value, which is not looked at here, so the holder is emptied either way and contents
// are handed on at most once.
void TViewerClipboard::CFU_SetClipboardFromCache(const QString& Device) {
  const QString text = GV_ClipBoardReceived.AsText();
  // Copied texts are often passwords: the log tells what kind and how much, never the text.
  GF_Log(QStringLiteral("[GF_SendPrepareClipboardToFileViewer] ") + GV_ClipBoardReceived.Format() + u' ' +
         QString::number(text.size()) + QStringLiteral(" characters"));
  GF_SendPrepareClipboardToFileViewer(text, GV_ClipBoardReceived.id(), Device, GV_ClipBoardReceived.Format());
  GV_ClipBoardReceived.Clear();
}

// True means the line was given to the callback, not that the main program has acted on it.
// Standard exceptions end here, which lets CFU_SetClipboardFromCache go on to empty the holder.
bool TViewerClipboard::GF_SendPrepareClipboardToFileViewer(const QString& Text, const QString& Peer,
                                                           const QString& Device, const QString& ClipboardType) {
  try {
    const QByteArray line = GF_PrepareClipboardLine(Text, Peer, Device, ClipboardType);
    if (line.isEmpty() || !hooks_.toMainProgram) return false;
    hooks_.toMainProgram(line);
    return true;
  } catch (const std::exception& e) {
    logEx(ClipboardType == w(P::kClipText) ? QStringLiteral("[GF_SendPrepareClipboardToFileViewer] GC_CLIPTXT EX ")
                                           : QStringLiteral("[GF_SendPrepareClipboardToFileViewer] GC_CLIPFILE JSONClip ex "),
          e);
    return false;
  }
}
