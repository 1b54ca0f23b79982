// The console agent call against a scripted agent on 127.0.0.1: the request as the agent
// reads it (byte for byte), the answer taken from its return element, and every way the call
// can fail ending in one exception line without a hang.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "foundation/globals.h"
#include "foundation/txt_file_log.h"
#include "ipc/web_console_http_thread.h"
#include "tests/ipc/ipc_test_support.h"

// GoogleTest finds this through the namespace of its argument, and QString is in the global one,
// so it must stay outside the unnamed namespace below. It makes failed comparisons print readable
// text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using ipctest::pumpUntil;

// One HTTP request as the agent received it.
struct ReceivedRequest {
  QByteArray requestLine;
  QMap<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;
};

// An agent on a free loopback port that answers every request with `response` (raw HTTP),
// or closes the connection without a word when `response` is empty.
class ScriptedAgent {
 public:
  // The handlers run in the event loop of the thread that made the agent, so a test has to pump
  // events for an answer to go out.
  explicit ScriptedAgent(QByteArray response) : response_(std::move(response)) {
    QObject::connect(&server_, &QTcpServer::newConnection, [this]() {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(&server_);
        // TCP may deliver a request in pieces, so each connection collects its own bytes; the
        // handler's copy of the pointer keeps the buffer alive as long as the connection.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer]() {
          buffer->append(socket->readAll());
          const qsizetype end = buffer->indexOf("\r\n\r\n");
          if (end < 0) return;
          ReceivedRequest r;
          const QList<QByteArray> lines = buffer->left(end).split('\n');
          r.requestLine = lines.value(0).trimmed();
          for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) r.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
          }
          const qsizetype length = r.headers.value("content-length").toLongLong();
          // The 4 is the length of the \r\n\r\n that ends the headers: with end at 200 and a
          // length of 50, the request is complete at 254 bytes. Until then the next readyRead
          // carries on. Without a Content-Length the length is 0 and the body stays empty.
          if (buffer->size() < end + 4 + length) return;
          r.body = buffer->mid(end + 4, length);
          received.append(r);
          if (!response_.isEmpty()) socket->write(response_);
          // Closes only after the bytes written above have gone out, so the answer is not cut
          // short.
          socket->disconnectFromHost();
        });
      }
    });
    // Port 0 lets the system pick a free one, so test runs side by side don't collide. url() is
    // meaningful only once this has succeeded, which is why tests check ok first.
    ok = server_.listen(QHostAddress::LocalHost, 0);
  }
  QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/MorvaneHS/service/").arg(server_.serverPort())); }

  bool ok = false;
  QList<ReceivedRequest> received;

 private:
  QByteArray response_;
  // Declared after response_ and received, so it is destroyed before them, and its child sockets
  // with it, while the data their handlers use still exists.
  QTcpServer server_;
};

QByteArray httpAnswer(int status, const QByteArray& reason, const QByteArray& body) {
  return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
         "\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
         QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray envelope(const QByteArray& inner) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<s:Body>" + inner + "</s:Body></s:Envelope>";
}

class ConsoleAgentCall : public ::testing::Test {
 protected:
  // The application object comes first, since the sockets' event handling needs it. The log goes
  // to main.log in this test's own folder, so counts of log lines start from zero each time.
  void SetUp() override {
    ipctest::coreApp();
    ASSERT_TRUE(dir.isValid());
    GV_Log = std::make_unique<TTxtFileLog>(dir.path() + "/main", ".log", false);
    GV_DebugMode = true;
  }
  void TearDown() override {
    GV_DebugMode = false;
    GV_Log.reset();
  }
  // Flushes first so that lines still buffered are in the file; a file that can't be opened reads
  // as an empty log.
  QString log() {
    GV_Log->Flush();
    QFile f(dir.path() + "/main.log");
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
  }
  // One call on a thread the test owns; waits (bounded) while the agent runs on this thread.
  bool call(const QUrl& url, QString* result, QString* message) {
    // Not self-freeing, because the result and the message are read from the object after it ends.
    TWEB_CONSOLE_HTTP_THREAD thread(true, false, url);
    thread.Start();
    // The agent answers from this thread's event loop, so the wait has to pump it; WaitFor() alone
    // would block the very agent the call is waiting for.
    EXPECT_TRUE(pumpUntil([&] { return thread.Terminated(); }));
    thread.WaitFor();
    *result = thread.ResultTXT();
    *message = thread.ResultMessage();
    return message->isEmpty();
  }
  QTemporaryDir dir;
};

TEST_F(ConsoleAgentCall, RequestIsThePostRemoteCallTheAgentExpects) {
  ScriptedAgent agent(httpAnswer(200, "OK", envelope("<PostRemoteResponse xmlns=\"http://MorvaneHS.WindowsService\">"
                                                     "<PostRemoteResult>done</PostRemoteResult></PostRemoteResponse>")));
  ASSERT_TRUE(agent.ok);
  QString result, message;
  EXPECT_TRUE(call(agent.url(), &result, &message)) << message.toStdString();
  // An ASSERT, because first() needs a non-empty list.
  ASSERT_EQ(agent.received.size(), 1);
  const ReceivedRequest& r = agent.received.first();
  EXPECT_EQ(r.requestLine, "POST /MorvaneHS/service/ HTTP/1.1");
  EXPECT_EQ(r.headers.value("soapaction"), "\"http://MorvaneHS.WindowsService/MNHS_Interface/PostRemote\"");
  EXPECT_EQ(r.headers.value("content-type"), "text/xml; charset=utf-8");
  EXPECT_EQ(QString::fromUtf8(r.body),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
            "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
            "<soap:Body><PostRemote xmlns=\"http://MorvaneHS.WindowsService\"><morvane_call>PostRemote</morvane_call>"
            "</PostRemote></soap:Body></soap:Envelope>\n");
  EXPECT_EQ(result, "done");
  EXPECT_TRUE(log().contains("[TWEB_CONSOLE_HTTP_THREAD.QueryConsoleAgent] Result = done"));
}

struct AnswerCase {
  const char* name;
  QByteArray response;  // empty: the agent hangs up without answering
  bool ok;
  const char* result;   // when ok
  const char* message;  // part of the failure's message when not ok
};

class ConsoleAgentAnswer : public ConsoleAgentCall, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ConsoleAgentAnswer, IsTakenFromTheReturnElementOrLoggedAsAnException) {
  const AnswerCase& c = GetParam();
  ScriptedAgent agent(c.response);
  ASSERT_TRUE(agent.ok);
  QString result, message;
  EXPECT_EQ(call(agent.url(), &result, &message), c.ok) << message.toStdString();
  const QString text = log();
  if (c.ok) {
    EXPECT_EQ(result, c.result);
    // The closing \r\n pins the end of the line, so a longer result that merely starts with the
    // expected text does not pass.
    EXPECT_TRUE(text.contains("[TWEB_CONSOLE_HTTP_THREAD.QueryConsoleAgent] Result = " + QString(c.result) + "\r\n"))
        << text.toStdString();
  } else {
    EXPECT_EQ(result, "");
    EXPECT_TRUE(message.contains(c.message)) << message.toStdString();
    // Exactly one line: the log must carry the same message the thread reports, and carry it once.
    EXPECT_EQ(text.count("[TWEB_CONSOLE_HTTP_THREAD.QueryConsoleAgent] Exception : " + message + " - "), 1)
        << text.toStdString();
  }
}

// The prefixed case shows that the answer's namespace prefix may vary and that an escaped
// ampersand arrives as a plain one, giving "1 & 2". The fault case comes with status 500 and
// expects the fault's own text in the message. Case names become part of the test names, so they
// must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleAgentAnswer,
    ::testing::Values(
        AnswerCase{"EmptyReturnElementIsASuccess",
                   httpAnswer(200, "OK", envelope("<PostRemoteResponse xmlns=\"http://MorvaneHS.WindowsService\">"
                                                  "<PostRemoteResult/></PostRemoteResponse>")),
                   true, "", ""},
        AnswerCase{"PrefixedAnswer",
                   httpAnswer(200, "OK", envelope("<a:PostRemoteResponse xmlns:a=\"http://MorvaneHS.WindowsService\">"
                                                  "<a:PostRemoteResult>1 &amp; 2</a:PostRemoteResult></a:PostRemoteResponse>")),
                   true, "1 & 2", ""},
        AnswerCase{"SoapFault",
                   httpAnswer(500, "Internal Server Error",
                              envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>agent busy</faultstring></s:Fault>")),
                   false, "", "agent busy"},
        AnswerCase{"HttpError", httpAnswer(404, "Not Found", ""), false, "", "404"},
        AnswerCase{"NotAnEnvelope", httpAnswer(200, "OK", "hello"), false, "", "SOAP"},
        AnswerCase{"HangUpWithoutAnswer", QByteArray(), false, "", ""}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// Listening briefly and then closing yields a port where nothing should be listening any more. The
// URL is built before close(), after which serverPort() returns 0.
TEST_F(ConsoleAgentCall, AgentNotListeningGivesOneExceptionLine) {
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  const QUrl url(QStringLiteral("http://127.0.0.1:%1/MorvaneHS/service/").arg(probe.serverPort()));
  probe.close();
  QString result, message;
  EXPECT_FALSE(call(url, &result, &message));
  EXPECT_FALSE(message.isEmpty());
  EXPECT_EQ(log().count("[TWEB_CONSOLE_HTTP_THREAD.QueryConsoleAgent] Exception : "), 1);
}

// The state thread's call and the closing window's call at once: each self-freeing thread
// makes its own request and ends on its own.
TEST_F(ConsoleAgentCall, OverlappingSelfFreeingCallsEachReachTheAgent) {
  ScriptedAgent agent(httpAnswer(200, "OK", envelope("<PostRemoteResponse xmlns=\"http://MorvaneHS.WindowsService\">"
                                                     "<PostRemoteResult>ok</PostRemoteResult></PostRemoteResponse>")));
  ASSERT_TRUE(agent.ok);
  new TWEB_CONSOLE_HTTP_THREAD(false, true, agent.url());
  new TWEB_CONSOLE_HTTP_THREAD(false, true, agent.url());
  // The threads free themselves, so the test keeps no pointer to them and sees completion from
  // outside: the agent has both requests and the log both results. Waiting here also keeps the
  // agent alive while the calls need it.
  EXPECT_TRUE(pumpUntil([&] { return agent.received.size() == 2 && log().count("Result = ok") == 2; }));
}

}  // namespace
