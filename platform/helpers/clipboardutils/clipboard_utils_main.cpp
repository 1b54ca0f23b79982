// MorvaneClipboardUtils: the clipboard helper the file-transfer viewer starts for a paste of
// remote files (see clipboard_utils.h for its command line, pipe and exit codes).

#include <QCoreApplication>
#include <cstdio>

#include "platform/helpers/clipboardutils/clipboard_utils.h"
#include "platform/os/platform_os.h"

int main(int argc, char** argv) {
  OS_IgnoreClosedOutput();
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  QCoreApplication app(argc, argv);
  const auto settings = ClipboardUtils::GF_ReadClipboardUtilsArguments(arguments);
  if (!settings) {
    std::fprintf(stderr, "usage: MorvaneClipboardUtils <viewer pid> <remote ID> <1|0> \"<Logs folder> \"\n");
    return ClipboardUtils::CUE_BadArguments;
  }
  ClipboardUtils::TClipboardUtils helper(*settings);
  int code = ClipboardUtils::CUE_Done;
  helper.OnFinished = [&](int exitCode) {
    code = exitCode;
    app.quit();
  };
  if (!helper.Start()) return ClipboardUtils::CUE_NoViewer;
  app.exec();
  return code;
}
