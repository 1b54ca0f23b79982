// The session component as the connection controller's port: what the controller hands it
// reaches the real component.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "connection/desktop_control_port.h"
#include "engine/session/desktop_control.h"

namespace {

QCoreApplication& coreApp() {
  static int argc = 1;
  static char name[] = "desktop_control_port_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  return app ? *app : *QCoreApplication::instance();
}

// A printed document goes to the component, which takes it while printing to controllers is
// on and refuses a file that is not there.
TEST(DesktopControlPort, PrintedDocumentReachesTheSessionComponent) {
  coreApp();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString pdf = dir.filePath("job.pdf");
  {
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("%PDF-1.4 page");
  }
  TMRTCDesktopControl component;
  TDesktopControlPort port(component);
  EXPECT_TRUE(port.SendFileToControlPrinter("900000001", pdf));
  EXPECT_FALSE(port.SendFileToControlPrinter("900000001", dir.filePath("missing.pdf")));
  component.StopSendFileToControlPrinter();
  EXPECT_FALSE(port.SendFileToControlPrinter("900000001", pdf));
  component.WaitForWorkers();
}

}  // namespace
