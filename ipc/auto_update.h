#pragma once
// The program's own update: download the published package (a password-protected zip), check
// where it came from (the SHA-256 the cloud publishes with the version, or else the cloud's own
// TLS), unpack it into a folder only this account can write, and start the updater program it
// contains. The about page, the gateway's "update" and a controller's request all run this one
// path.
//
// TExecUtilityThread does one download or one unpack off the caller's thread; the caller
// starts it and waits on bTerminated while its events keep running. A failed download or
// unpack is reported as a failure (bResult false, sReturnedError set), and nothing from a
// package that failed its check is ever unpacked or started.

#include <QString>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <functional>

#include "cloud/custom_types.h"

// The update-package password (also that of the printer-driver package): a setting with the
// packages' default.
QString GF_UpdatePackagePassword();

class TExecUtilityThread : public QThread {
 public:
  explicit TExecUtilityThread(CT_TThreadOperation Operation);
  ~TExecUtilityThread() override;

  CT_TThreadOperation operation;
  std::atomic<bool> bTerminated{false};
  bool bResult = false;
  QString sLocalFileFullPath;
  QString sRemoteFileUrl;
  QString sReturnedError;
  QString sHostPath;
  QUrl servedFrom;  // where the package came from after redirects
  QString zip_file, dest_folder, zip_password, mask = QStringLiteral("*.*");
  std::atomic<quint64> WorkCountMax{0};
  std::atomic<quint32> PercProgress{0};
  // Read time-out of the download.
  int readTimeoutMs = 30000;

  // Waits for bTerminated while the caller's events run (on the user-interface thread),
  // raising `tick` every 0.5 s.
  void WaitPumping(const std::function<void()>& tick = {});

 protected:
  void run() override;

 private:
  void Dowloadhttpfile();
  void Unzip();
};

enum class TUpdateStep { Downloading, Unpacking };

class TAutoUpdateUtility {
 public:
  QString _linkUpdate;
  QString _sha256;  // the published SHA-256 of the package
  // The configured cloud API (scheme and host): a package without a published SHA-256 is
  // taken only when it came from there over TLS. Empty: the start-up state's REST address.
  QString _apiUrl;
  QString _NewVersion;
  QString _NewBuild;
  bool _AutoStart = false;
  bool _silent = true;
  QString _sDestFile;
  QString _lastError;

  // Raised on the caller's thread: when a step starts, and every 0.5 s while it runs (the
  // download's percentage; -1 while unpacking).
  std::function<void(TUpdateStep)> OnStepStarted;
  std::function<void(TUpdateStep, int percent)> OnWaiting;

  // Download, check and unpack; true when the updater is ready to start. Nothing of a package
  // that fails a check is unpacked, and a package without the updater is no update.
  bool AU_RunAutoUpdate(bool bSilent);
  // Starts the updater of the unpacked package; false when it is missing or does not start.
  bool AU_LaunchUpdate();
  // The updater's argument text.
  static QString UpdaterArguments(const QString& programFolder, const QString& programFile, bool service,
                                  const QString& rebrandingText);
  // The private folder the package goes into (the day's "yyyymmddQV" folder): below the
  // program-data folder when this process runs as root, else below the user's own temporary
  // folder; created owner-only.
  static QString DownloadFolder();
  // Why a downloaded package may not be unpacked; empty when it may. With a published SHA-256
  // the package must match it; without one it must have come over https from the cloud API's
  // own host (the certificate checked).
  static QString PackageRefusal(const QUrl& servedFrom, const QString& apiUrl, const QString& publishedSha256,
                                const QString& packageSha256);
  // The updater in an unpacked package's folder ("MRAutoUpdater.exe" or "MRAutoUpdater");
  // empty when the package holds none.
  static QString UpdaterIn(const QString& folder);
};

// The "-RUNAUTOUPDATE" run: accepted only with the control value (argument 2) derived from the
// program's full path and console access allowed; then the published version is fetched,
// downloaded, checked, unpacked and its updater started. True when the updater started.
bool GF_AutoUpdateFromConsole();
// The same for a version already fetched (link and hash of GF_LastPublishedVersion()).
bool GF_AutoUpdateFromConsoleWithLink(const QString& link);
// The control value for a program path. Never logged.
QString GF_AutoUpdateControlValue(const QString& programFullPath);
