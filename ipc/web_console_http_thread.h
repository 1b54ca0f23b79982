#pragma once
// The call that pokes the local console agent: one SOAP request, PostRemote, over plain HTTP
// to the agent's loopback address. The agent reads the remote-access state from the "CH"
// section of "mrch.ini" itself; the callers write that section before they start a call.
//
// Thread: every call runs on a TWEB_CONSOLE_HTTP_THREAD of its own, so neither the
// connection-state thread nor the closing main window waits for the agent. The thread makes
// one request (bounded by the SOAP client's time-out), logs the answer or the failure and
// ends; a self-freeing thread then deletes itself. Two calls may overlap: each has its own
// client and they share nothing.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

// The agent's SOAP interface as this program declares it: the namespace, the encoding, the
// default action of an operation and the element of its result.
namespace MNHS_Interface {
inline constexpr const char* kNamespace = "http://MorvaneHS.WindowsService";
inline constexpr const char* kEncoding = "utf-8";
inline constexpr const char* kActionPattern = "http://MorvaneHS.WindowsService/MNHS_Interface/%operationName%";
inline constexpr const char* kResultSuffix = "Result";
// The one operation the program calls, its parameter and that parameter's value.
inline constexpr const char* kPostRemote = "PostRemote";
inline constexpr const char* kPostRemoteParameter = "morvane_call";
// The agent's address: plain HTTP on the loopback address.
inline constexpr const char* kServiceUrl = "http://127.0.0.1:9600/MorvaneHS/service/";
// The Windows service name of the agent, as the callers check for it.
inline constexpr const char* kServiceName = "MorvaneCAsvc";

QString SoapAction(const QString& operationName);
QString ResultElement(const QString& operationName);
}  // namespace MNHS_Interface

// A failed SOAP call: transport error, HTTP error status, SOAP fault or an unreadable answer.
class ESoapCallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A small SOAP 1.1 client: one method call with named text parameters, posted to the URL,
// whose answer is the text of the method's return element. Used on one thread only.
class TSoapCall {
 public:
  TSoapCall();
  ~TSoapCall();
  TSoapCall(const TSoapCall&) = delete;
  TSoapCall& operator=(const TSoapCall&) = delete;

  // Forgets the method, its parameters and the last request and answer.
  void Reset();
  // "TransferredRequest=on" keeps the text of the sent request; "MethodNamespacePrefix="
  // (empty) writes the method element without a prefix. False for any other setting.
  bool Config(const QString& setting);

  QUrl URL;
  QString MethodURI;  // the namespace of the method element
  QString Method;
  QString ActionURI;  // the SOAPAction header
  int TimeoutMs = 60000;
  void AddParam(const QString& name, const QString& value);

  // Sends the request and waits for the answer; throws ESoapCallError. The result is the text
  // of the return element (Method + "Result"); empty when that element is empty or missing.
  QString SendRequest();

  // The request as sent (only with "TransferredRequest=on").
  QByteArray TransferredRequest() const { return transferredRequest_; }
  // The XML text of the request body for the current method and parameters.
  QByteArray BuildRequest() const;

 private:
  QString methodPrefix_ = QStringLiteral("m");
  bool keepRequest_ = false;
  QList<std::pair<QString, QString>> params_;
  QByteArray transferredRequest_;
};

// Reads the return value out of a SOAP response; throws ESoapCallError for a fault or an
// answer that is not a SOAP envelope.
QString GF_SoapResultOf(const QByteArray& response, const QString& resultElement);

class TWEB_CONSOLE_HTTP_THREAD {
 public:
  // Makes the thread; it starts at once unless CreateSuspend (then Start() starts it). With
  // FreeOnTerminateExecution the object deletes itself when Execute ends: create it with new
  // and do not touch it after the start. agentUrl is the agent's address (tests move it).
  TWEB_CONSOLE_HTTP_THREAD(bool CreateSuspend, bool FreeOnTerminateExecution,
                           const QUrl& agentUrl = QUrl(QString::fromLatin1(MNHS_Interface::kServiceUrl)));
  // Waits for a thread that does not free itself.
  ~TWEB_CONSOLE_HTTP_THREAD();
  TWEB_CONSOLE_HTTP_THREAD(const TWEB_CONSOLE_HTTP_THREAD&) = delete;
  TWEB_CONSOLE_HTTP_THREAD& operator=(const TWEB_CONSOLE_HTTP_THREAD&) = delete;

  void Start();
  // Waits until Execute has ended (not for a self-freeing thread).
  void WaitFor();

  // The call itself, on the calling thread: true with _ResultTXT set when the agent answered.
  bool QueryConsoleAgent();

  // Read after _Terminated is set.
  QString ResultTXT() const;
  QString ResultMessage() const;
  bool Terminated() const { return _Terminated.load(); }

 private:
  void Execute();

  std::unique_ptr<TSoapCall> _SoapCall;  // made on the thread that uses it
  QString _ResultTXT;
  std::atomic<bool> _Terminated{false};
  QString _sResultMessage;

  mutable std::mutex resultLock_;  // guards _ResultTXT and _sResultMessage
  QUrl agentUrl_;
  bool freeOnTerminate_ = false;
  std::mutex threadLock_;  // guards thread_
  std::thread thread_;
};
