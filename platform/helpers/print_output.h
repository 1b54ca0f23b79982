#pragma once
// What the print preview does with a document the host printed on this computer: print it on
// the user's default printer, or keep a copy as a PDF file where the user chooses.

#include <QString>

struct TPrintOutcome {
  bool ok = false;
  int jobId = 0;      // the print job, when printed
  QString printer;    // the printer it went to
  QString error;      // why not, in words for the user
};

// Prints `file` under the job name `title` on the default printer of the CUPS server the
// user's client configuration names, or of `server` (a host name or a local socket path).
TPrintOutcome PO_PrintOnDefaultPrinter(const QString& file, const QString& title, const QString& server = QString());
// Copies `file` to `target`, replacing it only once the copy is complete; false with the reason.
bool PO_SaveAsPdf(const QString& file, const QString& target, QString* error);
// The file name the save box proposes: the document's title made safe as a file name.
QString PO_SuggestedPdfName(const QString& title);
