// The engine's binding of the recorder library: loading rules and error texts against
// stand-in libraries, and real recordings whose frame size changes on the way.

#include "engine/core/videorec_binding.h"
#include "wmv_readback.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <dlfcn.h>

namespace {

const QString kFakes = QStringLiteral(VIDEOREC_FAKES_DIR);
const QString kReal = QStringLiteral(VIDEOREC_REAL_DIR);

TMRTCFrameRef solidFrame(int width, int height, int strideBytes = 0) {
  if (strideBytes == 0) strideBytes = width * 4;
  QByteArray bytes(strideBytes * height, char(0x7F));  // padding bytes stay 0x7F
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      char* p = bytes.data() + y * strideBytes + x * 4;
      p[0] = char(30);
      p[1] = char(180);
      p[2] = char(90);
      p[3] = char(255);
    }
  return TMRTCFrame::fromBgra(reinterpret_cast<const uint8_t*>(bytes.constData()), width, height, strideBytes);
}

// One process, one binding: the tests run in this order on purpose.
TEST(VideoRecBinding, LoadingRulesAndErrorTexts) {
  QString msg;
  // A relative folder is refused instead of being searched for.
  EXPECT_FALSE(TVideoRecClass::InitializeWrapper("relative/folder", msg));
  EXPECT_TRUE(msg.startsWith("Can not load : relative/folder/libKOVRVideoRec.so MSG:  Codice: ")) << msg.toStdString();

  // A folder without the library.
  QTemporaryDir empty;
  msg.clear();
  EXPECT_FALSE(TVideoRecClass::InitializeWrapper(empty.path(), msg));
  EXPECT_TRUE(msg.startsWith("Can not load : " + empty.path() + "/libKOVRVideoRec.so MSG:  Codice: "))
      << msg.toStdString();

  // A library without "VideoRecAppendFrame", also on a second try.
  for (int attempt = 0; attempt < 2; ++attempt) {
    msg.clear();
    EXPECT_FALSE(TVideoRecClass::InitializeWrapper(kFakes + "/missing_append", msg));
    EXPECT_EQ(msg, "VideoRecAppendFrame : Load VideoRecAppendFrame failed!");
    EXPECT_FALSE(TVideoRecClass::IsBound());
  }
  TVideoRecClass::FinalizeWrapper();  // its "Finalize" answers 0: unloaded

  // Loaded once, initialised on every call; a refused finalisation keeps it loaded.
  msg.clear();
  ASSERT_TRUE(TVideoRecClass::InitializeWrapper(kFakes + "/counting", msg)) << msg.toStdString();
  ASSERT_TRUE(TVideoRecClass::InitializeWrapper(QString(), msg)) << msg.toStdString();
  EXPECT_EQ(TVideoRecClass::LibraryFolder(), kFakes + "/counting");
  const QByteArray path = (kFakes + "/counting/libKOVRVideoRec.so").toUtf8();
  void* handle = dlopen(path.constData(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  auto count = reinterpret_cast<int32_t (*)()>(dlsym(handle, "FakeInitializeCount"));
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count(), 2);
  dlclose(handle);
  {
    QTemporaryDir logs;
    TVideoRecClass recorder(logs.path() + "/", false);  // CreateVideoRec fails: logged nowhere
  }
  TVideoRecClass::FinalizeWrapper();
  EXPECT_TRUE(TVideoRecClass::IsBound());
  TVideoRecClass::FinalizeWrapper();
  EXPECT_FALSE(TVideoRecClass::IsBound());

  // The real library.
  msg.clear();
  ASSERT_TRUE(TVideoRecClass::InitializeWrapper(kReal, msg)) << msg.toStdString();
  EXPECT_TRUE(TVideoRecClass::IsBound());
}

TEST(VideoRecBinding, FrameSizeChangesAreScaledToTheRecordingSize) {
  QString msg;
  ASSERT_TRUE(TVideoRecClass::InitializeWrapper(kReal, msg)) << msg.toStdString();
  QTemporaryDir dir;
  const QString file = dir.filePath("session.wmv");
  {
    TVideoRecClass recorder(dir.path() + "/", false);
    ASSERT_EQ(recorder.StartRecordingVideo(file, 320, 240, 10, 500000), 0);
    EXPECT_EQ(recorder.Fps(), 10);
    struct TCase {
      int width, height, stride;
    };
    // Same size, padded rows, larger, much smaller (reading it at 320x240 would run past it).
    const TCase frames[] = {{320, 240, 0}, {320, 240, 1400}, {640, 480, 0}, {32, 24, 0}, {320, 240, 0}};
    for (const TCase& f : frames)
      for (int i = 0; i < 3; ++i) ASSERT_EQ(recorder.AppendFrame(solidFrame(f.width, f.height, f.stride)), 0);
    EXPECT_EQ(recorder.AppendFrame(TMRTCFrameRef()), TVideoRecClass::kBadFrame);
    EXPECT_EQ(recorder.AppendFrame(std::make_shared<TMRTCFrame>()), TVideoRecClass::kBadFrame);
    ASSERT_EQ(recorder.StopRecordingVideo(), 0);
    EXPECT_EQ(recorder.AppendFrame(solidFrame(320, 240)), TVideoRecClass::kBadFrame);
  }
  const TWmvReadback back = ReadBackRecording(file);
  ASSERT_TRUE(back.ok) << back.error.toStdString();
  EXPECT_TRUE(back.videoCaps.contains("wmvversion=(int)2"));
  EXPECT_EQ(back.width, 320);
  EXPECT_EQ(back.height, 240);
  EXPECT_EQ(back.decodedFrames, 15);
  EXPECT_NEAR(back.firstFrameCentre.red(), 90, 30);
  EXPECT_NEAR(back.firstFrameCentre.green(), 180, 30);
  EXPECT_NEAR(back.firstFrameCentre.blue(), 30, 30);
}

}  // namespace
