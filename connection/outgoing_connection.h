#pragma once
// An outgoing connection from its request to the host's first answer: the refusals, the
// password and one-time-code prompts, the cloud's where-is-host check, the remembered
// password, and the connection-start job that sends "init" and waits for the host while the
// "connection in progress" window counts the seconds.
//
// One attempt at a time. Everything runs on the user-interface thread: the cloud answers and
// the prompts come back through callbacks, and the connection-start job is a 30 ms timer that
// reads the injected clock, so nothing waits in a nested event loop and the 60 s limits are
// tested without sleeping. The attempt's state lives in GV_NewConnectionParam (the request
// the rest of the program reads) and in this object's flags.

#include <QHash>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "connection/connection_environment.h"
#include "connection/connection_ports.h"
#include "connection/connection_services.h"
#include "connection/gateway_socket.h"

// Error words of an attempt.
namespace OutgoingErrors {
inline constexpr const char* kHostNotFound = "HNOTF";
inline constexpr const char* kMfaRequired = "MFA_REQUIRED";
inline constexpr const char* kMfaInvalid = "MFA_INVALID";
inline constexpr const char* kIdNotFound = "IDNOTFOUND";
inline constexpr const char* kNotAuth = "NOTAUTH";
inline constexpr const char* kIdIpNotAllowed = "IDIPNOTALLOWED ";  // the trailing blank is part of it
inline constexpr const char* kNoAnswer = "NOANSWER";  // refused because nobody answered the host's prompt
inline constexpr const char* kException = "EX: ";
inline constexpr const char* kBlocked = "BLOCKED";  // the service stopped accepting tries for a while
// This computer could not start the viewer for the host that answered.
inline constexpr const char* kViewerNotStarted = "VIEWERNOTSTARTED";
}  // namespace OutgoingErrors

// Callers named by `sender`.
inline constexpr const char* kSenderInvite = "INVITE";
inline constexpr const char* kSenderHistory = "TFRHistory";

class TOutgoingConnection {
 public:
  struct Deps {
    IConnectionEnvironment& env;
    IConnectionWindow& window;
    IViewerPipes& viewers;
    ICloudCalls& cloud;
    IGatewayTimers& timers;
    std::function<bool()> linkConnected;             // the gateway link is Connected
    std::function<void(const QString& id)> sendInit;  // the peer "init" to the host
  };
  explicit TOutgoingConnection(const Deps& deps);
  ~TOutgoingConnection();

  void ConnectToHost(const QString& HostId, const QString& Pwd, const QString& Hashed_password,
                     const QString& sender, const QString& AllowFileSharing = QString(),
                     const QString& AllowOnlyVieving = QString(), const QString& ShareClipboard = QString(),
                     const QString& NeedApprovation = QString());

  // What the gateway and the host say while an attempt waits.
  void HostAnswered(const QString& from);  // any peer message of the host but "init"
  // "notallowed"; unanswered: the host's approval prompt closed with nobody answering.
  void HostRefused(const QString& from, bool unanswered = false);
  void GatewayIdNotFound();                // "IDNOTFOUND"
  // The viewer for `from` could not be started: the attempt that waits for that host ends
  // with a report that says so. Once per attempt; a later message of the same host in the
  // same attempt finds ViewerFailed() true.
  void ViewerNotStarted(const QString& from);
  // True when the viewer for `from` already failed to start in the current attempt.
  bool ViewerFailed(const QString& from) const;
  // The attempt has sent its "init" to `from` and still waits for that host's answer: only
  // then may a message of a host this computer holds no session with start a viewer.
  bool WaitsFor(const QString& from) const;
  // The user's Abort in the progress window.
  void Abort();

  // The remembered password: kept (as its digest, enciphered) for two hours, handed out once.
  void SetLastHostPwd(const QString& host, const QString& password, const QString& hashedFlag);
  QString GetLastHostPwd(const QString& host);

  // Texts of the progress window for `elapsedMs` (title, text).
  static QPair<QString, QString> ProgressTexts(IConnectionEnvironment& env, const QString& hostId, qint64 elapsedMs);
  // The warning for a failed where-is-host.
  static QString WhereIsHostWarning(const QString& errorType, const QString& errorDescription);
  // The report of a failed wait.
  static QString StartFailureText(bool aborted, bool error, const QString& errorType);

  std::atomic<bool> GV_ConnectionInProgress{false};
  std::atomic<bool> GV_ConnectionAborted{false};

  // Timings of the connection-start job.
  int pollMs = 30;
  int answerLimitMs = 60000;
  int resendMs = 5000;

 private:
  void ResetNewConnectionParam();
  void askPasswordThen(const QString& host, const QString& hashed, const QString& sender);
  void withPassword(const QString& host, const QString& password, const QString& hashed, const QString& sender);
  void InvokeWhereIsHostSocketEndpoint(const QString& host, const QString& password, const QString& hashed,
                                       const QString& otpToken, std::function<void()> then);
  void afterWhereIsHost(const QString& host, const QString& password, const QString& hashed, const QString& sender);
  void ParseWhereIsHostResponse(const QString& host, const QString& password, const QString& hashed);
  void InitConnection(const QString& id, const QString& device);
  void tick();
  void finishWait(bool success, bool error);
  void StartConnection();
  void endAttempt();
  void log(const QString& line, bool always = false) const;

  IConnectionEnvironment& env_;
  IConnectionWindow& window_;
  IViewerPipes& viewers_;
  ICloudCalls& cloud_;
  std::function<bool()> linkConnected_;
  std::function<void(const QString&)> sendInit_;
  std::unique_ptr<IGatewayTimer> timer_;
  // The attempt's generation: answers of an older attempt's cloud call are dropped.
  quint64 attempt_ = 0;
  // Counts the waits for a host's answer (InitConnection); the viewer that failed to start,
  // with the wait it failed in.
  quint64 waitGeneration_ = 0;
  QString viewerFailedHost_;
  quint64 viewerFailedWait_ = 0;

  // The connection-start job.
  enum class Phase { Idle, ResendInit, WaitAnswer };
  Phase phase_ = Phase::Idle;
  QString waitId_;
  QString waitDevice_;
  qint64 phaseStartMs_ = 0;
  qint64 startMs_ = 0;
  qint64 lastSendMs_ = 0;
  qint64 lastSecondShown_ = -1;

  struct CT_lastPswdWithExpire {
    QString pswd;  // the digest, enciphered with the machine-bound pass phrase
    QString date;  // expiry in UTC, "yyyyMMddhhmmss"
  };
  QHash<QString, CT_lastPswdWithExpire> lastPasswords_;
};
