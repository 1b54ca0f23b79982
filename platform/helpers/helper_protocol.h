#pragma once
// What the background service and the system helper speak, shared by both
// programs and their tests.
//
// The service's pipe "remotepipeservice" carries one JSON object per write, key
// "command" first, every value a string, no line terminator:
//   {"command":"CLOSEAREMOTE","pid":"812"}        -> answered {"command":"ACTDONE"}
//   {"command":"MUTLIUSER","state":"1"}             -> answered {"command":"ACTDONE"}
//   {"command":"STARTINSESSION","killpid":"812","session":"1"}
//
// The system helper takes one argument text:
//   +Caller=RPA +ProgramName="<path>" +Session=1 [+PidToKill=812] [+DebugMode=1]
//   +Parameters:'-SYSNAE -TOELEVATE -TOKILL=812'

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace HelperProtocol {

inline constexpr const char* kServicePipeName = "remotepipeservice";
inline constexpr const char* kCommandCloseRemote = "CLOSEAREMOTE";
inline constexpr const char* kCommandMultiUser = "MUTLIUSER";
inline constexpr const char* kCommandStartInSession = "STARTINSESSION";
inline constexpr const char* kReplyDone = "ACTDONE";
inline constexpr const char* kKeyCommand = "command";
inline constexpr const char* kKeyPid = "pid";
inline constexpr const char* kKeyState = "state";
inline constexpr const char* kKeyKillPid = "killpid";
inline constexpr const char* kKeySession = "session";
// The switch the service gives the main programs it starts.
inline constexpr const char* kServiceStartSwitch = "-SERVICE";
// The main program's file name beside the service, unless "rebrname.ini" names another.
inline constexpr const char* kMainProgramName = "MorvaneRemoteIV";
inline constexpr const char* kRebrandNameFile = "rebrname.ini";

// Cuts complete JSON objects off the front of `buffer` (writes arrive without
// terminators and may be split or joined); what is left waits for more bytes.
// Bytes before an object's "{" are dropped.
QList<QByteArray> takeJsonObjects(QByteArray& buffer);

struct SystemHelperArguments {
  bool valid = false;
  QString caller;
  QString programName;
  int session = -1;
  qint64 pidToKill = 0;
  bool debugMode = false;
  QString parameters;  // the text between the single quotes of +Parameters:
  QString error;
};

// Parses the helper's arguments, one "+Name=value" an item; "+Parameters:'" takes
// every item from there on, joined with blanks, up to the last single quote.
SystemHelperArguments parseSystemHelperArguments(const QStringList& argv);
// The same from one command-line text (double quotes group, as a shell would split it).
SystemHelperArguments parseSystemHelperArguments(const QString& text);

}  // namespace HelperProtocol
