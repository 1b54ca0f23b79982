#pragma once
// The gateway's protocol side (TGatewayHub) over a real database file in a temporary folder and
// a recording transport, fed one text per input from one of its links. Shared by the libFuzzer
// target (clang) and the corpus replay test (every compiler).
//
// Input layout: the first byte picks the sender: 0 the joined host, 1 the joined controller
// (which holds a where-is-host grant for the host), 2 a link that has not joined, 3 no sender
// (the clock moves on by the byte that follows, in seconds, and the hub ticks). The rest is the
// text. The hub keeps its state between inputs; a link it closed is opened and joined again.
//
// Besides "no crash" the harness checks what receivers rely on:
// - a peer message reaching a link always carries "from" equal to the sender's joined ID and
//   the sender's address, and never a "cmd" key;
// - nothing but the login answer, "ping" and "IDNOTFOUND" reaches a link that has not joined;
// - the hub's count of joined links never passes its count of links.

#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

#include "cloudservice/cloud_gateway_hub.h"
#include "foundation/gateway_protocol.h"

namespace GatewayHubFuzz {

class Harness : public IGatewayTransport {
 public:
  using ViolationFn = void (*)(const std::string& reason);

  explicit Harness(ViolationFn onViolation) : violation_(onViolation) {
    QString error;
    if (!dir_.isValid() || !storage_.Open(dir_.filePath("cloud.db"), &error)) {
      fail("no database");
      return;
    }
    config_.hashIterations = 1000;
    config_.throttleThreshold = 1000000;  // keep the fixed links able to join again
    storage_.UpsertComputer(kHost, "G-HOST", CloudAuth::HashAccessPassword(kHostPassword, 1000));
    storage_.UpsertComputer(kCtrl, "G-CTRL", CloudAuth::HashAccessPassword(kCtrlPassword, 1000));
    hub_ = std::make_unique<TGatewayHub>(storage_, config_, grants_, *this);
    hub_->nowMs = [this] { return nowMs_; };
    hub_->nowSecs = [this] { return nowMs_ / 1000; };
  }

  void runOne(const uint8_t* data, size_t size) {
    if (!hub_ || size == 0) return;
    ensureLinks();
    grants_.Grant(kCtrl, kHost, nowMs_ / 1000);
    sent_.clear();
    const uint8_t who = data[0] % 4;
    if (who == 3) {
      nowMs_ += 1000 * qint64(size > 1 ? data[1] : 1);
      hub_->Tick();
    } else {
      const quint64 sender = who == 0 ? host_ : who == 1 ? ctrl_ : stranger_;
      const QString senderId = hub_->JoinedIdOf(sender);
      hub_->Text(sender, QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)));
      check(sender, senderId);
    }
    if (hub_->JoinedCount() > hub_->LinkCount()) fail("more joined links than links");
  }

  // IGatewayTransport
  void Send(quint64 link, const QByteArray& text) override { sent_[link].append(text); }
  void Close(quint64 link, int, const QString&) override { closed_.push_back(link); }

 private:
  static constexpr const char* kHost = "123456789";
  static constexpr const char* kHostPassword = "Host-Pass-1";
  static constexpr const char* kCtrl = "987654321";
  static constexpr const char* kCtrlPassword = "Ctrl-Pass-1";

  void fail(const std::string& reason) {
    if (violation_) violation_(reason);
  }

  quint64 join(const QString& id, const QString& password, const QString& source) {
    const quint64 link = hub_->Open(source);
    MorvaneJson::Json j{{"msg", "login"},
                        {"control", TGatewayHub::ControlDigest(password).toStdString()},
                        {"id_remote", id.toStdString()},
                        {"password_remote", password.toStdString()}};
    hub_->Text(link, MorvaneJson::dump(j));
    return link;
  }

  // Links the hub closed are reported closed; the fixed ones are joined again.
  void ensureLinks() {
    bool strangerGone = false;
    for (quint64 link : closed_) {
      hub_->Closed(link);
      if (link == stranger_) strangerGone = true;
    }
    closed_.clear();
    if (hub_->JoinedIdOf(host_) != QLatin1String(kHost)) host_ = join(kHost, kHostPassword, "198.51.100.1");
    if (hub_->JoinedIdOf(ctrl_) != QLatin1String(kCtrl)) ctrl_ = join(kCtrl, kCtrlPassword, "198.51.100.2");
    if (!stranger_ || strangerGone || !hub_->JoinedIdOf(stranger_).isEmpty()) stranger_ = hub_->Open("198.51.100.3");
  }

  void check(quint64 sender, const QString& senderId) {
    const QString senderSource = sender == host_ ? "198.51.100.1" : sender == ctrl_ ? "198.51.100.2" : "198.51.100.3";
    for (const auto& [link, texts] : sent_) {
      const bool joined = !hub_->JoinedIdOf(link).isEmpty();
      for (const QByteArray& text : texts) {
        const auto j = MorvaneJson::parseObject(text);
        if (!j) {
          if (text != GatewayProtocol::kPing && text != GatewayProtocol::kIdNotFound) fail("sent a text that is not JSON");
          continue;
        }
        const QString msg = MorvaneJson::text(*j, "msg", false);
        if (!joined && link == stranger_ && msg != QLatin1String("response")) fail("an unjoined link got a message");
        if (msg != QLatin1String("message") || link == sender) continue;
        if (MorvaneJson::text(*j, "from", false) != senderId || senderId.isEmpty()) fail("relayed without the sender's ID");
        if (MorvaneJson::text(*j, "ipaddress_public", false) != senderSource) fail("relayed without the sender's address");
        if (MorvaneJson::member(*j, "cmd", true)) fail("relayed a command");
      }
    }
  }

  ViolationFn violation_;
  QTemporaryDir dir_;
  TCloudStorage storage_;
  TCloudServiceConfig config_;
  TConnectGrants grants_;
  std::unique_ptr<TGatewayHub> hub_;
  qint64 nowMs_ = 1'800'000'000'000;
  quint64 host_ = 0, ctrl_ = 0, stranger_ = 0;
  std::map<quint64, QList<QByteArray>> sent_;
  std::vector<quint64> closed_;
};

}  // namespace GatewayHubFuzz
