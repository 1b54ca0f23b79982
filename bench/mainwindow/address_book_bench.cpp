// Loading and showing an address book of 1, 100 and 5000 computers, next to baselines
// measured in the same run:
//   - load: the group's computers fetched over HTTP from a local server on 127.0.0.1 and
//     turned into records by the cloud client; baseline: only parsing the same answer text;
//   - show, list view: the computers model behind a sorted tree view, laid out offscreen;
//     baseline: a plain QTreeWidget with the same nine visible texts per row;
//   - show, tiles: one page of computer tiles (at most 15, the page size).
//
//   address_book_bench [Google Benchmark flags]

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QGridLayout>
#include <QSortFilterProxyModel>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTreeView>
#include <QTreeWidget>
#include <memory>
#include <nlohmann/json.hpp>

#include "cloud/rest_functions.h"
#include "mainwindow/address_book_page.h"

namespace {

// Builds the answer without any randomness, so the load and its parse-only baseline work on
// identical text for the same n. The values vary by remainder: with n = 100, computers 0, 3, ...
// 99 are marked connected, 34 in total, and the descriptions repeat after 40.
QByteArray computersAnswer(int n) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (int i = 0; i < n; ++i) {
    list.push_back({{"id_remote", std::to_string(500000000 + i)},
                    {"id_computer", std::to_string(i + 1)},
                    {"name", "computer-" + std::to_string(i)},
                    {"id_group", "1"},
                    {"description", "desk " + std::to_string(i % 40)},
                    {"organization_name", "Acme"},
                    {"status", i % 3 == 0 ? 1 : 0},
                    {"version_remote", "2.1.0.0"},
                    {"pc_name", "PC" + std::to_string(i)},
                    {"os_version_full", "Debian GNU/Linux 12"},
                    {"ipaddress_public", "5.6.7.8"},
                    {"ipaddress_lan", "192.168.1." + std::to_string(i % 250)},
                    {"last_conn", "2026-12-17T10:00:00Z"},
                    {"is_host_connected", i % 3 == 0 ? 1 : 0},
                    {"service_remote", i % 7 == 0 ? 1 : 0},
                    {"mac_address", "aa:bb:cc:dd:ee:ff"}});
  }
  return QByteArray::fromStdString(nlohmann::ordered_json{{"computers", list}}.dump());
}

// Answers every request with one fixed body, on a thread of its own.
class AnswerServer {
 public:
  // The server listens on port 0, so the system picks a free port, and the port is read before the
  // object moves to the other thread. With server_ as the context object, the newConnection
  // handler runs on thread_, so it can answer while the benchmark's thread is waiting for the
  // client call.
  explicit AnswerServer(QByteArray body) : body_(std::move(body)) {
    thread_.start();
    server_ = new QTcpServer();
    server_->listen(QHostAddress::LocalHost, 0);
    port_ = server_->serverPort();
    server_->moveToThread(&thread_);
    QObject::connect(server_, &QTcpServer::newConnection, server_, [this]() {
      while (QTcpSocket* s = server_->nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s]() {
          // A request may arrive in several pieces, so bytes are gathered until the blank line
          // that ends the headers. The buffer is shared by the connections, so requests must not
          // overlap.
          request_ += s->readAll();
          if (!request_.contains("\r\n\r\n")) return;
          request_.clear();
          s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                   QByteArray::number(body_.size()) + "\r\n\r\n" + body_);
          // disconnectFromHost closes only after the pending bytes are written, so a large body
          // still goes out whole.
          s->disconnectFromHost();
        });
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  ~AnswerServer() {
    // The server lives on thread_ and has to be deleted there, with its event loop still running,
    // hence before quit. The blocking call waits for the deletion, so it must not be made from
    // thread_ itself, where it would deadlock.
    QMetaObject::invokeMethod(server_, [this]() { delete server_; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
  }
  // port_ is written once in the constructor and not changed afterwards, so reading it needs no
  // call into the server's thread.
  quint16 port() const { return port_; }

 private:
  QByteArray body_;
  QByteArray request_;
  QThread thread_;
  QTcpServer* server_ = nullptr;
  quint16 port_ = 0;
};

// Makes the records for the display benchmarks straight from the JSON text, with no network. They
// call it before their timed loops, so parsing is not part of the display figures.
std::vector<TComputerRef> records(int n) {
  std::vector<TComputerRef> out;
  const QByteArray body = computersAnswer(n);
  const auto json = nlohmann::ordered_json::parse(body.constData());
  for (const auto& element : json.at("computers")) out.push_back(TComputerRef(TComputer2_0::FromJson(element)));
  return out;
}

// A new client is made in each iteration, so its set-up and the connection are part of the time.
// The size check keeps a failed or short answer from passing as a fast load.
void BM_Load_RestClient(benchmark::State& state) {
  AnswerServer server(computersAnswer(int(state.range(0))));
  for (auto _ : state) {
    TRestFunctions2_0 rest;
    rest.SetHostURL(QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
    auto list = rest.getComputerByGroupID(QStringLiteral("1"), 0);
    if (!list || int(list->size()) != state.range(0)) state.SkipWithError("the load failed");
    benchmark::DoNotOptimize(list);
  }
}

void BM_Load_Baseline_ParseOnly(benchmark::State& state) {
  const QByteArray body = computersAnswer(int(state.range(0)));
  for (auto _ : state) {
    auto json = nlohmann::ordered_json::parse(body.constData());
    benchmark::DoNotOptimize(json);
  }
}

void BM_Show_ListView(benchmark::State& state) {
  const auto computers = records(int(state.range(0)));
  QTreeView view;
  TComputerListModel model;
  QSortFilterProxyModel proxy;
  proxy.setSourceModel(&model);
  view.setModel(&proxy);
  // The sort column is chosen before any data arrives, so filling the model in the loop includes
  // the sorting work.
  proxy.sort(TComputerListModel::cId);
  // Hides the columns from cServizio up to cCount, which relies on the visible columns coming
  // first in the enumeration.
  for (int c = TComputerListModel::cServizio; c < TComputerListModel::cCount; ++c) view.setColumnHidden(c, true);
  view.resize(900, 600);
  view.show();
  for (auto _ : state) {
    model.setComputers(computers);
    view.grab();  // lays out and paints the visible rows
    QCoreApplication::processEvents();
  }
}

// Does the same steps as the list view, but creates one item with nine strings per computer.
// clear() deletes the items of the previous iteration, so that cost is timed as well.
void BM_Show_Baseline_QTreeWidget(benchmark::State& state) {
  const auto computers = records(int(state.range(0)));
  QTreeWidget view;
  view.setColumnCount(9);
  view.setSortingEnabled(true);
  view.resize(900, 600);
  view.show();
  for (auto _ : state) {
    view.clear();
    QList<QTreeWidgetItem*> items;
    for (const TComputerRef& c : computers)
      items << new QTreeWidgetItem(QStringList{c->Fid_remote, c->Fname, c->Fdescription, c->Forganization_name,
                                               c->Fos_version_full, c->Fversion_remote, c->Fipaddress_public,
                                               c->Fipaddress_lan, c->Flast_conn});
    // The tree takes ownership of the items here. Adding them in one call avoids a separate sorted
    // insertion per row.
    view.addTopLevelItems(items);
    view.grab();
    QCoreApplication::processEvents();
  }
}

void BM_Show_TilePage(benchmark::State& state) {
  const auto computers = records(int(state.range(0)));
  QWidget box;
  auto* grid = new QGridLayout(&box);
  box.resize(540, 600);
  box.show();
  for (auto _ : state) {
    // The range 0 to 14 is inclusive, which gives at most 15 tiles. Tile t goes to row t / 3 and
    // column t % 3, so t = 7 lands in row 2, column 1, and t = 14 in row 4, column 2.
    const TPageView page = AB_ComputerPage({0, 14}, int(computers.size()));
    for (int j = page.first, t = 0; j <= page.last; ++j, ++t)
      grid->addWidget(new TFormComputerItem(computers[size_t(j)], QStringLiteral("111222333"), &box), t / 3, t % 3);
    box.grab();
    // takeAt hands over the layout item, which does not own its widget, so both are deleted.
    // Without this, tiles of earlier iterations would pile up in the box and slow the later ones.
    while (QLayoutItem* item = grid->takeAt(0)) {
      delete item->widget();
      delete item;
    }
  }
}

}  // namespace

BENCHMARK(BM_Load_RestClient)->Arg(1)->Arg(100)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_Baseline_ParseOnly)->Arg(1)->Arg(100)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Show_ListView)->Arg(1)->Arg(100)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Show_Baseline_QTreeWidget)->Arg(1)->Arg(100)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Show_TilePage)->Arg(1)->Arg(100)->Arg(5000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // The platform has to be chosen before QApplication is constructed. A value already set by the
  // user is kept, so the same benchmark can also run on a real display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
