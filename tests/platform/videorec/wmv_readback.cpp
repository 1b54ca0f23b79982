/*
 * Inspects a recorded file in two passes and gathers the findings in one result. The discoverer
 * pass fills in the caps and the picture size; the decoding pass counts frames and keeps the first
 * centre colour and the last picture. An empty error text is the sign of success between the
 * steps: the second pass runs only if the first left it empty, and ok is derived from it at the
 * end.
 */
#include "wmv_readback.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <QUrl>

namespace {

// The caps stay the caller's to release; only the text made from them is freed here. Null caps
// give an empty string.
QString capsText(GstCaps* caps) {
  if (!caps) return QString();
  gchar* text = gst_caps_to_string(caps);
  const QString result = QString::fromUtf8(text);
  g_free(text);
  return result;
}

void discover(const QString& fileName, TWmvReadback& out) {
  GError* error = nullptr;
  GstDiscoverer* discoverer = gst_discoverer_new(30 * GST_SECOND, &error);
  if (!discoverer) {
    out.error = error ? QString::fromUtf8(error->message) : QStringLiteral("no discoverer");
    if (error) g_error_free(error);
    return;
  }
  // The discoverer takes a URI, not a path, so spaces and non-ASCII characters have to be
  // percent-encoded.
  const QByteArray uri = QUrl::fromLocalFile(fileName).toEncoded();
  GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri.constData(), &error);
  // An error does not rule out a result, so both are handled, and whatever info there is still
  // fills the fields.
  if (error) {
    out.error = QString::fromUtf8(error->message);
    g_error_free(error);
  }
  if (info) {
    GstDiscovererStreamInfo* top = gst_discoverer_info_get_stream_info(info);
    if (top) {
      GstCaps* caps = gst_discoverer_stream_info_get_caps(top);
      out.containerCaps = capsText(caps);
      if (caps) gst_caps_unref(caps);
      gst_discoverer_stream_info_unref(top);
    }
    GList* videos = gst_discoverer_info_get_video_streams(info);
    if (videos) {
      // Only the first video stream is looked at. The pointer is borrowed from the list and is
      // released with it below, so it must not be unreferenced on its own.
      auto* video = static_cast<GstDiscovererVideoInfo*>(videos->data);
      out.width = int(gst_discoverer_video_info_get_width(video));
      out.height = int(gst_discoverer_video_info_get_height(video));
      GstCaps* caps = gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(video));
      out.videoCaps = capsText(caps);
      if (caps) gst_caps_unref(caps);
    }
    gst_discoverer_stream_info_list_free(videos);
    gst_discoverer_info_unref(info);
  }
  g_object_unref(discoverer);
}

void decode(const QString& fileName, TWmvReadback& out) {
  GstElement* pipeline = gst_pipeline_new("readback");
  GstElement* source = gst_element_factory_make("filesrc", nullptr);
  GstElement* decoder = gst_element_factory_make("decodebin", nullptr);
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  const QByteArray location = fileName.toUtf8();
  // The path is set as a property and not parsed as pipeline text, so special characters need no
  // escaping.
  g_object_set(source, "location", location.constData(), nullptr);
  GstCaps* caps = gst_caps_from_string("video/x-raw,format=BGRx");
  // With sync off, frames arrive as fast as they decode instead of at playing speed.
  g_object_set(sink, "caps", caps, "sync", FALSE, nullptr);
  gst_caps_unref(caps);
  gst_bin_add_many(GST_BIN(pipeline), source, decoder, convert, sink, nullptr);
  gst_element_link(source, decoder);
  gst_element_link(convert, sink);
  // decodebin has no output pads until it has examined the stream, so this link is made while the
  // pipeline runs. Once the converter's input is taken, further pads are left alone.
  g_signal_connect(decoder, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer target) {
                     GstPad* sinkPad = gst_element_get_static_pad(GST_ELEMENT(target), "sink");
                     if (!gst_pad_is_linked(sinkPad)) gst_pad_link(pad, sinkPad);
                     gst_object_unref(sinkPad);
                   }),
                   convert);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  // Bounded: a broken file ends in an error or at the time limit of one pull.
  for (int pulls = 0; pulls < 100000; ++pulls) {
    // Null means the end of the stream or 20 seconds without a frame; reachedEnd below tells the
    // two apart.
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_SECOND);
    if (!sample) break;
    {
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
      int width = 0, height = 0;
      gst_structure_get_int(s, "width", &width);
      gst_structure_get_int(s, "height", &height);
      GstMapInfo map;
      if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const int stride = ((width * 4) + 3) & ~3;
        // The size check comes before any pixel is read: 320x240 needs 1280 * 240 = 307200 bytes.
        // The picture is copied because the mapped memory is gone after the unmap.
        if (width > 0 && height > 0 && map.size >= gsize(height * stride)) {
          // BGRx in memory is what QImage calls RGB32 on a little-endian machine.
          out.lastFrame = QImage(map.data, width, height, stride, QImage::Format_RGB32).copy();
          if (out.decodedFrames == 0) {
            // For 320x240 the centre lies at 120 * 1280 + 160 * 4 = byte 154240. The bytes there
            // are B, G, R, hence the reversed indexes for QColor.
            const guint8* p = map.data + (height / 2) * stride + (width / 2) * 4;
            out.firstFrameCentre = QColor(p[2], p[1], p[0]);
          }
        }
        gst_buffer_unmap(buffer, &map);
      }
    }
    // Counts every sample pulled, even one whose buffer could not be read.
    ++out.decodedFrames;
    gst_sample_unref(sample);
  }
  // Asked before the pipeline is stopped, because a stopped appsink also reports the end of the
  // stream.
  out.reachedEnd = gst_app_sink_is_eos(GST_APP_SINK(sink));
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
  if (message) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    out.error = error ? QString::fromUtf8(error->message) : QStringLiteral("decode error");
    if (error) g_error_free(error);
    gst_message_unref(message);
  }
  gst_object_unref(bus);
  // Elements must be back in the NULL state before the last reference goes. The pipeline owns
  // them, so releasing it frees them all.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

}  // namespace

TWmvReadback ReadBackRecording(const QString& fileName) {
  gst_init(nullptr, nullptr);
  TWmvReadback out;
  discover(fileName, out);
  if (out.error.isEmpty()) decode(fileName, out);
  out.ok = out.error.isEmpty();
  return out;
}
