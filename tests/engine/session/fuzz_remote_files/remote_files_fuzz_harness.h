#pragma once
// The parsers of the remote file operations and of remote printing against arbitrary input:
// the print words a peer sends (offer, chunk request, result), the entries of a delete
// request, the deleted-files answer and both list forms. Shared by the libFuzzer target
// (clang) and the corpus replay test (every build), so an input that once broke a parser
// stays a regression case once it is in the corpus.
//
// Input layout: byte 0 picks the parser (value modulo 5: print word, delete request,
// deleted files, line-form list, hash-form list); the rest is the input as UTF-8.
// Besides "no crash, no read past the end" (the sanitizers' job) it checks what peers and
// the host's file system rely on:
// - an accepted print offer names an id of 18 letters or digits and exactly the chunks its
//   size makes (at most 999), and its chunk lengths add up to the size; an accepted
//   request names a chunk from 1 to 999; what is accepted reads the same once written again;
// - a delete request yields at most eight entries, none of them naming nothing;
// - the deleted-files answer yields at most eight non-empty paths and reads the same once
//   joined again;
// - a list read from a message reads the same once written into a message again.

#include "engine/core/datachannel_framing.h"
#include "engine/session/remote_files.h"
#include "engine/session/remote_printing.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace RemoteFilesFuzz {

using ViolationFn = void (*)(const std::string& reason);

inline void checkPrintWord(const QString& text, ViolationFn fail) {
  using namespace MRTCRemotePrint;
  const TTextCommand c = TTextCommand::Parse(text);
  const TPrintOffer offer = ParsePrintOffer(c);
  if (offer.valid) {
    if (!IsValidPrintFileId(offer.id)) fail("an offer with a malformed id was accepted");
    if (offer.chunks < 1 || offer.chunks > kMaxChunks || offer.chunks != ChunkCountFor(offer.size))
      fail("an offer whose chunk count does not fit its size was accepted");
    int64_t sum = 0;
    for (int32_t n = 1; n <= offer.chunks; ++n) sum += ChunkLengthOf(offer.size, n);
    if (sum != offer.size) fail("the chunk lengths of an offer do not add up to its size");
    const TPrintOffer again = ParsePrintOffer(TTextCommand::Parse(BuildPrintOffer(offer.id, offer.size, offer.chunks)));
    if (!again.valid || again.id != offer.id || again.size != offer.size || again.chunks != offer.chunks)
      fail("an offer reads differently once written again");
  } else if (offer.error.isEmpty()) {
    fail("an offer refused without a reason");
  }
  const TPrintChunkRequest request = ParsePrintChunkRequest(c);
  if (request.valid) {
    if (!IsValidPrintFileId(request.id) || request.chunk < 1 || request.chunk > kMaxChunks)
      fail("a chunk request outside the file's limits was accepted");
    const TPrintChunkRequest again = ParsePrintChunkRequest(TTextCommand::Parse(BuildPrintChunkRequest(request.id, request.chunk)));
    if (!again.valid || again.id != request.id || again.chunk != request.chunk)
      fail("a chunk request reads differently once written again");
  }
  const TPrintResult result = ParsePrintResult(c);
  if (result.valid && !IsValidPrintFileId(result.id)) fail("a result with a malformed id was accepted");
}

inline void RunOne(const uint8_t* data, size_t size, ViolationFn fail) {
  using namespace MRTCRemoteFiles;
  if (size == 0) return;
  const QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  switch (data[0] % 5) {
    case 0: checkPrintWord(QString::fromUtf8(input), fail); return;
    case 1: {
      const QList<TDeleteEntry> entries = ParseDeleteRequest(QString::fromUtf8(input));
      if (entries.size() > kMaxDeleteEntries) fail("more than eight entries taken from a delete request");
      for (const TDeleteEntry& e : entries)
        if (e.path.isEmpty()) fail("a delete entry that names nothing");
      return;
    }
    case 2: {
      const QStringList files = SplitDeletedFiles(QString::fromUtf8(input));
      if (files.size() > kMaxDeleteEntries) fail("more than eight deleted files taken");
      for (const QString& f : files)
        if (f.isEmpty()) fail("an empty deleted file");
      if (SplitDeletedFiles(JoinDeletedFiles(files)) != files) fail("deleted files read differently once joined");
      return;
    }
    case 3: {
      const QStringList lines = SplitListLines(input);
      const MRTCFraming::TParsedMessage m =
          MRTCFraming::ParseMessage(MRTCFraming::BuildFileListMessage(MRTCFraming::kListShow, lines), 0);
      if (m.kind != MRTCFraming::TParsedMessage::Kind::FilesList || SplitListLines(m.data) != lines)
        fail("a line-form list reads differently once written again");
      return;
    }
    default: {
      const QStringList entries = SplitHashList(input);
      const MRTCFraming::TParsedMessage m =
          MRTCFraming::ParseMessage(MRTCFraming::BuildFileListMessageOO(MRTCFraming::kListShow, entries), 0);
      if (m.kind != MRTCFraming::TParsedMessage::Kind::FilesListFOO || SplitHashList(m.data) != entries)
        fail("a hash-form list reads differently once written again");
      return;
    }
  }
}

}  // namespace RemoteFilesFuzz
