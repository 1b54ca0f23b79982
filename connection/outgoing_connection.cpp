// An outgoing connection: checks, prompts, where-is-host, the remembered password and the
// connection-start job.

#include "connection/outgoing_connection.h"

#include "cloud/cloud_globals.h"
#include "connection/connection_globals.h"
#include "foundation/clock.h"
#include "foundation/crypto_helpers.h"
#include "foundation/remote_id_rules.h"
#include "foundation/string_helpers.h"
#include "foundation/txt_file_log.h"

namespace E = OutgoingErrors;

namespace {

// Both times are milliseconds after which a timed warning closes by itself: 3 s for the refusal of
// a second attempt, 10 s for the report of a failed wait.
constexpr int kAlreadyTryingCloseMs = 3000;
constexpr int kFailureCloseMs = 10000;
// Two hours, counted from the moment the password is stored. Reading it does not prolong it,
// because GetLastHostPwd removes the entry.
constexpr qint64 kRememberSeconds = 7200;
// The stamp carries no time zone, so whoever reads it back has to declare it as UTC again;
// GetLastHostPwd does so.
const char kUtcStamp[] = "yyyyMMddhhmmss";
// Compared with the device word of the where-is-host answer. It selects the start phase in which
// "init" is repeated.
const char kDeviceMobile[] = "IOS";

// Brings typed and passed IDs to one form before they are compared or checked, so that "123 456
// 789" and "123456789" count as the same host.
QString noBlanks(const QString& s) { return RemoveSpaces(s).trimmed(); }

}  // namespace

// The services are kept as references and must outlive this object. The timer factory is not kept:
// it is used once, here, for the single timer that drives tick().
TOutgoingConnection::TOutgoingConnection(const Deps& d)
    : env_(d.env),
      window_(d.window),
      viewers_(d.viewers),
      cloud_(d.cloud),
      linkConnected_(d.linkConnected),
      sendInit_(d.sendInit),
      timer_(d.timers.Create()) {}

// The pending timer callback holds a plain pointer to this object, so it must not fire after
// destruction.
TOutgoingConnection::~TOutgoingConnection() { timer_->Stop(); }

void TOutgoingConnection::log(const QString& line, bool always) const { GF_Log(line, always); }

// Clears the request and its outcome but leaves the invitation's permissions, FromInvite and
// PrevErrorType alone. ConnectToHost stores the permissions just before this call, and
// PrevErrorType must survive into the next round so that the code prompt can tell that the last
// code was refused.
void TOutgoingConnection::ResetNewConnectionParam() {
  TNewConnectionParam& p = GV_NewConnectionParam;
  p.IdTHost.clear();
  p.Password.clear();
  p.Connected = false;
  p.Error = false;
  p.ErrorType.clear();
  p.ErrorDescription.clear();
  p.Warning.clear();
  p.ResponceReceived = false;
  p.Hashed_Password.clear();
  p.Device.clear();
}

// ------------------------------------------------------------------------------ starting

void TOutgoingConnection::ConnectToHost(const QString& HostId, const QString& Pwd, const QString& Hashed_password,
                                        const QString& sender, const QString& AllowFileSharing,
                                        const QString& AllowOnlyVieving, const QString& ShareClipboard,
                                        const QString& NeedApprovation) {
  try {
    // The refusals run in a fixed order: operator token, running attempt, server link, own ID.
    // None of these four sets the in-progress flag, so they can return without clearing it.
    if (!window_.CheckOperatorToken()) {
      window_.ShowIdError(env_.Translate(
          QStringLiteral("Unable to connect because you did not provide the OTP (your account is protected by 2FA).")));
      return;
    }
    // A running attempt keeps its request untouched: the refusal comes before anything is reset.
    if (GV_ConnectionInProgress.load()) {
      window_.ShowTimedWarning(env_.Translate(QStringLiteral("You are already trying to connect with a device, please wait")),
                               kAlreadyTryingCloseMs);
      return;
    }
    TNewConnectionParam& p = GV_NewConnectionParam;
    // The four permissions are taken over for an invitation alone. For other callers older values
    // may remain in the request, but FromInvite = false keeps PrepareJSONMessage from sending
    // them.
    if (sender == QLatin1String(kSenderInvite)) {
      p.AllowFileSharing = AllowFileSharing;
      p.AllowOnlyVieving = AllowOnlyVieving;
      p.ShareClipboard = ShareClipboard;
      p.NeedApprovation = NeedApprovation;
      p.FromInvite = true;
      log(QStringLiteral("[TPrimaryForm.ConnectToHost] Invite from ") + HostId);
    } else {
      p.FromInvite = false;
    }
    // Must stay below the in-progress check, since the running attempt reads the same global
    // request.
    ResetNewConnectionParam();

    if (!linkConnected_()) {
      window_.ShowWarning(env_.Translate(QStringLiteral("You are not connected with the server")));
      return;
    }
    const QString own = env_.OwnId();
    const QString box = noBlanks(window_.TargetIdText());
    // An empty own ID switches this check off; otherwise an empty ID box would equal it and be
    // reported as a connection with oneself.
    if (!own.isEmpty() && (own == box || own == noBlanks(HostId))) {
      window_.ShowWarning(env_.Translate(QStringLiteral("You cannot connect with yourself")));
      return;
    }
    // From here on the attempt owns the flag, and each way out has to release it: the returns
    // below, an empty password, a cancelled code prompt, a failed check, or endAttempt() once the
    // wait is over. A missed release would refuse later attempts as "already trying".
    GV_ConnectionInProgress = true;
    // A caller that names a host gets that host or a refusal, never the ID box's host.
    const QString target = HostId.trimmed().isEmpty() ? box : noBlanks(HostId);
    if (!GF_IsValidRemoteID(target)) {
      window_.ShowWarning(env_.Translate(QStringLiteral("Invalid ID. Specifies a @1-digit numeric ID"), {QStringLiteral("9")}));
      GV_ConnectionInProgress = false;
      return;
    }
    p.IdTHost = target;
    // A host that already has a viewer gets its window brought forward instead of a second
    // session, and the attempt ends without a password check.
    if (viewers_.HasViewer(target)) {
      viewers_.BringViewerForward(target);
      GV_ConnectionInProgress = false;
      return;
    }
    // A password passed in wins. Without one, a call from the history asks the user, and other
    // callers use the password box. The flag stays set while the prompt is open, so a second
    // request is refused meanwhile.
    if (!Pwd.isEmpty()) {
      withPassword(target, Pwd, Hashed_password, sender);
    } else if (sender == QLatin1String(kSenderHistory)) {
      askPasswordThen(target, Hashed_password, sender);
    } else {
      withPassword(target, window_.PasswordBoxText(), Hashed_password, sender);
    }
  } catch (const std::exception& e) {
    // An exception thrown here must not leave the flag or the busy cursor behind, or the next
    // request would be refused.
    log(QStringLiteral("[TPrimaryForm.ConnectToHost] EX ") + QString::fromUtf8(e.what()), true);
    GV_ConnectionInProgress = false;
    window_.SetBusyCursor(false);
  }
}

void TOutgoingConnection::askPasswordThen(const QString& host, const QString& hashed, const QString& sender) {
  // Taking a new number makes callbacks of earlier prompts and cloud calls stale; each compares
  // its captured number with attempt_ before it touches anything.
  const quint64 attempt = ++attempt_;
  window_.AskPassword(host, [this, attempt, host, hashed, sender](const QString& password) {
    if (attempt != attempt_) return;
    withPassword(host, password, hashed, sender);
  });
}

void TOutgoingConnection::withPassword(const QString& host, const QString& password, const QString& hashed,
                                       const QString& sender) {
  // An empty password ends the attempt without a message. It covers both an empty prompt answer
  // and an empty password box.
  if (password.isEmpty()) {
    GV_ConnectionInProgress = false;
    return;
  }
  window_.SetBusyCursor(true);
  TNewConnectionParam& p = GV_NewConnectionParam;
  // The outcome of an earlier try is wiped before the cloud is asked, because the continuation and
  // later tick() decide from these same fields.
  p.ResponceReceived = false;
  p.Error = false;
  p.SetErrorCode(QString());
  p.ErrorDescription.clear();
  // This first check goes out without a one-time token. If the service demands one,
  // afterWhereIsHost asks for the code and repeats the check with the token.
  InvokeWhereIsHostSocketEndpoint(host, password, hashed, QString(),
                                  [this, host, password, hashed, sender] { afterWhereIsHost(host, password, hashed, sender); });
}

void TOutgoingConnection::InvokeWhereIsHostSocketEndpoint(const QString& host, const QString& password,
                                                          const QString& hashed, const QString& otpToken,
                                                          std::function<void()> then) {
  // The answer is written into GV_NewConnectionParam and `then` reads it from there, so `then`
  // takes no argument. It runs after a failed call as well and has to look at the error fields
  // itself.
  const quint64 attempt = ++attempt_;
  cloud_.WhereIsHost(host, password, hashed, otpToken,
                     [this, attempt, host, password, hashed, then](const TWhereIsHostResult& r) {
                       // A stale answer neither writes the request nor runs its continuation, so
                       // it cannot overwrite what a newer attempt has stored.
                       if (attempt != attempt_) return;
                       TNewConnectionParam& p = GV_NewConnectionParam;
                       // callOk says that the call itself went through, not that the host was
                       // found: the service's own error word is stored in this branch too.
                       if (r.callOk) {
                         p.SetErrorCode(r.errID);
                         p.ErrorDescription = r.errDes;
                         p.Warning = r.warning;
                         p.Hashed_Password = hashed;
                         p.IdTHost = host;
                         p.Password = password;
                         p.Device = r.device;
                         p.Remote_Pc_Guid = r.remotePcGuid;
                         p.Remote_Pc_id = r.remotePcId;
                         p.isOnBook = r.isOnBook == QLatin1String("0");
                       } else {
                         log(QStringLiteral("[TPrimaryForm.InvokeWhereIsHostSocketEndpoint] oWhereIsHost rest_thread.get_result http error: ") +
                                 r.errID + QStringLiteral(" - ") + r.errDes,
                             true);
                         // A failed call without an error word gets a general one, so the log and
                         // the warning still have a type to work with.
                         p.SetErrorCode(r.errID.isEmpty() ? QString::fromLatin1(E::kException) : r.errID);
                         p.ErrorDescription = r.errDes;
                         p.Error = true;
                       }
                       then();
                     });
}

void TOutgoingConnection::afterWhereIsHost(const QString& host, const QString& password, const QString& hashed,
                                           const QString& sender) {
  TNewConnectionParam& p = GV_NewConnectionParam;
  // Only a demand for a one-time code takes the prompt route; success and the other errors go
  // straight to ParseWhereIsHostResponse.
  if (p.ErrorType != QLatin1String(E::kMfaRequired)) {
    ParseWhereIsHostResponse(host, password, hashed);
    window_.SetBusyCursor(false);
    return;
  }
  window_.SetBusyCursor(false);
  const quint64 attempt = ++attempt_;
  // Copied now because the prompt and the token call answer later, when the shared request may
  // hold other values. The copies are handed back to ConnectToHost if the code is refused.
  const QString permissions[4] = {p.AllowFileSharing, p.AllowOnlyVieving, p.ShareClipboard, p.NeedApprovation};
  const bool fromInvite = p.FromInvite;
  // The first argument is true when the previous round ended with a refused code. PrevErrorType
  // carries that over, since ErrorType is cleared at the start of each round.
  window_.AskOtpCode(p.PrevErrorType == QLatin1String(E::kMfaInvalid),
                     [=, this](bool ok, const QString& code) {
                       if (attempt != attempt_) return;
                       // Cancelling, or confirming an empty code, gives up the attempt quietly and
                       // frees the flag for the next one.
                       if (!ok || code.isEmpty()) {
                         GV_ConnectionInProgress = false;
                         return;
                       }
                       // A further number for the token request: if the same prompt reported
                       // twice, the second report would find its own number outdated and be
                       // dropped.
                       const quint64 otpAttempt = ++attempt_;
                       const TNewConnectionParam q = GV_NewConnectionParam;
                       cloud_.OtpToken(code, q.Remote_Pc_id, q.Remote_Pc_Guid, [=, this](const QString& token) {
                         if (otpAttempt != attempt_) return;
                         TNewConnectionParam& r = GV_NewConnectionParam;
                         // An empty token means the code was not accepted. The whole request then
                         // starts again: ConnectToHost, where-is-host, MFA_REQUIRED, and a prompt
                         // that knows the last code failed. The password is passed along, so a
                         // call from the history does not ask for it again.
                         if (token.isEmpty()) {
                           r.ErrorType = QString::fromLatin1(E::kMfaInvalid);
                           r.PrevErrorType = QString::fromLatin1(E::kMfaInvalid);
                           // Has to be cleared before the call below, which would otherwise refuse
                           // its own retry as an attempt already running.
                           GV_ConnectionInProgress = false;
                           // Asked again, with the invitation's permissions kept.
                           ConnectToHost(host, password, hashed, fromInvite ? QString::fromLatin1(kSenderInvite) : sender,
                                         permissions[0], permissions[1], permissions[2], permissions[3]);
                           return;
                         }
                         window_.SetBusyCursor(true);
                         // The answer to the check with the token is taken as final: it goes to
                         // ParseWhereIsHostResponse and not through afterWhereIsHost, so it opens
                         // no further code prompt.
                         InvokeWhereIsHostSocketEndpoint(host, password, hashed, token, [this, host, password, hashed] {
                           ParseWhereIsHostResponse(host, password, hashed);
                           window_.SetBusyCursor(false);
                         });
                       });
                     });
}

QString TOutgoingConnection::WhereIsHostWarning(const QString& errorType, const QString& errorDescription) {
  QString text = QStringLiteral("Generic Server Error. Try again later");
  // The tests run from general to specific and a later match replaces an earlier one. With the
  // type HNOTF and a description containing "(12175)", the user reads that the computer was not
  // found, not the TLS advice.
  if (errorDescription.contains(QLatin1String("(12175)")))
    text = QStringLiteral("You should enable the TLS 1.1 and TLS 1.2 protocols");
  if (errorType == QLatin1String(E::kHostNotFound)) text = QStringLiteral("Target computer not found or incorrect password");
  if (errorType == QLatin1String(E::kMfaInvalid)) text = QStringLiteral("Verification code not valid");
  // The service says why it stops the tries and for how long; a generic text would send the
  // user back to try at once, and each try keeps the block going.
  if (errorType == QLatin1String(E::kBlocked) && !errorDescription.trimmed().isEmpty())
    text = errorDescription.trimmed();
  return text;
}

void TOutgoingConnection::ParseWhereIsHostResponse(const QString& host, const QString& password, const QString& hashed) {
  TNewConnectionParam& p = GV_NewConnectionParam;
  // On success the flag stays set, because the attempt goes on with the wait for the host. On
  // failure the attempt ends here with a warning.
  if (!p.Error) {
    // Forgets an earlier refused code, so that a later connection's first prompt does not open as
    // a repeat.
    p.PrevErrorType.clear();
    InitConnection(p.IdTHost, p.Device);
    window_.ClearPasswordBox();
    // The password is remembered after the service has accepted it; a refused one does not get
    // here.
    SetLastHostPwd(host, password, hashed);
    return;
  }
  log(QStringLiteral("[Mainform.ConnectToHost] ") + p.ErrorType + QStringLiteral(" : ") + p.ErrorDescription);
  window_.ShowWarning(env_.Translate(WhereIsHostWarning(p.ErrorType, p.ErrorDescription)));
  GV_ConnectionInProgress = false;
}

// ------------------------------------------------------------------ remembered password

void TOutgoingConnection::SetLastHostPwd(const QString& host, const QString& password, const QString& hashedFlag) {
  // Just the flag "0" marks a plain password, which is hashed first. With another value the text
  // is kept as given, since it is taken to be a digest already.
  const QString digest = hashedFlag != QLatin1String("0") ? password : SHA256Hex(password);
  CT_lastPswdWithExpire entry;
  entry.pswd = EncryptMachineBound(digest);
  // Stored at 10:00:00 UTC, the entry gets a stamp that ends in 120000.
  entry.date = MorvaneClock::now().toUTC().addSecs(kRememberSeconds).toString(QLatin1String(kUtcStamp));
  // A second entry for the same host replaces the first and starts the two hours anew.
  lastPasswords_.insert(host, entry);
}

QString TOutgoingConnection::GetLastHostPwd(const QString& host) {
  const auto it = lastPasswords_.find(host);
  if (it == lastPasswords_.end()) return QString();
  // Copied before the erase, which invalidates the iterator. Erasing before the expiry test means
  // an expired or unreadable entry goes too, and a second call for the host returns an empty
  // string.
  const CT_lastPswdWithExpire entry = it.value();
  lastPasswords_.erase(it);
  QDateTime expiry = QDateTime::fromString(entry.date, QLatin1String(kUtcStamp));
  // fromString reads the stamp as local time; this relabels it as UTC without shifting the digits.
  // Without it, a computer at UTC+2 would see the entry expire two hours early, that is at once.
  expiry.setTimeSpec(Qt::UTC);
  // The exact second of expiry already counts as expired.
  if (!expiry.isValid() || expiry <= MorvaneClock::now().toUTC()) return QString();
  // What comes back is the text SetLastHostPwd enciphered, a digest for a plain password, so a
  // caller must not treat it as what the user typed.
  return DecryptMachineBound(entry.pswd);
}

// ----------------------------------------------------------------- connection-start job

void TOutgoingConnection::InitConnection(const QString& id, const QString& device) {
  GV_NewConnectionParam.Connected = false;
  // An earlier attempt to the same host may have left its ID here, and the resend phase would then
  // end without a new answer. The abort flag is cleared for the same reason.
  GV_SetLastAnsweringPeer(QString());
  GV_ConnectionAborted = false;
  log(QStringLiteral("[TPrimaryForm.InitConnection] id: ") + id + QStringLiteral(" device: ") + device);
  waitId_ = id;
  waitDevice_ = device;
  // A new number lets a viewer failure of the previous wait lapse, because ViewerFailed compares
  // the two generations.
  ++waitGeneration_;
  startMs_ = MorvaneClock::nowMsSinceEpoch();
  // No real second equals -1, so the first round draws 00:00.
  lastSecondShown_ = -1;
  window_.ShowConnectionProgress(id, [this] { Abort(); });
  log(QStringLiteral("[TTHInitializeConnectionWithHost] : Start"));
  window_.SetBusyCursor(true);
  try {
    GV_SetLastAnsweringPeer(QString());
    log(QStringLiteral("[TTHInitializeConnectionWithHost.Execute] PrimaryForm.Answer ") + id);
    sendInit_(id);
    lastSendMs_ = startMs_;
    // A mobile host gets "init" repeatedly until it reacts; other hosts get it once and go
    // directly to waiting for the answer.
    phase_ = device == QLatin1String(kDeviceMobile) ? Phase::ResendInit : Phase::WaitAnswer;
    phaseStartMs_ = startMs_;
    // The first round runs at once; it fills the progress window and, unless the wait has already
    // ended, starts the timer.
    tick();
  } catch (const std::exception& e) {
    log(QStringLiteral("[TTHInitializeConnectionWithHost] EX ") + QString::fromUtf8(e.what()), true);
    phase_ = Phase::Idle;
    endAttempt();
  }
}

// One round of the wait. The timer is armed again at the very end, so each path that finishes the
// attempt returns before that and the polling stops by itself.
void TOutgoingConnection::tick() {
  if (phase_ == Phase::Idle) return;
  try {
    const qint64 now = MorvaneClock::nowMsSinceEpoch();
    const qint64 second = (now - startMs_) / 1000;
    // With a round about every 30 ms, the window is redrawn when the whole second changes: the
    // rounds at 990 ms and 1020 ms give 0 and 1, so the second one redraws.
    if (second != lastSecondShown_) {
      lastSecondShown_ = second;
      const auto texts = ProgressTexts(env_, waitId_, now - startMs_);
      window_.UpdateConnectionProgress(texts.first, texts.second);
    }
    TNewConnectionParam& p = GV_NewConnectionParam;
    if (phase_ == Phase::ResendInit) {
      // A message from the host, even a refusal, or the user's abort ends the resending. The block
      // below then runs in the same round and judges what has arrived.
      if (GV_LastAnsweringPeer() == waitId_ || GV_ConnectionAborted.load()) {
        phase_ = Phase::WaitAnswer;
        // The limit starts again for the second phase, so a mobile host that reacts late can take
        // almost 60 s for its first sign and another 60 s for its answer.
        phaseStartMs_ = now;
      } else if (now - phaseStartMs_ >= answerLimitMs) {
        // A mobile host that stayed silent for the whole limit is reported as having refused.
        p.ErrorType = QString::fromLatin1(E::kNotAuth);
        p.Error = true;
        finishWait(false, true);
        return;
      } else if (now - lastSendMs_ > resendMs) {
        // The test is strict: with rounds of exactly 30 ms, the repeat goes out at 5010 ms after
        // the last send, not at 5000.
        log(QStringLiteral("[TTHInitializeConnectionWithHost.Execute] PrimaryForm.Answer ") + waitId_);
        sendInit_(waitId_);
        lastSendMs_ = now;
      }
    }
    if (phase_ == Phase::WaitAnswer) {
      // The order decides when several things happened between two rounds: error words first, then
      // the abort, then the answer, then the time limit. A viewer that failed to start thus wins
      // over an answer already noted.
      if (p.ErrorType == QLatin1String(E::kIdNotFound)) {
        log(QStringLiteral("[TTHInitializeConnectionWithHost] : IDNOTFOUND received"));
        finishWait(false, true);
        return;
      }
      if (p.ErrorType == QLatin1String(E::kIdIpNotAllowed) || p.ErrorType == QLatin1String(E::kNoAnswer)) {
        log(QStringLiteral("[TTHInitializeConnectionWithHost] : IDIPNOTALLOWED  received ") + p.ErrorType);
        finishWait(false, true);
        return;
      }
      if (p.ErrorType == QLatin1String(E::kViewerNotStarted)) {
        log(QStringLiteral("[TTHInitializeConnectionWithHost] : the viewer did not start"), true);
        finishWait(false, true);
        return;
      }
      if (GV_ConnectionAborted.load()) {
        finishWait(false, true);
        return;
      }
      if (p.ResponceReceived) {
        finishWait(true, false);
        return;
      }
      // No error word is set here, so StartFailureText falls back to its general "wait a few
      // minutes" text.
      if (now - phaseStartMs_ >= answerLimitMs) {
        finishWait(false, true);
        return;
      }
    }
    timer_->Start(pollMs, [this] { tick(); });
  } catch (const std::exception& e) {
    log(QStringLiteral("[TTHInitializeConnectionWithHost] EX ") + QString::fromUtf8(e.what()), true);
    phase_ = Phase::Idle;
    endAttempt();
  }
}

void TOutgoingConnection::finishWait(bool success, bool error) {
  // Idle comes first, so a late tick() or a message handled from now on finds no wait to act on.
  phase_ = Phase::Idle;
  timer_->Stop();
  TNewConnectionParam& p = GV_NewConnectionParam;
  if (success) log(QStringLiteral("[TTHInitializeConnectionWithHost] Initialized "));
  p.Connected = success;
  p.Error = error;
  // Runs on failure alone and shows the report; it reads p.Error, which therefore has to be set
  // above.
  if (!success) StartConnection();
  endAttempt();
}

QString TOutgoingConnection::StartFailureText(bool aborted, bool error, const QString& errorType) {
  // The user's abort wins over an error word that arrived in the meantime.
  if (aborted) return QStringLiteral("Operation aborted by the user");
  QString text = QStringLiteral("Unable to connect to @1. Please wait a few minutes before you try again");
  // The returned text keeps its "@1"; the caller puts the host's ID there when it translates.
  // Unknown words, and a timeout without one, keep the general text.
  if (error) {
    if (errorType == QLatin1String(E::kIdNotFound)) text = QStringLiteral("Unable to connect to @1. Target computer not found");
    else if (errorType == QLatin1String(E::kNotAuth)) text = QStringLiteral("Unable to connect to @1. The device refused to connect");
    else if (errorType == QLatin1String(E::kIdIpNotAllowed)) text = QStringLiteral("You are not allowed to connect to @1");
    else if (errorType == QLatin1String(E::kNoAnswer))
      text = QStringLiteral("Unable to connect to @1. Nobody answered the connection request on that computer");
    else if (errorType == QLatin1String(E::kViewerNotStarted))
      text = QStringLiteral("Unable to connect to @1. The remote control window could not be started");
  }
  return text;
}

void TOutgoingConnection::StartConnection() {
  const TNewConnectionParam& p = GV_NewConnectionParam;
  const QString text = StartFailureText(GV_ConnectionAborted.load(), p.Error, p.ErrorType);
  log(QStringLiteral("[TTHInitializeConnectionWithHost.StartConnection] ConnectToHost Peer ") + p.IdTHost +
      QStringLiteral(" Err ") + text + QStringLiteral(" ErrorDescription: ") + p.ErrorDescription +
      QStringLiteral(" ErrorType: ") + p.ErrorType);
  window_.SetBusyCursor(false);
  window_.ShowTimedWarning(env_.Translate(text, {p.IdTHost}), kFailureCloseMs);
}

// The common end of a wait, successful or not. Clearing the flag last lets the next ConnectToHost
// in after the window and the cursor are back to normal.
void TOutgoingConnection::endAttempt() {
  window_.CloseConnectionProgress();
  window_.SetBusyCursor(false);
  GV_ConnectionInProgress = false;
}

QPair<QString, QString> TOutgoingConnection::ProgressTexts(IConnectionEnvironment& env, const QString& hostId,
                                                           qint64 elapsedMs) {
  // Fractions of a second are cut off: 75400 ms gives 75 s and is shown as "01:15".
  const qint64 seconds = elapsedMs / 1000;
  const QString clock = QStringLiteral("%1:%2")
                            .arg(seconds / 60, 2, 10, QLatin1Char('0'))
                            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
  return {env.Translate(QStringLiteral("Connection in progress")) + QStringLiteral("..."),
          clock + QStringLiteral(" - ") +
              env.Translate(QStringLiteral("Connection in progress with @1"), {FormatRemoteIdInThrees(hostId)}) +
              QStringLiteral(" ...")};
}

// ------------------------------------------------------------------- what the host says

void TOutgoingConnection::HostAnswered(const QString& from) {
  // Only the host this attempt waits for ends the wait.
  if (!from.isEmpty() && from == GV_NewConnectionParam.IdTHost) GV_NewConnectionParam.ResponceReceived = true;
}

bool TOutgoingConnection::WaitsFor(const QString& from) const {
  // The ID stays in waitId_ after the wait has ended, so the phase is tested as well. The shared
  // request must name the same host too.
  return phase_ != Phase::Idle && !from.isEmpty() && from == waitId_ && from == GV_NewConnectionParam.IdTHost;
}

void TOutgoingConnection::HostRefused(const QString& from, bool unanswered) {
  // Writes the word and nothing else; the running wait finds it at its next round and shows the
  // report. Refusals from other computers are ignored.
  if (!from.isEmpty() && from == GV_NewConnectionParam.IdTHost)
    GV_NewConnectionParam.ErrorType = QString::fromLatin1(unanswered ? E::kNoAnswer : E::kIdIpNotAllowed);
}

void TOutgoingConnection::ViewerNotStarted(const QString& from) {
  // A second report for the same host in the same wait changes nothing.
  if (from.isEmpty() || ViewerFailed(from)) return;
  viewerFailedHost_ = from;
  viewerFailedWait_ = waitGeneration_;
  // Only an attempt that waits for this host starts a viewer for it (WaitsFor), so the wait
  // is still running: it ends at its next round with the report.
  TNewConnectionParam& p = GV_NewConnectionParam;
  if (phase_ == Phase::Idle || from != p.IdTHost) return;
  p.Error = true;
  p.ErrorType = QString::fromLatin1(E::kViewerNotStarted);
}

bool TOutgoingConnection::ViewerFailed(const QString& from) const {
  // Both generations start at 0, but the remembered host is empty then and an empty `from` is
  // ruled out, so nothing counts as failed before the first report.
  return !from.isEmpty() && from == viewerFailedHost_ && viewerFailedWait_ == waitGeneration_;
}

void TOutgoingConnection::GatewayIdNotFound() {
  // The gateway's word names no host: it counts only while an attempt waits for its host.
  if (phase_ == Phase::Idle) return;
  GV_NewConnectionParam.Error = true;
  GV_NewConnectionParam.ErrorType = QString::fromLatin1(E::kIdNotFound);
}

void TOutgoingConnection::Abort() {
  if (phase_ == Phase::Idle) return;
  // Set before tick(), which then ends the wait at once instead of at the next timer round. The
  // window is closed here and again by endAttempt(), so closing it twice has to be harmless.
  GV_ConnectionAborted = true;
  window_.CloseConnectionProgress();
  tick();
}
