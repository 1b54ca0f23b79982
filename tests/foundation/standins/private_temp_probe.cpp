// Opens this account's private temporary folder the way the programs do and prints what it
// got: the folder on the first line, the refusal (maybe empty) on the second. The folder
// tests start it as another account.

#include <QFile>

#include <cstdio>

#include "foundation/private_temp_folder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: private_temp_probe <base folder> <name>\n");
    return 2;
  }
  const TPrivateTempFolder folder =
      GF_OpenPrivateTempFolder(QFile::decodeName(argv[1]), QFile::decodeName(argv[2]));
  std::printf("%s\n%s\n", QFile::encodeName(folder.path).constData(), folder.refusal.toLocal8Bit().constData());
  return folder.path.isEmpty() ? 1 : 0;
}
