#pragma once
// What the main window sends to the computers it is connected with: a local clipboard change
// (text or file list) to every peer and every desktop viewer whose session shares the
// clipboard, a typed packet to one peer, a document to a controller's printer, the print
// windows of the desktop viewers, and the file-transfer progress to the file-transfer viewer.
//
// Towards peers a session's own clipboard right decides: the global setting only gives the
// default right a session starts with (the approval dialog and invitations may switch it off),
// so a session whose clipboard sharing is off never gets a clipboard change. Towards this
// computer's own desktop viewers the global setting counts as well: a viewer of an ordinary
// connection is never told a clipboard right (only an invitation carries one), and what it
// forwards is this user's own copy, which the setting lets them share.
//
// Runs on the user-interface thread (the pipe server delivers there); the progress handler
// may run on the file-transfer component's threads and touches only the companion port.

#include <QByteArray>
#include <QString>

#include "connection/connection_ports.h"
#include "connection/connection_services.h"
#include "engine/session/file_transfer.h"

// Version thresholds of the clipboard senders (full program versions).
inline constexpr int32_t kClipTextMinVersion = 40301001;   // lowest that gets a text (as UTF-8)
inline constexpr int32_t kClipPiecewiseVersion = 40504005;  // from here on texts go in pieces

// How one peer gets a clipboard text.
enum class TClipTextSend { None = 0, Utf8Packet, Utf16Packet, Utf16Pieces };
TClipTextSend GF_ClipTextSendFor(const TSessionPeer& peer);
// Whether a peer gets a clipboard file list.
bool GF_ClipFileGoesTo(const TSessionPeer& peer, bool isFile);
// Progress of a transfer in percent (rounded half to even); 100 for an empty file.
int GF_TransferProgress(qint64 sent, qint64 fileSize);
// The FILETRANS status word of a transfer status.
QString GF_TransferStatusWord(TMRTCFileTrasnferStatus status);

class TPeerSends {
 public:
  TPeerSends(IMRTCDesktopControl& desktop, IViewerPipes& viewers, ICompanionPrograms& companions,
             std::function<QStringList()> connectedControllers, std::function<bool()> clipboardSharingSetting);

  void SendClipBoardTXTToPeers(const QString& Text);
  // MSGJson: the file-list message as its JSON text.
  void SendClipBoardFileToPeers(const QString& MSGJson, bool IsFile);
  bool SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QByteArray& msg_data, int MSTimeOut);
  // Offers a printed document to the controller whose input came last, or to the only one
  // connected when none of those still connected has acted yet; false when it went to nobody.
  bool SendFileToControlPrinter(const QString& nf);
  void SendingfileToPrint(IConnectionWindow& window, const QString& op, int Progress, int Sending, int ToSend);

 private:
  void log(const QString& line, bool always = false) const;

  IMRTCDesktopControl& desktop_;
  IViewerPipes& viewers_;
  ICompanionPrograms& companions_;
  std::function<QStringList()> connectedControllers_;
  // The global clipboard-sharing setting (on unless the user turned it off).
  std::function<bool()> clipboardSharingSetting_;
};
