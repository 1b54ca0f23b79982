// What only the real system can show: children tied to our life, modes of what we
// create, advisory locks, the version record of a file, and local-pipe peers.
#include "platform/os/exe_version_record.h"
#include "platform/os/folder_path.h"
#include "platform/os/local_pipe_peer.h"
#include "platform/os/platform_os.h"
#include "platform/os/platform_os_linux.h"
#include "tests/platform/os/eventually.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using platformtest::eventually;

// Checks the Linux platform layer against the real kernel: file modes, process trees, flock state,
// embedded version records and local-pipe peers. Fixture tests share a temporary directory
// published in MORVANE_HOME, so the paths that os computes land below it, and a list of pids they
// started. SetUp must publish the variable before a test asks for a path; TearDown kills the
// listed processes before the directory is deleted along with the fixture. Children are mostly
// long sleeps, so they are still alive when examined. The tests with a peer of another user work
// without the fixture and skip themselves unless run as root.
class LinuxPlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    qputenv("MORVANE_HOME", home.path().toLocal8Bit());
  }
  void TearDown() override {
    // The result is ignored because some listed processes have already ended, such as the probe
    // that TiedChildEndsWhenItsParentIsKilled kills itself.
    for (qint64 pid : started) os.killProcess(pid, nullptr);
    qunsetenv("MORVANE_HOME");
  }
  mode_t modeOf(const QString& path) {
    struct stat st;
    // lstat does not follow a link, so a link would report its own mode and not its target's. A
    // path that cannot be examined gives 0.
    if (lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    // Drops the file type bits and keeps the permissions with setuid, setgid and sticky: 0100644
    // becomes 0644.
    return st.st_mode & 07777;
  }

  // Declared first, so it is destroyed last, after os.
  QTemporaryDir home;
  // Constructed before SetUp sets MORVANE_HOME, so the tests hold only if the root is looked up
  // when asked for and not in the constructor.
  LinuxPlatformOS os;
  // A test adds a pid as soon as it knows it, so a later ASSERT that leaves the test early still
  // gets the process killed.
  QList<qint64> started;
};

// One trailing slash, added only when missing; an empty path names no folder and must not
// become the root a file name would then be written under.
TEST(FolderPath, WithSlashAddsOneSlashAndLeavesEmptyAlone) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {{"", ""}, {"/", "/"}, {"/home/u", "/home/u/"}, {"/home/u/", "/home/u/"}, {"rel", "rel/"}};
  for (const auto& c : cases)
    EXPECT_EQ(MorvanePath::withSlash(QString::fromLatin1(c.path)), QString::fromLatin1(c.expected)) << c.path;
}

TEST_F(LinuxPlatform, EverythingLivesBelowTheHomeRoot) {
  const QString root = QFileInfo(home.path()).canonicalFilePath() + "/";
  // cleanPath drops a trailing slash if there is one, so exactly one is appended.
  EXPECT_EQ(os.homeRoot(), QDir::cleanPath(home.path()) + "/");
  for (const QString& folder : {os.programDataFolder(), os.userDataFolder(), os.logsFolder(),
                                os.folder(PlatformFolder::Temp), os.folder(PlatformFolder::Desktop)}) {
    // The root ends in a slash, so a sibling that merely shares the beginning of the name, such as
    // /tmp/ab beside /tmp/a/, does not pass.
    EXPECT_TRUE(folder.startsWith(os.homeRoot())) << folder.toStdString();
  }
  EXPECT_TRUE(os.localPipePath("remotepipeservice").startsWith(os.homeRoot()));
  Q_UNUSED(root);
}

TEST_F(LinuxPlatform, CreatedFoldersGetTheAskedModeButNeverWritableByOthers) {
  const struct {
    uint32_t asked;
    // The asked mode without the write bit of others (0002): 0777 becomes 0775, where the group
    // keeps its write bit. The other three modes lack that bit and come out unchanged.
    mode_t expected;
  } cases[] = {{0700, 0700}, {0755, 0755}, {0777, 0775}, {0750, 0750}};
  // Under this mask a plain mkdir with 0755 would give 0700.
  const mode_t oldMask = umask(0077);  // the umask must not change what we asked for
  int n = 0;
  for (const auto& c : cases) {
    // A fresh number for each case, so that the case folder, a and b are all missing and have to
    // be created.
    const QString path = home.path() + QStringLiteral("/case%1/a/b").arg(n++);
    ASSERT_TRUE(os.ensureFolder(path, c.asked));
    EXPECT_EQ(modeOf(path), c.expected) << std::oct << c.asked;
    EXPECT_EQ(modeOf(QFileInfo(path).path()), c.expected) << "missing parents get the same mode";
  }
  // The umask belongs to the whole process, so later tests would inherit 0077.
  umask(oldMask);
}

TEST_F(LinuxPlatform, EnsureFolderRefusesAFileInThePath) {
  QFile file(home.path() + "/plain");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // A regular file stands where a folder is needed, so nothing can be created below it and the
  // call has to report that.
  EXPECT_FALSE(os.ensureFolder(home.path() + "/plain/sub", 0700));
}

TEST_F(LinuxPlatform, RestrictToOwnerRemovesWriteOfOthersAndSkipsLinks) {
  const QString file = home.path() + "/f";
  const QString dir = home.path() + "/d";
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  // Set explicitly because the mode of a newly created file depends on the umask, while chmod
  // ignores it.
  chmod(QFile::encodeName(file).constData(), 0666);
  ASSERT_TRUE(QDir().mkdir(dir));
  chmod(QFile::encodeName(dir).constData(), 0777);
  EXPECT_TRUE(os.restrictToOwner(file));
  EXPECT_TRUE(os.restrictToOwner(dir));
  // Group and others lose their write bit (0022) but keep reading: 0666 becomes 0644, and the
  // folder's 0777 becomes 0755.
  EXPECT_EQ(modeOf(file), mode_t(0644));
  EXPECT_EQ(modeOf(dir), mode_t(0755));
  ASSERT_TRUE(QFile::link(file, home.path() + "/link"));
  // The link points to an existing file that was accepted a moment ago, so the refusal comes from
  // its being a link and not from a missing target.
  EXPECT_FALSE(os.restrictToOwner(home.path() + "/link"));
}

TEST_F(LinuxPlatform, PrivateMeansOwnerOnly) {
  const QString dir = home.path() + "/private";
  ASSERT_TRUE(os.ensureFolder(dir, 0755));
  const QString file = dir + "/data.db";
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  chmod(QFile::encodeName(file).constData(), 0666);
  EXPECT_TRUE(os.makePrivate(dir));
  EXPECT_TRUE(os.makePrivate(file));
  // The folder keeps the owner's execute bit, without which its entries could not be reached; the
  // file gets only read and write.
  EXPECT_EQ(modeOf(dir), mode_t(0700));
  EXPECT_EQ(modeOf(file), mode_t(0600));
  // Nothing in this test created that folder, so asking for a pipe path must itself put it on disk
  // with this mode. A missing folder would read as 0.
  EXPECT_EQ(modeOf(QFileInfo(os.localPipePath("x")).path()), mode_t(0700)) << "the pipe folder is private";
}

TEST_F(LinuxPlatform, MachineIdBelowRootIsCreatedOnceForTheOwnerOnly) {
  // This call has to come first: it creates the file that the next lines examine.
  const QString id = os.machineId();
  const QString file = os.homeRoot() + "machine-id";
  ASSERT_TRUE(QFileInfo::exists(file));
  EXPECT_EQ(modeOf(file), mode_t(0600));
  // A new instance shares no memory with os, so an equal id has to come from the file.
  EXPECT_EQ(LinuxPlatformOS().machineId(), id);
}

// Three processes are involved: this test starts the probe, and the probe starts a sleep tied to
// itself and writes the sleep's pid to pidFile. Only the probe is killed, so the sleep can vanish
// within the waiting time only through the tie.
TEST_F(LinuxPlatform, TiedChildEndsWhenItsParentIsKilled) {
  const QString pidFile = home.path() + "/child.pid";
  PlatformSpawnRequest request;
  request.program = SPAWN_PROBE;
  request.arguments = {pidFile};
  const PlatformSpawnResult probe = os.spawn(request);
  ASSERT_TRUE(probe.ok()) << probe.errorText.toStdString();
  started << probe.pid;
  // The probe writes under a temporary name and renames the file, so once it exists it holds the
  // complete number.
  ASSERT_TRUE(eventually([&] { return QFileInfo::exists(pidFile); }));
  QFile f(pidFile);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const qint64 grandchild = f.readAll().toLongLong();
  // toLongLong gives 0 for text that is not a number, so this also catches an unreadable pid.
  ASSERT_GT(grandchild, 0);
  // Listed as well, so that TearDown ends it if the tie does not work.
  started << grandchild;
  EXPECT_TRUE(os.processExists(grandchild));
  ASSERT_TRUE(os.killProcess(probe.pid, nullptr));
  // The sleep ends a moment after the probe, hence the polling.
  EXPECT_TRUE(eventually([&] { return !os.processExists(grandchild); }));
}

// Linux sends a parent-death signal when the thread that forked ends, even if its process lives
// on. A child tied that way to a short-lived thread would die with it, which this test rules out.
TEST_F(LinuxPlatform, ChildOutlivesTheThreadThatStartedIt) {
  qint64 pid = 0;
  std::thread([&] {
    PlatformSpawnRequest request;
    request.program = "/bin/sleep";
    request.arguments = {"30"};
    // Written by the other thread and read only after join(), so it needs no lock; by then that
    // thread is certainly gone.
    pid = os.spawn(request).pid;
  }).join();
  ASSERT_GT(pid, 0);
  started << pid;
  int code = 0;
  // False means the child was still running when the time was up. The 300 ms give a wrongly
  // delivered signal time to show.
  EXPECT_FALSE(os.waitForChild(pid, 300, &code)) << "ended with " << code;
  EXPECT_TRUE(os.processExists(pid));
}

TEST_F(LinuxPlatform, RunAndWaitReportsExitCodeOrStillRunning) {
  PlatformSpawnRequest quick;
  quick.program = "/bin/sh";
  quick.arguments = {"-c", "exit 3"};
  const PlatformRunResult done = os.runAndWait(quick, -1);
  EXPECT_TRUE(done.started);
  EXPECT_TRUE(done.finished);
  EXPECT_EQ(done.exitCode, 3);

  PlatformSpawnRequest slow;
  slow.program = "/bin/sleep";
  slow.arguments = {"30"};
  // 100 ms is far less than the 30 s sleep, so the wait has to give up: started is true and
  // finished false.
  const PlatformRunResult running = os.runAndWait(slow, 100);
  EXPECT_TRUE(running.started);
  EXPECT_FALSE(running.finished);
}

// The argument after the script becomes $0, so "$@" holds the last three. printf repeats its
// format for each of them, which puts one bar after every argument: "a b" stays in one piece,
// $HOME is not expanded and the quotes around q survive.
TEST_F(LinuxPlatform, ArgumentsReachTheChildUnsplit) {
  const PlatformRunResult result =
      os.runCaptured("/bin/sh", {"-c", "printf '%s|' \"$@\"", "sh", "a b", "$HOME", "'q'"}, 10000);
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.output, QByteArray("a b|$HOME|'q'|"));
}

TEST_F(LinuxPlatform, SessionIdTravelsInTheEnvironment) {
  const QString out = home.path() + "/session.txt";
  PlatformSpawnRequest request;
  request.program = "/bin/sh";
  // The first argument after the script is its $0, so the output path reaches the redirection
  // without being pasted into the script text. printf %s adds no newline, which lets the content
  // be compared exactly.
  request.arguments = {"-c", "printf %s \"$MORVANE_SESSION_ID\" > \"$0\"", out};
  request.sessionId = 12;
  // The file is complete only once the shell has finished, so the wait comes before reading.
  ASSERT_TRUE(os.runAndWait(request, -1).finished);
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("12"));
}

// Installations are told apart by their data root; a child reports the root it was started
// with, written as homeRoot() writes this process's own, so the two compare as they should.
TEST_F(LinuxPlatform, ProcessesTellTheDataRootTheyRunUnder) {
  const QString ours = os.homeRoot();
  ASSERT_FALSE(ours.isEmpty());
  const struct {
    const char* name;
    const char* root;  // nullptr: inherited from this process
    // In the form homeRoot() uses: "/srv//second/./home/" loses the doubled slash and the dot step
    // and becomes "/srv/second/home/". A relative root is resolved against the child's working
    // directory, and an empty one stays empty and does not turn into "/".
    QString expected;
  } cases[] = {
      {"inherited", nullptr, ours},
      {"another, written loosely", "/srv//second/./home/", "/srv/second/home/"},
      {"relative to the folder it starts in", "second", QFileInfo(home.path()).canonicalFilePath() + "/second/"},
      {"set but empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlatformSpawnRequest request;
    request.program = "/bin/sleep";
    request.arguments = {"30"};
    // Gives the relative case a known base. Linux reports a process's working directory with links
    // resolved, which is why that case expects the canonical path.
    request.workingDirectory = home.path();
    // A null root leaves the inherited variable alone, while "" sets it to an empty value; the two
    // cases expect different answers.
    if (c.root) request.extraEnvironment.insert("MORVANE_HOME", QString::fromUtf8(c.root));
    const PlatformSpawnResult child = os.spawn(request);
    ASSERT_TRUE(child.ok()) << child.errorText.toStdString();
    started << child.pid;
    PlatformProcessInfo info;
    // Read once it runs its own program: until then it is a copy of this process.
    ASSERT_TRUE(eventually([&] { return os.processInfo(child.pid, &info) && !info.forkedCopy; }));
    EXPECT_EQ(info.homeRoot, c.expected);
  }
}

// Between fork and exec a child looks like its parent in every way but this one.
TEST_F(LinuxPlatform, ForkedCopyIsToldFromAStartedProgram) {
  // Forked directly and never followed by an exec, so the child stays a copy for as long as it is
  // needed. It only pauses until it is killed, and _exit would keep it from running the rest of
  // the tests.
  const pid_t copy = ::fork();
  if (copy == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(copy, 0);
  PlatformProcessInfo info;
  // Kept in a variable and asserted only after the kill and waitpid, because a failing ASSERT here
  // would leave the paused child behind.
  const bool read = os.processInfo(copy, &info);
  ::kill(copy, SIGKILL);
  ::waitpid(copy, nullptr, 0);
  ASSERT_TRUE(read);
  EXPECT_TRUE(info.forkedCopy);
  // The copy reports the same program path as this process, so the path alone cannot tell them
  // apart.
  EXPECT_EQ(info.exePath, os.currentExePath());

  PlatformProcessInfo self;
  ASSERT_TRUE(os.processInfo(os.currentPid(), &self));
  EXPECT_FALSE(self.forkedCopy);
  PlatformSpawnRequest request;
  request.program = "/bin/sleep";
  request.arguments = {"30"};
  const PlatformSpawnResult child = os.spawn(request);
  ASSERT_TRUE(child.ok());
  started << child.pid;
  // Right after spawn() the child may still be the copy, so the name and the flag are polled until
  // both fit the started program.
  EXPECT_TRUE(eventually([&] { return os.processInfo(child.pid, &info) && info.exeName == "sleep" && !info.forkedCopy; }));
}

TEST_F(LinuxPlatform, StartAsAnotherUserNeedsRoot) {
  PlatformSpawnRequest request;
  request.program = "/bin/true";
  request.runAsUser = "nobody";
  const PlatformSpawnResult result = os.spawn(request);
  // The expected outcome depends on who runs the test: root can switch to another user, anyone
  // else gets EPERM.
  if (geteuid() == 0) {
    ASSERT_TRUE(result.ok());
    started << result.pid;
  } else {
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.errorCode, EPERM);
  }
  request.runAsUser = "no-such-user-here";
  // An unknown name has to fail for root too, since there is no user to switch to.
  EXPECT_FALSE(os.spawn(request).ok());
  request.runAsUser = os.currentUserName();  // ourselves: no switch needed
  const PlatformSpawnResult self = os.spawn(request);
  EXPECT_TRUE(self.ok());
  started << self.pid;
}

TEST_F(LinuxPlatform, FileLockSeesSharedAndExclusiveHolders) {
  const QString path = home.path() + "/locked.bin";
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("data");
  f.close();
  // A file that does not exist is reported apart from one that nobody has locked.
  EXPECT_EQ(os.fileLock(home.path() + "/missing"), PlatformFileLock::Missing);
  EXPECT_EQ(os.fileLock(path), PlatformFileLock::None);
  const struct {
    int operation;
    PlatformFileLock expected;
  } cases[] = {{LOCK_SH, PlatformFileLock::Shared}, {LOCK_EX, PlatformFileLock::Exclusive}};
  for (const auto& c : cases) {
    // flock belongs to the open file description, so a lock taken through this descriptor
    // conflicts with another open of the file even within the same process. Read-only access is
    // enough for both kinds of lock.
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, c.operation), 0);
    EXPECT_EQ(os.fileLock(path), c.expected) << c.operation;
    // Closing the only descriptor releases the lock, so the next case starts from an unlocked
    // file.
    close(fd);
    EXPECT_EQ(os.fileLock(path), PlatformFileLock::None);
  }
}

TEST_F(LinuxPlatform, RunningProgramCountsAsSharedUse) {
  // A private copy, because other processes may be running /bin/sleep itself and would blur the
  // result.
  const QString copy = home.path() + "/sleeper";
  ASSERT_TRUE(QFile::copy("/bin/sleep", copy));
  EXPECT_EQ(os.fileLock(copy), PlatformFileLock::None);
  PlatformSpawnRequest request;
  request.program = copy;
  request.arguments = {"30"};
  const PlatformSpawnResult result = os.spawn(request);
  ASSERT_TRUE(result.ok());
  started << result.pid;
  // Nobody took a flock on the copy; being executed is its only use.
  EXPECT_EQ(os.fileLock(copy), PlatformFileLock::Shared);
}

TEST(ExeVersionRecord, ParsesRecordsAndRejectsBrokenOnes) {
  // Joined from pieces at run time, so no single literal here holds a complete marker.
  // AReaderCarriesNoRecordOfItsOwn reads this very program and expects no record in it.
  const QByteArray open = QByteArray("\x01") + "MRV-EXE-VERSION" + "\x02";
  const QByteArray close = QByteArray("\x01") + "MRV-EXE-VERSION-END" + "\x02";
  const struct {
    QByteArray bytes;
    bool valid;
    int major, minor, release, build, productMinor;
    const char* original;
  } cases[] = {
      {"junk" + open + "FileVersion=4.7.2.8\nProductVersion=4.6.0.1\nOriginalFileName=MorvaneRemoteIV.exe\n" + close +
           "tail",
       true, 4, 7, 2, 8, 6, "MorvaneRemoteIV.exe"},
      {open + "FileVersion=1.0.0.3\nOriginalFileName=x.exe\n" + close, true, 1, 0, 0, 3, 0, "x.exe"},
      {open + "FileVersion=4.7\n" + close, false, 0, 0, 0, 0, 0, ""},
      {open + "FileVersion=4.7.2.8\n", false, 0, 0, 0, 0, 0, ""},
      {"no record at all", false, 0, 0, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    const PlatformExeVersion v = parseExeVersionRecord(c.bytes);
    EXPECT_EQ(v.valid, c.valid) << c.bytes.toStdString();
    // For a rejected record only the valid flag counts, so the remaining fields are not compared.
    if (!c.valid) continue;
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.release, c.release);
    EXPECT_EQ(v.build, c.build);
    EXPECT_EQ(v.productMinor, c.productMinor);
    EXPECT_EQ(v.strings.value("OriginalFileName"), QString(c.original));
  }
}

// A program that carries another program (as the main program carries its helpers) holds that
// program's record in its file too; it is not the carrier's own.
TEST(ExeVersionRecord, ARecordCarriedInsideAProgramIsNotItsOwn) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray record = QByteArray("\x01") + "MRV-EXE-VERSION" + "\x02" +
                            "FileVersion=4.6.0.1\nOriginalFileName=mrfgpb.exe\n" + "\x01" +
                            "MRV-EXE-VERSION-END" + "\x02";
  // The running test program serves as a real executable that has no record of its own.
  QFile self(QFile::symLinkTarget("/proc/self/exe"));
  ASSERT_TRUE(self.open(QIODevice::ReadOnly));
  const struct {
    const char* what;
    // Both cases contain the same complete record; only what stands before it differs. Behind a
    // program it must not count, while in plain data it is found between other bytes.
    QByteArray bytes;
    bool valid;
  } cases[] = {{"a program without a record carrying one", self.readAll() + record, false},
               {"a file that is not a program", "data " + record + " more", true}};
  for (const auto& c : cases) {
    QFile file(dir.path() + "/file");
    // The same name is used again, and the second content is much shorter, so leftovers of the
    // first would spoil it.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.bytes);
    file.close();
    const PlatformExeVersion v = readExeVersionRecord(file.fileName());
    EXPECT_EQ(v.valid, c.valid) << c.what;
    if (c.valid) {
      EXPECT_EQ(v.strings.value("OriginalFileName"), "mrfgpb.exe") << c.what;
    }
  }
}

// The first case of the test above builds on this: its carrier must have no record, or valid could
// be true for another reason.
TEST(ExeVersionRecord, AReaderCarriesNoRecordOfItsOwn) {
  // This test program links the record reader but declares no record.
  EXPECT_FALSE(readExeVersionRecord(QFile::symLinkTarget("/proc/self/exe")).valid);
}

TEST_F(LinuxPlatform, LocalPipeAcceptsOwnUserAndKnowsThePeer) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  QLocalServer server;
  ASSERT_TRUE(listenOnLocalPipe(&server, "\\\\.\\pipe\\testpipe"));
  EXPECT_EQ(server.fullServerName(), os.localPipePath("testpipe"));
  EXPECT_EQ(modeOf(server.fullServerName()) & 0077, mode_t(0)) << "socket open to others";
  QLocalSocket client;
  client.connectToServer(server.fullServerName());
  // Both ends live in this thread. A connection completes as soon as the listening socket queues
  // it, so the client can wait before the server accepts.
  ASSERT_TRUE(client.waitForConnected(5000));
  ASSERT_TRUE(server.waitForNewConnection(5000));
  QLocalSocket* peer = server.nextPendingConnection();
  ASSERT_NE(peer, nullptr);
  // The start values differ from what is expected in an ordinary run, so a call that fills in
  // nothing is noticed.
  uint32_t uid = 99;
  qint64 pid = 0;
  ASSERT_TRUE(localPipePeerCredentials(peer, &uid, &pid));
  EXPECT_EQ(uid, uint32_t(getuid()));
  // Client and server are the same process here, so the peer's pid is our own.
  EXPECT_EQ(pid, qint64(getpid()));
  EXPECT_TRUE(localPipePeerIsTrusted(peer));
  EXPECT_TRUE(localPipePeerIsTrusted(&client)) << "the client trusts a server of its own user";

  QLocalSocket viaName;
  QString error;
  EXPECT_TRUE(connectToLocalPipe(&viaName, "testpipe", 5000, &error)) << error.toStdString();
  EXPECT_EQ(viaName.state(), QLocalSocket::ConnectedState);
}

// The pipe folder is used only when it is a real folder of ours closed to everybody else;
// anything else at its path (another user may have made it first) is refused, and so is
// listening and connecting there.
TEST_F(LinuxPlatform, PipeFolderThatIsNotPrivatelyOursIsRefused) {
  const QString run = home.path() + "/run";
  const QString elsewhere = home.path() + "/elsewhere";
  struct Case {
    const char* name;
    std::function<bool()> prepare;
    // Marks a case whose preparation needs chown to another user.
    bool rootOnly;
  };
  const Case cases[] = {
      {"a link to a private folder",
       [&] { return os.ensureFolder(elsewhere, 0700) && QFile::link(elsewhere, run); }, false},
      {"a folder open to others", [&] { return QDir().mkdir(run) && chmod(QFile::encodeName(run), 0755) == 0; },
       false},
      {"a folder open to the group", [&] { return QDir().mkdir(run) && chmod(QFile::encodeName(run), 0770) == 0; },
       false},
      {"a folder of another user",
       [&] {
         const struct passwd* nobody = getpwnam("nobody");
         // Yields false when the system has no such user or a step fails, which the ASSERT on
         // prepare() reports as a failed setup.
         return nobody && QDir().mkdir(run) && chmod(QFile::encodeName(run), 0700) == 0 &&
                chown(QFile::encodeName(run), nobody->pw_uid, nobody->pw_gid) == 0;
       },
       true},
  };
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove() deletes a link itself, and removeRecursively() deletes a real folder. The link has
    // to go first, or the second call would work through it on the folder behind.
    QFile::remove(run);
    QDir(run).removeRecursively();
    QDir(elsewhere).removeRecursively();
    if (c.rootOnly && geteuid() != 0) continue;  // only root can give a folder away
    ASSERT_TRUE(c.prepare());
    // An empty path is how a refused folder shows, and listening and connecting must fail along
    // with it.
    EXPECT_TRUE(os.localPipePath("testpipe").isEmpty());
    QLocalServer server;
    EXPECT_FALSE(listenOnLocalPipe(&server, "testpipe"));
    QLocalSocket client;
    QString error;
    EXPECT_FALSE(connectToLocalPipe(&client, "testpipe", 1000, &error));
    EXPECT_FALSE(error.isEmpty());
  }
  QFile::remove(run);
  QDir(run).removeRecursively();
  EXPECT_FALSE(os.localPipePath("testpipe").isEmpty()) << "a fresh folder is made private and used";
}

}  // namespace

namespace {

// Run as root, a client started as "nobody" is another user: the peer check must
// refuse it even when the socket itself is open to everybody.
TEST(LocalPipePeer, AnotherUserIsNotTrusted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a client as another user";
  QTemporaryDir dir(QDir::tempPath() + "/peer-XXXXXX");
  ASSERT_TRUE(dir.isValid());
  // QTemporaryDir creates its folder for the owner only, so the other user could not even reach
  // the socket inside.
  chmod(QFile::encodeName(dir.path()).constData(), 0755);
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  QLocalServer server;
  // Opens the socket to everybody, which leaves the peer check as the only thing that can turn
  // this client down.
  server.setSocketOptions(QLocalServer::WorldAccessOption);
  ASSERT_TRUE(server.listen(dir.path() + "/open.sock"));
  LinuxPlatformOS os;
  PlatformSpawnRequest request;
  request.program = PIPE_CLIENT_PROBE;
  request.arguments = {server.fullServerName()};
  request.runAsUser = "nobody";
  // A folder that the other user can enter, unlike possibly the one this test runs in.
  request.workingDirectory = "/";
  const PlatformSpawnResult client = os.spawn(request);
  ASSERT_TRUE(client.ok()) << client.errorText.toStdString();
  ASSERT_TRUE(server.waitForNewConnection(10000));
  QLocalSocket* peer = server.nextPendingConnection();
  ASSERT_NE(peer, nullptr);
  // Starts as root's uid, which differs from the expected one, so an untouched value fails the
  // comparison.
  uint32_t uid = 0;
  ASSERT_TRUE(localPipePeerCredentials(peer, &uid, nullptr));
  const struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  EXPECT_EQ(uid, uint32_t(nobody->pw_uid));
  EXPECT_FALSE(localPipePeerIsTrusted(peer));
  // The client waits for this close before it ends, so it must come before waitForChild().
  peer->abort();
  int code = -1;
  EXPECT_TRUE(os.waitForChild(client.pid, 10000, &code));
  EXPECT_EQ(code, 0) << "the client did not see the connection closed";
}

}  // namespace

namespace {

// Run as root, a server started as "nobody" is another user: a client must not trust it,
// whatever the socket's rights.
TEST(LocalPipePeer, ServerOfAnotherUserIsNotTrustedByTheClient) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a server as another user (CI runs as root)";
  QTemporaryDir dir(QDir::tempPath() + "/peer-XXXXXX");
  ASSERT_TRUE(dir.isValid());
  const struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // The server runs as the other user and has to create its socket in this folder, so the folder
  // is given to that user.
  ASSERT_EQ(chown(QFile::encodeName(dir.path()).constData(), nobody->pw_uid, nobody->pw_gid), 0);
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  const QString path = dir.path() + "/server.sock";
  QProcess server;
  // setpriv changes user and group, clears the extra groups and then runs the probe in its own
  // place, so the process watched here is the server itself.
  server.setProgram("setpriv");
  server.setArguments({QStringLiteral("--reuid=%1").arg(nobody->pw_uid), QStringLiteral("--regid=%1").arg(nobody->pw_gid),
                       "--clear-groups", "--", PIPE_SERVER_PROBE, path});
  server.start();
  ASSERT_TRUE(server.waitForStarted(10000));
  // The probe's first output is the sign that it is listening; connecting earlier could fail.
  ASSERT_TRUE(server.waitForReadyRead(10000)) << "the server did not start listening";
  QLocalSocket client;
  client.connectToServer(path);
  ASSERT_TRUE(client.waitForConnected(10000));
  uint32_t uid = 0;
  // Asked from the client's side, so the credentials are those of the server.
  ASSERT_TRUE(localPipePeerCredentials(&client, &uid, nullptr));
  EXPECT_EQ(uid, uint32_t(nobody->pw_uid));
  EXPECT_FALSE(localPipePeerIsTrusted(&client));
  // Ends the connection so that the server can finish before its exit code is read.
  client.abort();
  EXPECT_TRUE(server.waitForFinished(15000));
  EXPECT_EQ(server.exitCode(), 0);
}

}  // namespace
