#pragma once
// The cloud service's REST handlers (TCloudRestApi) over a real database file in a temporary
// folder, fed one HTTP/1.1 request per input, read by the server's own request reader. Shared by
// the libFuzzer target (clang) and the corpus replay test (every compiler).
//
// Input layout: one request as a client sends it. "@TOKEN@" in it stands for a live bearer
// token of the operator's account (logged in once at the start), so the routes behind a login
// are reached too. The API keeps its state (database, throttle, grants) between inputs.
//
// Besides "no crash" the harness checks what clients and operators rely on:
// - every answer has a status from 200 to 599 and, when it says it is JSON, parses as JSON;
// - no answer carries a stored secret (an account's password hash, a computer's access hash)
//   or a password in clear;
// - a path no route serves is answered 404 or 405, never handled;
// - after the request the database still answers, with the operator's account and the host
//   in it.

#include <QTemporaryDir>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "cloudservice/cloud_http_request_reader.h"
#include "cloudservice/cloud_rest_api.h"
#include "foundation/crypto_helpers.h"

namespace RestApiFuzz {

inline constexpr const char* kOperator = "op@example.com";
inline constexpr const char* kOperatorPassword = "Account-Pass-1";
inline constexpr const char* kHost = "123456789";
inline constexpr const char* kHostPassword = "Host-Pass-1";

class Harness {
 public:
  using ViolationFn = void (*)(const std::string& reason);

  explicit Harness(ViolationFn onViolation) : violation_(onViolation) {
    QString error;
    if (!dir_.isValid() || !storage_.Open(dir_.filePath("cloud.db"), &error)) {
      fail("no database");
      return;
    }
    config_.hashIterations = 1000;
    accountHash_ = CloudAuth::HashSecret(kOperatorPassword, 1000);
    hostHash_ = CloudAuth::HashSecret(SHA256Hex(kHostPassword), 1000);
    if (!storage_.AddAccount(kOperator, accountHash_, "USER", "", "", &error) ||
        !storage_.UpsertComputer(kHost, "G-HOST", hostHash_)) {
      fail("no fixture");
      return;
    }
    api_ = std::make_unique<TCloudRestApi>(storage_, config_);
    api_->nowSecs = [] { return qint64(1'800'000'000); };
    TRestRequest login;
    login.method = "POST";
    login.path = "/rest/api/oauth/clogin";
    login.source = "127.0.0.9";  // an address the inputs do not use, so their failures do not block it
    login.body = QByteArray("{\"username\":\"") + kOperator + "\",\"password\":\"" + kOperatorPassword + "\"}";
    const auto answer = nlohmann::json::parse(api_->Handle(login).body.toStdString(), nullptr, false);
    if (!answer.is_object() || !answer.contains("access_token") || !answer["access_token"].is_string()) {
      fail("no login");
      return;
    }
    token_ = QByteArray::fromStdString(answer["access_token"].get<std::string>());
  }

  void runOne(const uint8_t* data, size_t size) {
    if (!api_) return;
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    bytes.replace("@TOKEN@", token_);
    THttpRequestReader reader(16 * 1024, 100, [this](const QByteArray& method, const QString& path) {
      return api_->Limits(method, path);
    });
    reader.Append(bytes);
    for (int requests = 0; requests < 4;) {
      const THttpRequestReader::Step step = reader.Next();
      if (step == THttpRequestReader::Step::NeedMore || step == THttpRequestReader::Step::Refused) break;
      if (step != THttpRequestReader::Step::Request) continue;
      TRestRequest r = reader.TakeRequest();
      r.source = QStringLiteral("10.0.0.1");
      handle(r);
      ++requests;
    }
  }

 private:
  void fail(const std::string& reason) {
    if (violation_) violation_(reason);
  }

  void handle(const TRestRequest& r) {
    TRestResponse response;
    try {
      response = api_->Handle(r);
    } catch (const std::exception& e) {
      fail(std::string("a handler threw: ") + e.what());
      return;
    }
    if (response.status < 200 || response.status > 599) fail("a status out of range");
    for (const auto& h : response.headers)
      if (h.first.compare("content-type", Qt::CaseInsensitive) == 0 && h.second.startsWith("application/json") &&
          nlohmann::json::parse(response.body.toStdString(), nullptr, false).is_discarded())
        fail("an answer that says it is JSON and is not");
    if (response.body.contains(accountHash_.toUtf8()) || response.body.contains(hostHash_.toUtf8()) ||
        response.body.contains(kOperatorPassword) || response.body.contains(kHostPassword))
      fail("an answer carries a secret");
    if (!r.path.contains(QStringLiteral("api"), Qt::CaseInsensitive) && response.status != 404 && response.status != 405)
      fail("a path outside the API was handled");
    if (!storage_.FindComputer(kHost) || !storage_.FindAccount(kOperator)) fail("the fixture is gone from the database");
  }

  QTemporaryDir dir_;
  TCloudStorage storage_;
  TCloudServiceConfig config_;
  QString accountHash_;
  QString hostHash_;
  std::unique_ptr<TCloudRestApi> api_;
  QByteArray token_;
  ViolationFn violation_;
};

}  // namespace RestApiFuzz
