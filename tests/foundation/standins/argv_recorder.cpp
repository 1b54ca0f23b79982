// A stand-in for the companion programs: records how it was started.
//
// Writes "<variant>\0<argv[1]>\0<argv[2]>\0..." to $MORVANE_STANDIN_OUT/<pid>.argv (written to a
// temporary name and renamed, so a reader never sees half a record), then, when
// $MORVANE_STANDIN_LINGER_MS is set, stays alive that long (at most 60 s) like a running
// program would.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

#ifndef STANDIN_VARIANT
#define STANDIN_VARIANT "A"
#endif

int main(int argc, char** argv) {
  const char* out = std::getenv("MORVANE_STANDIN_OUT");
  if (out && *out) {
    const std::string base = std::string(out) + "/" + std::to_string(getpid());
    const std::string temp = base + ".tmp";
    if (FILE* f = std::fopen(temp.c_str(), "wb")) {
      std::fwrite(STANDIN_VARIANT, 1, sizeof(STANDIN_VARIANT) - 1, f);
      std::fputc('\0', f);
      for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::fwrite(a.data(), 1, a.size(), f);
        std::fputc('\0', f);
      }
      std::fclose(f);
      std::rename(temp.c_str(), (base + ".argv").c_str());
    }
  }
  if (const char* linger = std::getenv("MORVANE_STANDIN_LINGER_MS")) {
    long ms = std::strtol(linger, nullptr, 10);
    if (ms > 60000) ms = 60000;
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  return 0;
}
