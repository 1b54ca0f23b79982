/*
 * Splits arriving chunks at LF and carries the unfinished tail in buffer_ to the next call, until
 * an overlong line stops it.
 */
#include "foundation/line_framer.h"

QList<QByteArray> TLineFramer::append(const QByteArray& bytes) {
  QList<QByteArray> lines;
  if (overflowed_) return lines;
  qsizetype start = 0;
  while (start < bytes.size()) {
    const qsizetype lf = bytes.indexOf('\n', start);
    if (lf < 0) {
      // One byte more than the bound may be the CR of a line end still to come.
      if (buffer_.size() + (bytes.size() - start) > maxLineBytes_ + 1) {
        overflowed_ = true;
        buffer_.clear();
        return lines;
      }
      buffer_.append(bytes.constData() + start, bytes.size() - start);
      break;
    }
    // The CR may have ended the previous chunk. With a bound of 4, "abcd\r" is held, and a
    // following "\n" counts 5 + 0 - 1 = 4 and passes.
    const bool crBeforeLf = lf > start ? bytes.at(lf - 1) == '\r' : buffer_.endsWith('\r');
    if (buffer_.size() + (lf - start) - (crBeforeLf ? 1 : 0) > maxLineBytes_) {
      overflowed_ = true;
      buffer_.clear();
      return lines;
    }
    buffer_.append(bytes.constData() + start, lf - start);
    if (buffer_.endsWith('\r')) buffer_.chop(1);
    if (!buffer_.isEmpty()) lines.append(buffer_);
    buffer_.clear();
    start = lf + 1;
  }
  return lines;
}
