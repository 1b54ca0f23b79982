// mrchat: the chat window the main program starts beside itself.
#include "companions/chat/chat_window.h"
#include "companions/common/companion_program.h"

int main(int argc, char** argv) {
  return GF_RunCompanionProgram(TCompanionKind::Chat, argc, argv, [](const TCompanionSettings& settings) {
    return std::make_unique<Chat::TFmain>(settings);
  });
}
