#pragma once
// The transfer-command parser and the chunk-packet parser against arbitrary input. Shared by
// the libFuzzer target (clang) and the corpus replay test (every build), so an input that
// once broke a parser stays a regression case once it is in the corpus.
//
// Input layout: the first byte picks the parser (even: text command, odd: chunk packet); the
// rest is the input. Besides "no crash, no read past the end" (the sanitizers' job) it checks
// what peers rely on:
// - a parsed command, written again and parsed again, reads the same: what a receiver takes
//   from a command is what it would have to send to say the same;
// - a command that parses starts with "|" + its word + "|" when written;
// - a chunk packet is valid only when its length field equals its data, and a valid packet
//   with an ASCII id is written back byte for byte.

#include "engine/session/file_transfer_protocol.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace FileTransferFuzz {

using ViolationFn = void (*)(const std::string& reason);

inline void RunOne(const uint8_t* data, size_t size, ViolationFn fail) {
  using namespace MRTCFileTransferProtocol;
  if (size == 0) return;
  const QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  if ((data[0] & 1) == 0) {
    const TTransferCommand first = ParseTransferCommand(QString::fromUtf8(input));
    if (first.word == TTransferWord::None) return;
    const QString text = BuildTransferCommand(first);
    if (!text.startsWith("|" + WordText(first.word) + "|")) fail("written command does not start with its word");
    const TTransferCommand second = ParseTransferCommand(text);
    if (!(second == first)) fail("command reads differently once written again: " + text.left(200).toStdString());
    return;
  }
  const TChunkPacket p = ParseChunkPacket(input);
  if (!p.valid) {
    if (p.error.isEmpty()) fail("invalid packet without a reason");
    return;
  }
  if (p.data.size() != input.size() - kChunkHeaderLength || p.declaredLength != p.data.size())
    fail("valid packet whose data is not its declared length");
  bool ascii = true;
  for (const QChar ch : p.fileId) ascii = ascii && ch.unicode() < 128;
  if (ascii && BuildChunkPacket(p.callerType, p.fileId, p.chunk, p.data) != input)
    fail("valid packet is not written back byte for byte");
}

}  // namespace FileTransferFuzz
