#pragma once
// A CUPS scheduler of the test's own: cupsd with its configuration, spool, logs and socket in a
// temporary folder (no network port, the system's scheduler untouched), holding one raw queue
// whose output goes to /dev/null. Jobs reach it over IPP on socket().

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QDir>
#include <cups/cups.h>
#include <sys/stat.h>

#include "tests/support/wait_until.h"

class PrivateCupsScheduler {
 public:
  static constexpr const char* kCupsd = "/usr/sbin/cupsd";

  // queue: the one printer, or empty for a scheduler without any; asDefault: it is the
  // scheduler's default destination.
  bool start(const QByteArray& queue, const QByteArray& info, bool asDefault, QString* error) {
    if (!dir_.isValid()) return fail(error, "no temporary folder");
    // The scheduler's helpers run as its own user ("lp" under root) and must reach the spool.
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
    const QString d = dir_.path();
    for (const char* sub : {"root", "spool", "tmp", "log", "cache", "state"})
      if (!QDir(d).mkpath(sub)) return fail(error, "cannot make the scheduler's folders");
    socket_ = d + "/cups.sock";
    const QByteArray conf = "Listen " + socket_.toUtf8() +
                            "\nLogLevel info\nAccessLogLevel all\nBrowsing No\nDefaultAuthType None\nWebInterface No\n"
                            "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                            "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n</Policy>\n";
    const QByteArray files = "ServerRoot " + (d + "/root").toUtf8() + "\nRequestRoot " + (d + "/spool").toUtf8() +
                             "\nTempDir " + (d + "/tmp").toUtf8() + "\nCacheDir " + (d + "/cache").toUtf8() +
                             "\nStateDir " + (d + "/state").toUtf8() + "\nErrorLog " + (d + "/log/error_log").toUtf8() +
                             "\nAccessLog " + (d + "/log/access_log").toUtf8() + "\nPageLog " +
                             (d + "/log/page_log").toUtf8() +
                             "\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\nFileDevice Yes\n";
    const QByteArray printers = queue.isEmpty() ? QByteArray() : QByteArray(asDefault ? "<DefaultPrinter " : "<Printer ") + queue + ">\nInfo " + info +
                                "\nDeviceURI file:///dev/null\nState Idle\nAccepting Yes\nShared No\n" +
                                QByteArray(asDefault ? "</DefaultPrinter>\n" : "</Printer>\n");
    if (!writeFile(d + "/root/cupsd.conf", conf) || !writeFile(d + "/root/cups-files.conf", files) ||
        !writeFile(d + "/root/printers.conf", printers))
      return fail(error, "cannot write the scheduler's configuration");
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(kCupsd, {"-f", "-c", d + "/root/cupsd.conf", "-s", d + "/root/cups-files.conf"});
    if (!process_.waitForStarted(10000)) return fail(error, "cupsd does not start");
    bool answers = false;
    testsupport::waitUntil(
        [&] {
          if (process_.state() != QProcess::Running) return true;
          const int n = printerCount();
          answers = queue.isEmpty() ? n >= 0 : n > 0;
          return answers;
        },
        {.limit = std::chrono::seconds(30), .poll = std::chrono::milliseconds(50)});
    if (answers) return true;
    return fail(error, "cupsd does not answer: " + process_.readAll() + errorLog());
  }
  ~PrivateCupsScheduler() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(15000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  QString socket() const { return socket_; }
  QByteArray errorLog() const {
    QFile f(dir_.path() + "/log/error_log");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Every request the scheduler answered, one line each with its operation and status.
  QByteArray accessLog() const {
    QFile f(dir_.path() + "/log/access_log");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QString folder() const { return dir_.path(); }
  // The jobs the scheduler holds or held for `queue` (completed ones too).
  int jobCount(const QByteArray& queue) const {
    http_t* http = connect();
    if (!http) return -1;
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(http, &jobs, queue.constData(), 0, CUPS_WHICHJOBS_ALL);
    cupsFreeJobs(n, jobs);
    httpClose(http);
    return n;
  }

  // Makes `queue` hold every job until someone takes or releases it, as the remote printer's
  // installer sets it up.
  bool holdJobs(const QByteArray& queue) const {
    http_t* http = connect();
    if (!http) return false;
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                     queue.constData());
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "job-hold-until-default", nullptr, "indefinite");
    ippDelete(cupsDoRequest(http, request, "/admin/"));
    httpClose(http);
    return cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
  }

 private:
  http_t* connect() const {
    return httpConnect2(socket_.toUtf8().constData(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1,
                        5000, nullptr);
  }
  int printerCount() const {
    http_t* http = connect();
    if (!http) return -1;  // not listening yet
    cups_dest_t* dests = nullptr;
    const int n = cupsGetDests2(http, &dests);
    cupsFreeDests(n, dests);
    httpClose(http);
    return n;
  }
  static bool writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
  }
  static bool fail(QString* error, const QByteArray& text) {
    if (error) *error = QString::fromUtf8(text);
    return false;
  }
  QTemporaryDir dir_;
  QProcess process_;
  QString socket_;
};
