#pragma once
// Reads a recording back the way a player would: what the container and the video stream
// are, the picture size, how many frames decode and the colour of the first frame's centre.

#include <QColor>
#include <QImage>
#include <QString>

struct TWmvReadback {
  bool ok = false;
  QString error;
  QString containerCaps;  // e.g. "video/x-ms-asf"
  QString videoCaps;      // e.g. "video/x-wmv, wmvversion=(int)2, ..."
  int width = 0;
  int height = 0;
  int decodedFrames = 0;
  bool reachedEnd = false;  // the decoder got to the end of the stream
  QColor firstFrameCentre;
  QImage lastFrame;  // the last decoded picture, whole
};

TWmvReadback ReadBackRecording(const QString& fileName);
