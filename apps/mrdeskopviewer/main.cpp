// mrdeskopviewer: the desktop viewer, one process per remote computer the user controls. The
// main program starts it with its switches and hands it everything else over its pipe.
#include <QApplication>

#include "foundation/globals.h"
#include "platform/os/platform_os.h"
#include "viewer/desktop_view.h"
#include "viewer/viewer_globals.h"

int main(int argc, char** argv) {
  OS_IgnoreClosedOutput();
  QApplication app(argc, argv);
  GF_LoadCommandLineParams(QApplication::arguments());
  int result = 0;
  {
    TDesktopView window;
    window.show();
    result = app.exec();
  }
  GF_ShutdownLogs();
  return result;
}
