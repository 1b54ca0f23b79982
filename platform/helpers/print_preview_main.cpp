// MRPrinterPreview: the main program starts it for every document a host printed on this
// computer ("-filetoprint=<file>" and the usual "-name=", "-language=" ... values). It shows
// which document came and lets the user print it on the default printer or keep it as a PDF.

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <cstdio>

#include "platform/helpers/print_output.h"
#include "platform/os/platform_os.h"

namespace {

// The value of "-key=value" (quotes around it removed); empty when absent.
QString argument(const QStringList& args, const QString& key) {
  // The key matches in any case and the first match wins, even with an empty value. Quotes go only
  // as a pair: -name="Abc" gives Abc, while the length test keeps a lone quote from counting as
  // both ends.
  const QString prefix = u'-' + key + u'=';
  for (const QString& a : args) {
    if (!a.startsWith(prefix, Qt::CaseInsensitive)) continue;
    QString v = a.mid(prefix.size());
    if (v.size() >= 2 && v.startsWith(u'"') && v.endsWith(u'"')) v = v.mid(1, v.size() - 2);
    return v;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  OS_IgnoreClosedOutput();
  QApplication app(argc, argv);
  // Read after QApplication has taken out the switches it knows itself.
  const QStringList args = app.arguments();
  const QString file = argument(args, QStringLiteral("filetoprint"));
  const QString product = argument(args, QStringLiteral("name"));
  // Checked before any window is built, so a missing document ends with exit code 2 and no dialog.
  if (file.isEmpty() || !QFileInfo(file).isFile()) {
    std::fprintf(stderr, "MRPrinterPreview: no document to print (-filetoprint=\"%s\")\n", qPrintable(file));
    return 2;
  }
  // Drops only the last suffix: "invoice.v2.pdf" gives "invoice.v2", and the save box then
  // proposes "invoice.v2.pdf". For a file named just ".pdf" the title is empty; the job is then
  // named after the file and the proposal is "document.pdf".
  const QString title = QFileInfo(file).completeBaseName();

  QDialog window;
  window.setObjectName(QStringLiteral("MRPrinterPreview"));
  window.setWindowTitle((product.isEmpty() ? QString() : product + QStringLiteral(" - ")) +
                        QStringLiteral("Remote printing"));
  auto* column = new QVBoxLayout(&window);
  auto* what = new QLabel(QStringLiteral("A document was printed on the remote computer:\n%1").arg(file), &window);
  what->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(what);
  auto* status = new QLabel(&window);
  status->setWordWrap(true);
  column->addWidget(status);
  // Created without a parent; addLayout below hands it to the column, which then owns it.
  auto* row = new QHBoxLayout;
  auto* print = new QPushButton(QStringLiteral("Print"), &window);
  auto* save = new QPushButton(QStringLiteral("Save as PDF..."), &window);
  auto* close = new QPushButton(QStringLiteral("Close"), &window);
  row->addWidget(print);
  row->addWidget(save);
  row->addStretch(1);
  row->addWidget(close);
  column->addLayout(row);

  // The handlers capture main's locals by reference. That holds because they run only inside
  // app.exec(), while those locals still exist. No server is passed, so the user's own CUPS
  // configuration decides.
  QObject::connect(print, &QPushButton::clicked, &window, [&] {
    const TPrintOutcome out = PO_PrintOnDefaultPrinter(file, title);
    status->setText(out.ok ? QStringLiteral("Sent to %1 (job %2).").arg(out.printer).arg(out.jobId) : out.error);
  });
  QObject::connect(save, &QPushButton::clicked, &window, [&] {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString target = QFileDialog::getSaveFileName(&window, QStringLiteral("Save as PDF"),
                                                        QDir(folder).filePath(PO_SuggestedPdfName(title)),
                                                        QStringLiteral("PDF (*.pdf)"));
    // An empty name means the box was cancelled; the status keeps its last text.
    if (target.isEmpty()) return;
    QString error;
    // The copy runs before either text is chosen, so error is already filled in when it is read.
    status->setText(PO_SaveAsPdf(file, target, &error) ? QStringLiteral("Saved as %1.").arg(target) : error);
  });
  // Closing the last window ends the event loop, so app.exec() returns and the program exits.
  QObject::connect(close, &QPushButton::clicked, &window, &QDialog::accept);
  window.show();
  return app.exec();
}
