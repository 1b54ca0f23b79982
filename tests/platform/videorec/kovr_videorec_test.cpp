// The recorder library on its own: a real ".wmv" file read back by GStreamer's discoverer and
// decoder, and the library's answers to calls out of order.

#include "platform/videorec/kovr_videorec.h"
#include "wmv_readback.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// A solid frame: blue 200, green 50, red 20, in the library's B, G, R, unused order.
QByteArray solidFrame(int width, int height) {
  // Rows follow each other without padding, four bytes a pixel; the fourth byte keeps the zero
  // from this fill.
  QByteArray frame(width * height * 4, '\0');
  for (int i = 0; i < width * height; ++i) {
    frame[i * 4 + 0] = char(200);
    frame[i * 4 + 1] = char(50);
    frame[i * 4 + 2] = char(20);
  }
  return frame;
}

class KovrVideoRec : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, with no Finalize() in between, so Initialize() has to
  // answer OK when the library is already initialised.
  void SetUp() override { ASSERT_EQ(Initialize(), KOVR_VIDEOREC_OK); }
  QTemporaryDir dir;
};

TEST_F(KovrVideoRec, RecordsWmv2InAsfWithEveryFrame) {
  struct TCase {
    int width, height, fps, frames;
  };
  // The sizes, rates and lengths differ, and the last case has two odd sides to reach the rounding
  // checked below.
  const TCase cases[] = {{320, 240, 10, 30}, {176, 144, 25, 12}, {161, 121, 5, 7}};
  for (const TCase& c : cases) {
    const QString file = dir.filePath(QString("rec_%1x%2.wmv").arg(c.width).arg(c.height));
    int32_t index = 0;
    ASSERT_EQ(CreateVideoRec(&index), KOVR_VIDEOREC_OK);
    ASSERT_EQ(VideoRecStartRecordingVideo(index, file.toUtf8().constData(), c.width, c.height, c.fps, 400000),
              KOVR_VIDEOREC_OK);
    const QByteArray frame = solidFrame(c.width, c.height);
    for (int i = 0; i < c.frames; ++i) ASSERT_EQ(VideoRecAppendFrame(index, frame.constData()), KOVR_VIDEOREC_OK);
    // The recording is stopped before it is read back, so that the file is complete by then.
    ASSERT_EQ(VideoRecStopRecordingVideo(index), KOVR_VIDEOREC_OK);
    ASSERT_EQ(DestroyVideoRec(index), KOVR_VIDEOREC_OK);

    const TWmvReadback back = ReadBackRecording(file);
    ASSERT_TRUE(back.ok) << back.error.toStdString();
    EXPECT_TRUE(back.containerCaps.startsWith("video/x-ms-asf")) << back.containerCaps.toStdString();
    EXPECT_TRUE(back.videoCaps.startsWith("video/x-wmv")) << back.videoCaps.toStdString();
    EXPECT_TRUE(back.videoCaps.contains("wmvversion=(int)2")) << back.videoCaps.toStdString();
    // The encoder takes even sizes: an odd side loses one pixel.
    EXPECT_EQ(back.width, c.width & ~1);
    // Clearing the lowest bit rounds down to even: 161x121 is read back as 160x120, while 320x240
    // stays as it is.
    EXPECT_EQ(back.height, c.height & ~1);
    EXPECT_EQ(back.decodedFrames, c.frames) << c.width;
    // The codec is lossy and stores colours in another form, so each channel may be off by up to
    // 30.
    EXPECT_NEAR(back.firstFrameCentre.blue(), 200, 30);
    EXPECT_NEAR(back.firstFrameCentre.green(), 50, 30);
    EXPECT_NEAR(back.firstFrameCentre.red(), 20, 30);
  }
}

TEST_F(KovrVideoRec, FileNameWithSpacesQuotesAndNonAsciiIsTakenLiterally) {
  // The name holds UTF-8 bytes, spaces, quotes and an exclamation mark, which separates elements
  // in GStreamer's textual pipeline syntax. Pasted unescaped into such a text, it would not
  // survive as one file name.
  const QString file = dir.filePath(QString::fromUtf8("na\xC3\xAFve 'quoted' ! name.wmv"));
  int32_t index = 0;
  ASSERT_EQ(CreateVideoRec(&index), KOVR_VIDEOREC_OK);
  ASSERT_EQ(VideoRecStartRecordingVideo(index, file.toUtf8().constData(), 64, 48, 10, 0), KOVR_VIDEOREC_OK);
  const QByteArray frame = solidFrame(64, 48);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(VideoRecAppendFrame(index, frame.constData()), KOVR_VIDEOREC_OK);
  ASSERT_EQ(VideoRecStopRecordingVideo(index), KOVR_VIDEOREC_OK);
  EXPECT_EQ(DestroyVideoRec(index), KOVR_VIDEOREC_OK);
  // Looking for the file under the very same name shows that no character was changed or dropped
  // on the way.
  EXPECT_TRUE(QFileInfo(file).size() > 0);
}

TEST_F(KovrVideoRec, CallsOutOfOrderAreRefused) {
  int32_t index = 0;
  ASSERT_EQ(CreateVideoRec(&index), KOVR_VIDEOREC_OK);
  const QByteArray frame = solidFrame(16, 16);
  // The recorder exists but has not been started, which is a different answer from the unknown
  // index two lines down.
  EXPECT_EQ(VideoRecAppendFrame(index, frame.constData()), KOVR_VIDEOREC_NOT_RECORDING);
  EXPECT_EQ(VideoRecStopRecordingVideo(index), KOVR_VIDEOREC_NOT_RECORDING);
  EXPECT_EQ(VideoRecAppendFrame(index + 1000, frame.constData()), KOVR_VIDEOREC_BAD_INDEX);
  EXPECT_EQ(VideoRecStartRecordingVideo(index, nullptr, 16, 16, 10, 0), KOVR_VIDEOREC_BAD_ARGUMENT);
  EXPECT_EQ(VideoRecStartRecordingVideo(index, "x.wmv", 0, 16, 10, 0), KOVR_VIDEOREC_BAD_ARGUMENT);
  EXPECT_EQ(CreateVideoRec(nullptr), KOVR_VIDEOREC_BAD_ARGUMENT);
  const QString file = dir.filePath("twice.wmv");
  // The refused starts above must leave the recorder usable: the same index now starts normally,
  // and only a second start is refused.
  ASSERT_EQ(VideoRecStartRecordingVideo(index, file.toUtf8().constData(), 16, 16, 10, 0), KOVR_VIDEOREC_OK);
  EXPECT_EQ(VideoRecStartRecordingVideo(index, file.toUtf8().constData(), 16, 16, 10, 0),
            KOVR_VIDEOREC_ALREADY_RECORDING);
  EXPECT_EQ(VideoRecAppendFrame(index, nullptr), KOVR_VIDEOREC_BAD_ARGUMENT);
  // Destroying is allowed while the recording still runs, without a stop before it. Afterwards the
  // index is unknown, so destroying it twice is refused.
  EXPECT_EQ(DestroyVideoRec(index), KOVR_VIDEOREC_OK);
  EXPECT_EQ(DestroyVideoRec(index), KOVR_VIDEOREC_BAD_INDEX);
}

TEST_F(KovrVideoRec, StartIntoAMissingFolderFails) {
  int32_t index = 0;
  ASSERT_EQ(CreateVideoRec(&index), KOVR_VIDEOREC_OK);
  const QString file = dir.filePath("no/such/folder/x.wmv");
  // Any error code will do here. What matters is that the start fails and the recorder can still
  // be destroyed after it.
  EXPECT_NE(VideoRecStartRecordingVideo(index, file.toUtf8().constData(), 16, 16, 10, 0), KOVR_VIDEOREC_OK);
  EXPECT_EQ(DestroyVideoRec(index), KOVR_VIDEOREC_OK);
}

// A plain TEST under its own suite name, since GoogleTest does not allow TEST and TEST_F to share
// one suite. It calls Initialize() itself because it also takes the library down.
TEST(KovrVideoRecLifetime, FinalizeDropsRecordersAndInitializeAgainWorks) {
  ASSERT_EQ(Initialize(), KOVR_VIDEOREC_OK);
  int32_t index = 0;
  ASSERT_EQ(CreateVideoRec(&index), KOVR_VIDEOREC_OK);
  EXPECT_EQ(Finalize(), KOVR_VIDEOREC_OK);
  EXPECT_EQ(CreateVideoRec(&index), KOVR_VIDEOREC_NOT_INITIALIZED);
  // The index was valid until Finalize(), yet the answer is about the missing initialisation. Only
  // after Initialize() does the same call report a bad index, which shows that the old recorder
  // did not come back.
  EXPECT_EQ(DestroyVideoRec(index), KOVR_VIDEOREC_NOT_INITIALIZED);
  EXPECT_EQ(Initialize(), KOVR_VIDEOREC_OK);
  EXPECT_EQ(DestroyVideoRec(index), KOVR_VIDEOREC_BAD_INDEX);
}

}  // namespace
