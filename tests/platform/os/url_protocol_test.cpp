// The per-user URL protocol registration against the real xdg-mime, in a temporary home.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <ostream>

#include "platform/os/url_protocol.h"
#include "tests/support/scoped_env.h"

// GoogleTest finds this printer by argument-dependent lookup, and QString belongs to the global
// namespace. Inside the unnamed namespace below, it would not be found, and a failed comparison
// would not show the readable text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using testsupport::ScopedEnv;

// xdg-mime's own answer, asked the way a desktop would ask it.
QString defaultHandler(const QProcessEnvironment& env) {
  QProcess process;
  process.setProcessEnvironment(env);
  process.start("xdg-mime", {"query", "default", "x-scheme-handler/morvaneremote"});
  // waitForFinished() is also false when xdg-mime could not be started. The text returned then
  // equals no entry name, so the comparison in the test fails and shows the cause.
  if (!process.waitForFinished(15000)) return "<no answer>";
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// True only if xdg-mime ended in time and with exit code 0. The exit code means something only
// after the process has finished, so the wait has to come first.
bool setDefaultHandler(const QProcessEnvironment& env, const QString& entry) {
  QProcess process;
  process.setProcessEnvironment(env);
  process.start("xdg-mime", {"default", entry, "x-scheme-handler/morvaneremote"});
  return process.waitForFinished(15000) && process.exitCode() == 0;
}

// A missing or unreadable file gives the same empty array as an empty file.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class UrlProtocolTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test works with paths below a
  // folder that was not created.
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString path(const QString& relative) const { return dir.path() + '/' + relative; }
  QTemporaryDir dir;
  // No desktop may pick another xdg-mime back end than the one the files below are read with.
  ScopedEnv desktop{"XDG_CURRENT_DESKTOP", QByteArray()};
  ScopedEnv session{"DESKTOP_SESSION", QByteArray()};
};

TEST_F(UrlProtocolTest, ExecLineQuotesThePathAndPassesTheUrl) {
  // Exec values are escaped twice: once for the quoted argument, once for the string in the file.
  // A quote becomes \" and then \\" in the file; one backslash becomes two and then four. A
  // percent sign is doubled because a single one starts a field code such as %u.
  const struct {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/opt/morvane/MorvaneRemoteIV", R"(Exec="/opt/morvane/MorvaneRemoteIV" %u)"},
      {"/opt/Morvane Remote/MorvaneRemoteIV", R"(Exec="/opt/Morvane Remote/MorvaneRemoteIV" %u)"},
      {R"(/opt/a"b$c`d/x)", R"(Exec="/opt/a\\"b\\$c\\`d/x" %u)"},
      {R"(/opt/back\slash/x)", R"(Exec="/opt/back\\\\slash/x" %u)"},
      {"/opt/100%/x", R"(Exec="/opt/100%%/x" %u)"},
  };
  for (const auto& c : cases) {
    const QString text = QString::fromUtf8(PF_UrlProtocolEntryText("morvaneremote", c.path));
    // Splitting into lines makes the whole Exec line count; a match inside a longer line would not
    // pass.
    EXPECT_TRUE(text.split('\n').contains(QString::fromUtf8(c.exec))) << c.path << "\n" << text.toStdString();
    EXPECT_TRUE(text.contains("\nMimeType=x-scheme-handler/morvaneremote;\n"));
  }
  // What cannot be one Exec argument is refused, and nothing is written for it.
  for (const char* bad : {"MorvaneRemoteIV", "bin/MorvaneRemoteIV", "/opt/a\nExec=/bin/evil/x", ""})
    EXPECT_TRUE(PF_UrlProtocolEntryText("morvaneremote", bad).isEmpty()) << bad;
  // The program home is a folder that does not exist yet. The last check can therefore tell that a
  // refused path leaves not even the applications folder behind.
  const ScopedEnv home("MORVANE_HOME", QFile::encodeName(path("home")));
  const UrlProtocolRegistration refused = PF_RegisterUrlProtocol("morvaneremote", "/opt/a\nb");
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(refused.error.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(path("home/share/applications")));
}

// Below MORVANE_HOME: the entry and xdg-mime's choice both stay there; a second start changes
// nothing; a moved program or another default handler is put right.
TEST_F(UrlProtocolTest, RegistersOnceBelowTheProgramHomeAndMendsWhatChanged) {
  const ScopedEnv home("MORVANE_HOME", QFile::encodeName(path("home")));
  // HOME points at a separate folder, so anything written to the default .local or .config shows
  // up in the checks below.
  const ScopedEnv userHome("HOME", QFile::encodeName(path("user")));
  // Copied after HOME was changed, so it carries that value. The two XDG folders are set only in
  // this copy: the registration has to find them by itself from MORVANE_HOME, while the queries
  // below look exactly there.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_DATA_HOME", path("home/share"));
  env.insert("XDG_CONFIG_HOME", path("home/config"));
  const QString entry = path("home/share/applications/morvaneremote-url-handler.desktop");
  EXPECT_EQ(PF_UrlProtocolApplicationsFolder(), path("home/share/applications/"));

  UrlProtocolRegistration r = PF_RegisterUrlProtocol("morvaneremote", "/opt/morvane/MorvaneRemoteIV");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_TRUE(r.entryWritten);
  EXPECT_TRUE(r.defaultSet);
  EXPECT_EQ(readFile(entry), PF_UrlProtocolEntryText("morvaneremote", "/opt/morvane/MorvaneRemoteIV"));
  EXPECT_EQ(defaultHandler(env), "morvaneremote-url-handler.desktop");
  EXPECT_FALSE(QFileInfo::exists(path("user/.local"))) << "the user's own folders are left alone";
  EXPECT_FALSE(QFileInfo::exists(path("user/.config")));

  // The time stamp and the bytes of the choice file check the second call independently of the
  // flags it returns.
  const QDateTime written = QFileInfo(entry).lastModified();
  const QByteArray mimeApps = readFile(path("home/config/mimeapps.list"));
  r = PF_RegisterUrlProtocol("morvaneremote", "/opt/morvane/MorvaneRemoteIV");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_FALSE(r.entryWritten);
  EXPECT_FALSE(r.defaultSet);
  EXPECT_EQ(QFileInfo(entry).lastModified(), written);
  EXPECT_EQ(readFile(path("home/config/mimeapps.list")), mimeApps);

  // Only the program path differs. The entry keeps its file name, yet both flags are expected: the
  // entry is rewritten and the default is set again.
  r = PF_RegisterUrlProtocol("morvaneremote", "/usr/local/morvane/MorvaneRemoteIV");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_TRUE(r.entryWritten);
  EXPECT_TRUE(r.defaultSet);
  EXPECT_TRUE(readFile(entry).contains("Exec=\"/usr/local/morvane/MorvaneRemoteIV\" %u\n"));

  // Another program that handles the links, chosen as their default.
  QFile other(path("home/share/applications/other-browser.desktop"));
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.write("[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/true %u\n"
              "MimeType=x-scheme-handler/morvaneremote;\n");
  other.close();
  ASSERT_TRUE(setDefaultHandler(env, "other-browser.desktop"));
  // Confirms that the other program really took over. Without this, the defaultSet check below
  // would not show that a foreign default was replaced.
  ASSERT_EQ(defaultHandler(env), "other-browser.desktop");
  r = PF_RegisterUrlProtocol("morvaneremote", "/usr/local/morvane/MorvaneRemoteIV");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  // The entry still fits the program path, so only the default is mended; the two flags are
  // independent of each other.
  EXPECT_FALSE(r.entryWritten);
  EXPECT_TRUE(r.defaultSet);
  EXPECT_EQ(defaultHandler(env), "morvaneremote-url-handler.desktop");
}

TEST_F(UrlProtocolTest, WithoutProgramHomeUsesTheUsersDataFolder) {
  const ScopedEnv home("MORVANE_HOME", QByteArray());
  const ScopedEnv userHome("HOME", QFile::encodeName(path("user")));
  const ScopedEnv data("XDG_DATA_HOME", QFile::encodeName(path("data")));
  // The configuration folder is redirected too, because xdg-mime stores the chosen default there
  // and would otherwise change the settings of whoever runs the test.
  const ScopedEnv config("XDG_CONFIG_HOME", QFile::encodeName(path("config")));
  const UrlProtocolRegistration r = PF_RegisterUrlProtocol("morvaneremote", "/opt/morvane/MorvaneRemoteIV");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_TRUE(QFileInfo::exists(path("data/applications/morvaneremote-url-handler.desktop")));
  // The XDG folders are set in the process itself here, so the plain system environment already
  // leads the query to the right place.
  EXPECT_EQ(defaultHandler(QProcessEnvironment::systemEnvironment()), "morvaneremote-url-handler.desktop");
}

}  // namespace
