// Frames per second the paint panel draws: a 1920x1080 host frame into a panel of the same
// size (no scaling) and into a smaller panel (scaled with smoothing), offscreen.

#include "engine/core/paint_panel.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

namespace {

// Fills the pixels with a byte ramp, (i * 13 + seed) mod 256: seed 1 starts 1, 14, 27, 40. Frames
// made with seeds 1 and 2 therefore differ in every byte.
TMRTCFrameRef makeFrame(int width, int height, int seed) {
  QByteArray bytes(width * height * 4, '\0');
  for (int i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 13 + seed) & 0xFF);
  return TMRTCFrame::fromBgra(reinterpret_cast<const uint8_t*>(bytes.constData()), width, height);
}

// The panel is built with a viewer to report input to; no input occurs here, so the mouse calls do
// nothing.
class TNoViewer : public IPaintPanelViewer {
 public:
  void SendMouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int, int) override {}
  void SendMouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int, int) override {}
  void SendMouseMove(int, int) override {}
  void SendMouseWheel(int, int, int) override {}
  QString GetHostDevice() override { return "PC"; }
};

void BM_PaintFrame(benchmark::State& state) {
  const int panelWidth = int(state.range(0));
  const int panelHeight = int(state.range(1));
  TNoViewer viewer;
  TD2DPaintPanel panel(nullptr, &viewer);
  panel.resize(panelWidth, panelHeight);
  panel.SetDesktop(1920, 1080);
  panel.setStatus(ViewerStatus::Connected);
  // Built before the timed loop so that filling them is not measured; the loop alternates them, so
  // each render follows a change of picture.
  const TMRTCFrameRef frames[2] = {makeFrame(1920, 1080, 1), makeFrame(1920, 1080, 2)};
  QImage target(panelWidth, panelHeight, QImage::Format_RGB32);
  int64_t drawn = 0;
  for (auto _ : state) {
    panel.SetFrame(frames[drawn % 2]);
    panel.render(&target);
    ++drawn;
  }
  benchmark::DoNotOptimize(target.constBits());
  // kIsRate divides the count by elapsed time, wall-clock here because of UseRealTime: 500 frames
  // in 2 s give 250.
  state.counters["fps"] = benchmark::Counter(double(drawn), benchmark::Counter::kIsRate);
}
// The second size scales the desktop by 2/3 both ways.
BENCHMARK(BM_PaintFrame)->Args({1920, 1080})->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Must precede QApplication, which picks its platform plugin on construction; a non-empty value
  // from the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
