/*
 * Pure decision functions for the address book, history and wake-up code: each takes plain values
 * or a computer record and returns a page range, a set of flags or a display text, and keeps no
 * state between calls. Paging works in two stages: a step moves the requested range when a paging
 * frame is used, then a page function fits that range to the number of items. Ranges are
 * zero-based and include their last item.
 */
#include "mainwindow/address_book_rules.h"

#include <limits>

#include "cloud/address_book_model.h"
#include "foundation/endpoints.h"
#include "foundation/language.h"
#include "foundation/remote_id_rules.h"
#include "foundation/string_helpers.h"

TPageRange AB_PagingStep(TPagingFrameKind kind, TPageRange current) {
  int i = current.index;
  int o = current.offset;
  switch (kind) {
    case TPagingFrameKind::LessGroups:
      o -= 10;
      // Keeps the first page from shrinking below items 0 to 19.
      if (o <= 19) {
        o = 19;
        i = 0;
      }
      // Undoes the uneven first shift of MoreGroups: {19, 59} goes back to {9, 49}, and {9, 49} to
      // {0, 39}.
      if (o == 49) i = 9;
      else if (o < 49) i = 0;
      else i -= 10;
      break;
    case TPagingFrameKind::LessComputers:
      o -= 15;
      if (o <= 15) {
        o = 14;
        i = 0;
      }
      if (o == 59) i = 15;
      else if (o < 59) i = 0;
      else i -= 15;
      break;
    case TPagingFrameKind::MoreGroups:
      o += 10;
      // The window first grows from the top, then slides: {0, 39} becomes {9, 49}, then {19, 59}.
      if (o > 39) i = (i == 0) ? 9 : i + 10;
      break;
    case TPagingFrameKind::MoreComputers:
      o += 15;
      if (o > 44) i += 15;
      break;
  }
  return {i, o};
}

TPageView AB_GroupPage(TPageRange requested, int n) {
  TPageView v;
  v.first = requested.index;
  // With no groups this gives -1, so a loop from first to last runs zero times.
  v.last = requested.offset >= n ? n - 1 : requested.offset;
  v.showLess = v.first > 0;
  v.showMore = requested.offset < n - 1;
  return v;
}

TPageView AB_ComputerPage(TPageRange requested, int n) {
  TPageView v;
  v.first = requested.index;
  v.last = requested.offset >= n ? n - 1 : requested.offset;
  // A range left over from a longer list restarts at the top: {30, 74} with 20 computers shows 0
  // to 19.
  if (v.first > n - 1) v.first = 0;
  v.showLess = v.first > 0;
  v.showMore = v.last < n - 1;
  return v;
}

TComputerTileState AB_ComputerTileState(const TComputer2_0& c, const QString& ownId) {
  TComputerTileState s;
  // This computer never counts as online, so it can't connect to itself; ownId must come without
  // spaces to match.
  s.online = c.Fis_host_connected != 0 && RemoveSpaces(c.Fid_remote) != ownId;
  s.service = s.online && c.Fservice_remote == 1;
  s.canConnect = s.online;
  s.canWake = !s.online && !c.Fmac_address.isEmpty();
  s.hint = !s.online ? LF_TradStr(QStringLiteral("not connected"))
           : s.service ? LF_TradStr(QStringLiteral("connected as service (automatic start)"))
                       : LF_TradStr(QStringLiteral("connected"));
  return s;
}

QString AB_ComputerCountText(int n) {
  return QString::number(n) + (n == 1 ? QStringLiteral(" computer") : QStringLiteral(" computers"));
}

bool AB_ListRowGray(const TComputer2_0& c, const QString& ownId) {
  if (RemoveSpaces(c.Fid_remote) == ownId) return true;
  return c.Fis_host_connected != 1 && c.Fservice_remote != 1;
}

QString AB_ListToolTip(const TComputer2_0& c, const QString& ownId) {
  const QString head = FormatRemoteIdInThrees(c.Fid_remote) + " (" + c.Fname + ") ";
  QString tip;
  // Later tests overwrite earlier ones, so "is you" wins over unattended mode, which wins over
  // connected; if none holds, the tip stays empty.
  if (c.Fis_host_connected == 1) tip = head + LF_TradStr(QStringLiteral("connected"));
  if (c.Fservice_remote == 1) tip = head + LF_TradStr(QStringLiteral("connected in unattended mode"));
  if (RemoveSpaces(c.Fid_remote) == ownId) tip = head + LF_TradStr(QStringLiteral("is you"));
  return tip;
}

QString HI_DisplayName(const QString& alias, const QString& computerName, const QString& id) {
  if (!alias.isEmpty()) return "@" + alias;
  if (!computerName.isEmpty()) return computerName;
  return FormatRemoteIdInThrees(id);
}

QString HI_DurationText(qint64 seconds) {
  int h = 0, m = 0, s = 0;
  // Clamping before the narrowing to int turns a negative duration into "00 s"; 3725 seconds give
  // "01:02.05 h".
  GF_SecondsToHMS(int(qBound<qint64>(qint64(0), seconds, qint64(std::numeric_limits<int>::max()))), h, m, s);
  auto two = [](int v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); };
  if (h >= 1) return two(h) + ":" + two(m) + "." + two(s) + " h";
  if (m >= 1) return two(m) + "." + two(s) + " m";
  return two(s) + " s";
}

QString LC_TileName(const QString& alias, const QString& computerName, const QString& organization,
                    const QString& description) {
  QString name = !alias.isEmpty() ? "@" + alias : computerName;
  if (!organization.isEmpty()) name += " - " + organization;
  if (!description.isEmpty()) name += " - " + description;
  return name;
}

bool WOL_IsLocal(const QString& ownPublicIp, const QString& ownLanIp, const QString& targetPublicIp,
                 const QString& targetLanIp) {
  // Without the empty check, two unknown public addresses would compare equal.
  return !ownPublicIp.isEmpty() && ownPublicIp == targetPublicIp && NF_IsSameSubnet(ownLanIp, targetLanIp);
}
