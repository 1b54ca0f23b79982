#pragma once
// Hand-over to a running instance: a second start of the main program in a session where an
// instance runs wakes that instance, passes on the connection request of its command line and
// ends. Also the request that ends another instance (TERMINATE) and the pipe-bridge pipe,
// through which a start as the user learns which instance the session's bridge belongs to.
//
// Everything here runs on the calling thread during start-up; every wait is bounded by a few
// seconds, so a stuck instance cannot hold the start.

#include <QString>
#include <QStringList>

// Walks the console links among the arguments and sends each valid one as CONNTOHOST to
// processId. logPrefix names the routine in the log lines.
void GF_PassConsoleCommands(qint64 processId, const QStringList& arguments, bool asSystem);

// As the system account: the instance of this program in this session. True when it was woken.
// error: the search for it failed.
bool GF_WakeUpandStartRemoteSessionAsSystem(bool& error);
// As the user: the instance the session's pipe bridge belongs to. True when it was woken.
// error: the bridge's answer could not be read.
bool GF_WakeUpandStartRemoteSessionAsUser(bool& error);

// Each writes one line to the master pipe of processId; true when it was written.
bool GF_SendWakeUpNeo(qint64 processId);
bool GF_SendAutoConnectToHost(qint64 processId, const QString& remoteId, const QString& password);
bool GF_SendCloseToApp(qint64 processId);

// The main program's process id named by a bridge command line ("-pid=<n>", the last such
// switch); -1 when there is none. Throws std::invalid_argument when the number is unreadable.
qint64 GF_PidFromBridgeCommandLine(const QString& commandLine);

// The bridge's command line through its pipe ("MRFGPBpipeipworks" + pid); empty when no answer
// came within waitMs.
QString GF_GetMrfgpbCommandLine(qint64 bridgePid, int waitMs = 2000);

// The time the two hand-over lines may take to be written (the spec's minutes would hold the
// start on a stuck instance); milliseconds.
inline constexpr int kHandOverWriteTimeoutMs = 5000;
