#pragma once
// Folder and drive listings as text lines, the form in which one engine tells another what a
// folder holds, plus the small path, size, date and MD5 helpers that go with them.
//
// Line formats (fields separated by a single "|", never escaped):
//   first line   the folder exactly as it was asked for; empty for the drive list
//   drive line   "D|" drive "|" capacity "|" free space "|" media type (0-6) "|" display name
//   entry line   "F|" name "|" last write "yyyymmddhhnnss" (local) "|" attribute bits "|" size
//
// How this machine's folders appear to a peer (the one mapping used everywhere):
//   The peer speaks Windows paths. This machine shows its whole file system as ONE drive,
//   "C:", whose root is "/":  "C:\"  <->  "/",  "C:\home\ann\a.txt"  <->  "/home/ann/a.txt".
//   The drive letter is accepted in either case, "/" is accepted as a separator in paths that
//   come in, and a path on any other drive letter maps to nothing (an empty local path).
//   Entries whose names cannot travel in a line or in a Windows path ("|", "\", ":", CR, LF)
//   are left out of listings, so a listing never has shifted fields.
//   Attribute bits are made from the file: 16 folder, 32 file (archive), 1 read-only (no
//   owner write bit, files only), 2 hidden (name starts with ".").

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

enum TMRTCMediaType {
  dtUnknown = 0,
  dtNotExists = 1,
  dtRemovable = 2,
  dtFixed = 3,
  dtRemote = 4,
  dtCDROM = 5,
  dtRAMDisk = 6,
};

struct TDiskInfo {
  TMRTCMediaType MediaType = dtUnknown;
  uint32_t SectorsPerCluster = 0;
  uint32_t BytesPerSector = 0;
  uint32_t FreeClusters = 0;
  uint32_t TotalClusters = 0;
  uint32_t Serial = 0;
  int64_t Capacity = 0;   // total bytes
  int64_t FreeSpace = 0;  // bytes free for the calling user
  QString VolumeLabel;
  QString SerialNumber;  // "XXXX-XXXX", upper-case hex
  QString FileSystem;
};

// Windows attribute bits used in entry lines.
namespace FileListAttr {
constexpr uint32_t ReadOnly = 1;
constexpr uint32_t Hidden = 2;
constexpr uint32_t System = 4;
constexpr uint32_t Directory = 16;
constexpr uint32_t Archive = 32;
}  // namespace FileListAttr

// The drive this machine shows, and the local folder it stands for.
inline constexpr char kLocalDriveLetter = 'C';

// "C:\tmp\x" -> "/tmp/x". Empty when the path is not on the local drive (or is empty).
// A trailing separator is kept.
QString DriveMapWireToLocal(const QString& wirePath);
// "/tmp/x" -> "C:\tmp\x". Empty for a relative path or one with a "\" in it (no Windows form).
QString DriveMapLocalToWire(const QString& localPath);
// A path with a drive letter is the peers' form and is mapped onto this machine; any other
// path is already local and comes back unchanged.
QString LocalPathOf(const QString& path);
// The attribute bits of a local file or folder, as entry lines carry them.
uint32_t FileAttributesOf(const QString& localPath);
// True when a name can be shown in a listing and sent back as part of a Windows path.
bool IsNameListable(const QString& name);

// Appends the drive listing (Folder empty) or the listing of Folder for Mask ("*.*" when
// empty) to List. A folder that cannot be read yields only the first line.
void ListDirectoryLines(const QString& Folder, const QString& Mask, QStringList& List);
// Capacity, free space and volume data of a drive such as "C:".
TDiskInfo GetDiskInfo(const QString& Drive);
// "0 KB", "1,048,576 KB", "2 GB": kilobytes rounded up up to 1 GiB, whole gigabytes above.
QString FormatSizeText(int64_t Bytes);
// "yyyymmddhhnnss" -> "dd/mm/yyyy hh:nn"; a shorter text gives shorter pieces.
QString FormatCompactDate(const QString& Value);

// Path helpers for peers whose paths use "/".
QString MAC_ExtractFileName(const QString& S);
QString MAC_ExtractFilePath(const QString& S);
bool MAC_IsPathDelimiter(const QString& S, int Index);  // Index counted from 1
QString MAC_IncludeTrailingPathDelimiter(const QString& S);
QString MAC_ExcludeTrailingPathDelimiter(const QString& S);
QString MAC_ExtractFileDir(const QString& S);

// MD5 of a whole file as 32 upper-case hex digits; throws std::runtime_error when the file
// cannot be read.
QString FileMD5Hex(const QString& FileName);
// MD5 of the text folded to 7-bit ASCII (every character above 127 becomes "?").
QString StringMD5Hex(const QString& Text);
// MD5 of bytes as 32 upper-case hex digits.
QString MD5HexOfBytes(const QByteArray& bytes);

// Incremental MD5 over OpenSSL's EVP interface.
class TMD5Hasher {
 public:
  TMD5Hasher();
  ~TMD5Hasher();
  TMD5Hasher(const TMD5Hasher&) = delete;
  TMD5Hasher& operator=(const TMD5Hasher&) = delete;
  void add(const char* data, int64_t length);
  void add(const QByteArray& data) { add(data.constData(), data.size()); }
  // The digest as 32 upper-case hex digits; the hasher is spent afterwards.
  QString finishHex();

 private:
  void* _ctx = nullptr;  // EVP_MD_CTX
};
