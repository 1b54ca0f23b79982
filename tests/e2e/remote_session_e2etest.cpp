// A remote session as two people would have it, on one machine: the host's and the
// controller's installations, each a real main program on a display of its own, meet through
// one cloud service. The scenarios share one pair (started once for this program, stopped at
// the end, with nothing of it left running) and each leaves a screenshot of both displays in
// <build>/screenshots/.

#include <QColor>
#include <QSet>

#include "tests/e2e/installation_pair.h"

namespace {

using e2e::InstallationPair;

// The window's link-state dot is pure green once it shows the joined state (and with it the
// computer's ID); pure red while the link is still being made.
bool showsColour(const QImage& image, QRgb colour) {
  for (int y = 0; y < image.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if ((line[x] & 0xFFFFFF) == (colour & 0xFFFFFF)) return true;
  }
  return false;
}

// How many distinct colours a screen shows (bounded count): a screen with a drawn window
// shows many, the bare X root shows one.
int colourCount(const QImage& image, int enough = 16) {
  QSet<QRgb> colours;
  for (int y = 0; y < image.height() && colours.size() < enough; y += 7)
    for (int x = 0; x < image.width() && colours.size() < enough; x += 7) colours.insert(image.pixel(x, y));
  return int(colours.size());
}

class RemoteSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!QFile::exists(e2e::binDir() + "/MorvaneRemoteIV") || !QFile::exists(e2e::binDir() + "/cloudservice")) {
      startError_ = "the programs are not built in MORVANE_BIN_DIR";
      return;
    }
    pair_ = new InstallationPair();
    startError_ = pair_->start();
  }
  static void TearDownTestSuite() {
    if (!pair_) return;
    const QList<qint64> survivors = pair_->stop();
    // Everything the pair started must have ended with its main program.
    for (qint64 pid : survivors)
      ADD_FAILURE() << "still running after the pair stopped: " << pid;
    for (const QString& id : pair_->stayedJoined())
      ADD_FAILURE() << id.toStdString() << " did not leave the gateway when its program ended";
    delete pair_;
    pair_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(pair_) << startError_.toStdString();
    ASSERT_TRUE(startError_.isEmpty()) << startError_.toStdString() << "\n"
                                       << pair_->host().diagnostics() << "\n"
                                       << pair_->controller().diagnostics();
  }
  void TearDown() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (pair_ && startError_.isEmpty()) {
      EXPECT_TRUE(pair_->screenshots(QString::fromLatin1(info->name())));
    }
  }

  InstallationPair& pair() { return *pair_; }

  static InstallationPair* pair_;
  static QString startError_;
};

InstallationPair* RemoteSession::pair_ = nullptr;
QString RemoteSession::startError_;

// Both installations joined the gateway with IDs of their own, and each display shows its
// program's main window in the joined state (the state in which it shows its ID).
TEST_F(RemoteSession, BothJoinWithIdsOfTheirOwnAndShowTheirWindows) {
  const QRegularExpression nineDigits(QStringLiteral("^\\d{9}$"));
  EXPECT_TRUE(nineDigits.match(pair().hostId()).hasMatch()) << pair().hostId().toStdString();
  EXPECT_TRUE(nineDigits.match(pair().controllerId()).hasMatch()) << pair().controllerId().toStdString();
  EXPECT_NE(pair().hostId(), pair().controllerId());
  for (e2e::Installation* i : {&pair().host(), &pair().controller()}) {
    EXPECT_TRUE(i->running()) << i->diagnostics();
    EXPECT_TRUE(e2e::waitUntil([&] { return !i->display().windowNames().isEmpty(); }, e2e::kStartLimitMs))
        << i->name().toStdString() << " shows no window";
    EXPECT_TRUE(e2e::waitUntil([&] { return colourCount(i->display().grab()) > 8; }, e2e::kStartLimitMs))
        << i->name().toStdString() << " has drawn nothing";
    EXPECT_TRUE(e2e::waitUntil([&] { return showsColour(i->display().grab(), qRgb(0, 255, 0)); }, e2e::kJoinLimitMs))
        << i->name().toStdString() << " does not show the joined state";
  }
}

// The ID is the computer's identity: a program ended by its user and started again comes
// back under the same ID, and nobody gets a new one.
TEST_F(RemoteSession, RestartedProgramComesBackWithItsId) {
  int exitCode = -1;
  const QString error = pair().restart(pair().controller(), &exitCode);
  ASSERT_TRUE(error.isEmpty()) << error.toStdString() << "\n"
                               << pair().service().log().toStdString() << pair().controller().diagnostics();
  EXPECT_EQ(exitCode, 0) << pair().controller().diagnostics();
  EXPECT_EQ(pair().joinedIds(), (QStringList{pair().hostId(), pair().controllerId()}))
      << pair().service().log().toStdString();
  EXPECT_GE(pair().service().log().count(pair().controllerId() + " joined from "), 2);
  EXPECT_TRUE(e2e::waitUntil([&] { return showsColour(pair().controller().display().grab(), qRgb(0, 255, 0)); },
                             e2e::kJoinLimitMs))
      << "the restarted controller does not show the joined state";
}

}  // namespace
