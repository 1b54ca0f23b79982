// mrchat: the chat window the main program starts beside itself.
#include <QApplication>

#include "companions/chat/chat_window.h"
#include "companions/common/companion_program.h"
#include "foundation/globals.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Closing the window only hides it; the program ends when it is ended from outside.
  app.setQuitOnLastWindowClosed(false);
  TCompanionSettings settings = GF_ReadCompanionSettings(TCompanionKind::Chat, QApplication::arguments());
  if (!GF_StartCompanion(settings)) {
    GF_ShutdownLogs();
    return 0;
  }
  int result = 0;
  {
    Chat::TFmain window(settings);
    if (settings.underDebugger) window.show();
    result = app.exec();
  }
  GF_ShutdownLogs();
  return result;
}
