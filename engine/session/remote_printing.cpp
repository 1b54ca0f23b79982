/*
 * Turns the print commands' text into checked structs and back, does the chunk arithmetic that
 * offers, requests and received data are measured against, and keeps the locked list of print
 * files in flight. A parser stores the id first, checks it and then what follows, and sets valid
 * last, so an early return leaves its reason in error. The list hands out shared references: its
 * lock guards the list itself, not the files in it.
 */
#include "engine/session/remote_printing.h"

namespace MRTCRemotePrint {

namespace {

constexpr const char* kOfferWord = MRTCWords::kCRMFTP;
constexpr const char* kRequestWord = MRTCWords::kCSMFTP;
constexpr const char* kResultWord = MRTCWords::kERFTP;
constexpr const char* kAbortWord = MRTCWords::kAFTP;

}  // namespace

// Compares against the ASCII ranges directly, because Qt's own letter test would also accept
// letters and digits of other scripts.
bool IsValidPrintFileId(const QString& id) {
  if (id.size() != kIdLength) return false;
  for (const QChar c : id) {
    const ushort u = c.unicode();
    const bool alnum = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

int32_t ChunkCountFor(int64_t size) {
  if (size <= 0) return 0;
  // Rounds up by testing the remainder instead of adding to size first, which could overflow near
  // the int64 maximum. A size of 2 * kChunkSize + 1 gives 3.
  const int64_t chunks = size / kChunkSize + (size % kChunkSize ? 1 : 0);
  // Clamped so that the cast cannot wrap into a small or negative count.
  return chunks > INT32_MAX ? INT32_MAX : int32_t(chunks);
}

int32_t ChunkLengthOf(int64_t size, int32_t chunk) {
  if (chunk < 1 || chunk > ChunkCountFor(size)) return 0;
  // The factor is widened before multiplying, so a high chunk number cannot overflow 32 bits. With
  // size 2 * kChunkSize + 5, chunk 3 has 5 bytes left and chunk 1 is cut to kChunkSize.
  const int64_t left = size - int64_t(chunk - 1) * kChunkSize;
  return int32_t(std::min<int64_t>(left, kChunkSize));
}

TPrintOffer ParsePrintOffer(const TTextCommand& c) {
  TPrintOffer o;
  // The id stays in the result when a later check fails, so the caller can still name the file in
  // an error answer.
  o.id = c.arg(1);
  if (!IsValidPrintFileId(o.id)) {
    o.error = QStringLiteral("malformed print id");
    return o;
  }
  if (!ParseDecimal(c.arg(2), o.size) || o.size <= 0) {
    o.error = QStringLiteral("no size");
    return o;
  }
  int64_t chunks = 0;
  if (!ParseDecimal(c.arg(3), chunks) || chunks != ChunkCountFor(o.size) || chunks > kMaxChunks) {
    o.error = QStringLiteral("chunk count %1 does not fit size %2").arg(c.arg(3)).arg(o.size);
    return o;
  }
  o.chunks = int32_t(chunks);
  o.valid = true;
  return o;
}

TPrintChunkRequest ParsePrintChunkRequest(const TTextCommand& c) {
  TPrintChunkRequest r;
  r.id = c.arg(1);
  if (!IsValidPrintFileId(r.id)) {
    r.error = QStringLiteral("malformed print id");
    return r;
  }
  int64_t n = 0;
  // Only the general limit can be checked here, since the text does not tell how many chunks that
  // file has.
  if (!ParseDecimal(c.arg(2), n) || n < 1 || n > kMaxChunks) {
    r.error = QStringLiteral("no chunk number");
    return r;
  }
  r.chunk = int32_t(n);
  r.valid = true;
  return r;
}

TPrintResult ParsePrintResult(const TTextCommand& c) {
  TPrintResult r;
  r.id = c.arg(1);
  if (!IsValidPrintFileId(r.id)) {
    r.error = QStringLiteral("malformed print id");
    return r;
  }
  const QString code = c.arg(2);
  // A missing code becomes a null character and the result stays valid: it still ends the file,
  // but matches none of the known letters.
  r.code = code.isEmpty() ? QChar() : code.at(0);
  r.valid = true;
  return r;
}

QString BuildPrintOffer(const QString& id, int64_t size, int32_t chunks) {
  return TTextCommand::Build(QLatin1String(kOfferWord), {id, QString::number(size), QString::number(chunks)});
}

QString BuildPrintChunkRequest(const QString& id, int32_t chunk) {
  return TTextCommand::Build(QLatin1String(kRequestWord), {id, QString::number(chunk)});
}

QString BuildPrintResult(const QString& id, char code) {
  return TTextCommand::Build(QLatin1String(kResultWord), {id, QString(QLatin1Char(code))});
}

QString BuildPrintAbort() { return TTextCommand::Build(QLatin1String(kAbortWord)); }

}  // namespace MRTCRemotePrint

// ---- the list ------------------------------------------------------------------------------

TFileToPrintList::TFileRef TFileToPrintList::GetFileToPrint(const QString& id) const {
  std::lock_guard<std::mutex> lock(listLock_);
  for (const TFileRef& f : items_)
    if (f->ID() == id) return f;
  return nullptr;
}

bool TFileToPrintList::AddFileToPrint(const TFileRef& file) {
  if (!file) return false;
  std::lock_guard<std::mutex> lock(listLock_);
  items_.append(file);
  return true;
}

bool TFileToPrintList::AddFileToPrintBounded(const TFileRef& file, int maxOfSender) {
  if (!file) return false;
  std::lock_guard<std::mutex> lock(listLock_);
  const bool receiving = IsReceiving(*file);
  int held = 0;
  // Counting and appending share one lock, so two adds cannot both take the last free place.
  for (const TFileRef& f : items_) held += f->Sender() == file->Sender() && IsReceiving(*f) == receiving;
  if (held >= maxOfSender) return false;
  items_.append(file);
  return true;
}

bool TFileToPrintList::RemoveFileToPrint(const QString& id, QString& fileName) {
  // Declared outside the locked block: if the list held the last reference, the file is destroyed
  // after the lock is released.
  TFileRef taken;
  {
    std::lock_guard<std::mutex> lock(listLock_);
    for (qsizetype i = items_.size() - 1; i >= 0; --i) {
      if (items_[i]->ID() != id) continue;
      taken = items_.takeAt(i);
      break;
    }
  }
  if (!taken) return false;
  fileName = taken->Filename();
  return true;
}

QList<TFileToPrintList::TFileRef> TFileToPrintList::RemoveFilesToPrintOfPeer(const QString& peerId, bool receiving) {
  QList<TFileRef> taken;
  std::lock_guard<std::mutex> lock(listLock_);
  // Walking backwards keeps the indices still to be visited right after takeAt, and prepend
  // restores arrival order in the result.
  for (qsizetype i = items_.size() - 1; i >= 0; --i) {
    if (items_[i]->Sender() != peerId || IsReceiving(*items_[i]) != receiving) continue;
    taken.prepend(items_.takeAt(i));
  }
  return taken;
}

TFileToPrintList::TFileRef TFileToPrintList::FirstReceiving() const {
  std::lock_guard<std::mutex> lock(listLock_);
  for (const TFileRef& f : items_)
    if (IsReceiving(*f)) return f;
  return nullptr;
}

QList<TFileToPrintList::TFileRef> TFileToPrintList::Snapshot() const {
  std::lock_guard<std::mutex> lock(listLock_);
  return items_;
}

int TFileToPrintList::CountSending() const {
  std::lock_guard<std::mutex> lock(listLock_);
  int n = 0;
  for (const TFileRef& f : items_) n += !IsReceiving(*f);
  return n;
}

int TFileToPrintList::Count() const {
  std::lock_guard<std::mutex> lock(listLock_);
  return int(items_.size());
}
