// What a session leaves behind, as the two people of a pair see it: the recording the
// controller's user makes from the viewer's toolbar, and, once the session is closed, the
// history rows of both installations and the cloud service's closed records of it. The
// scenarios share one pair; each opens the session it needs (or finds the one still open)
// and leaves a screenshot of both displays in <build>/screenshots/.

#include <sqlite3.h>

#include <QDirIterator>

#include "foundation/builtin_secrets.h"
#include "foundation/db_records.h"
#include "foundation/db_user.h"
#include "tests/e2e/session_driver.h"
#include "tests/platform/videorec/wmv_readback.h"

namespace {

using e2e::InstallationPair;
using e2e::openSession;

// Every log line an installation's programs wrote so far that contains `part`.
QStringList logLines(const e2e::Installation& i, const QString& part) {
  QStringList lines;
  QDirIterator it(i.programData() + "Logs", {QStringLiteral("*.log")}, QDir::Files);
  while (it.hasNext())
    for (const QString& line : e2e::readText(it.next()).split(QRegularExpression(QStringLiteral("[\r\n]+"))))
      if (line.contains(part)) lines << line;
  return lines;
}

// The files below `folder` whose names end in `suffix`.
QStringList filesUnder(const QString& folder, const QString& suffix) {
  QStringList out;
  QDirIterator it(folder, {"*" + suffix}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) out << it.next();
  return out;
}

// Runs `read` with $MORVANE_HOME naming an installation's home, as its programs run (the
// databases' keys are that installation's), and puts the test's own value back.
template <typename F>
auto withHome(const QString& home, F read) {
  const QByteArray before = qgetenv("MORVANE_HOME");
  const bool hadHome = qEnvironmentVariableIsSet("MORVANE_HOME");
  qputenv("MORVANE_HOME", QFile::encodeName(home));
  MorvaneSecrets::reloadForTesting();
  auto result = read();
  if (hadHome) qputenv("MORVANE_HOME", before);
  else qunsetenv("MORVANE_HOME");
  MorvaneSecrets::reloadForTesting();
  return result;
}

// Rows of a query on an SQLite file opened read-only (keyed when `key` is not empty), each
// row its columns as text; the program that owns the file keeps running and writing it.
QList<QStringList> readRows(const QString& path, const QByteArray& key, const char* sql) {
  QList<QStringList> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      (key.isEmpty() || sqlite3_key(db, key.constData(), int(key.size())) == SQLITE_OK)) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        QStringList row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
          const unsigned char* t = sqlite3_column_text(st, c);
          row << (t ? QString::fromUtf8(reinterpret_cast<const char*>(t)) : QString());
        }
        rows << row;
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close_v2(db);
  return rows;
}

QString userDataFolder(const e2e::Installation& i) { return i.home() + "/userdata/MorvaneRemote/"; }

// The controller's history of the host, as its own history page reads it.
std::optional<THistoryEntry> controllerHistoryOf(const e2e::Installation& controller, const QString& hostId) {
  return withHome(controller.home(), [&]() -> std::optional<THistoryEntry> {
    TDBUser db(userDataFolder(controller));
    if (!db.ConnectDBNoCreate().isEmpty()) return std::nullopt;
    for (const THistoryEntry& e : db.GetHistoryEntries(50))
      if (e.hostId == hostId) return e;
    return std::nullopt;
  });
}

// The host's record of who controlled it: (time, action) of one controller, oldest first.
QList<QStringList> hostControlRows(const e2e::Installation& host, const QString& controllerId) {
  return withHome(host.home(), [&] {
    const QByteArray key = MorvaneSecrets::databasePassPhrase().toUtf8();
    QList<QStringList> mine;
    for (const QStringList& row :
         readRows(userDataFolder(host) + DBUser_FileName, key,
                  "SELECT Control_id, Action_datetime, Action_description FROM History_Control ORDER BY id"))
      if (row.value(0) == controllerId) mine << row.mid(1);
    return mine;
  });
}

class SessionRecords : public e2e::PairTest {
 protected:
  // The viewer's slide-in toolbar: its menu button sits in the window's top right corner, the
  // bar slides out below and beside it, one 32-pixel button after the other (4 pixels of
  // margin, 2 between); the recording button is the ninth of a desktop's bar.
  static QPoint menuButton(const QRect& viewer) { return viewer.topLeft() + QPoint(viewer.width() - 16, 16); }
  static QPoint recordingButton(const QRect& viewer) {
    return viewer.topLeft() + QPoint(viewer.width() - 21, 1 + 4 + 8 * 34 + 16);
  }
  // Two clicks apart, never one double click; the toolbar slides out between them.
  static void press(e2e::DisplayDriver& d, QPoint at) {
    d.click(at);
    e2e::waitUntil([] { return false; }, 400);
  }
};

// The controller's user records part of the session from the toolbar while the host's screen
// changes: the file lies in the installation's recordings folder below the host's ID, plays
// to its end, and its last pictures show what the host's screen came to show.
TEST_F(SessionRecords, RecordingFromTheToolbarHoldsTheHostsScreen) {
  e2e::DisplayDriver host(pair().host().display().display());
  e2e::DisplayDriver ctrl(pair().controller().display().display());
  ASSERT_TRUE(host.ok() && ctrl.ok()) << "the displays have no XTest";
  std::string why;
  const std::optional<e2e::TopLevel> viewer = openSession(pair(), host, ctrl, &viewer_, &why);
  ASSERT_TRUE(viewer) << why;
  // The session shows the host's screen before recording starts.
  ASSERT_TRUE(e2e::pollUntil([&] { return e2e::colourCount(ctrl.grab(viewer->rect)) > 8; }, e2e::kJoinLimitMs))
      << "the viewer draws nothing of the host's screen";

  const QString recordings = userDataFolder(pair().controller()) + "Video/";
  const QStringList before = filesUnder(recordings, ".wmv");
  QStringList videos;
  // The toolbar may still be sliding when the first click comes: tried again, bounded.
  for (int attempt = 0; attempt < 3 && videos.size() <= before.size(); ++attempt) {
    ctrl.raise(viewer->id);
    press(ctrl, menuButton(viewer->rect));
    press(ctrl, recordingButton(viewer->rect));
    e2e::pollUntil([&] { return (videos = filesUnder(recordings, ".wmv")).size() > before.size(); }, 10000);
  }
  ASSERT_GT(videos.size(), before.size()) << "no recording started in " << recordings.toStdString() << "\n"
                                          << logLines(pair().controller(), "Recording").join('\n').toStdString()
                                          << pair().controller().diagnostics();
  QString video;
  for (const QString& v : videos)
    if (!before.contains(v)) video = v;
  EXPECT_TRUE(video.startsWith(recordings + pair().hostId() + "/")) << video.toStdString();

  // The host's screen changes while the recording runs, and the viewer shows the change.
  e2e::PatternWindow& pattern = showPattern();
  ASSERT_TRUE(pattern.ok());
  pattern.raiseAndFocus();
  EXPECT_TRUE(e2e::pollUntil([&] {
    return e2e::colourShare(ctrl.grab(viewer->rect), e2e::PatternWindow::kLeft).share > 0.01;
  }, e2e::kJoinLimitMs)) << "the viewer does not show the host's pattern";
  // A second more of it in the recording.
  e2e::waitUntil([] { return false; }, 1000);

  ctrl.raise(viewer->id);
  press(ctrl, menuButton(viewer->rect));
  press(ctrl, recordingButton(viewer->rect));

  // The recorder writes the file's index when it stops: then the file no longer grows and a
  // player reads it to the end.
  TWmvReadback back;
  qint64 lastSize = -1;
  QElapsedTimer sameSize;
  e2e::pollUntil([&] {
    const qint64 size = QFileInfo(video).size();
    if (size != lastSize) {
      lastSize = size;
      sameSize.start();
      return false;
    }
    if (sameSize.elapsed() < 1500) return false;
    back = ReadBackRecording(video);
    return back.ok && back.reachedEnd && back.decodedFrames > 1;
  }, 30000, 500);
  ASSERT_TRUE(back.ok) << back.error.toStdString();
  EXPECT_TRUE(back.reachedEnd) << "the recording does not play to its end";
  EXPECT_GT(back.decodedFrames, 1);
  back.lastFrame.save(e2e::screenshotFolder() + "/RecordingFromTheToolbarHoldsTheHostsScreen_recording_last.png");
  EXPECT_LT(e2e::colourShare(back.firstFrame, e2e::PatternWindow::kLeft).share, 0.005)
      << "the recording's first picture shows the pattern that came later";
  EXPECT_GT(e2e::colourShare(back.lastFrame, e2e::PatternWindow::kLeft).share, 0.01)
      << "the recording's last picture does not show the host's pattern";
  EXPECT_GT(e2e::colourShare(back.lastFrame, e2e::PatternWindow::kRight).share, 0.01)
      << "the recording's last picture does not show the host's pattern";
}

// The controller's user closes the session (the close asks; Yes). Without an operator
// logged in no note is asked for. Each side then has its history of the session with a
// duration, and the cloud service has the session and its statistics closed.
TEST_F(SessionRecords, ClosedSessionLeavesHistoryOnBothSidesAndClosedCloudRecords) {
  e2e::DisplayDriver host(pair().host().display().display());
  e2e::DisplayDriver ctrl(pair().controller().display().display());
  ASSERT_TRUE(host.ok() && ctrl.ok()) << "the displays have no XTest";
  e2e::PatternWindow& pattern = showPattern();
  ASSERT_TRUE(pattern.ok());
  std::string why;
  const std::optional<e2e::TopLevel> viewer = openSession(pair(), host, ctrl, &viewer_, &why);
  ASSERT_TRUE(viewer) << why;
  pattern.raiseAndFocus();
  ASSERT_TRUE(e2e::pollUntil([&] {
    return e2e::colourShare(ctrl.grab(viewer->rect), e2e::PatternWindow::kLeft).share > 0.01;
  }, e2e::kJoinLimitMs)) << "the viewer does not show the host's screen";
  // Long enough that the session lasts whole seconds.
  e2e::waitUntil([] { return false; }, 2500);

  const QList<Window> beforeClose = ctrl.windowIds();
  ctrl.close(viewer->id);
  std::optional<e2e::TopLevel> question;
  ASSERT_TRUE(e2e::pollUntil([&] { return (question = ctrl.newWindow(beforeClose, QSize(100, 50))).has_value(); },
                             e2e::kStartLimitMs))
      << "no question when the viewer's close button is used\n" << pair().controller().diagnostics();
  ctrl.raise(question->id);
  ctrl.focus(question->id);
  ctrl.tap(XK_Return);
  ASSERT_TRUE(e2e::pollUntil([&] { return !ctrl.window(viewer->id) && !ctrl.window(question->id); },
                             e2e::kStartLimitMs))
      << "the viewer stays open after the close was confirmed\n" << pair().controller().diagnostics();
  viewer_ = 0;

  // The controller: the host's row with the session's length.
  std::optional<THistoryEntry> row;
  EXPECT_TRUE(e2e::pollUntil([&] {
    row = controllerHistoryOf(pair().controller(), pair().hostId());
    return row && row->duration >= 2;
  }, e2e::kStartLimitMs, 500))
      << "the controller's history has no row of the host with the session's duration"
      << (row ? " (duration " + std::to_string(row->duration) + ")" : std::string()) << "\n"
      << pair().controller().diagnostics();

  // The host: the controller came and went, the going at least the session's length later.
  QList<QStringList> actions;
  const auto lastSession = [&]() -> std::optional<std::pair<QDateTime, QDateTime>> {
    for (qsizetype i = actions.size() - 1; i > 0; --i)
      if (actions[i].value(1) == QLatin1String("DISCONNECT") && actions[i - 1].value(1) == QLatin1String("CONNECT"))
        return std::make_pair(QDateTime::fromString(actions[i - 1].value(0), QStringLiteral("yyyyMMddhhmmss")),
                              QDateTime::fromString(actions[i].value(0), QStringLiteral("yyyyMMddhhmmss")));
    return std::nullopt;
  };
  EXPECT_TRUE(e2e::pollUntil([&] {
    actions = hostControlRows(pair().host(), pair().controllerId());
    return lastSession().has_value();
  }, e2e::kStartLimitMs, 500))
      << "the host's history does not show the controller coming and going: " << actions.size() << " rows\n"
      << pair().host().diagnostics();
  if (const auto session = lastSession()) {
    EXPECT_TRUE(session->first.isValid() && session->second.isValid());
    EXPECT_GE(session->first.secsTo(session->second), 2);
  }

  // The cloud service: the session ended with its effective time, every statistics record
  // that was opened is closed.
  const QString cloudDb = pair().root() + "/cloud.db";
  QList<QStringList> sessions, openStats, stats;
  EXPECT_TRUE(e2e::pollUntil([&] {
    sessions = readRows(cloudDb, {}, "SELECT controller_id, host_id, started, ended, effective_time FROM sessions");
    stats = readRows(cloudDb, {}, "SELECT id FROM stats");
    openStats = readRows(cloudDb, {}, "SELECT id FROM stats WHERE ended = 0");
    if (sessions.isEmpty()) return false;
    for (const QStringList& s : sessions)
      if (s.value(3).toLongLong() == 0 || s.value(4).isEmpty()) return false;
    return openStats.isEmpty();
  }, e2e::kStartLimitMs, 500))
      << sessions.size() << " sessions, " << openStats.size() << " of " << stats.size()
      << " statistics records still open\n" << pair().service().log().right(6000).toStdString();
  for (const QStringList& s : sessions) {
    EXPECT_EQ(s.value(0), pair().controllerId());
    EXPECT_EQ(s.value(1), pair().hostId());
    EXPECT_GE(s.value(3).toLongLong(), s.value(2).toLongLong());
  }
  EXPECT_FALSE(stats.isEmpty()) << "the session's statistics never reached the cloud service";
}

}  // namespace
