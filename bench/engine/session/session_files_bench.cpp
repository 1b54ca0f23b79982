// What the session component adds to a file copy, and how fast remote printing pulls a
// document, over the real engine library on loopback. Figures in MB/s (10^6 bytes per second),
// each next to its baseline measured in the same run:
//   - one file (256 MiB unless MORVANE_BENCH_FILE_MB says otherwise) copied from controller to
//     host between two bare file-transfer components, then the same file between two session
//     components that carry the transfer (dispatcher, peer policy gate, guarded senders), both
//     with the protocol's timings, for a "ZLIB" file (*.bin) and an "NCOMP" file (*.zip);
//   - the largest print file the print-chunk header can describe (999 chunks of 102400 bytes)
//     pulled by the controller one chunk at a time, with the mean time per chunk: every chunk
//     is a request and an answer, so this is bound by the round trip, not by the channel.

#include "engine/core/file_list_lines.h"
#include "engine/session/remote_printing.h"
#include "tests/engine/session/file_transfer_loopback.h"
#include "tests/engine/session/session_loopback.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// One copy between bare transfer components; ms, or -1.
int64_t bareCopyMs(FileTransferLoopback::TPair& pair, const QString& source, const QString& destFolder) {
  pair.viewer->clearEvents();
  QElapsedTimer timer;
  timer.start();
  pair.viewer->transfer->StartThreadPrepareToTransferLocalFiles({source}, FileTransferLoopback::kHostId,
                                                                DriveMapLocalToWire(destFolder), "PC", "PC", true, false);
  TMRTCFileTrasnferStatus status = FTS_Transferring;
  const QString name = QFileInfo(source).fileName();
  if (!pair.waitFor([&] { return pair.viewer->endOf(name, status); }, 1800000) || status != FTS_Completed) return -1;
  const int64_t ms = timer.elapsed();
  const bool same = FileTransferLoopback::Md5OfFile(destFolder + "/" + name) == FileTransferLoopback::Md5OfFile(source);
  QFile::remove(destFolder + "/" + name);
  return same ? ms : -1;
}

// The same through two session components.
int64_t sessionCopyMs(SessionLoopback::TSessionPair& pair, const QString& source, const QString& destFolder) {
  pair.controller->clearEnds();
  QElapsedTimer timer;
  timer.start();
  pair.controller->transfer->StartThreadPrepareToTransferLocalFiles({source}, SessionLoopback::kHostId,
                                                                    DriveMapLocalToWire(destFolder), "PC", "PC", true,
                                                                    false);
  TMRTCFileTrasnferStatus status = FTS_Transferring;
  const QString name = QFileInfo(source).fileName();
  if (!pair.waitFor([&] { return pair.controller->endOf(name, status); }, 1800000) || status != FTS_Completed)
    return -1;
  const int64_t ms = timer.elapsed();
  const bool same = FileTransferLoopback::Md5OfFile(destFolder + "/" + name) == FileTransferLoopback::Md5OfFile(source);
  QFile::remove(destFolder + "/" + name);
  return same ? ms : -1;
}

// A print file from the host's spool to the controller's application; ms, or -1.
int64_t printMs(SessionLoopback::TSessionPair& pair, const QString& spooled, const QByteArray& expected) {
  std::atomic<bool> done{false};
  QByteArray got;
  pair.controller->control->OnReceiveFileToPrint = [&](const QString&, const QString&, const QString&,
                                                       TFileToPrintStatus s, const QByteArray& bytes) {
    if (s != TFileToPrintStatus::Complete) return;
    got = bytes;
    done = true;
  };
  QElapsedTimer timer;
  timer.start();
  if (!pair.host->control->SendFileToControlPrinter(SessionLoopback::kControllerId, spooled)) return -1;
  if (!pair.waitFor([&] { return done.load(); }, 1800000)) return -1;
  const int64_t ms = timer.elapsed();
  pair.controller->control->OnReceiveFileToPrint = nullptr;
  return got == expected ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
  if (!SessionLoopback::EngineLibraryAvailable()) {
    std::fprintf(stderr, "libMorvaneKOVR.so not found: set MORVANE_BIN_DIR to the build's bin folder\n");
    return 2;
  }
  const int64_t mb = qEnvironmentVariableIsSet("MORVANE_BENCH_FILE_MB") ? qEnvironmentVariableIntValue("MORVANE_BENCH_FILE_MB")
                                                                        : 256;
  const int64_t bytes = mb * 1024 * 1024;
  QTemporaryDir dir;
  qputenv("MORVANE_HOME", QFile::encodeName(dir.path() + "/home"));
  QDir().mkpath(dir.path() + "/src");
  const QString zlibFile = dir.path() + "/src/payload.bin";
  const QString ncompFile = dir.path() + "/src/payload.zip";
  const int64_t printBytes = int64_t(MRTCRemotePrint::kMaxChunks) * MRTCRemotePrint::kChunkSize;
  QFile print(dir.path() + "/print.pdf");
  if (!FileTransferLoopback::WriteMixedFile(zlibFile, bytes) || !QFile::copy(zlibFile, ncompFile) ||
      !FileTransferLoopback::WriteMixedFile(dir.path() + "/print.pdf", printBytes) || !print.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot write the test files in %s\n", qPrintable(dir.path()));
    return 1;
  }
  const QByteArray printed = print.readAll();
  print.close();
  std::printf("session file copy and remote printing over loopback, %lld MiB, MB/s = 10^6 bytes per second\n",
              (long long)mb);

  struct Kind {
    const char* name;
    QString file;
  } kinds[] = {{"ZLIB", zlibFile}, {"NCOMP", ncompFile}};
  int64_t bare[2] = {-1, -1};
  {
    FileTransferLoopback::TPair pair;
    if (!pair.connect()) {
      std::fprintf(stderr, "ICE did not connect on loopback\n");
      return 1;
    }
    for (auto* s : {pair.host.get(), pair.viewer.get()}) s->transfer->SetTempPath(dir.path() + "/temp-bare-" + s->GetID());
    for (int i = 0; i < 2; ++i) {
      bare[i] = bareCopyMs(pair, kinds[i].file, dir.path() + "/dest-bare");
      std::printf("%-52s %9.1f MB/s  (%lld ms)\n", (QString("copy %1, transfer components alone").arg(kinds[i].name)).toUtf8().constData(),
                  FileTransferLoopback::MegabytesPerSecond(bytes, bare[i]), (long long)bare[i]);
    }
  }
  SessionLoopback::TSessionPair pair(dir.path());
  if (!pair.open()) {
    std::fprintf(stderr, "the session did not open on loopback\n");
    return 1;
  }
  for (int i = 0; i < 2; ++i) {
    const int64_t ms = sessionCopyMs(pair, kinds[i].file, dir.path() + "/dest-session");
    std::printf("%-52s %9.1f MB/s  (%lld ms, %+.0f %% time against the components alone)\n",
                (QString("copy %1, through two session components").arg(kinds[i].name)).toUtf8().constData(),
                FileTransferLoopback::MegabytesPerSecond(bytes, ms), (long long)ms,
                bare[i] > 0 && ms > 0 ? 100.0 * double(ms - bare[i]) / double(bare[i]) : 0.0);
  }
  const int64_t ms = printMs(pair, dir.path() + "/print.pdf", printed);
  std::printf("%-52s %9.1f MB/s  (%lld ms, %.2f ms per chunk of %d bytes)\n", "print file of 999 chunks, one request each",
              FileTransferLoopback::MegabytesPerSecond(printBytes, ms), (long long)ms, ms > 0 ? double(ms) / MRTCRemotePrint::kMaxChunks : 0.0,
              MRTCRemotePrint::kChunkSize);
  return 0;
}
