#pragma once
// The logon-session events of this process's own login session, read from the login
// manager's signals on the system bus through `gdbus monitor`: the session's lock and unlock,
// and its end. Without a login session or a system bus the window is told why and runs on
// without these events.

#include <QObject>
#include <QProcess>
#include <QString>
#include <functional>

#include "mainwindow/main_window_ports.h"

class TLogindSessionEvents : public QObject, public ISessionEventSource {
 public:
  // `sessionId`: this process's login session (empty: $XDG_SESSION_ID).
  explicit TLogindSessionEvents(QString sessionId = {}, QString monitorProgram = QStringLiteral("gdbus"));
  ~TLogindSessionEvents() override;

  bool Register(std::function<void(int event)> handler, QString* error) override;
  void Unregister() override;

  // The session event a line of the monitor's output stands for, for the session `sessionId`;
  // WTS_NONE when the line is about another session or no event of ours.
  static int EventOfLine(const QString& line, const QString& sessionId);
  // The login manager's object path of a session (its ID escaped as the bus names it).
  static QString SessionObjectPath(const QString& sessionId);

 private:
  void readLines();
  QString sessionId_;
  QString program_;
  QProcess process_;
  QByteArray pending_;
  std::function<void(int)> handler_;
};
