/*
 * Shows a folder or drive listing from another computer as rows of a tree widget, and turns
 * clicks, keys and edits into requests to _DesktopControl. A listing request leaves the rows
 * alone: the answer comes in through UpdateFileList, which stores it and has RefreshColumns
 * rebuild the view. An empty _Directory stands for the drive list, and that test picks the row
 * builder, the column titles and some sort rules. Rows carry their full path, kind and raw sizes
 * in data roles, which selection, renaming and removal work from. AddFile, AddDirToFileBrowser and
 * the two Remove methods patch single rows, provided that the path lies directly in _Directory.
 */
#include "engine/core/file_list_browser.h"

#include "engine/core/file_list_lines.h"
#include "engine/core/mrtc_txt_log.h"
#include "engine/core/mrtc_utils.h"
#include "foundation/clock.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeDatabase>
#include <QThread>

#include <algorithm>

namespace {

// Values of RoleKind. They are compared as text wherever a row's behaviour depends on what it
// stands for.
const QString kKindFile = QStringLiteral("file");
const QString kKindDir = QStringLiteral("dir");
const QString kKindDrive = QStringLiteral("drv");
// Serves as both the label and the RolePath of the parent row. That row's kind is kKindDir, so
// code that must tell it from a real folder compares the path with this.
const QString kUp = QStringLiteral("..");

// A number outside 0 to 6 gives an empty text; addDriveRows passes -1 on purpose when the type
// field is not a number.
QString driveTypeText(int type) {
  switch (type) {
    case 0: return QStringLiteral("unknown");
    case 1: return QStringLiteral("not exists");
    case 2: return QStringLiteral("Removable");
    case 3: return QStringLiteral("Fixed");
    case 4: return QStringLiteral("Remote");
    case 5: return QStringLiteral("CD/DVD-ROM");
    case 6: return QStringLiteral("RAM Disk");
    default: return {};
  }
}

// The letters come in the fixed order A, R, H, S, so equal attributes give equal text and sorting
// by this column groups them. Archive plus Hidden gives "AH".
QString attributeLetters(uint32_t attr) {
  QString s;
  if (attr & FileListAttr::Archive) s += QLatin1Char('A');
  if (attr & FileListAttr::ReadOnly) s += QLatin1Char('R');
  if (attr & FileListAttr::Hidden) s += QLatin1Char('H');
  if (attr & FileListAttr::System) s += QLatin1Char('S');
  return s;
}

QString compactDateText(const QString& value) { return value.isEmpty() ? QString() : FormatCompactDate(value); }

// Case is ignored for ASCII letters only.
int compareTextAsciiNoCase(const QString& a, const QString& b) {
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    ushort ca = a.at(i).unicode(), cb = b.at(i).unicode();
    // Adding 32 turns 'A' (65) into 'a' (97). Other letters, accented ones included, are compared
    // by their UTF-16 value as they stand.
    if (ca >= 'A' && ca <= 'Z') ca = ushort(ca + 32);
    if (cb >= 'A' && cb <= 'Z') cb = ushort(cb + 32);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // When one text is the start of the other, the shorter goes first: "abc" against "ABCD" matches
  // for three characters and yields -1.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Rank of a row before any column is looked at: 0 for "..", 1 for folders and drives, 2 for files.
// The path is tested first because ".." has the kind of a folder.
int groupOf(const QTreeWidgetItem* item) {
  const QString path = item->data(0, TMRTCFilesExplorer::RolePath).toString();
  const QString kind = item->data(0, TMRTCFilesExplorer::RoleKind).toString();
  if (path == kUp) return 0;
  if (kind == kKindFile) return 2;
  return 1;
}

}  // namespace

TMRTCFilesExplorer::TMRTCFilesExplorer(QWidget* AOwner) : QTreeWidget(AOwner) {
  setRootIsDecorated(false);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSortingEnabled(false);  // rows are ordered by applySort, which keeps ".." and folders first
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setUniformRowHeights(true);
  header()->setSectionsClickable(true);
  ensureColumns();
  QFileIconProvider provider;
  // Registration order matters: "*" gets index 0 and "File Folder" index 1, and the row builders
  // fetch both by these numbers. A new icon must be registered after them.
  iconIndex(QStringLiteral("*"), [&] { return provider.icon(QFileIconProvider::File); });
  iconIndex(QStringLiteral("File Folder"), [&] { return provider.icon(QFileIconProvider::Folder); });
  iconIndex(QStringLiteral("Up"), [&] { return QIcon::fromTheme(QStringLiteral("go-up"), provider.icon(QFileIconProvider::Folder)); });
  connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) { onDoubleClicked(item); });
  // Qt emits itemChanged for changes made by code as well as for user edits. Code that alters rows
  // therefore blocks signals, and _filling is a second guard during a rebuild.
  connect(this, &QTreeWidget::itemChanged, this, &TMRTCFilesExplorer::onItemChanged);
  connect(header(), &QHeaderView::sectionClicked, this, &TMRTCFilesExplorer::onHeaderClicked);
}

// Defaulted here, where the log class is a complete type, as the smart pointer in _log needs in
// order to delete it.
TMRTCFilesExplorer::~TMRTCFilesExplorer() = default;

// A forced message gets past _DebugOn but not past _LogActive, so errors are still dropped while
// logging is switched off.
void TMRTCFilesExplorer::log(const QString& text, bool forced) {
  if (_LogActive && _log && (forced || _DebugOn)) _log->Log(text);
}

// The log object is made on the first activation and kept from then on; switching off just clears
// the flag. _LogPath is read at that moment and joined without a separator, so it must be set
// beforehand and end in one.
void TMRTCFilesExplorer::setLogActive(bool value) {
  _LogActive = value;
  if (value && !_log)
    _log = std::make_unique<MRTCTXTLog::TTxtFileLog>(_LogPath + QStringLiteral("MRTCFEx.txt"), QStringLiteral(".log"),
                                                     false);
}

QString TMRTCFilesExplorer::Version() const { return GetFileVersionText(); }

void TMRTCFilesExplorer::setDevice(const QString& value) {
  _Device = value;
  // Just the exact text "MAC" changes the kind of device; other values are stored and leave
  // _KindDevice as it was.
  if (value == QLatin1String("MAC")) _KindDevice = TCKindDevice::MAC;
}

// Safe to apply twice, since a path that already ends in the separator comes back unchanged. An
// empty path becomes the separator alone, which no longer means the drive list, so OneLevelUp and
// CreateNewDirectory test for empty first.
QString TMRTCFilesExplorer::withTrailingSeparator(const QString& path) const {
  return path.endsWith(separator()) ? path : path + separator();
}

// The folder part of a path with its trailing separator ("C:\a\b.txt" -> "C:\a\").
QString TMRTCFilesExplorer::folderPartOf(const QString& path) const {
  if (_KindDevice == TCKindDevice::MAC) return MAC_ExtractFilePath(path);
  // The colon counts as a separator too, so "C:b.txt" gives "C:". With neither character both
  // searches return -1 and the result is empty.
  const int i = int(std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char(':'))));
  return i < 0 ? QString() : path.left(i + 1);
}

void TMRTCFilesExplorer::ensureColumns() {
  // Lets the constructor and each refresh call this freely: once the columns exist, widths changed
  // by the user are kept.
  if (columnCount() == 5) return;
  setColumnCount(5);
  setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Size"), QStringLiteral("Modified"),
                   QStringLiteral("Attr")});
  setColumnWidth(0, 220);
  setColumnWidth(1, 120);
  setColumnWidth(2, 120);
  setColumnWidth(3, 170);
  setColumnWidth(4, 0);
  // The attribute column is hidden but still filled, so setSortColumn(4) can order by it.
  setColumnHidden(4, true);
  headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  headerItem()->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
}

// _iconMap and _icons are parallel lists: the position of a key in the first is the position of
// its icon in the second. make runs just for a key not seen before, which spares a lookup per row.
int TMRTCFilesExplorer::iconIndex(const QString& key, const std::function<QIcon()>& make) {
  const int found = int(_iconMap.indexOf(key));
  if (found >= 0) return found;
  QIcon icon = make();
  if (icon.isNull())
    log(_iconMap.isEmpty() ? QStringLiteral("[LoadDefaultIcons] Unable to retrieve icon from list")
                           : QStringLiteral("[LoadDefaultIcons] Unable to retrieve icon from list."));
  // A null icon is stored as well, which keeps the two lists in step and avoids trying the same
  // key again.
  _iconMap.append(key);
  _icons.append(icon);
  return int(_iconMap.size() - 1);
}

void TMRTCFilesExplorer::UpdateFileList(const QString& Folder, const QStringList& FData) {
  try {
    // Both members must be set before RefreshColumns, which takes its input from them. An empty
    // Folder means that the lines describe drives.
    _lFiles = FData;
    _Directory = Folder;
    log("[UpdateFileList] " + _Directory + ": elements " + QString::number(_lFiles.size()));
    RefreshColumns();
  } catch (const std::exception& e) {
    log("[UpdateFileList] EX " + QString::fromUtf8(e.what()), true);
  }
}

void TMRTCFilesExplorer::RefreshColumns() {
  ensureColumns();
  // Filled in one pass with signals off: no window messages are processed in between, so a
  // second listing cannot arrive halfway through this one.
  _filling = true;
  const QSignalBlocker blocker(this);
  setUpdatesEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Deletes the row objects, so a row pointer kept from before a refresh is no longer valid.
  clear();
  if (!_Directory.isEmpty()) {
    setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Size"), QStringLiteral("Modified"),
                     QStringLiteral("Attr")});
    addFolderRows();
  } else {
    setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Capacity"),
                     QStringLiteral("Free Space"), QStringLiteral("Attr")});
    addDriveRows();
  }
  // Each new listing starts sorted by name, ascending; a column chosen for the previous folder is
  // not carried over.
  _SortColumn = 0;
  _SortDir = sdAscending;
  applySort();
  // Qt keeps override cursors on a stack, so this must pair with the setOverrideCursor call above
  // or the wait cursor stays.
  QApplication::restoreOverrideCursor();
  setUpdatesEnabled(true);
  _filling = false;
}

void TMRTCFilesExplorer::addDriveRows() {
  try {
    for (const QString& line : std::as_const(_lFiles)) {
      const QStringList f = line.split(QLatin1Char('|'));
      // Needs fields 0 to 5: 1 is the drive, 2 the capacity, 3 the free space, 4 the type, 5 the
      // label. With "x|C:|1000|400|3|System" the row reads "System", type "Fixed", path "C:\". A
      // shorter line ends the loop through the exception; rows added before it stay.
      if (f.size() < 6) throw std::runtime_error(("bad drive line: " + line).toStdString());
      bool ok = false;
      const int type = f.at(4).toInt(&ok);
      const qint64 capacity = f.at(2).toLongLong();
      const qint64 freeSpace = f.at(3).toLongLong();
      auto* item = new QTreeWidgetItem();
      item->setText(0, f.at(5));
      item->setText(1, driveTypeText(ok ? type : -1));
      item->setText(2, FormatSizeText(capacity));
      item->setText(3, FormatSizeText(freeSpace));
      item->setData(0, RolePath, f.at(1) + QLatin1Char('\\'));
      item->setData(0, RoleKind, kKindDrive);
      // The raw digits are kept because columns 2 and 3 hold formatted sizes, which compareRows
      // could not order as numbers.
      item->setData(0, RoleBytes, f.at(2));
      item->setData(0, RoleFree, f.at(3));
      item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
      item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
      QFileIconProvider provider;
      // The type field is part of the key, so all drives of type 3 share the icon stored under
      // "*3".
      item->setIcon(0, _icons.value(iconIndex(QStringLiteral("*") + f.at(4),
                                              [&] { return provider.icon(QFileIconProvider::Drive); })));
      addTopLevelItem(item);
    }
  } catch (const std::exception& e) {
    log("[AddDrives] Ex:" + QString::fromUtf8(e.what()), true);
  }
}

// The caller receives an item without a parent and must hand it to the tree, which then owns it.
QTreeWidgetItem* TMRTCFilesExplorer::makeFolderRow(const QString& name, const QString& compactDate, uint32_t attr,
                                                   const QString& path) {
  auto* item = new QTreeWidgetItem();
  item->setText(0, name);
  item->setText(1, QStringLiteral("File Folder"));
  item->setText(3, compactDateText(compactDate));
  item->setText(4, attributeLetters(attr));
  item->setData(0, RolePath, path);
  item->setData(0, RoleKind, kKindDir);
  // Equal sizes make folders tie when sorting by size, so the stable sort leaves them in their
  // former order.
  item->setData(0, RoleBytes, QStringLiteral("0"));
  item->setIcon(0, _icons.value(1));
  item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
  // Items are not editable by default, and keyReleaseEvent checks this flag before it opens the
  // editor.
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  return item;
}

QTreeWidgetItem* TMRTCFilesExplorer::makeFileRow(const QString& name, const QString& sizeField,
                                                 const QString& compactDate, uint32_t attr, const QString& path) {
  auto* item = new QTreeWidgetItem();
  const int dot = int(name.lastIndexOf(QLatin1Char('.')));
  // The extension is what follows the last dot: "a.tar.gz" gives "GZ" and ".profile" gives
  // "PROFILE". A name that is just "." or that ends in a dot gives none and is shown as "File".
  const QString ext = dot > 0 || (dot == 0 && name.size() > 1) ? name.mid(dot + 1).toUpper() : QString();
  bool ok = false;
  const qint64 size = sizeField.toLongLong(&ok);
  item->setText(0, name);
  item->setText(1, ext.isEmpty() ? QStringLiteral("File") : ext + QStringLiteral(" File"));
  // A size that cannot be read is displayed as zero, while RoleBytes below keeps the text as it
  // came.
  item->setText(2, FormatSizeText(ok ? size : 0));
  item->setText(3, compactDateText(compactDate));
  item->setText(4, attributeLetters(attr));
  item->setData(0, RolePath, path);
  item->setData(0, RoleKind, kKindFile);
  item->setData(0, RoleBytes, sizeField);  // kept as sent: a size that is not a number sorts first
  item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
  // The extension is already in upper case, so "a.txt" and "b.TXT" share the key ".TXT" and one
  // icon. Files without an extension use the general icon at index 0.
  const QString key = ext.isEmpty() ? QStringLiteral("*") : QLatin1Char('.') + ext;
  item->setIcon(0, _icons.value(iconIndex(key, [&] {
    // By name only: the file is on the other computer.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    return QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName(), _icons.value(0)));
  })));
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  return item;
}

void TMRTCFilesExplorer::addFolderRows() {
  const QString base = withTrailingSeparator(_Directory);
  // The parent row goes in before any line is read, so an empty folder has it too. It gets no
  // editable flag, hence it cannot be renamed.
  auto* up = new QTreeWidgetItem();
  up->setText(0, kUp);
  up->setText(1, QStringLiteral("Up"));
  up->setData(0, RolePath, kUp);
  up->setData(0, RoleKind, kKindDir);
  up->setData(0, RoleBytes, QStringLiteral("0"));
  up->setIcon(0, _icons.value(1));
  addTopLevelItem(up);
  const int n = int(_lFiles.size());
  for (int i = 0; i < n; ++i) {
    if (OnLoadingFolder) {
      // Queued calls run once control is back in the event loop, so the handler does not run in
      // the middle of the fill. The lambda copies i and n and tests OnLoadingFolder again, as it
      // may have been cleared by then. The handler sees a count from 1 to n.
      QMetaObject::invokeMethod(
          this, [this, i, n] { if (OnLoadingFolder) OnLoadingFolder(this, i + 1, n); }, Qt::QueuedConnection);
    }
    const QString& line = _lFiles.at(i);
    const QStringList f = line.split(QLatin1Char('|'));
    // Fields 1 to 4 are name, date, attributes and size. A line that is too short or has no name
    // ends the fill, and the rows before it stay.
    if (f.size() < 5 || f.at(1).isEmpty()) {
      log("[AddFiles] Err To add file:" + line, true);
      break;
    }
    const QString name = f.at(1);
    bool ok = false;
    const uint32_t attr = f.at(3).toUInt(&ok);
    // Attributes that are not a number count as 0, so the entry becomes a file row with no
    // letters.
    const uint32_t attributes = ok ? attr : 0;
    if (attributes & FileListAttr::Directory)
      addTopLevelItem(makeFolderRow(name, f.at(2), attributes, base + name));
    else
      addTopLevelItem(makeFileRow(name, f.at(4), f.at(2), attributes, base + name));
  }
}

void TMRTCFilesExplorer::setSortColumn(int32_t value) {
  // A negative column switches sorting off: applySort then hides the arrow and leaves the rows in
  // their present order.
  _SortColumn = value;
  applySort();
}

void TMRTCFilesExplorer::setSortDirection(TMRTCSortDirection value) {
  _SortDir = value;
  applySort();
}

void TMRTCFilesExplorer::onHeaderClicked(int section) {
  // Clicking the current column reverses it; another column starts ascending. After a refresh, a
  // first click on "Name" therefore sorts descending.
  if (section == _SortColumn) {
    _SortDir = _SortDir == sdAscending ? sdDescending : sdAscending;
  } else {
    _SortColumn = section;
    _SortDir = sdAscending;
  }
  applySort();
}

int TMRTCFilesExplorer::compareRows(const QTreeWidgetItem* a, const QTreeWidgetItem* b) const {
  const int ga = groupOf(a), gb = groupOf(b);
  // The rank is compared without the direction, which keeps ".." on top and folders above files in
  // a descending sort too.
  if (ga != gb) return ga < gb ? -1 : 1;
  const int dir = _SortDir == sdAscending ? 1 : -1;
  const bool driveList = _Directory.isEmpty();
  // Numbers and dates that cannot be read lead in both directions.
  auto compareNumbers = [dir](bool okA, qint64 va, bool okB, qint64 vb) {
    if (!okA && !okB) return 0;
    if (!okA) return -1;
    if (!okB) return 1;
    // In a descending sort dir is -1, so 5 against 9 returns 1 and the 9 goes first.
    return va == vb ? 0 : (va < vb ? -dir : dir);
  };
  switch (_SortColumn) {
    case 0: {
      // Drives are ordered by their path, not by the label shown, so "C:\" precedes "D:\" whatever
      // they are called.
      const QString ta = driveList ? a->data(0, RolePath).toString() : a->text(0);
      const QString tb = driveList ? b->data(0, RolePath).toString() : b->text(0);
      return dir * compareTextAsciiNoCase(ta, tb);
    }
    case 2: {
      bool okA = false, okB = false;
      // Parsed as a number because text order would put "1000" before "900".
      const qint64 va = a->data(0, RoleBytes).toString().toLongLong(&okA);
      const qint64 vb = b->data(0, RoleBytes).toString().toLongLong(&okB);
      return compareNumbers(okA, va, okB, vb);
    }
    case 3: {
      // Column 3 holds free space in the drive list and the modification date in a folder.
      if (driveList) {
        bool okA = false, okB = false;
        const qint64 va = a->data(0, RoleFree).toString().toLongLong(&okA);
        const qint64 vb = b->data(0, RoleFree).toString().toLongLong(&okB);
        return compareNumbers(okA, va, okB, vb);
      }
      // The date is read back from the displayed text, so this pattern must match what
      // compactDateText produces. If they differ, the dates become invalid and the rows tie. An
      // empty date is invalid as well and goes first.
      const QDateTime da = QDateTime::fromString(a->text(3), QStringLiteral("dd/MM/yyyy hh:mm"));
      const QDateTime db = QDateTime::fromString(b->text(3), QStringLiteral("dd/MM/yyyy hh:mm"));
      return compareNumbers(da.isValid(), da.isValid() ? da.toMSecsSinceEpoch() : 0, db.isValid(),
                            db.isValid() ? db.toMSecsSinceEpoch() : 0);
    }
    default: {
      // Handles Type and Attr as text. The clamp keeps an out-of-range column set from outside
      // inside the tree: 7 is compared as column 4.
      const int col = std::clamp(_SortColumn, 1, 4);
      return dir * compareTextAsciiNoCase(a->text(col), b->text(col));
    }
  }
}

void TMRTCFilesExplorer::applySort() {
  if (_SortColumn < 0) {
    header()->setSortIndicatorShown(false);
    return;
  }
  const QSignalBlocker blocker(this);
  // Rows taken out of the tree belong to this list alone until addTopLevelItems gives them back,
  // so no path between the two may return early.
  QList<QTreeWidgetItem*> rows;
  while (topLevelItemCount() > 0) rows.append(takeTopLevelItem(0));
  try {
    // Stability makes sorts build on each other: after a sort by name, a sort by type keeps the
    // names in order within each type.
    std::stable_sort(rows.begin(), rows.end(),
                     [this](const QTreeWidgetItem* a, const QTreeWidgetItem* b) { return compareRows(a, b) < 0; });
  } catch (const std::exception& e) {
    log("[CompareFiles] Ex:" + QString::fromUtf8(e.what()), true);
  }
  addTopLevelItems(rows);
  header()->setSortIndicatorShown(true);
  header()->setSortIndicator(_SortColumn, _SortDir == sdAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TMRTCFilesExplorer::openFolder(const QString& path) {
  // The folder changes before its listing arrives, so until UpdateFileList runs the old rows are
  // shown while AddFile and RemoveFile already check against the new path.
  _Directory = withTrailingSeparator(path);
  if (_DesktopControl) _DesktopControl->GetFileList(_IdHost, _Directory);
  if (OnDirectoryChange) OnDirectoryChange(this, _Directory);
}

void TMRTCFilesExplorer::onDoubleClicked(QTreeWidgetItem* item) {
  QTreeWidgetItem* selected = currentItem();
  // A selected current row wins over the item passed in, which is used when nothing current is
  // selected.
  if (!selected || !selected->isSelected()) selected = item;
  if (!selected) {
    log(QStringLiteral("[DblClick]:Not Selected"));
    return;
  }
  const QString kind = selected->data(0, RoleKind).toString();
  const QString path = selected->data(0, RolePath).toString();
  if (kind == kKindFile) {
    if (OnFileOpen) OnFileOpen(this, path);
    return;
  }
  // Must be tested before openFolder, which would otherwise request ".." as if it were a folder
  // name. Folders and drives both go on to openFolder.
  if (path == kUp) {
    OneLevelUp();
    return;
  }
  openFolder(path);
}

void TMRTCFilesExplorer::OneLevelUp() {
  // The drive list is the top level, so there is nothing above it.
  if (_Directory.isEmpty()) return;
  QString folder;
  if (_KindDevice == TCKindDevice::PC) {
    const QString dir = withTrailingSeparator(_Directory);
    // A drive root has a colon just before its last separator: in "C:\" that is position 1. Its
    // parent is the drive list, expressed by an empty folder.
    if (dir.size() <= 1 || (dir.size() >= 2 && dir.at(dir.size() - 2) == QLatin1Char(':'))) {
      folder.clear();
    } else {
      // The last separator has to go first, or the search would find it and return the same
      // folder. "C:\a\b\" becomes "C:\a\b", whose last backslash is at 4, and left(5) gives
      // "C:\a\".
      const QString without = dir.left(dir.size() - 1);
      const int i = int(std::max(without.lastIndexOf(QLatin1Char('\\')), without.lastIndexOf(QLatin1Char(':'))));
      folder = i < 0 ? QString() : without.left(i + 1);
    }
  } else {
    folder = MAC_ExtractFilePath(MAC_ExcludeTrailingPathDelimiter(_Directory));
  }
  _Directory = folder;
  if (_DesktopControl) _DesktopControl->GetFileList(_IdHost, folder);
  if (OnDirectoryChange) OnDirectoryChange(this, folder);
}

// Requests a listing without touching _Directory or calling OnDirectoryChange; the view moves when
// UpdateFileList receives the answer.
void TMRTCFilesExplorer::GetDir(const QString& Dir) {
  if (_DesktopControl) _DesktopControl->GetFileList(_IdHost, Dir);
}

// Returns false in the drive list, where there is no folder to create in. True does not report the
// outcome of Makedir, and no row is added here; AddDirToFileBrowser does that.
bool TMRTCFilesExplorer::CreateNewDirectory(const QString& DirName) {
  if (_Directory.isEmpty()) return false;
  const QString path = withTrailingSeparator(_Directory) + DirName;
  if (_DesktopControl) _DesktopControl->Makedir(_IdHost, path);
  return true;
}

// Returns the selection in row order, files as path, bar and size, folders as a dot and the path:
// "C:\a\b.txt|120" and ".C:\a\sub". DeleteSelectedFiles relies on the dot to tell them apart. The
// parent row and drives are left out.
QStringList TMRTCFilesExplorer::SelectedFiles() const {
  QStringList out;
  try {
    for (int i = 0; i < topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = topLevelItem(i);
      if (!item->isSelected()) continue;
      const QString kind = item->data(0, RoleKind).toString();
      const QString path = item->data(0, RolePath).toString();
      if (path == kUp || kind == kKindDrive) continue;
      if (kind == kKindFile) out.append(path + QLatin1Char('|') + item->data(0, RoleBytes).toString());
      else if (kind == kKindDir) out.append(QLatin1Char('.') + path);
    }
  } catch (const std::exception& e) {
    // The cast is needed because log is not a const method.
    const_cast<TMRTCFilesExplorer*>(this)->log("[GetSelectedFiles] Ex: " + QString::fromUtf8(e.what()), true);
  }
  return out;
}

// Counts ".." and drives too, so it can be above zero while SelectedFiles is empty;
// DeleteSelectedFiles therefore checks its list as well.
int32_t TMRTCFilesExplorer::SelectedCount() const { return int32_t(selectedItems().size()); }

void TMRTCFilesExplorer::DeleteSelectedFiles() {
  if (SelectedCount() < 1) return;
  QStringList list;
  for (const QString& entry : SelectedFiles()) {
    if (entry.startsWith(QLatin1Char('.'))) list.append(entry);
    else list.append(entry.left(entry.lastIndexOf(QLatin1Char('|'))));
  }
  if (!_DesktopControl || list.isEmpty()) return;
  if (_KindDevice == TCKindDevice::MAC) _DesktopControl->DeleteFilesOrDirectoryOO(_IdHost, list);
  else _DesktopControl->DeleteFilesOrDirectory(_IdHost, list);
}

QString TMRTCFilesExplorer::GetFileName(const QTreeWidgetItem* Item) const {
  if (!Item) return {};
  const QString kind = Item->data(0, RoleKind).toString();
  if (kind != kKindFile && kind != kKindDir) return {};
  const QString path = Item->data(0, RolePath).toString();
  // ".." is reported when _Directory is longer than three characters, so at "C:\" the result is
  // empty.
  if (path == kUp) return _Directory.size() > 3 ? kUp : QString();
  return path;
}

void TMRTCFilesExplorer::SetFileName(QTreeWidgetItem* Item, const QString& FileName) {
  if (!Item) return;
  const QString kind = Item->data(0, RoleKind).toString();
  if (kind != kKindFile && kind != kKindDir) return;
  const QString old = Item->data(0, RolePath).toString();
  if (old == kUp) return;
  // Replaces just the last part of the stored path: "C:\a\b.txt" with "c.txt" becomes
  // "C:\a\c.txt". The visible text is left to the caller, and FileName must be a bare name.
  Item->setData(0, RolePath, folderPartOf(old) + FileName);
}

void TMRTCFilesExplorer::onItemChanged(QTreeWidgetItem* item, int column) {
  if (_filling || column != 0 || !item) return;
  // The visible text already holds the new name at this point, so the old one has to come from the
  // stored path.
  const QString oldPath = GetFileName(item);
  const QString oldName = oldPath.mid(folderPartOf(oldPath).size());
  QString newName = item->text(0);
  if (newName == oldName) return;
  // The setText and setData calls below would emit itemChanged and enter this method again.
  const QSignalBlocker blocker(this);
  if (!_DesktopControl || oldPath.isEmpty() || oldPath == kUp || _Directory.isEmpty() || newName.isEmpty()) {
    item->setText(0, oldName.isEmpty() ? item->data(0, RolePath).toString() : oldName);  // the edit is dropped
    return;
  }
  // Called while the row still has its old path. oldPath was copied earlier, so SetFileName can
  // overwrite the stored one before the rename request is sent with both.
  if (OnEdited) OnEdited(this, item, newName);
  SetFileName(item, newName);
  const QString newPath = item->data(0, RolePath).toString();
  _DesktopControl->RenameFileOrDir(_IdHost, oldPath, newPath);
  item->setText(0, newName);
}

bool TMRTCFilesExplorer::FileIsInActualFolder(const QString& nf) const {
  // Starts at 1 because row 0 of a folder listing is "..", which applySort keeps on top. Case is
  // ignored here, unlike in findRow.
  for (int i = 1; i < topLevelItemCount(); ++i)
    if (topLevelItem(i)->text(0).compare(nf, Qt::CaseInsensitive) == 0) return true;
  return false;
}

// Exact match, case included; the two Add methods use it to avoid a second row with the same name.
QTreeWidgetItem* TMRTCFilesExplorer::findRow(const QString& name) const {
  for (int i = 0; i < topLevelItemCount(); ++i)
    if (topLevelItem(i)->text(0) == name) return topLevelItem(i);
  return nullptr;
}

void TMRTCFilesExplorer::AddFile(const QString& FileName, int64_t FSize, const QString& FileDate, int32_t Attributes) {
  // The folder part ends in its separator, so _Directory must too, as openFolder leaves it:
  // "C:\a\b.txt" is accepted while "C:\a\" is open. Files from other folders are ignored.
  if (folderPartOf(FileName) != _Directory || _Directory.isEmpty()) return;
  const QString base = FileName.mid(folderPartOf(FileName).size());
  log("[TMRTCFilesExplorer.AddFile]" + FileName + (_KindDevice == TCKindDevice::MAC ? " MAC_ExtractFileName " : " ExtractFileName ") +
      base + " -> " + FileName);
  // A name already listed keeps its row unchanged, with the old size and date.
  if (base.isEmpty() || findRow(base)) return;
  const QSignalBlocker blocker(this);
  const uint32_t attr = uint32_t(Attributes);
  if (attr & FileListAttr::Directory) addTopLevelItem(makeFolderRow(base, FileDate, attr, FileName));
  else addTopLevelItem(makeFileRow(base, QString::number(FSize), FileDate, attr, FileName));
  // New rows are appended at the end, so sorting is what moves them to their place.
  applySort();
}

void TMRTCFilesExplorer::AddDirToFileBrowser(const QString& DirName) {
  try {
    QString trimmed = DirName;
    // Without this, folderPartOf would return the whole path and leave no name. "C:\a\new\" is cut
    // to "C:\a\new", giving the parent "C:\a\" and the name "new".
    if (trimmed.endsWith(separator())) trimmed.chop(1);
    const QString parent = folderPartOf(trimmed);
    const QString name = trimmed.mid(parent.size());
    if (parent != _Directory) {
      log("[AddDirToFileBrowser] not created " + parent + "<>" + _Directory);
      return;
    }
    if (name.isEmpty() || findRow(name)) return;
    const QSignalBlocker blocker(this);
    // The date is the moment of this call, not one that was sent for the folder.
    addTopLevelItem(makeFolderRow(name, DateTimeToCompactText(MorvaneClock::now()), 0, DirName));
    // The row shows no attribute letters.
    topLevelItem(topLevelItemCount() - 1)->setText(4, QString());
    // Sorting must come last: the line above finds the new row by its position at the end.
    applySort();
  } catch (const std::exception& e) {
    log("[AddDirToFileBrowser] Ex:" + QString::fromUtf8(e.what()), true);
  }
}

void TMRTCFilesExplorer::RemoveFile(const QString& filename) {
  // Widgets may be touched on their own thread only, so a call from another thread is queued to
  // it. The lambda holds its own copy of the name, as the caller may be gone when it runs.
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(this, [this, filename] { removeFileNow(filename); }, Qt::QueuedConnection);
    return;
  }
  removeFileNow(filename);
}

void TMRTCFilesExplorer::removeFileNow(const QString& filename) {
  try {
    if (filename.isEmpty() || folderPartOf(filename) != _Directory) return;
    for (int i = topLevelItemCount() - 1; i >= 0; --i) {
      if (topLevelItem(i)->data(0, RolePath).toString() == filename) {
        // takeTopLevelItem hands the row over to the caller, so it must be deleted here. The
        // remaining rows keep their order and need no new sort.
        delete takeTopLevelItem(i);
        log("[RemoveFile] file " + filename + " removed ");
        break;
      }
    }
  } catch (const std::exception& e) {
    log("[RemoveFile] Ex: " + QString::fromUtf8(e.what()), true);
  }
}

void TMRTCFilesExplorer::RemoveFiles(const QStringList& FilesName) {
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(this, [this, FilesName] { removeFilesNow(FilesName); }, Qt::QueuedConnection);
    return;
  }
  removeFilesNow(FilesName);
}

void TMRTCFilesExplorer::removeFilesNow(const QStringList& FilesName) {
  // Holds back repainting so that a long list of removals is drawn once, at the end.
  setUpdatesEnabled(false);
  for (const QString& entry : FilesName) {
    if (entry.isEmpty()) continue;
    // Folder entries may come with the leading dot that SelectedFiles puts on them; RolePath has
    // none, so it is removed before comparing.
    const QString name = entry.startsWith(QLatin1Char('.')) ? entry.mid(1) : entry;
    const QString folder = folderPartOf(name);
    log("[RemoveFiles] Directory " + folder + " = " + _Directory);
    // An entry from another folder is skipped and the rest are still handled.
    if (folder != _Directory) continue;
    for (int i = topLevelItemCount() - 1; i >= 0; --i) {
      if (topLevelItem(i)->data(0, RolePath).toString() == name) {
        delete takeTopLevelItem(i);
        log("[RemoveFiles] file " + name + " removed ");
        break;
      }
    }
  }
  setUpdatesEnabled(true);
}

void TMRTCFilesExplorer::keyReleaseEvent(QKeyEvent* event) {
  // The constructor turns the edit triggers off, so F2 opens the editor from here, for a single
  // selected row inside a folder. When the edit is committed, itemChanged leads to onItemChanged,
  // which sends the rename.
  if (event->key() == Qt::Key_F2 && selectedItems().size() == 1 && !_Directory.isEmpty()) {
    QTreeWidgetItem* item = selectedItems().first();
    if (item->data(0, RolePath).toString() != kUp && (item->flags() & Qt::ItemIsEditable)) editItem(item, 0);
  }
  QTreeWidget::keyReleaseEvent(event);
}

void TMRTCFilesExplorer::mousePressEvent(QMouseEvent* event) {
  // The base class goes first because it updates the current item and the selection, which are
  // read right after. The handler gets the path of a folder, a drive or ".." as well as that of a
  // file.
  QTreeWidget::mousePressEvent(event);
  QTreeWidgetItem* item = currentItem();
  if (item && item->isSelected() && OnFileSelect) OnFileSelect(this, item->data(0, RolePath).toString());
}
