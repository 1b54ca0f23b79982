#pragma once
// MorvaneClipboardUtils: offers the files a remote computer copied to this desktop's
// clipboard, and fetches them through the file-transfer viewer when a program pastes them.
//
// The file-transfer viewer starts it as
//   MorvaneClipboardUtils <viewer pid> <remote ID> <1: write the log> "<Logs folder> "
// It joins the viewer's pipe "eventviewercb" + viewer pid, answers WHOAREYOU with IAMTHIS
// {PeerID, App "ClipboardUtils"}, receives the file list (INFOCLPRD) and takes the CLIPBOARD
// with the formats file managers paste ("text/uri-list", "x-special/gnome-copied-files")
// and the system's marker format, so the viewer never takes it for a local copy.
// When a program asks for the files, each one not yet here is asked for (RECLFI with the
// remote path); the main program publishes each arrived file as shared memory and the viewer
// says so (ENDFILE "Shared" + id); the helper copies it into this paste's folder, confirms
// (ENDFILE "file", "size"), and once every file is here answers the waiting programs with the
// local paths. Later pastes are answered at once.
//
// It ends when the viewer says CLOSE (a file failed, was cancelled, or a new copy replaced
// this one), when the viewer's pipe closes, or when another program takes the CLIPBOARD;
// programs still waiting then get a refusal, the reason goes to the log, and the CLIPBOARD is
// given up if it is still ours. Received files stay where they were put.
//
// Everything runs on the program's one thread (the Qt event loop).

#include <QList>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "foundation/line_framer.h"
#include "platform/helpers/clipboardutils/clipboard_paste.h"
#include "platform/helpers/clipboardutils/x11_clipboard_owner.h"

class TTxtFileLog;

namespace ClipboardUtils {

// What the command line says.
struct TClipboardUtilsSettings {
  qint64 viewerPid = 0;
  QString peerId;
  bool writeLog = false;
  QString logsFolder;  // without the blank that ends the argument
  QString pasteFolder; // where this paste's files go
};

// Reads the command line (the program's name first); nullopt when the viewer's pid or the
// remote ID is missing.
std::optional<TClipboardUtilsSettings> GF_ReadClipboardUtilsArguments(const QStringList& arguments);

// Exit codes of the program.
enum TClipboardUtilsExit {
  CUE_Done = 0,          // served, or ended by the viewer or another program's copy
  CUE_NoViewer = 1,      // the viewer's pipe could not be reached
  CUE_BadArguments = 2,  // no viewer pid or remote ID
  CUE_NoClipboard = 3,   // no display, no usable file list, or the CLIPBOARD refused
  CUE_PasteFailed = 4,   // a paste could not be served (a file failed or never came)
};

class TClipboardUtils : public QObject {
 public:
  explicit TClipboardUtils(const TClipboardUtilsSettings& settings, QObject* parent = nullptr);
  ~TClipboardUtils() override;

  // Joins the viewer's pipe; false (and the exit code set) when it cannot.
  bool Start();
  // Raised once when the program should end, with its exit code.
  std::function<void(int exitCode)> OnFinished;

 private:
  struct Waiting {
    TX11ClipboardOwner::Request request;
    QString format;
  };
  void onLine(const QByteArray& line);
  void onFileList(const QByteArray& line);
  void onEndFile(const QString& sharedName);
  void onRequest(const TX11ClipboardOwner::Request& request, const QString& format);
  void answer(const Waiting& waiting);
  void serveWaiting();
  bool send(const QByteArray& json);
  // Ends the program: refuses whoever still waits, gives the CLIPBOARD up.
  void finish(int exitCode, const QString& reason);
  void log(const QString& text, bool always = false);

  TClipboardUtilsSettings settings_;
  std::unique_ptr<TTxtFileLog> log_;
  QLocalSocket socket_;
  TLineFramer framer_;
  TClipboardPaste paste_;
  TX11ClipboardOwner owner_;
  QList<Waiting> waiting_;
  bool listRead_ = false;
  bool lost_ = false;
  bool finished_ = false;
};

}  // namespace ClipboardUtils
