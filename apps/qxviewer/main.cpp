// qxviewer: the file-transfer viewer the main program starts beside itself.
#include "companions/common/companion_program.h"
#include "companions/transferviewer/transfer_window.h"

int main(int argc, char** argv) {
  return GF_RunCompanionProgram(
      TCompanionKind::TransferViewer, argc, argv,
      [](const TCompanionSettings& settings) { return std::make_unique<TransferViewer::TFmain>(settings); },
      // The window's last step: the thread that reaches the main program or ends the viewer.
      [](QWidget* window) { static_cast<TransferViewer::TFmain*>(window)->StartConnectThread(); });
}
