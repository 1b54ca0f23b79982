#pragma once
// The connection controller's globals. Written on the user-interface thread; the
// connection-start thread of an outgoing connection reads some of them, so each is guarded by
// one lock (connectionGlobalsLock_ in the .cpp) and handed out as a copy.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "cloud/custom_types.h"
#include "foundation/process_helpers.h"

// Date-time of the last connection activity (a peer message from the gateway, a peer event of
// the session component); invalid when none is known.
QDateTime GV_LastInOutConnectionTime();
void GV_SetLastInOutConnectionTime(const QDateTime& when);

// The video quality the last "init" asked for: 0 none, 1 "VQ_Lower", 2 "VQ_Medium", 3 "VQ_Highest".
int GV_IncomingVideoQuality();
void GV_SetIncomingVideoQuality(int level);

// The ID of the last peer that answered this computer's outgoing connection.
QString GV_LastAnsweringPeer();
void GV_SetLastAnsweringPeer(const QString& id);

// The address books (cloud accounts) that hold this computer.
QList<CT_inAddresBookEl> GV_InAddressBooks();
void GV_SetInAddressBooks(const QList<CT_inAddresBookEl>& books);

// The newest published program version as the gateway reported it.
CT_ProgramVersionInfo GV_LastVersionInfo();
void GV_SetLastVersionInfo(const CT_ProgramVersionInfo& info);

// Chosen by the restart and update code: the background threads were stopped on leaving the
// gateway (every reason but a refresh or a change of server).
bool GV_ThreadsStoppedOnDisconnect();
void GV_SetThreadsStoppedOnDisconnect(bool stopped);

// The ID/IP policy: whether connections are restricted and the allowed IDs and addresses
// (loaded with the other settings).
void GF_SetRestrictedIDIP(bool restricted, const QStringList& allowed);
// True when restriction is off; otherwise only for an ID or address of the list (compared
// without regard to case); false when the list is empty.
bool GF_IsIDOrIPAllowed(const QString& id, const QString& ip);

// Back to the start values (tests).
void GF_ResetConnectionGlobalsForTesting();
