#pragma once
// Cuts a byte stream into lines: the framing of every local pipe (one JSON object per line
// ended by CR LF). One framer per connection; not thread-safe (it lives with its socket).
//
// A lone LF also ends a line, and the CR before it is dropped, so a peer that writes "\n"
// is still understood. Empty lines are skipped. A line that grows past maxLineBytes without
// an end puts the framer into the overflow state: the caller drops the connection, since the
// rest of that stream can no longer be cut reliably and buffering it would let a peer fill
// our memory.

#include <QByteArray>
#include <QList>

class TLineFramer {
 public:
  // 64 MiB: the largest clipboard text the engine gathers, plus room for its JSON.
  static constexpr qsizetype kDefaultMaxLineBytes = 64 * 1024 * 1024 + 64 * 1024;

  explicit TLineFramer(qsizetype maxLineBytes = kDefaultMaxLineBytes) : maxLineBytes_(maxLineBytes) {}

  // Adds received bytes; returns the lines completed by them, in order, without their end.
  // After an overflow nothing more is returned.
  QList<QByteArray> append(const QByteArray& bytes);

  bool overflowed() const { return overflowed_; }
  // Bytes of an unfinished line held.
  qsizetype pending() const { return buffer_.size(); }
  void clear() {
    buffer_.clear();
    overflowed_ = false;
  }

 private:
  qsizetype maxLineBytes_;
  QByteArray buffer_;
  bool overflowed_ = false;
};
