/*
 * Checks the bitmap helpers on images of a few pixels, small enough to work out the expected bytes
 * and colours by hand. RGB bytes turned into a stream are examined both as raw file bytes and
 * through Qt's own BMP reader. Resampling replaces the image passed in, so its result is read from
 * the same object. The thumbnail size is state kept between calls: it has to be set before a
 * thumbnail is asked for, and the test returns it to zero.
 */
#include "foundation/bitmap_helpers.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {
// Going through uchar keeps a byte of 0x80 or more from being sign-extended over the higher bits.
// The caller must make sure that at + 3 is still inside the array.
quint32 le32(const QByteArray& b, int at) {
  return quint32(uchar(b[at])) | quint32(uchar(b[at + 1])) << 8 | quint32(uchar(b[at + 2])) << 16 |
         quint32(uchar(b[at + 3])) << 24;
}
}  // namespace

TEST(BitmapHelpers, RgbStreamIsA24BitBmpAtItsStart) {
  // 2 x 2: red, green / blue, white; a row of 6 bytes is padded to 8 in the file.
  const uchar pixels[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  auto stream = GF_RGBToBitmapStream(pixels, sizeof pixels, 2, 2);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->pos(), 0);
  const QByteArray bmp = stream->readAll();
  // A BMP has 54 bytes of headers before the pixels, so the size is 54 + 16 = 70. This must be an
  // ASSERT, because the lines below index into the array.
  ASSERT_EQ(bmp.size(), 54 + 2 * 8);
  EXPECT_TRUE(bmp.startsWith("BM"));
  EXPECT_EQ(le32(bmp, 2), quint32(bmp.size()));
  EXPECT_EQ(uchar(bmp[28]), 24);
  // The bottom row comes first, as blue, green, red.
  EXPECT_EQ(bmp.mid(54, 8), QByteArray("\xFF\x00\x00\xFF\xFF\xFF\x00\x00", 8));
  EXPECT_EQ(bmp.mid(62, 8), QByteArray("\x00\x00\xFF\x00\xFF\x00\x00\x00", 8));
  const QImage back = QImage::fromData(bmp, "BMP");
  ASSERT_FALSE(back.isNull());
  EXPECT_EQ(back.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(back.pixel(0, 1), qRgb(0, 0, 255));
}

TEST(BitmapHelpers, BadRgbInputGivesNoStream) {
  const uchar pixels[12] = {};
  // A 2 x 2 image needs 2 * 2 * 3 = 12 bytes, so 11 is one short.
  EXPECT_FALSE(GF_RGBToBitmapStream(pixels, 11, 2, 2));
  EXPECT_FALSE(GF_RGBToBitmapStream(pixels, 12, 0, 2));
  EXPECT_FALSE(GF_RGBToBitmapStream(nullptr, 12, 2, 2));
}

TEST(BitmapHelpers, ResampleIsBilinear) {
  // 2 x 1 source black to white, scaled to 4 x 1: x = c / (4 / 1) = 0, .25, .5, .75.
  QImage src(2, 1, QImage::Format_RGB888);
  src.setPixel(0, 0, qRgb(0, 0, 0));
  src.setPixel(1, 0, qRgb(200, 100, 40));
  GF_ResampleBitmap(src, 4, 1);
  ASSERT_EQ(src.size(), QSize(4, 1));
  EXPECT_EQ(src.format(), QImage::Format_RGB888);
  EXPECT_EQ(src.pixel(0, 0), qRgb(0, 0, 0));
  // At x = 0.25 a quarter of the right pixel is mixed in: 200, 100, 40 gives 50, 25, 10.
  EXPECT_EQ(src.pixel(1, 0), qRgb(50, 25, 10));
  EXPECT_EQ(src.pixel(2, 0), qRgb(100, 50, 20));
  EXPECT_EQ(src.pixel(3, 0), qRgb(150, 75, 30));
}

TEST(BitmapHelpers, ResampleRoundsHalvesToEven) {
  QImage src(2, 1, QImage::Format_RGB888);
  src.setPixel(0, 0, qRgb(0, 0, 0));
  src.setPixel(1, 0, qRgb(5, 7, 1));
  GF_ResampleBitmap(src, 4, 1);
  // x = 0.5: 2.5 -> 2, 3.5 -> 4, 0.5 -> 0.
  EXPECT_EQ(src.pixel(2, 0), qRgb(2, 4, 0));
}

TEST(BitmapHelpers, ResampleOfOnePixelSourceDoesNotDivideByZero) {
  QImage src(1, 1, QImage::Format_RGB888);
  src.setPixel(0, 0, qRgb(10, 20, 30));
  // One pixel has no neighbour to blend with, so its colour must fill the whole target.
  GF_ResampleBitmap(src, 3, 2);
  ASSERT_EQ(src.size(), QSize(3, 2));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(src.pixel(x, y), qRgb(10, 20, 30));
  QImage same(2, 2, QImage::Format_RGB888);
  same.fill(Qt::red);
  GF_ResampleBitmap(same, 0, 5);  // nothing happens
  EXPECT_EQ(same.size(), QSize(2, 2));
}

TEST(BitmapHelpers, ThumbnailStreamUsesTheThumbnailSizeAndStartsAtZero) {
  GF_SetThumbnailSize(0, 0);
  const uchar bgra[4 * 4 * 4] = {};
  EXPECT_FALSE(GF_BGRAToThumbnailStream(bgra, 4, 4));  // no size in force yet
  GF_SetThumbnailSize(2, 2);
  auto stream = GF_BGRAToThumbnailStream(bgra, 4, 4);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->pos(), 0);
  const QImage image = QImage::fromData(stream->readAll(), "BMP");
  EXPECT_EQ(image.size(), QSize(2, 2));
  GF_SetThumbnailSize(0, 0);
}
