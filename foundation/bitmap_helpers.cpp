#include "foundation/bitmap_helpers.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace {

std::atomic<int> thumbnailWidth{0};
std::atomic<int> thumbnailHeight{0};

void putLe16(QByteArray& out, quint16 v) {
  out.append(char(v & 0xFF));
  out.append(char(v >> 8));
}

void putLe32(QByteArray& out, quint32 v) {
  for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
}

std::unique_ptr<QBuffer> streamOf(const QByteArray& bytes) {
  if (bytes.isEmpty()) return nullptr;
  auto buffer = std::make_unique<QBuffer>();
  buffer->setData(bytes);
  if (!buffer->open(QIODevice::ReadWrite)) return nullptr;
  buffer->seek(0);
  return buffer;
}

}  // namespace

void GF_SetThumbnailSize(int width, int height) {
  thumbnailWidth.store(width);
  thumbnailHeight.store(height);
}

QSize GF_ThumbnailSize() { return QSize(thumbnailWidth.load(), thumbnailHeight.load()); }

QByteArray GF_EncodeBmp(const QImage& source) {
  if (source.isNull()) return QByteArray();
  const bool rgb24 = source.format() == QImage::Format_RGB888;
  const QImage image =
      rgb24 ? source : source.convertToFormat(QImage::Format_ARGB32);
  const int bpp = rgb24 ? 24 : 32;
  const int width = image.width();
  const int height = image.height();
  const int rowBytes = ((width * bpp / 8) + 3) & ~3;
  const quint32 pixelBytes = quint32(rowBytes) * quint32(height);
  QByteArray out;
  out.reserve(int(54 + pixelBytes));
  // File header.
  out.append("BM", 2);
  putLe32(out, 54 + pixelBytes);
  putLe32(out, 0);
  putLe32(out, 54);
  // Info header: no compression, 96 dpi.
  putLe32(out, 40);
  putLe32(out, quint32(width));
  putLe32(out, quint32(height));
  putLe16(out, 1);
  putLe16(out, quint16(bpp));
  putLe32(out, 0);
  putLe32(out, pixelBytes);
  putLe32(out, 3780);
  putLe32(out, 3780);
  putLe32(out, 0);
  putLe32(out, 0);
  QByteArray row(rowBytes, '\0');
  for (int y = height - 1; y >= 0; --y) {
    const uchar* line = image.constScanLine(y);
    row.fill('\0');
    if (rgb24) {
      for (int x = 0; x < width; ++x) {
        row[3 * x] = char(line[3 * x + 2]);
        row[3 * x + 1] = char(line[3 * x + 1]);
        row[3 * x + 2] = char(line[3 * x]);
      }
    } else {
      // ARGB32 is stored as blue, green, red, alpha on this machine, as BMP wants.
      std::memcpy(row.data(), line, size_t(width) * 4);
    }
    out.append(row);
  }
  return out;
}

std::unique_ptr<QBuffer> GF_RGBToBitmapStream(const uchar* pixels, qsizetype length, int width,
                                              int height) {
  try {
    if (!pixels || width <= 0 || height <= 0) return nullptr;
    if (length < qsizetype(width) * height * 3) return nullptr;
    QImage image(width, height, QImage::Format_RGB888);
    if (image.isNull()) return nullptr;
    for (int y = 0; y < height; ++y)
      std::memcpy(image.scanLine(y), pixels + qsizetype(y) * width * 3, size_t(width) * 3);
    return streamOf(GF_EncodeBmp(image));
  } catch (...) {
    return nullptr;
  }
}

std::unique_ptr<QBuffer> GF_BGRAToThumbnailStream(const uchar* pixels, int width, int height) {
  try {
    const QSize thumb = GF_ThumbnailSize();
    if (!pixels || width <= 0 || height <= 0 || thumb.width() <= 0 || thumb.height() <= 0)
      return nullptr;
    QImage image(width, height, QImage::Format_ARGB32);
    if (image.isNull()) return nullptr;
    for (int y = 0; y < height; ++y)
      std::memcpy(image.scanLine(y), pixels + qsizetype(y) * width * 4, size_t(width) * 4);
    GF_ResampleBitmap(image, thumb.width(), thumb.height());
    // Handed over at its start, like every other stream of these helpers, so a reader that
    // reads from the current position gets the whole image.
    return streamOf(GF_EncodeBmp(image));
  } catch (...) {
    return nullptr;
  }
}

void GF_ResampleBitmap(QImage& bitmap, int newWidth, int newHeight) {
  if (bitmap.isNull() || newWidth <= 0 || newHeight <= 0) return;
  const QImage src = bitmap.convertToFormat(QImage::Format_RGB888);
  const int sw = src.width();
  const int sh = src.height();
  // Target pixel c maps to source x = c / Sx with Sx = newWidth / (sw - 1); a source of one
  // column (or row) has no neighbour to blend with, so it maps everything to that column.
  const double sx = sw > 1 ? double(newWidth) / double(sw - 1) : 0.0;
  const double sy = sh > 1 ? double(newHeight) / double(sh - 1) : 0.0;
  QImage dst(newWidth, newHeight, QImage::Format_RGB888);
  for (int r = 0; r < newHeight; ++r) {
    const double y = sy > 0 ? r / sy : 0.0;
    const int Y = int(y);
    const double fy = y - Y;
    const int Y1 = std::min(Y + 1, sh - 1);
    const uchar* row0 = src.constScanLine(std::min(Y, sh - 1));
    const uchar* row1 = src.constScanLine(Y1);
    uchar* out = dst.scanLine(r);
    for (int c = 0; c < newWidth; ++c) {
      const double x = sx > 0 ? c / sx : 0.0;
      const int X = std::min(int(x), sw - 1);
      const double fx = x - int(x);
      const int X1 = std::min(X + 1, sw - 1);
      for (int ch = 0; ch < 3; ++ch) {
        const double v = row0[3 * X + ch] * (1 - fx) * (1 - fy) + row0[3 * X1 + ch] * fx * (1 - fy) +
                         row1[3 * X + ch] * (1 - fx) * fy + row1[3 * X1 + ch] * fx * fy;
        // Halves round to the even neighbour, so stored thumbnails stay byte-identical.
        out[3 * c + ch] = uchar(std::clamp(std::nearbyint(v), 0.0, 255.0));
      }
    }
  }
  bitmap = dst;
}
