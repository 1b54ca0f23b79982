/*
 * Fetches the published update package, checks it, unpacks it and starts the updater found inside.
 * AU_RunAutoUpdate hands first the download and then the unpacking to a TExecUtilityThread, whose
 * input fields are set before start() and whose results are read after WaitPumping(). Between the
 * two workers, the file's hash and the address it finally came from go through PackageRefusal, so
 * unpacking starts only after that check. AU_LaunchUpdate depends on the _sDestFile that a
 * successful AU_RunAutoUpdate left in the same object. The console functions put a control value
 * and a console-access test in front of these two calls.
 */
#include "ipc/auto_update.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <memory>

#include "cloud/cloud_proxy.h"
#include "foundation/account_helpers.h"
#include "foundation/builtin_secrets.h"
#include "foundation/command_line.h"
#include "foundation/crypto_helpers.h"
#include "foundation/file_helpers.h"
#include "foundation/globals.h"
#include "foundation/identity.h"
#include "foundation/notification_helpers.h"
#include "foundation/private_temp_folder.h"
#include "foundation/rebranding.h"
#include "foundation/startup_helpers.h"
#include "foundation/txt_file_log.h"
#include "foundation/update_check.h"
#include "ipc/local_link.h"
#include "ipc/zip_class.h"
#include "platform/os/platform_os.h"

namespace {

// Feeds the file to the hash as a stream, so a large package is not loaded whole, and returns
// lower-case hexadecimal. An unreadable file gives an empty text, which cannot equal a published
// checksum, so PackageRefusal turns such a package down when a checksum exists.
QString fileSha256(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return {};
  return QString::fromLatin1(hash.result().toHex());
}

}  // namespace

QString GF_UpdatePackagePassword() {
  return MorvaneSecrets::value(QStringLiteral("updatepackagepassword"), QStringLiteral("Wn8?Lb3qZt5!Hc2x"));
}

TExecUtilityThread::TExecUtilityThread(CT_TThreadOperation Operation) : operation(Operation) {}

// Destroying a QThread that is still running ends the program, so the destructor blocks until
// run() has returned. This also covers a caller that leaves early, for example through an
// exception thrown by a tick.
TExecUtilityThread::~TExecUtilityThread() { wait(); }

// The nested event loop is used only on the application's own thread; elsewhere, or without a
// QCoreApplication, a plain timed wait is enough. A job of 1.2 s gives ticks at about 0, 0.5 and
// 1.0 s, and the end of the thread cuts the last pause short.
void TExecUtilityThread::WaitPumping(const std::function<void()>& tick) {
  QCoreApplication* app = QCoreApplication::instance();
  const bool pumping = app && QThread::currentThread() == app->thread();
  while (!bTerminated.load(std::memory_order_acquire)) {
    if (tick) tick();
    if (pumping) {
      QEventLoop loop;
      QTimer::singleShot(500, &loop, &QEventLoop::quit);
      QObject::connect(this, &QThread::finished, &loop, &QEventLoop::quit);
      // A thread that ended before the connect above will not emit finished again; without this
      // test the loop would sit out its full 500 ms for nothing.
      if (!isFinished()) loop.exec();
    } else {
      wait(500);
    }
  }
  // bTerminated is set inside run(), so the thread may still be winding down here. Joining it lets
  // the caller read the results and destroy the object.
  wait();
}

// An exception that left run() would end the whole program, so a standard exception becomes an
// ordinary failure with its text in sReturnedError.
void TExecUtilityThread::run() {
  bTerminated = false;
  try {
    if (operation == oDownloadUpdate)
      Dowloadhttpfile();
    else if (operation == oUnzipUpdater)
      Unzip();
  } catch (const std::exception& e) {
    sReturnedError = QString::fromLocal8Bit(e.what());
    bResult = false;
  }
  // Must stay the last step: the release store pairs with the acquire load in WaitPumping, so
  // whoever sees true also sees the finished bResult, sReturnedError and servedFrom.
  bTerminated.store(true, std::memory_order_release);
}

// Runs on the worker thread, so the manager, the reply and the loop that serves their signals are
// all created here. The body goes to disk piece by piece as it arrives. bResult turns true only at
// the very end, so each early return counts as a failure.
void TExecUtilityThread::Dowloadhttpfile() {
  GF_Log(QStringLiteral("[TExecUtilityThread.Dowloadhttpfile] - start: "));
  bResult = false;
  QFile::remove(sLocalFileFullPath);
  QDir().mkpath(QFileInfo(sLocalFileFullPath).absolutePath());
  QFile target(sLocalFileFullPath);
  // NewOnly fails when the file exists, which is why a leftover is removed first. Something that
  // appears under this name after the removal makes the open fail instead of being overwritten.
  if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    sReturnedError = target.errorString();
    GF_Log(QStringLiteral("[TExecUtilityThread.Dowloadhttpfile] - error first try: ") + sReturnedError);
    return;
  }
  QNetworkAccessManager manager;
  // The package comes through the same proxy as the program's other cloud traffic.
  manager.setProxy(GF_CloudNetworkProxy());
  QNetworkRequest request{QUrl(sRemoteFileUrl)};
  // Certificates are verified (Qt's default); a redirect may not go from https to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  // Limits the silence, not the whole transfer: a download of ten minutes passes as long as data
  // keeps arriving within the 30 s default.
  request.setTransferTimeout(readTimeoutMs);
  request.setRawHeader("Accept", "text/html, image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
  request.setRawHeader("User-Agent", "MorvaneRemote");
  if (!sHostPath.isEmpty()) request.setRawHeader("Host", sHostPath.toUtf8());
  // The order of these locals matters. The loop is declared after the reply and goes first, which
  // disconnects the handlers bound to it; the reply then goes before the manager that is its
  // parent, so it is not deleted twice.
  std::unique_ptr<QNetworkReply> reply(manager.get(request));
  QEventLoop loop;
  bool writeFailed = false;
  QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&]() {
    const QByteArray data = reply->readAll();
    // A short write, such as on a full disk, stops the transfer at once. abort() makes the reply
    // finish, which ends the loop, and writeFailed keeps the disk error from being reported as a
    // cancelled request.
    if (target.write(data) != data.size()) {
      writeFailed = true;
      reply->abort();
    }
  });
  QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop, [this](qint64 received, qint64 total) {
    // Qt gives -1 as the total when the server sends no length; the percentage then stays 0 until
    // the success path sets 100. With a known total, 3,000,000 of 12,000,000 bytes gives 25.
    if (total > 0) {
      WorkCountMax = quint64(total);
      PercProgress = quint32(received * 100 / total);
    }
  });
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) loop.exec();
  servedFrom = reply->url();
  // Picks up bytes that no readyRead handler has taken by the time the reply finished, so the tail
  // of the package is not lost.
  const QByteArray rest = reply->readAll();
  if (!rest.isEmpty() && target.write(rest) != rest.size()) writeFailed = true;
  target.close();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // A status of 400 or more fails even if the reply carries no error of its own; otherwise a
  // server's error page could pass for the package. The disk error takes precedence in the
  // message, and the status number is the last resort.
  if (reply->error() != QNetworkReply::NoError || writeFailed || status >= 400) {
    sReturnedError = writeFailed ? QStringLiteral("cannot write ") + sLocalFileFullPath : reply->errorString();
    if (sReturnedError.isEmpty()) sReturnedError = QStringLiteral("HTTP status ") + QString::number(status);
    GF_Log(QStringLiteral("[TExecUtilityThread.Dowloadhttpfile] - error: ") + sReturnedError);
    return;
  }
  PercProgress = 100;
  GF_Log(QStringLiteral("[TExecUtilityThread.Dowloadhttpfile] - dopo get: "));
  bResult = true;
}

// Unpacks beside the package, into the folder that holds it, and then deletes the package whether
// bResult is true or false. AU_LaunchUpdate is unaffected, because it uses only the folder part of
// the package's path.
void TExecUtilityThread::Unzip() {
  TZIP_CLASS zip;
  QString error;
  bResult = zip.UnzipFiles(zip_file, QFileInfo(zip_file).absolutePath(), error, mask, zip_password);
  sReturnedError = error;
  ForceDeleteFile(zip_file);
}

// ---- TAutoUpdateUtility ----

QString TAutoUpdateUtility::DownloadFolder() {
  IPlatformOS& os = PlatformOS();
  const auto state = GF_State();
  QString base;
  if (os.isRoot()) {
    // The user's temporary folder is the user's to change: a root process takes nothing that
    // it starts from there.
    base = (state->GV_ProgramDataPath.isEmpty() ? os.programDataFolder() : state->GV_ProgramDataPath) +
           QStringLiteral("Update/");
  } else {
    base = state->GV_RemoteTempPath;
    if (base.isEmpty()) {
      // Before the session user's folders are known: this account's own temporary folder.
      const TPrivateTempFolder temp =
          GF_OpenPrivateTempFolder(os.folder(PlatformFolder::Temp), QStringLiteral("MorvaneRemoteTemp"));
      if (!temp.refusal.isEmpty())
        GF_Log(QStringLiteral("[TAutoUpdateUtility.DownloadFolder] ") + temp.refusal + QStringLiteral(" - using ") +
                   temp.path,
               true);
      base = temp.path;
    }
  }
  // The download folder is emptied before each run: a relative or empty place would be the
  // folder the program happens to run in.
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
    GF_Log(QStringLiteral("[TAutoUpdateUtility.DownloadFolder] no absolute folder for the download: \"") + base +
               u'"',
           true);
    return {};
  }
  if (!base.endsWith(u'/')) base += u'/';
  // The parent is made private as well as the day folder, because whoever can write to the parent
  // could swap the day folder for another. The day folder is only named here; AU_RunAutoUpdate
  // empties and creates it.
  os.ensureFolder(base, 0700);
  os.makePrivate(base);
  return base + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("QV/");
}

// A published checksum decides alone: a match is accepted from whichever server delivered it, and
// a mismatch is refused even from the cloud's own host. Case and surrounding blanks in the
// published text do not matter.
QString TAutoUpdateUtility::PackageRefusal(const QUrl& servedFrom, const QString& apiUrl,
                                           const QString& publishedSha256, const QString& packageSha256) {
  const QString expected = publishedSha256.trimmed().toLower();
  if (!expected.isEmpty())
    return packageSha256.toLower() == expected ? QString()
                                               : QStringLiteral("the package does not match the published checksum");
  // Without a checksum only the cloud's own TLS vouches for the package.
  QString api = apiUrl.trimmed();
  // Without a scheme QUrl would read the text as a path and find no host. With the prefix,
  // "api/v1" gives the host "api".
  if (!api.isEmpty() && !api.contains(QLatin1String("://"))) api.prepend(QStringLiteral("https://"));
  const QString apiHost = QUrl(api).host();
  // An API address that is unset or cannot be parsed leaves apiHost empty, and the package is then
  // refused rather than accepted unchecked.
  if (servedFrom.scheme() == QLatin1String("https") && !apiHost.isEmpty() &&
      servedFrom.host().compare(apiHost, Qt::CaseInsensitive) == 0)
    return {};
  return QStringLiteral("no checksum was published for the package and it did not come over the cloud's TLS");
}

// The ".exe" name is tried first and wins when both are present. Symbolic links are passed over,
// since one inside a package could point to a program outside the private folder.
QString TAutoUpdateUtility::UpdaterIn(const QString& folder) {
  const QString base = folder.endsWith(u'/') ? folder : folder + u'/';
  for (const char* name : {"MRAutoUpdater.exe", "MRAutoUpdater"}) {
    const QFileInfo file(base + QLatin1String(name));
    if (file.isFile() && !file.isSymLink()) return file.absoluteFilePath();
  }
  return {};
}

// Each step guards the next: a private empty folder, the download, the check, the unpacking, the
// search for the updater. On the user-interface thread events run during the waits, so they must
// not start a second run: it would use the same day folder and empty it under the first.
bool TAutoUpdateUtility::AU_RunAutoUpdate(bool bSilent) {
  _silent = bSilent;
  _lastError.clear();
  // Returns false so that a step can leave with "return fail(...)". An empty reason becomes
  // "failed", so _lastError is never empty after a failure.
  const auto fail = [this](const QString& error, const char* what) {
    _lastError = error.isEmpty() ? QStringLiteral("failed") : error;
    GF_Log(QStringLiteral("[TAutoUpdateUtility.AU_RunAutoUpdate] ") + QLatin1String(what) + _lastError, true);
    return false;
  };
  try {
    GF_Log(QStringLiteral("[TAutoUpdateUtility.AU_RunAutoUpdate] - START "));
    if (_linkUpdate.trimmed().isEmpty())
      return fail(QStringLiteral("no update link"), "Download errors. Cannot update: ");
    const QString folder = DownloadFolder();
    if (folder.isEmpty()) return fail(QStringLiteral("no folder for the download"), "Download errors. Cannot update: ");
    // A fresh folder each time: nothing left from an earlier run is started.
    QDir(folder).removeRecursively();
    QString folderError;
    PlatformOS().ensureFolder(folder, 0700);
    // Fallback for when the platform call left no folder: Qt creates it, and the rights are then
    // cut down to the owner's.
    if (!QFileInfo::exists(folder) && QDir().mkpath(folder))
      QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Tested after creation, on what is really there. The canonical path resolves ".." and links,
    // so the test applies to the actual parent.
    if (!ipcFolderIsPrivate(folder, &folderError) ||
        !ipcFolderIsPrivate(QFileInfo(folder + QStringLiteral("..")).canonicalFilePath(), &folderError))
      return fail(folderError.isEmpty() ? QStringLiteral("cannot create ") + folder : folderError,
                  "Download errors. Cannot update: ");
    QString link = _linkUpdate;
    link.replace(u'\\', u'/');
    // The last path part without its query: "pkg/setup.zip?v=3" gives "setup.zip", and a link
    // ending in "/" falls back to "update.zip". Backslashes were turned into slashes first, so
    // "a\b.zip" gives "b.zip" and no folder separator reaches the local name.
    const QString package = link.section(u'/', -1).section(u'?', 0, 0);
    _sDestFile = folder + (package.isEmpty() ? QStringLiteral("update.zip") : package);

    if (OnStepStarted) OnStepStarted(TUpdateStep::Downloading);
    QUrl servedFrom;
    {
      TExecUtilityThread download(oDownloadUpdate);
      download.sLocalFileFullPath = _sDestFile;
      download.sRemoteFileUrl = _linkUpdate;
      download.start();
      download.WaitPumping([this, &download] {
        if (OnWaiting) OnWaiting(TUpdateStep::Downloading, int(download.PercProgress.load()));
      });
      if (!download.bResult) return fail(download.sReturnedError, "Download errors. Cannot update: ");
      servedFrom = download.servedFrom;
    }
    const QString apiUrl = _apiUrl.isEmpty() ? GF_State()->GV_RestApiURL : _apiUrl;
    const QString refusal = PackageRefusal(servedFrom, apiUrl, _sha256, fileSha256(_sDestFile));
    if (!refusal.isEmpty()) {
      ForceDeleteFile(_sDestFile);
      return fail(refusal, "Download errors. Cannot update: ");
    }

    if (OnStepStarted) OnStepStarted(TUpdateStep::Unpacking);
    TExecUtilityThread unzip(oUnzipUpdater);
    unzip.zip_file = _sDestFile;
    unzip.dest_folder = folder;
    unzip.mask = QStringLiteral("*.*");
    unzip.zip_password = GF_UpdatePackagePassword();
    unzip.start();
    unzip.WaitPumping([this] {
      if (OnWaiting) OnWaiting(TUpdateStep::Unpacking, -1);
    });
    GF_Log(QStringLiteral("[TAutoUpdateUtility.AU_RunAutoUpdate] - oUnzipUpdater thread terminated: "));
    if (!unzip.bResult) return fail(unzip.sReturnedError, "oUnzipUpdater thread error : ");
    if (UpdaterIn(folder).isEmpty())
      return fail(QStringLiteral("the package holds no MRAutoUpdater"), "oUnzipUpdater thread error : ");
    GF_Log(QStringLiteral("[TAutoUpdateUtility.AU_RunAutoUpdate] - oUnzipUpdater thread success: "));
    return true;
  } catch (const std::exception& e) {
    return fail(QString::fromLocal8Bit(e.what()), "- errore: ");
  }
}

// The arguments are positional, so their order is fixed. Folder "/opt/mr", file "mr" and a service
// give "/opt/mr/" and "mr" in quotes, then 3 1 show 1 and the two service names. The quotes keep a
// path with spaces in one piece.
QString TAutoUpdateUtility::UpdaterArguments(const QString& programFolder, const QString& programFile, bool service,
                                             const QString& rebrandingText) {
  QString folder = programFolder;
  if (!folder.endsWith(u'/')) folder += u'/';
  QString args = QStringLiteral(" \"") + folder + QStringLiteral("\"  \"") + programFile +
                 QStringLiteral("\" 3 1 show ") + (service ? QStringLiteral("1") : QStringLiteral("0")) +
                 QStringLiteral(" MorvaneService MorvaneRemoteService.exe");
  if (!rebrandingText.isEmpty()) args += QStringLiteral(" \"") + rebrandingText + QStringLiteral("\" ");
  return args;
}

bool TAutoUpdateUtility::AU_LaunchUpdate() {
  const QString folder = QFileInfo(_sDestFile).absolutePath() + u'/';
  const QString updater = UpdaterIn(folder);
  // The test for an empty _sDestFile matters when no run came before: the search above then looked
  // in whatever folder an empty path resolves to, and nothing found there may be started.
  if (_sDestFile.isEmpty() || updater.isEmpty()) {
    GF_Log(QStringLiteral("[TPrimaryForm.RunAutoUpdate] updater missing in ") + folder, true);
    return false;
  }
  // A package packed without execute rights still carries a runnable updater: it passed its
  // checks, and only its owner may run it.
  QFile file(updater);
  if (!(file.permissions() & QFileDevice::ExeOwner))
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
  const auto state = GF_State();
  const QString args = UpdaterArguments(state->GV_ProgramPath, state->GV_ExeName, GF_IsServiceSwitchPresent(),
                                        state->GV_bIsRebranded ? GF_RebrandingUpdateString() : QString());
  GF_Log(QStringLiteral("[TPrimaryForm.RunAutoUpdate] Start updater : ") + updater + u' ' + args, true);
  return WF_RunAsAdmin(updater, args, nullptr) == 0;
}

// The path is part of the hash, so a value made for one program path does not fit a copy in
// another folder. The caller has to hash exactly the text held in GV_AppFileName; a different
// slash or letter case gives another value.
QString GF_AutoUpdateControlValue(const QString& programFullPath) {
  const QString suffix = MorvaneSecrets::value(QStringLiteral("autoupdatecheck"), QStringLiteral("Mv#AutoUpd-Ctl"));
  return SHA256Hex(programFullPath + u'|' + suffix);
}

// The checksum comes from GF_LastPublishedVersion(), so the link has to belong to that same
// version; a package of another version would fail the comparison.
bool GF_AutoUpdateFromConsoleWithLink(const QString& link) {
  try {
    const auto state = GF_State();
    // value(2) gives an empty text when the argument is missing, and the emptiness test below
    // refuses that outright. Letter case is ignored because the value is hexadecimal.
    const QString control = GF_CommandLineArguments().value(2);
    const bool matches = !control.isEmpty() &&
                         control.compare(GF_AutoUpdateControlValue(state->GV_AppFileName), Qt::CaseInsensitive) == 0;
    if (!matches) {
      GF_Log(QStringLiteral("[GF_AutoUpdateFromConsole] - control value refused"), true);
      return false;
    }
    if (!GF_IsConsoleAccessAllowed()) {
      GF_Log(QStringLiteral("[GF_AutoUpdateFromConsole] - console access not allowed"), true);
      return false;
    }
    GF_Log(QStringLiteral("[GF_AutoUpdateFromConsole] - accepted"), true);
    TAutoUpdateUtility update;
    update._linkUpdate = link;
    update._sha256 = GF_LastPublishedVersion().GV_LastPublishedVersion.Sha256;
    if (!update.AU_RunAutoUpdate(true)) return false;
    // Only a password the program generated is the program's to carry over.
    if (GV_HostPasswordMode() == QLatin1String("A")) GF_SaveTemporaryHostPassword();
    return update.AU_LaunchUpdate();
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPrimaryForm.RunUpdateFromDprFromConsole] - error: ") + QString::fromLocal8Bit(e.what()),
           true);
    return false;
  }
}

// GF_ControlUpdate() has to come first: the link here and the checksum in the function called
// below are both read from GF_LastPublishedVersion() afterwards.
bool GF_AutoUpdateFromConsole() {
  GF_ControlUpdate();
  const QString link = GF_LastPublishedVersion().GV_LastPublishedVersionLink;
  if (link.isEmpty()) {
    GF_Log(QStringLiteral("[GF_AutoUpdateFromConsole] - no published version"), true);
    return false;
  }
  return GF_AutoUpdateFromConsoleWithLink(link);
}
