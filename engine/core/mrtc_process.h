#pragma once
// Process, session and file-in-use helpers of the engine: the host's input worker, the cursor
// thread, the file transfer and the viewer control ask them about the machine.
//
// On this system:
//  - a session is the logon session the platform layer reports (MORVANE_SESSION_ID in tests);
//  - "in use" and "locked" are seen through advisory locks (flock/fcntl): a file is locked
//    when another holder keeps an exclusive or write lock on it, and in use when any other
//    holder keeps a lock;
//  - the desktop shell that plays the part of Explorer is any of kDesktopShellNames;
//  - there is no secure attention sequence, no token privilege, no 32-bit emulation layer and
//    no winlogon: those routines accept the call, log it and do nothing.
// Nothing here raises; failures become false, 0 or an empty text.

#include <QString>
#include <QStringList>
#include <cstdint>

// Process names that stand for the desktop shell of a graphical session.
extern const char* const kDesktopShellNames[];

bool IsProcessInSession(const QString& name, int32_t session);
// Each value followed by one NUL, then one more NUL at the end.
QString BuildNullSeparatedList(const QStringList& values);
// True when the file cannot be opened for reading, or another holder keeps it exclusively.
bool IsFileLocked(const QString& fileName);
// True when the existing file is held (locked) by another holder; false when it is free,
// missing or cannot be opened for another reason.
bool IsFileInUse(const QString& fileName);
// The program itself.
uint32_t GetAppWindowProcessId();
void EnableAllTokenPrivileges();
// True when the command line carries the switch "-SERVICE" (any case), as a whole switch
// ("-service", "-SERVICE=1"), not as part of another argument's text.
bool IsServiceMode();
bool IsServiceMode(const QStringList& arguments);
uint32_t FindWinlogonPidInSession();
bool LoadWMsgAPI();
void FreeWMsgAPI();
bool IsWow64();
bool SetSoftwareSASGeneration(int32_t value);
bool EnableTcbPrivilege();
// Accepted and logged: nothing on this system waits for the sequence.
bool SendSecureAttentionSequence(bool UseConsoleSession);
// The switch "-Session=Remote" / "-Session=Local" (also "-Session:Remote" or "-Session Remote",
// any case) decides; otherwise a remote desktop session (XRDP_SESSION set) is remote.
bool IsRemoteSession();
bool IsRemoteSession(const QStringList& arguments);
// Whether the interactive desktop can be used, and whether the desktop shell runs in the own
// session.
bool CheckGUIActive(bool& ExplorerRunning);
