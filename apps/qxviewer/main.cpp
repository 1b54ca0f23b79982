// qxviewer: the file-transfer viewer the main program starts beside itself.
#include <QApplication>

#include "companions/common/companion_program.h"
#include "companions/transferviewer/transfer_window.h"
#include "foundation/globals.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Closing the window only hides it; the program ends through its close flag, when the main
  // program cannot be reached, or when it is ended from outside.
  app.setQuitOnLastWindowClosed(false);
  TCompanionSettings settings = GF_ReadCompanionSettings(TCompanionKind::TransferViewer, QApplication::arguments());
  if (!GF_StartCompanion(settings)) {
    GF_ShutdownLogs();
    return 0;
  }
  int result = 0;
  {
    TransferViewer::TFmain window(settings);
    if (settings.underDebugger) window.show();
    window.StartConnectThread();
    result = app.exec();
  }
  GF_ShutdownLogs();
  return result;
}
