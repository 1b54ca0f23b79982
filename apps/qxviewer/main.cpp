// qxviewer: the file-transfer viewer the main program starts beside itself.
#include <QGuiApplication>

#include "companions/common/companion_program.h"
#include "companions/transferviewer/transfer_window.h"

int main(int argc, char** argv) {
  return GF_RunCompanionProgram(
      TCompanionKind::TransferViewer, argc, argv,
      [](const TCompanionSettings& settings) {
        // The task bar pairs the window with "qxviewer.desktop", the entry its progress names.
        QGuiApplication::setDesktopFileName(QStringLiteral("qxviewer"));
        return std::make_unique<TransferViewer::TFmain>(settings);
      },
      // The window's last step: the thread that reaches the main program or ends the viewer.
      [](QWidget* window) { static_cast<TransferViewer::TFmain*>(window)->StartConnectThread(); });
}
