// The session's records: the History row, thumbnail and duration the history thread writes
// into a real SQLCipher user database (session values and time injected), the texts of the
// connection-information line, and the route read out of a statistics report.

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "engine/core/host_pc.h"
#include "foundation/clock.h"
#include "foundation/db_user.h"
#include "viewer/connection_info.h"
#include "viewer/connection_stats.h"
#include "viewer/desktop_view_interface.h"
#include "viewer/session_history.h"
#include "viewer/viewer_globals.h"

namespace {

// The same id goes into the viewer's globals and into values(), and row() searches by it, so the
// three must stay in step.
const QString kHost = "987654321";

// A session whose connected time, frame rate and last frame the test sets.
struct FakeSession {
  int seconds = 0;
  int fps = 0;
  TMRTCFrameRef frame;
  // The functions read the fields at the time of the call, so a test changes the session simply by
  // assigning to them. They hold a pointer to this object, which must therefore outlive the
  // history object that uses them; the fixture's member does.
  TSessionProbe probe() {
    return {[this] { return seconds; }, [this] { return fps; }, [this] { return frame; }};
  }
};

// A frame of one colour whose rows carry padding, as decoders hand them out.
TMRTCFrameRef paddedFrame(int w, int h, QRgb colour) {
  // Each row is 16 bytes longer than its pixels: 40 pixels take 160 bytes and the stride is 176.
  // The filler 0x11 differs from the test's colour, so code that took the stride for width times 4
  // would smear it into the picture.
  const int stride = w * 4 + 16;
  QByteArray bytes(stride * h, char(0x11));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows start at multiples of the stride, not of the width, and the bytes of a pixel run
      // blue, green, red, alpha.
      uchar* p = reinterpret_cast<uchar*>(bytes.data()) + y * stride + x * 4;
      p[0] = uchar(qBlue(colour));
      p[1] = uchar(qGreen(colour));
      p[2] = uchar(qRed(colour));
      p[3] = 0xff;
    }
  return TMRTCFrame::fromBgra(reinterpret_cast<const uint8_t*>(bytes.constData()), w, h, stride);
}

// Each test has its own folder, and so its own database, and a clock that stands still until the
// test moves it. The history object writes through its own connection, and row() reads the result
// back through another, so what is checked is what really reached the database.
class SessionHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    GV_Viewer() = TViewerGlobals{};
    GV_Viewer().GV_IdHost = kHost;
    GV_ViewerSession() = TViewerSessionValues{};
    // Deliberately not the proportions of the 40 by 30 test frame: the thumbnail must come out at
    // exactly 16 by 10.
    GV_ViewerSession().GV_ThumbnailWidth = 16;
    GV_ViewerSession().GV_ThumbnailHeight = 10;
    // The function returns the member itself, so assigning to `now` moves the time for the code
    // under test. It points into this fixture, which is why TearDown() has to remove it.
    MorvaneClock::setForTesting([this] { return now; });
  }
  void TearDown() override { MorvaneClock::resetForTesting(); }

  // Opens the database afresh on each call. It returns the first match among ten entries, so after
  // a second InsertHistory() the checks depend on the newest row coming first. ADD_FAILURE()
  // doesn't end the test; the caller goes on with an empty entry.
  THistoryEntry row() {
    TDBUser db(dir.path() + "/");
    EXPECT_TRUE(db.ConnectDB().isEmpty());
    for (const THistoryEntry& e : db.GetHistoryEntries(10))
      if (e.hostId == kHost) return e;
    ADD_FAILURE() << "no History row";
    return {};
  }
  static THistoryValues values() {
    THistoryValues v;
    v.idHost = kHost;
    v.computerName = "hostpc";
    v.screenWidth = "1920";
    v.screenHeight = "1080";
    v.dateTime = "20261217210000";
    return v;
  }

  QTemporaryDir dir;
  QDateTime now = QDateTime(QDate(2026, 12, 17), QTime(21, 0));
  FakeSession session;
};

TEST_F(SessionHistory, ThumbnailAfterTheRowThenDurationAtMostEvery21Seconds) {
  TTHAggiornaDurConDb history(nullptr, nullptr, dir.path() + "/", session.probe());
  ASSERT_TRUE(history.HasDatabase());
  session.seconds = 4;
  session.fps = 12;
  session.frame = paddedFrame(40, 30, qRgb(255, 0, 255));
  const QDateTime start = now;
  EXPECT_FALSE(history.UpdateHistoryAndInfos(start)) << "nothing is written before the host is described";

  history.InsertHistory(values());
  EXPECT_TRUE(history.HistoryCreated());
  // The first write needs a described host, a frame rate above 0 and a frame. It stores the
  // thumbnail and the duration together, and the width becomes that of the frame, 40, in place of
  // the 1920 given with the host's description.
  ASSERT_TRUE(history.UpdateHistoryAndInfos(start));
  EXPECT_TRUE(history.SnapshotRegistered());
  THistoryEntry r = row();
  EXPECT_EQ(r.computerName, "hostpc");
  EXPECT_EQ(r.duration, 4);
  EXPECT_EQ(r.screenW, 40);
  QImage thumbnail;
  ASSERT_TRUE(thumbnail.loadFromData(r.screenshot));
  EXPECT_EQ(thumbnail.size(), QSize(16, 10));
  // Padding bytes at the ends of the rows must not reach the picture.
  EXPECT_EQ(thumbnail.pixelColor(15, 9).rgb() & 0xffffff, 0xff00ffu);

  // The argument is the time of the last write, which the caller keeps. After 20 seconds the call
  // declines and the row still says 4, although the session is at 24; after 21 seconds it writes
  // 25.
  const QDateTime written = now;
  session.seconds = 24;
  now = written.addSecs(20);
  EXPECT_FALSE(history.UpdateHistoryAndInfos(written));
  EXPECT_EQ(row().duration, 4);
  session.seconds = 25;
  now = written.addSecs(21);
  EXPECT_TRUE(history.UpdateHistoryAndInfos(written));
  EXPECT_EQ(row().duration, 25);

  // The seconds after the last write reach the row when the session ends.
  session.seconds = 31;
  // The clock has not moved since the last write, so the 21-second limit would refuse this one.
  // The final duration is written regardless of it.
  history.WriteFinalDuration();
  EXPECT_EQ(row().duration, 31);

  // Described again after a reconnection: the new row gets its own thumbnail.
  history.InsertHistory(values());
  EXPECT_FALSE(history.SnapshotRegistered());
  EXPECT_TRUE(row().screenshot.isEmpty());
  session.seconds = 33;
  // Passing `now` means that no time has gone by since the last write, and yet the call must
  // succeed: a row still lacking its thumbnail does not wait for the interval.
  ASSERT_TRUE(history.UpdateHistoryAndInfos(now));
  EXPECT_FALSE(row().screenshot.isEmpty());
  EXPECT_EQ(row().duration, 33);
}

TEST_F(SessionHistory, ASessionWithoutFramesKeepsTheRowWithoutThumbnailAndGetsItsDurationAtTheEnd) {
  TTHAggiornaDurConDb history(nullptr, nullptr, dir.path() + "/", session.probe());
  history.InsertHistory(values());
  session.seconds = 9;
  session.fps = 0;
  // Neither a frame rate of 0 nor a missing frame may count as the first write. The duration stays
  // at 0 as well, since it is not written on its own before the thumbnail; WriteFinalDuration()
  // has no such condition and brings in the 9 seconds.
  EXPECT_FALSE(history.UpdateHistoryAndInfos(now));
  session.fps = 10;  // frames counted but none kept yet
  EXPECT_FALSE(history.UpdateHistoryAndInfos(now));
  EXPECT_FALSE(history.SnapshotRegistered());
  EXPECT_EQ(row().duration, 0);
  EXPECT_TRUE(row().screenshot.isEmpty());
  history.WriteFinalDuration();
  EXPECT_EQ(row().duration, 9);
}

TEST_F(SessionHistory, TheThreadWritesTheFinalDurationWhenStopped) {
  auto history = std::make_unique<TTHAggiornaDurConDb>(nullptr, nullptr, dir.path() + "/", session.probe());
  history->InsertHistory(values());
  // Set before start(), so the thread sees the value without any locking in the test.
  session.seconds = 7;
  history->start();
  // The stop may come before the thread has done anything at all, and the final duration must be
  // written even then. Only after waitFor() is it certain that the thread has finished and the row
  // can be read.
  history->KillThread();
  history->waitFor();
  EXPECT_EQ(row().duration, 7);
}

// The database opens on the thread, off the window's thread; a call from the window that
// comes while (or before) the thread opens it waits for that one database and writes into it.
TEST_F(SessionHistory, TheWindowsCallsWhileTheThreadOpensTheDatabaseUseThatDatabase) {
  // How far the thread has got when the calls arrive is a matter of chance, so the test is
  // repeated. From the second round on the database already exists, which covers opening as well
  // as creating it.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      TTHAggiornaDurConDb history(nullptr, nullptr, dir.path() + "/", session.probe());
      history.start();
      // The folder contains the round's number, so a value left by an earlier round cannot pass
      // for this one.
      history.UpdateRemoteBrowserLastDirectiory(QStringLiteral("/srv/round%1").arg(round));
      history.InsertHistory(values());
      EXPECT_TRUE(history.HistoryCreated());
      EXPECT_EQ(history.GetRemoteBrowserLastDirectiory(), QStringLiteral("/srv/round%1").arg(round));
      history.KillThread();
    }
    // Read only after the inner block has destroyed the history object, so nothing is writing to
    // the database any more.
    EXPECT_EQ(row().computerName, "hostpc");
  }
}

TEST_F(SessionHistory, FoldersOfTheFileTransferWindowAndNoDatabase) {
  {
    TTHAggiornaDurConDb history(nullptr, nullptr, dir.path() + "/", session.probe());
    history.UpdateBrowserLastDirectiory("/home/me/docs");
    history.UpdateRemoteBrowserLastDirectiory("C:\\Users\\host");
    EXPECT_EQ(history.GetRemoteBrowserLastDirectiory(), "C:\\Users\\host");
  }
  // The value is read through a second connection after the first object is gone, which shows that
  // it was stored and not merely remembered. The key is matched exactly as spelled here; a
  // corrected spelling would no longer find existing entries.
  TDBUser db(dir.path() + "/");
  ASSERT_TRUE(db.ConnectDB().isEmpty());
  EXPECT_EQ(db.GetConfigValueS("BrowserLastDirectiory"), "/home/me/docs");

  // With no folder there is no database. The calls below must then pass without effect: no row is
  // reported as created, and the folder just set does not read back.
  TTHAggiornaDurConDb none(nullptr, nullptr, QString(), session.probe());
  EXPECT_FALSE(none.HasDatabase());
  none.InsertHistory(values());
  none.UpdateRemoteBrowserLastDirectiory("/x");
  EXPECT_FALSE(none.HistoryCreated());
  EXPECT_EQ(none.GetRemoteBrowserLastDirectiory(), "");
}

TEST(SaveBitmapFromBuffer, WritesA32BitBitmapTopRowFirstAndRefusesAShortBuffer) {
  QTemporaryDir dir;
  // Two rows of two pixels: red, green / blue, white (B, G, R, A).
  const QByteArray pixels = QByteArray::fromHex("0000ffff00ff00ffff0000ffffffffff");
  const QString file = dir.path() + "/shot.bmp";
  ASSERT_TRUE(GF_SaveBitmapFromBuffer(pixels, 2, 2, file));
  QImage image;
  ASSERT_TRUE(image.load(file, "BMP"));
  EXPECT_EQ(image.size(), QSize(2, 2));
  EXPECT_EQ(image.pixel(0, 0) & 0xffffff, 0xff0000u);
  EXPECT_EQ(image.pixel(1, 0) & 0xffffff, 0x00ff00u);
  // Blue belongs to the second row. A picture stored upside down would show red here and blue at
  // the top.
  EXPECT_EQ(image.pixel(0, 1) & 0xffffff, 0x0000ffu);
  EXPECT_FALSE(GF_SaveBitmapFromBuffer(pixels.left(15), 2, 2, dir.path() + "/short.bmp"));
  // Refusing isn't enough: the buffer must be checked before the file is created, or an unusable
  // file would remain.
  EXPECT_FALSE(QFile::exists(dir.path() + "/short.bmp"));
  EXPECT_FALSE(GF_SaveBitmapFromBuffer(pixels, 2, 2, dir.path() + "/missing/folder/shot.bmp"));
}

// 3725 seconds are 1 hour, 2 minutes and 5 seconds. The hours appear only when there are some,
// while minutes are shown even at 00, and the frame rate is padded to two digits, 7 becoming 07.
TEST(ConnectionInfo, DurationTexts) {
  struct Case {
    int seconds, fps;
    bool withFps;
    const char* text;
  } cases[] = {
      {3725, 25, true, "01h 02' 05'' (25 fps)"},
      {65, 7, true, "01' 05'' (07 fps)"},
      {5, 0, false, "00' 05''"},
  };
  for (const Case& c : cases) EXPECT_EQ(GF_ConnectionDurationText(c.seconds, c.fps, c.withFps), c.text);
  EXPECT_EQ(GF_CreateSessionDurationInfo("Session duration", "00' 05''"), "Session duration: 00' 05''");
  EXPECT_EQ(GF_CreateSessionDurationInfo("Session duration", ""), "");
}

// Separators depend on which parts are present, and the odd spaces are part of the expected text.
// The version number itself never appears; the two rows that have one are those with the dash. A
// public address of a single space counts as missing, so only the LAN address stands in the
// brackets.
TEST(ConnectionInfo, HostDescriptionLine) {
  struct Case {
    const char *descr, *org, *osNumber, *lan, *pub, *osFull, *line;
  } cases[] = {
      {"desk", "Acme", "10.0", "10.0.0.7", "1.2.3.4", "Linux 6",
       "desk / Acme -  (10.0.0.7/1.2.3.4)  Linux 6"},
      {"", "", "", "", "1.2.3.4", "", " (1.2.3.4) "},
      {"", "Acme", "", "10.0.0.7", " ", "", "Acme (10.0.0.7) "},
      {"desk", "", "10.0", "", "", "", "desk - "},
  };
  for (const Case& c : cases) {
    THostPC host;
    host.setPCDescription(c.descr);
    host.setOrganizzationName(c.org);
    host.setOsVersionNumber(c.osNumber);
    host.setIpAddressLan(c.lan);
    host.setIpAddressPublic(c.pub);
    host.setOsVersionFull(c.osFull);
    EXPECT_EQ(GF_CreateConnectionInfo(host), c.line);
  }
}

// A report arrives as single records, one for each member of an object. `pair` picks the selected
// candidate pair, P1 leading to R1 and P2 to R2, and `remoteType` sets the type of R1 only. The
// closing record with kStatsEndOfReportKey must stay last, as it completes the report.
QList<CT_StatRecord> report(const QString& pair, const QString& remoteType) {
  return {
      {"L1", "1", "local-candidate", "candidateType", "host"},
      {"L1", "1", "local-candidate", "ip", "127.0.0.1"},
      {"L1", "1", "local-candidate", "protocol", "udp"},
      {"R1", "1", "remote-candidate", "candidateType", remoteType},
      {"R1", "1", "remote-candidate", "ip", "127.0.0.2"},
      {"R1", "1", "remote-candidate", "protocol", "udp"},
      {"R2", "1", "remote-candidate", "candidateType", "relay"},
      {"R2", "1", "remote-candidate", "ip", "10.9.9.9"},
      {"R2", "1", "remote-candidate", "protocol", "tcp"},
      {"P1", "1", "candidate-pair", "localCandidateId", "L1"},
      {"P1", "1", "candidate-pair", "remoteCandidateId", "R1"},
      {"P2", "1", "candidate-pair", "localCandidateId", "L1"},
      {"P2", "1", "candidate-pair", "remoteCandidateId", "R2"},
      {"transport", "1", "transport", "selectedCandidatePairId", pair},
      {"transport", "1", "transport", kStatsEndOfReportKey, "1"},
  };
}

TEST(ConnectionStats, TheRouteOfEachReportIsItsOwnSelectedPair) {
  // The records are kept in a global list, and the count checked below is only right if it starts
  // empty.
  GF_ClearConnectionStatsForTesting();
  std::optional<QList<CT_StatRecord>> ended;
  // `ended` is overwritten with each record, so after the loop it holds the answer to the last
  // one. That it has a value shows that the closing record delivered the finished report.
  for (const CT_StatRecord& r : report("P1", "srflx")) ended = GF_AddConnectionStat(r);
  ASSERT_TRUE(ended.has_value());
  // The route is found by following ids: the transport names P1, P1 names L1 and R1, and their
  // records supply type, address and protocol.
  std::optional<TMRTCWinViewer::TCandidateInfo> route = GF_SelectedCandidatePair(*ended);
  ASSERT_TRUE(route.has_value());
  EXPECT_EQ(route->RemoteCandidateType, "srflx");
  EXPECT_EQ(route->RemoteCandidateIP, "127.0.0.2");
  EXPECT_EQ(route->LocalCandidateType, "host");
  EXPECT_EQ(route->LocalCandidateProtocol, "udp");

  // A later report after the pair changed names the new route, not the first one.
  for (const CT_StatRecord& r : report("P2", "srflx")) ended = GF_AddConnectionStat(r);
  route = GF_SelectedCandidatePair(*ended);
  ASSERT_TRUE(route.has_value());
  EXPECT_EQ(route->RemoteCandidateType, "relay");
  EXPECT_EQ(route->RemoteCandidateProtocol, "tcp");
  // Each report has 15 records, and those of the first remain after the second: 15 + 15 = 30.
  EXPECT_EQ(GV_ConnectionStats().size(), 30);

  EXPECT_FALSE(GF_SelectedCandidatePair(report("", "srflx")).has_value()) << "no selected pair";
  EXPECT_FALSE(GF_SelectedCandidatePair(report("P1", "")).has_value()) << "remote type unknown";
  // An ordinary record, even one of the transport, completes nothing, so no report is returned.
  EXPECT_FALSE(GF_AddConnectionStat({"x", "1", "transport", "iceState", "connected"}).has_value());
}

}  // namespace
