// MorvaneCAsvc: the console agent as far as the main program relies on it. It answers the
// main program's SOAP call PostRemote (namespace "http://MorvaneHS.WindowsService") on
// http://127.0.0.1:<port>/MorvaneHS/service/ and then reads the remote-access state the main
// program left in the "CH" section of "mrch.ini" in the program-data folder. Each call it
// served adds one line to its record: a JSON object with the call and the section's values.
//
// Command line: [-port=<port>] (9600 when not given) [-record=<file>] (default:
// "console_agent_record.txt" in the program-data folder). It listens on the loopback address
// only; a request that is not a PostRemote call gets a SOAP fault and is not recorded.

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

#include "foundation/json_message.h"
#include "foundation/own_ini_file.h"
#include "platform/os/exe_version_record.h"
#include "platform/os/platform_os.h"

MORVANE_EXE_VERSION_RECORD("FileVersion=1.0.0.1\n" "ProductVersion=1.0.0.1\n" "OriginalFileName=MorvaneCAsvc.exe\n"
                           "FileDescription=Morvane Remote console agent\n" "ProductName=Morvane Remote\n"
                           "InternalName=MorvaneCAsvc\n")

namespace {

constexpr quint16 kDefaultPort = 9600;
constexpr const char* kServicePath = "/MorvaneHS/service/";
constexpr const char* kNamespace = "http://MorvaneHS.WindowsService";
constexpr const char* kPostRemoteAction = "http://MorvaneHS.WindowsService/MNHS_Interface/PostRemote";
// A SOAP call of this size is far more than PostRemote needs.
constexpr qsizetype kRequestLimit = 64 * 1024;
const char* const kStateKeys[] = {"CHLN", "CHPI", "CHKA", "CHBS", "CHFP", "CHPV", "CHGA", "SHORTID", "CHCO"};

void logLine(const QString& text) {
  fprintf(stderr, "[MorvaneCAsvc] %s\n", text.toLocal8Bit().constData());
  fflush(stderr);
}

QByteArray soapEnvelope(const QByteArray& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" +
         body + "</s:Body></s:Envelope>";
}

class ConsoleAgent : public QObject {
 public:
  ConsoleAgent(QString recordFile, QString stateFile)
      : recordFile_(std::move(recordFile)), stateFile_(std::move(stateFile)) {
    connect(&server_, &QTcpServer::newConnection, this, &ConsoleAgent::accept);
  }
  bool listen(quint16 port) { return server_.listen(QHostAddress::LocalHost, port); }
  quint16 port() const { return server_.serverPort(); }

 private:
  void accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
      connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        buffers_.remove(socket);
        socket->deleteLater();
      });
    }
  }

  void read(QTcpSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    if (buffer.size() > kRequestLimit) {
      answer(socket, 413, soapFault("request too large"));
      return;
    }
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    qsizetype length = 0;
    QByteArray action;
    for (const QByteArray& raw : lines.mid(1)) {
      const qsizetype colon = raw.indexOf(':');
      if (colon < 0) continue;
      const QByteArray name = raw.left(colon).trimmed().toLower();
      const QByteArray value = raw.mid(colon + 1).trimmed();
      if (name == "content-length") length = value.toLongLong();
      if (name == "soapaction") action = value;
    }
    if (length < 0 || headerEnd + 4 + length > kRequestLimit) {
      answer(socket, 413, soapFault("request too large"));
      return;
    }
    if (buffer.size() < headerEnd + 4 + length) return;  // the body is still coming
    const QByteArray body = buffer.mid(headerEnd + 4, length);
    buffer.clear();
    if (action.startsWith('"') && action.endsWith('"') && action.size() >= 2) action = action.mid(1, action.size() - 2);
    if (requestLine.value(0) != "POST" || requestLine.value(1) != kServicePath) {
      answer(socket, 404, soapFault("no such service"));
      return;
    }
    if (action != kPostRemoteAction || !body.contains("PostRemote") || !body.contains(kNamespace) ||
        !body.contains("<morvane_call>PostRemote</morvane_call>")) {
      logLine("refused a call that is not PostRemote");
      answer(socket, 500, soapFault("unknown operation"));
      return;
    }
    record();
    answer(socket, 200,
           soapEnvelope(QByteArray("<PostRemoteResponse xmlns=\"") + kNamespace +
                        "\"><PostRemoteResult>OK</PostRemoteResult></PostRemoteResponse>"));
  }

  static QByteArray soapFault(const QByteArray& text) {
    return soapEnvelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>" + text + "</faultstring></s:Fault>");
  }

  void answer(QTcpSocket* socket, int status, const QByteArray& body) {
    const QByteArray reason = status == 200 ? "OK" : status == 404 ? "Not Found" : status == 413 ? "Payload Too Large"
                                                                                                  : "Internal Server Error";
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                  "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
  }

  // The state the main program left for the agent, read after its call as the agent does.
  void record() {
    MorvaneJson::Json line = MorvaneJson::command(QStringLiteral("PostRemote"));
    MorvaneJson::Json state = MorvaneJson::Json::object();
    for (const char* key : kStateKeys)
      state[key] = MorvaneJson::toStd(
          ReadIniValue(stateFile_, QStringLiteral("CH"), QString::fromLatin1(key), QString(), true));
    line["CH"] = state;
    QFile f(recordFile_);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
      logLine("cannot write the record " + recordFile_);
      return;
    }
    f.write(MorvaneJson::dump(line) + '\n');
    logLine("PostRemote served");
  }

  QTcpServer server_;
  QString recordFile_;
  QString stateFile_;
  QHash<QTcpSocket*, QByteArray> buffers_;
};

}  // namespace

int main(int argc, char** argv) {
  OS_IgnoreClosedOutput();
  QCoreApplication app(argc, argv);
  quint16 port = kDefaultPort;
  const QString data = PlatformOS().programDataFolder();
  QString recordFile = data + QStringLiteral("console_agent_record.txt");
  for (const QString& argument : app.arguments().mid(1)) {
    if (argument.startsWith(QLatin1String("-port="))) {
      bool ok = false;
      const uint value = argument.mid(6).toUInt(&ok);
      if (!ok || value == 0 || value > 65535) {
        logLine("not a port: " + argument);
        return 2;
      }
      port = quint16(value);
    } else if (argument.startsWith(QLatin1String("-record="))) {
      recordFile = argument.mid(8);
    }
  }
  ConsoleAgent agent(recordFile, data + QStringLiteral("mrch.ini"));
  if (!agent.listen(port)) {
    logLine("cannot listen on 127.0.0.1:" + QString::number(port));
    return 1;
  }
  logLine("listening on 127.0.0.1:" + QString::number(agent.port()));
  return app.exec();
}
