/*
 * Runs the monitor program as a child process and turns its text output into session events for
 * one handler. Register starts the child, readLines cuts its output into lines, and EventOfLine
 * maps each line to an event code or WTS_NONE. The handler also serves as the mark of an active
 * registration: Unregister clears it before killing the child, so a wanted stop is not logged as a
 * failure.
 */
#include "mainwindow/logind_session_events.h"

#include <csignal>
#include <sys/prctl.h>

#include "foundation/txt_file_log.h"

TLogindSessionEvents::TLogindSessionEvents(QString sessionId, QString monitorProgram)
    : sessionId_(sessionId.isEmpty() ? qEnvironmentVariable("XDG_SESSION_ID") : std::move(sessionId)),
      program_(std::move(monitorProgram)) {
  // The program may end at once (std::_Exit) without stopping the monitor: the monitor ends
  // with it rather than outlive it.
  process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  QObject::connect(&process_, &QProcess::readyReadStandardOutput, this, [this]() { readLines(); });
  QObject::connect(&process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus) {
    if (handler_)
      GF_Log(QStringLiteral("[TLogindSessionEvents] the session monitor ended (") + QString::number(code) +
                 QStringLiteral("): ") + QString::fromLocal8Bit(process_.readAllStandardError()).trimmed(),
             true);
  });
}

TLogindSessionEvents::~TLogindSessionEvents() { Unregister(); }

QString TLogindSessionEvents::SessionObjectPath(const QString& sessionId) {
  // The bus escapes every byte that is not a letter or digit, and a leading digit, as "_xx".
  QString path = QStringLiteral("/org/freedesktop/login1/session/");
  const QByteArray bytes = sessionId.toUtf8();
  for (int i = 0; i < bytes.size(); ++i) {
    const char c = bytes.at(i);
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    // Session "c1" stays "c1", while "12" becomes "_312": the leading "1" is escaped as "_31" and
    // the "2" is kept. A character of several UTF-8 bytes gives one escape per byte.
    if (letter || (digit && i > 0))
      path += QLatin1Char(c);
    else
      path += QStringLiteral("_%1").arg(uint(uchar(c)), 2, 16, QLatin1Char('0'));
  }
  return path;
}

int TLogindSessionEvents::EventOfLine(const QString& line, const QString& sessionId) {
  if (sessionId.isEmpty()) return WTS_NONE;
  // "<path>: <interface>.<member> (<arguments>)"
  const int colon = line.indexOf(QStringLiteral(": "));
  if (colon <= 0) return WTS_NONE;
  const QString path = line.left(colon).trimmed();
  const QString rest = line.mid(colon + 2).trimmed();
  const QString ownPath = SessionObjectPath(sessionId);
  if (path == ownPath) {
    // The trailing space ends the member name, so a longer name that starts with "Lock" does not
    // match.
    if (rest.startsWith(QStringLiteral("org.freedesktop.login1.Session.Lock "))) return WTS_SESSION_LOCK;
    if (rest.startsWith(QStringLiteral("org.freedesktop.login1.Session.Unlock "))) return WTS_SESSION_UNLOCK;
    return WTS_NONE;
  }
  if (path != QLatin1String("/org/freedesktop/login1")) return WTS_NONE;
  // SessionNew / SessionRemoved ('<id>', objectpath '<path>'): only our own session counts.
  const QString ownArgs = QStringLiteral(" ('") + sessionId + QStringLiteral("', objectpath '") + ownPath +
                          QStringLiteral("')");
  // The manager announces all sessions from one path, so the whole argument list is compared, ID
  // and object path both.
  if (rest == QStringLiteral("org.freedesktop.login1.Manager.SessionRemoved") + ownArgs) return WTS_SESSION_LOGOFF;
  if (rest == QStringLiteral("org.freedesktop.login1.Manager.SessionNew") + ownArgs) return WTS_SESSION_LOGON;
  return WTS_NONE;
}

bool TLogindSessionEvents::Register(std::function<void(int event)> handler, QString* error) {
  // Ends an earlier monitor first, so that registering twice does not leave two of them running.
  Unregister();
  if (sessionId_.isEmpty()) {
    if (error) *error = QStringLiteral("this process belongs to no login session");
    return false;
  }
  process_.start(program_, {QStringLiteral("monitor"), QStringLiteral("--system"), QStringLiteral("--dest"),
                            QStringLiteral("org.freedesktop.login1")});
  // Blocks the caller for up to five seconds. The handler is stored only after a successful start,
  // so a failed Register leaves none behind.
  if (!process_.waitForStarted(5000)) {
    if (error) *error = QStringLiteral("the session monitor could not start: ") + process_.errorString();
    return false;
  }
  handler_ = std::move(handler);
  return true;
}

void TLogindSessionEvents::Unregister() {
  handler_ = nullptr;
  if (process_.state() == QProcess::NotRunning) return;
  process_.kill();
  process_.waitForFinished(5000);
}

void TLogindSessionEvents::readLines() {
  // Output arrives in pieces of any size, so an unfinished last line waits here for the rest.
  // Decoding only whole lines also keeps a multi-byte character from being cut in two.
  pending_ += process_.readAllStandardOutput();
  int end = 0;
  while ((end = pending_.indexOf('\n')) >= 0) {
    const QString line = QString::fromUtf8(pending_.left(end));
    pending_.remove(0, end + 1);
    const int event = EventOfLine(line, sessionId_);
    if (event != WTS_NONE && handler_) handler_(event);
  }
}
