// Test helper: starts `sleep 120` tied to itself through the platform layer,
// writes the child's pid to the file named by argv[1], then waits to be killed
// (at most 120 s).
#include "platform/os/platform_os.h"

#include <QFile>

#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  PlatformSpawnRequest request;
  request.program = "/bin/sleep";
  request.arguments = {"120"};
  request.tieToCaller = true;
  const PlatformSpawnResult started = PlatformOS().spawn(request);
  if (!started.ok()) return 1;
  const QString target = QString::fromLocal8Bit(argv[1]);
  QFile out(target + ".tmp");
  if (!out.open(QIODevice::WriteOnly)) return 1;
  out.write(QByteArray::number(started.pid));
  out.close();
  QFile::rename(target + ".tmp", target);  // the reader never sees half a number
  for (int i = 0; i < 120; ++i) sleep(1);
  return 0;
}
