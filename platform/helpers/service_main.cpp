// MorvaneRemoteServiceIV: the background service. It serves the pipe
// "remotepipeservice" for the main programs of this user: it ends the instances
// it started (CLOSEAREMOTE, answered ACTDONE), records the multi-user switch
// (MUTLIUSER, answered ACTDONE), and ends one instance to start the main program in a given session
// (STARTINSESSION). Peers of another user are refused on connect.
//
// Command line: [-program=<main program path>]; without it the main program is
// the file beside this one named by "rebrname.ini" in the program-data folder, or
// "MorvaneRemoteIV".

#include "foundation/json_message.h"
#include "platform/helpers/helper_protocol.h"
#include "platform/os/exe_version_record.h"
#include "platform/os/local_pipe_peer.h"
#include "platform/os/platform_os.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSet>

#include <cstdio>

MORVANE_EXE_VERSION_RECORD("FileVersion=1.0.0.1\n" "ProductVersion=1.0.0.1\n"
                           "OriginalFileName=MorvaneRemoteServiceIV.exe\n"
                           "FileDescription=Morvane Remote background service\n"
                           "ProductName=Morvane Remote\n" "InternalName=MorvaneRemoteServiceIV\n")

namespace {

using MorvaneJson::Json;
using namespace HelperProtocol;

void logLine(const QString& text) {
  fprintf(stderr, "[MorvaneRemoteServiceIV] %s\n", text.toLocal8Bit().constData());
  fflush(stderr);
}

// A member's text, its name matched without regard to case as every pipe reader does; a
// number counts as its decimal text.
QString stringValue(const Json& object, const char* key) { return MorvaneJson::text(object, key); }

QByteArray doneReply() { return MorvaneJson::dump(MorvaneJson::command(QString::fromLatin1(kReplyDone))); }

class ServicePipe : public QObject {
 public:
  explicit ServicePipe(const QString& mainProgram) : m_mainProgram(mainProgram) {
    connect(&m_server, &QLocalServer::newConnection, this, &ServicePipe::accept);
  }

  bool listen() { return listenOnLocalPipe(&m_server, kServicePipeName); }

 private:
  void accept() {
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
      uint32_t uid = 0;
      if (!localPipePeerIsTrusted(socket) || !localPipePeerCredentials(socket, &uid, nullptr)) {
        logLine("refused a peer of another user");
        socket->abort();
        socket->deleteLater();
        continue;
      }
      socket->setProperty("peerUid", uint(uid));
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
      connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
        m_buffers.remove(socket);
        socket->deleteLater();
      });
    }
  }

  void read(QLocalSocket* socket) {
    QByteArray& buffer = m_buffers[socket];
    buffer.append(socket->readAll());
    if (buffer.size() > 1024 * 1024) {
      logLine("request too large, connection closed");
      m_buffers.remove(socket);
      socket->abort();
      return;
    }
    for (const QByteArray& text : takeJsonObjects(buffer)) {
      const auto request = MorvaneJson::parseObject(text);
      if (!request) {
        logLine("not a JSON request: " + QString::fromUtf8(text));
        continue;
      }
      handle(socket, *request);
    }
  }

  void handle(QLocalSocket* socket, const Json& request) {
    // The member's name in any case; the word itself only as it is written.
    const QString command = MorvaneJson::commandWord(request);
    const uint32_t peerUid = socket->property("peerUid").toUInt();
    if (command == QLatin1String(kCommandCloseRemote)) {
      const qint64 sender = stringValue(request, kKeyPid).toLongLong();
      for (qint64 pid : QSet<qint64>(m_started)) {
        if (pid != sender && PlatformOS().processExists(pid)) PlatformOS().terminateProcess(pid, nullptr);
        m_started.remove(pid);
      }
      socket->write(doneReply());
      socket->flush();
      logLine("CLOSEAREMOTE from " + QString::number(sender));
    } else if (command == QLatin1String(kCommandMultiUser)) {
      m_multiUser = stringValue(request, kKeyState) == QLatin1String("1");
      logLine(QStringLiteral("MUTLIUSER ") + (m_multiUser ? "1" : "0"));
      // The caller ends itself after a mode change: it waits for this answer first.
      socket->write(doneReply());
      socket->flush();
    } else if (command == QLatin1String(kCommandStartInSession)) {
      startInSession(stringValue(request, kKeyKillPid).toLongLong(), stringValue(request, kKeySession), peerUid);
    } else {
      logLine("unknown command " + command);
    }
  }

  // Ends the instance `killPid` (only a main program of the asking user) and starts
  // the main program in `session`.
  void startInSession(qint64 killPid, const QString& sessionText, uint32_t peerUid) {
    bool ok = false;
    const int session = sessionText.toInt(&ok);
    if (!ok || session < 0) {
      logLine("STARTINSESSION without a valid session");
      return;
    }
    PlatformProcessInfo target;
    if (killPid > 0 && PlatformOS().processInfo(killPid, &target)) {
      const bool ours = (target.uid == peerUid || peerUid == 0) &&
                        QFileInfo(target.exePath).fileName() == QFileInfo(m_mainProgram).fileName();
      if (ours) {
        PlatformOS().killProcess(killPid, nullptr);
      } else {
        logLine("STARTINSESSION: process " + QString::number(killPid) + " is not a main program of the caller");
        return;
      }
    }
    PlatformSpawnRequest request;
    request.program = m_mainProgram;
    request.arguments = {kServiceStartSwitch};
    request.sessionId = session;
    request.tieToCaller = false;
    const PlatformSpawnResult started = PlatformOS().spawn(request);
    if (started.ok()) {
      m_started.insert(started.pid);
      logLine("started " + m_mainProgram + " in session " + QString::number(session) + " as " +
              QString::number(started.pid));
    } else {
      logLine("cannot start " + m_mainProgram + ": " + started.errorText);
    }
  }

  QLocalServer m_server;
  QString m_mainProgram;
  QHash<QLocalSocket*, QByteArray> m_buffers;
  QSet<qint64> m_started;
  bool m_multiUser = false;
};

QString defaultMainProgram() {
  const QString folder = QCoreApplication::applicationDirPath() + '/';
  QFile rebrand(PlatformOS().programDataFolder() + kRebrandNameFile);
  if (rebrand.open(QIODevice::ReadOnly)) {
    const QString name = QFileInfo(QString::fromUtf8(rebrand.readLine()).trimmed()).fileName();
    if (!name.isEmpty()) return folder + name;
  }
  return folder + kMainProgramName;
}

}  // namespace

int main(int argc, char** argv) {
  OS_IgnoreClosedOutput();
  QCoreApplication app(argc, argv);
  QString mainProgram;
  for (const QString& argument : app.arguments().mid(1)) {
    if (argument.startsWith("-program=")) mainProgram = argument.mid(9);
  }
  if (mainProgram.isEmpty()) mainProgram = defaultMainProgram();
  ServicePipe pipe(mainProgram);
  if (!pipe.listen()) {
    logLine("cannot listen on " + PlatformOS().localPipePath(kServicePipeName));
    return 1;
  }
  logLine("listening on " + PlatformOS().localPipePath(kServicePipeName));
  return app.exec();
}
