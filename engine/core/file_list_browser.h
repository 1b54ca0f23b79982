#pragma once
// The list of a remote computer's drives or of one of its folders, as the file-transfer
// window shows it: the user moves through folders, sorts, renames, creates folders, deletes
// and picks files. The control never touches a disk: every operation becomes a request to
// the session component (IFileListRequests), and the results come back as a new listing
// (UpdateFileList) or as single-row updates (AddFile, AddDirToFileBrowser, RemoveFile,
// RemoveFiles). Listings are lines in the engine's file-list format (file_list_lines.h).
//
// Threads: the control lives on the GUI thread. RemoveFile and RemoveFiles may be called from
// any thread; a call from another thread is queued to the GUI thread, which also keeps two
// removals from overlapping. OnLoadingFolder is always raised through a queued call.
//
// Rows keep, besides their visible columns, the full path, the kind ("file", "dir", "drv")
// and the byte counts (see the Role* values).

#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <cstdint>
#include <functional>
#include <memory>

namespace MRTCTXTLog {
class TTxtFileLog;
}

// What the browser asks of the session component; the session component's interface
// provides these (always with the remote computer's id first).
class IFileListRequests {
 public:
  virtual ~IFileListRequests() = default;
  virtual void GetFileList(const QString& IdRemte, const QString& Folder) = 0;
  virtual void RenameFileOrDir(const QString& idDest, const QString& OldName, const QString& NewName) = 0;
  virtual void DeleteFilesOrDirectory(const QString& idDest, const QStringList& ListTodelete) = 0;
  virtual void DeleteFilesOrDirectoryOO(const QString& idDest, const QStringList& ListTodelete) = 0;
  virtual void Makedir(const QString& idDest, const QString& Dir) = 0;
};

enum TMRTCSortDirection { sdAscending = 0, sdDescending = 1 };
// Whether the remote paths use "\" (PC) or "/" (MAC).
enum class TCKindDevice { PC = 0, MAC = 1 };

class TMRTCFilesExplorer;
using TMRTCFileEvent = std::function<void(TMRTCFilesExplorer* Sender, const QString& FileName)>;
using TMRTCFileOnLoadingFolder = std::function<void(TMRTCFilesExplorer* Sender, int32_t Progress, int32_t Total)>;
using TMRTCEditedEvent = std::function<void(TMRTCFilesExplorer* Sender, QTreeWidgetItem* Item, QString& S)>;

class TMRTCFilesExplorer : public QTreeWidget {
  Q_OBJECT

 public:
  // Data roles on column 0 for the hidden sub-items.
  static constexpr int RolePath = Qt::UserRole + 4;
  static constexpr int RoleKind = Qt::UserRole + 5;
  static constexpr int RoleBytes = Qt::UserRole + 6;
  static constexpr int RoleFree = Qt::UserRole + 7;

  explicit TMRTCFilesExplorer(QWidget* AOwner = nullptr);
  ~TMRTCFilesExplorer() override;

  // Shows a listing (its first line already removed) of Folder; an empty Folder is the drive
  // list.
  void UpdateFileList(const QString& Folder, const QStringList& FData);
  void RefreshColumns();
  void GetDir(const QString& Dir);
  void OneLevelUp();
  bool CreateNewDirectory(const QString& DirName);
  void DeleteSelectedFiles();
  QString GetFileName(const QTreeWidgetItem* Item) const;
  void SetFileName(QTreeWidgetItem* Item, const QString& FileName);
  bool FileIsInActualFolder(const QString& nf) const;
  void AddFile(const QString& FileName, int64_t FSize, const QString& FileDate, int32_t Attributes);
  void AddDirToFileBrowser(const QString& DirName);
  void RemoveFile(const QString& filename);
  void RemoveFiles(const QStringList& FilesName);

  // "path|size" per selected file, "." + path per selected folder.
  QStringList SelectedFiles() const;
  int32_t SelectedCount() const;

  QString Directory() const { return _Directory; }
  QStringList lFiles() const { return _lFiles; }
  int32_t SortColumn() const { return _SortColumn; }
  void setSortColumn(int32_t value);
  TMRTCSortDirection SortDirection() const { return _SortDir; }
  void setSortDirection(TMRTCSortDirection value);
  QString IdHost() const { return _IdHost; }
  void setIdHost(const QString& v) { _IdHost = v; }
  // Not owned; the owner clears it (nullptr) before the session component goes away.
  void setDesktopControl(IFileListRequests* value) { _DesktopControl = value; }
  IFileListRequests* DesktopControl() const { return _DesktopControl; }
  QString Device() const { return _Device; }
  void setDevice(const QString& value);
  TCKindDevice KindDevice() const { return _KindDevice; }
  bool LogActive() const { return _LogActive; }
  void setLogActive(bool value);
  QString LogPath() const { return _LogPath; }
  void setLogPath(const QString& v) { _LogPath = v; }
  bool DebugOn() const { return _DebugOn; }
  void setDebugOn(bool v) { _DebugOn = v; }
  QString Version() const;
  const QStringList& iconMap() const { return _iconMap; }

  // The row whose caption is name (nullptr when none).
  QTreeWidgetItem* findRow(const QString& name) const;

  TMRTCFileEvent OnDirectoryChange;
  TMRTCFileEvent OnFileOpen;
  TMRTCFileEvent OnFileSelect;
  TMRTCFileOnLoadingFolder OnLoadingFolder;
  TMRTCEditedEvent OnEdited;

 protected:
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void log(const QString& text, bool forced = false);
  QChar separator() const { return _KindDevice == TCKindDevice::MAC ? QLatin1Char('/') : QLatin1Char('\\'); }
  QString folderPartOf(const QString& path) const;
  QString withTrailingSeparator(const QString& path) const;
  void ensureColumns();
  void addDriveRows();
  void addFolderRows();
  QTreeWidgetItem* makeFolderRow(const QString& name, const QString& compactDate, uint32_t attr, const QString& path);
  QTreeWidgetItem* makeFileRow(const QString& name, const QString& sizeField, const QString& compactDate,
                               uint32_t attr, const QString& path);
  int iconIndex(const QString& key, const std::function<QIcon()>& make);
  void applySort();
  int compareRows(const QTreeWidgetItem* a, const QTreeWidgetItem* b) const;
  void onDoubleClicked(QTreeWidgetItem* item);
  void onItemChanged(QTreeWidgetItem* item, int column);
  void onHeaderClicked(int section);
  void removeFileNow(const QString& filename);
  void removeFilesNow(const QStringList& FilesName);
  void openFolder(const QString& path);

  QString _Directory;
  QStringList _lFiles;
  int32_t _SortColumn = -1;
  TMRTCSortDirection _SortDir = sdAscending;
  QStringList _iconMap;
  QList<QIcon> _icons;
  QString _IdHost;
  IFileListRequests* _DesktopControl = nullptr;
  QString _Device;
  TCKindDevice _KindDevice = TCKindDevice::PC;
  bool _LogActive = false;
  QString _LogPath;
  bool _DebugOn = false;
  bool _filling = false;
  std::unique_ptr<MRTCTXTLog::TTxtFileLog> _log;
};
