// The piece format on ordered channels, from literal bytes: a change here
// breaks every peer running an older library.
#include "platform/kovr/kovr_framing.h"

#include <gtest/gtest.h>

using kovr::CutIntoPieces;
using kovr::TPieceAssembler;
using Result = kovr::TPieceAssembler::Result;

namespace {
// Since 7 is odd, the pattern runs through all 256 byte values before it repeats. Full payloads
// are 65535 bytes, so neighbouring ones start at different points of it, and swapped pieces would
// show up in the comparison.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + seed);
  return v;
}
}  // namespace

TEST(KovrFraming, CutsMessagesIntoHeaderedPieces) {
  struct Case {
    size_t size;
    std::vector<uint8_t> headers;
    std::vector<size_t> pieceSizes;
  };
  // A full piece is one header byte plus 65535 payload bytes. For 200000 bytes, three full pieces
  // carry 196605, leaving 3395, so the last piece has 3396 bytes. An empty message still yields
  // one piece, the bare header 0xA3.
  const Case cases[] = {
      {0, {0xA3}, {1}},
      {1, {0xA3}, {2}},
      {65535, {0xA3}, {65536}},
      {65536, {0xA1, 0xA2}, {65536, 2}},
      {200000, {0xA1, 0xA0, 0xA0, 0xA2}, {65536, 65536, 65536, 3396}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    auto message = Bytes(c.size);
    auto pieces = CutIntoPieces(message.data(), message.size());
    ASSERT_EQ(pieces.size(), c.headers.size());
    std::vector<uint8_t> glued;
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i][0], c.headers[i]);
      EXPECT_EQ(pieces[i].size(), c.pieceSizes[i]);
      EXPECT_LE(pieces[i].size(), kovr::kMaxPieceBytes);
      // The header byte is skipped, so the glued payloads must equal the message byte for byte.
      glued.insert(glued.end(), pieces[i].begin() + 1, pieces[i].end());
    }
    EXPECT_EQ(glued, message);
  }
}

TEST(KovrFraming, RefusesMessagesAboveTheLimit) {
  std::vector<uint8_t> one(1);
  // The buffer holds a single byte, so the size has to be refused before the data is read. An
  // empty result means refusal, which differs from the single piece cut for an empty message.
  EXPECT_TRUE(CutIntoPieces(one.data(), kovr::kMaxMessageBytes + 1).empty());
  EXPECT_TRUE(CutIntoPieces(nullptr, 5).empty());
}

TEST(KovrFraming, ReassemblesLiteralPieces) {
  TPieceAssembler assembler;
  const uint8_t first[] = {0xA1, 'h', 'e'};
  const uint8_t middle[] = {0xA0, 'l', 'l'};
  const uint8_t last[] = {0xA2, 'o'};
  EXPECT_EQ(assembler.feed(first, sizeof first), Result::Incomplete);
  EXPECT_EQ(assembler.feed(middle, sizeof middle), Result::Incomplete);
  EXPECT_EQ(assembler.feed(last, sizeof last), Result::Complete);
  auto message = assembler.takeMessage();
  EXPECT_EQ(std::string(message.begin(), message.end()), "hello");

  // The same assembler is used again, so an empty result also proves that nothing of "hello" was
  // left behind.
  const uint8_t empty[] = {0xA3};
  EXPECT_EQ(assembler.feed(empty, 1), Result::Complete);
  EXPECT_TRUE(assembler.takeMessage().empty());
}

TEST(KovrFraming, DropsWhatCannotBeTrusted) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> pieces;
    std::vector<Result> results;
    std::string whole;  // message after the last Complete
  };
  // In the last case 0x00 ends the message begun by 'a'. The 0xA2 piece then has nothing to finish
  // and is dropped too, while 0xA3 stands alone and completes "ok".
  const Case cases[] = {
      {"middle without first", {{0xA0, 'x'}, {0xA2, 'y'}}, {Result::Dropped, Result::Dropped}, ""},
      {"foreign marker", {{0x30, 'x'}}, {Result::Dropped}, ""},
      {"reserved bits set", {{0xA7, 'x'}}, {Result::Dropped}, ""},
      {"empty piece", {{}}, {Result::Dropped}, ""},
      {"new first discards a half message",
       {{0xA1, 'o', 'l', 'd'}, {0xA1, 'n'}, {0xA2, 'e', 'w'}},
       {Result::Incomplete, Result::Incomplete, Result::Complete},
       "new"},
      {"garbage in the middle resets",
       {{0xA1, 'a'}, {0x00}, {0xA2, 'b'}, {0xA3, 'o', 'k'}},
       {Result::Incomplete, Result::Dropped, Result::Dropped, Result::Complete},
       "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPieceAssembler assembler;
    std::string whole;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      auto r = assembler.feed(c.pieces[i].data(), c.pieces[i].size());
      EXPECT_EQ(r, c.results[i]) << "piece " << i;
      if (r == Result::Complete) {
        auto m = assembler.takeMessage();
        whole.assign(m.begin(), m.end());
      }
    }
    EXPECT_EQ(whole, c.whole);
  }
}

TEST(KovrFraming, StopsGatheringAtTheMessageLimit) {
  TPieceAssembler assembler;
  std::vector<uint8_t> piece(kovr::kMaxPieceBytes, 0x11);
  piece[0] = 0xA1;
  ASSERT_EQ(assembler.feed(piece.data(), piece.size()), Result::Incomplete);
  piece[0] = 0xA0;
  Result r = Result::Incomplete;
  // Rounding down and adding 2 gives more payload than a message may hold, so the loop ends even
  // if feed never refuses.
  const size_t limit = kovr::kMaxMessageBytes / kovr::kMaxPiecePayload + 2;
  size_t fed = 0;
  while (r == Result::Incomplete && fed < limit) {
    r = assembler.feed(piece.data(), piece.size());
    ++fed;
  }
  EXPECT_EQ(r, Result::Dropped);
  EXPECT_FALSE(assembler.inMessage());
}
