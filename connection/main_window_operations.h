#pragma once
// The main window's remaining operations of the connection controller: the paging state of
// the address book, a session note and the end-of-session report for the cloud, the two-factor
// switches, the own ID and password, the close paths (a controller tile's "Close Connection",
// the tray's quit, the immediate termination), the elevated restart that installs the
// background service and the output of the command runner.
//
// Runs on the user-interface thread; the waits (the tray's 2 s, the 100 ms before the end) are
// timers, and the cloud answers through callbacks.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "connection/connection_environment.h"
#include "connection/connection_ports.h"
#include "connection/connection_services.h"
#include "connection/gateway_socket.h"

class TMainWindowOperations {
 public:
  struct Deps {
    IConnectionEnvironment& env;
    IConnectionWindow& window;
    ICloudCalls& cloud;
    IRtcClient& rtc;
    IGatewayTimers& timers;
    std::function<void()> terminateAllThread;
    std::function<bool(CT_TReasonsToDisconnect)> disconnectFromGateway;
    std::function<void(const QString&, CT_TReasonsToDisconnect)> disconnectControl;
  };
  explicit TMainWindowOperations(const Deps& deps);
  ~TMainWindowOperations();

  void SetGroupIndex(int v) { _groupIndex = v; }
  int GetGroupIndex() const { return _groupIndex; }
  void SetGroupOffSet(int v) { _groupOffset = v; }
  int GetGroupOffSet() const { return _groupOffset; }
  void SetComputerIndex(int v) { _computerIndex = v; }
  int GetComputerIndex() const { return _computerIndex; }
  void SetComputerOffSet(int v) { _computerOffset = v; }
  int GetComputerOffSet() const { return _computerOffset; }

  void AddNoteToSession(const QString& id_Session, const QString& note, std::function<void(bool)> done);
  void SendDisconnectHostToServer(const QString& id_target_host, const QString& IdSession, const QString& EffectiveTime);
  void EnableDisableToggleEnable2FA(int st);
  void EnableDisable2FASavedLogin(int st);

  TOwnIdView OwnIdAndPasswordView();
  void ShowOwnIdAndPassword();
  QString AppTitle();

  // The tile's menu: the ID shown on the tile that was right-clicked last.
  QString _idControlSelectedinList;
  void CloseConnection1Click();
  void CloseFromTaskBar();
  void AppTerminate();
  // 1: already elevated (the caller installs), 0: refused or failed, 2: the elevated instance
  // was started and this one ends. `done` gets the result.
  void RelaunchElevatedToInstallService(std::function<void(int)> done);
  void DosCommandNewLine(const QString& ANewLine, bool entireLine);
  void DosCommandTerminated();
  bool commandFinished() const { return commandFinished_; }

  // How an elevated program is started (the password goes to its standard input); tests
  // give their own.
  std::function<bool(const QString& program, const QStringList& arguments, const QByteArray& input,
                      QString* error)>
      startElevated;
  std::function<bool()> isElevated;
  QString programPath;

 private:
  void log(const QString& line, bool always = false) const;

  IConnectionEnvironment& env_;
  IConnectionWindow& window_;
  ICloudCalls& cloud_;
  IRtcClient& rtc_;
  std::function<void()> terminateAllThread_;
  std::function<bool(CT_TReasonsToDisconnect)> disconnectFromGateway_;
  std::function<void(const QString&, CT_TReasonsToDisconnect)> disconnectControl_;
  std::unique_ptr<IGatewayTimer> exitTimer_;
  int _groupIndex = 0;
  int _groupOffset = 0;
  int _computerIndex = 0;
  int _computerOffset = 0;
  bool commandFinished_ = false;
  bool terminating_ = false;
};
