/*
 * Turns raw pixel rows into BMP files held in memory and scales them with a bilinear blend. Both
 * stream functions check their input, encode through encodeBmp and wrap the bytes in an open
 * QBuffer. The thumbnail path first drops alpha and reorders the channels to red, green, blue,
 * because the 24-bit encoder expects that layout and swaps them back. The thumbnail size is the
 * only state kept between calls and must be set before a thumbnail can be made. Refused input
 * becomes an empty QByteArray in the encoder and nullptr at the stream functions.
 */
#include "foundation/bitmap_helpers.h"

#include "foundation/txt_file_log.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace {

std::atomic<int> thumbnailWidth{0};
std::atomic<int> thumbnailHeight{0};

// 14 bytes of file header plus 40 bytes of info header; the pixel rows start right after them.
constexpr int kBmpHeaderBytes = 54;
// 96 dots per inch / 0.0254 metres per inch = 3779.5, rounded up.
constexpr quint32 kPixelsPerMetre96Dpi = 3780;

// Shifts put the low byte first whatever the byte order of the host, as BMP fields require.
void putLe16(QByteArray& out, quint16 v) {
  out.append(char(v & 0xFF));
  out.append(char(v >> 8));
}

void putLe32(QByteArray& out, quint32 v) {
  for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
}

// An empty array gives nullptr, which is how a refusal by the encoder reaches the callers. The
// data must be set before open(), because QBuffer ignores setData() on an open buffer.
std::unique_ptr<QBuffer> streamOf(const QByteArray& bytes) {
  if (bytes.isEmpty()) return nullptr;
  auto buffer = std::make_unique<QBuffer>();
  buffer->setData(bytes);
  if (!buffer->open(QIODevice::ReadWrite)) return nullptr;
  buffer->seek(0);
  return buffer;
}

// File and info header of an uncompressed bottom-up BMP at 96 dpi, then the rows.
QByteArray encodeBmp(const uchar* pixels, int width, int height, int bytesPerPixel) {
  if (!pixels || width <= 0 || height <= 0) return QByteArray();
  const int bpp = bytesPerPixel * 8;
  // BMP rows are padded to a multiple of four bytes: 5 pixels of 3 bytes take 15, so (15 + 3) & ~3
  // = 16.
  const int rowBytes = ((width * bytesPerPixel) + 3) & ~3;
  const quint32 pixelBytes = quint32(rowBytes) * quint32(height);
  QByteArray out;
  out.reserve(int(kBmpHeaderBytes + pixelBytes));
  out.append("BM", 2);
  putLe32(out, kBmpHeaderBytes + pixelBytes);
  putLe32(out, 0);
  putLe32(out, kBmpHeaderBytes);
  putLe32(out, 40);
  putLe32(out, quint32(width));
  // A positive height declares the rows bottom-up, so the loop below has to write the last source
  // row first.
  putLe32(out, quint32(height));
  putLe16(out, 1);
  putLe16(out, quint16(bpp));
  putLe32(out, 0);
  putLe32(out, pixelBytes);
  putLe32(out, kPixelsPerMetre96Dpi);
  putLe32(out, kPixelsPerMetre96Dpi);
  putLe32(out, 0);
  putLe32(out, 0);
  QByteArray row(rowBytes, '\0');
  const qsizetype lineBytes = qsizetype(width) * bytesPerPixel;
  for (int y = height - 1; y >= 0; --y) {
    const uchar* line = pixels + qsizetype(y) * lineBytes;
    row.fill('\0');
    if (bytesPerPixel == 3) {
      // BMP keeps blue, green, red.
      for (int x = 0; x < width; ++x) {
        row[3 * x] = char(line[3 * x + 2]);
        row[3 * x + 1] = char(line[3 * x + 1]);
        row[3 * x + 2] = char(line[3 * x]);
      }
    } else {
      // Four-byte pixels already have BMP's channel order, and their rows need no padding, so
      // lineBytes equals rowBytes.
      std::memcpy(row.data(), line, size_t(lineBytes));
    }
    out.append(row);
  }
  return out;
}

}  // namespace

void GF_SetThumbnailSize(int width, int height) {
  thumbnailWidth.store(width);
  thumbnailHeight.store(height);
}

QSize GF_ThumbnailSize() { return QSize(thumbnailWidth.load(), thumbnailHeight.load()); }

QByteArray GF_EncodeBmpRGB24(const uchar* rgb, int width, int height) { return encodeBmp(rgb, width, height, 3); }

QByteArray GF_EncodeBmpBGRA32(const uchar* bgra, int width, int height) { return encodeBmp(bgra, width, height, 4); }

QByteArray GF_ResampleRGB24(const uchar* rgb, int sw, int sh, int newWidth, int newHeight) {
  if (!rgb || sw <= 0 || sh <= 0 || newWidth <= 0 || newHeight <= 0) return QByteArray();
  // Target pixel c maps to source x = c / Sx with Sx = newWidth / (sw - 1); a source of one
  // column (or row) has no neighbour to blend with, so it maps everything to that column.
  const double sx = sw > 1 ? double(newWidth) / double(sw - 1) : 0.0;
  const double sy = sh > 1 ? double(newHeight) / double(sh - 1) : 0.0;
  QByteArray dst(qsizetype(newWidth) * newHeight * 3, '\0');
  const qsizetype srcLine = qsizetype(sw) * 3;
  for (int r = 0; r < newHeight; ++r) {
    // With sh = 3 and newHeight = 4, sy is 2 and target rows 0 to 3 read source rows 0, 0.5, 1 and
    // 1.5. The whole part picks the upper row, the fraction is the weight of the one below.
    const double y = sy > 0 ? r / sy : 0.0;
    const int Y = int(y);
    const double fy = y - Y;
    // The clamp keeps the lower neighbour inside the image; for a source of one row both
    // neighbours are row 0.
    const int Y1 = std::min(Y + 1, sh - 1);
    const uchar* row0 = rgb + std::min(Y, sh - 1) * srcLine;
    const uchar* row1 = rgb + Y1 * srcLine;
    auto* out = reinterpret_cast<uchar*>(dst.data()) + qsizetype(r) * newWidth * 3;
    for (int c = 0; c < newWidth; ++c) {
      const double x = sx > 0 ? c / sx : 0.0;
      const int X = std::min(int(x), sw - 1);
      const double fx = x - int(x);
      const int X1 = std::min(X + 1, sw - 1);
      for (int ch = 0; ch < 3; ++ch) {
        // The four weights add up to 1, so an area of one colour keeps its value.
        const double v = row0[3 * X + ch] * (1 - fx) * (1 - fy) + row0[3 * X1 + ch] * fx * (1 - fy) +
                         row1[3 * X + ch] * (1 - fx) * fy + row1[3 * X1 + ch] * fx * fy;
        // Halves round to the even neighbour, so stored thumbnails stay byte-identical.
        out[3 * c + ch] = uchar(std::clamp(std::nearbyint(v), 0.0, 255.0));
      }
    }
  }
  return dst;
}

// The length is compared in qsizetype, since width * height * 3 could overflow an int. Bytes
// beyond the needed count are ignored.
std::unique_ptr<QBuffer> GF_RGBToBitmapStream(const uchar* pixels, qsizetype length, int width,
                                              int height) {
  try {
    if (!pixels || width <= 0 || height <= 0) return nullptr;
    if (length < qsizetype(width) * height * 3) return nullptr;
    return streamOf(GF_EncodeBmpRGB24(pixels, width, height));
  } catch (const std::exception& e) {
    GF_Log("[GF_RGBToBitmapStream] EX " + QString::fromLocal8Bit(e.what()), true);
    return nullptr;
  }
}

// No length is passed in, so the caller must guarantee width * height * 4 readable bytes.
std::unique_ptr<QBuffer> GF_BGRAToThumbnailStream(const uchar* pixels, int width, int height) {
  try {
    const QSize thumb = GF_ThumbnailSize();
    if (!pixels || width <= 0 || height <= 0 || thumb.width() <= 0 || thumb.height() <= 0)
      return nullptr;
    // The thumbnail drops alpha: red, green, blue of each pixel, then the resample.
    QByteArray rgb(qsizetype(width) * height * 3, '\0');
    auto* out = reinterpret_cast<uchar*>(rgb.data());
    const qsizetype count = qsizetype(width) * height;
    for (qsizetype i = 0; i < count; ++i) {
      out[3 * i] = pixels[4 * i + 2];
      out[3 * i + 1] = pixels[4 * i + 1];
      out[3 * i + 2] = pixels[4 * i];
    }
    const QByteArray small = GF_ResampleRGB24(out, width, height, thumb.width(), thumb.height());
    // Handed over at its start, like every other stream of these helpers, so a reader that
    // reads from the current position gets the whole image.
    return streamOf(GF_EncodeBmpRGB24(reinterpret_cast<const uchar*>(small.constData()), thumb.width(),
                                      thumb.height()));
  } catch (const std::exception& e) {
    GF_Log("[GF_BGRAToThumbnailStream] EX " + QString::fromLocal8Bit(e.what()), true);
    return nullptr;
  }
}
