/*
 * Collects the statistics entries of the peer connection and reads the candidate pair in use out
 * of a finished report. Each entry goes both to the full list and to the report being received,
 * under one mutex. The closing entry hands the report to the caller, who can pass it to
 * GF_SelectedCandidatePair, which works on that list alone and takes no lock.
 */
#include "viewer/connection_stats.h"

#include <mutex>

namespace {

std::mutex statsLock;
QList<CT_StatRecord> allStats;       // statsLock
QList<CT_StatRecord> currentReport;  // statsLock

// An absent entry and an entry with an empty value both come back as an empty string.
QString firstValue(const QList<CT_StatRecord>& report, const QString& id, const char* key) {
  for (const CT_StatRecord& r : report)
    if (r.id == id && r.Key == QLatin1String(key)) return r.Value;
  return {};
}

}  // namespace

std::optional<QList<CT_StatRecord>> GF_AddConnectionStat(const CT_StatRecord& record) {
  std::lock_guard<std::mutex> g(statsLock);
  allStats.append(record);
  currentReport.append(record);
  if (record.Key != QLatin1String(kStatsEndOfReportKey)) return std::nullopt;
  // The closing entry was appended above, so it is part of the returned report; the exchange
  // leaves an empty list for the next one.
  return std::exchange(currentReport, {});
}

QList<CT_StatRecord> GV_ConnectionStats() {
  std::lock_guard<std::mutex> g(statsLock);
  return allStats;
}

void GF_ClearConnectionStatsForTesting() {
  std::lock_guard<std::mutex> g(statsLock);
  allStats.clear();
  currentReport.clear();
}

// Follows ids through the report: the selected pair id "P1" leads to its remoteCandidateId "R1",
// whose own entries hold type, address and protocol. A missing local candidate only leaves its
// fields empty.
std::optional<TMRTCWinViewer::TCandidateInfo> GF_SelectedCandidatePair(const QList<CT_StatRecord>& report) {
  QString pair;
  for (const CT_StatRecord& r : report)
    if (r.Key == QLatin1String("selectedCandidatePairId") && !r.Value.isEmpty()) {
      pair = r.Value;
      break;
    }
  if (pair.isEmpty()) return std::nullopt;
  const QString local = firstValue(report, pair, "localCandidateId");
  const QString remote = firstValue(report, pair, "remoteCandidateId");
  TMRTCWinViewer::TCandidateInfo info;
  if (!remote.isEmpty()) {
    info.RemoteCandidateType = firstValue(report, remote, "candidateType");
    info.RemoteCandidateIP = firstValue(report, remote, "ip");
    info.RemoteCandidateProtocol = firstValue(report, remote, "protocol");
  }
  if (!local.isEmpty()) {
    info.LocalCandidateType = firstValue(report, local, "candidateType");
    info.LocalCandidateIP = firstValue(report, local, "ip");
    info.LocalCandidateProtocol = firstValue(report, local, "protocol");
  }
  if (info.RemoteCandidateType.isEmpty()) return std::nullopt;
  return info;
}
