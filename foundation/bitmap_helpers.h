#pragma once
// Bitmap conversions behind the session thumbnails of the connection history: raw pixels to
// BMP images in memory, and the bilinear resample to the thumbnail size.

#include <QBuffer>
#include <QByteArray>
#include <QSize>
#include <memory>

class QImage;

// The thumbnail size in force (the history list's picture size); 0 x 0 until set.
void GF_SetThumbnailSize(int width, int height);
QSize GF_ThumbnailSize();

// A 24-bit BMP of width x height from `length` bytes of red, green, blue pixels, top row
// first, in a new memory stream positioned at its start; nullptr when anything fails (too
// few bytes, a size that is not positive).
std::unique_ptr<QBuffer> GF_RGBToBitmapStream(const uchar* pixels, qsizetype length, int width,
                                              int height);
// width x height pixels of 4 bytes (blue, green, red, alpha), top row first, resampled to the
// thumbnail size in force and returned as a BMP in a new memory stream positioned at its
// start; nullptr when anything fails (no thumbnail size set included).
std::unique_ptr<QBuffer> GF_BGRAToThumbnailStream(const uchar* pixels, int width, int height);
// The raw forms the routines are built on; rows tightly packed, top row first.
// A BMP file of 24-bit red, green, blue pixels, or of 32-bit blue, green, red, alpha pixels.
QByteArray GF_EncodeBmpRGB24(const uchar* rgb, int width, int height);
QByteArray GF_EncodeBmpBGRA32(const uchar* bgra, int width, int height);
// The bilinear resample of GF_ResampleBitmap on red, green, blue pixels; empty when a size
// is not positive.
QByteArray GF_ResampleRGB24(const uchar* rgb, int width, int height, int newWidth, int newHeight);

// The image forms (GUI target: QImage is part of Qt's GUI module).
// Bilinear resize in place; the bitmap becomes 24-bit (QImage::Format_RGB888). A source one
// pixel wide or high is stretched from its single column or row. Nothing happens for a
// target size that is not positive or an empty bitmap.
void GF_ResampleBitmap(QImage& bitmap, int newWidth, int newHeight);

// The BMP file bytes of an image: 24-bit for RGB888, 32-bit for 32-bit formats, rows bottom
// up as BMP readers expect.
QByteArray GF_EncodeBmp(const QImage& image);
