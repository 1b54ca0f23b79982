#pragma once
// The main program's command line: the switches and "@" values it understands, read into the
// start-up state (globals.h) once, before other threads run.
//
// A switch matches a whole argument (compared without regard to case), never a piece of the
// program path or of another argument's value: a description "@DES=Front-Service desk" does
// not make the run look started by the service. Value switches are "-NAME=value" and
// "@NAME=value"; an "@" value may be given unquoted over several arguments and then runs up to
// the next argument that begins with "-" or "@".

#include <QChar>
#include <QString>
#include <QStringList>

// Switch texts.
inline constexpr const char* kSwitchDebugDll = "-DEBUGDLL";
inline constexpr const char* kSwitchService = "-SERVICE";
inline constexpr const char* kSwitchWebSocketLog = "-WBSLOG";
inline constexpr const char* kSwitchDebugMode = "-DEBUGMODE";
inline constexpr const char* kSwitchAutoUpdate = "-AUTOUPDATE";
inline constexpr const char* kSwitchReboot = "-REBOOT";
inline constexpr const char* kSwitchToElevate = "-TOELEVATE";
inline constexpr const char* kSwitchToKill = "-TOKILL";
inline constexpr const char* kSwitchInstallService = "-INSTALLSERVICE";
inline constexpr const char* kSwitchRunAutoUpdate = "-RUNAUTOUPDATE";
inline constexpr const char* kSwitchNoAutoElev = "-NOAUTOELEV";
inline constexpr const char* kSwitchNetNoAutoElev = "-NETNAE";
inline constexpr const char* kSwitchSysNoAutoElev = "-SYSNAE";
inline constexpr const char* kSwitchMultiUser = "-MULTIUSER";
inline constexpr const char* kSwitchChangeInfo = "-CHANGEINFO";

// The process's arguments, argument 0 (the program path) first. Until a caller sets them they
// are read from the operating system.
QStringList GF_CommandLineArguments();
// The main block hands over its arguments (and tests their own).
void GF_SetCommandLineArguments(const QStringList& arguments);

// True when an argument of arguments after the program path (argument 0) is Switch (or Switch
// followed by "=" and a value), compared without regard to case. Every switch test of every
// program goes through here.
bool GF_ArgumentsHaveSwitch(const QStringList& arguments, const QString& Switch);
// GF_ArgumentsHaveSwitch over this process's arguments.
bool GF_CmdLineHasSwitch(const QString& Switch);
// "-SERVICE", read afresh at each call.
bool GF_IsServiceSwitchPresent();
// The value of PartSeparator + Name + ValueSeparator + value; Default when no argument has it.
// The value ends at the next PartSeparator or ValueSeparator; QuoteChar is removed and blanks
// and control characters are trimmed from both ends.
QString GF_GetCmdLineValue(const QString& Name, const QString& Default, bool IgnoreCase,
                           QChar PartSeparator, QChar ValueSeparator, QChar QuoteChar);
// Sets GV_AppFileName and every switch of the start-up state (and GV_DebugMode).
void GF_ReadCommandLineSwitches();

// Raises this process's scheduling priority; logs (forced) when that is not allowed.
void GF_SetPriorityHight();
// True when a debugger (any tracer) is attached to this process.
bool GF_IsRunningUnderDebugger();
