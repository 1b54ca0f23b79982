// The main window's operations of the connection controller.

#include "connection/main_window_operations.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include "foundation/account_helpers.h"
#include "foundation/command_line.h"
#include "foundation/elevation.h"
#include "foundation/globals.h"
#include "foundation/string_helpers.h"
#include "foundation/txt_file_log.h"

namespace {
// Carries out the main window's actions: session notes and reports for the cloud, the view of the
// own ID and password, closing a controller's session, and the ways the program ends. Most methods
// collect values from env_ and pass them to window_ or cloud_, with answers arriving through
// callbacks. The ending paths share exitTimer_, so a later Start concerns the same timer as an
// earlier one. AppTerminate does the orderly shutdown, and the elevated restart leads into it once
// the new instance has been started.
constexpr int kTrayQuitWaitMs = 2000;
constexpr int kExitDelayMs = 100;
// A fixed text of seven asterisks, so the display does not reveal the real password's length.
const char kHiddenPassword[] = "*******";
}  // namespace

// The elevation hooks get working defaults here; a test replaces them by assigning the public
// members after construction.
TMainWindowOperations::TMainWindowOperations(const Deps& d)
    : env_(d.env),
      window_(d.window),
      cloud_(d.cloud),
      rtc_(d.rtc),
      terminateAllThread_(d.terminateAllThread),
      disconnectFromGateway_(d.disconnectFromGateway),
      disconnectControl_(d.disconnectControl),
      exitTimer_(d.timers.Create()) {
  isElevated = [] { return WF_IsProcessElevated(); };
  startElevated = [](const QString& program, const QStringList& arguments, const QByteArray& input, QString* error) {
    // pkexec asks for the administrator's consent; the password reaches the new instance on
    // its standard input, never on a command line.
    auto* p = new QProcess(qApp);
    // The process object belongs to qApp and removes itself when the child ends. finished is not
    // emitted for a program that never started, so the failure branch below has to call
    // deleteLater itself.
    QObject::connect(p, &QProcess::finished, p, &QObject::deleteLater);
    p->start(QStringLiteral("pkexec"), QStringList{program} + arguments);
    // Blocks for up to 5 s. Success means that pkexec is running, not that the user has already
    // given consent.
    if (!p->waitForStarted(5000)) {
      if (error) *error = p->errorString();
      p->deleteLater();
      return false;
    }
    p->write(input);
    // Closing the channel lets the child see the end of its input once the password has been
    // written.
    p->closeWriteChannel();
    return true;
  };
  programPath = QCoreApplication::applicationFilePath();
}

// Pending exit callbacks use this object, so the timer is stopped before it is destroyed.
TMainWindowOperations::~TMainWindowOperations() { exitTimer_->Stop(); }

void TMainWindowOperations::log(const QString& line, bool always) const { GF_Log(line, always); }

// done is optional and gets the cloud's result after it has been logged.
void TMainWindowOperations::AddNoteToSession(const QString& id_Session, const QString& note,
                                             std::function<void(bool)> done) {
  cloud_.SetNoteForSession(id_Session, note, [this, id_Session, done](bool ok, const QString& error) {
    if (ok) log(QStringLiteral("[TPrimaryForm.addNoteToSession] note added: ") + id_Session);
    else log(QStringLiteral("[TPrimaryForm.addNoteToSession] note not added: ") + error, true);
    if (done) done(ok);
  });
}

void TMainWindowOperations::SendDisconnectHostToServer(const QString& id_target_host, const QString& IdSession,
                                                       const QString& EffectiveTime) {
  // The completion callback is empty, so the caller never learns whether the report got through.
  cloud_.ControlDisconnectHost(id_target_host, IdSession, EffectiveTime, [] {});
}

void TMainWindowOperations::EnableDisableToggleEnable2FA(int st) {
  window_.HideThreadBar();
  window_.SetTwoFactorSwitch(st, true);
}

void TMainWindowOperations::EnableDisable2FASavedLogin(int st) { window_.SetTwoFactorSavedLoginSwitch(st); }

TOwnIdView TMainWindowOperations::OwnIdAndPasswordView() {
  TOwnIdView v;
  const QString id = env_.OwnId();
  v.idText = id.isEmpty() ? QString() : FormatRemoteIdInThrees(id);
  // Only in mode "A" is the real password shown, together with the refresh button; any other mode
  // shows the asterisks and hides the button.
  const bool generated = env_.HostPasswordMode() == QLatin1String("A");
  v.passwordText = generated ? env_.HostPassword() : QString::fromLatin1(kHiddenPassword);
  v.refreshPasswordVisible = generated;
  return v;
}

void TMainWindowOperations::ShowOwnIdAndPassword() { window_.ShowOwnIdAndPassword(OwnIdAndPasswordView()); }

QString TMainWindowOperations::AppTitle() {
  const QStringList parts = env_.ProgramVersionText().split(QLatin1Char('.'));
  return env_.ProductName() + QLatin1Char(' ') + parts.mid(0, 3).join(QLatin1Char('.'));
}

void TMainWindowOperations::CloseConnection1Click() {
  const QString id = RemoveSpaces(_idControlSelectedinList);
  // Cleared before the question, so an old selection cannot be used twice: a further call without
  // a new right-click finds an empty ID and returns. The answer works with the captured copy.
  _idControlSelectedinList.clear();
  if (id.isEmpty()) return;
  window_.AskYesNo(env_.Translate(QStringLiteral("Control disconnect")),
                   env_.Translate(QStringLiteral("Are you sure you want to close the incoming connection by @1 ?"),
                                  {FormatRemoteIdInThrees(id)}),
                   [this, id](bool yes) {
                     if (yes) disconnectControl_(id, CT_TReasonsToDisconnect::toDisconnect);
                   });
}

void TMainWindowOperations::CloseFromTaskBar() {
  try {
    // Without peers the window closes at once. With peers it comes to the front and the process
    // ends 2 s later, without passing through AppTerminate.
    if (rtc_.CountPeer() == 0) {
      window_.CloseWindow();
      return;
    }
    window_.BringAppToFront();
    exitTimer_->Start(kTrayQuitWaitMs, [this] { window_.EndProcess(0); });
  } catch (const std::exception& e) {
    // The user asked to quit, so the program still ends, but as the failure it is.
    log(QStringLiteral("[CloseFromTaskBar] EX ") + QString::fromUtf8(e.what()), true);
    window_.EndProcess(1);
  }
}

void TMainWindowOperations::AppTerminate() {
  if (terminating_) return;
  // Set before any work, so a call that comes back in through one of the callbacks returns at once
  // and the shutdown runs a single time.
  terminating_ = true;
  try {
    // Set ahead of the steps below, so code that reads the flag while threads and the gateway link
    // are being ended already sees the program closing.
    GV_Closing = true;
    window_.HideWindow();
    terminateAllThread_();
    log(QStringLiteral("[AppTerminate] Disconnect host from gateway"));
    disconnectFromGateway_(CT_TReasonsToDisconnect::toDisconnect);
    log(QStringLiteral("[AppTerminate] Host disconnected"));
    // The controller registry stays until the process ends: a queued handler may still read it.
    window_.ClosePipeBridge();
  } catch (const std::exception& e) {
    // The window is hidden and the link is gone: the process ends all the same.
    log(QStringLiteral("[TFRM_MAINFORM.AppTerminate] error raised, with message : ") + QString::fromUtf8(e.what()), true);
  }
  // Stands outside the try block so that the process also ends when a shutdown step has thrown.
  exitTimer_->Start(kExitDelayMs, [this] { window_.EndProcess(0); });
}

void TMainWindowOperations::RelaunchElevatedToInstallService(std::function<void(int)> done) {
  // An unset isElevated counts as not elevated and leads to the question.
  if (isElevated && isElevated()) {
    if (done) done(1);
    return;
  }
  window_.AskYesNo(env_.Translate(QStringLiteral("Notice")),
                   env_.Translate(QStringLiteral("The program does not have sufficient privileges to perform this operation. Install the service as an administrator?")),
                   [this, done](bool yes) {
                     if (!yes) {
                       if (done) done(0);
                       return;
                     }
                     // The folder is taken from programPath and ends with a slash: "/opt/app/main"
                     // gives "/opt/app/".
                     const QString folder = QFileInfo(programPath).absolutePath() + QLatin1Char('/');
                     const QStringList arguments{QString::fromLatin1(kSwitchInstallService),
                                                 QString::fromLatin1(kPasswordFromStdin),
                                                 GF_InstallerControlValue(folder, 3), GF_InstallerControlValue(folder, 4)};
                     QString error;
                     // The password goes into the input argument, as UTF-8 followed by a newline.
                     // The argument list holds only the kPasswordFromStdin switch, since other
                     // processes can read command lines.
                     if (!startElevated(programPath, arguments, env_.HostPassword().toUtf8() + '\n', &error)) {
                       window_.ShowTimedWarning(
                           env_.Translate(QStringLiteral("Error while running the process with administrator privileges: @1"),
                                          {error}),
                           0);
                       if (done) done(0);
                       return;
                     }
                     // The caller hears the result before the shutdown begins, while the window
                     // and the pipe bridge still exist.
                     if (done) done(2);
                     // AppTerminate starts the same timer again, so the process ends about 200 ms
                     // after this point: 100 ms here and 100 ms there. ClosePipeBridge is called
                     // here and once more in AppTerminate, so it has to accept a second call.
                     exitTimer_->Start(kExitDelayMs, [this] {
                       window_.ClosePipeBridge();
                       AppTerminate();
                     });
                   });
}

void TMainWindowOperations::DosCommandNewLine(const QString& ANewLine, bool entireLine) {
  // Partial output is ignored and a line is logged once it is complete, which avoids repeated
  // fragments of the same line.
  if (entireLine) log(QStringLiteral("[TPrimaryForm.DosCommandNewLine] ") + ANewLine);
}

// Nothing in this class sets the flag back, so commandFinished() stays true after the first
// command has ended.
void TMainWindowOperations::DosCommandTerminated() { commandFinished_ = true; }
