#pragma once
// One installation's connection controller joined to a real gateway, within the test process:
// its own link, fake window, engine and companions, and the real REST client. Tests that need
// a second installation beside the unit under test (a host answering, a controller asking)
// make one per side.

#include <memory>

#include "cloud/cloud_globals.h"
#include "connection/connection_services_real.h"
#include "connection/gateway_link.h"
#include "connection/outgoing_connection.h"
#include "foundation/builtin_secrets.h"
#include "tests/connection/connection_fakes.h"

namespace ConnectionFakes {

struct Installation {
  Journal journal;
  ManualTimers timers;
  TGatewayLink link{timers};
  FakeEnvironment env;
  FakeWindow window{journal};
  FakeDesktopControl desktop{journal};
  FakeRtcClient rtc{journal};
  FakePrompt prompt{journal};
  FakeViewers viewers{journal};
  TRestCloudCalls cloud;
  FakeCompanions companions{journal};
  FakeStore store{journal};
  std::unique_ptr<TConnectionController> controller;

  Installation(const QString& id, const QString& password, quint16 gatewayPort) {
    env.ownId = id;
    env.facts.idRemote = id;
    env.facts.passwordRemote = password;
    env.facts.deviceGuid = "DEV-" + id;
    env.endpoint.host = "ws://127.0.0.1";
    env.endpoint.port = gatewayPort;
    env.endpoint.isDefaultHost = false;
    env.proof = MorvaneSecrets::gatewayProofConstant();
    env.settings["NeedAuthToConn"] = "1";
    cloud.ownGuid = [] { return QString(); };
    controller = std::make_unique<TConnectionController>(TConnectionController::Ports{
        link, env, window, desktop, rtc, prompt, viewers, timers, cloud, companions, store});
  }
  ~Installation() {
    link.Stop();
    controller.reset();
  }
  bool connected() const { return controller->_clientStatus.load() == CT_TClientState::Connected; }
  TOutgoingConnection& out() { return controller->Outgoing(); }
};

}  // namespace ConnectionFakes
