/*
 * Manages services as unit files in one folder and drives them through systemctl. Installing
 * splits the command line into arguments, writes them quoted into a unit, then has systemd reload
 * and enable it. Reading the command back parses the ExecStart line of that same file, so the
 * quoting and the parsing must stay mirror images. The unit file's presence decides whether a
 * service counts as installed, and the methods check it before they call systemctl.
 */
#include "platform/os/systemd_services.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

namespace {

// The code is an errno value, such as EIO or ETIMEDOUT.
PlatformServiceResult failure(int code, const QString& text) {
  PlatformServiceResult result;
  result.errorCode = code;
  result.errorText = text;
  return result;
}

PlatformServiceResult success() {
  PlatformServiceResult result;
  result.ok = true;
  return result;
}

}  // namespace

// Quotes every argument, so spaces and empty arguments survive. For example, 50% "x" becomes "50%%
// \"x\"". A raw newline would end the ExecStart line, so it is written as a backslash and n. Any
// new escape here needs its counterpart in systemdUnitCommand.
QString systemdQuoteArgument(const QString& argument) {
  QString quoted;
  quoted.reserve(argument.size() + 2);
  quoted += u'"';
  for (const QChar c : argument) {
    if (c == u'\\' || c == u'"') quoted += u'\\';
    if (c == u'%') quoted += u'%';  // "%%" is a plain percent sign
    if (c == u'$') quoted += u'$';  // "$$" is a plain dollar sign
    if (c == u'\n') {
      quoted += QStringLiteral("\\n");
      continue;
    }
    quoted += c;
  }
  quoted += u'"';
  return quoted;
}

// A newline in the display name would start a new unit line, so it becomes a space. Both values go
// into one arg() call, because chained calls would also replace a %2 that came in with the
// description.
QString systemdUnitText(const QString& displayName, const QStringList& command) {
  QStringList quoted;
  for (const QString& argument : command) quoted << systemdQuoteArgument(argument);
  QString description = displayName;
  description.replace(u'\n', u' ');
  return QStringLiteral(
             "[Unit]\n"
             "Description=%1\n"
             "After=network-online.target\n"
             "Wants=network-online.target\n"
             "\n"
             "[Service]\n"
             "Type=simple\n"
             "ExecStart=%2\n"
             "Restart=on-failure\n"
             "RestartSec=5\n"
             "\n"
             "[Install]\n"
             "WantedBy=multi-user.target\n")
      .arg(description, quoted.join(u' '));
}

// Undoes systemdQuoteArgument for the first ExecStart line and returns an empty list when there is
// none. The flag any marks that an argument has begun, even an empty one: "a b" "" c gives three
// arguments, the second empty, while repeated spaces add none.
QStringList systemdUnitCommand(const QString& unitText) {
  const QStringList lines = unitText.split(u'\n');
  for (const QString& line : lines) {
    if (!line.startsWith(QLatin1String("ExecStart="))) continue;
    const QString value = line.mid(int(strlen("ExecStart=")));
    QStringList arguments;
    QString current;
    bool inQuotes = false;
    bool any = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
      const QChar c = value[i];
      if (inQuotes) {
        if (c == u'\\' && i + 1 < value.size()) {
          const QChar next = value[++i];
          current += next == u'n' ? QChar(u'\n') : next;
        } else if ((c == u'%' || c == u'$') && i + 1 < value.size() && value[i + 1] == c) {
          current += c;
          ++i;
        } else if (c == u'"') {
          inQuotes = false;
        } else {
          current += c;
        }
      } else if (c == u'"') {
        inQuotes = true;
        any = true;
      } else if (c == u' ') {
        if (any) arguments << current;
        current.clear();
        any = false;
      } else {
        current += c;
        any = true;
      }
    }
    if (any) arguments << current;
    return arguments;
  }
  return {};
}

// The directory exists only where systemd is the running init, so an installed but inactive
// systemd does not count.
bool SystemdServices::systemRunsSystemd() {
  return QFileInfo(QStringLiteral("/run/systemd/system")).isDir() &&
         !QStandardPaths::findExecutable(QString::fromLatin1(kSystemctl)).isEmpty();
}

// Keeps a reference to os, which must outlive this object. The trailing slash is needed because
// unitPath simply joins the strings.
SystemdServices::SystemdServices(IPlatformOS& os, const QString& unitFolder) : os_(os), unitFolder_(unitFolder) {
  if (!unitFolder_.endsWith(u'/')) unitFolder_ += u'/';
}

QString SystemdServices::unitPath(const QString& name) const { return unitFolder_ + name + QStringLiteral(".service"); }

// Separates three failures: systemctl could not be started (its own code, or ENOENT if that is 0),
// it ran out of time, or it exited non-zero, in which case its output becomes the error text.
PlatformServiceResult SystemdServices::systemctl(const QStringList& arguments, int timeoutMs) const {
  const PlatformRunResult run = os_.runCaptured(QString::fromLatin1(kSystemctl), arguments, timeoutMs);
  if (!run.started) return failure(run.errorCode ? run.errorCode : ENOENT, run.errorText);
  if (!run.finished) return failure(ETIMEDOUT, QStringLiteral("systemctl did not answer in time"));
  if (run.exitCode != 0)
    return failure(EIO, QStringLiteral("systemctl ") + arguments.join(u' ') + QStringLiteral(": ") +
                            QString::fromLocal8Bit(run.output).trimmed());
  return success();
}

// Enables the service for the next boot but does not start it; that takes a separate start().
PlatformServiceResult SystemdServices::install(const QString& name, const QString& displayName,
                                               const QString& commandLine) {
  const QStringList command = QProcess::splitCommand(commandLine);
  if (command.isEmpty()) return failure(EINVAL, QString::fromLocal8Bit(strerror(EINVAL)));
  const QString path = unitPath(name);
  // exists() follows links and is false for a dangling one, so isSymLink() is asked as well.
  if (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
    return failure(EEXIST, QStringLiteral("The specified service already exists."));
  // A temporary file renamed over the name: a link placed there is replaced, never followed.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return failure(EACCES, file.errorString());
  file.write(systemdUnitText(displayName, command).toUtf8());
  // Permissions are set before commit(), so the unit appears under its name already readable by
  // all. commit() also fails if the earlier write did.
  if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                           QFileDevice::ReadOther) ||
      !file.commit())
    return failure(EIO, file.errorString());
  // systemd must read the new file before it can enable it.
  PlatformServiceResult result = systemctl({QStringLiteral("daemon-reload")}, kSystemctlTimeoutMs);
  if (result.ok) result = systemctl({QStringLiteral("enable"), name + QStringLiteral(".service")}, kSystemctlTimeoutMs);
  if (!result.ok) QFile::remove(path);  // no half-installed unit is left behind
  return result;
}

// The order matters: disable --now needs the unit file to stop the service and remove its boot
// links. If that fails, the file stays and the uninstall can be repeated. The last reload makes
// systemd forget the unit.
PlatformServiceResult SystemdServices::uninstall(const QString& name) {
  const QString path = unitPath(name);
  if (!QFileInfo(path).isFile()) return PlatformServiceResult::notInstalled();
  const QString unit = name + QStringLiteral(".service");
  const PlatformServiceResult disabled = systemctl({QStringLiteral("disable"), QStringLiteral("--now"), unit}, kSystemctlTimeoutMs);
  if (!disabled.ok) return disabled;
  if (!QFile::remove(path)) return failure(EACCES, QString::fromLocal8Bit(strerror(EACCES)));
  return systemctl({QStringLiteral("daemon-reload")}, kSystemctlTimeoutMs);
}

PlatformServiceResult SystemdServices::start(const QString& name) {
  if (!QFileInfo(unitPath(name)).isFile()) return PlatformServiceResult::notInstalled();
  const PlatformServiceResult started =
      systemctl({QStringLiteral("start"), name + QStringLiteral(".service")}, kSystemctlTimeoutMs);
  if (!started.ok) return started;
  // With Type=simple, systemctl reports success as soon as the process is launched, even if it
  // exits at once. Asking for the state catches that: a crashed service waiting out its
  // five-second restart pause is "activating", which is not Running.
  return state(name) == PlatformServiceState::Running ? started : PlatformServiceResult::didNotStart();
}

PlatformServiceResult SystemdServices::stop(const QString& name, int timeoutMs) {
  if (!QFileInfo(unitPath(name)).isFile()) return PlatformServiceResult::notInstalled();
  // At least one second is allowed, so 0 or 200 becomes 1000 while 30000 stays.
  return systemctl({QStringLiteral("stop"), name + QStringLiteral(".service")}, qMax(timeoutMs, 1000));
}

// systemctl also calls an unknown unit inactive, so the file check is what tells NotInstalled from
// Stopped. Whatever is not matched below counts as Stopped, including "failed" and the empty
// output of a systemctl that did not run.
PlatformServiceState SystemdServices::state(const QString& name) const {
  if (!QFileInfo(unitPath(name)).isFile()) return PlatformServiceState::NotInstalled;
  const PlatformRunResult run =
      os_.runCaptured(QString::fromLatin1(kSystemctl),
                      {QStringLiteral("show"), QStringLiteral("--property=ActiveState"), QStringLiteral("--value"),
                       name + QStringLiteral(".service")},
                      kSystemctlTimeoutMs);
  const QString active = QString::fromLocal8Bit(run.output).trimmed();
  if (active == QLatin1String("active") || active == QLatin1String("reloading")) return PlatformServiceState::Running;
  if (active == QLatin1String("activating")) return PlatformServiceState::StartPending;
  if (active == QLatin1String("deactivating")) return PlatformServiceState::StopPending;
  return PlatformServiceState::Stopped;
}

QString SystemdServices::commandLine(const QString& name) const {
  QFile file(unitPath(name));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QStringList command = systemdUnitCommand(QString::fromUtf8(file.readAll()));
  // Back in the form the caller installed it with: one text, arguments quoted where needed.
  QStringList parts;
  // QProcess::splitCommand reads three quotes in a row as one literal quote, hence the tripling:
  // say "hi" becomes "say """hi"""".
  for (const QString& argument : command)
    parts << (argument.contains(u' ') || argument.contains(u'"') || argument.isEmpty()
                  ? u'"' + QString(argument).replace(u'"', QStringLiteral("\"\"\"")) + u'"'
                  : argument);
  return parts.join(u' ');
}
