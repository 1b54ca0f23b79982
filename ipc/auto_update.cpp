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

TExecUtilityThread::~TExecUtilityThread() { wait(); }

void TExecUtilityThread::WaitPumping() {
  while (!bTerminated.load(std::memory_order_acquire)) {
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
      GF_WaitPumpingMessages(5000000);
    else
      wait(500);
  }
}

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
  bTerminated.store(true, std::memory_order_release);
}

void TExecUtilityThread::Dowloadhttpfile() {
  GF_Log(QStringLiteral("[TExecUtilityThread.Dowloadhttpfile] - start: "));
  bResult = false;
  QFile::remove(sLocalFileFullPath);
  QDir().mkpath(QFileInfo(sLocalFileFullPath).absolutePath());
  QFile target(sLocalFileFullPath);
  if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    sReturnedError = target.errorString();
    GF_Log(QStringLiteral("[TExecUtilityThread.Dowloadhttpfile] - error first try: ") + sReturnedError);
    return;
  }
  QNetworkAccessManager manager;
  QNetworkRequest request{QUrl(sRemoteFileUrl)};
  // Certificates are verified (Qt's default); a redirect may not go from https to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setTransferTimeout(readTimeoutMs);
  request.setRawHeader("Accept", "text/html, image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
  request.setRawHeader("User-Agent", "MorvaneRemote");
  if (!sHostPath.isEmpty()) request.setRawHeader("Host", sHostPath.toUtf8());
  std::unique_ptr<QNetworkReply> reply(manager.get(request));
  QEventLoop loop;
  bool writeFailed = false;
  QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&]() {
    const QByteArray data = reply->readAll();
    if (target.write(data) != data.size()) {
      writeFailed = true;
      reply->abort();
    }
  });
  QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop, [this](qint64 received, qint64 total) {
    if (total > 0) {
      WorkCountMax = quint64(total);
      PercProgress = quint32(received * 100 / total);
    }
  });
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) loop.exec();
  const QByteArray rest = reply->readAll();
  if (!rest.isEmpty() && target.write(rest) != rest.size()) writeFailed = true;
  target.close();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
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
  os.ensureFolder(base, 0700);
  os.makePrivate(base);
  return base + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("MU/");
}

bool TAutoUpdateUtility::AU_RunAutoUpdate(bool bSilent) {
  _silent = bSilent;
  _lastError.clear();
  try {
    GF_Log(QStringLiteral("[TAutoUpdateUtility.AU_RunAutoUpdate] - START "));
    const QString folder = DownloadFolder();
    if (folder.isEmpty()) {
      _lastError = QStringLiteral("no folder for the download");
      GF_Log(QStringLiteral("[TAutoUpdateUtility.AU_RunAutoUpdate] Download errors. Cannot update: ") + _lastError, true);
      return false;
    }
    // A fresh folder each time: nothing left from an earlier run is started.
    QDir(folder).removeRecursively();
    if (!PlatformOS().ensureFolder(folder, 0700) || !ipcFolderIsPrivate(folder, &_lastError) ||
        !ipcFolderIsPrivate(QFileInfo(folder + QStringLiteral("..")).canonicalFilePath(), &_lastError)) {
      if (_lastError.isEmpty()) _lastError = QStringLiteral("cannot create ") + folder;
      GF_Log(QStringLiteral("[TAutoUpdateUtility.AU_RunAutoUpdate] Download errors. Cannot update: ") + _lastError, true);
      return false;
    }
    _sDestFile = folder + _linkUpdate.section(u'/', -1).section(u'?', 0, 0);
    if (_sDestFile.endsWith(u'/')) _sDestFile += QStringLiteral("update.zip");
    {
      TExecUtilityThread download(oDownloadUpdate);
      download.sLocalFileFullPath = _sDestFile;
      download.sRemoteFileUrl = _linkUpdate;
      download.start();
      download.WaitPumping();
      if (!download.bResult) {
        _lastError = download.sReturnedError;
        GF_Log(QStringLiteral("[TAutoUpdateUtility.AU_RunAutoUpdate] Download errors. Cannot update: ") + _lastError,
               true);
        return false;
      }
    }
    // Only the package the cloud published is unpacked and started.
    const QString expected = _sha256.trimmed().toLower();
    const QString actual = fileSha256(_sDestFile);
    if (expected.isEmpty() || actual != expected) {
      _lastError = expected.isEmpty() ? QStringLiteral("no checksum was published for the package")
                                      : QStringLiteral("the package does not match the published checksum");
      GF_Log(QStringLiteral("[TAutoUpdateUtility.AU_RunAutoUpdate] Download errors. Cannot update: ") + _lastError,
             true);
      ForceDeleteFile(_sDestFile);
      return false;
    }
    TExecUtilityThread unzip(oUnzipUpdater);
    unzip.zip_file = _sDestFile;
    unzip.dest_folder = folder;
    unzip.mask = QStringLiteral("*.*");
    unzip.zip_password = GF_UpdatePackagePassword();
    unzip.start();
    unzip.WaitPumping();
    GF_Log(QStringLiteral("[TAutoUpdateUtility.AU_RunAutoUpdate] - oUnzipUpdater thread terminated: "));
    if (!unzip.bResult) {
      _lastError = unzip.sReturnedError;
      GF_Log(QStringLiteral("[TAutoUpdateUtility.AU_RunAutoUpdate] oUnzipUpdater thread error : ") + _lastError, true);
      return false;
    }
    GF_Log(QStringLiteral("[TAutoUpdateUtility.AU_RunAutoUpdate] - oUnzipUpdater thread success: "));
    return true;
  } catch (const std::exception& e) {
    _lastError = QString::fromLocal8Bit(e.what());
    GF_Log(QStringLiteral("[TAutoUpdateUtility.AU_RunAutoUpdate] - errore: ") + _lastError, true);
    return false;
  }
}

QString TAutoUpdateUtility::UpdaterArguments(const QString& programFolder, const QString& programFile, bool service,
                                             const QString& rebrandingText) {
  QString folder = programFolder;
  if (!folder.endsWith(u'/')) folder += u'/';
  QString args = QStringLiteral(" \"") + folder + QStringLiteral("\" \"") + programFile +
                 QStringLiteral("\" 3 1 show ") + (service ? QStringLiteral("1") : QStringLiteral("0")) +
                 QStringLiteral(" MorvaneService MorvaneRemoteService.exe");
  if (!rebrandingText.isEmpty()) args += QStringLiteral(" \"") + rebrandingText + QStringLiteral("\" ");
  return args;
}

bool TAutoUpdateUtility::AU_LaunchUpdate() {
  const QString folder = QFileInfo(_sDestFile).absolutePath() + u'/';
  QString updater = folder + QStringLiteral("MRAutoUpdater.exe");
  if (!QFileInfo::exists(updater)) updater = folder + QStringLiteral("MRAutoUpdater");
  if (!QFileInfo(updater).isFile()) {
    GF_Log(QStringLiteral("[TPrimaryForm.RunAutoUpdate] updater missing in ") + folder, true);
    return false;
  }
  const auto state = GF_State();
  const QString args = UpdaterArguments(state->GV_ProgramPath, state->GV_ExeName, GF_IsServiceSwitchPresent(),
                                        state->GV_bIsRebranded ? GF_RebrandingUpdateString() : QString());
  GF_Log(QStringLiteral("[TPrimaryForm.RunAutoUpdate] Start updater : ") + updater + u' ' + args, true);
  return WF_RunAsAdmin(updater, args, nullptr) == 0;
}

QString GF_AutoUpdateControlValue(const QString& programFullPath) {
  const QString suffix = MorvaneSecrets::value(QStringLiteral("autoupdatecheck"), QStringLiteral("Mv#AutoUpd-Ctl"));
  return SHA256Hex(programFullPath + u'|' + suffix);
}

bool GF_AutoUpdateFromConsoleWithLink(const QString& link) {
  try {
    const auto state = GF_State();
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
    GF_SaveTemporaryHostPassword();
    return update.AU_LaunchUpdate();
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPrimaryForm.RunUpdateFromDprFromConsole] - error: ") + QString::fromLocal8Bit(e.what()),
           true);
    return false;
  }
}

bool GF_AutoUpdateFromConsole() {
  GF_ControlUpdate();
  const QString link = GF_LastPublishedVersion().GV_LastPublishedVersionLink;
  if (link.isEmpty()) {
    GF_Log(QStringLiteral("[GF_AutoUpdateFromConsole] - no published version"), true);
    return false;
  }
  return GF_AutoUpdateFromConsoleWithLink(link);
}
