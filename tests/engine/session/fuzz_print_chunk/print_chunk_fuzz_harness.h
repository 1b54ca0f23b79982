#pragma once
// The controller's print-chunk receiver: a session component that is the controller of one host
// (and host of one controller), offered a print file by its host, then fed print-chunk messages
// through the engine's receive path as they come off the wire. Shared by the libFuzzer target
// (clang) and the corpus replay test (every build).
//
// Input layout: byte 0 picks the sender of the chunks (even: the host that offered the file;
// odd: a controller of this side, which prints nothing here); byte 1 gives the offered size
// (1 + 3 * byte, one chunk). The rest is the messages, cut at each "\n--\n". A message that ends
// in "@MD5@" has it replaced with the MD5 of what lies between the 31-byte header and it, so a
// well-formed chunk is in reach. Each input starts with a fresh offer and ends with the host's
// abort, so inputs do not lean on each other.
//
// Besides "no crash" the harness checks what the user printing relies on:
// - a file handed on as complete has exactly the offered size and holds, for its chunk, bytes
//   whose MD5 some message of the host named: never bytes nobody vouched for;
// - a file is handed on as complete at most once, and never because of a controller's messages;
// - a controller's messages make this side ask or tell its host nothing.

#include "engine/core/datachannel_framing.h"
#include "engine/session/desktop_control.h"
#include "engine/session/remote_printing.h"
#include "tests/engine/session/session_fakes.h"

#include <QCryptographicHash>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace PrintChunkFuzz {

inline constexpr const char* kHost = "host-pc";
inline constexpr const char* kController = "ctl-full";
inline constexpr const char* kPrintId = "a20241217101010123";
inline constexpr qsizetype kHeaderBytes = 31;  // type, id, chunk, count, length

inline QByteArray md5Hex(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper();
}

class Harness {
 public:
  using ViolationFn = void (*)(const std::string& reason);

  explicit Harness(ViolationFn onViolation) : violation_(onViolation) {
    fixture_.control->Connect();
    fixture_.addController(kController, SessionFixture::values(false, true, true));
    fixture_.addHost(kHost);
    fixture_.control->OnReceiveFileToPrint = [this](const QString&, const QString&, const QString&,
                                                    TFileToPrintStatus status, const QByteArray& bytes) {
      if (status != TFileToPrintStatus::Complete) return;
      std::lock_guard<std::mutex> lock(completedLock_);
      completed_.append(bytes);
    };
  }

  void runOne(const uint8_t* data, size_t size) {
    if (size < 2) return;
    const bool fromHost = data[0] % 2 == 0;
    const qint64 offered = 1 + 3 * qint64(data[1]);
    {
      std::lock_guard<std::mutex> lock(completedLock_);
      completed_.clear();
    }
    fixture_.receiveText(kHost, QStringLiteral("|CRMFTP|%1|%2|1|").arg(QLatin1String(kPrintId)).arg(offered));
    fixture_.clearSent();
    std::set<QByteArray> vouched;  // MD5s the host's messages named
    const QByteArray rest(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    for (QByteArray message : splitMessages(rest)) {
      if (message.endsWith("@MD5@")) {
        message.chop(5);
        message += md5Hex(message.mid(kHeaderBytes));
      }
      if (fromHost && message.size() > kHeaderBytes) vouched.insert(message.mid(kHeaderBytes).right(32).toUpper());
      fixture_.receive(fromHost ? kHost : kController, message);
    }
    if (!fromHost && !fixture_.sentTexts(kHost).isEmpty()) fail("a controller's messages made this side talk to its host");
    QList<QByteArray> completed;
    {
      std::lock_guard<std::mutex> lock(completedLock_);
      completed = completed_;
    }
    if (completed.size() > 1) fail("one file handed on as complete twice");
    if (!completed.isEmpty()) {
      if (!fromHost) fail("a controller's messages completed a print file");
      if (completed.first().size() != offered) fail("a complete file of another size than offered");
      if (!vouched.count(md5Hex(completed.first()))) fail("a complete file holds bytes no message vouched for");
    }
    fixture_.receiveText(kHost, QStringLiteral("|AFTP|"));
    if (fixture_.control->FilesToPrintCount() != 0) fail("a print file outlived its host's abort");
  }

 private:
  static QList<QByteArray> splitMessages(const QByteArray& bytes) {
    QList<QByteArray> out;
    qsizetype from = 0;
    for (qsizetype at = bytes.indexOf("\n--\n"); at >= 0; at = bytes.indexOf("\n--\n", from)) {
      out.append(bytes.mid(from, at - from));
      from = at + 4;
    }
    out.append(bytes.mid(from));
    return out;
  }

  void fail(const std::string& reason) {
    if (violation_) violation_(reason);
  }

  SessionFixture fixture_;
  std::mutex completedLock_;
  QList<QByteArray> completed_;
  ViolationFn violation_;
};

}  // namespace PrintChunkFuzz
