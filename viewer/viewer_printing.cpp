/*
 * Turns print events of a remote session into JSON lines for the main program. A finished document
 * passes through a chain of checks, is written to disk as a PDF, and only then is its path
 * announced; a progress event becomes a line straight away, with nothing saved. Both paths build
 * their line with a static function and send it through the same hook, and the hooks are the only
 * state the object holds.
 */
#include "viewer/viewer_printing.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <exception>

#include "engine/session/remote_printing.h"
#include "foundation/json_message.h"
#include "foundation/pipe_protocol.h"
#include "foundation/private_temp_folder.h"
#include "foundation/txt_file_log.h"

namespace {

namespace P = PipeProtocol;
using MorvaneJson::Json;

}  // namespace

TViewerPrinting::TViewerPrinting(THooks hooks) : hooks_(std::move(hooks)) {}

// The id here is that of the remote host, not of the print file; the file is identified by its
// full path in FileName.
QByteArray TViewerPrinting::ReceivedFileToPrintLine(const QString& id, const QString& fileName,
                                                    const QString& titleDoc) {
  Json j = MorvaneJson::command(QString::fromLatin1(P::kReceivedFileToPrint));
  j["id"] = MorvaneJson::toStd(id);
  j["FileName"] = MorvaneJson::toStd(fileName);
  j["TitleDoc"] = MorvaneJson::toStd(titleDoc);
  return MorvaneJson::dump(j);
}

QByteArray TViewerPrinting::PrintProgressLine(const QString& id, TFileToPrintStatus status, int progress,
                                              int sending, int toSend) {
  const char* op = nullptr;
  // Each status that gets past this switch has set op, so the null start value never reaches the
  // JSON. The early return yields an empty array, which the caller takes as "send nothing".
  switch (status) {
    case TFileToPrintStatus::Queded: op = P::kOpShow; break;
    case TFileToPrintStatus::Sending: op = P::kOpShowProgress; break;
    case TFileToPrintStatus::Complete: op = P::kOpClose; break;
    case TFileToPrintStatus::Error:
    case TFileToPrintStatus::Aborted: return {};
  }
  Json j = MorvaneJson::command(QString::fromLatin1(P::kRemotePrintProgress));
  j["id"] = MorvaneJson::toStd(id);
  j["op"] = op;
  // The numbers travel as JSON strings: progress 40 with 4 of 10 sent gives "40", "4" and "10".
  // The other statuses carry only id and op.
  if (status == TFileToPrintStatus::Sending) {
    j["Progress"] = std::to_string(progress);
    j["Sendign"] = std::to_string(sending);  // the main program reads this spelling
    j["ToSend"] = std::to_string(toSend);
  }
  return MorvaneJson::dump(j);
}

QString TViewerPrinting::KOVRDeskControlReceiveFileToPrint(const QString& idFile, const QString& TitleDoc,
                                                           TFileToPrintStatus Status, const QByteArray& FileToPrint) {
  // Other statuses leave before the folder or the disk is touched.
  if (Status != TFileToPrintStatus::Complete) return {};
  try {
    // The id comes from the host and becomes a file name: only a plain id keeps the file in
    // the temporary folder (and the main program printing only what this viewer saved).
    if (!MRTCRemotePrint::IsValidPrintFileId(idFile)) {
      GF_Log(QStringLiteral("[TDesktopView.KOVRDeskControlReceiveFileToPrint] EX not a print file id: ") +
                 idFile.left(40),
             true);
      return {};
    }
    const QString folder = hooks_.tempFolder ? hooks_.tempFolder() : QString();
    // The folder may have gone since the start (a cleaner of old temporary files) and been
    // taken by someone else since: it is checked again before a document goes into it.
    QString refusal;
    if (folder.isEmpty() || !GF_EnsurePrivateFolder(folder, &refusal)) {
      GF_Log(QStringLiteral("[TDesktopView.KOVRDeskControlReceiveFileToPrint] EX no temporary folder ") + folder +
                 u' ' + refusal,
             true);
      return {};
    }
    const QString name = QDir(folder).filePath(idFile + QStringLiteral(".pdf"));
    GF_Log(QStringLiteral("[TDesktopView.RTCDesktopControlReciveFileToPrint] receive file to print and saving in ") +
           name);
    // QSaveFile writes to a temporary file and puts it under the final name only in commit().
    // After a short write, say 4096 of 5000 bytes, the early return destroys it uncommitted, so no
    // partial PDF appears under that name.
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly) || file.write(FileToPrint) != FileToPrint.size() || !file.commit()) {
      GF_Log(QStringLiteral("[TDesktopView.KOVRDeskControlReceiveFileToPrint] EX cannot save ") + name + u' ' +
                 file.errorString(),
             true);
      return {};
    }
    const QString remoteId = hooks_.remoteId ? hooks_.remoteId() : QString();
    const QByteArray line = ReceivedFileToPrintLine(remoteId, name, TitleDoc);
    GF_Log(QStringLiteral("[TDesktopView.KOVRDeskControlReceiveFileToPrint] send ") + QString::fromUtf8(line));
    // Sent only after the commit, so the file is complete when the main program learns its path.
    // Without this hook the file stays saved and its path is still returned.
    if (hooks_.toMainProgram) hooks_.toMainProgram(line);
    return name;
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TDesktopView.KOVRDeskControlReceiveFileToPrint] EX ") + QString::fromLocal8Bit(e.what()),
           true);
  }
  return {};
}

void TViewerPrinting::KOVRDeskControlSendingfileToPrint(const QString&, TFileToPrintStatus Status, int Progress,
                                                        int ToSend, int Sending) {
  try {
    const QByteArray line =
        PrintProgressLine(hooks_.remoteId ? hooks_.remoteId() : QString(), Status, Progress, Sending, ToSend);
    if (!line.isEmpty() && hooks_.toMainProgram) hooks_.toMainProgram(line);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFmain.KOVRDeskControlReceiveFileToPrint] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
}
