#pragma once
// The desktop viewer's pipe reader (TPipeServer's line framing and dispatcher) fed the bytes the
// main program sends, against a window stand-in that records what it is asked. Shared by the
// libFuzzer target (clang) and the corpus replay test (every build).
//
// Input layout: byte 0 gives the piece size minus one (1 ... 64 bytes per read); the rest is the
// stream. Each input is read three times from the same start (fresh globals, window and
// server): in one piece, cut into pieces, and only up to its last line end.
//
// Besides "no crash" the harness checks what the viewer relies on: the window is asked the same
// things, in the same order, however the stream is cut, and bytes after the last line end are
// never acted on.

#include <cstdint>
#include <memory>
#include <string>

#include "tests/viewer/viewer_test_support.h"
#include "viewer/pipe_server.h"
#include "viewer/viewer_globals.h"

namespace PipeReaderFuzz {

class Harness {
 public:
  using ViolationFn = void (*)(const std::string& reason);

  explicit Harness(ViolationFn onViolation) : violation_(onViolation) { viewertest::guiApp(); }

  void runOne(const uint8_t* data, size_t size) {
    if (size == 0) return;
    const qsizetype piece = (data[0] % 64) + 1;
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QStringList whole = read(stream, stream.size());
    const QStringList cut = read(stream, piece);
    if (whole != cut) fail("the window was asked other things when the stream came in pieces");
    const qsizetype lastEnd = stream.lastIndexOf('\n');
    if (read(stream.left(lastEnd + 1), stream.size()) != whole)
      fail("bytes after the last line end were acted on");
  }

 private:
  void fail(const std::string& reason) {
    if (violation_) violation_(reason);
  }

  QStringList read(const QByteArray& stream, qsizetype piece) {
    GV_Viewer() = TViewerGlobals{};
    GV_Viewer().GV_IdHost = QStringLiteral("987654321");
    GV_ViewerSession() = TViewerSessionValues{};
    GV_HelloReceived = true;
    viewertest::RecordingView view;
    TPipeServer server(nullptr, &view, 0, 0);
    for (qsizetype at = 0; at < stream.size(); at += piece)
      if (!server.DataIn(stream.mid(at, piece))) {
        view.calls << QStringLiteral("dropped");
        break;
      }
    view.calls << QStringLiteral("done:%1%2").arg(server.ActionDone()).arg(server.NoteAdded());
    return view.calls;
  }

  ViolationFn violation_;
};

}  // namespace PipeReaderFuzz
