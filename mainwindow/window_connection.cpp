/*
 * Joins the main window and the connection controller in both directions. What the controller
 * wants shown, asked or done goes through TWindowConnectionPort to the form; the prompts among
 * these calls are posted to a later event-loop turn, and the update steps run in a queue of their
 * own, one after another. What the window wants of the connection goes through TControllerGateway,
 * which builds the controller on the ports held in Parts and takes both down in a fixed order.
 * MW_WireConnectionController supplies the maker of the gateway and functions that reach it
 * through a shared pointer, which is null before a gateway exists and again once it is being
 * destroyed.
 */
#include "mainwindow/window_connection.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "cloud/cloud_globals.h"
#include "connection/background_jobs.h"
#include "connection/connection_controller.h"
#include "connection/connection_globals.h"
#include "connection/connection_services_real.h"
#include "connection/gateway_link.h"
#include "connection/host_session_events.h"
#include "connection/invitations.h"
#include "connection/outgoing_connection.h"
#include "connection/peer_sends.h"
#include "connection/program_environment.h"
#include "connection/viewer_pipes_port.h"
#include "foundation/crypto_helpers.h"
#include "foundation/db_user.h"
#include "foundation/rebranding.h"
#include "foundation/globals.h"
#include "foundation/startup_init.h"
#include "foundation/gui_thread.h"
#include "foundation/identity.h"
#include "foundation/language.h"
#include "foundation/notification_helpers.h"
#include "foundation/startup_helpers.h"
#include "foundation/txt_file_log.h"
#include "ipc/pipe_server.h"
#include "platform/os/screen_lock.h"
#include "mainwindow/account_options.h"
#include "mainwindow/address_book_page.h"
#include "mainwindow/approval_prompt.h"
#include "mainwindow/connection_progress.h"
#include "mainwindow/controller_host_session.h"
#include "mainwindow/dialogs/user_prompt.h"
#include "mainwindow/history_page.h"
#include "mainwindow/operator_login.h"
#include "mainwindow/primary_form.h"
#include "mainwindow/toggle_switch.h"
#include "mainwindow/window_engine_ports.h"

// ------------------------------------------------------------------ the window's side ---

void TWindowConnectionPort::later(std::function<void()> work) {
  // Two conditions must hold when the turn comes: the form still exists and the port has not been
  // closed. The closure keeps its own copy of open_ and does not capture this, so the check itself
  // needs nothing of a port that may be gone. Work that finds the port closed is dropped without
  // notice, and with it any callback it would have called.
  QPointer<TPrimaryForm> guard(&form_);
  QTimer::singleShot(0, &form_, [guard, open = open_, work = std::move(work)] {
    if (guard && *open) work();
  });
}

// Runs steps strictly one after another, in the order they were handed in. Calling later() for
// each would not be enough: a step that opens a prompt runs a nested event loop, in which the next
// posted step could start before the first has finished.
void TWindowConnectionPort::inOrder(std::function<void()> step) {
  updateSteps_.push_back(std::move(step));
  // One posted drain serves the whole queue. If RefreshPublishedVersion and then RunAutoUpdate are
  // called in the same turn, the first posts the drain and the second only appends its step. The
  // flag stays true while a step runs, so a step added from inside another is picked up by the
  // same loop.
  if (updateStepsPosted_) return;
  updateStepsPosted_ = true;
  later([this, open = open_] {
    // A closed side may already be gone: nothing of it is touched after a step closed it.
    while (*open && !updateSteps_.empty()) {
      // The step is moved out and popped before it runs. It may append further steps, and it may
      // close the port, after which the queue must not be touched; the local copy keeps the
      // running function alive in either case.
      const std::function<void()> next = std::move(updateSteps_.front());
      updateSteps_.pop_front();
      next();
    }
    // Reset only when the loop ended because the queue was empty. After a close the flag is a
    // member of an object that may no longer exist.
    if (*open) updateStepsPosted_ = false;
  });
}

void TWindowConnectionPort::ShowConnectionState(const TConnectionStateView& view) {
  // The label gets nothing from the view: the form works out its own text. Only the balloon fields
  // of the view are used here, and a balloon without text is not shown even when asked for.
  form_.UpdateStateLabel(false);
  if (view.showBalloon && !view.balloonText.isEmpty()) ShowTrayBalloon(view.balloonTitle, view.balloonText, view.trayIcon);
}
void TWindowConnectionPort::ShowOwnIdAndPassword() { form_.ShowOwnIdAndPassword(); }
void TWindowConnectionPort::ResetOperatorInfo() { form_.operatorLogin_->ResetOperatorInfo(); }
void TWindowConnectionPort::TerminateAllThread() { form_.TerminateAllThread(); }
void TWindowConnectionPort::SimulateUserInput() { form_.SimulateUserInput(); }
bool TWindowConnectionPort::Closing() { return form_.Closing(); }

void TWindowConnectionPort::SaveIDAndGuidRemote(const QString& id, const QString& guid) {
  // The new ID and GUID go into the globals and the cloud identity before the form is called,
  // because the form's two calls at the end are handed no values.
  GV_SetIDRemote(id);
  GV_SetGuidRemote(guid);
  // The cloud knows its callers by the ID they name: a host's look-up of the controller that
  // just asked for it is granted to that ID only.
  TCloudClientIdentity identity = GF_GetCloudClientIdentity();
  // Works on a copy of the current identity and replaces only the ID, so its other fields go back
  // as they were.
  identity.IdRemote = id;
  GF_SetCloudClientIdentity(identity);
  form_.SaveIDAndGuidRemote();
  form_.ShowOwnIdAndPassword();
}

bool TWindowConnectionPort::IsVisible() { return form_.isVisible(); }
void TWindowConnectionPort::PopulateAddressBookRelation() {
  // Only the strip of the address books that hold this computer: a join must neither reload
  // the address book nor move the page buttons away from the page the user looks at.
  TPrimaryForm* form = &form_;
  // The list is read when the queued call runs, not when it is posted, so the strip shows the
  // address books as they stand at that moment.
  runOnGuiThreadQueued(form, [form]() { form->addressBook_->SetInAddressBookList(GV_InAddressBooks()); });
}

void TWindowConnectionPort::InitializeClientRTCConnection(bool activateRTCClient, bool defaultRCServers) {
  // The function is put in by the constructor of TControllerGateway, after the controller has been
  // made. A call that arrives before that does nothing.
  if (initializeClientRtc) initializeClientRtc(activateRTCClient, defaultRCServers);
}

void TWindowConnectionPort::LoadOperatorRecordingSettings() { form_.LoadOperatorRecordingSettings(); }
void TWindowConnectionPort::ClearModifiedSettings() { form_.SettingsPage()._modified = false; }
bool TWindowConnectionPort::MasterAccountSwitchOn() { return form_.scGPToggleSwitch_UseMasterAccount->isChecked(); }
void TWindowConnectionPort::ShowMasterAccountState(const TAccountCheckMark& mark) {
  // A hidden mark is passed on as an empty state; its text goes along unchanged.
  form_.accountParts_->SetAccountCheckBadge(mark.visible ? mark.state : QString(), mark.text);
}
void TWindowConnectionPort::SetAllowDownloadMarketingMessageList() {
  // The gateway took this computer's login: from now on the promotion job fetches the list.
  if (allowPromotionFetch) allowPromotionFetch();
}

void TWindowConnectionPort::ShowTrayBalloon(const QString& title, const QString& text, int icon) {
  // The balloon appears at the pipe bridge's tray icon (the notification option and a running
  // bridge decide whether it goes out at all).
  GF_ShowTrayIconBalloon(title, text, icon, QStringLiteral("bi_none"));
}

void TWindowConnectionPort::ShowWarning(const QString& text) {
  // The texts are captured by value here and in the prompts below, since the caller's references
  // may have ended by the time the prompt opens. The caller gets control back at once and is not
  // held up while the user reads.
  later([this, text] { form_.prompt().ShowWarning(QStringLiteral("Warning"), text); });
}
void TWindowConnectionPort::ShowTimedWarning(const QString& text, int closeAfterMs) {
  later([this, text, closeAfterMs] { form_.prompt().ShowWarning(QStringLiteral("Warning"), text, {}, closeAfterMs); });
}
void TWindowConnectionPort::ShowInformation(const QString& title, const QString& text, int closeAfterMs) {
  later([this, title, text, closeAfterMs] { form_.prompt().ShowInformation(title, text, {}, closeAfterMs); });
}
void TWindowConnectionPort::ShowAutoCloseNotice(const QString& title, const QString& text, int closeAfterMs,
                                                std::function<void(bool ok)> done) {
  later([this, title, text, closeAfterMs, done = std::move(done)] {
    const int answer = form_.prompt().AutoCloseNotice(title, text, {}, closeAfterMs, true, false, true);
    // Only an answer of 1 counts as ok; every other result arrives as false. If the port is closed
    // before the prompt's turn comes, done is not called at all, so a caller must not rely on it
    // to release something.
    if (done) done(answer == 1);
  });
}
void TWindowConnectionPort::AskYesNo(const QString& title, const QString& text, std::function<void(bool yes)> done) {
  later([this, title, text, done = std::move(done)] {
    const int answer = form_.prompt().AskYesNo(title, text);
    // The same reading as in ShowAutoCloseNotice: 1 is yes, and all else, including a prompt ended
    // without a choice that returns another value, is no.
    if (done) done(answer == 1);
  });
}

void TWindowConnectionPort::RefreshPublishedVersion() {
  inOrder([this] { form_.RefreshPublishedVersion(); });
}
void TWindowConnectionPort::RunAutoUpdate(std::function<void(bool ready)> done) {
  inOrder([this, done = std::move(done)] {
    // The result is reported inside the step, so whatever done does is finished before the next
    // queued step begins.
    const bool ready = form_.RunAutoUpdate(true);
    if (done) done(ready);
  });
}
// A failed save is logged and nothing more: the method returns no value, so the caller cannot tell
// it from a success.
void TWindowConnectionPort::SaveTemporaryHostPassword() {
  // The program restarts next: the new instance takes this password over once.
  if (!GF_SaveTemporaryHostPassword())
    GF_Log(QStringLiteral("[TWindowConnectionPort.SaveTemporaryHostPassword] the password could not be kept"), true);
}
void TWindowConnectionPort::StartUpdaterProgram() { form_.StartUpdaterOrRejoin(); }
void TWindowConnectionPort::StopAndUninstallService() {
  later([this] { form_.StoppaDisinstallaServizio(false); });
}
void TWindowConnectionPort::RebootMorvaneRemote() { form_.RebootMorvaneRemote(); }
void TWindowConnectionPort::RebootPCinSafeMode() { form_.RebootPCinSafeMode(); }
void TWindowConnectionPort::ClosePipeBridge() { GF_ClosePipe(); }
void TWindowConnectionPort::EndProcess(int exitCode) { form_.endProcess(exitCode); }
void TWindowConnectionPort::BringAppToFront() { form_.BringAppToFront(); }
void TWindowConnectionPort::WakeOnLan(const QStringList& macAddresses) {
  // The window's wake-up takes the addresses apart at "|".
  form_.wakeonlan(nullptr, macAddresses.join(QLatin1Char('|')), false);
}

bool TWindowConnectionPort::CheckOperatorToken() { return MAF_CheckOperatorToken(); }
QString TWindowConnectionPort::TargetIdText() { return form_.ed_IDTargetHost->text(); }
void TWindowConnectionPort::SetTargetIdText(const QString& id) { form_.ed_IDTargetHost->setText(id); }
QString TWindowConnectionPort::PasswordBoxText() { return form_.scGPPasswordEdit_HomeConnect->text(); }
void TWindowConnectionPort::ClearPasswordBox() { form_.scGPPasswordEdit_HomeConnect->clear(); }
void TWindowConnectionPort::ShowIdError(const QString& text) {
  // The label under the connect panel's boxes: it keeps the refusal until the next CONNECT.
  GF_Log(QStringLiteral("[TWindowConnectionPort.ShowIdError] ") + text);
  form_.scGPLabel_WrongIdFormat->setText(text);
}
void TWindowConnectionPort::SetBusyCursor(bool busy) {
  // Qt keeps override cursors on a stack, where each set needs its own restore. Passing on changes
  // only keeps this port at one entry at most: the calls true, true, false give one set and one
  // restore, whereas without this check the wait cursor would stay after the last call.
  if (busy == busyCursor_) return;
  busyCursor_ = busy;
  if (busy)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else if (QApplication::overrideCursor())
    QApplication::restoreOverrideCursor();
}
void TWindowConnectionPort::AskPassword(const QString&, std::function<void(const QString& password)> done) {
  later([this, done = std::move(done)] {
    // The host ID handed to this method is not used for the prompt. The callback receives the text
    // as the form returned it, without a separate sign of whether the user gave one.
    const QString password = form_.AskHostPassword(LF_TradStr(QStringLiteral("Authentication")), QString());
    if (done) done(password);
  });
}
void TWindowConnectionPort::AskOtpCode(bool, std::function<void(bool ok, const QString& code)> done) {
  // The prompt itself shows the mark of a refused code (from the pending connection).
  later([this, done = std::move(done)] {
    const std::optional<QString> code = form_.operatorLogin_->AskOtpCode(QString());
    // The callback gets the two cases apart: no value becomes false with an empty code, while an
    // entered code, even an empty one, comes with true.
    if (done) done(code.has_value(), code.value_or(QString()));
  });
}
void TWindowConnectionPort::ShowConnectionProgress(const QString& hostId, std::function<void()> abort) {
  // One attempt at a time: a window an earlier attempt left goes first.
  CloseConnectionProgress();
  auto* window = new TFMessageConnectionInProgress(&form_);
  window->_HostID = hostId;
  window->OnAbort = std::move(abort);
  // Must be set before show(), as Qt does not apply a change of modality to a window already
  // visible. Window modality blocks the main form, the parent, and leaves unrelated windows
  // usable.
  window->setWindowModality(Qt::WindowModal);
  // Remembered before the window is shown, so that an update or a close arriving from then on
  // finds it.
  progress_ = window;
  window->CentreOver(&form_);
  window->show();
  window->raise();
  window->activateWindow();
}
void TWindowConnectionPort::UpdateConnectionProgress(const QString& title, const QString& text) {
  // Progress may still be reported after the window has been closed; such a report is dropped.
  if (progress_) progress_->UpdateMSG(title, text);
}
void TWindowConnectionPort::CloseConnectionProgress() {
  // Called from inside the window's own Abort as well: it goes on a later turn.
  if (!progress_) return;
  TFMessageConnectionInProgress* window = progress_.data();
  // Forgotten before CloseByAttempt() is called: if that call leads back here, the check at the
  // top ends the second pass. It also leaves the place free for the window of a following attempt
  // while this one waits for its deletion.
  progress_.clear();
  window->CloseByAttempt();
  window->deleteLater();
}
// The flag falls first, so work already posted through later() and steps still waiting in
// inOrder() find the port closed and do nothing. There is no way back: nothing here sets the flag
// to true again.
void TWindowConnectionPort::Close() {
  *open_ = false;
  CloseConnectionProgress();
}
void TWindowConnectionPort::ClickConnectButton() { form_.ClickConnettiButton(nullptr); }

void TWindowConnectionPort::ShowControllerTiles(const QList<TControlConnected>& controllers) {
  for (const TControlConnected& c : controllers) {
    // Each controller is copied into the form's own tile type, field by field; a field added to
    // one type must be carried over here to reach the tile.
    TConnectedController shown;
    shown._id = c.Id();
    shown._computer_name = c.Computer_name();
    shown._organizzation = c.Organizzation();
    shown._device = c.Device();
    form_.AddConnectedController(shown);
  }
  // Called once after all the tiles are added, and also when the list was empty.
  form_.AddControlsToVisibleList();
}
void TWindowConnectionPort::RemoveControllerTile(const QString& id) { form_.RemoveConnectedController(id); }
int TWindowConnectionPort::ControllerTileCount() { return int(form_.ConnectedControllers().size()); }
void TWindowConnectionPort::HideWallpaper() { form_.HideWallpaper(true); }
void TWindowConnectionPort::ShowWallpaper() { form_.ShowWallpaper(); }
void TWindowConnectionPort::LockWorkStation() {
  // The result goes to the log only. The method returns nothing, so the controller does not learn
  // whether the screen was really locked.
  const PlatformScreenLockResult result = platformLockScreen();
  if (result.locked)
    GF_Log(QStringLiteral("[TWindowConnectionPort.LockWorkStation] locked through ") + result.how);
  else
    GF_Log(QStringLiteral("[TWindowConnectionPort.LockWorkStation] the screen could not be locked: ") + result.error,
           true);
}
void TWindowConnectionPort::ShowRemotePrinterWindow(bool withProgress, int progress, int fileNumber, int fileCount) {
  form_.ShowRemotePrinterWindow(withProgress ? 1 : 0, progress, fileNumber, fileCount);
}
void TWindowConnectionPort::CloseRemotePrinterWindow() { form_.CloseRemotePrinterWindow(); }
void TWindowConnectionPort::StartPrintPreview(const QString& pdfPath, const QString& title) {
  // The form takes the title first and the path second, the reverse of this method's order. Both
  // are strings, so the compiler would not notice a swap.
  form_.PrintRecivedFile(title, pdfPath);
}
void TWindowConnectionPort::SetStreamedScreen(int width, int height, int activeMonitor) {
  form_.screenWidth_ = width;
  form_.screenHeight_ = height;
  form_.activeMonitor_ = activeMonitor;
}
bool TWindowConnectionPort::DesktopUsable() { return !form_._ImLocked; }
void TWindowConnectionPort::ShowInviteBadge(int count, const QString& hint) {
  // The badge is brought fully up to date on each call: a count of 3 shows "3" with the hint, a
  // count of 0 writes "0" but hides the button.
  QPushButton* badge = form_.scGPCharGlyphButton_BadgeInvite;
  badge->setText(QString::number(count));
  badge->setToolTip(hint);
  badge->setVisible(count > 0);
}
void TWindowConnectionPort::ShowHistoryHostStates(const QStringList& nameValueLines) {
  // The history page may not exist when the states arrive; they are then dropped, not kept for
  // later.
  if (form_.history_) form_.history_->ApplyOnlineState(nameValueLines);
}
// The argument is ignored: whichever address book is named, the form's general refresh runs.
void TWindowConnectionPort::LoadAddressBook(const QString&) { form_.RefreshAddressBook(nullptr); }
void TWindowConnectionPort::LoadComputersInGroup() { form_.RefreshComputersInGroup(); }
// A switch that has not been created counts as off.
bool TWindowConnectionPort::PromotionsSwitchOn() {
  // The options page's "News and offers", as loaded from the user's settings (and saved by them).
  return form_.scGPToggleSwitch_PromoNotifications && form_.scGPToggleSwitch_PromoNotifications->isChecked();
}
bool TWindowConnectionPort::IsMinimized() { return form_.isMinimized(); }
void TWindowConnectionPort::ShowMarketingMessage(const QString& url) { form_.ShowMarketingMessageForm(url, false); }
void TWindowConnectionPort::SetTwoFactorSwitch(int state, bool) { form_.EnableDisableToggleEnable2FA(state); }
void TWindowConnectionPort::SetTwoFactorSavedLoginSwitch(int state) { form_.EnableDisable2FASavedLogin(state); }
void TWindowConnectionPort::HideThreadBar() { form_.HideThreadBar(); }
// close() runs the window's close query before it returns, and that may ask the user or wait.
// Posting it lets the controller's call finish first; HideWindow has no such query and acts at
// once.
void TWindowConnectionPort::CloseWindow() {
  later([this] { form_.close(); });
}
void TWindowConnectionPort::HideWindow() { form_.hide(); }

// --------------------------------------------------------------- the controller's side ---

struct TControllerGateway::Parts {
  // The members are built in the order they are declared, not in the order of this list, so
  // anything that refers to another member has to be declared after it. The database and the
  // engine client are given as functions: they are looked up when asked for and need not exist
  // while Parts is being built.
  explicit Parts(TPrimaryForm& form)
      : window(form),
        link(RealGatewayTimers()),
        store([]() -> TDBUser* { return GV_UserDB.get(); }),
        rtc([&form]() -> TWebRtcClientVcl& {
          // The form hands out its client under a more general type. Any other kind than the
          // engine's own makes the cast null, and the exception then comes out at whoever first
          // asked for the client.
          auto* engine = dynamic_cast<TEngineRtcClient*>(&form.RtcClient());
          if (!engine) throw std::runtime_error("the window holds no engine client");
          return engine->Client();
        }) {}
  TWindowConnectionPort window;
  TGatewayLink link;
  TProgramEnvironment environment;
  TRestCloudCalls cloud;
  TCompanionProgramsPort companions;
  TUserDatabaseStore store;
  TViewerPipesPort viewers;
  TIncomingConnectionPrompts prompt;
  TLazyRtcClient rtc;
  // Held by pointer because it needs the gateway's own access to the controller, which Parts does
  // not have, and because the destructor must end it before the rest of Parts.
  std::unique_ptr<TLazyDesktopControl> desktop;
  // Stands for the session events' lifetime (see TDesktopControlPort::Bind).
  std::unique_ptr<QObject> eventsReceiver = std::make_unique<QObject>();
};

TControllerGateway::TControllerGateway(TPrimaryForm& form) : parts_(std::make_unique<Parts>(form)) {
  Parts& p = *parts_;
  // Both are functions, not stored values, so a cloud call names the ID and GUID valid at that
  // time, including those SaveIDAndGuidRemote has set since.
  p.cloud.ownGuid = [] { return GV_GuidRemote(); };
  p.cloud.ownId = [] { return GV_IDRemote(); };
  // controller_ is still null at this point. The function looks it up when called, so it must not
  // be called before the assignment below is complete. The order cannot be turned round, as the
  // controller's ports need the finished desktop object.
  p.desktop = std::make_unique<TLazyDesktopControl>(
      p.rtc, [this]() -> THostSessionEvents& { return controller_->HostEvents(); }, p.eventsReceiver.get());
  controller_ = std::make_unique<TConnectionController>(TConnectionController::Ports{
      p.link, p.environment, p.window, *p.desktop, p.rtc, p.prompt, p.viewers, RealGatewayTimers(), p.cloud,
      p.companions, p.store});
  controller_->Jobs().hooks.rebrandingAddToBook = [this] { RebrandingAddToBook(); };
  // What this computer's user writes in the chat to a controller leaves through the session.
  GF_SetSessionChatSender([desktop = p.desktop.get()](const QString& peer, const QString& text) {
    desktop->SendChatMessage(peer, text);
  });
  // These two use controller_, so they are put in only once it exists.
  p.window.initializeClientRtc = [this](bool activate, bool defaults) { InitializeClientRTCConnection(activate, defaults); };
  p.window.allowPromotionFetch = [this] { controller_->Jobs()._AllowDownloadMarketingMessageList = true; };
}

void TControllerGateway::InitializeClientRTCConnection(bool activateRTCClient, bool defaultRCServers) {
  // Called when a host's first peer is on its way, so the engine loads here and not at every
  // join of the gateway.
  TLazyRtcClient& rtc = parts_->rtc;
  // A client already running is stopped first and started again at the end, so that it starts with
  // the parameters and servers loaded in between. With activateRTCClient false only the loading
  // happens, and the client stays on or off as it was.
  if (activateRTCClient && rtc.Active()) rtc.SetActive(false);
  try {
    GF_Log(QStringLiteral("[InitializeClientRTCConnection] KOVR_SetVideoStreamingParameter "));
    controller_->HostEvents().KOVR_SetVideoStreamingParameter();
    GF_Log(QStringLiteral("[InitializeClientRTCConnection] KOVR_LoadIceServers "));
    controller_->HostEvents().KOVR_LoadIceServers(defaultRCServers);
  } catch (const std::exception& e) {
    // The exception stops the rest of the loading, but not the method: the activation below is
    // still reached.
    GF_Log(QStringLiteral("[InitializeClientRTCConnection] EX: ") + QString::fromLocal8Bit(e.what()), true);
  }
  if (activateRTCClient && !rtc.Active()) rtc.SetActive(true);
}

void TControllerGateway::RebrandingAddToBook() {
  // Once per run: the preset account is used up whatever the outcome.
  if (rebrandingAddDone_ || !GF_IsRebranded()) return;
  // Without a preset account, or when the add is to be skipped, the method leaves before the flag
  // is set, so a later call looks again.
  const QString user = GV_RebrandingMasterAccount();
  if (user.isEmpty() || GF_RebrandingSkipAddressBookAdd()) return;
  // Set before the look-up and the request. A book that already holds this computer, or a request
  // that fails, therefore ends the matter for this run too.
  rebrandingAddDone_ = true;
  for (const CT_inAddresBookEl& book : GV_InAddressBooks())
    if (book.MaUsername == user) return;
  QString password = GF_RebrandingCustomPassword();
  // The preset password has precedence; the computer's own host password stands in only when none
  // is given.
  if (password.isEmpty()) password = parts_->environment.HostPassword();
  // The access password goes out as its digest: the gateway takes either, and the plain one
  // has no business on the wire.
  const QString id = GV_IDRemote();
  if (controller_->AddHostToAddressBookFromRebranding(user, id, SHA256Hex(password)))
    GF_Log(QStringLiteral("[TTHUdateLabelConnectionState.UpdateStateLabel] - ") + id +
           QStringLiteral(" ADDED TO ADDRESS BOOK ") + user);
}

TIncomingConnectionPrompts& TControllerGateway::Prompts() { return parts_->prompt; }
TWindowConnectionPort& TControllerGateway::WindowPort() { return parts_->window; }

void TControllerGateway::SetHostSessionSlot(std::shared_ptr<THostSessionSlot> slot) {
  parts_->desktop->SetSlot(std::move(slot));
}

TControllerGateway::~TControllerGateway() {
  // Comes first: from here on the functions MW_WireConnectionController handed out see null and do
  // nothing, instead of reaching a gateway half taken down.
  if (self) *self = nullptr;
  // Drops the prompts and update steps still posted, whose callbacks may lead into the controller,
  // and closes a progress window left open.
  parts_->window.Close();
  GF_SetSessionChatSender({});
  try {
    // An exception leaving a destructor would end the program, hence the catch; the parts are
    // released after it in either case. The link is stopped before the jobs are.
    parts_->link.Stop();
    controller_->TerminateAllJobs();
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TControllerGateway.~TControllerGateway] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
  // The session events are the controller's (its host-side handlers), and the session
  // component raises them until it has stopped; while it stops it delivers this thread's
  // events. So: first the events' receiver, which drops every session event still queued or
  // raised later; then the component and its workers, while the controller they were bound
  // to still exists; the controller last.
  parts_->eventsReceiver.reset();
  parts_->desktop.reset();
  // Released by hand because the other ports in Parts, on which the controller was built, must
  // outlive it; they go when the members are destroyed after this body.
  controller_.reset();
}

void TControllerGateway::ConnectToGateway() { controller_->ConnectToGateway(); }
bool TControllerGateway::DisconnectFromGateway(CT_TReasonsToDisconnect reason) {
  return controller_->DisconnectFromGateway(reason);
}
CT_TClientState TControllerGateway::ClientStatus() { return controller_->_clientStatus.load(); }
bool TControllerGateway::Disconnected() { return controller_->_disconnected; }
bool TControllerGateway::UpdateLogin() { return controller_->UpdateLogin(); }
bool TControllerGateway::UpdateDisplaySettings() { return controller_->UpdateDisplaySettings(); }
void TControllerGateway::SendToSocketServer(const QString& msg) { controller_->SendToSocketServer(msg); }
void TControllerGateway::Answer(const QString& id) { controller_->Answer(id); }
void TControllerGateway::SetProxy(const TGatewayProxy& proxy) {
  TCloudProxy cloud;
  // A proxy switched on without a host counts as none. With enabled true and a host of blanks
  // only, the trimmed host is empty, enabled becomes false and connections go direct.
  cloud.enabled = proxy.enabled && !proxy.host.trimmed().isEmpty();
  cloud.host = proxy.host.trimmed();
  cloud.port = proxy.port;
  cloud.userName = proxy.userName;
  cloud.password = proxy.password;
  // Compared before the new proxy is stored, since afterwards the two would be equal. Only the log
  // line depends on it: the proxy is handed on even when nothing changed.
  const bool changed = !(cloud == GF_GetCloudProxy());
  // The REST calls read the proxy when they start; the link takes it at its next attempt.
  GF_SetCloudProxy(cloud);
  parts_->link.SetProxy(GF_CloudNetworkProxy(cloud));
  if (changed)
    GF_Log(QStringLiteral("[TControllerGateway.SetProxy] ") +
           (cloud.enabled ? QStringLiteral("through ") + cloud.TextForLog() : QStringLiteral("direct")));
}
QString TControllerGateway::ProxyFailureLabel() { return controller_->ProxyFailureLabel(); }
bool TControllerGateway::AddHostToAddressBook(const QString& id_host, const QString& password_host,
                                              const QString& id_group) {
  return controller_->AddHostToAddressBook(id_host, password_host, id_group);
}
void TControllerGateway::RemoveHostFromAddressBook(const QString& addressBookId) {
  controller_->RemoveHostFromAddressBook(addressBookId);
}

void TControllerGateway::ConnectToHost(const QString& HostId, const QString& Pwd, const QString& Hashed_password,
                                       const QString& sender, const QString& AllowFileSharing,
                                       const QString& AllowOnlyVieving, const QString& ShareClipboard,
                                       const QString& NeedApprovation) {
  controller_->Outgoing().ConnectToHost(HostId, Pwd, Hashed_password, sender, AllowFileSharing, AllowOnlyVieving,
                                        ShareClipboard, NeedApprovation);
}
QString TControllerGateway::GetLastHostPwd(const QString& hostid) { return controller_->Outgoing().GetLastHostPwd(hostid); }
void TControllerGateway::SetLastHostPwd(const QString& hostid, const QString& password, const QString& hashed) {
  controller_->Outgoing().SetLastHostPwd(hostid, password, hashed);
}
void TControllerGateway::ConnectionWithConnectCODE(const QString& code, const QString& hashed, const QString& prov) {
  controller_->Invitations().ConnectionWithConnectCODE(code, hashed, prov);
}
void TControllerGateway::ConnectionWithInviteCODE(const QString& code, const QString& hashed,
                                                  const QString& AllowFileSharing, const QString& AllowOnlyVieving,
                                                  const QString& ShareClipboard, const QString& NeedApprovation) {
  controller_->Invitations().ConnectionWithInviteCODE(code, hashed, AllowFileSharing, AllowOnlyVieving, ShareClipboard,
                                                      NeedApprovation);
}
bool TControllerGateway::SendInviteToSession(const QStringList& ids, const QString& validity, const QString& note,
                                             bool AllowFileSharing, bool AllowOnlyVieving, bool ShareClipboard,
                                             bool NeedApprovation) {
  return controller_->Invitations().SendInviteToSession(ids, validity, note, AllowFileSharing, AllowOnlyVieving,
                                                        ShareClipboard, NeedApprovation);
}
void TControllerGateway::AskAndSendInviteToConnect(const QString& id) {
  controller_->Invitations().AskAndSendInviteToConnect(id);
}
bool TControllerGateway::SendInviteToConnect2(const QString& id) {
  return controller_->Invitations().SendInviteToConnect2(id);
}
void TControllerGateway::WakeOnLan(const QString& ipPublic, const QString& ipLan, const QString& id,
                                   const QStringList& macs, bool alwaysOverNetwork) {
  controller_->Invitations().WakeOnLan(ipPublic, ipLan, id, macs, alwaysOverNetwork);
}
bool TControllerGateway::AutoAddToBook(const QString& ma_username, const QString& id_host, const QString& password) {
  // Uses the same request as RebrandingAddToBook, but passes the password exactly as given; the
  // digest is made there, not in the shared request.
  return controller_->AddHostToAddressBookFromRebranding(ma_username, id_host, password);
}

QString TControllerGateway::PublicAddress() { return parts_ ? parts_->environment.PublicAddress() : QString(); }

void TControllerGateway::OpenInbox() {
  GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_BadgeInviteClick] can start THStartInboxViewerProgramAndSincronizeInvite "),
         true);
  // Nothing is opened in this method: it raises two flags on the controller's jobs and returns at
  // once.
  controller_->Jobs()._callmetorefreshlist = true;
  controller_->Jobs()._allowStartInboxViewer = true;
}

void MW_WireConnectionController(TPrimaryFormEnvironment& environment) {
  // A shared pointer to a plain pointer: the functions below are made before any gateway exists,
  // so they share this place and look into it at each call. It does not own the gateway, which
  // belongs to whoever called makeGateway.
  auto link = std::make_shared<TControllerGateway*>(nullptr);
  // The window's host-side ports reach the session component the controller makes.
  auto slot = std::make_shared<THostSessionSlot>();
  // The session and file-transfer ports are made now and the component they need only later. Both
  // keep the same slot that makeGateway passes to the gateway's desktop control, and so meet it
  // there.
  environment.session = std::make_unique<TControllerHostSession>(slot);
  environment.fileTransfer = std::make_unique<TControllerFileTransfer>(slot);
  environment.makeGateway = [link, slot](TPrimaryForm& form) -> std::unique_ptr<IGatewayPort> {
    auto gateway = std::make_unique<TControllerGateway>(form);
    gateway->SetHostSessionSlot(slot);
    // Gives the gateway the shared place, so that its destructor can set it back to null.
    gateway->self = link;
    *link = gateway.get();
    return gateway;
  };
  environment.createAndStartAllThreads = [link] {
    if (*link) (*link)->Controller().Jobs().CreateAndStartAllThreads();
  };
  environment.terminateAllThreads = [link] {
    if (*link) (*link)->Controller().Jobs().TerminateAllThread();
  };
  environment.sendClipboardTextToPeers = [link](const QString& text) {
    if (*link) (*link)->Controller().PeerSends().SendClipBoardTXTToPeers(text);
  };
  environment.sendClipboardFilesToPeers = [link](const QString& json, bool isFile) {
    if (*link) (*link)->Controller().PeerSends().SendClipBoardFileToPeers(json, isFile);
  };
  environment.sendFileToControlPrinter = [link](const QString& file) {
    // False stands both for no gateway and for a file the controller did not send.
    return *link && (*link)->Controller().PeerSends().SendFileToControlPrinter(file);
  };
  environment.closeControllerConnection = [link](const QString& id) {
    if (*link) (*link)->Controller().HostEvents().DisconnectControl(id, CT_TReasonsToDisconnect::toDisconnect);
  };
}
