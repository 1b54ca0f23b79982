/*
 * Publishes the program's remote-access state for a local agent service and calls that service.
 * The state is built once as a list of keys and values, then written to the ini file and after
 * that to the user database. The two call functions take their address from GF_ConsoleAgentUrl and
 * differ in who owns the call object. They are given no state, so writing has to come before
 * calling.
 */
#include "connection/console_agent.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <QHostAddress>
#include <memory>
#include <stdexcept>

#include "foundation/crypto_helpers.h"
#include "foundation/db_user.h"
#include "foundation/endpoints.h"
#include "foundation/globals.h"
#include "foundation/identity.h"
#include "foundation/notification_helpers.h"
#include "foundation/own_ini_file.h"
#include "foundation/process_helpers.h"
#include "foundation/service_control.h"
#include "foundation/startup_init.h"
#include "foundation/string_helpers.h"
#include "foundation/txt_file_log.h"
#include "ipc/web_console_http_thread.h"

namespace {
const QString kSection = QStringLiteral("CH");
}  // namespace

bool GF_ConsoleAgentRunning() {
  const QString service = QString::fromLatin1(MNHS_Interface::kServiceName);
  return PF_ServiceIsInstalled(QString(), service) && PF_ServiceIsRunning(QString(), service);
}

void GF_WriteConsoleAgentState(bool connected) {
  const auto s = GF_State();
  // Spaces are dropped before the id is used: "12 345" gives "12345-" plus the digest, or
  // "12345-0" when access is not allowed. A SHA-256 digest in hex has 64 characters, so the single
  // 0 cannot be taken for one.
  const QString id = RemoveSpaces(GV_IDRemote());
  // The access password only ever as its digest, and the pair enciphered for this machine.
  const QString access = GF_IsConsoleAccessAllowed() ? id + u'-' + SHA256Hex(GV_HostPassword()) : id + QStringLiteral("-0");
  const QString version = QStringLiteral("%1.%2.%3.%4")
                              .arg(s->GV_ProgramVersion[0])
                              .arg(s->GV_ProgramVersion[1])
                              .arg(s->GV_ProgramVersion[2])
                              .arg(s->GV_ProgramVersion[3]);
  const QList<std::pair<QString, QString>> values = {
      {QStringLiteral("CHLN"), EncryptMachineBound(access)},
      {QStringLiteral("CHPI"), QString::number(PF_GetAppProcessId())},
      {QStringLiteral("CHKA"), QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss"))},
      {QStringLiteral("CHBS"), s->GV_StartedByService ? QStringLiteral("1") : QStringLiteral("0")},
      {QStringLiteral("CHFP"), s->GV_AppFileName},
      {QStringLiteral("CHPV"), version},
      {QStringLiteral("CHGA"), s->GV_WebSocketHost + u':' + QString::number(s->GV_WebSocketPort)},
      {QStringLiteral("SHORTID"), id},
      {QStringLiteral("CHCO"), connected ? QStringLiteral("1") : QStringLiteral("0")},
  };
  // Both throws come before the database step, so a failing file leaves the database as it was.
  // Keys are written one by one: a failure at the third leaves two new values beside older ones.
  if (s->GV_MrchIniFile.isEmpty()) throw std::runtime_error("no program-data folder for mrch.ini");
  for (const auto& [key, value] : values)
    if (!WriteIniValue(s->GV_MrchIniFile, kSection, key, value, true))
      throw std::runtime_error(("cannot write " + s->GV_MrchIniFile).toStdString());
  if (GV_UserDB && GV_UserDB->IsConnected()) {
    // Without a connected database this step is passed over and no error is raised. CHPV differs
    // between the two places: the file gets the four-part number, the database the program's
    // version text.
    for (const auto& [key, value] : values)
      GV_UserDB->SetConfigValue(key, key == QLatin1String("CHPV") ? s->GV_ProgramVersionText : value, 0);
  }
}

QUrl GF_ConsoleAgentUrl() {
  const QUrl standard(QString::fromLatin1(MNHS_Interface::kServiceUrl));
  const QString overrideFile = GF_ServerConfigFilePath();
  if (overrideFile.isEmpty()) return standard;
  const QString text = TOwnIniFile(overrideFile).ReadString(QStringLiteral("ConsoleAgent"), QStringLiteral("URL"), QString());
  if (text.isEmpty()) return standard;
  const QUrl url(text.trimmed());
  // A URL without a written port is refused because port() is then -1, and the name "localhost"
  // because QHostAddress parses only numeric addresses.
  if (!url.isValid() || url.scheme() != QLatin1String("http") || QHostAddress(url.host()) != QHostAddress::LocalHost ||
      url.port() <= 0) {
    GF_Log(QStringLiteral("[GF_ConsoleAgentUrl] not a loopback address, the standard one is used: ") + text, true);
    return standard;
  }
  return url;
}

bool GF_CallConsoleAgent() {
  try {
    // Frees itself when the call is over.
    new TWEB_CONSOLE_HTTP_THREAD(false, true, GF_ConsoleAgentUrl());
    // True tells that the call object was created, not that the agent answered.
    return true;
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[GF_CallConsoleAgent] EX ") + QString::fromLocal8Bit(e.what()), true);
    return false;
  }
}

bool GF_CallConsoleAgentBeforeExit(int limitMs) {
  try {
    auto call = std::make_unique<TWEB_CONSOLE_HTTP_THREAD>(false, false, GF_ConsoleAgentUrl());
    QElapsedTimer waited;
    waited.start();
    // Event handlers run inside this loop, so the caller must cope with being re-entered. The
    // sleep keeps an empty queue from causing a busy loop. The limit is checked between rounds, so
    // a slow handler can stretch the wait.
    while (!call->Terminated() && waited.elapsed() < limitMs) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(10);
    }
    if (!call->Terminated()) {
      // Destroying it would wait for the agent's time-out; it ends with the process instead.
      GF_Log(QStringLiteral("[GF_CallConsoleAgentBeforeExit] the agent did not answer in time"), true);
      static_cast<void>(call.release());
      return false;
    }
    return call->ResultMessage().isEmpty();
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[GF_CallConsoleAgentBeforeExit] EX ") + QString::fromLocal8Bit(e.what()), true);
    return false;
  }
}
