#pragma once
// The main program's gateway dispatcher (the link's message event, the responses,
// notifications, commands and every peer-message type) over fakes of its neighbours, fed one
// text received from the gateway per input. Shared by the libFuzzer target (clang) and the
// corpus replay test (every compiler).
//
// Input layout: the whole input is the text. The fakes keep their state between inputs (a host
// session, an open prompt, a viewer whose pipe is coming up), and the timers fire after each
// input, so later inputs meet what earlier ones left.
//
// Besides "no crash" the harness checks what the program relies on:
// - a text whose "msg" is "message" (written by another installation) never runs a command:
//   no update, uninstall, end of the process, closing of the pipe bridge or notice;
// - every text the program writes back is "pong" or a JSON object;
// - what waits for a viewer's pipe stays bounded.

#include <cstdint>
#include <string>

#include "foundation/gateway_protocol.h"
#include "tests/connection/connection_fakes.h"

namespace GatewayDispatchFuzz {

class Harness {
 public:
  using ViolationFn = void (*)(const std::string& reason);

  explicit Harness(ViolationFn onViolation) : violation_(onViolation) {
    rig_.socket.connected = true;
    rig_.env.settings["NeedAuthToConn"] = "1";
    rig_.env.validCodes["CODE"] = "444555666";
    rig_.rtc.peers = {"900000001"};
    rig_.viewers.connectOnTry = 3;
  }

  void runOne(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    rig_.journal.calls.clear();
    rig_.socket.written.clear();
    rig_.viewers.lines.clear();
    rig_.controller->WebSocketMessage(QString::fromUtf8(text));

    const auto parsed = MorvaneJson::parseObject(text);
    const bool peerEnvelope =
        parsed && MorvaneJson::text(*parsed, GatewayProtocol::kMsg, false) == QLatin1String(GatewayProtocol::kMsgMessage);
    if (peerEnvelope)
      for (const char* forbidden : {"RunAutoUpdate", "StartUpdaterProgram", "StopAndUninstallService", "EndProcess",
                                    "ClosePipeBridge", "Notice", "RefreshPublishedVersion"})
        if (rig_.journal.count(QString::fromLatin1(forbidden)) > 0)
          fail(std::string("a peer message ran a command: ") + forbidden);
    for (const QString& written : rig_.socket.written)
      if (written != QLatin1String(GatewayProtocol::kPong) && !MorvaneJson::parseObject(written.toUtf8()))
        fail("wrote something that is not JSON");

    // Answer what the input opened, alternately allowing and refusing, and let the timers run.
    while (!rig_.prompt.open.empty()) {
      TIncomingConnectionAnswer a;
      a.aborted = (answers_++ % 2) == 0;
      rig_.prompt.answer(a);
    }
    if (rig_.window.noticeDone) {
      auto done = std::move(rig_.window.noticeDone);
      rig_.window.noticeDone = nullptr;
      done(true);
    }
    rig_.timers.fire();
    if (rig_.viewers.lines.size() > TViewerRelayQueue::kMaxWaitingTexts + 1) fail("the viewer relay grew past its bound");
  }

 private:
  void fail(const std::string& reason) {
    if (violation_) violation_(reason);
  }

  ConnectionFakes::Rig rig_;
  ViolationFn violation_;
  int answers_ = 0;
};

}  // namespace GatewayDispatchFuzz
