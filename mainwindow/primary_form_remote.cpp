// The call-back interface of the main window and its host-side helpers: the remote-print
// window, file-transfer forwarding, controller tiles, wallpaper, sign-out, restarts, the
// gateway link and the small operations the pipes and the connection controller call.

#include <QCursor>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "cloud/cloud_globals.h"
#include "cloud/rest_thread.h"
#include "engine/core/input_injection.h"
#include "foundation/clock.h"
#include "foundation/command_line.h"
#include "foundation/globals.h"
#include "foundation/gui_thread.h"
#include "foundation/identity.h"
#include "foundation/json_message.h"
#include "foundation/language.h"
#include "foundation/launchers.h"
#include "foundation/startup_helpers.h"
#include "foundation/string_helpers.h"
#include "foundation/txt_file_log.h"
#include "ipc/companion_commands.h"
#include "ipc/pipe_viewer.h"
#include "mainwindow/dialogs/user_prompt.h"
#include "mainwindow/primary_form.h"
#include "mainwindow/toggle_switch.h"

namespace {

// One tile of a controller connected to this host.
class TFormLastConnItem : public QFrame {
 public:
  // The id arrives grouped for display and is kept without spaces, so "123 456 789" is stored as
  // "123456789". Code that compares with Id() must strip the spaces from its own value first, as
  // RemoveConnectedController does.
  TFormLastConnItem(QWidget* parent, const QString& idInThrees, const QString& title, const QString& when)
      : QFrame(parent), id_(RemoveSpaces(idInThrees)) {
    setFrameShape(QFrame::StyledPanel);
    setProperty("ImageIndex", 110);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(8, 4, 8, 4);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("scGPLabel_IDAndName"));
    auto* time = new QLabel(when, this);
    time->setObjectName(QStringLiteral("scGPLabel_LastConnDate"));
    // The labels let every click reach the tile.
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    time->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    l->addWidget(titleLabel);
    l->addWidget(time);
  }
  QString Id() const { return id_; }
  // A plain callback in place of a signal, because the class has no meta-object. It may be empty,
  // and it runs before the base class handles the press.
  std::function<void(TFormLastConnItem*, QMouseEvent*)> OnMouseDown;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (OnMouseDown) OnMouseDown(this, event);
    QFrame::mousePressEvent(event);
  }

 private:
  QString id_;
};

// The controller tiles of a box (a tile class of its own has no meta-object: found by type).
QList<TFormLastConnItem*> tilesIn(QWidget* box) {
  // Looks at direct children only. A tile that was given deleteLater is still found until the
  // event loop really deletes it.
  QList<TFormLastConnItem*> tiles;
  for (QObject* child : box->children())
    if (auto* tile = dynamic_cast<TFormLastConnItem*>(child)) tiles << tile;
  return tiles;
}

}  // namespace

// ------------------------------------------------------------- small accessors (0.6) ---

void TPrimaryForm::ConnectToHost(const QString& HostId, const QString& Pwd, const QString& Hashed_password,
                                 const QString& sender, const QString& AllowFileSharing,
                                 const QString& AllowOnlyVieving, const QString& ShareClipboard,
                                 const QString& NeedApprovation) {
  // The log names the host and the sender but neither of the two password arguments; keep it so.
  GF_Log("[TPrimaryForm.ConnectToHost] " + HostId + " from " + sender);
  gateway_->ConnectToHost(HostId, Pwd, Hashed_password, sender, AllowFileSharing, AllowOnlyVieving, ShareClipboard,
                          NeedApprovation);
}

// The id may come in its grouped display form, so the spaces go before the lookup.
QString TPrimaryForm::GetLastHostPwd(const QString& hostid) { return gateway_->GetLastHostPwd(RemoveSpaces(hostid)); }

void TPrimaryForm::ConnectFromComputerList(const QString& PCGuid) { ConnectFromCloudComputer(PCGuid); }

void TPrimaryForm::RemoveHostFromAddressBook(const QString& account) { gateway_->RemoveHostFromAddressBook(account); }

void TPrimaryForm::WakeOnLanAddBookCardClick(const QString& ipaddress_public, const QString& ipaddress_lan,
                                             const QString& idtowol) {
  // Through another computer of that network: the controller asks the cloud for one.
  gateway_->WakeOnLan(ipaddress_public, ipaddress_lan, idtowol, {}, true);
}

// Ends the wait for a change of the two-factor setting: the busy bar goes, the switch can be used
// again and shows st, where any value but 0 means on. All of it is queued to the GUI thread, which
// HideThreadBar needs. fill is made before setChecked, so that the change made by code falls
// within its scope.
void TPrimaryForm::EnableDisableToggleEnable2FA(int st) {
  runOnGuiThreadQueued(this, [this, st]() {
    HideThreadBar();
    scGPToggleSwitch_Enable2FA->setEnabled(true);
    TSettingsPage::TFillQuietly fill(settingsPage_);
    scGPToggleSwitch_Enable2FA->setChecked(st != 0);
  });
}

void TPrimaryForm::EnableDisable2FASavedLogin(int st) {
  runOnGuiThreadQueued(this, [this, st]() { scGPToggleSwitch_Enable2FASavedLogin->setChecked(st != 0); });
}

bool TPrimaryForm::SendInviteToSession(const QStringList& tslIdDest, const QString& validity, const QString& note,
                                       bool AllowFileSharing, bool AllowOnlyVieving, bool ShareClipboard,
                                       bool NeedApprovation) {
  return gateway_->SendInviteToSession(tslIdDest, validity, note, AllowFileSharing, AllowOnlyVieving, ShareClipboard,
                                       NeedApprovation);
}

void TPrimaryForm::SendToSocketServer(const QString& msg) {
  if (msg.isEmpty()) return;
  gateway_->SendToSocketServer(msg);
}

void TPrimaryForm::Answer(const QString& id) { gateway_->Answer(id); }

// Sends the request on a thread of its own and waits for it while pumping messages, so the window
// keeps reacting but other handlers may run before this returns. The wait is needed because thread
// is a local object. The outcome of the request is not passed on; only an exception is logged.
void TPrimaryForm::SendDisconnectHostToServer(const QString& id_target_host, const QString& IdSession,
                                              const QString& EffectiveTime) {
  try {
    TRestThread thread(oControlDisconnectHost);
    thread.SetIdRemote(GV_IDRemote());
    thread.SetRemoteGuid(GV_GuidRemote());
    thread.SetIdTargetRemote(id_target_host);
    thread.SetIdSession(IdSession);
    thread.setEffectioveTime(EffectiveTime);
    thread.Start();
    thread.WaitPumpingMessages();
  } catch (const std::exception& e) {
    GF_Log("[TPrimaryForm.SendDisconnectHostToServer] EX " + QString::fromLocal8Bit(e.what()), true);
  }
}

// Works like SendDisconnectHostToServer, but reads the result once the wait is over. True comes
// only from a request that reports success; a refused request and an exception are both logged and
// give false.
bool TPrimaryForm::AddNoteToSession(const QString& id_Session, const QString& note) {
  try {
    TRestThread thread(oSetNoteForSession);
    thread.SetTokenRestApiInfo(GV_TokenRestApiInfo);
    thread.set_OperatorInfo(GV_OperatorInfo);
    thread.SetIdSessionForNote(id_Session);
    thread.SetNote(note);
    thread.Start();
    thread.WaitPumpingMessages();
    if (thread.get_result()) {
      GF_Log("[TPrimaryForm.addNoteToSession] NOTA AGGIUNTA SENZA ERRORI: " + id_Session);
      return true;
    }
    GF_Log("[TPrimaryForm.addNoteToSession] ERRORE AGGIUNTA NOTA: " + thread.get_msg_err() + " - " +
               thread.getErrID(),
           true);
  } catch (const std::exception& e) {
    GF_Log("[TDesktopView.addNoteToSession] Ex : " + QString::fromLocal8Bit(e.what()), true);
  }
  return false;
}

bool TPrimaryForm::AddHostToAddressBook2(const QString& id_host, const QString& password_host,
                                         const QString& id_group) {
  return gateway_->AddHostToAddressBook(id_host, password_host, id_group);
}

void TPrimaryForm::SendInviteToConnect2(const QString& id) { gateway_->SendInviteToConnect2(id); }

void TPrimaryForm::PrintRecivedFile(const QString& TitleDoc, const QString& FileName) {
  GF_Log("[TPrimaryForm.PrintRecivedFile] " + TitleDoc);
  // The name is captured by value because the lambda may run after this method has returned, when
  // the caller's string can be gone. A start result other than 0 counts as a failure and is
  // logged.
  runOnGuiThreadQueued(this, [FileName]() {
    if (GF_StartMRPrinterPreview(FileName, GF_IsRunningAsSystem()) != 0)
      GF_Log("[TPrimaryForm.PrintRecivedFile] the print preview did not start for " + FileName, true);
  });
}

void TPrimaryForm::SendingfileToPrint(const QString& op, int Progress, int Sending, int ToSend) {
  runOnGuiThreadQueued(this, [=, this]() {
    // OPSHOW shows the window as message type 0, the preparing text, and OPSHOWP as type 1, the
    // progress figures. An unknown op does nothing.
    if (op == QLatin1String("OPCLOSE")) CloseRemotePrinterWindow();
    else if (op == QLatin1String("OPSHOW")) ShowRemotePrinterWindow(0, Progress, Sending, ToSend);
    else if (op == QLatin1String("OPSHOWP")) ShowRemotePrinterWindow(1, Progress, Sending, ToSend);
  });
}

void TPrimaryForm::SendClipBoardTXTToPeers(const QString& text) { env_.sendClipboardTextToPeers(text); }

void TPrimaryForm::SendClipBoardFileToPeers(const nlohmann::ordered_json& MSGJson, bool IsFile) {
  env_.sendClipboardFilesToPeers(QString::fromUtf8(MorvaneJson::dump(MSGJson)), IsFile);
}

bool TPrimaryForm::GetPeer(const QString& PeerId, TPeerRef& Peer) {
  // Without a client the answer is false and Peer stays as the caller passed it.
  return rtcClient_ ? rtcClient_->GetPeer(PeerId, Peer) : false;
}

bool TPrimaryForm::SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt,
                                        uint64_t& datachannel, bool CreateDataChannel, const QByteArray& msg_data,
                                        int MSTimeOut) {
  return session_->SecureSendPackToPeer(idPeer, SendType, msg_txt, datachannel, CreateDataChannel, msg_data,
                                        MSTimeOut);
}

void TPrimaryForm::StopTransferFile(const QString& idFile, char ListType, char Caller) {
  fileTransfer_->StopTransferFile(idFile, ListType, Caller);
}

void TPrimaryForm::StopTransferDragAndDropFile(const QString& idFile) {
  fileTransfer_->StopTransferDragAndDropFile(idFile);
}

void TPrimaryForm::StartThreadPrepareToRequestRemoteFiles(const QStringList& FilesList, const QString& idHost,
                                                          const QString& DestPath, const QString& DeviceType,
                                                          bool OnFileTransfer, bool Clipboard) {
  fileTransfer_->StartThreadPrepareToRequestRemoteFiles(FilesList, idHost, DestPath, DeviceType, OnFileTransfer,
                                                        Clipboard);
}

void TPrimaryForm::Seted_IDTargetHost(const QString& id) {
  runOnGuiThreadQueued(this, [this, id]() { ed_IDTargetHost->setText(id); });
}

void TPrimaryForm::ClickConnettiButton(QObject*) {
  runOnGuiThreadQueued(this, [this]() {
    // The field is read inside the queued step, not before, so an id queued just earlier by
    // Seted_IDTargetHost is already in it.
    GF_Log("[TPrimaryForm.ClickConnettiButton] connect to " + RemoveSpaces(ed_IDTargetHost->text()), true);
    // Set before the connect handler runs, so whichever handler is called already sees it.
    connectionStarted_ = true;
    if (onConnectButton) onConnectButton();
    else BT_connettiClick();
  });
}

void TPrimaryForm::SendFileToControlPrinter(const QString& nf) {
  // When the document was taken, the file stays in place for whoever took it.
  if (env_.sendFileToControlPrinter(nf)) return;
  // Nobody took the document: its copy goes, and the user learns that the print went nowhere.
  QFile::remove(nf);
  // The window and the warning belong to the GUI thread, while this method may be called from
  // elsewhere; the file is already gone when they appear.
  runOnGuiThreadQueued(this, [this]() {
    CloseRemotePrinterWindow();
    prompt().ShowWarning(QStringLiteral("Warning"),
                         QStringLiteral("The document to print could not be sent to a connected computer"));
  });
}

// With no session nothing counts as stopped.
bool TPrimaryForm::IsSendFileControlPrinterStopped() { return session_ ? session_->StopSendFileControlPrinter() : false; }

// ------------------------------------------------------------------ remote printing ---

QString TPrimaryForm::RemotePrinterProgressText(int Perc, int SendingFileN, int TotalFileToSend) {
  // Zero values leave their part out: 40, 2 and 5 give "40%  2/5", 40 with no file number gives
  // "40%", and all zeros give an empty text.
  QString text;
  if (Perc != 0) text = QString::number(Perc) + u'%';
  if (SendingFileN > 0)
    text += QStringLiteral("  ") + QString::number(SendingFileN) + u'/' + QString::number(TotalFileToSend);
  return text;
}

// Creates the print window on first use and afterwards reuses it. A call from another thread waits
// until the GUI thread has done the work, so the caller must hold no lock that thread needs. This
// includes _CS, which HasConnectedController takes.
void TPrimaryForm::ShowRemotePrinterWindow(int MessageType, int Perc, int SendingFileN, int TotalFileToSend) {
  if (!isGuiThread()) {
    GF_Log(QStringLiteral("[TPrimaryForm.ShowRemotePrinterWindow] Synchronize "));
    runOnGuiThreadBlocking(this, [=, this]() { ShowRemotePrinterWindow(MessageType, Perc, SendingFileN, TotalFileToSend); });
    return;
  }
  // With nobody connected the warning takes the place of the window. JobPrinterNotification counts
  // on this to explain a cancelled job.
  if (!HasConnectedController()) {
    prompt().ShowWarning(QStringLiteral("Warning"),
                         QStringLiteral("There are no computers connected to which to send the document to print"));
    return;
  }
  session_->StartSendFileToControlPrinter();
  if (!remotePrinterWindow_) {
    GF_Log(QStringLiteral("[TPrimaryForm.ShowRemotePrinterWindow] Create"));
    // The main window owns it as parent. It is hidden and not deleted when a print ends, so the
    // three member pointers stay usable for the next one.
    remotePrinterWindow_ = new QWidget(this, Qt::Tool);
    remotePrinterWindow_->setObjectName(QStringLiteral("FHideProceduresInfo"));
    remotePrinterWindow_->setProperty("ProcedureType", QStringLiteral("REMOTEPRINTER"));
    GF_Log(QStringLiteral("[TPrimaryForm.ShowRemotePrinterWindow] ProcedureType"));
    auto* l = new QVBoxLayout(remotePrinterWindow_);
    remotePrinterText_ = new QLabel(remotePrinterWindow_);
    remotePrinterText_->setObjectName(QStringLiteral("scGPLabel_Message"));
    remotePrinterProgress_ = new QProgressBar(remotePrinterWindow_);
    remotePrinterProgress_->setRange(0, 100);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), remotePrinterWindow_);
    cancel->setObjectName(QStringLiteral("scGPButton_Cancel"));
    QObject::connect(cancel, &QPushButton::clicked, this, [this]() { StopRemotePrinter(); });
    l->addWidget(remotePrinterText_);
    l->addWidget(remotePrinterProgress_);
    l->addWidget(cancel);
    GF_Log(QStringLiteral("[TPrimaryForm.ShowRemotePrinterWindow] WindowTitle"));
    remotePrinterWindow_->setWindowTitle(QStringLiteral("Morvane Remote"));
    GF_Log(QStringLiteral("[TPrimaryForm.ShowRemotePrinterWindow] SetPerc"));
    remotePrinterProgress_->setValue(Perc);
    if (MessageType == 0) {
      GF_Log(QStringLiteral("[TPrimaryForm.ShowRemotePrinterWindow] SetWindowMessage 0"));
      remotePrinterText_->setText(LF_TradStr(QStringLiteral("Preparing the document")));
    } else if (MessageType == 1) {
      GF_Log(QStringLiteral("[TPrimaryForm.ShowRemotePrinterWindow] SetWindowMessage 1"));
      remotePrinterText_->setText(RemotePrinterProgressText(Perc, SendingFileN, TotalFileToSend));
    }
    remotePrinterWindow_->show();
    // The program is brought to the front only when the window is first made; later progress
    // updates do not do so again.
    BringAppToFront();
  } else if (MessageType == 1) {
    // The new figures go in before a hidden window is shown, so the values of an earlier print do
    // not flash up.
    remotePrinterProgress_->setValue(Perc);
    remotePrinterText_->setText(RemotePrinterProgressText(Perc, SendingFileN, TotalFileToSend));
    if (!remotePrinterWindow_->isVisible()) remotePrinterWindow_->show();
  } else if (!remotePrinterWindow_->isVisible()) {
    remotePrinterWindow_->show();
  }
}

bool TPrimaryForm::HasConnectedController() {
  {
    // The lock covers the look at the map only and is released before the session is asked, so _CS
    // is not held during a call into another object. Either source alone is enough for a yes.
    std::lock_guard<std::mutex> lock(_CS);
    if (!_ControlConnected.isEmpty()) return true;
  }
  return session_->ControllerCount() > 0;
}

void TPrimaryForm::CloseRemotePrinterWindow() {
  // The window exists only after the first print, so a close that comes earlier finds nothing to
  // hide.
  if (remotePrinterWindow_) remotePrinterWindow_->hide();
}

// Reached from the Cancel button. The callback in JobPrinterNotification asks the session whether
// sending was stopped before it hands a document on.
void TPrimaryForm::StopRemotePrinter() { session_->StopSendFileToControlPrinter(); }

// Follows a print job from the queue to the controller. Jobs of other printers are ignored; a new
// job has its document taken into a temporary file, which SendFileToControlPrinter then passes on.
// A completed job is only logged.
void TPrimaryForm::JobPrinterNotification(const TPrinterJobEvent& Job) {
  if (!GF_IsRemotePrinterName(Job.PrinterName)) return;
  if (Job.Status == jsNew) {
    GF_Log("[JobPrinterNotification] jsNew: " + QString::number(Job.JobId));
    // The queue holds every job until its document is taken: one printed with nobody to
    // receive it is cancelled, not left waiting.
    if (!HasConnectedController()) {
      // Cancelled before the window call, so the job does not stay in the queue while the user
      // reads the warning.
      _PrinterMonitor->CancelJob(Job);
      ShowRemotePrinterWindow(1, 0, 0, 0);  // tells the user why nothing happens
      return;
    }
    ShowRemotePrinterWindow(1, 0, 0, 0);
    // The job number and the time in milliseconds make up the name: job 12 at 1700000000000
    // becomes print-12-1700000000000.pdf. The time keeps two jobs apart when a number is used
    // again.
    const QString file = GF_State()->GV_RemoteTempPath + QStringLiteral("print-%1-%2.pdf")
                                                             .arg(Job.JobId)
                                                             .arg(MorvaneClock::now().toMSecsSinceEpoch());
    // The file name and job number are copied into the callback, since Job is a reference and may
    // be gone when the callback runs.
    _PrinterMonitor->TakeJobDocument(Job, file, [this, file, id = Job.JobId](bool taken, const QString& error) {
      if (!taken) {
        GF_Log("[JobPrinterNotification] job " + QString::number(id) + ": no document: " + error, true);
        CloseRemotePrinterWindow();
        return;
      }
      // The user may have cancelled while the document was being taken; the file then has no
      // receiver and is removed here.
      if (IsSendFileControlPrinterStopped()) {
        QFile::remove(file);
        return;
      }
      SendFileToControlPrinter(file);
    });
  } else if (Job.Status == jsCompleted) {
    GF_Log("[JobPrinterNotification] jsCompleted: " + QString::number(Job.JobId));
  }
}

// ------------------------------------------------------------ connected controllers ---

void TPrimaryForm::AddConnectedController(const TConnectedController& controller) {
  {
    // The map is changed at once on the calling thread, while the tile follows later on the GUI
    // thread. A controller with an id already present replaces the older entry.
    std::lock_guard<std::mutex> lock(_CS);
    _ControlConnected.insert(controller._id, controller);
  }
  // Queued after the lock is released: AddControlsToVisibleList takes _CS itself, and a std::mutex
  // must not be locked twice by one thread.
  runOnGuiThreadQueued(this, [this]() { AddControlsToVisibleList(); });
}

void TPrimaryForm::RemoveConnectedController(const QString& id) {
  {
    std::lock_guard<std::mutex> lock(_CS);
    _ControlConnected.remove(id);
  }
  runOnGuiThreadQueued(this, [this, id]() {
    // The tiles of a controller that left go with it.
    for (TFormLastConnItem* tile : tilesIn(scScrollBox_LastInboundConnList->widget())) {
      // Tiles keep their id without spaces, so the other side is stripped as well. deleteLater
      // keeps a tile alive while one of its own mouse handlers may still be running.
      if (tile->Id() == RemoveSpaces(id)) tile->deleteLater();
    }
  });
}

QList<TConnectedController> TPrimaryForm::ConnectedControllers() const {
  // The caller gets a list of its own and can walk it without the lock; controllers that come or
  // go later do not show in it.
  std::lock_guard<std::mutex> lock(_CS);
  return _ControlConnected.values();
}

void TPrimaryForm::AddControlsToVisibleList() {
  // While the window is hidden nothing is marked as shown, so the controllers stay SCConnected and
  // a later call with the window visible makes their tiles.
  if (!isVisible()) return;
  // The engine's threads add and remove controllers: the walk works on a copy taken under the
  // lock, and the shown mark is written back under it.
  QList<TConnectedController> toShow;
  {
    std::lock_guard<std::mutex> lock(_CS);
    for (auto it = _ControlConnected.begin(); it != _ControlConnected.end(); ++it) {
      // SCConnected means that there is no tile yet. Marking the entry under the same lock that
      // copies it keeps a later call from making a second tile.
      if (it->_status_on_interface != TControllerShownState::SCConnected) continue;
      toShow.append(*it);
      it->_status_on_interface = TControllerShownState::SCDisplayed;
    }
  }
  QWidget* box = scScrollBox_LastInboundConnList->widget();
  for (const TConnectedController& c : toShow) {
    // The number of tiles present is both the suffix of the new name and its place in the layout.
    // With two tiles there, the new one is number 2 and goes in at index 2, after them and before
    // whatever else the layout holds.
    const int count = int(tilesIn(box).size());
    const QString title = FormatRemoteIdInThrees(c._id) + QStringLiteral(" - ") +
                          (c._organizzation.isEmpty() ? c._computer_name : c._organizzation);
    auto* tile = new TFormLastConnItem(box, FormatRemoteIdInThrees(c._id), title,
                                       MorvaneClock::now().toString(QStringLiteral("dd/MM/yyyy hh:mm")));
    tile->setObjectName(QStringLiteral("FR_LastConnControlItem_") + QString::number(count));
    // Any button selects the tile, and the right one also opens the menu. CloseConnection1Click
    // and Chat1Click work from the id stored here, so it must be set before the menu pops up.
    tile->OnMouseDown = [this](TFormLastConnItem* item, QMouseEvent* event) {
      _idControlSelectedinList = item->Id();
      if (event->button() == Qt::RightButton) PopListControl->popup(event->globalPosition().toPoint());
    };
    inboundTilesLayout_->insertWidget(count, tile);
  }
}

void TPrimaryForm::CloseConnection1Click() {
  // One click, one question: the selection is used up.
  const QString id = RemoveSpaces(_idControlSelectedinList);
  _idControlSelectedinList.clear();
  if (id.isEmpty()) return;
  // The question names the local copy of the id, and the same copy is closed afterwards, so a
  // click on another tile in the meantime cannot change which connection ends. Any answer but mrOk
  // keeps the connection.
  if (prompt().AskYesNo(QStringLiteral("Control disconnect"),
                        QStringLiteral("Are you sure you want to close the incoming connection by @1 ?"),
                        {FormatRemoteIdInThrees(id)}) != mrOk)
    return;
  env_.closeControllerConnection(id);
}

void TPrimaryForm::Chat1Click() {
  const QString id = RemoveSpaces(_idControlSelectedinList);
  if (id.isEmpty()) return;
  QString device;
  bool found = false;
  {
    // The device is copied out and the lock released before the chat is opened. The search uses
    // the id without spaces, so it finds only entries whose key has that form; a controller that
    // has left is simply not found.
    std::lock_guard<std::mutex> lock(_CS);
    auto it = _ControlConnected.constFind(id);
    if (it != _ControlConnected.cend()) {
      found = true;
      device = it->_device;
    }
  }
  // Chat opens only for the devices PC and MAC; for others the click has no effect.
  if (found && (device == QLatin1String("PC") || device == QLatin1String("MAC"))) GF_OpenChat(id);
}

// ------------------------------------------------------------------------ wallpaper ---

void TPrimaryForm::ShowWallpaper() {
  GF_Log(QStringLiteral("[TPrimaryForm.ShowWallpaper]"));
  // The argument means hide, so false brings the wallpaper back.
  GF_ShowHideWallpaper(false);
}

// The setting comes first: when removal of the background is not allowed, nothing is hidden. With
// Check true the wallpaper is hidden only if the map or the session knows a controller; with false
// that question is skipped.
void TPrimaryForm::HideWallpaper(bool Check) {
  if (!MW_ProgramSettings().allowRemoveDesktopBackground) return;
  if (Check) {
    int controllers = 0;
    {
      std::lock_guard<std::mutex> lock(_CS);
      controllers = int(_ControlConnected.size());
    }
    if (controllers == 0 && session_->ControllerCount() == 0) return;
  }
  GF_Log(QStringLiteral("[TPrimaryForm.HideWallpaper]"));
  GF_ShowHideWallpaper(true);
}

// -------------------------------------------------------------- sign-out, restarts ---

void TPrimaryForm::AutoLogoff() {
  // Signs out the way a user would, by turning the master account switch off and saving the
  // settings. The same steps run directly on the GUI thread or are queued to it from another one.
  auto procedure = [this]() {
    BringAppToFront();
    scGPToggleSwitch_UseMasterAccount->setChecked(false);
    scGPCharGlyphButton_SaveAllSettingsClick();
  };
  if (isGuiThread()) procedure();
  else runOnGuiThreadQueued(this, procedure);
}

void TPrimaryForm::RebootMorvaneRemote() {
  // In mode "A" the temporary password is saved while this process still runs, before the gateway
  // is left and before either way of restarting. RestartProgramToAdministrativeUser keeps the same
  // order.
  if (GV_HostPasswordMode() == QLatin1String("A")) GF_SaveTemporaryHostPassword();
  gateway_->DisconnectFromGateway(CT_TReasonsToDisconnect::toRestart);
  if (GF_State()->GV_StartedByService) {
    // The service starts the program again.
    GF_ClosePipe();
    sleepMs(100);
    endProcess(0);
    return;
  }
  // Without the service nothing else would start the program again, so it does so itself.
  env_.restartProgram();
}

void TPrimaryForm::RestartProgramToAdministrativeUser() {
  // Asks again until the result settles the matter. Results 1 and 2 concern the entered user, so a
  // warning is shown and continue starts the loop over; 0, 3, 5 and all values without a case
  // leave the method.
  for (;;) {
    int lastError = 0;
    const int result = env_.restartToAdministrativeUser(lastError);
    switch (result) {
      case 0: {
        setCursor(Qt::WaitCursor);
        if (GV_HostPasswordMode() == QLatin1String("A")) GF_SaveTemporaryHostPassword();
        gateway_->DisconnectFromGateway(CT_TReasonsToDisconnect::toRestart);
        // The condition is false every time, so the wait lasts its full 500 milliseconds, with
        // messages pumped after the request to disconnect. Only then is the pipe closed and the
        // process ended.
        waitPumping(500, []() { return false; }, 100);
        unsetCursor();
        GF_ClosePipe();
        sleepMs(100);
        endProcess(0);
        return;
      }
      case 1:
        prompt().ShowWarning(QStringLiteral("Warning"), QStringLiteral("The entered user is not an administrator user"));
        continue;
      case 2:
        prompt().ShowWarning(QStringLiteral("Warning"), QStringLiteral("The entered credentials are incorrect"));
        continue;
      case 3:
        prompt().ShowWarning(QStringLiteral("Warning"), QStringLiteral("Generic error"));
        GF_Log("[TPrimaryForm.RestartProgramToAdministrativeUser]) Error Code :" + QString::number(lastError));
        return;
      case 5:
        prompt().ShowWarning(QStringLiteral("Warning"),
                             QStringLiteral("The program cannot be started as an administrator"));
        return;
      default:
        return;
    }
  }
}

void TPrimaryForm::scGPButton_ElevateClick() {
  // The guard lives as long as the whole loop of questions, repeats included; when it tests false
  // the restart is not offered.
  TModalFlow flow(*this, "RestartProgramToAdministrativeUser");
  if (!flow) return;
  RestartProgramToAdministrativeUser();
}

// --------------------------------------------------------------------- gateway link ---

void TPrimaryForm::ConnectToGateway() {
  if (InitializeWebSocketclientConnection()) gateway_->ConnectToGateway();
  // Refreshed whether or not the connection was started, so the label is brought up to date after
  // a failure too.
  UpdateStateLabel(false);
}

bool TPrimaryForm::InitializeWebSocketclientConnection() {
  try {
    ResetWatchdog();
    return true;
  } catch (const std::exception& e) {
    GF_Log("[InitializeWebSocketclientConnection] EX " + QString::fromLocal8Bit(e.what()), true);
    return false;
  }
}

void TPrimaryForm::ResetWatchdog() { GF_Log(QStringLiteral("[TPrimaryForm.ResetWatchdog] ")); }

void TPrimaryForm::SimulateUserInput() {
  try {
    // A move to where the pointer already is: input the system notices, nothing visible.
    if (auto sink = DE_GetInputSink()) {
      const QPoint at = QCursor::pos();
      sink->sendBatch({TInputRecord::move(at.x(), at.y())});
    }
  } catch (const std::exception& e) {
    GF_Log("[TPrimaryForm.SimulateUserInput] EX " + QString::fromLocal8Bit(e.what()), true);
  }
}


void TPrimaryForm::RemovePipeViewer(const QString& id) {
  // Removed first, so the search below can only find another viewer with the same id. Done the
  // other way round it could find the one that is leaving, and the chat would stay open.
  GF_RemovePipeViewer(id);
  // A new viewer of the same host, opened while the old one was leaving, keeps its chat.
  int index = -1;
  if (!GF_FindPipeViewer(id, index)) GF_CloseChatRoom(id);
  auto refresh = [this]() {
    // The last hosts are refreshed only while the home page is in front; PGV_MainChangePage has
    // its own refresh for the next visit.
    if (PGV_Main->currentWidget() == Page_Home && onRefreshLastHosts) onRefreshLastHosts();
  };
  if (isGuiThread()) refresh();
  else runOnGuiThreadBlocking(this, refresh);
}
