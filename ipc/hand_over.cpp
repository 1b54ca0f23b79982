/*
 * Hands a second start over to a running instance by writing single JSON lines to that instance's
 * master pipe. Both wake-up routes keep one order: find a process id, send the wake-up line, and
 * pass on the console links only after that line was taken. The system route searches the
 * session's processes itself, while the user route finds the session's bridge, asks it for its
 * command line and reads the id from there. Each line travels over a connection of its own, made
 * and closed in writeOneLine, so the sends share no state.
 */
#include "ipc/hand_over.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>
#include <stdexcept>

#include "foundation/clock.h"
#include "foundation/command_line.h"
#include "foundation/console_url.h"
#include "foundation/date_helpers.h"
#include "foundation/globals.h"
#include "foundation/json_message.h"
#include "foundation/line_framer.h"
#include "foundation/pipe_protocol.h"
#include "foundation/process_helpers.h"
#include "foundation/remote_id_rules.h"
#include "foundation/txt_file_log.h"
#include "ipc/local_link.h"
#include "platform/os/platform_os.h"

using MorvaneJson::Json;
namespace P = PipeProtocol;

namespace {

QString masterPipeName(qint64 pid) { return QString::fromLatin1(P::kMasterPipePrefix) + QString::number(pid); }

// Connects to processId's master pipe, writes one line and waits until the instance has
// taken it.
bool writeOneLine(qint64 processId, const QByteArray& line, int timeoutMs, QString* error) {
  QLocalSocket socket;
  if (!ipcConnect(&socket, masterPipeName(processId), timeoutMs, error)) return false;
  socket.write(line);
  // The clock starts after the connect, which has a timeoutMs of its own; writing and waiting for
  // the reader share a second one. With 5000 a call can therefore last about 10 seconds, plus up
  // to 200 ms for the disconnect.
  QElapsedTimer watch;
  watch.start();
  while (socket.bytesToWrite() > 0) {
    // The second elapsed() can be later than the first, so the difference may drop to -1, which Qt
    // takes as a wait without limit. The floor of 1 ms prevents that.
    if (watch.elapsed() > timeoutMs || !socket.waitForBytesWritten(int(qMax<qint64>(1, timeoutMs - watch.elapsed())))) {
      if (error) *error = QStringLiteral("the line could not be written in time");
      socket.abort();
      return false;
    }
  }
  // The instance accepts the hand-over lines only from a copy of its own program, and it looks
  // at the writing process when it gets round to the connection. A start that ended as soon as
  // its line had left would by then be gone, and its line dropped: it stays until the line is
  // taken. An instance that is this very process reads only once this call has returned.
  qint64 serverPid = 0;
  // When the peer's credentials cannot be read, toItself is false and the wait below applies.
  const bool toItself = ipcPeerCredentials(&socket, nullptr, &serverPid) && serverPid == QCoreApplication::applicationPid();
  // If the write used up the time, 1 ms is left, and ipcWaitUntilPeerRead still looks at least
  // once before it gives up.
  if (!toItself && !ipcWaitUntilPeerRead(&socket, int(qMax<qint64>(1, timeoutMs - watch.elapsed())))) {
    if (error) *error = QStringLiteral("the instance did not take the line in time");
    socket.abort();
    return false;
  }
  socket.disconnectFromServer();
  // Qt does not allow this wait on a socket that is already unconnected, hence the test. Its
  // result does not matter, as the line has left by now.
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(200);
  return true;
}

// The deciphered text is split by position: characters 0 to 13 are the validity in UTC, 14 to 22
// the id, and everything from 23 on the password.
struct ConsoleCommand {
  QDateTime validUntil;  // local time
  QString id;
  QString password;
};

// Throws when the link cannot be read.
ConsoleCommand decodeConsoleArgument(const QString& argument) {
  const int slashes = int(argument.indexOf(QStringLiteral("//")));
  if (slashes < 0) throw std::runtime_error("no command text");
  const QString plain = GF_DecodeConsoleCommand(argument.mid(slashes + 2));
  // 23 is 14 for the date plus 9 for the id, so a text of exactly 23 characters passes and yields
  // an empty password.
  if (plain.size() < 23) throw std::runtime_error("the command cannot be deciphered");
  ConsoleCommand c;
  const QDateTime utc = CompactStrToDateTime(plain.left(14), true);
  if (!utc.isValid()) throw std::runtime_error("no validity date");
  c.validUntil = UTCToLocalTime(utc);
  c.id = plain.mid(14, 9);
  c.password = plain.mid(23).trimmed();
  return c;
}

}  // namespace

// One bad link does not end the walk: an expired, invalid or unreadable one is logged and the next
// argument is tried. asSystem changes nothing but the log prefix.
void GF_PassConsoleCommands(qint64 processId, const QStringList& arguments, bool asSystem) {
  const QString base = asSystem
                           ? QStringLiteral("[UN_GlogalFunctions.GF_WakeUpandStartRemoteSessionAsSystem] system inside if WF_IsUACEnabled ")
                           : QStringLiteral("[UN_GlogalFunctions.GF_WakeUpandStartRemoteSessionAsUser] not system inside if WF_IsUACEnabled ");
  for (const QString& argument : arguments) {
    if (!argument.contains(QLatin1String(kConsoleUrlScheme))) continue;
    try {
      const ConsoleCommand c = decodeConsoleArgument(argument);
      // The comparison is strict, so a link counts as expired from the very moment of validUntil.
      if (!(MorvaneClock::now() < c.validUntil)) {
        GF_Log(base + QStringLiteral("String validity expired: ") +
                   c.validUntil.toString(QStringLiteral("dd/MM/yyyy HH:mm")),
               true);
        continue;
      }
      if (!GF_IsValidRemoteID(c.id)) {
        GF_Log(base + QStringLiteral("invalid id: ") + c.id, true);
        continue;
      }
      // The result is not used: a failed send has logged itself, and the hand-over still counts as
      // done for the caller.
      GF_SendAutoConnectToHost(processId, c.id, c.password);
    } catch (const std::exception& e) {
      GF_Log(base + QStringLiteral("error: ") + QString::fromLocal8Bit(e.what()), true);
    }
  }
}

bool GF_WakeUpandStartRemoteSessionAsSystem(bool& error) {
  error = false;
  GF_Log(QStringLiteral("[MorvaneRemote] - PF_ProcessIsIncurrentSessionUser "));
  const int pid = PF_ProcessIsIncurrentSessionUser(GF_State()->GV_ExeName);
  GF_Log(QStringLiteral("[MorvaneRemote] - PF_ProcessIsIncurrentSessionUser: ") + QString::number(pid), true);
  // -2 alone is reported as a failed search. Any other value up to 0 means there is no instance to
  // wake, so -1 gives false with error still false.
  if (pid == -2) {
    error = true;
    return false;
  }
  if (pid <= 0) return false;
  GF_Log(QStringLiteral("[GF_WakeUpandStartRemoteSessionAsSystem] : GF_SendWakeUpNeo to ") + QString::number(pid));
  // An instance that cannot be reached has not taken over: this process goes on.
  if (!GF_SendWakeUpNeo(pid)) return false;
  GF_PassConsoleCommands(pid, GF_CommandLineArguments(), true);
  GF_Log(QStringLiteral("[UN_GlogalFunctions.GF_WakeUpandStartRemoteSessionAsSystem] - Application,terminate "), true);
  return true;
}

// Searches from the end so that the last switch wins: "a -pid=12 -pid=345" gives 345. Splitting at
// blanks means the number must follow the equals sign directly.
qint64 GF_PidFromBridgeCommandLine(const QString& commandLine) {
  const QStringList pieces = commandLine.split(u' ');
  for (int i = int(pieces.size()) - 1; i >= 0; --i) {
    const QString& piece = pieces.at(i);
    if (!piece.contains(QLatin1String("-pid"))) continue;
    const int equals = int(piece.indexOf(u'='));
    bool ok = false;
    // A piece without an equals sign leaves ok false, as does an empty number, so "-pid" and
    // "-pid=" both throw instead of counting as absent.
    const qint64 pid = equals < 0 ? 0 : piece.mid(equals + 1).toLongLong(&ok);
    if (!ok) throw std::invalid_argument("the process id after -pid= is not a number");
    return pid;
  }
  return -1;
}

bool GF_WakeUpandStartRemoteSessionAsUser(bool& error) {
  error = false;
  const QString log = QStringLiteral("[UN_GlogalFunctions.GF_WakeUpandStartRemoteSessionAsUser]");
  try {
    GF_Log(log + QStringLiteral(": PF_ProcessIsIncurrentSessionUserByOriginalFileName "));
    const int bridge = PF_ProcessIsIncurrentSessionUserByOriginalFileName(QString::fromLatin1(P::kBridgeProgramName));
    if (bridge <= 0) {
      GF_Log(log + QStringLiteral(" pidActiveMrfgpb not found "));
      return false;
    }
    GF_Log(log + QStringLiteral(": pidActive Mrfgpb ") + QString::number(bridge));
    GF_Log(log + QStringLiteral(": GF_GetMrfgpbCommandLine "));
    const QString commandLine = GF_GetMrfgpbCommandLine(bridge);
    // No answer from the bridge counts as no instance, not as an error; error is set only when
    // something throws, such as an unreadable process id.
    if (commandLine.isEmpty()) return false;
    const qint64 pid = GF_PidFromBridgeCommandLine(commandLine);
    GF_Log(log + QStringLiteral(": remote pid  ") + QString::number(pid));
    // A bridge may name this very process; then there is no other instance to wake, and a send
    // would go to this process's own pipe.
    if (pid <= 0 || pid == GF_State()->GV_ProcessId) return false;
    GF_Log(log + QStringLiteral(": GF_SendWakeUpNeo "));
    if (!GF_SendWakeUpNeo(pid)) return false;
    GF_PassConsoleCommands(pid, GF_CommandLineArguments(), false);
    GF_Log(log + QStringLiteral(" Exit "));
    return true;
  } catch (const std::exception& e) {
    error = true;
    GF_Log(log + QStringLiteral(" EX ") + QString::fromLocal8Bit(e.what()), true);
    return false;
  }
}

// True means the line was taken from the pipe, not that the instance has acted on it. The caller's
// thread is held until then or until the time runs out.
bool GF_SendWakeUpNeo(qint64 processId) {
  GF_Log(QStringLiteral("[GF_SendWakeUpNeo] to ") + QString::number(processId));
  QByteArray line;
  try {
    Json j = MorvaneJson::command(QString::fromLatin1(P::kWakeUpNeo));
    j["op"] = P::kReopen;
    line = MorvaneJson::line(j);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[GF_SendWakeUpNeo]Json EX ") + QString::fromLocal8Bit(e.what()), true);
    return false;
  }
  QString error;
  if (!writeOneLine(processId, line, kHandOverWriteTimeoutMs, &error)) {
    GF_Log(QStringLiteral("[GF_SendWakeUpNeo]PipeClient EX ") + error, true);
    return false;
  }
  return true;
}

bool GF_SendAutoConnectToHost(qint64 processId, const QString& remoteId, const QString& password) {
  // The log line names the process but neither the remote id nor the password; keep the password
  // out when extending it.
  GF_Log(QStringLiteral("[GF_SendAutoConnectToHost] to ") + QString::number(processId));
  QByteArray line;
  try {
    Json j = MorvaneJson::command(QString::fromLatin1(P::kConnToHost));
    j["idremote"] = MorvaneJson::toStd(remoteId);
    j["password"] = MorvaneJson::toStd(password);
    line = MorvaneJson::line(j);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[GF_SendAutoConnectToHost]Json EX ") + QString::fromLocal8Bit(e.what()), true);
    return false;
  }
  QString error;
  if (!writeOneLine(processId, line, kHandOverWriteTimeoutMs, &error)) {
    GF_Log(QStringLiteral("[GF_SendAutoConnectToHost]PipeClient EX ") + error, true);
    return false;
  }
  return true;
}

bool GF_SendCloseToApp(qint64 processId) {
  // 0 stands for no process and is refused before any connection is tried.
  if (processId == 0) return false;
  QByteArray line;
  try {
    line = MorvaneJson::line(MorvaneJson::command(QString::fromLatin1(P::kTerminate)));
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[GF_SendCloseToApp] Json  EX ") + QString::fromLocal8Bit(e.what()), true);
    return false;
  }
  QString error;
  // 1000 ms applies to the connect and again to the write, so a stuck instance holds the caller
  // for about 2 seconds.
  if (!writeOneLine(processId, line, 1000, &error)) {
    GF_Log(QStringLiteral("[GF_SendCloseToApp]  EX ") + error, true);
    return false;
  }
  return true;
}

// Each failure ends in an empty text, never in an exception, so the caller has one case to test.
// The connect may take up to 2000 ms and the answer another waitMs, about 4 seconds in all with
// the default.
QString GF_GetMrfgpbCommandLine(qint64 bridgePid, int waitMs) {
  QByteArray request;
  try {
    request = MorvaneJson::line(MorvaneJson::command(QString::fromLatin1(P::kCommandLine)));
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[GF_SendWakeUpNeo] JSonObj EX ") + QString::fromLocal8Bit(e.what()), true);
    return {};
  }
  QString result;
  try {
    QLocalSocket socket;
    QString error;
    const QString name = QString::fromLatin1(P::kBridgePipePrefix) + QString::number(bridgePid);
    if (!ipcConnect(&socket, name, qMin(waitMs, 2000), &error)) throw std::runtime_error(error.toStdString());
    GF_Log(QStringLiteral("[TMRFGPBPipeActions.MRFGPBPipeClientConnect] Connected "));
    socket.write(request);
    socket.flush();
    TLineFramer framer(1024 * 1024);
    QElapsedTimer watch;
    watch.start();
    // The bridge's answer is one line, however it is cut on the way.
    while (result.isEmpty() && watch.elapsed() <= waitMs) {
      // Waiting in slices of 50 ms lets the loop look at the clock and the connection again. A
      // slice that times out is harmless: readAll() then gives nothing to the framer.
      socket.waitForReadyRead(50);
      for (const QByteArray& line : framer.append(socket.readAll())) {
        GF_Log(QStringLiteral("[TMRFGPBPipeActions.MRFGPBPipeClientDataIn] ************************  ") +
               QString::fromUtf8(line));
        const auto message = MorvaneJson::parseObject(line);
        if (!message) continue;
        // Lines that are no JSON object or carry another command are passed over and the wait goes
        // on. An empty "cmdln" leaves result empty, so it does not end the wait either.
        if (MorvaneJson::commandWord(*message) != QLatin1String(P::kCommandLine)) continue;
        if (MorvaneJson::member(*message, "cmdln")) result = MorvaneJson::text(*message, "cmdln");
      }
      // A bridge may answer and close at once, so the loop leaves early only when the connection
      // is gone and no bytes are left to read.
      if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0) break;
    }
    socket.disconnectFromServer();
    GF_Log(QStringLiteral("[TMRFGPBPipeActions.MRFGPBPipeClientDisconnect] Disconnected "));
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[GF_SendWakeUpNeo]PipeClient EX ") + QString::fromLocal8Bit(e.what()), true);
    return {};
  }
  return result;
}
