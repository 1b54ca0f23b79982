#pragma once
// One installation's connection controller joined to a real gateway, within the test process:
// its own link, fake window, engine and companions. Tests that need a second installation
// beside the unit under test (a host answering, a controller asking) make one per side.
//
// What differs between the tests:
// - the cloud calls: `Installation` has the real REST client, which asks the cloud service;
//   `FakeCloudInstallation` queues them in a fake for the test to answer;
// - the WebRTC client, the session component, the viewer pipes and the store: fakes by
//   default, real ones through the options.

#include <memory>
#include <type_traits>

#include "cloud/cloud_globals.h"
#include "connection/connection_services_real.h"
#include "connection/gateway_link.h"
#include "connection/outgoing_connection.h"
#include "foundation/builtin_secrets.h"
#include "tests/connection/connection_fakes.h"

namespace ConnectionFakes {

// Real ports the controller drives instead of the fakes (which then stay idle); each must
// outlive the installation.
struct InstallationOptions {
  IRtcClient* rtc = nullptr;
  IMRTCDesktopControl* desktop = nullptr;
  IViewerPipes* viewers = nullptr;
  IConnectionStore* store = nullptr;
};

template <class Cloud>
struct GatewayInstallation {
  static_assert(std::is_same_v<Cloud, TRestCloudCalls> || std::is_same_v<Cloud, FakeCloud>);

  Journal journal;
  ManualTimers timers;
  TGatewayLink link{timers};
  FakeEnvironment env;
  FakeWindow window{journal};
  FakeDesktopControl desktop{journal};
  FakeRtcClient rtc{journal};
  FakePrompt prompt{journal};
  FakeViewers viewers{journal};
  Cloud cloud = makeCloud(journal);
  FakeCompanions companions{journal};
  FakeStore store{journal};
  std::unique_ptr<TConnectionController> controller;

  GatewayInstallation(const QString& id, const QString& password, quint16 gatewayPort,
                      const InstallationOptions& options = {}) {
    env.ownId = id;
    env.facts.idRemote = id;
    env.facts.passwordRemote = password;
    env.facts.deviceGuid = "DEV-" + id;
    env.facts.computerName = "pc-" + id;
    env.endpoint.host = "ws://127.0.0.1";
    env.endpoint.port = gatewayPort;
    env.endpoint.isDefaultHost = false;
    env.proof = MorvaneSecrets::gatewayProofConstant();
    env.settings["NeedAuthToConn"] = "1";
    if constexpr (std::is_same_v<Cloud, TRestCloudCalls>) cloud.ownGuid = [] { return QString(); };
    controller = std::make_unique<TConnectionController>(
        TConnectionController::Ports{link, env, window, options.desktop ? *options.desktop : desktop,
                                     options.rtc ? *options.rtc : rtc, prompt, options.viewers ? *options.viewers : viewers,
                                     timers, cloud, companions, options.store ? *options.store : store});
  }
  ~GatewayInstallation() {
    link.Stop();
    controller.reset();
  }
  GatewayInstallation(const GatewayInstallation&) = delete;
  GatewayInstallation& operator=(const GatewayInstallation&) = delete;

  bool connected() const { return controller->_clientStatus.load() == CT_TClientState::Connected; }
  bool disconnected() const { return controller->_clientStatus.load() == CT_TClientState::Disconnected; }
  // Whether the watchdog waits with this interval now.
  bool watchdogWaiting(int ms) const { return timers.startedIntervals().contains(ms); }
  TOutgoingConnection& out() { return controller->Outgoing(); }
  // The state label as the window would draw it now.
  QString label() {
    controller->UpdateStateLabel(false);
    return window.lastState.labelText;
  }

 private:
  static Cloud makeCloud(Journal& j) {
    if constexpr (std::is_same_v<Cloud, FakeCloud>)
      return FakeCloud(j);
    else
      return Cloud();
  }
};

// Classes rather than aliases, so that a test's own installation derived from one names it as
// its base.
struct Installation : GatewayInstallation<TRestCloudCalls> {
  using GatewayInstallation::GatewayInstallation;
};
struct FakeCloudInstallation : GatewayInstallation<FakeCloud> {
  using GatewayInstallation::GatewayInstallation;
};

}  // namespace ConnectionFakes
