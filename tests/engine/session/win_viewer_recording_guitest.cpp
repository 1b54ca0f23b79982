// Recording what the viewer shows, with the real recorder library: where the files go,
// which starts fail and how, stopping while frames are being appended (in a loop), the
// automatic start, and every recording read back the way a player reads it.

#include "tests/engine/session/win_viewer_fixture.h"
#include "tests/platform/videorec/wmv_readback.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

const QDateTime kStart(QDate(2025, 3, 5), QTime(14, 7, 9));

class WinViewerRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    f.viewer->SetRecordingPath(dir.path() + "/");
    f.viewer->SetDesktop(320, 240);
    // The host's ID names the recording's folder.
    f.viewer->Connect(ViewerFixture::kHostId, ViewerStatus::Connecting);
  }
  void loadRecorder() {
    const QString bin = qEnvironmentVariable("MORVANE_BIN_DIR");
    f.session.control->SetVideoRecorderDLLPath(bin);
    ASSERT_TRUE(f.session.control->VideRecorderDLL_Loaded()) << "libKOVRVideoRec.so in " << bin.toStdString();
  }
  // Moves the clock until the recording's stopwatch shows a second: the appending thread
  // has begun and appends at least its first frame.
  bool appending() {
    return eventually([&] {
      clock.advance(100);
      return f.viewer->GetRecordingDuration() >= 1;
    });
  }

  ManualClock clock{kStart};
  ViewerFixture f;
  QTemporaryDir dir;
};

TEST_F(WinViewerRecording, AStartThatCannotRecordFailsAndLeavesNothingBehind) {
  TMRTCWinViewer& v = *f.viewer;
  // No recording folder.
  v.SetRecordingPath(QString());
  EXPECT_FALSE(v.StartRecording());
  v.SetRecordingPath(dir.path() + "/");
  // The recorder library is not loaded.
  EXPECT_FALSE(v.StartRecording());
  // The automatic start asks, is cleared, and fails the same way.
  int asked = 0;
  v.OnAutoStartRecording = [&](TMRTCWinViewer*, bool& allow) {
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    ++asked;
    allow = true;
  };
  v.SetAutoStartRecording(true);
  f.deliverFrame(solidFrame(320, 240, Qt::red));
  f.deliverFrame(solidFrame(320, 240, Qt::red));
  QCoreApplication::processEvents();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(v.AutoStartRecording());
  EXPECT_FALSE(v.IsRecording());

  loadRecorder();
  // A folder that cannot be made (its parent is a file).
  QFile blocker(dir.filePath("blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  v.SetRecordingPath(blocker.fileName() + "/");
  EXPECT_FALSE(v.StartRecording());
  v.SetRecordingPath(dir.path() + "/");
  // The recorder refuses a picture of no size: not shown as recording, no empty file.
  v.SetDesktop(0, 0);
  EXPECT_FALSE(v.StartRecording());
  EXPECT_FALSE(v.IsRecording());
  EXPECT_FALSE(QFile::exists(TMRTCWinViewer::RecordingFileName(dir.path() + "/", ViewerFixture::kHostId, kStart)));
  EXPECT_EQ(v.StopRecording(), QString());
}

TEST_F(WinViewerRecording, FilesGoByHostAndMonthAndTwoInOneSecondGetTwoNames) {
  loadRecorder();
  TMRTCWinViewer& v = *f.viewer;
  v.SetFrame(solidFrame(320, 240, Qt::blue));
  ASSERT_TRUE(v.StartRecording());
  const QString month = dir.path() + "/123456789/2025-03/";
  EXPECT_EQ(v.RecordingFile(), month + "05-14_07_09.wmv");
  // The duration counts from the first appended frame, not from the start.
  clock.advance(5000);
  EXPECT_EQ(v.GetRecordingDuration(), 0);
  v.SetFrame(solidFrame(320, 240, Qt::blue));
  ASSERT_TRUE(appending());
  const int shown = v.GetRecordingDuration();
  clock.advance(3000);
  EXPECT_EQ(v.GetRecordingDuration(), shown + 3);
  EXPECT_EQ(v.StopRecording(), month);
  EXPECT_EQ(v.GetRecordingDuration(), 0);

  // Two recordings started within one second.
  const QDateTime second = clock.now();
  ASSERT_TRUE(v.StartRecording());
  const QString name = month + second.toString("dd-hh_mm_ss");
  EXPECT_EQ(v.RecordingFile(), name + ".wmv");
  EXPECT_EQ(v.StopRecording(), month);
  ASSERT_TRUE(v.StartRecording());
  EXPECT_EQ(v.RecordingFile(), name + "_1.wmv") << "the same second again";
  v.StopRecording();

  // Every one plays, the two stopped before a new frame came in with the picture on screen.
  for (const QString& file : {month + "05-14_07_09.wmv", name + ".wmv", name + "_1.wmv"}) {
    const TWmvReadback back = ReadBackRecording(file);
    ASSERT_TRUE(back.ok) << file.toStdString() << ": " << back.error.toStdString();
    EXPECT_EQ(back.width, 320);
    EXPECT_EQ(back.height, 240);
    EXPECT_GE(back.decodedFrames, 1);
    EXPECT_GT(back.firstFrameCentre.blue(), 150);
  }
}

TEST_F(WinViewerRecording, StoppingWhileFramesAreAppendedLeavesEveryFileWhole) {
  loadRecorder();
  TMRTCWinViewer& v = *f.viewer;
  v.SetFrame(solidFrame(320, 240, Qt::green));
  std::atomic<bool> stop{false};
  // The host's frames keep coming on another thread the whole time.
  std::thread host([&] {
    const TMRTCFrameRef frames[] = {solidFrame(320, 240, Qt::green), solidFrame(320, 240, Qt::darkGreen)};
    for (int i = 0; !stop; ++i) {
      v.SetFrame(frames[i % 2]);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  QStringList files;
  for (int round = 0; round < 6; ++round) {
    ASSERT_TRUE(v.StartRecording()) << "round " << round;
    files << v.RecordingFile();
    ASSERT_TRUE(appending()) << "round " << round;
    // Stop at a different moment of the appending pace each round.
    std::this_thread::sleep_for(std::chrono::milliseconds(7 * round));
    EXPECT_FALSE(v.StopRecording().isEmpty());
    EXPECT_FALSE(v.IsRecording());
  }
  stop = true;
  host.join();
  EXPECT_EQ(files.removeDuplicates(), 0);
  for (const QString& file : files) {
    const TWmvReadback back = ReadBackRecording(file);
    ASSERT_TRUE(back.ok) << file.toStdString() << ": " << back.error.toStdString();
    EXPECT_GE(back.decodedFrames, 1) << file.toStdString();
    EXPECT_GT(back.firstFrameCentre.green(), 80) << file.toStdString();
  }
}

TEST_F(WinViewerRecording, TheFirstFrameStartsAnAutomaticRecordingWhenAllowed) {
  loadRecorder();
  TMRTCWinViewer& v = *f.viewer;
  f.connectPeer();
  bool allow = false;
  int asked = 0;
  v.OnAutoStartRecording = [&](TMRTCWinViewer*, bool& allowRecording) {
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    ++asked;
    allowRecording = allow;
  };
  v.SetAutoStartRecording(true);
  f.deliverFrame(solidFrame(320, 240, Qt::yellow));
  QCoreApplication::processEvents();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(v.IsRecording()) << "the handler refused";

  allow = true;
  v.SetAutoStartRecording(true);
  f.deliverFrame(solidFrame(320, 240, Qt::yellow));
  ASSERT_TRUE(eventually([&] { return v.IsRecording(); }));
  EXPECT_EQ(asked, 2);
  f.deliverFrame(solidFrame(320, 240, Qt::yellow));
  ASSERT_TRUE(appending());
  const QString file = v.RecordingFile();
  // Closing the viewer stops the recording.
  f.viewer.reset();
  const TWmvReadback back = ReadBackRecording(file);
  ASSERT_TRUE(back.ok) << back.error.toStdString();
  EXPECT_GE(back.decodedFrames, 1);
  EXPECT_GT(back.firstFrameCentre.red(), 150);
  EXPECT_GT(back.firstFrameCentre.green(), 150);
}

}  // namespace
