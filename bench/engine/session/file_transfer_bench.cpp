// One large file (1 GiB unless MORVANE_BENCH_FILE_MB says otherwise) copied from the
// controller's file-transfer component to the host's over the real engine library on loopback,
// in MB/s (10^6 bytes per second), next to what the same machine does in the same run:
//   - raw loopback TCP, one connection, 1 MiB writes;
//   - the engine's data channel alone: 60000-byte messages on one ordered channel, kept at
//     most 4 MiB ahead of the receiver through the channel's buffered amount;
//   - the work around the channel: MD5 of the whole file (each side does it once) and zlib of
//     every 60000-byte chunk (the sender of a "ZLIB" file does it once per chunk).
// Each copy runs with the protocol's pause after every chunk (5 ms) and without it, for a
// "ZLIB" file (*.bin) and an "NCOMP" file (*.zip). The copy's time is cut into the phases the
// host's events show: until the first chunk lands (queue, offer, the sender's MD5), the
// stream, and after the last chunk (the receiver's MD5 and the move into place).

#include "engine/core/file_control.h"
#include "engine/core/file_list_lines.h"
#include "tests/engine/session/file_transfer_loopback.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace {

using namespace FileTransferLoopback;

int64_t rawTcpMs(int64_t bytes) {
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(server, 1) != 0 ||
      ::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return -1;
  QElapsedTimer timer;
  timer.start();
  std::thread writer([&] {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    QByteArray block(1 << 20, 'x');
    for (int64_t sent = 0; sent < bytes;) {
      const ssize_t n = ::send(s, block.constData(), size_t(std::min<int64_t>(block.size(), bytes - sent)), 0);
      if (n <= 0) break;
      sent += n;
    }
    ::close(s);
  });
  const int c = ::accept(server, nullptr, nullptr);
  QByteArray buf(1 << 20, Qt::Uninitialized);
  int64_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::recv(c, buf.data(), size_t(buf.size()), 0);
    if (n <= 0) break;
    got += n;
  }
  const int64_t ms = timer.elapsed();
  writer.join();
  ::close(c);
  ::close(server);
  return got == bytes ? ms : -1;
}

int64_t md5Ms(const QString& path) {
  QElapsedTimer t;
  t.start();
  FileMD5Hex(path);
  return t.elapsed();
}

int64_t zlibMs(const QString& path) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  QElapsedTimer t;
  t.start();
  QByteArray out;
  for (QByteArray chunk; !(chunk = f.read(60000)).isEmpty();) CompressChunk(chunk, out);
  return t.elapsed();
}

// 60000-byte messages on one ordered channel, viewer to host, as fast as the channel takes them.
int64_t rawChannelMs(TPair& pair, int64_t bytes) {
  std::atomic<int64_t> received{0};
  auto saved = pair.host->client->OnReceiveDataByte;
  pair.host->client->OnReceiveDataByte = [&](const TPeerRef&, const QByteArray& d) { received += d.size(); };
  QString label;
  const kovr_handle ch = pair.viewerToHost->CreateDataChannelOrdered(label, TMRTCDataChannelPriority::DPC_kLow);
  const QByteArray message(60000, 'x');
  QElapsedTimer t;
  t.start();
  int64_t sent = 0;
  while (sent < bytes && t.elapsed() < 600000) {
    if (pair.viewer->client->GetDCBufferedAmount(ch) > 4 * 1024 * 1024 || !pair.viewerToHost->SendDataToPeer(message, ch)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    sent += message.size();
  }
  pair.waitFor([&] { return received.load() >= sent; }, 120000);
  const int64_t ms = t.elapsed();
  pair.viewerToHost->CloseDataChannel(ch);
  pair.host->client->OnReceiveDataByte = saved;
  return received.load() >= sent ? ms : -1;
}

struct CopyFigures {
  int64_t totalMs = -1, firstChunkMs = 0, streamMs = 0, afterMs = 0;
};

CopyFigures copyOnce(TPair& pair, const QString& source, const QString& destFolder, int pauseMs) {
  TMRTCFileTransfer::TTimings t = pair.viewer->transfer->Timings();
  t.streamPauseMs = pauseMs;
  pair.viewer->transfer->SetTimings(t);
  pair.viewer->clearEvents();
  pair.host->clearEvents();
  QElapsedTimer timer;
  std::atomic<int64_t> firstChunk{-1}, allIn{-1};
  pair.host->onEvent = [&](const TEvent& e) {
    if (e.kind == TEvent::Progress && firstChunk.load() < 0) firstChunk = timer.elapsed();
    if (e.kind == TEvent::Verifying && allIn.load() < 0) allIn = timer.elapsed();
  };
  timer.start();
  pair.viewer->transfer->StartThreadPrepareToTransferLocalFiles({source}, kHostId, DriveMapLocalToWire(destFolder), "PC",
                                                                "PC", true, false);
  TMRTCFileTrasnferStatus status = FTS_Transferring;
  const QString name = QFileInfo(source).fileName();
  CopyFigures f;
  if (!pair.waitFor([&] { return pair.viewer->endOf(name, status); }, 1800000) || status != FTS_Completed) {
    pair.host->onEvent = nullptr;
    return f;
  }
  f.totalMs = timer.elapsed();
  pair.host->onEvent = nullptr;
  f.firstChunkMs = firstChunk.load();
  f.streamMs = allIn.load() - firstChunk.load();
  f.afterMs = f.totalMs - allIn.load();
  if (Md5OfFile(destFolder + "/" + name) != Md5OfFile(source)) f.totalMs = -1;
  QFile::remove(destFolder + "/" + name);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
  if (!EngineLibraryAvailable()) {
    std::fprintf(stderr, "libMorvaneKOVR.so not found: set MORVANE_BIN_DIR to the build's bin folder\n");
    return 2;
  }
  const int64_t mb = qEnvironmentVariableIsSet("MORVANE_BENCH_FILE_MB") ? qEnvironmentVariableIntValue("MORVANE_BENCH_FILE_MB")
                                                                        : 1024;
  const int64_t bytes = mb * 1024 * 1024;
  QTemporaryDir dir;
  qputenv("MORVANE_HOME", QFile::encodeName(dir.path() + "/home"));
  const QString zlibFile = dir.path() + "/src/payload.bin";
  const QString ncompFile = dir.path() + "/src/payload.zip";
  QDir().mkpath(dir.path() + "/src");
  if (!WriteMixedFile(zlibFile, bytes) || !QFile::copy(zlibFile, ncompFile)) {
    std::fprintf(stderr, "cannot write the test file in %s\n", qPrintable(dir.path()));
    return 1;
  }
  std::printf("file transfer over loopback, %lld MiB, MB/s = 10^6 bytes per second\n", (long long)mb);
  const int64_t tcp = rawTcpMs(bytes);
  std::printf("%-44s %9.1f MB/s  (%lld ms)\n", "raw loopback TCP", MegabytesPerSecond(bytes, tcp), (long long)tcp);
  const int64_t md5 = md5Ms(zlibFile);
  std::printf("%-44s %9.1f MB/s  (%lld ms, once on each side)\n", "MD5 of the file", MegabytesPerSecond(bytes, md5), (long long)md5);
  const int64_t zl = zlibMs(zlibFile);
  std::printf("%-44s %9.1f MB/s  (%lld ms, sender of a ZLIB file)\n", "zlib of every chunk", MegabytesPerSecond(bytes, zl),
              (long long)zl);

  TPair pair;
  if (!pair.connect()) {
    std::fprintf(stderr, "ICE did not connect on loopback\n");
    return 1;
  }
  for (TSide* s : {pair.host.get(), pair.viewer.get()}) s->transfer->SetTempPath(dir.path() + "/temp-" + s->GetID());
  const int64_t channel = rawChannelMs(pair, bytes);
  std::printf("%-44s %9.1f MB/s  (%lld ms)\n", "engine data channel alone, 60000-byte messages", MegabytesPerSecond(bytes, channel),
              (long long)channel);

  struct Run {
    const char* name;
    QString file;
    int pauseMs;
  } runs[] = {
      {"copy ZLIB, 5 ms pause per chunk", zlibFile, 5},
      {"copy NCOMP, 5 ms pause per chunk", ncompFile, 5},
      {"copy ZLIB, no pause", zlibFile, 0},
      {"copy NCOMP, no pause", ncompFile, 0},
  };
  for (const Run& r : runs) {
    const CopyFigures f = copyOnce(pair, r.file, dir.path() + "/dest", r.pauseMs);
    if (f.totalMs < 0) {
      std::printf("%-44s failed\n", r.name);
      continue;
    }
    std::printf("%-44s %9.1f MB/s  (%lld ms: first chunk after %lld, stream %lld = %.1f MB/s, then %lld)\n", r.name,
                MegabytesPerSecond(bytes, f.totalMs), (long long)f.totalMs, (long long)f.firstChunkMs, (long long)f.streamMs,
                MegabytesPerSecond(bytes, f.streamMs), (long long)f.afterMs);
  }
  return 0;
}
