// qxinbox: the invitation inbox the main program starts beside itself.
#include "companions/common/companion_program.h"
#include "companions/inbox/inbox_window.h"

int main(int argc, char** argv) {
  return GF_RunCompanionProgram(TCompanionKind::Inbox, argc, argv, [](const TCompanionSettings& settings) {
    return std::make_unique<Inbox::TFmain>(settings);
  });
}
