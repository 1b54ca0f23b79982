#pragma once
// Documents the host prints on the controller's printer: the finished file is saved in the
// viewer's temporary folder and announced to the main program (REFTOP), which prints it; the
// host's progress is passed on (REPREV) so the main program can show it.
//
// Thread: the session component raises the finished file on the user-interface thread and the
// progress on its own threads; both only write a file of their own and a pipe line.

#include <QByteArray>
#include <QString>
#include <functional>

#include "engine/session/mrtc_interfaces.h"

class TViewerPrinting {
 public:
  struct THooks {
    std::function<void(const QByteArray&)> toMainProgram;
    // The viewer's temporary folder ("MorvaneRemoteTemp-<uid>" under the user's temporary folder).
    std::function<QString()> tempFolder;
    std::function<QString()> remoteId;
  };
  explicit TViewerPrinting(THooks hooks);

  // Saves a complete file as <temporary folder><idFile>.pdf and sends REFTOP; returns the
  // file's path, empty when nothing was saved (another status, an id that is not a plain id,
  // a failed write).
  QString KOVRDeskControlReceiveFileToPrint(const QString& idFile, const QString& TitleDoc,
                                            TFileToPrintStatus Status, const QByteArray& FileToPrint);
  void KOVRDeskControlSendingfileToPrint(const QString& idFile, TFileToPrintStatus Status, int Progress, int ToSend,
                                         int Sending);

  static QByteArray ReceivedFileToPrintLine(const QString& id, const QString& fileName, const QString& titleDoc);
  // The REPREV line of a status; empty for a status the main program is not told about.
  static QByteArray PrintProgressLine(const QString& id, TFileToPrintStatus status, int progress, int sending,
                                      int toSend);

 private:
  THooks hooks_;
};
