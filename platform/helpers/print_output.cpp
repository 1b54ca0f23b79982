/*
 * Sends a document to the default CUPS printer, copies it to a file, and derives a file name from
 * a title. The three functions share no state, and failures come back as text for the user.
 */
#include "platform/helpers/print_output.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cups/cups.h>
#include <memory>

namespace {

constexpr int kConnectTimeoutMs = 10000;

struct HttpClose {
  void operator()(http_t* h) const {
    if (h) httpClose(h);
  }
};
struct DestFree {
  void operator()(cups_dest_t* d) const {
    if (d) cupsFreeDests(1, d);
  }
};

QString cupsError() { return QString::fromUtf8(cupsLastErrorString()); }

}  // namespace

TPrintOutcome PO_PrintOnDefaultPrinter(const QString& file, const QString& title, const QString& server) {
  TPrintOutcome out;
  if (!QFileInfo(file).isFile()) {
    out.error = QStringLiteral("The document %1 is not there").arg(file);
    return out;
  }
  // Owns only a connection opened here; the CUPS default is never closed. Declared before dest, so
  // it closes after the destination is freed.
  std::unique_ptr<http_t, HttpClose> own;
  http_t* http = CUPS_HTTP_DEFAULT;
  if (!server.isEmpty()) {
    own.reset(httpConnect2(server.toUtf8().constData(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                           kConnectTimeoutMs, nullptr));
    if (!own) {
      out.error = QStringLiteral("The print system at %1 does not answer").arg(server);
      return out;
    }
    http = own.get();
  }
  // A null name asks for the default destination, whose saved options go along with the job.
  const std::unique_ptr<cups_dest_t, DestFree> dest(cupsGetNamedDest(http, nullptr, nullptr));
  if (!dest) {
    out.error = QStringLiteral("No default printer is set up (%1)").arg(cupsError());
    return out;
  }
  out.printer = QString::fromUtf8(dest->name);
  const QByteArray jobName = (title.isEmpty() ? QFileInfo(file).fileName() : title).toUtf8();
  out.jobId = cupsPrintFile2(http, dest->name, QFile::encodeName(file).constData(), jobName.constData(),
                             dest->num_options, dest->options);
  // CUPS returns 0 as the job id on failure.
  if (out.jobId <= 0) {
    out.jobId = 0;
    out.error = QStringLiteral("The printer %1 refused the document (%2)").arg(out.printer, cupsError());
    return out;
  }
  out.ok = true;
  return out;
}

bool PO_SaveAsPdf(const QString& file, const QString& target, QString* error) {
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) {
    if (error) *error = QStringLiteral("Cannot read %1: %2").arg(file, in.errorString());
    return false;
  }
  QSaveFile out(target);
  if (!out.open(QIODevice::WriteOnly)) {
    if (error) *error = QStringLiteral("Cannot write %1: %2").arg(target, out.errorString());
    return false;
  }
  // A failed read or short write leaves the loop early. The check below then decides: a read error
  // skips commit(), and commit() itself fails after a write error, so the old target stays
  // untouched.
  while (!in.atEnd()) {
    const QByteArray block = in.read(1 << 16);
    if (block.isEmpty() && in.error() != QFileDevice::NoError) break;
    if (out.write(block) != block.size()) break;
  }
  if (in.error() != QFileDevice::NoError || !out.commit()) {
    if (error) *error = QStringLiteral("Cannot write %1: %2").arg(target, out.errorString());
    return false;
  }
  return true;
}

QString PO_SuggestedPdfName(const QString& title) {
  QString name;
  // Works per UTF-16 unit, so an emoji outside the basic plane becomes two underscores. "../a:b"
  // turns into ".._a_b", loses its leading dots and ends as "_a_b.pdf"; "..." leaves nothing and
  // becomes "document.pdf".
  for (const QChar c : title.trimmed())
    name += (c.isLetterOrNumber() || c == u' ' || c == u'-' || c == u'_' || c == u'.') ? c : u'_';
  while (name.startsWith(u'.')) name.remove(0, 1);
  if (name.isEmpty()) name = QStringLiteral("document");
  if (!name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) name += QStringLiteral(".pdf");
  return name;
}
