#pragma once
// Framing of messages on ordered data channels.
//
// webrtcbin refuses to send a message above 64 KiB and hands a larger one to
// the receiver in separate pieces, so every message on an ordered channel is
// cut into pieces of at most kMaxPieceBytes (header included) and glued back
// together before the receiver sees it. Each piece starts with one header
// byte: the high nibble is a fixed marker, bit 0 marks the first piece of a
// message and bit 1 the last one. A one-piece message has both bits set; an
// empty message is a single header byte.
//
// Both ends of a connection run this library, so the format only has to
// agree with itself; it is tested from literal bytes so that a change that
// would break an older peer fails a test.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kovr {

constexpr std::size_t kMaxPieceBytes = 65536;
constexpr std::size_t kPieceHeaderBytes = 1;
constexpr std::size_t kMaxPiecePayload = kMaxPieceBytes - kPieceHeaderBytes;
// A peer cannot make the receiver hold more than this for one message.
constexpr std::size_t kMaxMessageBytes = 64u * 1024u * 1024u;

constexpr uint8_t kPieceMarker = 0xA0;
constexpr uint8_t kPieceMarkerMask = 0xF0;
constexpr uint8_t kPieceFirst = 0x01;
constexpr uint8_t kPieceLast = 0x02;

// The header byte of the piece that carries `take` bytes from `offset` of a
// message of `length` bytes.
uint8_t PieceHeader(std::size_t offset, std::size_t take, std::size_t length);

// Cuts one message into framed pieces, in sending order. Empty when the
// message is larger than kMaxMessageBytes.
std::vector<std::vector<uint8_t>> CutIntoPieces(const uint8_t* data, std::size_t length);

// Glues pieces back together. Feed every received piece in order; a whole
// message comes out when its last piece arrives.
class TPieceAssembler {
 public:
  enum class Result {
    Incomplete,  // piece kept, message not finished yet
    Complete,    // message() holds a whole message
    Dropped,     // malformed piece, piece out of order or message too large
  };

  Result feed(const uint8_t* piece, std::size_t length);
  // The whole message after feed() returned Complete; moved out.
  std::vector<uint8_t> takeMessage();
  bool inMessage() const { return inMessage_; }

 private:
  std::vector<uint8_t> buffer_;
  bool inMessage_ = false;
  bool complete_ = false;
};

}  // namespace kovr
