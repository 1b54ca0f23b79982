#pragma once
// Starting programs (as a child that ends with us, or "in a session"), reading the
// version record of our executables, and finding or ending other processes.
// Stateless; any thread may call them. They log through GF_Log and, except where
// said, turn every failure into their result.

#include <QDateTime>
#include <QString>
#include <QStringList>

// A program version as the update check and the process helpers use it.
struct CT_ProgramVersionInfo {
  int Major = 0;
  int Minor = 0;
  int Release = 0;
  int Build = 0;
  int Priority = 0;
  QDateTime Date;
  QString Link;
  bool IsBeta = false;
  QString Sha256;  // SHA-256 of the package at Link as the cloud publishes it; empty when none
};

// The version-record texts of an executable.
struct CT_ExeDetails {
  QString CompanyName;
  QString FileDescription;
  QString FileVersion;
  QString InternalName;
  QString LegalCopyright;
  QString LegalTrademarks;
  QString OriginalFileName;
  QString ProductName;
  QString ProductVersion;
  QString Comments;
  QString PrivateBuild;
  QString SpecialBuild;
  int FileVersionInt = 0;
};

// Exit code reported for a program that still runs when a wait ends.
constexpr int kStillActiveExitCode = 259;

// ---- starting programs ----
// Starts the program in this process's session as its user, tied to this program's
// life. The new process id, 0 on failure.
int PF_RunInteractive(const QString& FileName, const QString& Parameters);
// Starts the program as a child tied to this program's life. 0 with Pid set, or the error code.
int EseguiProcessoEx(const QString& FileName, int& Pid, int ShowCommand, const QString& Parameters);
// Starts the program under another account. Only the account this process runs under
// can be used here; anything else fails with LastError set.
bool PF_RunProcessAsUser(const QString& ApplicationName, const QString& Parameters,
                         const QString& CurrentDirectory, const QString& UserName, const QString& Domain,
                         const QString& Password, int& LastError);
// Runs a command line and waits: WaitSeconds < 0 until it ends, else at most that many
// one-second checks. The exit code, 259 while it still runs, or the error code of the start.
int PF_RunAndWait(const QString& CommandLine, int ShowCommand, int WaitSeconds);

// ---- version information (empty FileName: this program) ----
QString PF_GetFileVersionText(const QString& FileName);
QString PF_GetFileBuildText(const QString& FileName);
CT_ProgramVersionInfo PF_GetProgramVersionInfo(const QString& FileName);
int PF_GetExeVersionNumber(const QString& FileName);
// At least 400 for the main program (major version 4 and later), below for the companions.
int PF_GetExeVersionInt(const QString& FileName);
void PF_GetExeDetails(CT_ExeDetails& Details, const QString& FileName);
QString PF_GetEXEOriginalFileName(int Pid);

// ---- processes ----
int PF_GetAppProcessId();
int PF_GetProcessSessionId(int Pid);
// Raises std::system_error when the process cannot be read.
QString PF_GetProcessImagePath(int Pid);
bool PF_GetProcessUserAndDomain(int Pid, QString& UserName, QString& Domain);
bool PF_processExists(const QString& ExeName, int SessionId);
int PF_GetProcessIdByExeName(const QString& ExeName);
int PF_ProcessIsIncurrentSessionUser(const QString& ExeName);
int PF_ProcessIsIncurrentSessionUserByOriginalFileName(const QString& Text);
bool PF_CheckAltreIstanzeExeByOriginalFileName(int ExceptPid, QStringList& Pids, QStringList& Sessions);
// Raises (through PF_GetProcessImagePath) when a matching process cannot be read.
bool PF_KillProcessesByExeName(int ExceptPid, const QString& ExeName, bool OnlyVersion4);
bool PF_IsChildAppRunningInSameSession(int Pid);
bool PF_IsMyChildProcessRunning(int Pid);

// True when a process's executable name matches ExeName: the name part or the whole
// path, without regard to case; a Windows-style ".exe" on ExeName is ignored.
bool PF_ExeNameMatches(const QString& processExe, const QString& ExeName);
// Splits a command line into program and arguments (double quotes group, no shell).
QStringList PF_SplitCommandLine(const QString& CommandLine);
