#pragma once
// The host's input-command interpreter (TTDesktopEvent) behind the session component's gate,
// fed input commands as a controller's '3' packets bring them, against a sink that records every
// injection. Shared by the libFuzzer target (clang) and the corpus replay test (every build).
//
// Input layout: byte 0 picks the sender (0 a controller with every right, 1 a view-only
// controller, 2 this side's host); the rest is UTF-8 text, one command a line, run in order on
// the same interpreter (its held Alt, Shift and Ctrl carry over, as they do in a session).
//
// Besides "no crash" the harness checks what the host's user relies on:
// - a view-only controller and a host inject nothing at all;
// - one command injects a bounded number of events, growing with its length only (no number a
//   peer writes makes the host type on and on).

#include "engine/core/input_injection.h"
#include "engine/session/desktop_control.h"
#include "engine/session/desktop_event_thread.h"
#include "tests/engine/session/session_fakes.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace InputCommandFuzz {

class Harness {
 public:
  using ViolationFn = void (*)(const std::string& reason);

  explicit Harness(ViolationFn onViolation) : violation_(onViolation) {
    fixture_.control->Connect();
    fixture_.control->DesktopEventQueue()->SetHostLayoutProvider([] { return QStringLiteral("00000409"); });
    fixture_.addController(kFull, SessionFixture::values(false));
    fixture_.addController(kViewOnly, SessionFixture::values(true));
    fixture_.addHost(kHost);
    sink_ = std::make_shared<Sink>(this);
    DE_SetInputSink(sink_);
  }
  ~Harness() { DE_SetInputSink(nullptr); }

  void runOne(const uint8_t* data, size_t size) {
    if (size == 0) return;
    const int who = data[0] % 3;
    const QString from = who == 0 ? kFull : who == 1 ? kViewOnly : kHost;
    const TPeerRef peer = fixture_.control->GetPeer(from);
    if (!peer) {
      fail("a fixed peer is gone");
      return;
    }
    const QByteArray text(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    for (const QByteArray& command : text.split('\n')) {
      events_ = 0;
      fixture_.control->ReceiveDesktopEvent(peer, command);
      fixture_.control->DesktopEventQueue()->WaitForIdle();
      if (who != 0 && events_ != 0) fail("a peer without control injected input");
      if (events_ > 32 + 8 * command.size()) fail("one command injected more events than its length explains");
    }
  }

 private:
  static constexpr const char* kFull = "ctl-full";
  static constexpr const char* kViewOnly = "ctl-view";
  static constexpr const char* kHost = "host-1";

  // Runs on the interpreter's worker; the harness reads its counts once the queue is idle.
  class Sink : public IInputSink {
   public:
    explicit Sink(Harness* owner) : owner_(owner) {}
    void keyEvent(uint16_t, bool, bool) override { ++owner_->events_; }
    void sendBatch(const std::vector<TInputRecord>& records) override { owner_->events_ += qsizetype(records.size()); }
    int16_t keyScan(QChar c) override {
      if (c >= 'a' && c <= 'z') return int16_t(c.unicode() - 'a' + 0x41);
      if (c >= 'A' && c <= 'Z') return int16_t(0x100 | (c.unicode() - 'A' + 0x41));
      if (c >= '0' && c <= '9') return int16_t(c.unicode());
      return -1;
    }
    int16_t keyState(uint16_t) override { return 0; }
    void secureAttentionSequence(bool) override { ++owner_->events_; }

   private:
    Harness* owner_;
  };

  void fail(const std::string& reason) {
    if (violation_) violation_(reason);
  }

  SessionFixture fixture_;
  std::shared_ptr<Sink> sink_;
  std::atomic<qsizetype> events_{0};
  ViolationFn violation_;
};

}  // namespace InputCommandFuzz
