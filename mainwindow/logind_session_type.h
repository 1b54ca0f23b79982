#pragma once
// Whether this process's login session is a remote one, as the login manager says: its
// session's "Remote" property (set for a login through a remote-desktop server or a secure
// shell), read with `loginctl show-session`. The multi-user mode's session-type watch asks
// every two seconds; the question runs in the background and the watch reads the last answer,
// so the window never waits for the login manager. Where there is no login session (or no
// loginctl) the process's environment decides, as at start.

#include <QObject>
#include <QProcess>
#include <QString>
#include <atomic>

class TLogindSessionType : public QObject {
 public:
  // `sessionId`: this process's login session (empty: $XDG_SESSION_ID, else the caller's own).
  explicit TLogindSessionType(QString sessionId = {}, QString program = QStringLiteral("loginctl"));
  ~TLogindSessionType() override;

  // Asks now and waits for the answer (bounded); the answer.
  bool QueryNow();
  // Starts a question unless one is running; the answer arrives later.
  void Refresh();
  // The last answer.
  bool IsRemoteSession() const { return remote_.load(); }

  // The answer in the output of `loginctl show-session -p Remote -p Type -p Active`; nothing
  // known (no "Remote=" line) gives `fallback`.
  static bool RemoteOfOutput(const QByteArray& output, bool fallback);

 private:
  QStringList arguments() const;
  void finished();
  QString sessionId_;
  QString program_;
  QProcess process_;
  std::atomic<bool> remote_{false};
  QString lastReport_;
};
