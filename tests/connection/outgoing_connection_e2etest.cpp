// An outgoing connection against the real cloud service program on 127.0.0.1: where-is-host
// over REST, "init" and the host's answers through the gateway. Two installations live in this
// process, each with its own link and controller; the host's engine is a fake whose offer is
// a real peer message.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUrlQuery>

#include "cloud/cloud_globals.h"
#include "cloudservice/cloud_auth.h"
#include "connection/connection_globals.h"
#include "connection/connection_services_real.h"
#include "connection/gateway_link.h"
#include "connection/host_session_events.h"
#include "connection/invitations.h"
#include "connection/outgoing_connection.h"
#include "foundation/builtin_secrets.h"
#include "foundation/clock.h"
#include "tests/cloudservice/service_process.h"
#include "tests/connection/connection_fakes.h"
#include "tests/connection/gateway_installation.h"

namespace {

using namespace ConnectionFakes;
using namespace ServiceTest;

const QString kHost = "123456789";
const QString kHostPassword = "Host-Pass-1";
const QString kCtrl = "987654321";
const QString kCtrlPassword = "Ctrl-Pass-1";


// Turns on the host's two-factor check at the cloud as its owner does: the cloud's secret,
// confirmed with a code made from it. The secret; empty when the cloud refused.
QByteArray EnableHostTwoFactor(quint16 port, const QString& id, const QString& deviceGuid) {
  QNetworkAccessManager nam;  // keeps the set-up session's cookie
  auto post = [&](const QString& path, const nlohmann::ordered_json& body) {
    QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port) + path));
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = nam.post(req, QByteArray::fromStdString(body.dump()));
    waitFor([reply] { return reply->isFinished(); });
    const auto answer = nlohmann::ordered_json::parse(reply->readAll().toStdString(), nullptr, false);
    reply->deleteLater();
    return answer.is_object() ? answer : nlohmann::ordered_json::object();
  };
  const auto request =
      post("/api/computers/auth/mfa", {{"id_pc", deviceGuid.toStdString()}, {"id_remote", id.toStdString()}});
  const QUrl uri(QString::fromStdString(request.value("auth_uri", "")));
  const QByteArray secret = CloudAuth::FromBase32(QUrlQuery(uri).queryItemValue("secret"));
  const QString code = CloudAuth::TotpCode(secret, QDateTime::currentSecsSinceEpoch());
  const auto enabled = post("/api/computers/auth/mfa/enable", {{"validation_totp", code.toStdString()}});
  return enabled.value("result", "") == "ok" ? secret : QByteArray();
}

class OutgoingE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    GF_ResetConnectionGlobalsForTesting();
    GV_NewConnectionParam = TNewConnectionParam();
    ASSERT_TRUE(dir.isValid());
    db = dir.filePath("cloud.db");
    admin(db, {"--hash-iterations", "1000", "--add-computer", kHost, kHostPassword, "--device-guid", "DEV-" + kHost});
    admin(db, {"--hash-iterations", "1000", "--add-computer", kCtrl, kCtrlPassword, "--device-guid", "DEV-" + kCtrl});
    service = std::make_unique<ServiceProcess>(db);
    ASSERT_NE(service->gatewayPort(), 0);
    UseLocalCloudService(service->port(), kCtrl);  // the cloud calls of this process are the controller's
    host = std::make_unique<Installation>(kHost, kHostPassword, service->gatewayPort());
    ctrl = std::make_unique<Installation>(kCtrl, kCtrlPassword, service->gatewayPort());
    // The host's engine offers once it added the controller.
    host->rtc.freeEndpoint = 0;
    Installation* h = host.get();
    host->desktop.onAddPeer = [h](const QString& id, int, const TPeerValues&) {
      h->controller->SendPeerMessage(id, "offer", R"({"type":"offer","sdp":"v=0"})");
      return true;
    };
    host->controller->ConnectToGateway();
    ctrl->controller->ConnectToGateway();
    ASSERT_TRUE(waitFor([&] { return host->connected() && ctrl->connected(); }));
  }
  void TearDown() override {
    // A test's clock reads that test's locals, which are gone by now; the controllers still
    // read the clock while they close.
    MorvaneClock::resetForTesting();
    ctrl.reset();
    host.reset();
  }
  // Runs the event loop and the attempt's 30 ms poll until `done` holds.
  bool runUntil(const std::function<bool()>& done) {
    return waitFor([&] {
      ctrl->timers.fire(30);
      return done();
    });
  }

  QTemporaryDir dir;
  QString db;
  std::unique_ptr<ServiceProcess> service;
  std::unique_ptr<Installation> host, ctrl;
};

TEST_F(OutgoingE2E, WrongPasswordAndUnknownIdAreOneAnswer) {
  for (const auto& [id, password] : {std::pair<QString, QString>{kHost, "wrong"}, {"555666777", kHostPassword}}) {
    ctrl->journal.calls.clear();
    ctrl->out().ConnectToHost(id, password, "0", QString());
    ASSERT_TRUE(waitFor([&] { return !ctrl->out().GV_ConnectionInProgress.load(); }));
    EXPECT_TRUE(ctrl->journal.has("Warning Target computer not found or incorrect password"))
        << ctrl->journal.calls.join('\n').toStdString();
    EXPECT_FALSE(ctrl->journal.has("Progress.Show " + id));
  }
}

// Once the service stops accepting tries it says why and for how long; the user reads that,
// not a server fault, and the right password is refused as well while the block lasts.
TEST_F(OutgoingE2E, TriesAfterTooManyWrongPasswordsShowTheServicesReason) {
  const QString blocked = "Warning Too many failed attempts. Try again later.";
  bool seen = false;
  for (int attempt = 0; attempt < 12 && !seen; ++attempt) {
    ctrl->journal.calls.clear();
    ctrl->out().ConnectToHost(kHost, attempt < 5 ? QStringLiteral("wrong") : kHostPassword, "0", QString());
    ASSERT_TRUE(waitFor([&] { return !ctrl->out().GV_ConnectionInProgress.load(); }));
    seen = ctrl->journal.has(blocked);
    if (attempt < 5) EXPECT_FALSE(seen) << "blocked after " << attempt << " wrong passwords";
  }
  EXPECT_TRUE(seen) << ctrl->journal.calls.join('\n').toStdString();
  EXPECT_FALSE(ctrl->journal.has("Warning Generic Server Error"));
  EXPECT_FALSE(ctrl->journal.has("Progress.Show " + kHost));
}

TEST_F(OutgoingE2E, RefusedThenApprovedByTheHost) {
  ctrl->out().ConnectToHost(kHost, kHostPassword, "0", QString());
  ASSERT_TRUE(waitFor([&] { return !host->prompt.open.empty(); })) << ctrl->journal.calls.join('\n').toStdString();
  EXPECT_TRUE(ctrl->journal.has("Progress.Show " + kHost));
  // A second attempt while this one waits is refused and changes nothing.
  ctrl->out().ConnectToHost("555666777", "x", "0", QString());
  EXPECT_TRUE(ctrl->journal.has("Warning You are already trying to connect with a device, please wait (3000)"));
  EXPECT_EQ(GV_NewConnectionParam.IdTHost, kHost);

  host->prompt.answer(TIncomingConnectionAnswer{});
  ASSERT_TRUE(runUntil([&] { return !ctrl->out().GV_ConnectionInProgress.load(); }));
  EXPECT_TRUE(ctrl->journal.has("Warning You are not allowed to connect to " + kHost + " (10000)"));

  ctrl->journal.calls.clear();
  ctrl->out().ConnectToHost(kHost, kHostPassword, "0", QString());
  ASSERT_TRUE(waitFor([&] { return !host->prompt.open.empty(); }));
  TIncomingConnectionAnswer yes;
  yes.aborted = false;
  yes.shareClipboard = true;
  host->prompt.answer(yes);
  ASSERT_TRUE(runUntil([&] { return !ctrl->out().GV_ConnectionInProgress.load(); }));
  EXPECT_TRUE(GV_NewConnectionParam.Connected);
  EXPECT_EQ(ctrl->journal.count("Warning"), 0);
  EXPECT_TRUE(ctrl->journal.has("StartViewer " + kHost + " PC"));
  EXPECT_TRUE(host->journal.has("AddPeer " + kCtrl + " 0 1 0"));
  // The password is remembered once, as its digest.
  EXPECT_EQ(ctrl->out().GetLastHostPwd(kHost).size(), 64);
}

// A viewer starts only for the host this computer's own attempt waits for. A stranger's
// messages of any type stop at the gateway; the host of a finished attempt still holds the
// pair's grant there, so its later "offer" reaches the controller, which drops it.
TEST_F(OutgoingE2E, OnlyTheAwaitedHostStartsAViewer) {
  const QString kStranger = "555666777";
  admin(db, {"--hash-iterations", "1000", "--add-computer", kStranger, "Other-Pass-1", "--device-guid",
             "DEV-" + kStranger});
  Installation stranger(kStranger, "Other-Pass-1", service->gatewayPort());
  stranger.controller->ConnectToGateway();
  ASSERT_TRUE(waitFor([&] { return stranger.connected(); }));
  // Each sender's messages arrive in order: its "wolok" marks that what it sent before is in.
  auto sendThenMark = [&](Installation& from, const QList<QPair<QString, QString>>& messages) {
    ctrl->journal.calls.clear();
    for (const auto& [type, payload] : messages) from.controller->SendPeerMessage(kCtrl, type, payload);
    from.controller->SendPeerMessage(kCtrl, "wolok", QString());
    return waitFor([&] { return ctrl->journal.has("Information Wake-on-lan|Wake-On-Lan command sent to the computer|5000"); });
  };
  ASSERT_TRUE(sendThenMark(stranger, {{"bogus", R"({"x":"1"})"}, {"offer", R"({"type":"offer","sdp":"v=0"})"},
                                      {"candidate", R"({"label":0,"id":"0","candidate":"candidate:1"})"}}))
      << ctrl->journal.calls.join('\n').toStdString();
  EXPECT_TRUE(waitFor([&] { return service->log().contains(kStranger + ": peer message of an unknown type to " + kCtrl + " dropped"); }));
  EXPECT_EQ(ctrl->journal.count("StartViewer"), 0);
  EXPECT_TRUE(ctrl->viewers.lines.isEmpty());

  ctrl->out().ConnectToHost(kHost, kHostPassword, "0", QString());
  ASSERT_TRUE(waitFor([&] { return !host->prompt.open.empty(); }));
  TIncomingConnectionAnswer yes;
  yes.aborted = false;
  host->prompt.answer(yes);
  ASSERT_TRUE(runUntil([&] { return !ctrl->out().GV_ConnectionInProgress.load(); }));
  ASSERT_TRUE(GV_NewConnectionParam.Connected);
  ASSERT_TRUE(ctrl->viewers.registered.contains(kHost));

  // The viewer is gone and no attempt waits: the host's next offer starts nothing.
  ctrl->viewers.registered.clear();
  ctrl->viewers.lines.clear();
  ASSERT_TRUE(sendThenMark(*host, {{"offer", R"({"type":"offer","sdp":"v=0"})"}}))
      << ctrl->journal.calls.join('\n').toStdString();
  EXPECT_FALSE(service->log().contains(kHost + ": offer to " + kCtrl + " outside a granted connection dropped"))
      << "the gateway, not the controller, dropped it";
  EXPECT_EQ(ctrl->journal.count("StartViewer"), 0);
  EXPECT_TRUE(ctrl->viewers.lines.isEmpty());
  EXPECT_TRUE(ctrl->viewers.registered.isEmpty());
}

TEST_F(OutgoingE2E, AHostThatNeverAnswersTimesOutAfterSixtySeconds) {
  // The clock stands still unless the test moves it; the cloud and the gateway do not read it.
  const QDateTime start = QDateTime::currentDateTime();
  qint64 ms = 0;
  MorvaneClock::setForTesting([&] { return start.addMSecs(ms); });
  ctrl->out().ConnectToHost(kHost, kHostPassword, "0", QString());
  ASSERT_TRUE(waitFor([&] { return !host->prompt.open.empty(); }));  // the host's user does not answer
  ms = 59900;
  ctrl->timers.fire(30);
  EXPECT_TRUE(ctrl->out().GV_ConnectionInProgress.load());
  ms = 60000;
  ctrl->timers.fire(30);
  EXPECT_FALSE(ctrl->out().GV_ConnectionInProgress.load());
  EXPECT_TRUE(ctrl->journal.has("Warning Unable to connect to " + kHost +
                                ". Please wait a few minutes before you try again (10000)"));
}

TEST_F(OutgoingE2E, AHostWithTwoFactorWantsItsCurrentCode) {
  const QByteArray secret = EnableHostTwoFactor(service->port(), kHost, "DEV-" + kHost);
  ASSERT_FALSE(secret.isEmpty());
  // The check's address is the authentication path followed by its route.
  TCloudEndpoints e = GF_GetCloudEndpoints();
  e.RestAPIAuthPath = "/";
  GF_SetCloudEndpoints(e);
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const QString right = CloudAuth::TotpCode(secret, now);
  // A code of another hour is refused; the user is asked again and told so.
  const QString wrong = CloudAuth::TotpCode(secret, now - 3600) == right ? CloudAuth::TotpCode(secret, now - 7200)
                                                                           : CloudAuth::TotpCode(secret, now - 3600);
  ctrl->out().ConnectToHost(kHost, kHostPassword, "0", QString());
  ASSERT_TRUE(waitFor([&] { return ctrl->journal.has("AskOtpCode 0"); })) << ctrl->journal.calls.join('\n').toStdString();
  ctrl->window.otpDone(true, wrong);
  ASSERT_TRUE(waitFor([&] { return ctrl->journal.has("AskOtpCode 1"); })) << ctrl->journal.calls.join('\n').toStdString();
  EXPECT_TRUE(host->prompt.open.empty());
  ctrl->window.otpDone(true, CloudAuth::TotpCode(secret, QDateTime::currentSecsSinceEpoch()));
  ASSERT_TRUE(runUntil([&] { return !host->prompt.open.empty(); })) << ctrl->journal.calls.join('\n').toStdString();
}

TEST_F(OutgoingE2E, InvitationsTravelBetweenTheInstallations) {
  // A session invitation lands in the other installation's inbox and is announced.
  ASSERT_TRUE(ctrl->controller->Invitations().SendInviteToSession({kHost}, "10 minutes", "see you", true, false, true,
                                                                  false));
  ASSERT_TRUE(waitFor([&] { return host->journal.has("StoreInvite " + kCtrl + " see you 1010"); }))
      << host->journal.calls.join('\n').toStdString();
  EXPECT_TRUE(host->journal.has("Badge 1 You have a new invite"));

  // The controller of a running session asks its host to connect back: the host ends the
  // session and its own attempt reaches the controller, whose user is asked.
  host->controller->HostEvents().RTCDesktopControlAddControl(
      TControlConnected(kCtrl, "127.0.0.1", "127.0.0.1", "pc-" + kCtrl, "", "", "4.6.0.1", "PC", 40600001));
  ASSERT_TRUE(waitFor([&] { return host->controller->HostEvents().ConnectedControllerIds() == QStringList{kCtrl}; }));
  UseLocalCloudService(service->port(), kHost);  // the cloud calls of this process are now the host's
  ctrl->controller->Invitations().SendInviteToConnect(kHost);
  ASSERT_TRUE(waitFor([&] {
    host->timers.fire(30);
    return !ctrl->prompt.open.empty();
  })) << host->journal.calls.join('\n').toStdString() << "\n----\n" << ctrl->journal.calls.join('\n').toStdString();
  EXPECT_TRUE(host->journal.has("ReqCloseCall " + kCtrl));
  EXPECT_TRUE(host->out().GV_ConnectionInProgress.load());
}

TEST_F(OutgoingE2E, OnlyTheHostsOwnInvitationSkipsItsApproval) {
  // The host asks for approval and shares no clipboard. A controller that writes invitation
  // rights without having been invited is asked about like any other.
  ctrl->out().ConnectToHost(kHost, kHostPassword, "0", "INVITE", "1", "0", "1", "0");
  ASSERT_TRUE(waitFor([&] { return !host->prompt.open.empty(); })) << ctrl->journal.calls.join('\n').toStdString();
  host->prompt.answer(TIncomingConnectionAnswer{});
  ASSERT_TRUE(runUntil([&] { return !ctrl->out().GV_ConnectionInProgress.load(); }));
  EXPECT_FALSE(host->journal.has("AddPeer " + kCtrl + " 0 1 0"));

  // The host's user invites the controller in without approval and with the clipboard; the
  // controller connects with the invitation from its inbox and comes in with those rights.
  ASSERT_TRUE(host->controller->Invitations().SendInviteToSession({kCtrl}, "10 minutes", "come in", true, false, true,
                                                                  false));
  ASSERT_TRUE(waitFor([&] { return ctrl->journal.has("StoreInvite " + kHost + " come in 1010"); }))
      << ctrl->journal.calls.join('\n').toStdString();
  ctrl->journal.calls.clear();
  ctrl->controller->Invitations().ConnectionWithInviteCODE(ctrl->store.lastInviteCode, "1", "1", "0", "1", "0");
  ASSERT_TRUE(runUntil([&] { return !ctrl->out().GV_ConnectionInProgress.load(); }))
      << ctrl->journal.calls.join('\n').toStdString();
  EXPECT_TRUE(GV_NewConnectionParam.Connected);
  EXPECT_TRUE(host->prompt.open.empty());
  ASSERT_TRUE(host->journal.has("AddPeer " + kCtrl + " 0 1 0"));
  EXPECT_TRUE(host->desktop.lastValues.ShareClipboard);
  EXPECT_TRUE(host->desktop.lastValues.ShareFiles);
  EXPECT_FALSE(host->desktop.lastValues.AllowOnlyWieving);
}

}  // namespace
