#pragma once
// A CUPS scheduler of a test's own: cupsd with its configuration, spool, logs and socket in a
// temporary folder (no network port, the system's scheduler untouched), optionally holding the
// queue given (raw, output to /dev/null). Stopped on destruction.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <sys/stat.h>

#include "ipc/print_spooler_cups.h"

namespace cupstest {

inline constexpr const char* kCupsd = "/usr/sbin/cupsd";
// The bound of every wait on the scheduler.
inline constexpr int kSchedulerWaitMs = 30000;

inline bool writeFile(const QString& path, const QByteArray& text) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// A cupsd of the test's own, listening only on a socket in its folder.
class PrivateScheduler {
 public:
  // queueName: a queue that is there from the start; empty for none.
  bool start(QString* error, const QByteArray& queueName) {
    const bool withQueue = !queueName.isEmpty();
    if (!dir_.isValid()) return fail(error, "no temporary folder");
    // The scheduler's helpers run as its own user ("lp" under root) and must reach the spool.
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
    const QString d = dir_.path();
    for (const char* sub : {"root", "spool", "tmp", "log", "cache", "state"})
      if (!QDir(d).mkpath(sub)) return fail(error, "cannot make the scheduler's folders");
    socket_ = d + "/cups.sock";
    const QByteArray conf = "Listen " + socket_.toUtf8() +
                            "\nLogLevel info\nBrowsing No\nDefaultAuthType None\nWebInterface No\n"
                            "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                            "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n</Policy>\n";
    const QByteArray files = "ServerRoot " + (d + "/root").toUtf8() + "\nRequestRoot " + (d + "/spool").toUtf8() +
                             "\nTempDir " + (d + "/tmp").toUtf8() + "\nCacheDir " + (d + "/cache").toUtf8() +
                             "\nStateDir " + (d + "/state").toUtf8() + "\nErrorLog " + (d + "/log/error_log").toUtf8() +
                             "\nAccessLog " + (d + "/log/access_log").toUtf8() + "\nPageLog " +
                             (d + "/log/page_log").toUtf8() +
                             "\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\nFileDevice Yes\n";
    const QByteArray printers = withQueue
                                    ? QByteArray("<Printer ") + queueName +
                                          ">\nInfo CUSTOM REMOTE PRINTER\nDeviceURI file:///dev/null\nState Idle\n"
                                          "Accepting Yes\nShared No\n</Printer>\n"
                                    : QByteArray();
    if (!writeFile(d + "/root/cupsd.conf", conf) || !writeFile(d + "/root/cups-files.conf", files) ||
        !writeFile(d + "/root/printers.conf", printers))
      return fail(error, "cannot write the scheduler's configuration");
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(kCupsd, {"-f", "-c", d + "/root/cupsd.conf", "-s", d + "/root/cups-files.conf"});
    if (!process_.waitForStarted(10000)) return fail(error, "cupsd does not start");
    TCupsPrintSpooler spooler(socket_);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000) {
      if (process_.state() != QProcess::Running) break;
      if (const auto list = spooler.printers(); list && (!list->isEmpty() || !withQueue)) return true;
      QThread::msleep(50);
    }
    return fail(error, "cupsd does not answer: " + process_.readAll() + errorLog());
  }
  ~PrivateScheduler() {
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
  QString folder() const { return dir_.path(); }

 private:
  static bool fail(QString* error, const QByteArray& text) {
    if (error) *error = QString::fromUtf8(text);
    return false;
  }
  QTemporaryDir dir_;
  QProcess process_;
  QString socket_;
};

}  // namespace cupstest
