// The update of the program from the about page: the version check, the download and check of
// the published package, its unpacking and the start of the updater it carries.

#include "mainwindow/window_update_flow.h"

#include <QCoreApplication>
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
#include "foundation/identity.h"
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

// The account site whose login page the "New version" button of a rebranded build opens.
constexpr const char* kAccountSite = "https://account.morvaneremote";

}  // namespace

QString TWindowUpdateFlow::VersionText(const CT_ProgramVersionInfo& info) {
  return LF_TradStr(QStringLiteral("Version")) + u' ' + QString::number(info.Major) + u'.' +
         QString::number(info.Minor) + u'.' + QString::number(info.Release) + u'.' + QString::number(info.Build) +
         QStringLiteral(" (") + info.Date.toString(QStringLiteral("dd/MM/yyyy")) + u')';
}

// The beta flag wins over the priority: a beta with Priority 1 reads as beta, not mandatory. Any
// priority other than 1 reads as recommended.
QString TWindowUpdateFlow::AvailabilityText(const CT_ProgramVersionInfo& info) {
  QString kind;
  if (info.IsBeta) kind = LF_TradStr(QStringLiteral("Beta"));
  else if (info.Priority == 1) kind = LF_TradStr(QStringLiteral("mandatory"));
  else kind = LF_TradStr(QStringLiteral("recommended"));
  return VersionText(info) + u' ' + LF_TradStr(QStringLiteral("available")) + QStringLiteral(" (") + kind + u')';
}

// Running the event loop here paints the text before a long step goes on. It also lets clicks and
// timers run inside the call, so callers must hold their own guards against being entered again.
void TWindowUpdateFlow::ShowUpdateStatus(const QString& Text) {
  form_.scGPLabel_UpdateStatus->setText(Text);
  QCoreApplication::processEvents();
}

void TWindowUpdateFlow::CheckForUpdate() {
  TModalFlow flow(form_, "CheckForUpdate");
  if (!flow) return;
  // Starts as true so that a skipped query does not count as a failed one; the stored answer of
  // the last query is then used.
  bool queried = true;
  // isVisible() is also false while a parent widget is hidden, so the query is skipped only when
  // the button can really be seen.
  if (!form_.scGPButton_DoUpdate->isVisible()) {
    try {
      TRestThread thread(oGetMorvaneLastVersion);
      thread.Start();
      ShowUpdateStatus(LF_TradStr(QStringLiteral("Checking for update")));
      form_.scGPCircledProgressBar_Update->setValue(0);
      // The bar shows activity, not measured progress: each turn adds 10 and the tenth fills it,
      // after which it stays at 100 until the thread ends.
      while (!thread.Is_terminated()) {
        form_.scGPCircledProgressBar_Update->setValue(qMin(100, form_.scGPCircledProgressBar_Update->value() + 10));
        form_.waitPumping(500, [&thread]() { return thread.Is_terminated(); });
      }
      queried = thread.get_result();
      if (queried) {
        _NewVersion = thread.getVersionNumber();
        lastVersionInfo_ = thread.getVersionInfo();
        lastVersionSha256_ = lastVersionInfo_.Sha256;
        // The link inside the version record wins; the thread's separate link only fills a gap.
        if (lastVersionInfo_.Link.isEmpty()) lastVersionInfo_.Link = thread.getLink();
      } else {
        GF_Log("[TPrimaryForm.CheckForUpdate] version query failed: " + thread.get_msg_err(), true);
      }
    } catch (const std::exception& e) {
      queried = false;
      GF_Log("[TPrimaryForm.CheckForUpdate] EX " + QString::fromLocal8Bit(e.what()), true);
    }
  }
  // After a failed query this is still the link of the last good answer, because the record is
  // replaced only on success.
  _linkUpdate = lastVersionInfo_.Link;
  const auto state = GF_State();
  // Both versions are turned into single numbers by the same function, so one comparison covers
  // all four parts. The failure branch below takes a published value of 0 to mean that no version
  // is known.
  const int64_t published = GF_VersionNumberForCompare(lastVersionInfo_.Major, lastVersionInfo_.Minor,
                                                       lastVersionInfo_.Release, lastVersionInfo_.Build);
  const int64_t running = GF_VersionNumberForCompare(state->GV_ProgramVersion[0], state->GV_ProgramVersion[1],
                                                     state->GV_ProgramVersion[2], state->GV_ProgramVersion[3]);
  // Tested before the failure case, so a newer version learned earlier is still offered when the
  // latest query fails.
  if (published > running) {
    ShowUpdateStatus(AvailabilityText(lastVersionInfo_));
    form_.scGPPanel_UpdateButton->setFixedWidth(170);
    if (state->GV_bIsRebranded) form_.scGPPanel_RebrandingNote->setVisible(true);
    form_.scGPButton_Update->setEnabled(true);
    // Once this button can be seen, the next check skips the query and shows the stored answer
    // again.
    form_.scGPButton_DoUpdate->setVisible(true);
  } else if (!queried && published == 0) {
    // A failed query is not news that the program is up to date.
    ShowUpdateStatus(LF_TradStr(QStringLiteral("Unable to check for updates")));
    form_.scGPPanel_UpdateButton->setFixedWidth(0);
  } else {
    ShowUpdateStatus(LF_TradStr(GF_GetProductName() + QStringLiteral(" is up to date")));
    form_.scGPPanel_UpdateButton->setFixedWidth(0);
  }
  form_.scGPCircledProgressBar_Update->setValue(100);
}

// One button serves two steps, told apart by its Tag: the first click fetches and unpacks the
// package, and after success Tag 1 makes the next click leave the gateway and start the updater.
// Tag 2 means that start has been tried.
void TWindowUpdateFlow::scGPButton_UpdateClick() {
  TModalFlow flow(form_, "UpdateClick");
  if (!flow) return;
  // The steps below run the event loop, so an enabled button could be clicked again in the middle
  // of them.
  form_.scGPButton_Update->setEnabled(false);
  try {
    // The Tag still marks the ready state if the language has changed since the label was set and
    // the text no longer matches.
    if (form_.scGPButton_Update->text() == LF_TradStr(QStringLiteral("Relaunch")) ||
        form_.scGPButton_Update->property("Tag").toInt() == 1)
      LeaveAndStartUpdater();
    else
      RunAutoUpdate(false);
  } catch (const std::exception& e) {
    GF_Log("[TPrimaryForm.scGPButton_UpdateClick] EX " + QString::fromLocal8Bit(e.what()), true);
  }
  // The updater's start leaves the button disabled until the about page is shown again.
  if (form_.scGPButton_Update->property("Tag").toInt() != 2) form_.scGPButton_Update->setEnabled(true);
}

// Returns true when the package is ready to launch. It works from the link and checksum stored by
// CheckForUpdate() or RefreshPublishedVersion(), so one of them has to run first. The running flag
// refuses a second call that arrives through the event loop while the first is waiting.
bool TWindowUpdateFlow::RunAutoUpdate(bool Silent) {
  if (updateRunning_) {
    GF_Log(QStringLiteral("[TPrimaryForm.RunAutoUpdate] refused: an update is already running"), true);
    return false;
  }
  updateRunning_ = true;
  bool ready = false;
  try {
    form_.update();
    QCoreApplication::processEvents();
    form_.scGPButton_Update->setEnabled(false);
    if (!Silent) ShowUpdateStatus(LF_TradStr(QStringLiteral("Retrieving update information")));

    TAutoUpdateUtility run;
    run._linkUpdate = _linkUpdate;
    run._sha256 = lastVersionSha256_;
    bool unpackStarted = false;
    // A step other than Downloading counts as unpacking. The flag is recorded in silent runs too,
    // but only the visible error text reads it.
    run.OnStepStarted = [this, Silent, &unpackStarted](TUpdateStep step) {
      if (step == TUpdateStep::Downloading) {
        if (!Silent) ShowUpdateStatus(LF_TradStr(QStringLiteral("Start downloading updates")));
        form_.scGPCircledProgressBar_Update->setValue(0);
      } else {
        unpackStarted = true;
        if (!Silent) {
          ShowUpdateStatus(LF_TradStr(QStringLiteral("Download completed!")));
          ShowUpdateStatus(LF_TradStr(QStringLiteral("Unpacking files!")));
          form_.scGPCircledProgressBar_Update->setValue(0);
        }
      }
    };
    run.OnWaiting = [this, Silent](TUpdateStep, int percent) {
      if (Silent) return;
      QProgressBar* bar = form_.scGPCircledProgressBar_Update;
      // A known percentage is capped at 100. A negative one means the amount is unknown, and the
      // bar moves on by 10 instead: 40 becomes 50, and 95 becomes 100.
      bar->setValue(percent >= 0 ? qMin(100, percent) : qMin(100, bar->value() + 10));
    };
    ready = run.AU_RunAutoUpdate(Silent);
    // Kept because StartUpdaterProgram() makes a new utility object and hands it this path.
    _sDestFile = run._sDestFile;
    _bUpdateError = false;
    if (ready) {
      form_.scGPCircledProgressBar_Update->setValue(100);
      if (!Silent) {
        ShowUpdateStatus(LF_TradStrParams(QStringLiteral("Nearly up-to-date! Relaunch @1 to finish update"),
                                          {GF_GetProductName()}));
        form_.scGPButton_Update->setText(LF_TradStr(QStringLiteral("Relaunch")));
        // Only a visible run turns the button into the relaunch button; a silent caller has the
        // return value to act on.
        form_.scGPButton_Update->setProperty("Tag", 1);
        form_.scGPPanel_rebooot->setVisible(false);
      }
    } else if (!Silent) {
      // The flag tells a package that arrived but failed later from one that never finished
      // downloading.
      if (unpackStarted)
        ShowUpdateStatus(LF_TradStrParams(QStringLiteral("There were errors in the update of @1"), {GF_GetProductName()}));
      else
        ShowUpdateStatus(LF_TradStr(QStringLiteral("There were errors in the download. Unable to proceed with the update.")));
    }
  } catch (const std::exception& e) {
    // The exception stops here so that the lines below still clear the running flag; left set, it
    // would refuse every later update.
    GF_Log("[TPrimaryForm.RunAutoUpdate] EX " + QString::fromLocal8Bit(e.what()), true);
  }
  updateRunning_ = false;
  form_.scGPButton_Update->setEnabled(true);
  form_.update();
  QCoreApplication::processEvents();
  return ready;
}

// Repeats the version query without touching the status text or the bar. Unlike CheckForUpdate(),
// it drops the stored version when the query fails, so an old link cannot be used by the run that
// follows.
void TWindowUpdateFlow::RefreshPublishedVersion() {
  try {
    TRestThread thread(oGetMorvaneLastVersion);
    thread.Start();
    while (!thread.Is_terminated()) form_.waitPumping(500, [&thread]() { return thread.Is_terminated(); });
    if (!thread.get_result()) {
      // The run that follows finds no link and starts nothing.
      GF_Log("[TPrimaryForm.RefreshPublishedVersion] version query failed: " + thread.get_msg_err(), true);
      lastVersionInfo_ = CT_ProgramVersionInfo();
    } else {
      _NewVersion = thread.getVersionNumber();
      lastVersionInfo_ = thread.getVersionInfo();
      if (lastVersionInfo_.Link.isEmpty()) lastVersionInfo_.Link = thread.getLink();
    }
  } catch (const std::exception& e) {
    GF_Log("[TPrimaryForm.RefreshPublishedVersion] EX " + QString::fromLocal8Bit(e.what()), true);
    lastVersionInfo_ = CT_ProgramVersionInfo();
  }
  // Outside the try block, so checksum and link are replaced together on success and emptied
  // together on failure, and never come from different answers.
  lastVersionSha256_ = lastVersionInfo_.Sha256;
  _linkUpdate = lastVersionInfo_.Link;
}

// Needs the path that RunAutoUpdate() stored. An exception and a refused launch both come back as
// false, leaving the caller to recover.
bool TWindowUpdateFlow::StartUpdaterProgram() {
  form_.scGPButton_Update->setEnabled(false);
  form_.setCursor(Qt::WaitCursor);
  bool started = false;
  try {
    TAutoUpdateUtility updater;
    updater._sDestFile = _sDestFile;
    started = updater.AU_LaunchUpdate();
    if (!started) GF_Log(QStringLiteral("[TPrimaryForm.StartUpdaterProgram] the updater did not start"), true);
  } catch (const std::exception& e) {
    GF_Log("[TPrimaryForm.StartUpdaterProgram] EX " + QString::fromLocal8Bit(e.what()), true);
  }
  // Set whether or not the launch worked; scGPButton_UpdateClick() reads it afterwards to decide
  // whether to enable the button again.
  form_.scGPButton_Update->setProperty("Tag", 2);
  form_.unsetCursor();
  return started;
}

void TWindowUpdateFlow::StartUpdaterOrRejoin() {
  if (StartUpdaterProgram()) return;
  // Left off the gateway the program would serve nobody until someone restarts it.
  GF_Log(QStringLiteral("[TPrimaryForm.StartUpdaterOrRejoin] the program starts again to rejoin the gateway"), true);
  form_.RebootMorvaneRemote();
}

void TWindowUpdateFlow::LeaveAndStartUpdater() {
  // The updater ends this program: a generated password lives on in the new one, and the
  // controllers hear that the host goes for an update.
  if (GV_HostPasswordMode() == QLatin1String("A") && !GF_SaveTemporaryHostPassword())
    GF_Log(QStringLiteral("[TPrimaryForm.LeaveAndStartUpdater] the generated password could not be kept"), true);
  // Done before the updater starts, while this process can still give the reason. The link is then
  // already down if the start fails, hence the variant that rejoins.
  if (form_.gateway_) form_.gateway_->DisconnectFromGateway(CT_TReasonsToDisconnect::toUpdate);
  StartUpdaterOrRejoin();
}

// In a rebranded build the account's login page may open first; then the click goes through the
// options page to the about page. A failure to open the login page is logged and does not stop
// that.
void TWindowUpdateFlow::scGPButton_DoUpdateClick() {
  if (GF_State()->GV_bIsRebranded) {
    try {
      const QDateTime nowUtc = MorvaneClock::now().toUTC();
      const QString today = nowUtc.toString(QStringLiteral("yyyyMMdd"));
      // Both sides are year, month and day in fixed width, so comparing text compares days. An
      // empty stored value is less than any day, so the first click opens the page.
      if (today > rememberedLoginDate_.left(8) &&
          form_.scGPButton_DoUpdate->text() != LF_TradStr(QStringLiteral("Rebuild client"))) {
        const TCurrentLanguageValues language = MW_CurrentLanguageValues();
        form_.OpenOutsidePage(QString::fromLatin1(kAccountSite) + language.domain + QStringLiteral("/login.aspx?lang=") +
                        language.code);
        // Stores the moment 24 hours ahead, in UTC. A click on day 10 stores day 11; on day 11 the
        // test above fails because the days are equal, and the page can open again from day 12.
        rememberedLoginDate_ = nowUtc.addSecs(24 * 3600).toString(QStringLiteral("yyyyMMddhhmmss"));
      }
    } catch (const std::exception& e) {
      GF_Log("[TPrimaryForm.scGPButton_DoUpdateClick] EX " + QString::fromLocal8Bit(e.what()), true);
    }
  }
  form_.scGPCharGlyphButton_OptionsClick();
  // The about page is opened only if the options page really came up, since the call before it may
  // leave another page showing.
  if (form_.PGV_Main->currentWidget() == form_.Page_Opzioni) form_.scGPCharGlyphButton_aboutClick();
}

// Puts the update controls back to their starting state. Hiding the button makes the next
// CheckForUpdate() query again, and Tag 0 with the plain label makes the next click download
// instead of relaunch.
void TWindowUpdateFlow::updateAboutPageResetAfterBeta() {
  ShowUpdateStatus(LF_TradStr(GF_GetProductName() + QStringLiteral(" is up to date")));
  form_.scGPCircledProgressBar_Update->setValue(100);
  form_.scGPButton_DoUpdate->setVisible(false);
  // Stays disabled until something enables it again, as CheckForUpdate() does when it finds a
  // newer version.
  form_.scGPButton_Update->setEnabled(false);
  form_.scGPButton_Update->setText(QStringLiteral("Update"));
  form_.scGPPanel_rebooot->setVisible(true);
  form_.scGPButton_Update->setProperty("Tag", 0);
}
