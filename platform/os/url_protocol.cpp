/*
 * Registers the program as the handler of a URL scheme through a per-user desktop entry and
 * xdg-mime. PF_RegisterUrlProtocol drives the rest: it composes the entry's text, compares it with
 * the file on disk, writes it when it differs, then asks or tells xdg-mime about the default. The
 * entry's folder and the environment xdg-mime runs in are both derived from MORVANE_HOME and have
 * to agree, or xdg-mime would look for the entry somewhere else. Nothing is remembered between
 * calls; the state is in the files and the environment.
 */
#include "platform/os/url_protocol.h"
#include "platform/os/folder_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

constexpr int kXdgMimeWaitMs = 15000;

using MorvanePath::withSlash;

// A relative value is resolved against the current folder, so "inst" seen from /opt means
// /opt/inst. Callers append folder names straight to the result, which is why it needs its
// trailing slash; empty means the variable is not set.
QString morvaneHome() {
  const QString home = qEnvironmentVariable("MORVANE_HOME");
  if (home.isEmpty()) return {};
  return withSlash(QDir::cleanPath(QDir(QDir::currentPath()).absoluteFilePath(home)));
}

// Where xdg-mime and the entry live: below $MORVANE_HOME when set, else the user's own.
QString dataHome() {
  const QString root = morvaneHome();
  if (!root.isEmpty()) return root + QStringLiteral("share/");
  const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask, and the default
  // below the home folder is used.
  if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return withSlash(xdg);
  return withSlash(QDir::homePath()) + QStringLiteral(".local/share/");
}

QProcessEnvironment xdgMimeEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  const QString root = morvaneHome();
  if (!root.isEmpty()) {
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("config"));
  }
  return env;
}

// Runs xdg-mime with a bound; the standard output, or nullopt-like empty + false on failure.
bool runXdgMime(const QStringList& arguments, QByteArray* output, QString* error) {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (program.isEmpty()) {
    *error = QStringLiteral("xdg-mime is not installed");
    return false;
  }
  QProcess process;
  process.setProcessEnvironment(xdgMimeEnvironment());
  process.start(program, arguments);
  if (!process.waitForStarted(kXdgMimeWaitMs)) {
    *error = QStringLiteral("xdg-mime did not start: ") + process.errorString();
    return false;
  }
  process.closeWriteChannel();
  // This limit is separate from the one for starting, so a call can block its thread for about
  // twice kXdgMimeWaitMs.
  if (!process.waitForFinished(kXdgMimeWaitMs)) {
    process.kill();
    // Gives the killed child a moment to be reaped before the QProcess goes out of scope.
    process.waitForFinished(1000);
    *error = QStringLiteral("xdg-mime did not end in time");
    return false;
  }
  // The exit code means something only after a normal exit, so a crash is tested for first.
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    *error = QStringLiteral("xdg-mime failed: ") + QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    return false;
  }
  if (output) *output = process.readAllStandardOutput();
  return true;
}

// The path as one Exec argument: double quotes, with the characters that are special inside
// them escaped, then the desktop file's own escaping of backslashes; "%" is doubled.
QString execArgument(const QString& path) {
  QString quoted;
  for (const QChar c : path) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
    quoted += c;
  }
  // Has to follow the loop, because the backslashes added there need doubling too: a "$" ends up
  // as two backslashes and "$", and a single backslash as four. A reader undoes the two layers in
  // the opposite order.
  quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
  quoted.replace(QStringLiteral("%"), QStringLiteral("%%"));
  return u'"' + quoted + u'"';
}

}  // namespace

QString PF_UrlProtocolApplicationsFolder() { return dataHome() + QStringLiteral("applications/"); }

QString PF_UrlProtocolEntryName(const QString& scheme) { return scheme + QStringLiteral("-url-handler.desktop"); }

QByteArray PF_UrlProtocolEntryText(const QString& scheme, const QString& programPath) {
  if (!QDir::isAbsolutePath(programPath) || programPath.contains(u'\n') || programPath.contains(u'\r')) return {};
  QString text = QStringLiteral("[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=Morvane Remote\n"
                                "NoDisplay=true\n");
  // The %u stays outside the quotes, since field codes are not allowed inside a quoted argument.
  text += QStringLiteral("Exec=") + execArgument(programPath) + QStringLiteral(" %u\n");
  text += QStringLiteral("MimeType=x-scheme-handler/") + scheme + QStringLiteral(";\n");
  return text.toUtf8();
}

UrlProtocolRegistration PF_RegisterUrlProtocol(const QString& scheme, const QString& programPath) {
  UrlProtocolRegistration result;
  const QByteArray text = PF_UrlProtocolEntryText(scheme, programPath);
  if (text.isEmpty()) {
    result.error = QStringLiteral("the program's path cannot be written into a desktop entry: ") + programPath;
    return result;
  }
  const QString folder = PF_UrlProtocolApplicationsFolder();
  const QString entryName = PF_UrlProtocolEntryName(scheme);
  const QString entryPath = folder + entryName;
  QFile existing(entryPath);
  // A missing or unreadable file counts as different and leads to a write.
  const bool same = existing.open(QIODevice::ReadOnly) && existing.readAll() == text;
  existing.close();
  if (!same) {
    if (!QDir().mkpath(folder)) {
      result.error = QStringLiteral("cannot create ") + folder;
      return result;
    }
    // QSaveFile writes a temporary file and renames it on commit, so a failed write leaves the old
    // entry as it was.
    QSaveFile file(entryPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
      result.error = QStringLiteral("cannot write ") + entryPath;
      return result;
    }
    result.entryWritten = true;
  }
  const QString mimeType = QStringLiteral("x-scheme-handler/") + scheme;
  // xdg-mime names the only handler there is even when no default was chosen: a new entry is
  // made the default outright, so a handler installed later does not take the links over.
  bool isDefault = false;
  if (!result.entryWritten) {
    QByteArray current;
    if (!runXdgMime({QStringLiteral("query"), QStringLiteral("default"), mimeType}, &current, &result.error))
      return result;
    // The answer ends with a line break, which would spoil the comparison.
    isDefault = QString::fromUtf8(current).trimmed() == entryName;
  }
  if (!isDefault) {
    if (!runXdgMime({QStringLiteral("default"), entryName, mimeType}, nullptr, &result.error)) return result;
    result.defaultSet = true;
  }
  result.ok = true;
  return result;
}
