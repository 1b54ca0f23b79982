#pragma once
// Screen capture of one monitor of the X display ($DISPLAY): driven by the
// X server's damage reports, read over shared memory, scaled only when the
// asked size differs from the monitor's.
//
// A frame is read as soon as the screen changes (at most `fps` frames a
// second), so a change waits for no capture tick; a still screen costs
// nothing but is handed on again once a second, so that a new viewer and a
// lost frame recover. The pointer is not drawn: viewers draw the host's
// cursor themselves from the cursor messages.
//
// The capture thread owns its own X connection; it is started by start()
// and joined by the destructor (detached when the destructor runs on it,
// from inside the frame sink).

#include <functional>
#include <memory>

typedef struct _GstBuffer GstBuffer;

namespace kovr {

class ScreenCapture {
 public:
  // Receives each frame (BGRx, tightly packed, the asked size) on the
  // capture thread; it takes a reference of its own to keep it.
  using FrameSink = std::function<void(GstBuffer* frame)>;

  // Starts capturing; none when there is no X display, no such monitor or a
  // screen format this capture cannot read.
  static std::unique_ptr<ScreenCapture> start(int monitor, int width, int height, int fps, FrameSink sink);
  ~ScreenCapture();
  ScreenCapture(const ScreenCapture&) = delete;
  ScreenCapture& operator=(const ScreenCapture&) = delete;

  // Hands the newest frame on again at once (a new viewer, a keyframe asked for).
  void requestFrame();

  // The rectangle of monitor `index` on the default X display; the whole
  // screen when the display reports no monitors.
  static bool MonitorRect(int index, int& x, int& y, int& w, int& h);

 private:
  class Impl;
  explicit ScreenCapture(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace kovr
