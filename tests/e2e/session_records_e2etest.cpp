// What a session leaves behind and what comes of it, as the two people of a pair see it: the
// recording the controller's user makes from the viewer's toolbar; once the session is
// closed, the history rows of both installations and the cloud service's closed records of
// it; a session opened from the host's invitation; waking the host from the history; and a
// document printed on the host. The scenarios of a suite share one pair; each opens the
// session it needs (or finds the one still open) and leaves a screenshot of both displays in
// <build>/screenshots/.

#include <cups/cups.h>
#include <sqlite3.h>

#include <QDirIterator>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>

#include "foundation/builtin_secrets.h"
#include "foundation/db_records.h"
#include "foundation/db_user.h"
#include "tests/e2e/session_driver.h"
#include "tests/platform/videorec/wmv_readback.h"
#include "tests/support/private_cups_scheduler.h"
#include "tests/e2e/transfer_driver.h"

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

// The main window on a display: the largest window that holds the CONNECT button (the largest
// accent-filled area of the screen).
std::optional<e2e::TopLevel> mainWindow(e2e::DisplayDriver& d) {
  const QList<QRect> accent = e2e::colourAreas(d.grab(d.screen()), e2e::kAccent, 400);
  if (accent.isEmpty()) return std::nullopt;
  std::optional<e2e::TopLevel> found;
  for (const e2e::TopLevel& w : d.topLevels())
    if (w.rect.contains(accent.first().center()) &&
        (!found || w.rect.width() * w.rect.height() > found->rect.width() * found->rect.height()))
      found = w;
  return found;
}

// The labels of the main window's dark top bar, left to right (on the screen): the runs of
// columns with text, words of one label closer together than the labels are. The first is
// the product's name, then the pages and the invitation buttons.
QList<QRect> topBarLabels(e2e::DisplayDriver& d, const QRect& window) {
  const QRect band(window.left(), window.top() + 8, window.width(), 20);
  const QImage image = d.grab(band);
  QList<QRect> labels;
  if (image.isNull()) return labels;
  const QRgb background = image.pixel(image.width() - 2, 0);
  const auto ink = [&](int x) {
    for (int y = 0; y < image.height(); ++y) {
      const QRgb p = image.pixel(x, y);
      if (std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
              std::abs(qBlue(p) - qBlue(background)) > 120)
        return true;
    }
    return false;
  };
  int start = -1, last = -100;
  for (int x = 0; x < image.width(); ++x) {
    if (!ink(x)) continue;
    if (x - last > 10) {
      if (start >= 0) labels << QRect(band.left() + start, band.top(), last - start + 1, band.height());
      start = x;
    }
    last = x;
  }
  if (start >= 0) labels << QRect(band.left() + start, band.top(), last - start + 1, band.height());
  return labels;
}

// The first line-edit box of a form below `fromY`: between the first two rows, on a column
// near the form's right edge (clear of labels and placeholder texts), that differ from the
// form's background there.
std::optional<QRect> firstBox(const QImage& form, int fromY) {
  const int x = form.width() * 9 / 10;
  const QRgb background = form.pixel(x, fromY);
  const auto differs = [&](int y) {
    const QRgb p = form.pixel(x, y);
    return std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
               std::abs(qBlue(p) - qBlue(background)) > 40;
  };
  int y = fromY;
  while (y < form.height() && !differs(y)) ++y;
  int top = y;
  while (top < form.height() && differs(top)) ++top;  // past the top border
  int bottom = top;
  while (bottom < form.height() && !differs(bottom)) ++bottom;
  if (bottom >= form.height() || bottom - top < 8) return std::nullopt;
  return QRect(x, top, 1, bottom - top);
}

// The switches of a form, top first: on a column through the first switch that is on, the
// runs of rows that differ from the form's background (accent-filled when on, grey when off).
QList<QRect> switchesBelow(const QImage& form, const QRect& firstOn) {
  QList<QRect> found;
  const int x = firstOn.left() + 3;
  const QRgb background = form.pixel(x, firstOn.top() - 4);
  int top = -1;
  for (int y = firstOn.top(); y < form.height(); ++y) {
    const QRgb p = form.pixel(x, y);
    const bool differs = std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
                             std::abs(qBlue(p) - qBlue(background)) > 20;
    if (differs && top < 0) top = y;
    if (!differs && top >= 0) {
      if (y - top >= 6) found << QRect(firstOn.left(), top, firstOn.width(), y - top);
      top = -1;
    }
  }
  return found;
}

// The bounding box of the near-black pixels in a part of an image (a glyph button's icon).
std::optional<QRect> darkArea(const QImage& image, const QRect& part) {
  std::optional<QRect> box;
  for (int y = part.top(); y <= part.bottom() && y < image.height(); ++y)
    for (int x = part.left(); x <= part.right() && x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (qRed(p) < 60 && qGreen(p) < 60 && qBlue(p) < 60) box = box ? box->united(QRect(x, y, 1, 1)) : QRect(x, y, 1, 1);
    }
  return box;
}

// A right click at a point of the root window (a context menu).
void rightClick(e2e::DisplayDriver& d, QPoint at) {
  XTestFakeMotionEvent(d.display(), -1, at.x(), at.y(), CurrentTime);
  XTestFakeButtonEvent(d.display(), 3, True, CurrentTime);
  XTestFakeButtonEvent(d.display(), 3, False, CurrentTime);
  XSync(d.display(), False);
}

// The magic packets that wake this machine: one per network adapter with an address of its
// own, as the host announced them when it joined.
QList<QByteArray> wakePacketsOfThisMachine() {
  QList<QByteArray> packets;
  for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
    if (i.flags().testFlag(QNetworkInterface::IsLoopBack)) continue;
    const QByteArray mac = QByteArray::fromHex(i.hardwareAddress().remove(u':').toLatin1());
    if (mac.size() != 6 || mac == QByteArray(6, '\0')) continue;
    QByteArray packet(6, char(0xFF));
    for (int n = 0; n < 16; ++n) packet += mac;
    packets << packet;
  }
  return packets;
}

class SessionRecords : public e2e::PairTest {
 protected:
  // Magic packets of the pair's programs come to the suite's socket on 127.0.0.1 instead of
  // the network's broadcast.
  static void SetUpTestSuite() {
    ServiceTest::app();
    wakeReceiver_ = new QUdpSocket();
    if (wakeReceiver_->bind(QHostAddress::LocalHost, 0))
      qputenv("MORVANE_WOL_TARGET", "127.0.0.1:" + QByteArray::number(wakeReceiver_->localPort()));
    startPair();
    qunsetenv("MORVANE_WOL_TARGET");
  }
  static void TearDownTestSuite() {
    stopPair();
    delete wakeReceiver_;
    wakeReceiver_ = nullptr;
  }
  // Ends the session a scenario before left open, as its user would (the close asks; Yes).
  void closeOpenSession(e2e::DisplayDriver& ctrl) {
    if (viewer_ && ctrl.window(viewer_)) {
      EXPECT_EQ(e2e::closeViewer(pair(), ctrl, viewer_), "");
    }
    viewer_ = 0;
  }
  inline static QUdpSocket* wakeReceiver_ = nullptr;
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
    e2e::openViewerToolbarButton(ctrl, viewer->id, e2e::ViewerButton::Recording);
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

  e2e::openViewerToolbarButton(ctrl, viewer->id, e2e::ViewerButton::Recording);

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
  // The session lasts whole seconds, and the viewer has reported its route: the cloud holds
  // the session's open statistics record, which the close must end.
  const QString cloudDb = pair().root() + "/cloud.db";
  QElapsedTimer shown;
  shown.start();
  EXPECT_TRUE(e2e::pollUntil([&] {
    return shown.elapsed() >= 2500 && !readRows(cloudDb, {}, "SELECT id FROM stats WHERE ended = 0").isEmpty();
  }, e2e::kJoinLimitMs, 250))
      << "no statistics record was opened for the session\n" << pair().service().log().right(6000).toStdString();

  ASSERT_EQ(e2e::closeViewer(pair(), ctrl, viewer->id), "");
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

// The host's user invites the controller from the window's Invite button, with approval
// turned off in the invitation; the invitation arrives in the controller's inbox, and its
// connect button opens the session without a prompt on the host, with control as invited.
TEST_F(SessionRecords, InvitationFromTheHostOpensTheSessionWithoutAPrompt) {
  e2e::DisplayDriver host(pair().host().display().display());
  e2e::DisplayDriver ctrl(pair().controller().display().display());
  ASSERT_TRUE(host.ok() && ctrl.ok()) << "the displays have no XTest";
  closeOpenSession(ctrl);

  // The host: Invite in the top bar opens the invitation form.
  std::optional<e2e::TopLevel> hostMain, ctrlMain;
  ASSERT_TRUE(e2e::pollUntil([&] { return (hostMain = mainWindow(host)) && (ctrlMain = mainWindow(ctrl)); },
                             e2e::kStartLimitMs))
      << "no main window with a CONNECT button";
  const QList<QRect> hostLabels = topBarLabels(host, hostMain->rect);
  ASSERT_GE(hostLabels.size(), 7) << "the host's top bar shows " << hostLabels.size() << " labels";
  const QList<QRect> ctrlLabelsBefore = topBarLabels(ctrl, ctrlMain->rect);
  const QList<Window> hostBefore = host.windowIds();
  host.click(hostLabels.at(5).center());
  std::optional<e2e::TopLevel> form;
  ASSERT_TRUE(e2e::pollUntil([&] { return (form = host.newWindow(hostBefore, QSize(300, 300))).has_value(); },
                             e2e::kStartLimitMs))
      << "the Invite button opens no form on the host";
  host.raise(form->id);

  // The controller's ID in the To box.
  std::optional<QRect> to;
  ASSERT_TRUE(e2e::pollUntil([&] { return (to = firstBox(host.grab(form->rect), 35)).has_value(); },
                             e2e::kStartLimitMs))
      << "the invitation form shows no To box";
  host.click(form->rect.topLeft() + to->center());
  ASSERT_TRUE(host.type(pair().controllerId()));

  // The form's accent areas: the switches that are on (at its left) and, once an ID is in,
  // Send (the lowest). Of the four switches the last asks for approval: turned off.
  const auto accentAreas = [&] {
    QList<QRect> accent = e2e::colourAreas(host.grab(form->rect), e2e::kAccent, 100);
    std::sort(accent.begin(), accent.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
    return accent;
  };
  QList<QRect> accent;
  ASSERT_TRUE(e2e::pollUntil([&] {
    accent = accentAreas();
    return accent.size() >= 2 && accent.last().left() > form->rect.width() / 2;
  }, e2e::kStartLimitMs)) << "Send does not become available once the controller's ID is in";
  const QRect send = accent.last();
  ASSERT_LT(accent.first().left(), form->rect.width() / 4) << "no switch of the invitation is on";
  const QList<QRect> switches = switchesBelow(host.grab(form->rect), accent.first());
  ASSERT_GE(switches.size(), 4) << "the invitation form shows " << switches.size() << " switches";
  const QRect approval = switches.at(3);
  const auto approvalOn = [&] {
    accent = accentAreas();
    return std::any_of(accent.begin(), accent.end(), [&](const QRect& r) { return r.intersects(approval); });
  };
  if (approvalOn()) {
    host.click(form->rect.topLeft() + approval.center());
    ASSERT_TRUE(e2e::pollUntil([&] { return !approvalOn(); }, e2e::kStartLimitMs))
        << "the approval switch does not turn off";
  }
  host.click(form->rect.topLeft() + send.center());
  EXPECT_TRUE(e2e::pollUntil([&] { return !host.window(form->id); }, e2e::kStartLimitMs))
      << "the invitation form stays open after Send";

  // The controller: the invitations' badge appears beside Invite and opens the inbox.
  QList<QRect> ctrlLabels;
  ASSERT_TRUE(e2e::pollUntil([&] {
    ctrlLabels = topBarLabels(ctrl, ctrlMain->rect);
    return ctrlLabels.size() > ctrlLabelsBefore.size();
  }, e2e::kJoinLimitMs)) << "no invitation badge on the controller's window\n"
                         << pair().controller().diagnostics() << "\n" << pair().host().diagnostics();
  const QList<Window> ctrlBefore = ctrl.windowIds();
  ctrl.click(ctrlLabels.at(6).center());
  std::optional<e2e::TopLevel> inbox;
  ASSERT_TRUE(e2e::pollUntil([&] { return (inbox = ctrl.newWindow(ctrlBefore, QSize(200, 150))).has_value(); },
                             e2e::kStartLimitMs))
      << "the badge opens no inbox\n" << pair().controller().diagnostics();
  ctrl.raise(inbox->id);

  // The invitation's connect button: the dark arrow at the right of its row, below the title.
  // The inbox may still be placing itself and filling its list: its place is read again for
  // every look, and the press is tried again (bounded) while no viewer comes.
  std::optional<QRect> arrow;
  const auto findArrow = [&] {
    if (const auto now = ctrl.window(inbox->id)) inbox = now;
    const QImage image = ctrl.grab(inbox->rect);
    const QList<QRect> title = e2e::colourAreas(image, e2e::kAccent, 400);
    const int top = title.isEmpty() ? 30 : title.first().bottom() + 1;
    arrow = darkArea(image, QRect(image.width() * 4 / 5, top, image.width() / 5 - 20, 90));
    return arrow.has_value();
  };
  ASSERT_TRUE(e2e::pollUntil(findArrow, e2e::kStartLimitMs)) << "the inbox shows no invitation with a connect button";
  const QList<Window> hostBeforeConnect = host.windowIds();
  const QList<Window> ctrlBeforeConnect = ctrl.windowIds();

  // The session opens; the host's user is not asked.
  std::optional<e2e::TopLevel> viewer, prompt;
  const auto viewerOpened = [&] {
    if (!prompt) prompt = host.newWindow(hostBeforeConnect, QSize(200, 200));
    return (viewer = ctrl.newWindow(ctrlBeforeConnect, QSize(300, 200))).has_value() && viewer->id != inbox->id;
  };
  bool opened = false;
  for (int attempt = 0; attempt < 4 && !opened; ++attempt) {
    if (attempt > 0 && (!ctrl.window(inbox->id) || !findArrow())) break;
    ctrl.raise(inbox->id);
    ctrl.click(inbox->rect.topLeft() + arrow->center());
    opened = e2e::pollUntil(viewerOpened, attempt == 3 ? e2e::kJoinLimitMs : 8000);
  }
  if (!opened) opened = e2e::pollUntil(viewerOpened, e2e::kJoinLimitMs);
  ASSERT_TRUE(opened) << "no viewer opens for the invitation\n"
                      << pair().controller().diagnostics() << "\n" << pair().host().diagnostics();
  viewer_ = viewer->id;
  EXPECT_FALSE(prompt.has_value()) << "the host's user was asked although the invitation needs no approval";

  // With control, as invited: the host's screen shows and keys arrive.
  e2e::PatternWindow& pattern = showPattern();
  ASSERT_TRUE(pattern.ok());
  pattern.raiseAndFocus();
  ctrl.raise(viewer->id);
  EXPECT_TRUE(e2e::pollUntil([&] {
    const auto now = ctrl.window(viewer->id);
    return now && e2e::colourShare(ctrl.grab(now->rect), e2e::PatternWindow::kLeft).share > 0.01;
  }, e2e::kJoinLimitMs)) << "the invited session does not show the host's screen";
  bool arrived = false;
  for (int i = 0; i < 20 && !arrived; ++i) {
    pattern.raiseAndFocus();
    ctrl.raise(viewer->id);
    ctrl.focus(viewer->id);
    ctrl.tap(XK_k);
    arrived = e2e::pollUntil([&] { return pattern.typed().endsWith(u'k'); }, 1000, 50);
  }
  EXPECT_TRUE(arrived) << "keys typed in the invited session do not reach the host";
}

// The host's computer is off; the controller's user picks it in the history list and wakes
// it from the row's menu: the magic packet for the host's network adapter goes out.
TEST_F(SessionRecords, WakeOnLanFromTheHistoryListSendsTheHostsMagicPacket) {
  ASSERT_TRUE(wakeReceiver_ && wakeReceiver_->state() == QAbstractSocket::BoundState)
      << "the suite has no socket for magic packets";
  const QList<QByteArray> expected = wakePacketsOfThisMachine();
  ASSERT_FALSE(expected.isEmpty()) << "this machine has no network adapter with an address of its own";
  e2e::DisplayDriver host(pair().host().display().display());
  e2e::DisplayDriver ctrl(pair().controller().display().display());
  ASSERT_TRUE(host.ok() && ctrl.ok()) << "the displays have no XTest";
  closeOpenSession(ctrl);
  // Known to the controller's history from a session before.
  ASSERT_TRUE(controllerHistoryOf(pair().controller(), pair().hostId()).has_value())
      << "the controller's history has no row of the host";
  while (wakeReceiver_->hasPendingDatagrams()) wakeReceiver_->receiveDatagram();

  // The host's computer goes off: its program ends and leaves the gateway.
  const qsizetype leftBefore = pair().service().log().count(pair().hostId() + " left");
  pair().host().stop();
  ASSERT_TRUE(e2e::waitUntil([&] { return pair().service().log().count(pair().hostId() + " left") > leftBefore; },
                             e2e::kStopLimitMs))
      << "the host did not leave the gateway";

  // The History page, in its list form; the newest row is the host's.
  std::optional<e2e::TopLevel> main;
  ASSERT_TRUE(e2e::pollUntil([&] { return (main = mainWindow(ctrl)).has_value(); }, e2e::kStartLimitMs));
  const QList<QRect> labels = topBarLabels(ctrl, main->rect);
  ASSERT_GE(labels.size(), 4) << "the controller's top bar shows " << labels.size() << " labels";
  ctrl.click(labels.at(3).center());
  // Below the list's header: the first row, once it shows its text.
  const QPoint row = main->rect.topLeft() + QPoint(40, 106);
  ASSERT_TRUE(e2e::pollUntil([&] {
    const QImage cell = ctrl.grab(QRect(row - QPoint(30, 6), QSize(120, 12)));
    int ink = 0;
    for (int y = 0; y < cell.height(); ++y)
      for (int x = 0; x < cell.width(); ++x) ink += qGray(cell.pixel(x, y)) < 128;
    return ink > 20;
  }, e2e::kStartLimitMs)) << "the history list shows no row";
  ctrl.click(row);
  e2e::waitUntil([] { return false; }, 300);
  const QList<Window> beforeMenu = ctrl.windowIds();
  rightClick(ctrl, row);
  std::optional<e2e::TopLevel> menu;
  ASSERT_TRUE(e2e::pollUntil([&] { return (menu = ctrl.newWindow(beforeMenu, QSize(60, 60))).has_value(); },
                             e2e::kStartLimitMs))
      << "the row's menu does not open";
  // Its last entry wakes the computer.
  const QList<Window> beforeNotice = ctrl.windowIds();
  ctrl.click(menu->rect.topLeft() + QPoint(menu->rect.width() / 2, menu->rect.height() * 7 / 8));

  QByteArray packet;
  EXPECT_TRUE(e2e::waitUntil([&] { return wakeReceiver_->hasPendingDatagrams(); }, e2e::kStartLimitMs))
      << "no magic packet\n" << pair().controller().diagnostics();
  if (wakeReceiver_->hasPendingDatagrams()) packet = wakeReceiver_->receiveDatagram().data();
  EXPECT_TRUE(expected.contains(packet)) << "the packet wakes no adapter of the host: "
                                         << packet.toHex().toStdString();

  // The notice that says so is closed; the host's computer comes back.
  std::optional<e2e::TopLevel> notice;
  if (e2e::pollUntil([&] { return (notice = ctrl.newWindow(beforeNotice, QSize(100, 50))).has_value(); },
                     e2e::kStartLimitMs)) {
    ctrl.focus(notice->id);
    ctrl.waitForFreeKeyboard();
    ctrl.tap(XK_Return);
  }
  int exitCode = -1;
  const QString error = pair().restart(pair().host(), &exitCode);
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
}

// The host's print system as its administrator set it up for remote printing: a scheduler of
// the suite's own holding the remote printer's queue, which both programs use.
class RemotePrinting : public e2e::PairTest {
 protected:
  static void SetUpTestSuite() {
    scheduler_ = new PrivateCupsScheduler();
    QString error;
    if (!QFile::exists(PrivateCupsScheduler::kCupsd) ||
        !scheduler_->start("CUSTOM_REMOTE_PRINTER", "Custom Remote Printer", false, &error)) {
      startError_ = QStringLiteral("the print scheduler did not start: ") + error;
      return;
    }
    if (!scheduler_->holdJobs("CUSTOM_REMOTE_PRINTER")) {
      startError_ = QStringLiteral("the remote printer's queue does not hold jobs: ") +
                    QString::fromUtf8(cupsLastErrorString());
      return;
    }
    qputenv("CUPS_SERVER", QFile::encodeName(scheduler_->socket()));
    // The controller's computer has a print system of its own: here none, so only the host's
    // program sees the job.
    startPair([](InstallationPair& pair) {
      pair.setProgramEnvironment("CUPS_SERVER", scheduler_->folder() + "/no-scheduler.sock",
                                 InstallationPair::Programs::Controller);
    });
    qunsetenv("CUPS_SERVER");
  }
  static void TearDownTestSuite() {
    stopPair();
    delete scheduler_;
    scheduler_ = nullptr;
  }
  // Prints a one-page document on the host's remote printer queue; the job's id, 0 on failure.
  static int printOnTheHost(const QString& pdf) {
    http_t* http = httpConnect2(scheduler_->socket().toUtf8().constData(), ippPort(), nullptr, AF_UNSPEC,
                                HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
    if (!http) return 0;
    const int job = cupsPrintFile2(http, "CUSTOM_REMOTE_PRINTER", pdf.toUtf8().constData(), "e2e page", 0, nullptr);
    httpClose(http);
    return job;
  }
  // The job subscriptions the scheduler holds: the host's program watches its printers with one
  // each, and a job printed before that goes unseen.
  static int subscriptions() {
    http_t* http = httpConnect2(scheduler_->socket().toUtf8().constData(), ippPort(), nullptr, AF_UNSPEC,
                                HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
    if (!http) return 0;
    ipp_t* request = ippNewRequest(IPP_OP_GET_SUBSCRIPTIONS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ipp_t* response = cupsDoRequest(http, request, "/");
    int count = 0;
    for (ipp_attribute_t* a = response ? ippFirstAttribute(response) : nullptr; a; a = ippNextAttribute(response))
      if (ippGetName(a) && QByteArray(ippGetName(a)) == "notify-subscription-id") ++count;
    ippDelete(response);
    httpClose(http);
    return count;
  }
  // Jobs on the remote printer's queue that have not ended; -1 when the scheduler cannot be asked.
  static int activeJobs() {
    http_t* http = httpConnect2(scheduler_->socket().toUtf8().constData(), ippPort(), nullptr, AF_UNSPEC,
                                HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
    if (!http) return -1;
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(http, &jobs, "CUSTOM_REMOTE_PRINTER", 0, CUPS_WHICHJOBS_ACTIVE);
    cupsFreeJobs(n, jobs);
    httpClose(http);
    return n;
  }
  inline static PrivateCupsScheduler* scheduler_ = nullptr;
};

// A document printed on the host's remote printer comes out at the controller: saved there as
// a PDF for its print preview; the host's queue keeps nothing.
TEST_F(RemotePrinting, DocumentPrintedOnTheHostArrivesAtTheController) {
  e2e::DisplayDriver host(pair().host().display().display());
  e2e::DisplayDriver ctrl(pair().controller().display().display());
  ASSERT_TRUE(host.ok() && ctrl.ok()) << "the displays have no XTest";
  std::string why;
  const std::optional<e2e::TopLevel> viewer = openSession(pair(), host, ctrl, &viewer_, &why);
  ASSERT_TRUE(viewer) << why;
  // The document goes to the controller that worked on the host last: its user types in the
  // host's window first (tried again while the view is still taking the keyboard, bounded).
  e2e::PatternWindow& pattern = showPattern();
  ASSERT_TRUE(pattern.ok());
  bool typed = false;
  for (int i = 0; i < 20 && !typed; ++i) {
    pattern.raiseAndFocus();
    ctrl.raise(viewer->id);
    ctrl.focus(viewer->id);
    ctrl.tap(XK_p);
    typed = e2e::pollUntil([&] { return pattern.typed().endsWith(u'p'); }, 1000, 50);
  }
  ASSERT_TRUE(typed) << "no key reaches the host\n" << pair().host().diagnostics();

  const QStringList before = filesUnder(pair().controller().home(), ".pdf");
  const QString pdf = pair().root() + "/e2e-page.pdf";
  {
    // The smallest document a print system takes as a PDF: one empty page.
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
            "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
            "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>>endobj\n"
            "trailer<</Root 1 0 R>>\n%%EOF\n");
  }
  ASSERT_TRUE(e2e::pollUntil([] { return subscriptions() > 0; }, e2e::kJoinLimitMs, 500))
      << "the host's program does not watch the remote printer\n" << scheduler_->errorLog().right(3000).toStdString();
  ASSERT_GT(printOnTheHost(pdf), 0) << cupsLastErrorString();

  QStringList received;
  EXPECT_TRUE(e2e::pollUntil([&] {
    received = filesUnder(pair().controller().home(), ".pdf");
    return received.size() > before.size();
  }, e2e::kJoinLimitMs)) << "the printed document does not arrive at the controller\n"
                         << pair().host().diagnostics() << "\n" << pair().controller().diagnostics();
  // Its job does not stay held on the host's queue.
  EXPECT_TRUE(e2e::pollUntil([] { return activeJobs() == 0; }, e2e::kJoinLimitMs, 200))
      << "the job stays on the host's queue\n" << scheduler_->errorLog().right(3000).toStdString();
}

}  // namespace
