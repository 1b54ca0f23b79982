// The controller's one-off registration job, with no registration given by the window: it
// registers this user's handler for the console links through the real xdg-mime, in a
// temporary program home.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "connection/background_jobs.h"
#include "connection_fakes.h"
#include "foundation/globals.h"

using namespace ConnectionFakes;

namespace {

// QCoreApplication keeps references to argc and argv, so both are static and outlive this call;
// repeated calls return the same instance.
QCoreApplication* app() {
  static int argc = 1;
  static char name[] = "connection_url_protocol_job_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* a = new QCoreApplication(argc, argv);
  return a;
}

TEST(UrlProtocolJob, RegistersTheProgramForTheConsoleLinksOnce) {
  app();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // qgetenv gives an empty array for an unset variable as well as an empty one, so a separate flag
  // decides between restoring and unsetting at the end.
  const QByteArray oldHome = qgetenv("MORVANE_HOME");
  const bool hadHome = qEnvironmentVariableIsSet("MORVANE_HOME");
  qputenv("MORVANE_HOME", QFile::encodeName(dir.path()));
  GF_UpdateState([](TGlobalState& s) { s.GV_AppFileName = "/opt/Morvane Remote/MorvaneRemoteIV"; });
  {
    Rig rig;
    TBackgroundJobs& jobs = rig.controller->Jobs();
    jobs.CreateRegistryKeyJob();
    // The checks follow with no event loop or wait between, so the job has to be finished when
    // fire returns.
    rig.timers.fire(100);
    EXPECT_TRUE(jobs._hookRegKeyWritten.load());
    EXPECT_FALSE(jobs.Job("TTHSetRegistryKeyForHookExecution")->Running());
    EXPECT_EQ(rig.timers.fire(100), 0) << "it runs once";
  }
  QFile entry(dir.path() + "/share/applications/morvaneremote-url-handler.desktop");
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  const QByteArray text = entry.readAll();
  // The program path contains a space, so the entry must quote it; %u stands outside the quotes
  // and receives the link.
  EXPECT_TRUE(text.contains("\nExec=\"/opt/Morvane Remote/MorvaneRemoteIV\" %u\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("\nMimeType=x-scheme-handler/morvaneremote;\n"));

  // Without the desktop variables xdg-mime takes its generic route, and the two XDG folders point
  // it at the temporary home instead of the user's own associations.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("XDG_CURRENT_DESKTOP");
  env.remove("DESKTOP_SESSION");
  env.insert("XDG_DATA_HOME", dir.path() + "/share");
  env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
  QProcess query;
  query.setProcessEnvironment(env);
  query.start("xdg-mime", {"query", "default", "x-scheme-handler/morvaneremote"});
  ASSERT_TRUE(query.waitForFinished(15000));
  EXPECT_EQ(QString::fromUtf8(query.readAllStandardOutput()).trimmed(), QString("morvaneremote-url-handler.desktop"));

  if (hadHome)
    qputenv("MORVANE_HOME", oldHome);
  else
    qunsetenv("MORVANE_HOME");
  // Drops the program path set above, which is process-wide state.
  GF_ResetStateForTesting();
}

}  // namespace
