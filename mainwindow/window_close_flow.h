#pragma once
// TWindowCloseFlow: how the main window ends. It answers the window's close query (wait for
// a running task, hide instead of close when the service started the program, ask when
// peers are connected, then leave the gateway and end), replaces the other instances of this
// installation at start, and ends the program from the tray, the service or a session that
// ends. It records how the program was ended, so that the window's creation can stop early
// and the connection controller can tell a close from a hide.
//
// Threads: the flows run on the user-interface thread (CloseFromTaskBar carries itself over
// to it). The state others read while a flow runs is atomic and needs no lock: whether the
// close has begun and the exit code (read by the connection controller's threads), and
// whether a task asked the close to wait (set by the task on the user-interface thread).
//
// The flow is a part of the window it ends (TPrimaryForm owns it and forwards its close
// operations here); it reaches the window's ports and widgets through it.

#include <QString>
#include <QStringList>
#include <atomic>

class TPrimaryForm;

class TWindowCloseFlow {
 public:
  explicit TWindowCloseFlow(TPrimaryForm& form) : form_(form) {}
  TWindowCloseFlow(const TWindowCloseFlow&) = delete;
  TWindowCloseFlow& operator=(const TWindowCloseFlow&) = delete;

  // The window's close query: true when the window may close (the program is then ending).
  bool FormCloseQuery();
  // At start: the other instances of this installation are closed, after asking the user;
  // a no ends this one instead.
  void closeOtherIstancesBeforeStart();
  // The other running instances of this installation (process ids).
  static QStringList OtherInstancesOfThisInstallation();
  // The tray's quit: the close query without peers, else the window to the front and an end.
  void CloseFromTaskBar();
  // Ends the program at once: threads told to stop, the gateway left, the pipe closed.
  void AppTerminate();

  // Ends the process at once / ends the event loop, recording the exit code first.
  void endProcess(int exitCode);
  void quitProgram(int exitCode);

  // The window's creation starts the close state afresh.
  void Reset();
  // A close asked for while a modal flow ran: true once, when the flow ends.
  bool takeCloseRequestedDuringFlow();
  // The close has begun (the program is being ended, not merely hidden).
  bool Closing() const { return closing_.load(); }
  // The code the program was ended with; -1 while it runs.
  int ClosingExitCode() const { return closingExitCode_.load(); }

  // A task that must not be cut off (saving the settings) holds the close while it runs.
  std::atomic<bool> _waitForCloseApp{false};
  bool _Simpleclose = false;
  bool _CloseAllTask = false;

 private:
  TPrimaryForm& form_;
  std::atomic<bool> closing_{false};
  std::atomic<int> closingExitCode_{-1};
  bool closeRequestedDuringFlow_ = false;
};
