/*
 * Cuts messages into pieces with a small header and joins them again on the other side. The header
 * marks the first and last piece, and there is no sequence number, so pieces must arrive complete
 * and in order. The receiver feeds each piece in turn and calls takeMessage after Complete, before
 * the next feed.
 */
#include "platform/kovr/kovr_framing.h"

#include <algorithm>

namespace kovr {

// A message that fits in one piece gets both marks; a middle piece gets neither.
uint8_t PieceHeader(std::size_t offset, std::size_t take, std::size_t length) {
  uint8_t header = kPieceMarker;
  if (offset == 0) header |= kPieceFirst;
  if (offset + take == length) header |= kPieceLast;
  return header;
}

std::vector<std::vector<uint8_t>> CutIntoPieces(const uint8_t* data, std::size_t length) {
  std::vector<std::vector<uint8_t>> pieces;
  if (length > kMaxMessageBytes || (length > 0 && data == nullptr)) return pieces;
  std::size_t offset = 0;
  do {
    const std::size_t take = std::min(kMaxPiecePayload, length - offset);
    std::vector<uint8_t> piece;
    piece.reserve(kPieceHeaderBytes + take);
    piece.push_back(PieceHeader(offset, take, length));
    piece.insert(piece.end(), data + offset, data + offset + take);
    pieces.push_back(std::move(piece));
    offset += take;
  } while (offset < length);
  return pieces;
}

TPieceAssembler::Result TPieceAssembler::feed(const uint8_t* piece, std::size_t length) {
  // An untaken message is given up here.
  complete_ = false;
  if (piece == nullptr || length < kPieceHeaderBytes || length > kMaxPieceBytes ||
      (piece[0] & kPieceMarkerMask) != kPieceMarker || (piece[0] & 0x0C) != 0) {
    // Not one of our pieces: whatever was being gathered cannot be trusted.
    buffer_.clear();
    inMessage_ = false;
    return Result::Dropped;
  }
  const uint8_t header = piece[0];
  if (header & kPieceFirst) {
    // A new message starts; a half-gathered one (its sender failed part way)
    // is thrown away rather than glued to this one.
    buffer_.clear();
    inMessage_ = true;
  } else if (!inMessage_) {
    // The first piece was missed, so the rest is skipped until a new message starts.
    return Result::Dropped;
  }
  const std::size_t payload = length - kPieceHeaderBytes;
  // Checked before appending, so the buffer cannot grow past the limit however many pieces come.
  if (buffer_.size() + payload > kMaxMessageBytes) {
    buffer_.clear();
    buffer_.shrink_to_fit();
    inMessage_ = false;
    return Result::Dropped;
  }
  buffer_.insert(buffer_.end(), piece + kPieceHeaderBytes, piece + length);
  if (header & kPieceLast) {
    inMessage_ = false;
    complete_ = true;
    return Result::Complete;
  }
  return Result::Incomplete;
}

// Yields the message once; otherwise the result is empty.
std::vector<uint8_t> TPieceAssembler::takeMessage() {
  std::vector<uint8_t> out;
  if (complete_) {
    out.swap(buffer_);
    complete_ = false;
  }
  return out;
}

}  // namespace kovr
