#pragma once
// The statistics of the viewer's peer connection: every entry the engine reports is kept
// (GV_ConnectionStats), and at the end of each report the candidate pair in use is read out
// of that report, so the main program can register the session's route with the cloud
// (CONSTAT). The engine ends every report with "selectedCandidatePairChanges".
//
// Thread: the engine reports on its own threads; the list is guarded.

#include <QList>
#include <QString>
#include <optional>

#include "engine/session/win_viewer.h"
#include "viewer/viewer_globals.h"

inline constexpr const char* kStatsEndOfReportKey = "selectedCandidatePairChanges";

// Appends one entry to the process's list and to the report being received; when the entry
// ends a report, returns that report's entries (and starts a new one).
std::optional<QList<CT_StatRecord>> GF_AddConnectionStat(const CT_StatRecord& record);
// A copy of every entry received so far.
QList<CT_StatRecord> GV_ConnectionStats();
void GF_ClearConnectionStatsForTesting();

// The selected pair of one report: its local and remote candidates' type, protocol and
// address; none when the report names no selected pair or the pair's remote type is unknown.
std::optional<TMRTCWinViewer::TCandidateInfo> GF_SelectedCandidatePair(const QList<CT_StatRecord>& report);
