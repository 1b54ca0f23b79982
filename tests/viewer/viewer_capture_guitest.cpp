// Screenshots and the recording toggle of the viewer window over a real viewer control: a
// snapshot is the last frame at that frame's own size in <base><ID>/<yyyy-MM>/, months go to
// their own folders and the folder is shown; a recording that cannot start keeps the look.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <functional>
#include <ostream>
#include <QTemporaryDir>

#include "tests/engine/session/win_viewer_fixture.h"
#include "viewer/viewer_capture.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

struct CaptureRig {
  CaptureRig()
      : capture([this] { return fixture.viewer.get(); }, [this](const QString& f) { opened << f; },
                [this](bool on) { looks << on; }) {
    fixture.connectPeer();
    fixture.viewer->Connect(ViewerFixture::kHostId, ViewerStatus::Connected);
  }
  ManualClock clock{QDateTime(QDate(2026, 1, 31), QTime(23, 59, 59, 990))};
  ViewerFixture fixture;
  TViewerCapture capture;
  QStringList opened;
  QList<bool> looks;
};

TEST(ViewerCapture, SnapshotsKeepTheFramesOwnSizeInMonthFolders) {
  QTemporaryDir base;
  CaptureRig rig;
  EXPECT_TRUE(rig.capture.getDesktopSnapshot(base.path() + "/").isEmpty()) << "no frame yet";
  EXPECT_TRUE(rig.opened.isEmpty());

  rig.fixture.deliverFrame(solidFrame(64, 48, QColor(255, 0, 255)));
  ASSERT_TRUE(eventually([&] { return rig.fixture.viewer->getImage() != nullptr; }));
  const QString first = rig.capture.getDesktopSnapshot(base.path() + "/");
  EXPECT_EQ(first, base.path() + "/123456789/2026-01/31-23_59_59990.bmp");
  const QImage saved(first);
  EXPECT_EQ(saved.size(), QSize(64, 48));
  EXPECT_EQ(saved.pixelColor(10, 10), QColor(255, 0, 255));
  EXPECT_EQ(rig.opened, QStringList{base.path() + "/123456789/2026-01/"});

  // A frame of another size, in the next month.
  rig.fixture.deliverFrame(solidFrame(32, 16, QColor(0, 0, 255)));
  ASSERT_TRUE(eventually([&] { return rig.fixture.viewer->getImage()->width == 32; }));
  rig.clock.advance(20);
  const QString second = rig.capture.getDesktopSnapshot(base.path());
  EXPECT_EQ(second, base.path() + "/123456789/2026-02/01-00_00_00010.bmp");
  EXPECT_EQ(QImage(second).size(), QSize(32, 16));
}

// A screenshot that cannot be made says why, in words for the user: no picture yet, a
// folder that cannot be made (a file stands where it should go), a file that cannot be
// written (a folder stands where it should go). Nothing is opened then.
TEST(ViewerCapture, ASnapshotThatFailsSaysWhy) {
  struct Case {
    const char* name;
    bool frame;
    std::function<void(const QString& base)> spoil;
    QString why;  // with <base> for the folder
  };
  const Case cases[] = {
      {"no picture yet", false, [](const QString&) {}, "the remote screen is not shown yet"},
      {"folder cannot be made", true,
       [](const QString& base) {
         QFile blocker(base + "/123456789");
         ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
       },
       "the folder <base>/123456789/2026-01/ cannot be created"},
      {"file cannot be written", true,
       [](const QString& base) {
         ASSERT_TRUE(QDir().mkpath(base + "/123456789/2026-01/31-23_59_59990.bmp"));
       },
       "the file <base>/123456789/2026-01/31-23_59_59990.bmp cannot be written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir base;
    CaptureRig rig;
    c.spoil(base.path());
    if (c.frame) {
      rig.fixture.deliverFrame(solidFrame(8, 8, QColor(0, 255, 0)));
      ASSERT_TRUE(eventually([&] { return rig.fixture.viewer->getImage() != nullptr; }));
    }
    QString why;
    EXPECT_TRUE(rig.capture.getDesktopSnapshot(base.path() + "/", &why).isEmpty());
    EXPECT_EQ(why, QString(c.why).replace("<base>", base.path()));
    EXPECT_TRUE(rig.opened.isEmpty());
  }
}

TEST(ViewerCapture, ARecordingThatCannotStartKeepsTheLook) {
  CaptureRig rig;
  rig.fixture.viewer->SetRecordingPath(QString());  // nowhere to record
  EXPECT_TRUE(rig.capture.StartStopRecording());
  EXPECT_FALSE(rig.fixture.viewer->IsRecording());
  EXPECT_TRUE(rig.looks.isEmpty());
  bool allow = false;
  rig.capture.RTCViewerAutoStartRecording(rig.fixture.viewer.get(), allow);
  EXPECT_TRUE(allow);
  EXPECT_EQ(rig.looks, QList<bool>{true});
}

}  // namespace
