// The video-recorder library over GStreamer:
//   appsrc (BGRx, width x height, fps) ! videoscale ! videoconvert ! avenc_wmv2 ! asfmux ! filesink
// The pipeline is built element by element, so a file name is only ever a property value.

#include "platform/videorec/kovr_videorec.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

constexpr int32_t kDefaultFps = 25;
constexpr int32_t kMaxFps = 240;
constexpr int32_t kMaxSide = 16384;
constexpr guint64 kStopTimeoutNs = 60ull * GST_SECOND;

// One recorder. Its lock serialises the calls on it; the table's lock only guards the table.
struct TRecorder {
  std::mutex lock;  // guards everything below
  // Also serves as the recording flag: null means the recorder is idle.
  GstElement* pipeline = nullptr;
  // Our own reference to the appsrc, held in addition to the pipeline's.
  GstElement* source = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t fps = kDefaultFps;
  guint64 frames = 0;

  // Also covers a start that found the recorder just before it was destroyed and got the lock
  // afterwards: the last shared pointer then takes the pipeline down.
  ~TRecorder() { release(); }

  // Returns the recorder to idle; a second call does nothing. Apart from the destructor, callers
  // hold the lock. The pipeline must reach the NULL state before its last reference goes, since
  // GStreamer elements may not be disposed of while running.
  void release() {
    if (source) gst_object_unref(source);
    source = nullptr;
    if (pipeline) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    }
    pipeline = nullptr;
    frames = 0;
  }

  // True when the pipeline has reported an error since the last look.
  bool hasError() {
    GstBus* bus = gst_element_get_bus(pipeline);
    // Messages of other types ahead of an error are discarded here, so the check made for each
    // frame also keeps the bus from filling up.
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    if (!message) return false;
    gst_message_unref(message);
    return true;
  }
};

std::mutex tableLock;  // guards initialized, nextIndex and recorders
bool initialized = false;
int32_t nextIndex = 1;
std::map<int32_t, std::shared_ptr<TRecorder>> recorders;

// Hands out a shared pointer and drops the table's lock before the caller takes the recorder's
// own. A long stop or a blocked append therefore does not hold up other recorders, and a recorder
// erased meanwhile stays alive until its caller is done.
std::shared_ptr<TRecorder> findRecorder(int32_t index, int32_t* error) {
  std::lock_guard<std::mutex> guard(tableLock);
  if (!initialized) {
    *error = KOVR_VIDEOREC_NOT_INITIALIZED;
    return nullptr;
  }
  auto it = recorders.find(index);
  if (it == recorders.end()) {
    *error = KOVR_VIDEOREC_BAD_INDEX;
    return nullptr;
  }
  *error = KOVR_VIDEOREC_OK;
  return it->second;
}

// Null when the plugin that provides the element is not installed.
GstElement* makeElement(const char* factory) { return gst_element_factory_make(factory, nullptr); }

}  // namespace

extern "C" {

int32_t Initialize(void) {
  std::lock_guard<std::mutex> guard(tableLock);
  if (initialized) return KOVR_VIDEOREC_OK;
  GError* error = nullptr;
  if (!gst_init_check(nullptr, nullptr, &error)) {
    if (error) g_error_free(error);
    return KOVR_VIDEOREC_PIPELINE_ERROR;
  }
  initialized = true;
  return KOVR_VIDEOREC_OK;
}

int32_t Finalize(void) {
  std::map<int32_t, std::shared_ptr<TRecorder>> left;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    if (!initialized) return KOVR_VIDEOREC_OK;
    // The recorders are moved out under the table's lock and released after it is dropped, because
    // releasing may have to wait for a call still running on a recorder. No end of stream is sent
    // on this path, so a recording should be stopped first if its file is to get its index.
    left.swap(recorders);
    initialized = false;
  }
  for (auto& entry : left) {
    std::lock_guard<std::mutex> guard(entry.second->lock);
    entry.second->release();
  }
  // GStreamer itself stays initialised: gst_deinit() cannot be undone within a process.
  return KOVR_VIDEOREC_OK;
}

int32_t CreateVideoRec(int32_t* index) {
  if (!index) return KOVR_VIDEOREC_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(tableLock);
  if (!initialized) return KOVR_VIDEOREC_NOT_INITIALIZED;
  const int32_t id = nextIndex++;
  if (nextIndex <= 0) nextIndex = 1;
  recorders[id] = std::make_shared<TRecorder>();
  *index = id;
  return KOVR_VIDEOREC_OK;
}

int32_t DestroyVideoRec(int32_t index) {
  std::shared_ptr<TRecorder> recorder;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    if (!initialized) return KOVR_VIDEOREC_NOT_INITIALIZED;
    auto it = recorders.find(index);
    if (it == recorders.end()) return KOVR_VIDEOREC_BAD_INDEX;
    recorder = it->second;
    // From here on new calls get KOVR_VIDEOREC_BAD_INDEX; taking the recorder's lock below waits
    // for a call that already holds it.
    recorders.erase(it);
  }
  std::lock_guard<std::mutex> guard(recorder->lock);
  recorder->release();
  return KOVR_VIDEOREC_OK;
}

int32_t VideoRecStartRecordingVideo(int32_t index, const char* fileName, int32_t width, int32_t height,
                                    int32_t fps, int32_t bitRate) {
  int32_t error = KOVR_VIDEOREC_OK;
  auto recorder = findRecorder(index, &error);
  if (!recorder) return error;
  if (!fileName || !*fileName || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
    return KOVR_VIDEOREC_BAD_ARGUMENT;
  if (fps < 1) fps = kDefaultFps;
  if (fps > kMaxFps) fps = kMaxFps;

  std::lock_guard<std::mutex> guard(recorder->lock);
  if (recorder->pipeline) return KOVR_VIDEOREC_ALREADY_RECORDING;

  GstElement* pipeline = gst_pipeline_new("videorec");
  GstElement* source = makeElement("appsrc");
  GstElement* scale = makeElement("videoscale");
  GstElement* convert = makeElement("videoconvert");
  GstElement* evenSize = makeElement("capsfilter");
  GstElement* encoder = makeElement("avenc_wmv2");
  GstElement* muxer = makeElement("asfmux");
  GstElement* sink = makeElement("filesink");
  if (!pipeline || !source || !scale || !convert || !evenSize || !encoder || !muxer || !sink) {
    // Nothing has been added to the pipeline yet, so each element that was made is released by
    // itself. Once they are in the bin, releasing the pipeline is enough.
    for (GstElement* e : {pipeline, source, scale, convert, evenSize, encoder, muxer, sink})
      if (e) gst_object_unref(e);
    return KOVR_VIDEOREC_PIPELINE_ERROR;
  }

  GstCaps* sourceCaps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width",
                                            G_TYPE_INT, width, "height", G_TYPE_INT, height, "framerate",
                                            GST_TYPE_FRACTION, fps, 1, nullptr);
  // Computed in 64 bits: the largest frame, 16384 x 16384 x 4, is 2^30 bytes, and the queue limit
  // of four such frames, 2^32, no longer fits in 32 bits. The "max-bytes" property also expects a
  // 64-bit argument.
  const guint64 frameBytes = guint64(width) * guint64(height) * 4u;
  // With "block" set, a push waits while the queue is full, so a slow encoder slows the caller
  // down instead of letting memory grow. At 1920 x 1080 the limit is 4 x 8294400 bytes.
  g_object_set(source, "caps", sourceCaps, "format", GST_FORMAT_TIME, "is-live", FALSE, "block", TRUE,
               "max-bytes", frameBytes * 4, nullptr);
  gst_caps_unref(sourceCaps);
  // The encoder takes even sizes only: an odd side loses its last pixel row or column.
  const int evenWidth = width > 1 ? width & ~1 : 2;
  // Clearing the lowest bit turns 1081 into 1080. A side of 1 would become 0 that way, so it is
  // raised to 2.
  const int evenHeight = height > 1 ? height & ~1 : 2;
  GstCaps* encoderCaps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width",
                                             G_TYPE_INT, evenWidth, "height", G_TYPE_INT, evenHeight, nullptr);
  g_object_set(evenSize, "caps", encoderCaps, nullptr);
  gst_caps_unref(encoderCaps);
  if (bitRate > 0) g_object_set(encoder, "bitrate", bitRate, nullptr);
  g_object_set(sink, "location", fileName, nullptr);

  gst_bin_add_many(GST_BIN(pipeline), source, scale, convert, evenSize, encoder, muxer, sink, nullptr);
  if (!gst_element_link_many(source, scale, convert, evenSize, encoder, muxer, sink, nullptr)) {
    gst_object_unref(pipeline);
    return KOVR_VIDEOREC_PIPELINE_ERROR;
  }
  recorder->pipeline = pipeline;
  recorder->source = GST_ELEMENT(gst_object_ref(source));
  recorder->width = width;
  recorder->height = height;
  recorder->fps = fps;
  recorder->frames = 0;
  // Only an immediate failure shows here; a later one arrives on the bus, where
  // VideoRecAppendFrame looks for it.
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    recorder->release();
    return KOVR_VIDEOREC_PIPELINE_ERROR;
  }
  return KOVR_VIDEOREC_OK;
}

int32_t VideoRecAppendFrame(int32_t index, const void* pixels) {
  int32_t error = KOVR_VIDEOREC_OK;
  auto recorder = findRecorder(index, &error);
  if (!recorder) return error;
  if (!pixels) return KOVR_VIDEOREC_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(recorder->lock);
  if (!recorder->pipeline) return KOVR_VIDEOREC_NOT_RECORDING;
  if (recorder->hasError()) return KOVR_VIDEOREC_PIPELINE_ERROR;

  // The caller passes no length, so pixels must hold at least this many bytes. They are copied,
  // and the caller may reuse its memory after the call.
  const gsize size = gsize(recorder->width) * gsize(recorder->height) * 4u;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
  if (!buffer) return KOVR_VIDEOREC_PIPELINE_ERROR;
  gst_buffer_fill(buffer, 0, pixels, size);
  const guint64 frame = recorder->frames;
  // Times are computed from the frame number rather than added up, so rounding does not
  // accumulate. At 30 fps frames 1, 2 and 3 start at 33333333, 66666666 and 100000000 ns, and
  // frame 2 lasts one nanosecond longer than frame 1.
  GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(frame, GST_SECOND, guint64(recorder->fps));
  GST_BUFFER_DURATION(buffer) =
      gst_util_uint64_scale(frame + 1, GST_SECOND, guint64(recorder->fps)) - GST_BUFFER_PTS(buffer);
  // The push takes over the buffer even when it fails, so it must not be released here.
  if (gst_app_src_push_buffer(GST_APP_SRC(recorder->source), buffer) != GST_FLOW_OK)
    return KOVR_VIDEOREC_PIPELINE_ERROR;
  recorder->frames = frame + 1;
  return KOVR_VIDEOREC_OK;
}

int32_t VideoRecStopRecordingVideo(int32_t index) {
  int32_t error = KOVR_VIDEOREC_OK;
  auto recorder = findRecorder(index, &error);
  if (!recorder) return error;
  std::lock_guard<std::mutex> guard(recorder->lock);
  if (!recorder->pipeline) return KOVR_VIDEOREC_NOT_RECORDING;
  int32_t result = KOVR_VIDEOREC_OK;
  gst_app_src_end_of_stream(GST_APP_SRC(recorder->source));
  // The muxer writes the file's index at the end of the stream: wait for it.
  GstBus* bus = gst_element_get_bus(recorder->pipeline);
  GstMessage* message = gst_bus_timed_pop_filtered(
      bus, kStopTimeoutNs, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  // No message at all means the wait ran out.
  if (!message || GST_MESSAGE_TYPE(message) != GST_MESSAGE_EOS) result = KOVR_VIDEOREC_PIPELINE_ERROR;
  if (message) gst_message_unref(message);
  gst_object_unref(bus);
  // Done whatever the result, so the recorder can start again after a failed stop.
  recorder->release();
  return result;
}

}  // extern "C"
