#pragma once
// One decoded video frame as the engine hands it to viewers, paint panels and the
// recorder. Frames are shared, never copied per consumer and never pointed into
// engine memory: whoever holds a TMRTCFrameRef keeps the pixels alive.

#include <QByteArray>
#include <QImage>
#include <QtGlobal>
#include <cstdint>
#include <memory>

struct TMRTCFrame {
  int width = 0;
  int height = 0;
  int strideBytes = 0;     // bytes per row, at least width * 4
  qint64 timestampUs = 0;  // capture or arrival time, microseconds, 0 when unknown
  QByteArray bgra;         // width x height pixels, 4 bytes each: B, G, R, A

  bool isValid() const {
    return width > 0 && height > 0 && strideBytes >= width * 4 &&
           bgra.size() >= qsizetype(strideBytes) * height;
  }

  // A QImage over the frame's own bytes; valid while the frame lives.
  QImage image() const {
    if (!isValid()) return {};
    return QImage(reinterpret_cast<const uchar*>(bgra.constData()), width, height, strideBytes,
                  QImage::Format_ARGB32);
  }

  // Copies tightly packed BGRA bytes into a new shared frame.
  static std::shared_ptr<const TMRTCFrame> fromBgra(const uint8_t* data, int width, int height,
                                                     int strideBytes = 0, qint64 timestampUs = 0) {
    auto frame = std::make_shared<TMRTCFrame>();
    if (!data || width <= 0 || height <= 0) return frame;
    if (strideBytes <= 0) strideBytes = width * 4;
    frame->width = width;
    frame->height = height;
    frame->strideBytes = strideBytes;
    frame->timestampUs = timestampUs;
    frame->bgra = QByteArray(reinterpret_cast<const char*>(data), qsizetype(strideBytes) * height);
    return frame;
  }
};

using TMRTCFrameRef = std::shared_ptr<const TMRTCFrame>;
