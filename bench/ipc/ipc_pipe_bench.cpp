// Pipe lines per second into the master pipe's dispatcher, and the round trip of a request
// and its reply through the master pipe and through a viewer pipe, over real local sockets.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

#include "foundation/globals.h"
#include "foundation/line_framer.h"
#include "ipc/local_link.h"
#include "ipc/pipe_server.h"
#include "ipc/pipe_viewer.h"
#include "tests/ipc/recording_main_form.h"

namespace {

// BENCHMARK_MAIN makes no Qt application, so the first benchmark to call this creates one and
// later calls get the same object. QCoreApplication keeps references to argc and argv, which is
// why these are static too.
QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "ipc_pipe_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication application(argc, argv);
  return application;
}

struct Fixture {
  // The environment variable is set before the server is created. The process id in the pipe name
  // keeps two runs at the same time from meeting on one pipe.
  Fixture() {
    app();
    qputenv("MORVANE_HOME", home.path().toUtf8());
    GV_PipeServer = std::make_unique<TPipeServer>();
    pipe = QStringLiteral("clientremotepipeipworks%1").arg(QCoreApplication::applicationPid());
    GV_PipeServer->Listen(pipe);
    GV_PipeServer->SetPrimaryForm(&form);
    ipcConnect(&client, pipe, 2000);
  }
  // The server holds a pointer to the form, so it is destroyed here, in the body, while the form
  // member still exists.
  ~Fixture() {
    client.abort();
    GV_PipeServer.reset();
  }
  // Client and server share this thread, so the wait has to pump events itself. It ends once the
  // server lists the client, which keeps the announcement out of the timed loops.
  void announce(const char* kind) {
    client.write(QByteArray("{\"command\":\"WHOIAM\",\"clienttype\":\"") + kind + "\"}\r\n");
    client.flush();
    while (GV_PipeServer->Clients().isEmpty()) QCoreApplication::processEvents();
  }
  QTemporaryDir home;
  QString pipe;
  RecordingMainForm form;
  QLocalSocket client;
};

void BM_MasterPipeLinesPerSecond(benchmark::State& state) {
  Fixture f;
  f.announce("CLICHAT");
  const QByteArray line = R"({"command":"CLIPCHANGETXT","txt":"some copied text of moderate length"})" "\r\n";
  const int batch = 1000;
  QByteArray bytes;
  // The 1000 lines are joined before timing starts, so an iteration covers one large write, its
  // splitting into lines and their dispatch. Clearing the form's record first lets the wait count
  // from 0 to 1000 again.
  for (int i = 0; i < batch; ++i) bytes += line;
  for (auto _ : state) {
    f.form.clear();
    f.client.write(bytes);
    f.client.flush();
    while (f.form.calls().size() < batch) QCoreApplication::processEvents();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_MasterPipeLinesPerSecond)->Unit(benchmark::kMillisecond);

void BM_MasterPipeRoundTrip(benchmark::State& state) {
  Fixture f;
  f.announce("MRPRINT");
  // The framer outlives the iterations, so a partial line left by one read is completed by the
  // next.
  TLineFramer framer;
  for (auto _ : state) {
    f.client.write(R"({"command":"SPOOLEREND"})" "\r\n");
    f.client.flush();
    QList<QByteArray> got;
    while (got.isEmpty()) {
      QCoreApplication::processEvents();
      if (f.client.bytesAvailable() > 0) got = framer.append(f.client.readAll());
    }
  }
}
BENCHMARK(BM_MasterPipeRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_ViewerPipeRoundTrip(benchmark::State& state) {
  app();
  QTemporaryDir home;
  qputenv("MORVANE_HOME", home.path().toUtf8());
  GF_UpdateState([&](TGlobalState& s) { s.GV_ProgramPath = home.path() + "/"; });
  QFile ini(home.path() + "/ICEServers.ini");
  ini.open(QIODevice::WriteOnly);
  ini.write("[Info]\nrow=0\n");
  ini.close();
  RecordingMainForm form;
  GF_SetPipeViewerOwner(&form, QString());
  auto viewer = GF_GetPipeViewer("987654321");
  // The benchmark plays the viewer process: it passes its own process id and listens on a pipe
  // name carrying the same id. The listening has to come before GF_ConnectPipeViewer.
  viewer->SetPid(uint32_t(QCoreApplication::applicationPid()));
  QLocalServer server;
  ipcListen(&server, QStringLiteral("desktopviewerpipe%1").arg(QCoreApplication::applicationPid()));
  GF_ConnectPipeViewer(viewer, 2000, 20);
  while (!server.hasPendingConnections()) QCoreApplication::processEvents();
  QLocalSocket* side = server.nextPendingConnection();
  TLineFramer framer;
  while (framer.append(side->readAll()).isEmpty()) QCoreApplication::processEvents();  // HELLO
  for (auto _ : state) {
    side->write(R"({"command":"DISTOHOST","target_host_id":"987654321","effective_time":"5","session_id":"S"})" "\r\n");
    side->flush();
    QList<QByteArray> got;
    while (got.isEmpty()) {
      QCoreApplication::processEvents();
      if (side->bytesAvailable() > 0) got = framer.append(side->readAll());
    }
  }
  // The local handle is dropped before the viewer is removed by its id, and the owner is cleared
  // last because the form is a local of this function.
  viewer.reset();
  GF_RemovePipeViewer("987654321");
  GF_SetPipeViewerOwner(nullptr, QString());
}
BENCHMARK(BM_ViewerPipeRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
