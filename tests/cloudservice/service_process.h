#pragma once
// The real cloud service program for end-to-end tests: started on 127.0.0.1 with free ports
// and a database in the test's folder, its REST and gateway ports read from its output, its
// log lines kept; stopped (or killed) by the test or on destruction. Also the administration
// command line and a self-signed certificate for 127.0.0.1.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>

#include "tests/support/wait_until.h"

namespace ServiceTest {

inline QString serviceProgram() { return qEnvironmentVariable("MORVANE_BIN_DIR") + QStringLiteral("/cloudservice"); }

// Runs one administration command against a database; its standard output.
inline QString admin(const QString& db, const QStringList& args) {
  QProcess p;
  p.start(serviceProgram(), QStringList{"--db", db} + args);
  if (!p.waitForFinished(30000) || p.exitCode() != 0) {
    ADD_FAILURE() << "cloudservice " << args.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
    return QString();
  }
  return QString::fromUtf8(p.readAllStandardOutput());
}

// The application object of a test program (created once).
inline QCoreApplication* app() {
  static int argc = 1;
  static char name[] = "morvane_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* a = new QCoreApplication(argc, argv);
  return a;
}

// The service tests' name for the kit's wait (tests/support/wait_until.h).
inline bool waitFor(const std::function<bool()>& done, int limitMs = 20000) { return testsupport::waitUntil(done, limitMs); }

// The REST where-is-host of `caller` (its ID in the "From" header) for `host`: true when the
// password was right, which also grants the caller a connection to the host at the gateway.
// Where-is-host as `caller`, proven with `deviceGuid` (none when empty).
inline bool whereIsHost(quint16 restPort, const QString& caller, const QString& deviceGuid, const QString& host,
                        const QString& password) {
  QNetworkAccessManager nam;
  QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1/api/computers/whereisthehost").arg(restPort)));
  req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  req.setRawHeader("From", ("Morvane Remote " + caller).toUtf8());
  if (!deviceGuid.isEmpty()) req.setRawHeader("Device-Guid", deviceGuid.toUtf8());
  const nlohmann::ordered_json body{{"id_remote", host.toStdString()},
                                    {"password_remote", password.toStdString()},
                                    {"hashed_password", "0"},
                                    {"token", ""}};
  QNetworkReply* reply = nam.post(req, QByteArray::fromStdString(body.dump()));
  waitFor([reply] { return reply->isFinished(); });
  const auto answer = nlohmann::ordered_json::parse(reply->readAll().toStdString(), nullptr, false);
  reply->deleteLater();
  return answer.is_object() && answer.value("err", "x").empty();
}

class ServiceProcess {
 public:
  // `inChild` runs in the child before the program starts (limits of its own, for instance).
  ServiceProcess(const QString& db, const QStringList& extra = {}, std::function<void()> inChild = {}) {
    start(db, extra, std::move(inChild));
  }
  ~ServiceProcess() { stop(); }

  void start(const QString& db, const QStringList& extra, std::function<void()> inChild = {}) {
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    if (inChild) process_.setChildProcessModifier(inChild);
    process_.start(serviceProgram(),
                   QStringList{"--db", db, "--listen", "127.0.0.1", "--port", "0", "--hash-iterations", "1000"} + extra);
    const QByteArray ready = extra.contains("--no-gateway") ? QByteArray("PORT=") : QByteArray("GATEWAY_PORT=");
    QByteArray out;
    for (int i = 0; i < 300 && !out.contains(ready); ++i) {
      if (!process_.waitForReadyRead(100) && process_.state() == QProcess::NotRunning) break;
      out += process_.readAllStandardOutput();
    }
    const QString text = QString::fromUtf8(out);
    port_ = QRegularExpression("\\bPORT=(\\d+)").match(text).captured(1).toUShort();
    gatewayPort_ = QRegularExpression("GATEWAY_PORT=(\\d+)").match(text).captured(1).toUShort();
  }
  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  // Ends at once, as a crash would.
  void kill() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  quint16 port() const { return port_; }
  quint16 gatewayPort() const { return gatewayPort_; }
  qint64 pid() const { return process_.processId(); }
  // What it wrote to standard error so far.
  QString log() {
    log_ += QString::fromUtf8(process_.readAllStandardError());
    return log_;
  }

 private:
  QProcess process_;
  quint16 port_ = 0;
  quint16 gatewayPort_ = 0;
  QString log_;
};

// A self-signed certificate for 127.0.0.1 (it is its own authority), written as PEM files.
inline bool writeSelfSignedCertificate(const QString& certPath, const QString& keyPath) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  if (!key || !cert) return false;
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (const char* ext : {"IP:127.0.0.1", "critical,CA:TRUE"}) {
    const int nid = ext[0] == 'I' ? NID_subject_alt_name : NID_basic_constraints;
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, ext);
    X509_add_ext(cert, e, -1);
    X509_EXTENSION_free(e);
  }
  X509_sign(cert, key, EVP_sha256());
  FILE* c = fopen(QFile::encodeName(certPath).constData(), "w");
  FILE* k = fopen(QFile::encodeName(keyPath).constData(), "w");
  const bool ok = c && k && PEM_write_X509(c, cert) && PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
  if (c) fclose(c);
  if (k) fclose(k);
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace ServiceTest
