/*
 * Runs the session query program in a child process and keeps its last answer in an atomic flag.
 * Refresh() starts a run and finished() evaluates it when the process ends; QueryNow() adds a
 * bounded wait, during which finished() runs. After a failed run, or without a Remote= line,
 * GF_IsRemoteSession() decides.
 */
#include "mainwindow/logind_session_type.h"

#include "foundation/identity.h"
#include "foundation/txt_file_log.h"

namespace {
constexpr int kQueryLimitMs = 2000;
}  // namespace

TLogindSessionType::TLogindSessionType(QString sessionId, QString program)
    : sessionId_(sessionId.isEmpty() ? qEnvironmentVariable("XDG_SESSION_ID") : std::move(sessionId)),
      program_(std::move(program)) {
  remote_ = GF_IsRemoteSession();
  process_.setProcessChannelMode(QProcess::SeparateChannels);
  QObject::connect(&process_, &QProcess::finished, this, [this] { finished(); });
  QObject::connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
    // QProcess emits no finished signal when the start fails. A crash does emit it, so passing
    // that on here would evaluate the run twice.
    if (e == QProcess::FailedToStart) finished();
  });
}

TLogindSessionType::~TLogindSessionType() {
  // Otherwise the kill below would call finished() on an object under destruction.
  process_.disconnect(this);
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(1000);
  }
}

QStringList TLogindSessionType::arguments() const {
  return {QStringLiteral("show-session"), sessionId_.isEmpty() ? QStringLiteral("self") : sessionId_,
          QStringLiteral("-p"),           QStringLiteral("Remote"),
          QStringLiteral("-p"),           QStringLiteral("Type"),
          QStringLiteral("-p"),           QStringLiteral("Active")};
}

bool TLogindSessionType::RemoteOfOutput(const QByteArray& output, bool fallback) {
  for (const QByteArray& raw : output.split('\n')) {
    const QByteArray line = raw.trimmed();
    // "Remote=" has 7 characters, so "Remote=yes" leaves "yes"; any other value counts as false.
    if (line.startsWith("Remote=")) return line.mid(7) == "yes";
  }
  return fallback;
}

void TLogindSessionType::Refresh() {
  if (process_.state() != QProcess::NotRunning) return;
  process_.start(program_, arguments());
}

bool TLogindSessionType::QueryNow() {
  Refresh();
  if (!process_.waitForFinished(kQueryLimitMs)) {
    // A killed process ends with CrashExit, so finished() takes the fallback. The two waits add up
    // to 3000 ms at most.
    process_.kill();
    process_.waitForFinished(1000);
  }
  return IsRemoteSession();
}

void TLogindSessionType::finished() {
  const QByteArray output = process_.readAllStandardOutput();
  const bool ok = process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
  remote_ = ok ? RemoteOfOutput(output, GF_IsRemoteSession()) : GF_IsRemoteSession();
  // The session's facts go to the log when they change, not every two seconds.
  const QString report = ok ? QString::fromUtf8(output).simplified() : QStringLiteral("no answer");
  if (report != lastReport_) {
    lastReport_ = report;
    GF_Log(QStringLiteral("[TTHControlTypeSession] login session: ") + report);
  }
}
