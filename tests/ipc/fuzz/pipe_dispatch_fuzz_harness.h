#pragma once
// One connection of a real TPipeServer, fed the bytes of one input through the same entry
// the socket's readyRead uses (PipeServerOnDataIn), cut into pieces, against a main window
// that records every call. Shared by the libFuzzer target (clang) and the corpus replay test
// (every build), so an input that once broke the dispatcher stays a regression test.
//
// Input layout: byte 0 holds flags, the rest is what the connection sends.
// - bit 0: the peer runs this very program (a second instance handing over its start);
// - bits 1-4: the piece size minus one (1 ... 16 bytes per PipeServerOnDataIn call).
//
// Besides "no crash, no read past the end" (the sanitizers' job) the harness checks what
// the gate of the master pipe promises, and calls the violation hook when it does not hold:
// - bytes with no line end are never dispatched (no client, no call, no TERMINATE);
// - a connection that never announced itself (no client registered after the input)
//   reaches the main window not at all, or, when it runs this program, only through the
//   hand-over words (bring to front, connect to a host), and only such a peer can TERMINATE.

#include "ipc/pipe_server.h"
#include "tests/ipc/recording_main_form.h"

#include <cstdint>
#include <string>

namespace PipeDispatchFuzz {

class Harness {
 public:
  // Called with a short reason when an expectation does not hold.
  using ViolationFn = void (*)(const std::string& reason);

  explicit Harness(ViolationFn onViolation) : violation_(onViolation) {}

  void runOne(const uint8_t* data, size_t size) {
    if (size == 0) return;
    const bool sameProgram = (data[0] & 1) != 0;
    const qsizetype pieceSize = ((data[0] >> 1) & 0x0F) + 1;
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    RecordingMainForm form;
    TPipeServer server(nullptr, &form);
    int terminations = 0;
    server.OnTerminate = [&terminations]() { ++terminations; };
    server.AddConnectionForTesting(kConnection, sameProgram);
    for (qsizetype at = 0; at < stream.size(); at += pieceSize)
      server.PipeServerOnDataIn(kConnection, stream.mid(at, pieceSize));
    server.SetPrimaryForm(nullptr);

    const QStringList calls = form.calls();
    const bool announced = !server.Clients().isEmpty();
    if (!stream.contains('\n')) {
      if (announced) fail("a client registered without a line end");
      if (!calls.isEmpty()) fail("a call without a line end: " + calls.first().toStdString());
      if (terminations != 0) fail("TERMINATE without a line end");
      return;
    }
    if (announced) return;
    if (terminations != 0 && !sameProgram) fail("TERMINATE from a connection that never announced itself");
    for (const QString& call : calls) {
      const QString name = call.left(call.indexOf(u'('));
      const bool handOver = name == QLatin1String("BringAppToFront") || name == QLatin1String("Seted_IDTargetHost") ||
                            name == QLatin1String("ClickConnettiButton");
      if (!sameProgram || !handOver)
        fail("main window reached by a connection that never announced itself: " + call.toStdString());
    }
  }

 private:
  static constexpr int kConnection = 1;

  void fail(const std::string& reason) {
    if (violation_) violation_(reason);
  }

  ViolationFn violation_;
};

}  // namespace PipeDispatchFuzz
