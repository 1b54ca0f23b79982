// Stands in for the main program in the helper tests: appends
// "<session> <arguments>" to the file named by $MORVANE_PROBE_OUT, then waits to be
// ended (at most 60 s). Built under the main program's file name.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
  const char* out = std::getenv("MORVANE_PROBE_OUT");
  if (out && *out) {
    const char* session = std::getenv("MORVANE_SESSION_ID");
    std::string line = session ? session : "-";
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    line += "\n";
    if (FILE* f = std::fopen(out, "a")) {
      std::fputs(line.c_str(), f);
      std::fclose(f);
    }
  }
  for (int i = 0; i < 60; ++i) sleep(1);
  return 0;
}
