#include "foundation/bitmap_helpers.h"

// The QImage forms of the bitmap helpers (Qt's GUI module): rows copied tightly packed into
// the raw routines.

#include <QImage>

#include <cstring>

namespace {

QByteArray packedRows(const QImage& image, int bytesPerPixel) {
  const qsizetype lineBytes = qsizetype(image.width()) * bytesPerPixel;
  QByteArray out(lineBytes * image.height(), '\0');
  for (int y = 0; y < image.height(); ++y)
    std::memcpy(out.data() + y * lineBytes, image.constScanLine(y), size_t(lineBytes));
  return out;
}

}  // namespace

QByteArray GF_EncodeBmp(const QImage& source) {
  if (source.isNull()) return QByteArray();
  if (source.format() == QImage::Format_RGB888) {
    const QByteArray rows = packedRows(source, 3);
    return GF_EncodeBmpRGB24(reinterpret_cast<const uchar*>(rows.constData()), source.width(), source.height());
  }
  // ARGB32 is stored as blue, green, red, alpha on this machine, as BMP wants.
  const QImage image = source.convertToFormat(QImage::Format_ARGB32);
  const QByteArray rows = packedRows(image, 4);
  return GF_EncodeBmpBGRA32(reinterpret_cast<const uchar*>(rows.constData()), image.width(), image.height());
}

void GF_ResampleBitmap(QImage& bitmap, int newWidth, int newHeight) {
  if (bitmap.isNull() || newWidth <= 0 || newHeight <= 0) return;
  const QImage src = bitmap.convertToFormat(QImage::Format_RGB888);
  const QByteArray rows = packedRows(src, 3);
  const QByteArray scaled =
      GF_ResampleRGB24(reinterpret_cast<const uchar*>(rows.constData()), src.width(), src.height(), newWidth, newHeight);
  if (scaled.isEmpty()) return;
  QImage dst(newWidth, newHeight, QImage::Format_RGB888);
  for (int y = 0; y < newHeight; ++y)
    std::memcpy(dst.scanLine(y), scaled.constData() + qsizetype(y) * newWidth * 3, size_t(newWidth) * 3);
  bitmap = dst;
}
