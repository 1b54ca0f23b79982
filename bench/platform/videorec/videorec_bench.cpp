// Frames per second the recorder library takes at 1280x720 (encode and write included:
// the figure covers start to the closed file).

#include "platform/videorec/kovr_videorec.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Each timed pass creates a recorder, feeds it `frames` pictures and destroys it, while the 1280 *
// 720 * 4 = 3,686,400 byte buffer is filled once beforehand. mkstemp reserves a unique name by
// creating an empty file; the recording goes beside it under the same name plus ".wmv", so both
// are removed at the end.
void BM_RecordFrames1280x720(benchmark::State& state) {
  const int width = 1280, height = 720, frames = int(state.range(0));
  std::vector<unsigned char> frame(size_t(width) * height * 4);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<unsigned char>((i * 7) & 0xFF);
  char pattern[] = "/tmp/videorec_bench_XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd >= 0) close(fd);
  const std::string file = std::string(pattern) + ".wmv";
  Initialize();
  for (auto _ : state) {
    int32_t index = 0;
    CreateVideoRec(&index);
    VideoRecStartRecordingVideo(index, file.c_str(), width, height, 15, 2000000);
    for (int i = 0; i < frames; ++i) {
      frame[size_t(i) % frame.size()] ^= 0xFF;  // a changing picture
      VideoRecAppendFrame(index, frame.data());
    }
    VideoRecStopRecordingVideo(index);
    DestroyVideoRec(index);
  }
  // kIsRate divides the total by elapsed time, wall-clock because of UseRealTime: 60 frames over
  // 10 passes in 5 s gives 120.
  state.counters["fps"] = benchmark::Counter(double(frames) * double(state.iterations()), benchmark::Counter::kIsRate);
  std::remove(file.c_str());
  std::remove(pattern);
}
BENCHMARK(BM_RecordFrames1280x720)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
