// The main program at rest: its CPU share and resident memory after start-up, measured on the
// real program (offscreen display, a home folder of its own, no cloud to reach), next to a
// baseline measured in the same run: an empty widget program on the same display. Goals:
// below 1 % CPU and below 80 MB resident.
//
//   mainwindow_idle_bench [seconds]      (default 10 s of measuring after 2 s of settling)

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <cstdio>
#include <unistd.h>

namespace {

struct Sample {
  double cpuPercent = -1;
  double rssMb = -1;
  double peakRssMb = -1;
};

qint64 cpuTicks(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray text = f.readAll();
  // Fields after the command name (which may hold blanks) start past the last ')'.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return -1;
  return fields.at(11).toLongLong() + fields.at(12).toLongLong();  // utime + stime
}

double statusMb(qint64 pid, const char* key) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
  return -1;
}

Sample measure(qint64 pid, int seconds) {
  Sample s;
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  const qint64 before = cpuTicks(pid);
  QElapsedTimer clock;
  clock.start();
  QThread::sleep(seconds);
  const qint64 after = cpuTicks(pid);
  if (before >= 0 && after >= 0)
    s.cpuPercent = 100.0 * double(after - before) / double(ticksPerSecond) / (double(clock.elapsed()) / 1000.0);
  s.rssMb = statusMb(pid, "VmRSS:");
  s.peakRssMb = statusMb(pid, "VmHWM:");
  return s;
}

bool waitForPidFile(const QString& home, qint64 pid) {
  const QString file = home + "/programdata/MorvaneRemote/ini_pid.ini";
  for (int waited = 0; waited < 60000; waited += 100) {
    QFile f(file);
    if (f.open(QIODevice::ReadOnly)) {
      const QByteArray bytes = f.readAll();
      const QString text = bytes.startsWith("\xFF\xFE")
                               ? QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2),
                                                    (bytes.size() - 2) / 2)
                               : QString::fromUtf8(bytes);
      if (text.contains("=" + QString::number(pid))) return true;
    }
    QThread::msleep(100);
  }
  return false;
}

void print(const char* what, const Sample& s) {
  std::printf("%-28s cpu %6.2f %%   rss %7.1f MB   peak %7.1f MB\n", what, s.cpuPercent, s.rssMb, s.peakRssMb);
}

}  // namespace

int main(int argc, char** argv) {
  // The baseline: an empty widget program, idle in its event loop.
  if (argc > 1 && QByteArray(argv[1]) == "--baseline") {
    QApplication app(argc, argv);
    QWidget w;
    w.resize(980, 640);
    w.show();
    return app.exec();
  }
  const int seconds = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 10;
  QTemporaryDir home;
  QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("MORVANE_HOME", home.path());
  env.insert("MORVANE_SESSION_ID", "5");
  env.remove("DISPLAY");

  QProcess baseline;
  baseline.setProcessEnvironment(env);
  baseline.start(QString::fromLocal8Bit(argv[0]), {"--baseline"});
  QProcess program;
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::MergedChannels);
  program.start(QStringLiteral(MORVANE_MAIN_PROGRAM), {});
  if (!baseline.waitForStarted(10000) || !program.waitForStarted(10000) ||
      !waitForPidFile(home.path(), program.processId())) {
    std::fprintf(stderr, "the main program did not start: %s\n", program.readAll().constData());
    return 1;
  }
  QThread::sleep(2);  // start-up work settles (first-show workers, log clean-up)
  const Sample base = measure(baseline.processId(), seconds);
  const Sample main = measure(program.processId(), seconds);
  std::printf("idle over %d s after start-up (offscreen display)\n", seconds);
  print("empty widget program", base);
  print("MorvaneRemoteIV", main);
  std::printf("goal: below 1 %% CPU and 80 MB resident: %s\n",
              main.cpuPercent < 1.0 && main.rssMb < 80.0 ? "met" : "NOT met");
  program.terminate();
  baseline.terminate();
  program.waitForFinished(30000);
  baseline.waitForFinished(10000);
  return 0;
}
