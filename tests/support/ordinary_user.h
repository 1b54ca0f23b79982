#pragma once
// Running part of a test as an ordinary user. CI runs the suite as root; the paths an
// ordinary user takes (hand-over to a running instance, refused pipe peers, ...) then run in
// child processes started as "nobody" through setpriv, so both the root and the
// ordinary-user paths run every time. As an ordinary user the child simply runs as that user.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

inline bool runningAsRoot() { return ::geteuid() == 0; }

struct OrdinaryUser {
  QString name;
  uid_t uid = 0;
  gid_t gid = 0;
  bool switchUser = false;  // true: children start through setpriv as this user
};

// The user whose side a test runs: this process's own user when it is not root, else
// "nobody"; nothing when root finds no such account.
inline std::optional<OrdinaryUser> ordinaryUser() {
  if (!runningAsRoot()) {
    const struct passwd* self = ::getpwuid(::geteuid());
    return OrdinaryUser{self ? QString::fromLocal8Bit(self->pw_name) : QString(), ::geteuid(), ::getegid(), false};
  }
  const struct passwd* nobody = ::getpwnam("nobody");
  if (!nobody) return std::nullopt;
  return OrdinaryUser{QStringLiteral("nobody"), nobody->pw_uid, nobody->pw_gid, true};
}

// Hands a folder tree (a QTemporaryDir of the test) to the user, so the child can write there.
// Folders above it must let others pass: temporary folders live below /tmp.
inline bool giveTreeTo(const QString& root, const OrdinaryUser& user) {
  if (!user.switchUser) return true;
  auto give = [&](const QString& path) {
    return ::lchown(QFile::encodeName(path).constData(), user.uid, user.gid) == 0;
  };
  if (!give(root)) return false;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext())
    if (!give(it.next())) return false;
  return true;
}

// Starts program as the user: directly, or through setpriv with the user's ids and no
// supplementary groups. The environment is the process's own as set on it.
inline void startAs(QProcess& process, const OrdinaryUser& user, const QString& program, const QStringList& arguments) {
  if (!user.switchUser) {
    process.start(program, arguments);
    return;
  }
  QStringList wrapped{QStringLiteral("--reuid=%1").arg(user.uid), QStringLiteral("--regid=%1").arg(user.gid),
                      QStringLiteral("--clear-groups"), QStringLiteral("--"), program};
  wrapped += arguments;
  process.start(QStringLiteral("setpriv"), wrapped);
}

// What the user's environment needs beside the test's: its own home, no runtime folder of root.
inline void adjustEnvironmentFor(QProcessEnvironment& env, const OrdinaryUser& user, const QString& home) {
  if (!user.switchUser) return;
  env.insert(QStringLiteral("HOME"), home);
  env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
  env.remove(QStringLiteral("XAUTHORITY"));
}

}  // namespace testsupport
