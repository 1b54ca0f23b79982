/*
 * Puts one question to the console agent as a SOAP call over HTTP, on a thread of its own, and
 * keeps the answer or the error text for other threads to read. Execute runs QueryConsoleAgent,
 * which sets up a TSoapCall; SendRequest builds the envelope, posts it, waits for the reply and
 * lets GF_SoapResultOf pick out the result text. Failures below QueryConsoleAgent travel as
 * exceptions and end there. resultLock_ guards the result strings, threadLock_ the thread handle.
 */
#include "ipc/web_console_http_thread.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "foundation/service_control.h"
#include "foundation/txt_file_log.h"

namespace {

// Namespace names are identifiers compared letter by letter, not addresses that are fetched.
// GF_SoapResultOf refuses an envelope in any other namespace, such as that of SOAP 1.2.
constexpr const char* kSoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* kXsdNamespace = "http://www.w3.org/2001/XMLSchema";

const QString kQueryLog = QStringLiteral("[TWEB_CONSOLE_HTTP_THREAD.QueryConsoleAgent] ");

// The text of a fault's faultcode and faultstring; the reader stands on the Fault element.
QString readFault(QXmlStreamReader& xml) {
  QString code;
  QString text;
  while (xml.readNextStartElement()) {
    const QStringView name = xml.name();
    if (name == u"faultcode")
      code = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
    else if (name == u"faultstring")
      text = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
    else
      xml.skipCurrentElement();
  }
  // Both texts go into one arg call, so a "%2" inside the fault code is not taken for a
  // placeholder. A missing element leaves its part empty.
  return QStringLiteral("SOAP fault %1: %2").arg(code, text);
}

}  // namespace

QString MNHS_Interface::SoapAction(const QString& operationName) {
  return QString::fromLatin1(kActionPattern).replace(QLatin1String("%operationName%"), operationName);
}

QString MNHS_Interface::ResultElement(const QString& operationName) {
  return operationName + QLatin1String(kResultSuffix);
}

// ---- TSoapCall ----

TSoapCall::TSoapCall() = default;
TSoapCall::~TSoapCall() = default;

// Has to come before Config and AddParam when a call object is reused: it brings back the prefix
// "m" and drops the old parameters, which would otherwise be sent again. TimeoutMs is left as it
// is.
void TSoapCall::Reset() {
  URL.clear();
  MethodURI.clear();
  Method.clear();
  ActionURI.clear();
  params_.clear();
  transferredRequest_.clear();
  methodPrefix_ = QStringLiteral("m");
  keepRequest_ = false;
}

// Splits at the first "=", so a value may hold more of them. An empty value is valid:
// "MethodNamespacePrefix=" selects the form without a prefix in BuildRequest. False means no "="
// or an unknown name, and nothing has changed then.
bool TSoapCall::Config(const QString& setting) {
  const qsizetype equals = setting.indexOf(u'=');
  if (equals < 0) return false;
  const QString key = setting.left(equals).trimmed();
  const QString value = setting.mid(equals + 1).trimmed();
  if (key.compare(QLatin1String("TransferredRequest"), Qt::CaseInsensitive) == 0) {
    keepRequest_ = value.compare(QLatin1String("on"), Qt::CaseInsensitive) == 0 || value == QLatin1String("1") ||
                   value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    return true;
  }
  if (key.compare(QLatin1String("MethodNamespacePrefix"), Qt::CaseInsensitive) == 0) {
    methodPrefix_ = value;
    return true;
  }
  return false;
}

void TSoapCall::AddParam(const QString& name, const QString& value) { params_.append({name, value}); }

QByteArray TSoapCall::BuildRequest() const {
  QByteArray body;
  QXmlStreamWriter xml(&body);
  xml.writeStartDocument();
  xml.writeNamespace(QString::fromLatin1(kSoapEnvelopeNamespace), QStringLiteral("soap"));
  xml.writeNamespace(QString::fromLatin1(kXsiNamespace), QStringLiteral("xsi"));
  xml.writeNamespace(QString::fromLatin1(kXsdNamespace), QStringLiteral("xsd"));
  xml.writeStartElement(QString::fromLatin1(kSoapEnvelopeNamespace), QStringLiteral("Envelope"));
  xml.writeStartElement(QString::fromLatin1(kSoapEnvelopeNamespace), QStringLiteral("Body"));
  if (methodPrefix_.isEmpty()) {
    // The method's namespace becomes the default one, so the parameters, written without a
    // prefix, sit in it as well.
    xml.writeStartElement(Method);
    xml.writeDefaultNamespace(MethodURI);
    for (const auto& [name, value] : params_) xml.writeTextElement(name, value);
  } else {
    xml.writeNamespace(MethodURI, methodPrefix_);
    xml.writeStartElement(MethodURI, Method);
    // No default namespace is declared in this form, so the parameters belong to none, unlike
    // those of the form above.
    for (const auto& [name, value] : params_) xml.writeTextElement(name, value);
  }
  xml.writeEndElement();  // method
  xml.writeEndElement();  // Body
  xml.writeEndElement();  // Envelope
  xml.writeEndDocument();
  return body;
}

// Walks Envelope, Body, the response element and its children, and returns the text of the first
// child named resultElement. An empty Body or a response without that child gives an empty string;
// a fault, a foreign document or broken XML throws.
QString GF_SoapResultOf(const QByteArray& response, const QString& resultElement) {
  QXmlStreamReader xml(response);
  if (!xml.readNextStartElement() || xml.name() != u"Envelope" ||
      xml.namespaceUri() != QLatin1String(kSoapEnvelopeNamespace))
    throw ESoapCallError("the answer is not a SOAP envelope");
  while (xml.readNextStartElement()) {
    if (xml.name() != u"Body") {
      xml.skipCurrentElement();
      continue;
    }
    // The method's response element, then its return element.
    while (xml.readNextStartElement()) {
      if (xml.name() == u"Fault") throw ESoapCallError(readFault(xml).toStdString());
      while (xml.readNextStartElement()) {
        if (xml.name() == resultElement) return xml.readElementText(QXmlStreamReader::IncludeChildElements);
        xml.skipCurrentElement();
      }
      // readNextStartElement gives false at the end of an element and on broken XML alike;
      // hasError tells them apart, and the breaks lead to the throw below.
      if (xml.hasError()) break;
      return {};
    }
    if (xml.hasError()) break;
    return {};
  }
  if (xml.hasError()) throw ESoapCallError("unreadable SOAP answer: " + xml.errorString().toStdString());
  throw ESoapCallError("the SOAP answer has no body");
}

QString TSoapCall::SendRequest() {
  const QByteArray body = BuildRequest();
  // Stored before sending, so the request can still be looked at when the call fails.
  transferredRequest_ = keepRequest_ ? body : QByteArray();
  QNetworkAccessManager manager;
  // The agent is on this computer; no proxy stands between.
  manager.setProxy(QNetworkProxy::NoProxy);
  QNetworkRequest request(URL);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/xml; charset=utf-8"));
  request.setRawHeader("SOAPAction", '"' + ActionURI.toUtf8() + '"');
  // A redirect is not followed; a 302, say, fails the status test below and is thrown as "HTTP
  // 302" with its reason.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setTransferTimeout(TimeoutMs);
  // Declared after the manager and so destroyed before it, which keeps the manager from deleting
  // the same reply as its child.
  std::unique_ptr<QNetworkReply> reply(manager.post(request, body));
  QEventLoop loop;
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // If the reply had already finished, its signal would not come again and the loop would never
  // end.
  if (!reply->isFinished()) loop.exec();
  const QByteArray answer = reply->readAll();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply->error() != QNetworkReply::NoError || status != 200) {
    // A fault travels with status 500; its text says more than the status.
    if (status == 500) GF_SoapResultOf(answer, MNHS_Interface::ResultElement(Method));
    if (status != 0)
      throw ESoapCallError(QStringLiteral("HTTP %1 %2")
                               .arg(status)
                               .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
                               .toStdString());
    // Status 0 means no HTTP answer came at all, for instance a refused connection, so only the
    // network error's text is left to report.
    throw ESoapCallError(reply->errorString().toStdString());
  }
  return GF_SoapResultOf(answer, MNHS_Interface::ResultElement(Method));
}

// ---- TWEB_CONSOLE_HTTP_THREAD ----

TWEB_CONSOLE_HTTP_THREAD::TWEB_CONSOLE_HTTP_THREAD(bool CreateSuspend, bool FreeOnTerminateExecution,
                                                   const QUrl& agentUrl)
    : agentUrl_(agentUrl), freeOnTerminate_(FreeOnTerminateExecution) {
  _Terminated = false;
  // Last step, because Execute may run before the constructor returns. With freeOnTerminate_ the
  // object must come from new, and once started it can delete itself at any moment, so the creator
  // must not rely on the pointer.
  if (!CreateSuspend) Start();
}

TWEB_CONSOLE_HTTP_THREAD::~TWEB_CONSOLE_HTTP_THREAD() {
  // Waits so that the thread cannot outlive the members it uses. A self-deleting object gets here
  // from Execute, on that very thread, and has nothing to wait for.
  if (!freeOnTerminate_) WaitFor();
}

void TWEB_CONSOLE_HTTP_THREAD::Start() {
  std::lock_guard<std::mutex> lock(threadLock_);
  // The handle stays joinable after Execute has ended, so a second Start does nothing until
  // WaitFor has joined the thread.
  if (thread_.joinable()) return;
  thread_ = std::thread([this]() { Execute(); });
}

void TWEB_CONSOLE_HTTP_THREAD::WaitFor() {
  if (freeOnTerminate_) return;
  // Held during the join, which cannot deadlock: Execute takes threadLock_ only when
  // freeOnTerminate_ is set, and then this method has already returned.
  std::lock_guard<std::mutex> lock(threadLock_);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TWEB_CONSOLE_HTTP_THREAD::Execute() {
  QueryConsoleAgent();
  _SoapCall.reset();
  _Terminated = true;
  if (freeOnTerminate_) {
    {
      // Start may still be storing the handle of this very thread.
      std::lock_guard<std::mutex> lock(threadLock_);
      // Destroying a std::thread that is still joinable ends the program, so the handle is let go
      // before the delete.
      thread_.detach();
    }
    // The lock's block has to be closed by now, as the mutex is a member and goes with the object.
    // Nothing may touch a member after this.
    delete this;
  }
}

QString TWEB_CONSOLE_HTTP_THREAD::ResultTXT() const {
  std::lock_guard<std::mutex> lock(resultLock_);
  return _ResultTXT;
}

QString TWEB_CONSOLE_HTTP_THREAD::ResultMessage() const {
  std::lock_guard<std::mutex> lock(resultLock_);
  return _sResultMessage;
}

bool TWEB_CONSOLE_HTTP_THREAD::QueryConsoleAgent() {
  {
    std::lock_guard<std::mutex> lock(resultLock_);
    _ResultTXT.clear();
  }
  // An exception leaving the thread's function would end the program, so the whole call is inside
  // the try, and a failure becomes a message and a false result.
  try {
    if (!_SoapCall) _SoapCall = std::make_unique<TSoapCall>();
    TSoapCall& soap = *_SoapCall;
    soap.Reset();
    soap.Config(QStringLiteral("TransferredRequest=on"));
    soap.Config(QStringLiteral("MethodNamespacePrefix="));
    soap.URL = agentUrl_;
    soap.MethodURI = QString::fromLatin1(MNHS_Interface::kNamespace);
    soap.Method = QString::fromLatin1(MNHS_Interface::kPostRemote);
    soap.ActionURI = MNHS_Interface::SoapAction(soap.Method);
    soap.AddParam(QString::fromLatin1(MNHS_Interface::kPostRemoteParameter),
                  QString::fromLatin1(MNHS_Interface::kPostRemote));
    const QString answer = soap.SendRequest();
    {
      // Held only for the assignment; during the network call readers can still get in, and they
      // see an empty result until the answer is stored.
      std::lock_guard<std::mutex> lock(resultLock_);
      _ResultTXT = answer;
    }
    GF_Log(kQueryLog + QStringLiteral("Result = ") + answer);
    return true;
  } catch (const std::exception& e) {
    QString resultText;
    {
      std::lock_guard<std::mutex> lock(resultLock_);
      _sResultMessage = QString::fromLocal8Bit(e.what());
      resultText = _ResultTXT;
    }
    GF_Log(kQueryLog + QStringLiteral("Exception : ") + QString::fromLocal8Bit(e.what()) + QStringLiteral(" - ") +
               resultText,
           true);
    return false;
  }
}
