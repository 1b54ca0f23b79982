/*
 * Answers questions about a Linux machine and acts on it, using /proc, the passwd database,
 * environment variables and plain system calls. A root folder given in MORVANE_HOME moves the
 * data, user and pipe folders below it and also keeps services away from systemd. A start is
 * prepared in full on the calling thread, then handed to one lasting thread that forks, reports
 * the outcome back and later collects exit codes for the waiting calls to poll. Services either go
 * to systemd or live as an INI file plus a pid file, which are read again on each query, so no
 * service state is held in memory.
 */
#include "platform/os/platform_os_linux.h"

#include "platform/os/exe_version_record.h"
#include "platform/os/platform_desktop.h"
#include "platform/os/systemd_services.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>

#include "platform/os/x11_session.h"
#include "platform/os/folder_path.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sys/types.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

// The C library's environment block of this process. prepare() copies it for a child, leaving out
// the names that the request sets itself.
extern char** environ;

namespace {

// Ends in a slash because it is appended to folders that end in one, and more names are appended
// after it.
constexpr const char* kProductFolder = "MorvaneRemote/";
// prepare() puts this into a child's environment and sessionOfProcess() reads it back from /proc,
// so processes already running under another name for it would lose their session.
constexpr const char* kSessionEnv = "MORVANE_SESSION_ID";
// Read from our own environment and also from that of other processes, which tells which data root
// each one works with.
constexpr const char* kHomeEnv = "MORVANE_HOME";

using MorvanePath::withSlash;

// An unset variable and one set to nothing both give an empty string, and the callers treat the
// two alike.
QString envText(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

// An unreadable file gives an empty array, the same as an empty file. Files below /proc report a
// size of 0, so the content is read to its end and not by size.
QByteArray readSmallFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// Empty when the user is unknown, and also when the entry does not fit the buffer. The strings in
// the entry point into that buffer, so the path is copied before returning.
QString passwdHome(const QString& user) {
  const QByteArray name = user.toLocal8Bit();
  struct passwd pw;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwnam_r(name.constData(), &pw, buffer, sizeof buffer, &found) != 0 || !found) return {};
  return QString::fromLocal8Bit(found->pw_dir);
}

// Empty for a uid without a passwd entry, which is common in containers; currentUserName() has a
// fallback for that case.
QString nameOfUid(uid_t uid) {
  struct passwd pw;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) != 0 || !found) return {};
  return QString::fromLocal8Bit(found->pw_name);
}

// One variable of a process's starting environment (the block /proc shows); null when it is
// not there.
QByteArray environmentValue(const QByteArray& environment, const char* name) {
  // The '=' belongs to the key, so that a search for MORVANE_HOME does not match an entry such as
  // MORVANE_HOME_OLD=/x.
  const QByteArray key = QByteArray(name) + '=';
  for (const QByteArray& entry : environment.split('\0'))
    if (entry.startsWith(key)) return entry.mid(key.size());
  return {};
}

// A data root written the way homeRoot() writes it; a relative one counts from `base`, the
// process's working folder.
QString normalisedHomeRoot(const QString& root, const QString& base) {
  // No root must stay empty, since an empty path would otherwise turn into `base` itself and look
  // like a configured root. For example "srv/../data" with base "/opt/x" becomes "/opt/x/data"
  // before the closing slash is seen to.
  if (root.isEmpty()) return {};
  const QString absolute = QDir::isAbsolutePath(root) ? root : QDir(base).absoluteFilePath(root);
  return withSlash(QDir::cleanPath(absolute));
}

// The session a process belongs to: the session we gave it when we started it,
// else the kernel's audit login session; without either, 0 for root and 1 for
// everybody else (one console login, as on a machine without a session manager).
int sessionOfProcess(const QString& procDir, const QByteArray& environment, uint32_t uid) {
  // A missing or non-numeric variable leaves `ok` false, and a negative number is refused too;
  // both fall through to the audit session.
  bool ok = false;
  const int id = environmentValue(environment, kSessionEnv).toInt(&ok);
  if (ok && id >= 0) return id;
  // Parsed as 64 bits because a process without a login session shows 4294967295, the unsigned
  // form of -1, which would not fit an int and has to be told apart from a real session.
  const qint64 audit = QString::fromLatin1(readSmallFile(procDir + "/sessionid")).trimmed().toLongLong(&ok);
  if (ok && audit >= 0 && audit != 4294967295LL) return int(audit);
  return uid == 0 ? 0 : 1;
}

// The kernel marks a process that has forked and not yet started a program of its own
// (PF_FORKNOEXEC among the flags, the ninth field of /proc/<pid>/stat).
bool isForkedCopy(const QByteArray& stat) {
  constexpr unsigned long kForkNoExec = 0x40;
  // The short name in parentheses may hold blanks and parentheses: count after the last ')'.
  const qsizetype close = stat.lastIndexOf(')');
  // An empty text, as when the process ended before its stat file was read, has no ')' and counts
  // as not forked.
  if (close < 0) return false;
  // From "42 (a b) S 1 42 42 0 -1 4194368 ..." the list starts at S, so the flags are at index 6.
  // 4194368 is 0x400040, which contains the 0x40 bit, so this process is a forked copy.
  const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
  // state ppid pgrp session tty_nr tpgid flags ...
  if (fields.size() < 7) return false;
  bool ok = false;
  const unsigned long flags = fields.at(6).toULong(&ok);
  return ok && (flags & kForkNoExec) != 0;
}

// Reads several /proc files one after the other, so the result is no snapshot: a process may end
// in between. Only a missing status file makes the call fail; later gaps leave their fields empty
// or at the fallback. `*info` is written only on success.
bool readProcess(qint64 pid, PlatformProcessInfo* info) {
  const QString dir = QStringLiteral("/proc/%1").arg(pid);
  const QByteArray status = readSmallFile(dir + "/status");
  if (status.isEmpty()) return false;
  PlatformProcessInfo result;
  result.pid = pid;
  QString shortName;
  for (const QByteArray& line : status.split('\n')) {
    if (line.startsWith("PPid:")) {
      result.parentPid = line.mid(5).trimmed().toLongLong();
    } else if (line.startsWith("Uid:")) {
      // The line lists the real, effective, saved and file system uid, parted by tabs. "Uid: 1000
      // 0 0 0" gives 1000, the real user, even while a setuid program runs as root.
      result.uid = uint32_t(line.mid(4).trimmed().split('\t').value(0).toUInt());
    } else if (line.startsWith("Name:")) {
      shortName = QString::fromLocal8Bit(line.mid(5).trimmed());
    } else if (line.startsWith("State:")) {
      result.zombie = line.mid(6).trimmed().startsWith('Z');
    }
  }
  QString exe = QFile::symLinkTarget(dir + "/exe");
  // The kernel adds this ten-character suffix when the program file was removed or replaced while
  // running, as an update does. Without cutting it the name would no longer match the program.
  if (exe.endsWith(" (deleted)")) exe.chop(10);
  result.exePath = exe;
  if (!exe.isEmpty()) {
    result.exeName = QFileInfo(exe).fileName();
  } else {
    // Processes of other users hide their executable; the command line is still visible.
    const QByteArray cmdline = readSmallFile(dir + "/cmdline");
    // Arguments are separated by NUL bytes and the first one is the program as it was called.
    // Kernel threads have an empty command line and end up with the short name from the status
    // file.
    const QByteArray first = cmdline.left(cmdline.indexOf('\0'));
    result.exeName = first.isEmpty() ? shortName : QFileInfo(QString::fromLocal8Bit(first)).fileName();
  }
  // Readable for our own processes or as root. Otherwise it is empty, so the session comes from
  // the audit id or the uid, and the data root stays empty.
  const QByteArray environment = readSmallFile(dir + "/environ");
  result.sessionId = sessionOfProcess(dir, environment, result.uid);
  // Goes through the same normalising as homeRoot(), so the two texts can be compared directly.
  result.homeRoot = normalisedHomeRoot(QString::fromLocal8Bit(environmentValue(environment, kHomeEnv)),
                                       QFile::symLinkTarget(dir + "/cwd"));
  result.forkedCopy = isForkedCopy(readSmallFile(dir + "/stat"));
  *info = result;
  return true;
}

// ---------------------------------------------------------------------------
// Child processes. Children tied to us get a parent-death signal, and Linux
// sends it when the *thread* that forked them ends. So every fork happens on
// one thread that lives as long as the process: it takes start requests from a
// queue, and between requests reaps the tied children it started (every
// 50 ms) so their exit codes can be asked for and no zombie lingers.
// Lock: `m_mutex` guards the queue and the exit-code table.
// ---------------------------------------------------------------------------
struct PreparedSpawn {
  // This struct is filled completely before the fork, because the child of a threaded program may
  // not allocate memory or look up users. argv[0] holds the program as the caller wrote it, while
  // `path` holds the file that is really executed.
  std::vector<std::string> argv;
  std::vector<std::string> envp;
  std::string path;
  // Empty keeps the folder of this process, though prepare() fills in the program's own folder
  // when the request names none.
  std::string cwd;
  // True for a child that dies with this process and is reaped here; false for a detached one that
  // init adopts and whose exit code cannot be asked for.
  bool tie = true;
  // uid, gid and groups count only when this is set.
  bool switchUser = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// Learns the outcome through a pipe: a successful execve closes the child's write end, so the
// parent reads end of file, while a failure sends the errno value first. The call therefore blocks
// until the program has really started or failed.
PlatformSpawnResult forkAndExec(const PreparedSpawn& prepared) {
  PlatformSpawnResult result;
  std::vector<char*> argv;
  // The pointers refer to the strings in `prepared`, which has to stay alive and unchanged until
  // execve. The casts are there because execve takes non-const pointers, though it does not write
  // through them.
  for (const auto& a : prepared.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : prepared.envp) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* path = prepared.path.c_str();
  const char* cwd = prepared.cwd.empty() ? nullptr : prepared.cwd.c_str();

  int report[2];
  // Close-on-exec is what signals success: the write end disappears at the moment the new program
  // takes over. It also keeps the pipe out of programs started elsewhere in this process.
  if (pipe2(report, O_CLOEXEC) != 0) {
    result.errorCode = errno;
    result.errorText = QString::fromLocal8Bit(strerror(errno));
    return result;
  }
  // Taken before the fork so that the child can notice below that its parent has already gone.
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    result.errorCode = errno;
    result.errorText = QString::fromLocal8Bit(strerror(errno));
    close(report[0]);
    close(report[1]);
    return result;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    close(report[0]);
    // The signal mask survives fork and exec, so signals blocked on the forking thread would stay
    // blocked in the new program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    // Handlers are reset by execve, but an ignored signal stays ignored. A SIGPIPE ignored in this
    // process would otherwise be ignored by the started program as well.
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    sigaction(SIGCHLD, &dfl, nullptr);
    if (prepared.switchUser) {
      // Groups first, then the group, then the user: after setuid nothing else can change.
      // Before the parent-death signal, which a change of user would clear.
      if (setgroups(prepared.groups.size(), prepared.groups.data()) != 0 || setgid(prepared.gid) != 0 ||
          setuid(prepared.uid) != 0) {
        // errno is saved first, since the write may change it.
        int err = errno;
        (void)!write(report[1], &err, sizeof err);
        // _exit and not exit: the latter would run this process's exit handlers and flush its
        // copied output buffers a second time.
        _exit(127);
      }
    }
    if (prepared.tie) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // If the parent died between the fork and the prctl call, no death signal would follow any
      // more. A changed parent pid shows that case, and the child ends itself.
      if (getppid() != parent) _exit(127);
    } else {
      // A detached start: a new session, and a second fork so that init adopts it.
      setsid();
      // The second process is not a session leader, so it cannot pick up a controlling terminal by
      // opening one.
      const pid_t grandchild = fork();
      if (grandchild < 0) {
        int err = errno;
        // The parent reads eight bytes of pid and then four bytes of error for a detached start,
        // so a zero pid goes out before the error.
        qint64 none64 = 0;
        (void)!write(report[1], &none64, sizeof none64);
        (void)!write(report[1], &err, sizeof err);
        _exit(127);
      }
      if (grandchild > 0) {
        qint64 id = grandchild;
        (void)!write(report[1], &id, sizeof id);
        _exit(0);
      }
    }
    if (cwd && chdir(cwd) != 0) {
      int err = errno;  // a detached start reported its pid already; the error follows it
      (void)!write(report[1], &err, sizeof err);
      _exit(127);
    }
    execve(path, argv.data(), envp.data());
    int err = errno;
    (void)!write(report[1], &err, sizeof err);
    _exit(127);
  }
  // While this process held the write end open, the reads below would not see end of file and
  // would block for good.
  close(report[1]);
  qint64 startedPid = child;
  if (!prepared.tie) {
    qint64 id = 0;
    ssize_t got = 0;
    do {
      got = read(report[0], &id, sizeof id);
    } while (got < 0 && errno == EINTR);
    int status = 0;
    // Reaps the middle process, which ends right after reporting. The detached program itself is
    // not our child and needs no wait.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // No complete pid, or the zero sent after a failed second fork, is handled below as a failed
    // start.
    startedPid = got == ssize_t(sizeof id) ? id : 0;
  }
  int err = 0;
  ssize_t got = 0;
  do {
    // Zero bytes means execve succeeded. A full int is the child's errno: for a program file that
    // does not exist, ENOENT arrives here and becomes the result's error code.
    got = read(report[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == ssize_t(sizeof err) || startedPid <= 0) {
    // A tied child that failed never reaches the spawner's table of children, so it has to be
    // reaped here or it would remain a zombie.
    if (prepared.tie) {
      int status = 0;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }
    // ECHILD stands in when a start failed without any error being reported, since a failed result
    // needs a code other than 0.
    result.errorCode = err ? err : ECHILD;
    result.errorText = QString::fromLocal8Bit(strerror(result.errorCode));
    return result;
  }
  result.pid = startedPid;
  return result;
}

// Callers and the one thread meet in two condition variables: m_wake announces a queued job,
// m_done a finished one. A reaped pid moves from m_children to m_exitCodes under a single lock, so
// a lookup does not catch it between the two. Detached children appear in neither.
class ChildSpawner {
 public:
  static ChildSpawner& instance() {
    // Not destroyed at exit, because the detached thread goes on using the mutex and tables until
    // the process is gone.
    static ChildSpawner* spawner = new ChildSpawner();  // lives as long as the process
    return *spawner;
  }

  // Blocks until the start has succeeded or failed. It must not be called on the spawner thread
  // itself, which would then wait for a job that only it can run.
  PlatformSpawnResult spawn(PreparedSpawn prepared) {
    // Shared between caller and thread, so the job lives until both are done with it.
    auto job = std::make_shared<Job>();
    job->prepared = std::move(prepared);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_queue.push_back(job);
    }
    m_wake.notify_all();
    std::unique_lock<std::mutex> lock(m_mutex);
    // m_done wakes all waiting callers, so each checks its own job. The check also covers a job
    // that finished before the wait began.
    m_done.wait(lock, [&] { return job->finished; });
    return job->result;
  }

  // True when the tied child ended; its exit code then stays available.
  bool exitCode(qint64 pid, int* code) {
    // False means still running or unknown alike; waitForChild() asks isOurs() first to tell the
    // two apart.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_exitCodes.find(pid);
    if (it == m_exitCodes.end()) return false;
    if (code) *code = it->second;
    return true;
  }

  bool isOurs(qint64 pid) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_children.count(pid) > 0 || m_exitCodes.count(pid) > 0;
  }

 private:
  struct Job {
    PreparedSpawn prepared;
    PlatformSpawnResult result;
    bool finished = false;
  };

  ChildSpawner() { std::thread([this] { run(); }).detach(); }

  void run() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The timeout is what lets reap() run when no start is requested. The condition is checked
        // before waiting, so a job queued earlier is not missed.
        m_wake.wait_for(lock, std::chrono::milliseconds(50), [&] { return !m_queue.empty(); });
        if (!m_queue.empty()) {
          job = m_queue.front();
          m_queue.pop_front();
        }
      }
      if (job) {
        // Runs without the lock, so that calls asking for exit codes are not held up by a slow
        // start.
        PlatformSpawnResult result = forkAndExec(job->prepared);
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          // Registered under the same lock that marks the job finished. A caller that gets the pid
          // and waits for it at once must already find it in the table.
          if (result.ok() && job->prepared.tie) m_children.insert({result.pid, true});
          job->result = result;
          job->finished = true;
        }
        m_done.notify_all();
      }
      reap();
    }
  }

  // Works on a copy of the pids so that waitpid runs without the lock. That is enough because this
  // thread alone adds to and removes from m_children.
  void reap() {
    std::vector<qint64> pids;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (const auto& entry : m_children) pids.push_back(entry.first);
    }
    for (qint64 pid : pids) {
      int status = 0;
      // Asks for one pid at a time and not for any child: waiting for -1 would also take the exit
      // codes of children started by others, such as the QProcess in runCaptured().
      const pid_t got = waitpid(pid_t(pid), &status, WNOHANG);
      if (got == 0) continue;
      int code = 0;
      if (got < 0) {
        code = -1;  // reaped elsewhere; the code is lost
      } else if (WIFEXITED(status)) {
        code = WEXITSTATUS(status);
      } else if (WIFSIGNALED(status)) {
        // The convention of shells: a child killed by SIGKILL, signal 9, is reported as 137.
        code = 128 + WTERMSIG(status);
      }
      std::lock_guard<std::mutex> lock(m_mutex);
      m_children.erase(pid);
      m_exitCodes[pid] = code;
      // Keeps the table from growing without end. The map is sorted by pid, so the entry with the
      // smallest pid goes, and isOurs() no longer knows it afterwards.
      if (m_exitCodes.size() > 4096) m_exitCodes.erase(m_exitCodes.begin());
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_done;
  std::deque<std::shared_ptr<Job>> m_queue;
  std::map<qint64, bool> m_children;
  std::map<qint64, int> m_exitCodes;
};

// Does on the caller's thread all the work that the forked child may not do: lookups, conversions
// and allocations. On false, `error` is filled and nothing has been started.
bool prepare(const PlatformSpawnRequest& request, PreparedSpawn* out, PlatformSpawnResult* error) {
  QString program = request.program;
  if (program.isEmpty()) {
    error->errorCode = ENOENT;
    error->errorText = QString::fromLocal8Bit(strerror(ENOENT));
    return false;
  }
  if (!program.contains('/')) {
    // execve does not search PATH, so a bare name is resolved here with the PATH of this process;
    // one set in the request's extra environment plays no part.
    const QString found = QStandardPaths::findExecutable(program);
    if (found.isEmpty()) {
      error->errorCode = ENOENT;
      error->errorText = QString::fromLocal8Bit(strerror(ENOENT));
      return false;
    }
    program = found;
  }
  out->path = QFile::encodeName(program).toStdString();
  // Programs see the name as it was requested: for "sh" argv[0] stays "sh", although the executed
  // path may be "/usr/bin/sh".
  out->argv.push_back(QFile::encodeName(request.program).toStdString());
  for (const QString& argument : request.arguments) out->argv.push_back(argument.toLocal8Bit().toStdString());
  QMap<QString, QString> extra = request.extraEnvironment;
  // A negative session id means that the request names none. The child then keeps the variable if
  // this process has it.
  if (request.sessionId >= 0) extra.insert(kSessionEnv, QString::number(request.sessionId));
  // Naming the user we already run as is no switch, so that request also works without root.
  if (!request.runAsUser.isEmpty() && request.runAsUser != nameOfUid(geteuid())) {
    const QByteArray name = request.runAsUser.toLocal8Bit();
    struct passwd pw;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwnam_r(name.constData(), &pw, buffer, sizeof buffer, &found) != 0 || !found) {
      error->errorCode = ENOENT;
      error->errorText = QStringLiteral("no such user: ") + request.runAsUser;
      return false;
    }
    // Only root can take on another user. Checking here gives a plain EPERM without forking; an
    // unknown user has been reported as ENOENT before this.
    if (geteuid() != 0) {
      error->errorCode = EPERM;
      error->errorText = QString::fromLocal8Bit(strerror(EPERM));
      return false;
    }
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When the list does not fit, the call returns -1 and stores the needed number in `count`.
    // With 70 groups the first call sets 70, the list grows to that size and the second call fills
    // it.
    if (getgrouplist(name.constData(), found->pw_gid, groups.data(), &count) < 0) {
      groups.resize(static_cast<size_t>(count));
      getgrouplist(name.constData(), found->pw_gid, groups.data(), &count);
    }
    groups.resize(static_cast<size_t>(qMax(count, 0)));
    out->switchUser = true;
    out->uid = found->pw_uid;
    out->gid = found->pw_gid;
    out->groups = groups;
    // Inserted after the request's own variables, so the target user's home and name win over
    // values given there. Otherwise the program would read and write the caller's home.
    extra.insert("HOME", QString::fromLocal8Bit(found->pw_dir));
    extra.insert("USER", request.runAsUser);
    extra.insert("LOGNAME", request.runAsUser);
  }
  for (char** e = environ; e && *e; ++e) {
    const QByteArray entry(*e);
    const QString key = QString::fromLocal8Bit(entry.left(entry.indexOf('=')));
    // Leaves each overridden name to the loop below, so that it does not appear twice with
    // different values.
    if (extra.contains(key)) continue;
    out->envp.push_back(entry.toStdString());
  }
  for (auto it = extra.cbegin(); it != extra.cend(); ++it)
    out->envp.push_back((it.key() + '=' + it.value()).toLocal8Bit().toStdString());
  // Without a requested folder the program starts in its own folder and not in ours.
  const QString cwd = request.workingDirectory.isEmpty() ? QFileInfo(program).absolutePath()
                                                         : request.workingDirectory;
  out->cwd = QFile::encodeName(cwd).toStdString();
  out->tie = request.tieToCaller;
  return true;
}

// A folder (not a link) owned by this process's effective user, with no rights for others.
bool isPrivateFolderOfOurs(const QString& dir) {
  QString path = dir;
  while (path.size() > 1 && path.endsWith('/')) path.chop(1);
  // lstat does not follow a final link, but a closing slash would make it do so, which is why the
  // slashes were cut first.
  struct stat st;
  if (lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
  // The mask covers all rights of group and others: 0700 passes, while 0750 leaves 0050 and is
  // refused.
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0077) == 0;
}

// The name becomes part of a file name in the services folder, so it has to stay a single path
// component. "Morvane-1.a" passes, "a/b" and "a b" do not.
bool validServiceName(const QString& name) {
  if (name.isEmpty() || name.size() > 100) return false;
  for (QChar c : name) {
    // isLetterOrNumber() accepts letters of every script, hence the added limit to ASCII.
    if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != '_' && c != '-' && c != '.') return false;
  }
  return name != "." && name != "..";
}

}  // namespace

// ---------------------------------------------------------------- folders ---

QString LinuxPlatformOS::homeRoot() const { return normalisedHomeRoot(envText(kHomeEnv), QDir::currentPath()); }

// Non-empty answers carry a closing slash, because callers append names directly. The first switch
// settles the folders that need no user lookup, and the rest are taken from userFolders() for the
// current user.
QString LinuxPlatformOS::folder(PlatformFolder which) const {
  const QString root = homeRoot();
  switch (which) {
    case PlatformFolder::None:
      return {};
    case PlatformFolder::System:
      return "/";
    case PlatformFolder::Temp:
      return root.isEmpty() ? withSlash(QDir::tempPath()) : root + "tmp/";
    case PlatformFolder::CommonAppData:
      if (!root.isEmpty()) return root + "programdata/";
      // Machine-wide data needs root to create; an ordinary user keeps it in its state folder.
      if (isRoot() || QFileInfo(QStringLiteral("/var/lib/") + kProductFolder).isWritable())
        return "/var/lib/";
      {
        // With no XDG_STATE_HOME and the home "/home/u" the base is "/home/u/.local/state". An
        // ordinary user does not get here when the product folder below /var/lib already exists
        // and is writable for it.
        const QString state = envText("XDG_STATE_HOME");
        return withSlash(state.isEmpty() ? QDir::homePath() + "/.local/state" : state);
      }
    case PlatformFolder::ProgramFiles:
      if (!root.isEmpty()) return root + "programfiles/";
      return "/opt/";
    default:
      break;
  }
  const PlatformUserFolders user = userFolders(currentUserName());
  switch (which) {
    case PlatformFolder::Desktop:
      return user.desktop;
    case PlatformFolder::Profile:
      return user.profile;
    case PlatformFolder::LocalAppData:
      return user.localAppData;
    case PlatformFolder::RoamingAppData:
      return user.roamingAppData;
    default:
      return {};
  }
}

// An empty base must stay empty; with the product name added it would become a path relative to
// the working folder.
QString LinuxPlatformOS::programDataFolder() const {
  const QString base = folder(PlatformFolder::CommonAppData);
  return base.isEmpty() ? QString() : base + kProductFolder;
}

QString LinuxPlatformOS::userDataFolder() const {
  const QString base = folder(PlatformFolder::LocalAppData);
  return base.isEmpty() ? QString() : base + kProductFolder;
}

QString LinuxPlatformOS::logsFolder() const {
  const QString data = programDataFolder();
  return data.isEmpty() ? QString() : data + "Logs/";
}

// Maps a Windows pipe name to a Unix socket path and creates the folder for it. Both ends have to
// come to the same path, so it depends only on the pipe name, the data root, XDG_RUNTIME_DIR and
// the uid. An empty result means that no usable folder could be had, and callers must not go on
// with it.
QString LinuxPlatformOS::localPipePath(const QString& pipeName) const {
  QString name = pipeName;
  const QString windowsPrefix = QStringLiteral("\\\\.\\pipe\\");
  if (name.startsWith(windowsPrefix, Qt::CaseInsensitive)) name = name.mid(windowsPrefix.size());
  // Keeps the name to one path component: "\\.\pipe\a\b" loses its prefix and becomes "a_b".
  name.replace('/', '_').replace('\\', '_');
  // These names would mean the folder itself or its parent.
  if (name.isEmpty() || name == "." || name == "..") name = "_";
  const QString root = homeRoot();
  QString dir;
  if (!root.isEmpty()) {
    dir = root + "run/";
  } else {
    const QString runtime = envText("XDG_RUNTIME_DIR");
    dir = runtime.isEmpty() ? QStringLiteral("/tmp/morvane-%1/").arg(getuid())
                            : withSlash(runtime) + "morvane/";
  }
  // A Unix socket path holds at most 107 bytes; a deep root falls back to a short
  // private folder named after it.
  if (QFile::encodeName(dir + name).size() > 100) {
    // The hash is taken from the full folder, so different roots get different folders and the
    // same root gets the same one each time. For uid 1000 the folder is 35 bytes long, which
    // leaves room for the name.
    const QByteArray hash = QCryptographicHash::hash(dir.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    dir = QStringLiteral("/tmp/morvane-%1-%2/").arg(getuid()).arg(QString::fromLatin1(hash));
  }
  // Other local users can create names below /tmp (and a shared root) first: the folder is
  // used only when it is a real folder of ours that nobody else can enter.
  if (!const_cast<LinuxPlatformOS*>(this)->ensureFolder(dir, 0700) || !isPrivateFolderOfOurs(dir)) return QString();
  return dir + name;
}

// Creates the missing parts from the top down. Parts that exist are left untouched, so true does
// not promise the requested mode or owner; localPipePath() checks those itself.
bool LinuxPlatformOS::ensureFolder(const QString& path, uint32_t mode) {
  if (path.isEmpty()) return false;
  // Resolves "." and ".." in the text first, so that each part below is a real name.
  const QString clean = QDir::cleanPath(QDir(path).absolutePath());
  const QStringList parts = clean.split('/', Qt::SkipEmptyParts);
  QString current;
  // Write permission for others is dropped whatever was asked for: 0777 becomes 0775.
  const mode_t safeMode = mode_t(mode) & ~mode_t(S_IWOTH);
  for (const QString& part : parts) {
    current += '/' + part;
    const QByteArray native = QFile::encodeName(current);
    struct stat st;
    if (lstat(native.constData(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      // A link that leads to a folder is accepted as a part of the path, while a file or a
      // dangling link ends the call.
      if (S_ISLNK(st.st_mode) && QFileInfo(current).isDir()) continue;
      return false;
    }
    if (mkdir(native.constData(), safeMode) != 0) {
      if (errno != EEXIST) return false;
      continue;  // made by someone else meanwhile: left as it is, callers check what they need
    }
    // The umask must not widen or narrow what we asked for.
    if (chmod(native.constData(), safeMode) != 0) return false;
  }
  return QFileInfo(clean).isDir();
}

// Takes write permission from group and others but leaves their read access: a file with 0666 ends
// up as 0644. Use makePrivate() to shut them out entirely.
bool LinuxPlatformOS::restrictToOwner(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st;
  // chmod follows links, so a link is refused; otherwise the mode of its target would change.
  if (lstat(native.constData(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  mode_t mode = st.st_mode & 07777;
  // The owner gets back what is needed to work with it, including the right to enter a folder:
  // 0555 on a folder becomes 0755.
  mode |= S_ISDIR(st.st_mode) ? S_IRWXU : (S_IRUSR | S_IWUSR);
  mode &= ~mode_t(S_IWGRP | S_IWOTH);
  return chmod(native.constData(), mode) == 0;
}

bool LinuxPlatformOS::makePrivate(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st;
  if (lstat(native.constData(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  // Built from nothing instead of from the old mode, so all rights of group and others go. The
  // owner's execute bit of a file is kept: 0755 becomes 0700 and 0644 becomes 0600.
  const mode_t mode = S_ISDIR(st.st_mode) ? S_IRWXU : mode_t(S_IRUSR | S_IWUSR | (st.st_mode & S_IXUSR));
  return chmod(native.constData(), mode) == 0;
}

// ----------------------------------------------------- machine and OS ---

QString LinuxPlatformOS::machineId() const {
  // Takes exactly 32 hex digits, ignoring blanks around them and case, and sets dashes after 8,
  // 12, 16 and 20 of them. Anything else gives an empty string, which the steps below read as "no
  // id here".
  auto format = [](QByteArray hex) -> QString {
    hex = hex.trimmed().toLower();
    if (hex.size() != 32) return {};
    for (char c : hex)
      if (!isxdigit(static_cast<unsigned char>(c))) return {};
    const QString h = QString::fromLatin1(hex);
    return h.mid(0, 8) + '-' + h.mid(8, 4) + '-' + h.mid(12, 4) + '-' + h.mid(16, 4) + '-' + h.mid(20, 12);
  };
  const QString root = homeRoot();
  if (root.isEmpty()) {
    const QString system = format(readSmallFile("/etc/machine-id"));
    if (!system.isEmpty()) return system;
  }
  // An installation below its own root (or a machine without /etc/machine-id) keeps
  // its own id, created once and readable by its owner only.
  const QString dir = root.isEmpty() ? programDataFolder() : root;
  const QString file = dir + "machine-id";
  QString existing = format(readSmallFile(file));
  if (!existing.isEmpty()) return existing;
  const_cast<LinuxPlatformOS*>(this)->ensureFolder(dir, 0755);
  QByteArray fresh(16, '\0');
  // The range covers the 16 bytes as four 32-bit numbers, filled from the system's random source.
  QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(fresh.data()),
                                       reinterpret_cast<quint32*>(fresh.data() + fresh.size()));
  const QByteArray hex = fresh.toHex() + '\n';
  // O_EXCL lets just one of several processes create the file. It also leaves an existing file
  // with unusable content in place, in which case the answer is empty.
  const int fd = open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)!write(fd, hex.constData(), size_t(hex.size()));
    close(fd);
  }
  // Another process may have won the race; its id is the one that counts.
  return format(readSmallFile(file));
}

QString LinuxPlatformOS::hostName() const { return QSysInfo::machineHostName(); }

PlatformOSFacts LinuxPlatformOS::osFacts() const {
  PlatformOSFacts facts;
  facts.productName = QSysInfo::prettyProductName();
  struct utsname names;
  if (uname(&names) == 0) {
    facts.kernelVersion = QString::fromLatin1(names.release);
    // "6.8.0-45-generic" splits into 6, 8, 0, 45 and "generic", giving version 6.8 and build 0.
    // Missing or non-numeric parts count as 0.
    const QStringList parts = facts.kernelVersion.split(QRegularExpression("[.-]"));
    facts.majorVersion = parts.value(0).toInt();
    facts.minorVersion = parts.value(1).toInt();
    facts.buildNumber = parts.value(2).toInt();
  }
  facts.workstation = true;
  return facts;
}

uint64_t LinuxPlatformOS::memoryBytes(bool available) const {
  if (available) {
    for (const QByteArray& line : readSmallFile("/proc/meminfo").split('\n')) {
      // This figure includes cache that the kernel can give back, so it is preferred over the
      // plain free memory used as a fallback below.
      if (line.startsWith("MemAvailable:")) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        // The file counts in units of 1024 bytes: "MemAvailable: 2048 kB" gives 2097152.
        return uint64_t(parts.value(1).toULongLong()) * 1024u;
      }
    }
  }
  struct sysinfo info;
  if (sysinfo(&info) != 0) return 0;
  // sysinfo counts in blocks of mem_unit bytes. The value is widened before multiplying so that
  // large sizes do not overflow where unsigned long has 32 bits.
  return uint64_t(available ? info.freeram : info.totalram) * info.mem_unit;
}

QStringList LinuxPlatformOS::localIPv4Addresses() const {
  QStringList result;
  for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
    const auto flags = iface.flags();
    if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
        (flags & QNetworkInterface::IsLoopBack))
      continue;
    for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
      if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) result << entry.ip().toString();
    }
  }
  return result;
}

QStringList LinuxPlatformOS::macAddresses() const {
  QStringList result;
  for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
    if (iface.flags() & QNetworkInterface::IsLoopBack) continue;
    QString mac = iface.hardwareAddress().toUpper();
    // Six pairs of digits and five colons make 17 characters; interfaces without such an address
    // are passed over. Unlike the IPv4 list, this one includes interfaces that are down.
    if (mac.size() != 17) continue;
    result << mac.replace(':', '-');
  }
  return result;
}

int LinuxPlatformOS::idleSeconds() const { return x11IdleSeconds(); }

bool LinuxPlatformOS::hasGraphicalSession() const {
  // A set variable is taken as the answer without trying to connect; X11 is asked only when it is
  // missing.
  if (!qgetenv("WAYLAND_DISPLAY").isEmpty()) return true;
  return x11DisplayReachable();
}

// ------------------------------------------------- users and sessions ---

QString LinuxPlatformOS::currentUserName() const {
  // Goes by the effective user, so a program running as root through setuid reports root here.
  const QString name = nameOfUid(geteuid());
  if (!name.isEmpty()) return name;
  return envText("USER");
}

// This is the real uid, while isRoot() looks at the effective one, so the two can disagree in a
// setuid program.
uint32_t LinuxPlatformOS::currentUid() const { return uint32_t(getuid()); }

bool LinuxPlatformOS::isRoot() const { return geteuid() == 0; }

// `ok` parts the two meanings of false: with `ok` false the lookup failed, with `ok` true the user
// is known and not an administrator.
bool LinuxPlatformOS::userIsAdmin(const QString& user, bool* ok) const {
  if (ok) *ok = false;
  const QByteArray name = user.toLocal8Bit();
  struct passwd pw;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwnam_r(name.constData(), &pw, buffer, sizeof buffer, &found) != 0 || !found) return false;
  if (found->pw_uid == 0) {
    if (ok) *ok = true;
    return true;
  }
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // As in prepare(), a list that is too short reports the needed size and is asked for again.
  // Should the second call fail too, the answer stays "unknown".
  if (getgrouplist(name.constData(), found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(size_t(count));
    if (getgrouplist(name.constData(), found->pw_gid, groups.data(), &count) < 0) return false;
  }
  groups.resize(size_t(count));
  if (ok) *ok = true;
  for (gid_t gid : groups) {
    struct group gr;
    struct group* g = nullptr;
    char gbuffer[8192];
    // A group id without an entry, or with an entry too large for the buffer, is passed over and
    // does not end the search.
    if (getgrgid_r(gid, &gr, gbuffer, sizeof gbuffer, &g) != 0 || !g) continue;
    const QByteArray groupName(g->gr_name);
    if (groupName == "sudo" || groupName == "wheel" || groupName == "admin") return true;
  }
  return false;
}

QString LinuxPlatformOS::userNameOfUid(uint32_t uid) const { return nameOfUid(uid_t(uid)); }

int LinuxPlatformOS::currentSessionId() const {
  bool ok = false;
  // Looks at the live environment first; /proc/self/environ shows the one the process started with
  // and would miss a later change.
  const int forced = envText(kSessionEnv).toInt(&ok);
  if (ok && forced >= 0) return forced;
  return sessionOfProcess("/proc/self", readSmallFile("/proc/self/environ"), uint32_t(getuid()));
}

QString LinuxPlatformOS::sessionUser(int sessionId) const {
  if (sessionId < 0) return {};
  // Spares the walk through all processes when an ordinary user asks about its own session. Root
  // has to search, because its own name does not say who the session belongs to.
  if (sessionId == currentSessionId() && getuid() != 0) return currentUserName();
  for (const PlatformProcessInfo& p : processes()) {
    // Root processes also run inside users' sessions and say nothing about the user, so they are
    // skipped. The first other process in the list decides.
    if (p.sessionId == sessionId && p.uid != 0 && !p.zombie) return nameOfUid(p.uid);
  }
  return {};
}

// Does not fail: for an unknown user without a data root, only `user` and `domain` are filled and
// the folders stay empty.
PlatformUserFolders LinuxPlatformOS::userFolders(const QString& user) const {
  PlatformUserFolders folders;
  folders.user = user;
  folders.domain = hostName();
  const QString root = homeRoot();
  const bool current = user == currentUserName();
  // Below a data root the folders are made up from the name alone, without asking the passwd
  // database, so the user need not exist on the machine.
  if (!root.isEmpty()) {
    folders.profile = root + "home/" + user + "/";
    folders.desktop = folders.profile + "Desktop/";
    folders.localAppData = root + (current ? QStringLiteral("userdata/") : "home/" + user + "/.local/share/");
    folders.roamingAppData = folders.profile + ".config/";
    return folders;
  }
  const QString home = passwdHome(user);
  if (home.isEmpty()) return folders;
  folders.profile = withSlash(home);
  // The XDG variables and the desktop location describe the user running this process, so they
  // must not be applied to anybody else, who gets the usual defaults.
  if (current) {
    const QString data = envText("XDG_DATA_HOME");
    const QString config = envText("XDG_CONFIG_HOME");
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    folders.localAppData = withSlash(data.isEmpty() ? folders.profile + ".local/share" : data);
    folders.roamingAppData = withSlash(config.isEmpty() ? folders.profile + ".config" : config);
    folders.desktop = withSlash(desktop.isEmpty() ? folders.profile + "Desktop" : desktop);
  } else {
    folders.localAppData = folders.profile + ".local/share/";
    folders.roamingAppData = folders.profile + ".config/";
    folders.desktop = folders.profile + "Desktop/";
  }
  return folders;
}

// ---------------------------------------------------------- processes ---

qint64 LinuxPlatformOS::currentPid() const { return qint64(getpid()); }

QString LinuxPlatformOS::currentExePath() const { return QFile::symLinkTarget("/proc/self/exe"); }

// Folders in /proc with a number for a name are processes. One that ends between the listing and
// the reading is simply left out.
QList<PlatformProcessInfo> LinuxPlatformOS::processes() const {
  QList<PlatformProcessInfo> result;
  const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    bool ok = false;
    const qint64 pid = entry.toLongLong(&ok);
    if (!ok || pid <= 0) continue;
    PlatformProcessInfo info;
    if (readProcess(pid, &info)) result << info;
  }
  return result;
}

bool LinuxPlatformOS::processInfo(qint64 pid, PlatformProcessInfo* info) const {
  if (pid <= 0 || !info) return false;
  return readProcess(pid, info);
}

// A zombie still has its /proc entry but has ended. Counting it as alive would make serviceStop()
// wait for a process that is already finished.
bool LinuxPlatformOS::processExists(qint64 pid) const {
  PlatformProcessInfo info;
  return processInfo(pid, &info) && !info.zombie;
}

// Returns once the program runs or has failed to start. Request errors come back from prepare()
// without involving the spawner thread.
PlatformSpawnResult LinuxPlatformOS::spawn(const PlatformSpawnRequest& request) {
  PreparedSpawn prepared;
  PlatformSpawnResult error;
  if (!prepare(request, &prepared, &error)) return error;
  return ChildSpawner::instance().spawn(std::move(prepared));
}

bool LinuxPlatformOS::killProcess(qint64 pid, int* errorCode) {
  // kill() reads 0 and negative numbers as process groups, and -1 as every process it may signal,
  // so these must not get through.
  if (pid <= 0) {
    if (errorCode) *errorCode = ESRCH;
    return false;
  }
  if (::kill(pid_t(pid), SIGKILL) != 0) {
    if (errorCode) *errorCode = errno;
    return false;
  }
  if (errorCode) *errorCode = 0;
  return true;
}

// True says that SIGTERM was sent, not that the process has ended, since it may catch or delay the
// signal. serviceStop() therefore waits and falls back on killProcess().
bool LinuxPlatformOS::terminateProcess(qint64 pid, int* errorCode) {
  if (pid <= 0) {
    if (errorCode) *errorCode = ESRCH;
    return false;
  }
  if (::kill(pid_t(pid), SIGTERM) != 0) {
    if (errorCode) *errorCode = errno;
    return false;
  }
  if (errorCode) *errorCode = 0;
  return true;
}

// Polls the spawner's exit-code table every 10 ms. A pid that is not a tied child gives false at
// once, and a negative waitMs waits without limit.
bool LinuxPlatformOS::waitForChild(qint64 pid, int waitMs, int* exitCode) {
  ChildSpawner& spawner = ChildSpawner::instance();
  if (!spawner.isOurs(pid)) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
  for (;;) {
    // Asked before the deadline, so a child already reaped is reported even with a wait of 0. A
    // child that ended a moment ago may still be missing until the next round of reaping.
    if (spawner.exitCode(pid, exitCode)) return true;
    if (waitMs >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

PlatformRunResult LinuxPlatformOS::runAndWait(const PlatformSpawnRequest& request, int waitMs) {
  // Only a child tied to this process can be waited for.
  PlatformSpawnRequest tied = request;
  tied.tieToCaller = true;
  return spawnThenWait(tied, waitMs);
}

// Uses QProcess and not the spawner, because the output has to be collected. Standard output and
// error arrive merged in one array.
PlatformRunResult LinuxPlatformOS::runCaptured(const QString& program, const QStringList& arguments,
                                               int timeoutMs) {
  PlatformRunResult result;
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  if (!process.waitForStarted(timeoutMs < 0 ? -1 : timeoutMs)) {
    // The code is ENOENT for every kind of failed start; the text says what really happened.
    result.errorCode = ENOENT;
    result.errorText = process.errorString();
    return result;
  }
  result.started = true;
  // The timeout applies to the start and to the run separately, so the whole call can take longer
  // than timeoutMs.
  result.finished = process.waitForFinished(timeoutMs < 0 ? -1 : timeoutMs);
  if (!result.finished) {
    process.kill();
    // After the kill, a bounded wait reaps the process, and the output it wrote until then is
    // still returned below.
    process.waitForFinished(5000);
  } else {
    // QProcess says that a program crashed but not by which signal, so each such end is reported
    // as 128 + 9 = 137.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 128 + SIGKILL;
  }
  result.output = process.readAll();
  return result;
}

PlatformExeVersion LinuxPlatformOS::exeVersion(const QString& exePath) const {
  return readExeVersionRecord(exePath);
}

// ---------------------------------------------------------- services ---
// A stand-in service is a program of ours started detached: "<name>.service"
// (an INI file) in the services folder says what to run, "<name>.pid" which
// process runs it.

bool LinuxPlatformOS::usesSystemd() const {
  // System units are the machine's own: only root installs them, and never an installation
  // living below its own $MORVANE_HOME (a second installation or a test).
  return isRoot() && homeRoot().isEmpty() && SystemdServices::systemRunsSystemd();
}

QString LinuxPlatformOS::servicesFolder() const {
  const QString data = programDataFolder();
  return data.isEmpty() ? QString() : data + "services/";
}

// Gives 0 unless the pid file names a process that is alive and fits the service. A leftover pid
// file therefore reads as stopped and needs no cleaning up first.
qint64 LinuxPlatformOS::servicePid(const QString& name) const {
  const QString pidFile = servicesFolder() + name + ".pid";
  bool ok = false;
  const qint64 pid = QString::fromLatin1(readSmallFile(pidFile)).trimmed().toLongLong(&ok);
  if (!ok || pid <= 0) return 0;
  PlatformProcessInfo info;
  if (!processInfo(pid, &info) || info.zombie) return 0;
  // A recycled pid running something else is not our service.
  const QStringList command = QProcess::splitCommand(serviceCommandLine(name));
  const QString expected = QFileInfo(command.value(0)).fileName();
  // Compares file names only. If the pid file says 812 and that process now runs "sshd", while the
  // command line names another program, the answer is 0. When the executable cannot be read, the
  // pid is accepted as it is.
  if (!info.exePath.isEmpty() && !expected.isEmpty() && QFileInfo(info.exePath).fileName() != expected) return 0;
  return pid;
}

// Writes the description of the service without starting it. The command line must name at least a
// program, since serviceStart() would have nothing to run.
PlatformServiceResult LinuxPlatformOS::serviceInstall(const QString& name, const QString& displayName,
                                                      const QString& commandLine) {
  PlatformServiceResult result;
  if (validServiceName(name) && usesSystemd()) return SystemdServices(*this).install(name, displayName, commandLine);
  if (!validServiceName(name) || QProcess::splitCommand(commandLine).isEmpty()) {
    result.errorCode = EINVAL;
    result.errorText = QString::fromLocal8Bit(strerror(EINVAL));
    return result;
  }
  const QString dir = servicesFolder();
  if (dir.isEmpty() || !ensureFolder(dir, 0755)) {
    result.errorCode = errno ? errno : EACCES;
    result.errorText = QString::fromLocal8Bit(strerror(result.errorCode));
    return result;
  }
  const QString file = dir + name + ".service";
  // An installed service is not overwritten; it has to be uninstalled before its command line can
  // change.
  if (QFileInfo::exists(file)) {
    result.errorCode = EEXIST;
    result.errorText = QStringLiteral("The specified service already exists.");
    return result;
  }
  {
    QSettings ini(file, QSettings::IniFormat);
    ini.setValue("Service/DisplayName", displayName);
    ini.setValue("Service/CommandLine", commandLine);
    // Writes the file now, so that a failure shows in the status and can be reported. Left to the
    // destructor, it would go unnoticed.
    ini.sync();
    if (ini.status() != QSettings::NoError) {
      result.errorCode = EIO;
      result.errorText = QString::fromLocal8Bit(strerror(EIO));
      return result;
    }
  }
  result.ok = true;
  return result;
}

// Without systemd this only removes the two files and does not end a running program.
// serviceStop() has to come first, because afterwards nothing here knows the pid.
PlatformServiceResult LinuxPlatformOS::serviceUninstall(const QString& name) {
  PlatformServiceResult result;
  if (validServiceName(name) && usesSystemd()) return SystemdServices(*this).uninstall(name);
  if (serviceState(name) == PlatformServiceState::NotInstalled) return PlatformServiceResult::notInstalled();
  QFile::remove(servicesFolder() + name + ".pid");
  if (!QFile::remove(servicesFolder() + name + ".service")) {
    result.errorCode = EACCES;
    result.errorText = QString::fromLocal8Bit(strerror(EACCES));
    return result;
  }
  result.ok = true;
  return result;
}

PlatformServiceResult LinuxPlatformOS::serviceStart(const QString& name) {
  PlatformServiceResult result;
  if (validServiceName(name) && usesSystemd()) return SystemdServices(*this).start(name);
  const PlatformServiceState state = serviceState(name);
  if (state == PlatformServiceState::NotInstalled) return PlatformServiceResult::notInstalled();
  // Starting a service that already runs counts as success and does not start a second copy.
  if (state == PlatformServiceState::Running) {
    result.ok = true;
    return result;
  }
  // Respects quotes: `"/opt/a b/x" --run` gives the program "/opt/a b/x" and the single argument
  // "--run".
  const QStringList command = QProcess::splitCommand(serviceCommandLine(name));
  PlatformSpawnRequest request;
  request.program = command.value(0);
  request.arguments = command.mid(1);
  request.tieToCaller = false;  // a service outlives the program that started it
  const PlatformSpawnResult started = spawn(request);
  if (!started.ok()) {
    result.errorCode = started.errorCode;
    result.errorText = started.errorText;
    return result;
  }
  QFile pidFile(servicesFolder() + name + ".pid");
  // Written before the start-up check, so that other callers can find the process meanwhile. If
  // the program ends at once, servicePid() sees that it is gone.
  if (pidFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) pidFile.write(QByteArray::number(started.pid) + '\n');
  pidFile.close();
  // Start pending: a program that fails on start-up ends within moments; give it
  // a short, bounded chance to do so before calling the service running.
  for (int i = 0; i < 6; ++i) {
    // Six rounds of 50 ms make 300 ms at most, and the loop ends early once the process has gone.
    if (!processExists(started.pid)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!processExists(started.pid)) return PlatformServiceResult::didNotStart();
  result.ok = true;
  return result;
}

// Asks with SIGTERM, waits up to timeoutMs, then uses SIGKILL and waits up to 50 times 20 ms, one
// second, for the end. Stopping a service that is not running counts as success.
PlatformServiceResult LinuxPlatformOS::serviceStop(const QString& name, int timeoutMs) {
  PlatformServiceResult result;
  if (validServiceName(name) && usesSystemd()) return SystemdServices(*this).stop(name, timeoutMs);
  if (serviceState(name) == PlatformServiceState::NotInstalled) return PlatformServiceResult::notInstalled();
  const qint64 pid = servicePid(name);
  if (pid > 0) {
    terminateProcess(pid, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(qMax(0, timeoutMs));
    while (processExists(pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (processExists(pid)) {
      killProcess(pid, nullptr);
      for (int i = 0; i < 50 && processExists(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // A failed stop returns before the pid file is removed, so that a later call can still find the
  // process.
  if (pid > 0 && processExists(pid)) {
    result.errorCode = EBUSY;
    result.errorText = QStringLiteral("The service did not stop.");
    return result;
  }
  QFile::remove(servicesFolder() + name + ".pid");
  result.ok = true;
  return result;
}

// Installed means that the service file exists, running that servicePid() finds its process. Names
// that are not valid count as not installed, which keeps the start, stop and uninstall calls from
// building paths with them.
PlatformServiceState LinuxPlatformOS::serviceState(const QString& name) const {
  if (!validServiceName(name)) return PlatformServiceState::NotInstalled;
  if (usesSystemd()) return SystemdServices(const_cast<LinuxPlatformOS&>(*this)).state(name);
  if (!QFileInfo::exists(servicesFolder() + name + ".service")) return PlatformServiceState::NotInstalled;
  return servicePid(name) > 0 ? PlatformServiceState::Running : PlatformServiceState::Stopped;
}

QString LinuxPlatformOS::serviceCommandLine(const QString& name) const {
  if (!validServiceName(name)) return {};
  if (usesSystemd()) return SystemdServices(const_cast<LinuxPlatformOS&>(*this)).commandLine(name);
  const QString file = servicesFolder() + name + ".service";
  if (!QFileInfo::exists(file)) return {};
  QSettings ini(file, QSettings::IniFormat);
  return ini.value("Service/CommandLine").toString();
}

// ------------------------------------------------------------- files ---

PlatformFileLock LinuxPlatformOS::fileLock(const QString& path) const {
  // Finds out by briefly taking the lock itself, so the answer holds for this moment only and
  // another process may see the file locked during the probe.
  const QByteArray native = QFile::encodeName(path);
  struct stat st;
  if (stat(native.constData(), &st) != 0) return errno == ENOENT ? PlatformFileLock::Missing : PlatformFileLock::Error;
  // O_NONBLOCK keeps the open from hanging on a named pipe that has no partner.
  const int fd = open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return PlatformFileLock::Error;
  PlatformFileLock state = PlatformFileLock::None;
  // An exclusive lock is granted when nobody holds one. If only a shared lock is granted, others
  // hold shared locks; if neither is, someone holds it exclusively.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
    // Record locks of other processes (fcntl) are a separate kind; ask for them too.
    struct flock query;
    memset(&query, 0, sizeof query);
    // A write lock conflicts with read and write locks alike, so asking about it finds both kinds.
    // F_GETLK sets no lock: it describes the first conflict, or answers F_UNLCK when there is
    // none.
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    if (fcntl(fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK)
      state = query.l_type == F_WRLCK ? PlatformFileLock::Exclusive : PlatformFileLock::Shared;
  } else if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
    state = PlatformFileLock::Shared;
  } else {
    state = PlatformFileLock::Exclusive;
  }
  close(fd);
  if (state == PlatformFileLock::None && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR)) {
    // A program that runs cannot be written, but can be read: shared use.
    const int wfd = open(native.constData(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    // Only ETXTBSY says that the program is running. A failure for another reason, such as missing
    // permission, leaves the answer at None. The open does not truncate, so the file keeps its
    // content.
    if (wfd < 0 && errno == ETXTBSY) state = PlatformFileLock::Shared;
    if (wfd >= 0) close(wfd);
  }
  return state;
}

// ----------------------------------------------------------- desktop ---

namespace {

std::mutex desktopLock;  // guards installedDesktop
// Its functions are unset until setPlatformDesktop() is called; clipboard and notification calls
// return false until then.
PlatformDesktop installedDesktop;

}  // namespace

void setPlatformDesktop(const PlatformDesktop& desktop) {
  std::lock_guard<std::mutex> lock(desktopLock);
  installedDesktop = desktop;
}

// Hands out a copy, so the lock is released before the caller runs any of the functions. One of
// them may then take its time or install another desktop without blocking on this lock.
PlatformDesktop platformDesktop() {
  std::lock_guard<std::mutex> lock(desktopLock);
  return installedDesktop;
}

bool LinuxPlatformOS::setClipboardText(const QString& text) {
  const PlatformDesktop desktop = platformDesktop();
  return desktop.setClipboardText ? desktop.setClipboardText(text) : false;
}

bool LinuxPlatformOS::showNotification(const QString& name, const QString& title, const QString& body) {
  const PlatformDesktop desktop = platformDesktop();
  return desktop.showNotification ? desktop.showNotification(name, title, body) : false;
}
