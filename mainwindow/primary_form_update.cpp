// The update of the program from the about page: the version check, the download and check of
// the published package, its unpacking and the start of the updater it carries.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>

#include "cloud/rest_thread.h"
#include "foundation/clock.h"
#include "foundation/globals.h"
#include "foundation/language.h"
#include "foundation/rebranding.h"
#include "foundation/txt_file_log.h"
#include "foundation/update_check.h"
#include "ipc/auto_update.h"
#include "ipc/local_link.h"
#include "mainwindow/language_list.h"
#include "mainwindow/primary_form.h"
#include "platform/os/platform_os.h"

namespace {

// The package's SHA-256 as lower-case hexadecimal; empty when it cannot be read.
QString packageSha256(const QString& path) {
  // The file is streamed through the hash, so a large package need not fit in memory. A failed
  // open and a read error both give the empty string, which can never equal the non-empty checksum
  // RunAutoUpdate compares it with.
  QFile file(path);
  QCryptographicHash hash(QCryptographicHash::Sha256);
  return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? QString::fromLatin1(hash.result().toHex()) : QString();
}

// The account site whose login page the "New version" button of a rebranded build opens.
constexpr const char* kAccountSite = "https://account.morvaneremote";

}  // namespace

QString TPrimaryForm::VersionText(const CT_ProgramVersionInfo& info) {
  return LF_TradStr(QStringLiteral("Version")) + u' ' + QString::number(info.Major) + u'.' +
         QString::number(info.Minor) + u'.' + QString::number(info.Release) + u'.' + QString::number(info.Build) +
         QStringLiteral(" (") + info.Date.toString(QStringLiteral("dd/MM/yyyy")) + u')';
}

QString TPrimaryForm::AvailabilityText(const CT_ProgramVersionInfo& info) {
  QString kind;
  // Beta is tested first, so a beta with Priority 1 is announced as a beta and not as mandatory.
  // Any Priority other than 1 reads as recommended.
  if (info.IsBeta) kind = LF_TradStr(QStringLiteral("Beta"));
  else if (info.Priority == 1) kind = LF_TradStr(QStringLiteral("mandatory"));
  else kind = LF_TradStr(QStringLiteral("recommended"));
  return VersionText(info) + u' ' + LF_TradStr(QStringLiteral("available")) + QStringLiteral(" (") + kind + u')';
}

// Pumping events paints the new text before the caller goes on to its next step. It also lets
// other handlers run inside this call, so callers disable their buttons or hold a TModalFlow
// first.
void TPrimaryForm::ShowUpdateStatus(const QString& Text) {
  scGPLabel_UpdateStatus->setText(Text);
  QCoreApplication::processEvents();
}

void TPrimaryForm::CheckForUpdate() {
  TModalFlow flow(*this, "CheckForUpdate");
  if (!flow) return;
  bool queried = true;
  // A visible button means an earlier check already found a newer version, so its stored details
  // are shown again without a query. isVisible() is also false while a parent widget is hidden,
  // and then the query is repeated.
  if (!scGPButton_DoUpdate->isVisible()) {
    try {
      TRestThread thread(oGetMorvaneLastVersion);
      thread.Start();
      ShowUpdateStatus(LF_TradStr(QStringLiteral("Checking for update")));
      scGPCircledProgressBar_Update->setValue(0);
      while (!thread.Is_terminated()) {
        // The query reports no progress, so the bar counts waiting rounds: 10 more per round, full
        // at the tenth, then held at 100 for as long as the thread still runs.
        scGPCircledProgressBar_Update->setValue(qMin(100, scGPCircledProgressBar_Update->value() + 10));
        waitPumping(500, [&thread]() { return thread.Is_terminated(); });
      }
      queried = thread.get_result();
      if (queried) {
        _NewVersion = thread.getVersionNumber();
        lastVersionInfo_ = thread.getVersionInfo();
        lastVersionSha256_ = lastVersionInfo_.Sha256;
        // The link inside the version details wins; the thread's separate link only fills the gap
        // when that one is empty.
        if (lastVersionInfo_.Link.isEmpty()) lastVersionInfo_.Link = thread.getLink();
      } else {
        GF_Log("[TPrimaryForm.CheckForUpdate] version query failed: " + thread.get_msg_err(), true);
      }
    } catch (const std::exception& e) {
      queried = false;
      GF_Log("[TPrimaryForm.CheckForUpdate] EX " + QString::fromLocal8Bit(e.what()), true);
    }
  }
  // From here on the stored details are used whether or not this call made a query. After a failed
  // query they are what the last successful one left, or the initial values if there was none.
  _linkUpdate = lastVersionInfo_.Link;
  const auto state = GF_State();
  // Both versions go through the same packing function, so one integer comparison orders all four
  // parts. Equal versions fall through to "up to date", because the test below is strictly
  // greater.
  const int64_t published = GF_VersionNumberForCompare(lastVersionInfo_.Major, lastVersionInfo_.Minor,
                                                       lastVersionInfo_.Release, lastVersionInfo_.Build);
  const int64_t running = GF_VersionNumberForCompare(state->GV_ProgramVersion[0], state->GV_ProgramVersion[1],
                                                     state->GV_ProgramVersion[2], state->GV_ProgramVersion[3]);
  if (published > running) {
    ShowUpdateStatus(AvailabilityText(lastVersionInfo_));
    scGPPanel_UpdateButton->setFixedWidth(170);
    if (state->GV_bIsRebranded) scGPPanel_RebrandingNote->setVisible(true);
    scGPButton_Update->setEnabled(true);
    // Showing this button also makes the next CheckForUpdate reuse the stored details instead of
    // asking again.
    scGPButton_DoUpdate->setVisible(true);
  } else if (!queried && published == 0) {
    // A failed query is not news that the program is up to date.
    ShowUpdateStatus(LF_TradStr(QStringLiteral("Unable to check for updates")));
    scGPPanel_UpdateButton->setFixedWidth(0);
  } else {
    ShowUpdateStatus(LF_TradStr(GF_GetProductName() + QStringLiteral(" is up to date")));
    scGPPanel_UpdateButton->setFixedWidth(0);
  }
  scGPCircledProgressBar_Update->setValue(100);
}

// The button's Tag carries the stage of the update: 0 or unset means a click downloads, 1 means
// the package is unpacked and a click starts the updater, 2 means StartUpdaterProgram has run.
void TPrimaryForm::scGPButton_UpdateClick() {
  TModalFlow flow(*this, "UpdateClick");
  if (!flow) return;
  // The download pumps events while it waits, so an enabled button could be clicked again in the
  // middle of it.
  scGPButton_Update->setEnabled(false);
  try {
    // Either sign is enough. The Tag still gives the right answer when the label was set in one
    // language and is compared in another.
    if (scGPButton_Update->text() == LF_TradStr(QStringLiteral("Relaunch")) ||
        scGPButton_Update->property("Tag").toInt() == 1)
      StartUpdaterProgram();
    else
      RunAutoUpdate(false);
  } catch (const std::exception& e) {
    GF_Log("[TPrimaryForm.scGPButton_UpdateClick] EX " + QString::fromLocal8Bit(e.what()), true);
  }
  // The updater's start leaves the button disabled until the about page is shown again.
  if (scGPButton_Update->property("Tag").toInt() != 2) scGPButton_Update->setEnabled(true);
}

// Downloads, verifies and unpacks the package, and returns true only when all three succeeded. It
// works on the link and checksum that CheckForUpdate stores, so that call has to come first.
// Silent suppresses the status texts and the switch to "Relaunch"; the button is still disabled
// and enabled, and a silent caller has to act on the returned value.
bool TPrimaryForm::RunAutoUpdate(bool Silent) {
  bool ready = false;
  try {
    update();
    QCoreApplication::processEvents();
    scGPButton_Update->setEnabled(false);
    if (!Silent) ShowUpdateStatus(LF_TradStr(QStringLiteral("Retrieving update information")));

    QString link = _linkUpdate;
    // Slashes are unified only to find the file name: "files\pkg.zip?v=3" becomes
    // "files/pkg.zip?v=3", the last section is "pkg.zip?v=3", and cutting at the question mark
    // leaves "pkg.zip".
    link.replace(u'\\', u'/');
    const QString package = link.section(u'/', -1).section(u'?', 0, 0);
    // A folder only this account can write, so nothing another account placed there is started.
    const QString download = TAutoUpdateUtility::DownloadFolder();
    // Without one, the folder would be the one the program runs in.
    if (download.isEmpty()) throw std::runtime_error("no folder for the download");
    // dir() drops the last path component unless the path ends in a slash: "/x/upd" gives "/x/",
    // while "/x/upd/" gives "/x/upd/". On 7 March 2024 the latter leads to "/x/upd/20240307QV/",
    // which later runs on that day use again.
    const QString base = QFileInfo(download).dir().absolutePath() + u'/';
    const QString folder = base + MorvaneClock::now().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("QV/");
    PlatformOS().ensureFolder(folder, 0700);
    if (!QFileInfo::exists(folder)) QDir().mkpath(folder);
    // The mode is set again because the folder may be left from an earlier run or come from
    // mkpath, which follows the process's umask. The results of these steps are not looked at; the
    // privacy check that follows decides, and it ends the update if the folder does not pass.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QString folderError;
    if (!ipcFolderIsPrivate(folder, &folderError)) throw std::runtime_error(folderError.toStdString());
    // A link that ends in a slash has no file name, so a fixed one is used. StartUpdaterProgram
    // later hands this same path to the updater.
    _sDestFile = folder + (package.isEmpty() ? QStringLiteral("update.zip") : package);

    if (!Silent) ShowUpdateStatus(LF_TradStr(QStringLiteral("Start downloading updates")));
    QString error;
    {
      TExecUtilityThread download(oDownloadUpdate);
      download.sLocalFileFullPath = _sDestFile;
      // The thread gets the link as it was published, not the copy with unified slashes.
      download.sRemoteFileUrl = _linkUpdate;
      download.start();
      scGPCircledProgressBar_Update->setValue(0);
      while (!download.bTerminated.load()) {
        if (!Silent) scGPCircledProgressBar_Update->setValue(int(download.PercProgress.load()));
        waitPumping(500, [&download]() { return download.bTerminated.load(); });
      }
      // The flag ends the polling loop, but the thread may still be finishing. Waiting here
      // ensures it is done before its results are read and the object is destroyed at the end of
      // the block.
      download.wait();
      error = download.bResult ? QString() : download.sReturnedError;
      // An empty error text means success in the steps below, so a failure without a text of its
      // own must be given one.
      if (!download.bResult && error.isEmpty()) error = QStringLiteral("download failed");
    }
    _bUpdateError = false;
    if (error.isEmpty()) {
      // Only the package the cloud published with its checksum is unpacked and started.
      const QString expected = lastVersionSha256_.trimmed().toLower();
      if (expected.isEmpty()) error = QStringLiteral("no checksum was published for the package");
      else if (packageSha256(_sDestFile) != expected) error = QStringLiteral("the package does not match the published checksum");
      // A package that failed either check is deleted, so it does not stay in the folder under the
      // name the updater would be given.
      if (!error.isEmpty()) QFile::remove(_sDestFile);
    }
    if (!error.isEmpty()) {
      if (!Silent)
        ShowUpdateStatus(LF_TradStr(QStringLiteral("There were errors in the download. Unable to proceed with the update.")));
      GF_Log("[RunAutoUpdate] Download errors. Cannot update: " + error, true);
    } else {
      if (!Silent) {
        ShowUpdateStatus(LF_TradStr(QStringLiteral("Download completed!")));
        ShowUpdateStatus(LF_TradStr(QStringLiteral("Unpacking files!")));
      }
      QString unzipError;
      {
        TExecUtilityThread unzip(oUnzipUpdater);
        unzip.zip_file = _sDestFile;
        // The contents are unpacked next to the package, into the folder whose privacy was checked
        // above.
        unzip.dest_folder = folder;
        unzip.mask = QStringLiteral("*.*");
        unzip.zip_password = GF_UpdatePackagePassword();
        unzip.start();
        if (!Silent) scGPCircledProgressBar_Update->setValue(0);
        while (!unzip.bTerminated.load()) {
          if (!Silent) scGPCircledProgressBar_Update->setValue(qMin(100, scGPCircledProgressBar_Update->value() + 10));
          waitPumping(500, [&unzip]() { return unzip.bTerminated.load(); });
        }
        unzip.wait();
        unzipError = unzip.bResult ? QString() : unzip.sReturnedError;
        if (!unzip.bResult && unzipError.isEmpty()) unzipError = QStringLiteral("unpacking failed");
      }
      if (!unzipError.isEmpty()) {
        if (!Silent)
          ShowUpdateStatus(LF_TradStrParams(QStringLiteral("There were errors in the update of @1"), {GF_GetProductName()}));
        GF_Log("[TPrimaryForm.RunAutoUpdate] Update error: " + unzipError, true);
      } else {
        scGPCircledProgressBar_Update->setValue(100);
        // This is the one place that reports success; every error and exception path leaves the
        // value false.
        ready = true;
        if (!Silent) {
          ShowUpdateStatus(LF_TradStrParams(QStringLiteral("Nearly up-to-date! Relaunch @1 to finish update"),
                                            {GF_GetProductName()}));
          scGPButton_Update->setText(LF_TradStr(QStringLiteral("Relaunch")));
          // Tag 1 turns the next click on the button into the start of the updater.
          scGPButton_Update->setProperty("Tag", 1);
          scGPPanel_rebooot->setVisible(false);
        }
      }
    }
  } catch (const std::exception& e) {
    GF_Log("[TPrimaryForm.RunAutoUpdate] EX " + QString::fromLocal8Bit(e.what()), true);
  }
  // Reached after success, error and exception alike, since the button was disabled at the start.
  scGPButton_Update->setEnabled(true);
  update();
  QCoreApplication::processEvents();
  return ready;
}

// Relies on _sDestFile from a RunAutoUpdate that returned true; the updater gets the package's
// path from it.
void TPrimaryForm::StartUpdaterProgram() {
  scGPButton_Update->setEnabled(false);
  setCursor(Qt::WaitCursor);
  try {
    TAutoUpdateUtility updater;
    updater._sDestFile = _sDestFile;
    if (!updater.AU_LaunchUpdate()) GF_Log(QStringLiteral("[TPrimaryForm.StartUpdaterProgram] the updater did not start"), true);
  } catch (const std::exception& e) {
    GF_Log("[TPrimaryForm.StartUpdaterProgram] EX " + QString::fromLocal8Bit(e.what()), true);
  }
  // Tag 2 keeps scGPButton_UpdateClick from enabling the button again when this call returns to
  // it.
  scGPButton_Update->setProperty("Tag", 2);
  unsetCursor();
}

void TPrimaryForm::scGPButton_DoUpdateClick() {
  if (GF_State()->GV_bIsRebranded) {
    try {
      const QDateTime nowUtc = MorvaneClock::now().toUTC();
      const QString today = nowUtc.toString(QStringLiteral("yyyyMMdd"));
      // Fixed-width digits sort like dates, so comparing strings is enough. A click on 7 March
      // 2024 at 15:00 UTC stores "20240308150000"; on 8 March "20240308" is not greater than
      // "20240308", so the page stays closed, and it opens again from 9 March. An empty remembered
      // date lets it open at once.
      if (today > rememberedLoginDate_.left(8) && scGPButton_DoUpdate->text() != LF_TradStr(QStringLiteral("Rebuild client"))) {
        const TCurrentLanguageValues language = MW_CurrentLanguageValues();
        OpenOutsidePage(QString::fromLatin1(kAccountSite) + language.domain + QStringLiteral("/login.aspx?lang=") +
                        language.code);
        // Stored after the page was opened, so an exception on the way leaves the old date and the
        // next click tries again.
        rememberedLoginDate_ = nowUtc.addSecs(24 * 3600).toString(QStringLiteral("yyyyMMddhhmmss"));
      }
    } catch (const std::exception& e) {
      GF_Log("[TPrimaryForm.scGPButton_DoUpdateClick] EX " + QString::fromLocal8Bit(e.what()), true);
    }
  }
  scGPCharGlyphButton_OptionsClick();
  // The about page is reached through the options page, so it is opened only if the options
  // handler really switched to that page.
  if (PGV_Main->currentWidget() == Page_Opzioni) scGPCharGlyphButton_aboutClick();
}

// Puts the about page back to the state without a pending update. Hiding scGPButton_DoUpdate makes
// the next CheckForUpdate query again, and Tag 0 makes the update button download instead of
// starting the updater.
void TPrimaryForm::updateAboutPageResetAfterBeta() {
  ShowUpdateStatus(LF_TradStr(GF_GetProductName() + QStringLiteral(" is up to date")));
  scGPCircledProgressBar_Update->setValue(100);
  scGPButton_DoUpdate->setVisible(false);
  scGPButton_Update->setEnabled(false);
  scGPButton_Update->setText(QStringLiteral("Update"));
  scGPPanel_rebooot->setVisible(true);
  scGPButton_Update->setProperty("Tag", 0);
}
