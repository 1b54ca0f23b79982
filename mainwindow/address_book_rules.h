#pragma once
// The small rules of the address book, the history and the home strip that do not need a
// widget: the paging steps of the tile columns, the visible page of a column, a computer
// tile's state, the history's display texts and the wake-on-LAN choice. Any thread may call
// them.

#include <QString>
#include <QStringList>

class TComputer2_0;

// The four paging frames of the tile columns.
enum class TPagingFrameKind { LessGroups, MoreGroups, LessComputers, MoreComputers };

struct TPageRange {
  int index = 0;   // first list index of the page
  int offset = 0;  // last list index of the page (inclusive)
  bool operator==(const TPageRange&) const = default;
};

// The page after one click on a paging frame that showed `current`. Group pages grow to 20,
// 30, 40 and then slide by 10 holding 41; computer pages grow to 15, 30, 45 and then slide
// by 15 holding 45.
TPageRange AB_PagingStep(TPagingFrameKind kind, TPageRange current);

// What a tile column shows for a page request over n records.
struct TPageView {
  int first = 0;
  int last = -1;  // inclusive; below first when nothing is shown
  bool showLess = false;
  bool showMore = false;
  bool operator==(const TPageView&) const = default;
};
// Groups: the offset is cut to the last record; "more" while the requested offset is before
// the last record, "less" when the page does not start at 0.
TPageView AB_GroupPage(TPageRange requested, int n);
// Computers: an offset past the end is cut, an index past the end restarts at 0.
TPageView AB_ComputerPage(TPageRange requested, int n);

// How one computer tile and its menus look.
struct TComputerTileState {
  bool online = false;      // reported connected and not this computer
  bool service = false;     // online and running as a service
  bool canConnect = false;  // "Connect" of the menus, double click and the details' CONNECT
  bool canWake = false;     // "Wake on lan": offline with at least one MAC address
  QString hint;             // "connected", "connected as service (automatic start)" or "not connected"
};
TComputerTileState AB_ComputerTileState(const TComputer2_0& c, const QString& ownId);
// The group tile's count text: "1 computer", "0 computers", "5 computers".
QString AB_ComputerCountText(int n);
// The computers list's row text colour rule: gray when neither online nor running as a
// service, and gray for this computer.
bool AB_ListRowGray(const TComputer2_0& c, const QString& ownId);
// The computers list's tool tip: later rules replace earlier ones (online, service, this
// computer).
QString AB_ListToolTip(const TComputer2_0& c, const QString& ownId);

// History: "@alias", else the computer name, else the ID in groups of three.
QString HI_DisplayName(const QString& alias, const QString& computerName, const QString& id);
// "hh:mm.ss h", "mm.ss m" or "ss s", each number with at least two digits.
QString HI_DurationText(qint64 seconds);
// The home strip's name: "@alias" or the computer name, then " - " + organisation and
// " - " + description when they are not empty.
QString LC_TileName(const QString& alias, const QString& computerName, const QString& organization,
                    const QString& description);

// Wake-on-LAN: local packets when this computer and the target share the public address and
// the first three parts of their LAN addresses; otherwise the cloud wakes it through another
// client of its network.
bool WOL_IsLocal(const QString& ownPublicIp, const QString& ownLanIp, const QString& targetPublicIp,
                 const QString& targetLanIp);
