// This account's temporary folders in a folder every account can write: the account's own
// folder is made 0700 and used; a name another account took first (a link, its folder, a file)
// is refused with the reason, the run goes on in a fresh folder of ours, and what the other
// account planted is left as it was. Under root, a second account ("nobody") plays the other
// side through a small real program of its own.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include "foundation/private_temp_folder.h"
#include "tests/support/ordinary_user.h"

namespace {

const QString kName = QStringLiteral("MorvaneRemoteTemp");

struct FolderFacts {
  bool exists = false;
  bool isLink = false;
  uid_t owner = 0;
  mode_t mode = 0;
};

FolderFacts facts(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
  struct stat st {};
  FolderFacts f;
  if (::lstat(QFile::encodeName(p).constData(), &st) != 0) return f;
  f.exists = true;
  f.isLink = S_ISLNK(st.st_mode);
  f.owner = st.st_uid;
  f.mode = st.st_mode & 07777;
  return f;
}

// A shared temporary folder: everyone may write, nobody may take another's entries.
struct SharedTemp {
  SharedTemp() {
    EXPECT_TRUE(dir.isValid());
    EXPECT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 01777), 0);
  }
  QString base() const { return dir.path() + u'/'; }
  QString ours() const { return base() + kName + u'-' + QString::number(::geteuid()); }
  QTemporaryDir dir;
};

void expectPrivateFolderOfOurs(const QString& path) {
  const FolderFacts f = facts(path);
  ASSERT_TRUE(f.exists) << path.toStdString();
  EXPECT_FALSE(f.isLink);
  EXPECT_EQ(f.owner, ::geteuid());
  EXPECT_EQ(f.mode, mode_t(0700));
  EXPECT_TRUE(path.endsWith(u'/'));
}

TEST(PrivateTempFolder, TheAccountsOwnFolderIsMadePrivateAndKept) {
  SharedTemp shared;
  const mode_t oldMask = ::umask(0);  // a wide umask must not open the folder
  const TPrivateTempFolder first = GF_OpenPrivateTempFolder(shared.base(), kName);
  ::umask(oldMask);
  EXPECT_EQ(first.path, shared.ours() + u'/');
  EXPECT_EQ(first.refusal, QString());
  expectPrivateFolderOfOurs(first.path);

  // Used again by the next run, with what it holds.
  QFile kept(first.path + "kept.pdf");
  ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
  kept.close();
  // An older run left it open to others: it is closed again, not abandoned.
  ASSERT_EQ(::chmod(QFile::encodeName(shared.ours()).constData(), 0777), 0);
  const TPrivateTempFolder again = GF_OpenPrivateTempFolder(shared.base(), kName);
  EXPECT_EQ(again.path, first.path);
  EXPECT_EQ(again.refusal, QString());
  expectPrivateFolderOfOurs(again.path);
  EXPECT_TRUE(QFile::exists(first.path + "kept.pdf"));
}

TEST(PrivateTempFolder, MissingParentsAreMadePrivateAndAPlaceOutsideTheAbsoluteIsRefused) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString deep = root.path() + "/home/tmp/";
  const TPrivateTempFolder folder = GF_OpenPrivateTempFolder(deep, kName);
  expectPrivateFolderOfOurs(folder.path);
  EXPECT_TRUE(folder.path.startsWith(deep));
  EXPECT_EQ(facts(root.path() + "/home").mode, mode_t(0700));

  for (const QString& bad : {QString(), QStringLiteral("relative/folder"), QStringLiteral("MorvaneRemoteTemp-0/")}) {
    SCOPED_TRACE(bad.toStdString());
    QString reason;
    EXPECT_FALSE(GF_EnsurePrivateFolder(bad, &reason));
    EXPECT_FALSE(reason.isEmpty());
  }
  EXPECT_FALSE(QFileInfo::exists("relative")) << "nothing is made where the test happens to run";
}

// An empty or relative base (no temporary folder known yet) is the system's temporary folder,
// never the folder the program runs in.
TEST(PrivateTempFolder, NoBaseMeansTheSystemsTemporaryFolder) {
  QTemporaryDir system;
  ASSERT_TRUE(system.isValid());
  const QByteArray oldTmp = qgetenv("TMPDIR");
  qputenv("TMPDIR", QFile::encodeName(system.path()));
  for (const QString& base : {QString(), QStringLiteral("tmp/")}) {
    SCOPED_TRACE(base.toStdString());
    const TPrivateTempFolder folder = GF_OpenPrivateTempFolder(base, kName);
    EXPECT_EQ(folder.path, QDir::cleanPath(system.path()) + u'/' + GF_PrivateTempFolderName(kName) + u'/');
    expectPrivateFolderOfOurs(folder.path);
  }
  if (oldTmp.isNull()) qunsetenv("TMPDIR"); else qputenv("TMPDIR", oldTmp);
  EXPECT_FALSE(QFileInfo::exists("tmp/" + GF_PrivateTempFolderName(kName)));
}

// What another account can leave under our name before we come. Each is refused, the run
// goes on in a fresh folder of ours beside it, and the planted thing is not touched.
TEST(PrivateTempFolder, ANameTakenFirstIsRefusedAndAFreshFolderIsUsed) {
  const std::optional<testsupport::OrdinaryUser> other = testsupport::ordinaryUser();
  const uid_t stranger = other && other->switchUser ? other->uid : ::geteuid();
  const struct {
    const char* name;
    const char* reason;  // part of the refusal
    // Plants under `ours`; `target` is a folder outside the shared temporary folder.
    std::function<void(const QString& ours, const QString& target)> plant;
    bool needsOtherAccount;
  } rows[] = {
      {"a link to a folder elsewhere", "is a link",
       [](const QString& ours, const QString& target) {
         ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(ours).constData()), 0);
       }, false},
      {"a link to nowhere", "is a link",
       [](const QString& ours, const QString& target) {
         ASSERT_EQ(::symlink(QFile::encodeName(target + "/missing").constData(), QFile::encodeName(ours).constData()), 0);
       }, false},
      {"another account's folder, open to all", "belongs to another account",
       [stranger](const QString& ours, const QString&) {
         ASSERT_TRUE(QDir().mkdir(ours));
         ASSERT_EQ(::chmod(QFile::encodeName(ours).constData(), 0777), 0);
         ASSERT_EQ(::lchown(QFile::encodeName(ours).constData(), stranger, gid_t(-1)), 0);
       }, true},
      {"a file", "is not a folder",
       [](const QString& ours, const QString&) {
         QFile f(ours);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
       }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needsOtherAccount && stranger == ::geteuid()) continue;  // only root can make one
    SharedTemp shared;
    QTemporaryDir target;
    ASSERT_TRUE(target.isValid());
    row.plant(shared.ours(), target.path());
    const FolderFacts planted = facts(shared.ours());

    const TPrivateTempFolder folder = GF_OpenPrivateTempFolder(shared.base(), kName);
    EXPECT_TRUE(folder.refusal.contains(shared.ours())) << folder.refusal.toStdString();
    EXPECT_TRUE(folder.refusal.contains(QLatin1String(row.reason))) << folder.refusal.toStdString();
    EXPECT_TRUE(folder.path.startsWith(shared.ours() + u'-')) << folder.path.toStdString();
    expectPrivateFolderOfOurs(folder.path);
    // Writing into the folder handed out stays inside it.
    QFile doc(folder.path + "doc.pdf");
    ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
    doc.close();
    EXPECT_TRUE(QDir(target.path()).isEmpty()) << "nothing reaches where the link points";
    const FolderFacts after = facts(shared.ours());
    EXPECT_EQ(after.owner, planted.owner);
    EXPECT_EQ(after.mode, planted.mode) << "the other account's thing is not changed";

    QString reason;
    EXPECT_FALSE(GF_EnsurePrivateFolder(shared.ours(), &reason));
    EXPECT_TRUE(reason.contains(QLatin1String(row.reason))) << reason.toStdString();
  }
}

// Two accounts on one machine, both using the shared temporary folder: each gets a folder of
// its own that the other cannot enter, whichever came first; and a link the other account
// plants under our name sends nothing of ours its way.
TEST(PrivateTempFolder, TwoAccountsEachKeepTheirOwn) {
  const std::optional<testsupport::OrdinaryUser> user = testsupport::ordinaryUser();
  ASSERT_TRUE(user.has_value());
  if (!user->switchUser) GTEST_SKIP() << "a second account needs root";
  const QString probe = qEnvironmentVariable("MORVANE_BUILD_DIR") + "/tests/standins/private_temp_probe";
  ASSERT_TRUE(QFileInfo(probe).isExecutable()) << probe.toStdString();
  auto runAs = [&](const QString& program, const QStringList& arguments) {
    QProcess p;
    testsupport::startAs(p, *user, program, arguments);
    EXPECT_TRUE(p.waitForFinished(30000));
    return std::make_pair(p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                          QString::fromLocal8Bit(p.readAllStandardOutput()).split(u'\n'));
  };
  const QString theirs = QStringLiteral("%1-%2/").arg(kName).arg(user->uid);

  SharedTemp shared;
  // The other account first, then us.
  const auto [code, lines] = runAs(probe, {shared.base(), kName});
  ASSERT_EQ(code, 0);
  EXPECT_EQ(lines.value(0), shared.base() + theirs);
  EXPECT_EQ(lines.value(1), QString());
  const FolderFacts other = facts(shared.base() + theirs);
  EXPECT_EQ(other.owner, user->uid);
  EXPECT_EQ(other.mode, mode_t(0700));

  const TPrivateTempFolder ours = GF_OpenPrivateTempFolder(shared.base(), kName);
  EXPECT_EQ(ours.path, shared.ours() + u'/');
  EXPECT_EQ(ours.refusal, QString());
  expectPrivateFolderOfOurs(ours.path);
  // The other account can neither look in nor write into ours.
  EXPECT_NE(runAs("ls", {ours.path}).first, 0);
  EXPECT_NE(runAs("touch", {ours.path + "planted"}).first, 0);
  EXPECT_FALSE(QFileInfo::exists(ours.path + "planted"));

  // In a fresh shared folder the other account plants a link under our name, to a folder of
  // its own, before we come.
  SharedTemp next;
  const QString trap = next.base() + "trap";
  ASSERT_EQ(runAs("mkdir", {"-m", "0777", trap}).first, 0);
  ASSERT_EQ(runAs("ln", {"-s", trap, next.ours()}).first, 0);
  const TPrivateTempFolder refused = GF_OpenPrivateTempFolder(next.base(), kName);
  EXPECT_TRUE(refused.refusal.contains("is a link")) << refused.refusal.toStdString();
  expectPrivateFolderOfOurs(refused.path);
  EXPECT_NE(QFileInfo(refused.path).canonicalFilePath(), QFileInfo(trap).canonicalFilePath());
  EXPECT_TRUE(QDir(trap).isEmpty());
  // And the other account's own folder name in that place is still free for it.
  const auto [code2, lines2] = runAs(probe, {next.base(), kName});
  EXPECT_EQ(code2, 0);
  EXPECT_EQ(lines2.value(0), next.base() + theirs);
}

}  // namespace
