// The print preview's two ways out for a received document, against a CUPS scheduler of the
// test's own: printed on the default printer (the job is there), refused with a clear reason
// when there is no default printer or no scheduler, and saved as a PDF file byte for byte.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "platform/helpers/print_output.h"
#include "tests/support/private_cups_scheduler.h"

// GoogleTest finds this overload by argument-dependent lookup, so it has to sit in the global
// namespace, where QString lives. Inside the unnamed namespace below it would not be found, and a
// failed comparison would not show the text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

const QByteArray kPdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";

// An empty path means the file could not be opened or was written short, so callers check it
// before going on. The QFile closes when the function returns, so all bytes are in the file before
// anyone reads it.
QString writeDocument(const QTemporaryDir& dir) {
  const QString path = dir.filePath("AbC123def456GHI789.pdf");
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(kPdf) != kPdf.size()) return {};
  return path;
}

TEST(PrintOutput, PrintsOnTheDefaultPrinterOrSaysWhyNot) {
  if (!QFile::exists(PrivateCupsScheduler::kCupsd)) FAIL() << "cupsd is missing (scripts/install-deps installs cups-daemon)";
  QTemporaryDir dir;
  const QString doc = writeDocument(dir);
  ASSERT_FALSE(doc.isEmpty());
  {
    PrivateCupsScheduler scheduler;
    QString error;
    ASSERT_TRUE(scheduler.start("Desk_Printer", "Desk printer", true, &error)) << error.toStdString();
    const TPrintOutcome out = PO_PrintOnDefaultPrinter(doc, "Invoice", scheduler.socket());
    EXPECT_TRUE(out.ok) << out.error.toStdString() << scheduler.errorLog().toStdString();
    EXPECT_EQ(out.printer, "Desk_Printer");
    EXPECT_GT(out.jobId, 0);
    EXPECT_GE(scheduler.jobCount("Desk_Printer"), 1);
  }
  {
    PrivateCupsScheduler scheduler;
    QString error;
    ASSERT_TRUE(scheduler.start("Other_Printer", "not the default", false, &error)) << error.toStdString();
    // The scheduler runs and has a printer here, only no default. Together with the job count of 0
    // below, this shows that the document is not quietly sent to some other printer.
    const TPrintOutcome out = PO_PrintOnDefaultPrinter(doc, "Invoice", scheduler.socket());
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.error.startsWith("No default printer")) << out.error.toStdString();
    EXPECT_EQ(scheduler.jobCount("Other_Printer"), 0);
  }
  const TPrintOutcome none = PO_PrintOnDefaultPrinter(doc, "Invoice", dir.filePath("no-scheduler.sock"));
  EXPECT_FALSE(none.ok);
  EXPECT_FALSE(none.error.isEmpty());
  // Both the document and the scheduler are missing. The error has to name the document, so a
  // missing file must be reported ahead of the failed connection.
  const TPrintOutcome missing = PO_PrintOnDefaultPrinter(dir.filePath("gone.pdf"), "x", dir.filePath("x.sock"));
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.error.contains("gone.pdf"));
}

TEST(PrintOutput, SavesACopyAsPdf) {
  QTemporaryDir dir;
  const QString doc = writeDocument(dir);
  ASSERT_FALSE(doc.isEmpty());
  const QString target = dir.filePath("kept/Invoice.pdf");
  QString error;
  // The folder "kept" does not exist yet, so the save has to fail instead of creating it. The same
  // call succeeds once mkpath has run.
  EXPECT_FALSE(PO_SaveAsPdf(doc, target, &error)) << "no such folder";
  EXPECT_FALSE(error.isEmpty());
  ASSERT_TRUE(QDir(dir.path()).mkpath("kept"));
  ASSERT_TRUE(PO_SaveAsPdf(doc, target, &error)) << error.toStdString();
  QFile f(target);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), kPdf);
  EXPECT_FALSE(PO_SaveAsPdf(dir.filePath("gone.pdf"), target, &error));
  // The first readAll left the position at the end of the file, and without the rewind the second
  // one would return nothing.
  f.seek(0);
  EXPECT_EQ(f.readAll(), kPdf) << "a failed save leaves the earlier copy";

  const struct {
    const char* title;
    const char* name;
  } names[] = {{"Invoice 42", "Invoice 42.pdf"},
               {"report.PDF", "report.PDF"},
               {"../../etc/passwd", "_.._etc_passwd.pdf"},
               {"", "document.pdf"}};
  // A slash becomes an underscore and the leading dots go, so a title cannot lead out of the
  // chosen folder. An extension already there is kept in whatever case, and an empty title gets a
  // fixed name.
  for (const auto& n : names) EXPECT_EQ(PO_SuggestedPdfName(n.title), n.name) << n.title;
}

}  // namespace
