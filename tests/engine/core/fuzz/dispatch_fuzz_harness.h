#pragma once
// One peer of a real TWebRtcClientVcl over the fake engine, fed one received message
// per input through the same C callback the engine library calls. Shared by the
// libFuzzer target (clang) and the corpus replay test (every compiler), so an input
// that once broke the dispatcher stays a regression test once it is in the corpus.
//
// Input layout: every byte but the last is the message; the last byte picks the
// sender's full version, so every version rule is reached whatever the type byte is.
//
// Besides "no crash, no read past the end" (the sanitizers' job) the harness checks
// what a receiver relies on, and calls the violation hook when it does not hold:
// - one message raises at most one event;
// - a payload is the tail of the message it came in, and shorter than the message;
// - a print chunk's data is exactly its declared length, inside the message;
// - clipboard text gathered from pieces stays whole UTF-16LE code units and bounded.

#include "engine/core/datachannel_framing.h"
#include "engine/core/webrtc_client.h"
#include "tests/engine/core/fake_kovr_engine.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace DispatchFuzz {

// Full versions around every threshold the receiver looks at.
inline int32_t VersionFromSelector(uint8_t selector) {
  static const int32_t versions[] = {0,        40301000, 40301001, 40301002,
                                     40504004, 40504005, 40600001, INT32_MAX};
  return versions[selector % (sizeof(versions) / sizeof(versions[0]))];
}

class Harness {
 public:
  // Called with a short reason when a receiver's expectation does not hold.
  using ViolationFn = void (*)(const std::string& reason);

  explicit Harness(ViolationFn onViolation) : violation_(onViolation) {
    client_.SetActive(true);
    wire();
    TPeerValues values;
    values.FullRemoteVersion = 40600001;
    peer_ = client_.AddPeer(QStringLiteral("999999999"), 0, false, values);
    if (!peer_ || !peer_->DataChannel()) fail("no peer over the fake engine");
  }

  void runOne(const uint8_t* data, size_t size) {
    if (size == 0) return;
    message_ = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size - 1));
    peer_->SetFullversionRemote(VersionFromSelector(data[size - 1]));
    events_ = 0;
    engine_.deliver(peer_->DataChannel(), message_);
  }

 private:
  void fail(const std::string& reason) {
    if (violation_) violation_(reason);
  }

  void counted() {
    if (++events_ > 1) fail("one message raised more than one event");
  }

  // The payload of every single-message type is the message's own tail.
  void checkTail(const char* what, const QByteArray& payload) {
    counted();
    if (payload.size() >= message_.size() || !message_.endsWith(payload))
      fail(std::string(what) + ": payload is not the tail of its message");
  }

  void wire() {
    client_.OnReceiveData = [this](const TPeerRef&, const QString&) {
      counted();
      if (message_.isEmpty() || message_[0] != MRTCFraming::kTypeText) fail("text event for a non-text message");
    };
    auto tail = [this](const char* what) {
      return [this, what](const TPeerRef&, const QByteArray& d) { checkTail(what, d); };
    };
    client_.OnReceiveDataByte = tail("file chunk");
    client_.OnReceiveFilesList = tail("files list");
    client_.OnReceiveFilesToDelete = tail("files to delete");
    client_.OnReceiveFilesDeleted = tail("files deleted");
    client_.OnReceiveFilesToSend = tail("files to send");
    client_.OnReceiveDesktopEvent = tail("desktop event");
    client_.OnReceiveCliBoardHDROP = tail("clipboard file list");
    client_.OnReceiveChatMessage = tail("chat");
    client_.OnReceiveCustomScreenIcon = tail("icon");
    client_.OnReceiveFilesListFOO = [this](const TPeerRef&, char, const QByteArray& d) { checkTail("list FOO", d); };
    client_.OnReceiveCliBoard = [this](const TPeerRef&, const QByteArray& d) {
      if (!message_.isEmpty() && message_[0] == MRTCFraming::kTypeClipboard) {
        checkTail("clipboard", d);
        return;
      }
      // The text gathered from "CE"/"CC" pieces so far.
      counted();
      if (d.size() % 2 != 0) fail("gathered clipboard text is not whole UTF-16LE code units");
      if (d.size() > MRTCFraming::kClipboardCacheMaxBytes) fail("gathered clipboard text over its bound");
    };
    client_.OnReceiveFileToPrint = [this](const TPeerRef&, const QString&, int, int, int length, const QString&,
                                          const QByteArray& d) {
      counted();
      const qsizetype offset = 1 + MRTCFraming::kPrintHeaderLength;
      if (length != d.size()) fail("print chunk data differs from its declared length");
      if (offset + d.size() > message_.size() || message_.mid(offset, d.size()) != d)
        fail("print chunk data is not where its header puts it");
    };
  }

  ViolationFn violation_;
  FakeKovrEngine engine_;  // installed before the client binds, removed after it unbinds
  TWebRtcClientVcl client_;
  TPeerRef peer_;
  QByteArray message_;
  int events_ = 0;
};

}  // namespace DispatchFuzz
