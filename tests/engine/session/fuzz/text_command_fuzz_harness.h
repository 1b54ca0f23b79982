#pragma once
// The text-command codec, the peer policy gate and the dispatcher of the session
// component, fed one received command per input. Shared by the libFuzzer target (clang)
// and the corpus replay test (every build), so an input that once broke them stays a
// regression test once it is in the corpus.
//
// Input layout: byte 0 picks the sender (a controller with every right, a view-only
// controller, or this side's host); the rest is the command text as UTF-8.
//
// Besides "no crash, no read past the end, no hang" (the sanitizers' and the fuzzer's
// job) the harness checks what the gate promises and calls the violation hook otherwise:
// - the codec cuts a text into exactly the pieces between its bars;
// - a host never gets a maintenance request, a display change, power or the clipboard
//   of this side, nor a file word it may not send;
// - a view-only controller never gets a maintenance request, a display change or power.

#include "engine/core/datachannel_framing.h"
#include "engine/session/desktop_control.h"
#include "engine/session/session_time.h"
#include "foundation/clock.h"
#include "tests/engine/session/session_fakes.h"

#include <cstdint>
#include <string>

namespace SessionFuzz {

class Harness {
 public:
  using ViolationFn = void (*)(const std::string& reason);

  explicit Harness(ViolationFn onViolation) : violation_(onViolation) {
    fixture_.control->Connect();
    fixture_.control->SetClipboardReader([] { return QStringLiteral("clipboard text"); });
    fixture_.control->OnReceiveCMDAppMessage = [this](const QString& id, const QString& msg) {
      if (msg == QLatin1String("CAutoUpdate") || msg == QLatin1String("CReboot") || msg == QLatin1String("CRebPC"))
        maintenance_ << id;
    };
    fixture_.control->OnScreenResolutionChange = [this](int, const TMRTCScreenResolution&) { ++displayChanges_; };
    TSessionFileHooks hooks;
    auto record = [this](const TPeerRef& p, const TTextCommand& c, const TPolicyDecision& d) {
      if (!d.allowed) fail("a hook got a refused word");
      if (p && p->Id().startsWith(QLatin1String("host"))) {
        for (const char* w : {MRTCWords::kSendMeDir, MRTCWords::kGListFile, MRTCWords::kDFile, MRTCWords::kMkDir,
                              MRTCWords::kRFile, MRTCWords::kCSMFTP, MRTCWords::kERFTP})
          if (c.word() == QLatin1String(w)) fail("a host's file word reached its hook");
      }
    };
    hooks.OnRemoteFileCommand = record;
    hooks.OnTransferCommand = record;
    hooks.OnPrintCommand = record;
    fixture_.control->SetFileHooks(hooks);
    ensurePeers();
  }

  void runOne(const uint8_t* data, size_t size) {
    if (size == 0) return;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    checkCodec(text);
    ensurePeers();
    const QString from = ids_[data[0] % 3];
    maintenance_.clear();
    displayChanges_ = 0;
    const int powerBefore = int(fixture_.display->powerChanges().size());
    fixture_.clearSent();
    fixture_.control->ClientWebRTCReceiveData(fixture_.control->GetPeer(from), text);
    if (from != ids_[0]) {
      if (!maintenance_.isEmpty()) fail("a maintenance request from a view-only controller or a host");
      if (displayChanges_) fail("a display change from a view-only controller or a host");
      if (fixture_.display->powerChanges().size() != powerBefore) fail("monitor power from a view-only controller or a host");
    }
    if (from == ids_[2] && !fixture_.sentPackets(from, MRTCFraming::kTypeClipboard).isEmpty())
      fail("this side's clipboard went to its host");
  }

 private:
  void fail(const std::string& reason) {
    if (violation_) violation_(reason);
  }

  // Commands may close a call ("Exec|CCall", the close words): a sender whose call is
  // gone comes back as a new peer.
  void ensurePeers() {
    for (int i = 0; i < 3; ++i) {
      const bool controller = i < 2;
      const bool gone = ids_[i].isEmpty() || !fixture_.control->GetPeer(ids_[i]) ||
                        (controller && fixture_.control->ControlIsDisconnected(ids_[i]));
      if (!gone) continue;
      if (!ids_[i].isEmpty()) {
        fixture_.client->CloseCall(ids_[i]);
        fixture_.control->RemoveViewer(ids_[i]);
      }
      static const char* const prefixes[] = {"ctl-full-", "ctl-view-", "host-"};
      ids_[i] = QString::fromLatin1(prefixes[i]) + QString::number(++generation_);
      if (controller) fixture_.addController(ids_[i], SessionFixture::values(i == 1, true, true));
      else fixture_.addHost(ids_[i]);
    }
  }

  void checkCodec(const QString& text) {
    const TTextCommand c = TTextCommand::Parse(text);
    if (c.elementCount() != text.count(QLatin1Char('|')) + 1) fail("element count differs from the bars");
    QStringList joined;
    for (int i = 0; i < c.elementCount(); ++i) joined << c.element(i);
    if (joined.join(QLatin1Char('|')) != text) fail("elements do not make up the text");
    if (c.element(c.elementCount()) != QString() || c.element(-1) != QString()) fail("a missing element is not empty");
    if (c.word() != c.element(1)) fail("the word is not element 1");
    int64_t v = 0;
    if (ParseDecimal(c.arg(1), v) && QString::number(v) != c.arg(1) && !c.arg(1).startsWith(QLatin1Char('+')) &&
        !c.arg(1).startsWith(QLatin1String("-0")) && !c.arg(1).startsWith(QLatin1Char('0')))
      fail("a number read back differently");
  }

  ViolationFn violation_;
  // Waits of the handlers (retries, the screen-change pause) take no real time.
  FakeSessionClock clock_;
  SessionFixture fixture_;
  QStringList maintenance_;
  int displayChanges_ = 0;
  QString ids_[3];  // the senders: a full controller, a view-only controller, the host
  int generation_ = 0;
};

}  // namespace SessionFuzz
