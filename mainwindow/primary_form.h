#pragma once
// TPrimaryForm: the main program's main window. It shows this computer's ID and access
// password, the state of the gateway link, the pages (home, address book, history, options,
// control actions) and every option of the program; it implements IRemoteMainForm, through
// which the pipes and the connection controller's threads call back into it.
//
// Threads: the window and every widget live on the user-interface thread. An IRemoteMainForm
// operation called from another thread carries its widget work over to that thread
// (foundation/gui_thread.h) with the window as lifetime guard; the index and offset accessors
// reach atomics of the address-book page. The dictionary of connected controllers
// (_ControlConnected) is read and written under _CS only, by a copy taken under the lock
// whenever it is walked.
//
// Neighbours that are built elsewhere (session component, file transfer, gateway link,
// printer monitor, session events) are reached through the ports of main_window_ports.h; the
// window starts with the null ones unless its environment hands it others.
//
// Modal flows (the operations that ask the user or wait while events run) are serialised: a
// second one asked for while one runs is refused, and a close asked for during one waits for
// it to end; nothing of the window runs twice into itself.
//
// The implementation is split by concern: primary_form.cpp (creation, show, identity, state),
// primary_form_ui.cpp (the widgets and their wiring), primary_form_remote.cpp (the call-back
// interface and the host-side helpers), primary_form_events.cpp (window events),
// primary_form_security.cpp (the options lock, ID/IP list, small actions),
// primary_form_service.cpp (service and multi-user), primary_form_pages.cpp (pages,
// promotion, busy bar, rebranded layout), primary_form_books.cpp (the address book, history
// and home strip). Three concerns with state of their own are classes the window owns and
// forwards to: the close flow (window_close_flow.h), the update (window_update_flow.h) and
// the options page's load, save and pending changes (settings_page.h).

#include <QDateTime>
#include <QMap>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <vector>

#include "cloud/custom_types.h"
#include "cloud/remote_main_form.h"
#include "foundation/process_helpers.h"
#include "mainwindow/main_window_ports.h"
#include "mainwindow/settings_page.h"
#include "mainwindow/settings_table.h"
#include "mainwindow/window_close_flow.h"
#include "mainwindow/window_update_flow.h"

class IUserPrompt;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class TAddressBookPage;
class TFormFadeMessage;
class THistoryPage;
class TLastConnections;
class TOperatorLogin;
class TAccountParts;
class TFrameRebrandingInfo;
class TPasswordPair;
class TPrimaryForm;
class TForm_InviteToSession;
class TServicePipeClient;
class TShadowForm;
class TToggleSwitch;
class TWorkingThreadBar;
class TWindowWorker;

// The window's own clipboard format.
inline constexpr const char* kWindowClipboardFormat = "application/x-morvaneremote-dataobject";

// A window made without one of the host-side ports it cannot do without (the session
// component, the file transfer, the logon-session events): the program cannot serve as a host.
class EMissingWindowPort : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the window takes from outside instead of doing itself: every hook has a real default;
// tests replace them. The ports (`session`, `fileTransfer`, `rtcClient`, the gateway link,
// `printerMonitor`, `sessionEvents`) and the controller hooks have none: a window made
// without one of them raises EMissingWindowPort.
struct TPrimaryFormEnvironment {
  IUserPrompt* prompt = nullptr;  // null: the real dialogs
  std::unique_ptr<IHostSessionPort> session;
  std::unique_ptr<IFileTransferPort> fileTransfer;
  std::unique_ptr<IRtcClientPort> rtcClient;
  std::unique_ptr<IGatewayPort> gateway;
  // Makes the gateway link for the window when `gateway` is null (the connection controller
  // needs the window it serves); one of the two is required.
  std::function<std::unique_ptr<IGatewayPort>(TPrimaryForm& window)> makeGateway;
  std::unique_ptr<IPrinterJobMonitor> printerMonitor;
  std::unique_ptr<ISessionEventSource> sessionEvents;

  // Ends the process at once (logs written first); returns only in tests.
  std::function<void(int exitCode)> exitProcess;
  // Ends the event loop so the program ends in order.
  std::function<void(int exitCode)> quitProgram;
  // Starts the program again with "-REBOOT" and ends this one.
  std::function<void()> restartProgram;
  // Asks for an administrator and starts the program as that account (0 started, 1 not an
  // administrator, 2 wrong credentials, 3 error with lastError, 5 cannot start, other: cancelled).
  std::function<int(int& lastError)> restartToAdministrativeUser;
  // Sends TERMINATE to another instance's master pipe.
  std::function<bool(qint64 pid)> sendCloseToApp;
  // Opens a link with the desktop's own handler (when the pipe bridge cannot).
  std::function<bool(const QString& url)> openUrlInShell;
  // Whether this desktop has a web browser to open a link with.
  std::function<bool()> webBrowserAvailable;
  // Opens a folder with the desktop's file manager.
  std::function<bool(const QString& folder)> openFolder;
  // Picks a folder; empty when cancelled.
  std::function<QString(const QString& title, const QString& startFolder)> chooseFolder;
  // Sleeps on the calling thread (the waits that do not dispatch events).
  std::function<void(int ms)> sleepMs;
  // The connection controller's helper threads of the window (state label, history states,
  // companion watchdog, inbox, promotions, purge, wake-on-LAN, session-type watch) and the
  // thread that registers the "morvaneremote" links: started at creation, told to stop by
  // TerminateAllThread. Empty until the connection controller is wired.
  std::function<void()> createAndStartAllThreads;
  std::function<void()> terminateAllThreads;
  // Sends a text copied on this computer to the connected peers that share the clipboard.
  // Required, like the next three: a window without them refuses to be made.
  std::function<void(const QString& text)> sendClipboardTextToPeers;
  // The same for a copied file list (the whole list message as JSON text; isFile: the list
  // names files, which only sessions that share files get).
  std::function<void(const QString& json, bool isFile)> sendClipboardFilesToPeers;
  // Offers a document printed on the remote printer to the controller of the session (the one
  // that acted last); the document is deleted once sent.
  std::function<bool(const QString& file)> sendFileToControlPrinter;
  // The controller tile's "Close Connection": asks, then ends that controller's session.
  std::function<void(const QString& id)> closeControllerConnection;
  std::function<void()> registerUrlProtocol;
  // How long the first show waits for the pipe bridge to announce itself.
  int pipeBridgeWaitMs = 10000;
  // How long a close waits for a running task, and for the desktop viewers to go.
  int closeWaitForTasksMs = 5000;
  int closeWaitForViewersMs = 10000;
};

class TPrimaryForm : public QWidget, public IRemoteMainForm {
 public:
  explicit TPrimaryForm(TPrimaryFormEnvironment environment = {}, QWidget* parent = nullptr);
  ~TPrimaryForm() override;

  // =========================================================== creation and show
  void FormCreate();
  void FormShow();
  void SetAppInForeground(uint64_t ProcHandle) override;
  void BringAppToFront() override;
  void OnApplicationActivate();
  void OnApplicationDeActivate();
  void ClearOldLog();
  // Entries of `folder` older than `maxAgeDays` whole days before `now` (files only).
  static int ClearOldLogIn(const QString& folder, const QDateTime& now, int maxAgeDays = 7);
  void ShowAppTitle();
  void ShowOwnIdAndPassword();
  // The connection-state label and icon for the link state.
  void UpdateStateLabel(bool Force);
  // The history card size the viewers are told (HELLO's thumbnail size).
  static QSize HistoryCardSize();

  // ========================================= call-back interface (IRemoteMainForm)
  // The address book's page of groups and computers (the address-book page's).
  void SetGroupIndex(int aValue) override;
  int GetGroupIndex() override;
  void SetGroupOffSet(int aValue) override;
  int GetGroupOffSet() override;
  void SetComputerIndex(int value) override;
  int GetComputerIndex() override;
  void SetComputerOffSet(int value) override;
  int GetComputerOffSet() override;
  void ConnectToHost(const QString& HostId, const QString& Pwd, const QString& Hashed_password, const QString& sender,
                     const QString& AllowFileSharing, const QString& AllowOnlyVieving, const QString& ShareClipboard,
                     const QString& NeedApprovation) override;
  QString GetLastHostPwd(const QString& hostid) override;
  void ConnectFromComputerList(const QString& PCGuid) override;
  void ToggleComputerDetailsPanel(const QString& what) override;
  void RemoveHostFromAddressBook(const QString& account) override;
  void RemoveFromHistory(const QString& id, const QString& alias) override;
  void wakeonlan(QObject* Sender, const QString& macaddresses, bool showmessages) override;
  void WakeOnLanAddBookCardClick(const QString& ipaddress_public, const QString& ipaddress_lan,
                                 const QString& idtowol) override;
  void PopulateScrollBoxGroups() override;
  void PopulateScrollBoxComputer(const QString& filter) override;
  void RefreshAddressBook(QObject* Sender) override;
  QThread* RefreshComputersInGroup() override;
  void EnableDisableToggleEnable2FA(int st) override;
  void EnableDisable2FASavedLogin(int st) override;
  void disablePromptFotNoteAtTheEndOfsession() override;
  void ShowThreadBar() override;
  bool SendInviteToSession(const QStringList& tslIdDest, const QString& validity, const QString& note,
                           bool AllowFileSharing, bool AllowOnlyVieving, bool ShareClipboard,
                           bool NeedApprovation) override;
  void SendToSocketServer(const QString& msg) override;
  void Answer(const QString& id) override;
  void SendDisconnectHostToServer(const QString& id_target_host, const QString& IdSession,
                                  const QString& EffectiveTime) override;
  void RemovePipeViewer(const QString& id) override;
  bool AddNoteToSession(const QString& id_Session, const QString& note) override;
  bool AddHostToAddressBook2(const QString& id_host, const QString& password_host, const QString& id_group) override;
  void SendInviteToConnect2(const QString& id) override;
  void PrintRecivedFile(const QString& TitleDoc, const QString& FileName) override;
  void SendingfileToPrint(const QString& op, int Progress, int Sending, int ToSend) override;
  void CloseFromTaskBar() override;
  void ManageMorvaneService() override;
  void AutoLogoff() override;
  void SendClipBoardTXTToPeers(const QString& Text) override;
  void SendClipBoardFileToPeers(const nlohmann::ordered_json& MSGJson, bool IsFile) override;
  bool GetPeer(const QString& PeerId, TPeerRef& Peer) override;
  void RebootPCinSafeMode() override;
  bool SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt, uint64_t& datachannel,
                            bool CreateDataChannel, const QByteArray& msg_data, int MSTimeOut) override;
  void StopTransferFile(const QString& idFile, char ListType, char Caller) override;
  void StopTransferDragAndDropFile(const QString& idFile) override;
  void StartThreadPrepareToRequestRemoteFiles(const QStringList& FilesList, const QString& idHost,
                                              const QString& DestPath, const QString& DeviceType, bool OnFileTransfer,
                                              bool Clipboard) override;
  void Seted_IDTargetHost(const QString& id) override;
  void ClickConnettiButton(QObject* Sender) override;
  void SendFileToControlPrinter(const QString& nf) override;
  bool IsSendFileControlPrinterStopped() override;
  void ShowRemotePrinterWindow(int MessageType, int Perc, int SendingFileN, int TotalFileToSend) override;

  // ================================================ connecting (connect_panel.cpp)
  // The CONNECT button: its checks, then the controller.
  void BT_connettiClick();
  // The ID is one of the controllers connected to this computer now.
  bool IsControlledByHost(const QString& id);
  void SetLastHostPwd(const QString& hostid, const QString& password, const QString& hashed);
  // An address-book computer by its cloud id: online check, lock password, then connect.
  void ConnectFromCloudComputer(const QString& id);
  // A host's password (TFRM_REQUEST_PASSWORD, or the test's prompt); empty when cancelled.
  QString AskHostPassword(const QString& title, const QString& label);
  // Ctrl+I in the ID box: invite the typed ID to connect to this computer.
  void InviteTypedId();
  // The ID box's right button: the history page, with the IDs connected before.
  void ed_IDTargetHostRightButtonClick();
  // The side bar's "Remote control": the home page with its connect panel; a compact
  // rebranded window at its full width narrows again.
  void scGPCharGlyphButton_ControlloRemotoClick();
  // The compact rebranded window: half its width, with "Run as an administrator" at its
  // right edge.
  void HalveWindowWidth();
  void ConnectionWithConnectCODE(const QString& code, const QString& hashed, const QString& sender);
  void ConnectionWithInviteCODE(const QString& code, const QString& hashed_password, const QString& AllowFileSharing,
                                const QString& AllowOnlyVieving, const QString& ShareClipboard,
                                const QString& NeedApprovation);
  // "Send an invitation": the invitation dialog with this computer's incoming-connection
  // settings as its defaults.
  void scGPCharGlyphButton_MakeInviteClick();
  // The invitation badge: the inbox gets the invitations and starts.
  void scGPCharGlyphButton_BadgeInviteClick();
  // This computer's ID onto the clipboard, with a balloon saying so.
  void scGPCharGlyphButton_CopyIdClick();
  // The open invitation dialog (one at a time).
  QPointer<QDialog> inviteDialog_;
  // Sees the invitation dialog before it runs (tests drive it from here).
  std::function<void(TForm_InviteToSession*)> onInviteDialog;

  // ============================================================ host-side helpers
  void CloseRemotePrinterWindow();
  void StopRemotePrinter();
  void JobPrinterNotification(const TPrinterJobEvent& Job);
  // A controller is connected to this host (one the window lists or the session holds).
  bool HasConnectedController();
  // The print window's progress text: Perc + "%" (not for 0), then two blanks + n/total when
  // n is above 0.
  static QString RemotePrinterProgressText(int Perc, int SendingFileN, int TotalFileToSend);
  // Controllers connected to this host (the connection controller adds and removes them).
  void AddConnectedController(const TConnectedController& controller);
  void RemoveConnectedController(const QString& id);
  QList<TConnectedController> ConnectedControllers() const;
  void AddControlsToVisibleList();
  void Chat1Click();
  void CloseConnection1Click();
  void ShowWallpaper();
  void HideWallpaper(bool Check);
  void RebootMorvaneRemote();
  void RestartProgramToAdministrativeUser();
  void scGPButton_ElevateClick();
  void ConnectToGateway();
  bool InitializeWebSocketclientConnection();
  void ResetWatchdog();
  void SimulateUserInput();
  void AppTerminate();
  bool SendChangeModeToService(bool MultiUser);
  void SendCloseMessaggeToService();
  bool RelaunchElevatedToInstallService();

  // =================================================== close and window events
  bool FormCloseQuery();
  void closeOtherIstancesBeforeStart();
  // The other running instances of this installation (process ids).
  static QStringList OtherInstancesOfThisInstallation();
  void TerminateAllThread();
  // The "@" shortcut: asks an alias and connects to its ID.
  void AliasShortcut();
  void SessionChanged(int event);
  // A display change with the new size of the primary screen.
  void DisplayChanged(int width, int height);

  // ======================================== settings (the settings page's, forwarded)
  void SetAllSettingsFields(const QString& Caller) { settingsPage_.SetAllSettingsFields(Caller); }
  // The stored proxy given to the gateway link and the REST calls before the first of them
  // starts (the settings page applies it again each time it loads).
  void ApplyStoredProxy() { settingsPage_.ApplyStoredProxy(); }
  void LoadCustomProgramSettings() { settingsPage_.LoadCustomProgramSettings(); }
  void LoadOperatorRecordingSettings() { settingsPage_.LoadOperatorRecordingSettings(); }
  void SalvaOpzioni() { settingsPage_.SalvaOpzioni(); }
  void scGPCharGlyphButton_SaveAllSettingsClick() { settingsPage_.scGPCharGlyphButton_SaveAllSettingsClick(); }
  void SetSettingsModified() { settingsPage_.SetSettingsModified(); }
  void SetShouldSendModify() { settingsPage_.SetShouldSendModify(); }
  void SetShouldChangeServer() { settingsPage_.SetShouldChangeServer(); }
  void SaveIDAndGuidRemote() { settingsPage_.SaveIDAndGuidRemote(); }
  void CreateLangMenu() { settingsPage_.CreateLangMenu(); }
  void CreateSpeedMenu() { settingsPage_.CreateSpeedMenu(); }
  void scGPComboBox_LanguageChange() { settingsPage_.scGPComboBox_LanguageChange(); }
  void scGPComboBox_SpeedSetTuningChange() { settingsPage_.scGPComboBox_SpeedSetTuningChange(); }
  void scGPComboBox_ConnectionServerChange() { settingsPage_.scGPComboBox_ConnectionServerChange(); }
  // The server entries: "Automatic" and one per regional gateway (caption = host + region).
  static QStringList ServerEntryCaptions() { return TSettingsPage::ServerEntryCaptions(); }

  // ============================================== security options, small actions
  void scGPCharGlyphButton_OptionsClick();
  void scGPCharGlyphButton_LockOptionsClick();
  void scGPCharGlyphButton_SettingsClick();
  void scGPCharGlyphButton_SecurityClick();
  void scGPCharGlyphButton_FileFolderClick();
  void scGPGlyphButton_addIPIDClick();
  void scGPGlyphButton_RemovePIDClick();
  void scGPToggleSwitchRestrictIDIPChangeState();
  void scGPCharGlyphButton_RefreshPswdClick();
  void scGPButton_ExportLogsClick();
  void scGPButton_SelPathClick();
  // Appends one separator when the folder has none.
  static QString WithTrailingSeparator(const QString& folder);

  // =========================================================== service options
  void InstallaAvviaServizio(bool AskRestart, const QString& Reason);
  void StoppaDisinstallaServizio(bool Ask);
  // restartAfter false: the removal that an installation does first, without the restart.
  void StoppaDisinstallaServizio(bool Ask, bool restartAfter);
  void scGPToggleSwitch_StartServiceChangeState();
  void scGPToggleSwitch_MultiUserChangeState();
  void scGPButton_rebootClick();
  int ReadServiceState();
  void ShowAdviceTLSforWin7();

  // ======================================= update (the update flow's, forwarded)
  void CheckForUpdate() { updateFlow_.CheckForUpdate(); }
  void scGPButton_UpdateClick() { updateFlow_.scGPButton_UpdateClick(); }
  void scGPButton_DoUpdateClick() { updateFlow_.scGPButton_DoUpdateClick(); }
  // Downloads, checks and unpacks the published package; true when the updater is ready. A
  // second run while one is going is refused (false).
  bool RunAutoUpdate(bool Silent) { return updateFlow_.RunAutoUpdate(Silent); }
  // True when the updater started.
  bool StartUpdaterProgram() { return updateFlow_.StartUpdaterProgram(); }
  // After the gateway was left for the update: the updater, or, when it does not start (an
  // elevation prompt dismissed, say), the program starts again so that it rejoins.
  void StartUpdaterOrRejoin() { updateFlow_.StartUpdaterOrRejoin(); }
  // The published version asked again (the gateway's and a controller's update): its record,
  // link and checksum become the update flow's.
  void RefreshPublishedVersion() { updateFlow_.RefreshPublishedVersion(); }
  // The relaunch: the generated password kept for the new program, the gateway left, then
  // the updater started.
  void LeaveAndStartUpdater() { updateFlow_.LeaveAndStartUpdater(); }
  void ShowUpdateStatus(const QString& Text) { updateFlow_.ShowUpdateStatus(Text); }
  // "Version a.b.c.d (dd/mm/yyyy)" and the availability text of a published version.
  static QString VersionText(const CT_ProgramVersionInfo& info) { return TWindowUpdateFlow::VersionText(info); }
  static QString AvailabilityText(const CT_ProgramVersionInfo& info) {
    return TWindowUpdateFlow::AvailabilityText(info);
  }

  // ==================================================== pages, promotion, busy
  void PGV_MainChangePage(QWidget* page);
  void ShowPage(QWidget* page);
  void scGPButton7Click();
  void scGPCharGlyphButton_ConnectionClick();
  void scGPCharGlyphButton_PrintersClick();
  void scGPCharGlyphButton_aboutClick();
  void scGPCharGlyphButton_PrivacyPolicyClick();
  void scGPCharGlyphButton_EULAClick();
  // A product button of the about page: its product's page on the maker's site.
  void ProductButtonClick(const QString& objectName);
  void scGPCharGlyphButton_AdminAreaClick();
  void ShowMarketingMessageForm(const QString& url, bool modal);
  void HideThreadBar();
  void SetSortIndicatorComputers(int Column);
  void SetSortIndicatorHistory(int Column);
  void InsertHostAlias(const QString& idRemote, const QString& alias);
  // Opens an outside page: through the pipe bridge, else with the desktop's handler.
  bool OpenOutsidePage(const QString& url);
  // A promotion address may be shown: https on the promotion site's host exactly.
  static bool PromotionUrlAllowed(const QString& url, const QString& promotionHost);
  void Delete1Click();
  void FilterControlActions() {}
  // Rebranded layout.
  void ApplyRebrandedLayout();
  void populateRebrandedInfosInMainFormaControlPanel();

  // ========================================================== state for tests
  IGatewayPort& Gateway() { return *gateway_; }
  IHostSessionPort& Session() { return *session_; }
  IRtcClientPort& RtcClient() { return *rtcClient_; }
  TServicePipeClient& CPipeToService() { return *CPipeToService_; }
  bool InModalFlow() const { return modalFlow_ != nullptr; }
  QString ModalFlowName() const { return modalFlow_ ? QString::fromLatin1(modalFlow_) : QString(); }
  bool Modified() const { return settingsPage_._modified; }
  bool ShouldSendModify() const { return settingsPage_._SouldSendModify; }
  bool ShouldChangeServer() const { return settingsPage_._ShouldChangeServer; }
  bool FirstShow() const { return _firstShow; }
  TWorkingThreadBar* BusyBar() const { return _objThreadProgBar; }
  TFormFadeMessage* FadeMessage() const { return fadeMessage_; }
  TFrameRebrandingInfo* RebrandingFrame() const { return rebrandingFrame_; }
  QWidget* RemotePrinterWindow() const { return remotePrinterWindow_; }
  int ClosingExitCode() const { return closeFlow_.ClosingExitCode(); }
  // The close has begun (the program is being ended, not merely hidden).
  bool Closing() const { return closeFlow_.Closing(); }
  TWindowCloseFlow& CloseFlow() { return closeFlow_; }
  TWindowUpdateFlow& UpdateFlow() { return updateFlow_; }
  TSettingsPage& SettingsPage() { return settingsPage_; }

  // =============================================================== fields
  bool _firstShow = true;
  bool _ImLocked = false;
  bool _disconnecting = false;
  bool _pcRegistered = false;
  std::atomic<bool> _updateStatus{false};
  bool _initializeDate = true;
  QString _tempCurrentMA;
  QString _idControlSelectedinList;
  std::atomic<bool> _updateLabelStatus{false};
  bool _AdvWebPopBrowserShowing = false;
  bool _firstLoadedHistory = false;
  bool _updateHistoryConnStatus = false;
  int ColumnToSort = -1;
  bool Ascending = true;
  int historyColumnToSort_ = -1;
  bool historyAscending_ = true;
  // Process-wide values of the window.
  bool windowMinimized_ = false;
  // A connection started by the user (or a link) since the window first showed: the first show's
  // raise then stays away, or it would cover the viewer that has just opened.
  bool connectionStarted_ = false;
  bool applicationActive_ = false;
  int screenWidth_ = 0;
  int screenHeight_ = 0;
  int monitorCount_ = 0;
  int activeMonitor_ = 0;
  int selectedMonitor_ = 0;
  int createdWidth_ = 0;  // the width the window had when created (compact rebranded layout)
  int createdHeight_ = 0;

  // =============================================================== widgets
  // Top bar.
  QWidget* scGPPanel_MainBackround = nullptr;
  QWidget* scGPPanel_TopBar = nullptr;
  QWidget* scGPPanel_LogoSxTopContainer = nullptr;
  QLabel* imgCaptionIcon = nullptr;
  QLabel* scGPLabelLab_AppTitle = nullptr;
  QPushButton* scGPCharGlyphButton_ControlloRemoto = nullptr;
  QPushButton* scGPCharGlyphButton_AddressBook = nullptr;
  QPushButton* scGPCharGlyphButton_History = nullptr;
  QPushButton* scGPCharGlyphButton_AdminArea = nullptr;
  QPushButton* scGPCharGlyphButton_MakeInvite = nullptr;
  QPushButton* scGPCharGlyphButton_CopyId = nullptr;
  QPushButton* scGPCharGlyphButton_BadgeInvite = nullptr;
  QPushButton* scGPCharGlyphButton_Options = nullptr;
  QPushButton* scGPButton_Elevate = nullptr;
  // Busy bar.
  QWidget* scGPPanelContainerThreadBar = nullptr;
  QWidget* pnlThreadBar = nullptr;
  QLabel* pnlProgressMsg = nullptr;
  // Pages.
  QStackedWidget* PGV_Main = nullptr;
  QWidget* Page_Home = nullptr;
  QWidget* Page_Rubrica = nullptr;
  QWidget* Page_Cronologia = nullptr;
  QWidget* Page_Opzioni = nullptr;
  QWidget* Page_ControlActions = nullptr;
  // Home.
  QLabel* Lab_IDRemote = nullptr;
  QLabel* Lab_PasswordRemote = nullptr;
  QPushButton* scGPCharGlyphButton_RefreshPswd = nullptr;
  QLabel* scGPCharImage_ConnectionStatus = nullptr;
  QLabel* scGPLabel_ConnectionState = nullptr;
  TToggleSwitch* scGPToggleSwitch_StartService = nullptr;
  QStackedWidget* scGPPageViewer_Login = nullptr;
  QWidget* scGPPageViewerPage_Anonymous = nullptr;
  QWidget* scGPPageViewerPage_Login = nullptr;
  QStackedWidget* scGPPageViewer_Connection = nullptr;
  QWidget* scGPPageViewerPage_ConnectTo = nullptr;
  QLabel* scGPLabel_ControlRemote = nullptr;
  QLineEdit* ed_IDTargetHost = nullptr;
  QLineEdit* scGPPasswordEdit_HomeConnect = nullptr;
  QLabel* scGPCharImage_Lock = nullptr;
  QPushButton* BT_connetti = nullptr;
  QPushButton* scGPCharGlyphButton_Anonymous = nullptr;
  QLabel* scGPLabel_WrongIdFormat = nullptr;
  QScrollArea* scScrollBox_LastConnList = nullptr;
  QScrollArea* scScrollBox_LastInboundConnList = nullptr;
  QVBoxLayout* inboundTilesLayout_ = nullptr;
  QWidget* scGPPanel_RebrInfo = nullptr;
  QWidget* scGPPanel_RebrInfoLeft = nullptr;
  QMenu* PopListControl = nullptr;
  QAction* Chat1 = nullptr;
  QAction* CloseConnection1 = nullptr;
  QMenu* PopupMenu_AccountAction = nullptr;
  QAction* SignOut_Menu = nullptr;
  // Address book and history (filled by the frames built on this window).
  TToggleSwitch* scGPToggleSwitch_ListOrCard = nullptr;
  TToggleSwitch* scGPToggleSwitch_ListCrono = nullptr;
  QWidget* scGPPanel_ListGroups = nullptr;
  QScrollArea* scScrollBox_Groups = nullptr;
  QScrollArea* scScrollBox_ComputerLIst = nullptr;
  QScrollArea* scScrollBox_History = nullptr;
  QWidget* scListView_ListCrono = nullptr;
  QLabel* addressBookPlaceholder_ = nullptr;
  QLabel* historyPlaceholder_ = nullptr;
  // Options.
  QPushButton* scGPCharGlyphButton_Settings = nullptr;
  QPushButton* scGPCharGlyphButton_Security = nullptr;
  QPushButton* scGPCharGlyphButton_FileFolder = nullptr;
  QPushButton* scGPCharGlyphButton_Connection = nullptr;
  QPushButton* scGPCharGlyphButton_Printers = nullptr;
  QPushButton* scGPCharGlyphButton_about = nullptr;
  QStackedWidget* scGPPageViewer_BodyOpzioni = nullptr;
  QWidget* Page_General = nullptr;
  QWidget* Page_Security = nullptr;
  QWidget* Page_FileSystem = nullptr;
  QWidget* Page_Connection = nullptr;
  QWidget* Page_Printers = nullptr;
  QWidget* Page_About = nullptr;
  QWidget* scGPPanel_RightButtonContainer = nullptr;
  QPushButton* scGPButton_SaveAllSettings = nullptr;
  QPushButton* scGPCharGlyphButton_LockOptions = nullptr;
  // General.
  QComboBox* scGPComboBox_Language = nullptr;
  QLineEdit* scEdit_CompanyName = nullptr;
  QLineEdit* scEdit_ComputerDescription = nullptr;
  QComboBox* scGPComboBox_SpeedSetTuning = nullptr;
  TToggleSwitch* scGPToggleSwitch_PreventSleep = nullptr;
  QCheckBox* scCheckBox_AllowRemoteControl = nullptr;
  QCheckBox* scCheckBox_AllowChangeResolution = nullptr;
  TToggleSwitch* scGPToggleSwitch_AllowHideDesktop = nullptr;
  TToggleSwitch* scGPToggleSwitch_NotAllowAddAddressBook = nullptr;
  QCheckBox* scCheckBox_LockScreenSessionEnd = nullptr;
  TToggleSwitch* scGPToggleSwitch_PromptForNote = nullptr;
  TToggleSwitch* scGPToggleSwitch_WindowsNotifications = nullptr;
  TToggleSwitch* scGPToggleSwitch_PromoNotifications = nullptr;
  TToggleSwitch* scGPToggleSwitch_LogMode = nullptr;
  TToggleSwitch* scGPToggleSwitch_MultiUser = nullptr;
  TToggleSwitch* scGPToggleSwitch_BetaChannel = nullptr;
  TToggleSwitch* scGPToggleSwitch_fitToWindowAtConnection = nullptr;
  TToggleSwitch* scGPToggleSwitch_MorvaneConsoleManagement = nullptr;
  QCheckBox* scGPCheckBox_ShowComputersWithNoGroup = nullptr;
  QCheckBox* scGPCheckBox_ShowComputersNotConnected = nullptr;
  QWidget* scPanel_MasterAccountSection = nullptr;
  TToggleSwitch* scGPToggleSwitch_UseMasterAccount = nullptr;
  QComboBox* scComboBox_MasterAccounts = nullptr;
  TToggleSwitch* scGPToggleSwitch_Enable2FA = nullptr;
  TToggleSwitch* scGPToggleSwitch_Enable2FASavedLogin = nullptr;
  TToggleSwitch* scGPToggleSwitch_EnableForReconnection = nullptr;
  // Security.
  QWidget* scGPPanel_UnattendedAccess = nullptr;
  TToggleSwitch* scGPToggleSwitch_UnattendedAccess = nullptr;
  QLineEdit* scPasswordEdit_UnattendedAccess = nullptr;
  QLineEdit* scPasswordEdit_UnattendedAccess_Check = nullptr;
  QLabel* scGPLabel_PasswordNotMatch = nullptr;
  QWidget* scGPPanel_ConfigPassword = nullptr;
  TToggleSwitch* scGPToggleSwitch_ConfigPasswordProtection = nullptr;
  QLineEdit* scPasswordEdit_ProtectConfiguration = nullptr;
  QLineEdit* scPasswordEdit_ProtectConfiguration_Check = nullptr;
  QLabel* scGPLabel_ConfigPasswordNotMatch = nullptr;
  QWidget* scGPPanel_AddressBookPassword = nullptr;
  TToggleSwitch* scGPToggleSwitch_AddressBookProtection = nullptr;
  QLineEdit* scGPPasswordEdit_AddressBook = nullptr;
  QLineEdit* scGPPasswordEdit_AddressBook_Check = nullptr;
  QLabel* scGPLabel_AddressBookPasswordNotMatch = nullptr;
  QPushButton* scGPCharGlyphButton_LockAddressBook = nullptr;
  TToggleSwitch* scGPToggleSwitch_requireConfirmInConn = nullptr;
  TToggleSwitch* scGPToggleSwitch_allowFileSharing = nullptr;
  TToggleSwitch* scGPToggleSwitch_ShareClipboard = nullptr;
  QWidget* scGPPanel_Impersonation = nullptr;
  TToggleSwitch* scGPToggleSwitch_Impersonation = nullptr;
  QLineEdit* scEdit_Impersonation = nullptr;
  QLineEdit* scPasswordEdit_Impersonation = nullptr;
  QLineEdit* scPasswordEdit_Impersonation_Check = nullptr;
  QLabel* scGPLabel_PasswordImpersonationNotMatch = nullptr;
  TToggleSwitch* scGPToggleSwitchRestrictIDIP = nullptr;
  QLineEdit* scGPEdit_RestrictIDIP = nullptr;
  QPushButton* scGPGlyphButton_addIPID = nullptr;
  QPushButton* scGPGlyphButton_RemovePID = nullptr;
  QListWidget* scListBox_RestrictedIDIP = nullptr;
  QLabel* scGPLabel_NotValidIDIP = nullptr;
  QMenu* PopupMenuRestrictedIPDP = nullptr;
  // File system.
  TToggleSwitch* scGPToggleSwitch_AllowAutoRec = nullptr;
  QLineEdit* scGPEdit_CustomRecordingPath = nullptr;
  QPushButton* scGPButton_SelPath = nullptr;
  // Connection.
  QComboBox* scGPComboBox_ConnectionServer = nullptr;
  QWidget* scGPPanel_Proxy = nullptr;
  TToggleSwitch* scGPToggleSwitch_UseProxy = nullptr;
  TToggleSwitch* scGPToggleSwitch_DetectProxyServer = nullptr;
  QLineEdit* scEdit_AddressProxy = nullptr;
  QLineEdit* scEdit_Portproxy = nullptr;
  QLineEdit* scEdit_UsernameProxy = nullptr;
  QLineEdit* scPasswordEdit_PasswordProxy = nullptr;
  QLineEdit* scPasswordEdit_PasswordProxy_Check = nullptr;
  QLabel* scGPLabel_ProxyPasswordNotMatch = nullptr;
  // Printers.
  QLabel* scGPLabel_PrinterMessage = nullptr;
  // About.
  QWidget* scGPPanel_ContainerLogo = nullptr;
  QLabel* scGPLabel_Version = nullptr;
  QLabel* scGPLabel_UpdateStatus = nullptr;
  QProgressBar* scGPCircledProgressBar_Update = nullptr;
  QWidget* scGPPanel_UpdateButton = nullptr;
  QPushButton* scGPButton_Update = nullptr;
  QPushButton* scGPButton_DoUpdate = nullptr;
  QWidget* scGPPanel_RebrandingNote = nullptr;
  QWidget* scGPPanel_rebooot = nullptr;
  QPushButton* scGPButton_reboot = nullptr;
  QPushButton* scGPButton_ExportLogs = nullptr;
  QPushButton* scGPCharGlyphButton_Support = nullptr;
  QPushButton* scGPCharGlyphButton_PrivacyPolicy = nullptr;
  QPushButton* scGPCharGlyphButton_EULA = nullptr;
  QWidget* scGPPanel_MorvaneProductBackground = nullptr;
  QWidget* scGPPanel_Informative = nullptr;
  QWidget* scGPPanel_ContainerLogoRemote = nullptr;

  // The password pairs of the security options.
  TPasswordPair* unattendedPair_ = nullptr;
  TPasswordPair* configPair_ = nullptr;
  TPasswordPair* addressBookPair_ = nullptr;
  TPasswordPair* impersonationPair_ = nullptr;
  TPasswordPair* proxyPair_ = nullptr;

  // Hooks of the frames and flows built on this window later (address book, history, connecting):
  // each is called when the window needs that work; empty until that work is wired.
  std::function<void(QObject* sender)> onLoadAddressBook;
  std::function<void(bool cards)> onLoadHistory;
  std::function<void()> onConnectButton;
  std::function<void()> onRefreshLastHosts;
  std::function<void()> onRefreshAddressBookRelations;

  // The address book, the history and the home strip with wake-on-LAN (children of the
  // window, made at creation).
  TAddressBookPage* addressBook_ = nullptr;
  THistoryPage* history_ = nullptr;
  TLastConnections* lastConnections_ = nullptr;
  // Login, two-factor, saved accounts and the printer driver (children of the window).
  TOperatorLogin* operatorLogin_ = nullptr;
  TAccountParts* accountParts_ = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  friend class TModalFlow;
  friend class TWindowCloseFlow;
  friend class TWindowUpdateFlow;
  friend class TSettingsPage;
  friend class TAddressBookPage;
  friend class THistoryPage;
  friend class TLastConnections;
  friend class TWindowConnectionPort;
  friend class TOperatorLogin;
  friend class TAccountParts;
  void buildBookPages();
  void buildAccountParts();
  // The about page's product buttons, in the products panel.
  void buildProductButtons();
  void BuildUi();
  void buildHomePage();
  void buildAddressBookPage();
  void buildHistoryPage();
  void buildOptionsPage();
  void buildGeneralPage();
  void buildSecurityPage();
  void buildFileSystemPage();
  void buildConnectionPage();
  void buildPrintersPage();
  void buildAboutPage();
  // The options page's handlers (the settings page's), then every other control of the window.
  void connectHandlers();
  void rememberDesignTexts();
  void restoreDesignTexts();
  void backgroundProcedureA();
  void backgroundProcedureB();
  void refreshHomeStrips();
  // The proxy failure the state label shows (logged once when it appears); GUI thread.
  QString shownProxyFailure_;
  void endProcess(int exitCode);
  void quitProgram(int exitCode);
  void sleepMs(int ms);
  // Waits up to maxMs while events run, until `done` is true; the elapsed milliseconds.
  qint64 waitPumping(int maxMs, const std::function<bool()>& done, int stepMs = 50);
  IUserPrompt& prompt();
  void WireConnectPanel();
  void setServiceToggleQuietly(bool on);
  void setMultiUserToggleQuietly(bool on);
  void updateAboutPageResetAfterBeta() { updateFlow_.updateAboutPageResetAfterBeta(); }
  bool startModalFlow(const char* name);
  void endModalFlow();

  TPrimaryFormEnvironment env_;
  std::unique_ptr<IHostSessionPort> session_;
  std::unique_ptr<IFileTransferPort> fileTransfer_;
  std::unique_ptr<IRtcClientPort> rtcClient_;
  std::unique_ptr<IGatewayPort> gateway_;
  std::unique_ptr<IPrinterJobMonitor> _PrinterMonitor;
  std::unique_ptr<ISessionEventSource> sessionEvents_;
  TServicePipeClient* CPipeToService_ = nullptr;  // child of the window
  // Ends the program, also while the window is being made.
  TWindowCloseFlow closeFlow_{*this};
  // The update from the about page and on the gateway's request.
  TWindowUpdateFlow updateFlow_{*this};
  // The options page: its load, save and pending changes.
  TSettingsPage settingsPage_{*this};

  // Connected controllers.
  mutable std::mutex _CS;  // guards _ControlConnected
  QMap<QString, TConnectedController> _ControlConnected;

  TWorkingThreadBar* _objThreadProgBar = nullptr;  // child of pnlThreadBar while shown
  TFormFadeMessage* fadeMessage_ = nullptr;        // child window of the window
  QPointer<TShadowForm> shadowForm_;
  TFrameRebrandingInfo* rebrandingFrame_ = nullptr;
  QWidget* remotePrinterWindow_ = nullptr;
  QLabel* remotePrinterText_ = nullptr;
  QProgressBar* remotePrinterProgress_ = nullptr;
  const char* modalFlow_ = nullptr;  // the modal flow running, or null
  bool serviceToggleGuard_ = false;  // ReadServiceState is setting the service toggles
  bool formCreated_ = false;
  QWidget* prevPage_ = nullptr;  // _prevPagePGV_MainChangePage
  QList<std::pair<QPointer<QObject>, QMap<QByteArray, QString>>> designTexts_;
  std::vector<std::unique_ptr<TWindowWorker>> workers_;  // the show procedures
};

// Runs one modal flow of the window: refused (false) while another runs.
class TModalFlow {
 public:
  TModalFlow(TPrimaryForm& form, const char* name) : form_(form), entered_(form.startModalFlow(name)) {}
  ~TModalFlow() {
    if (entered_) form_.endModalFlow();
  }
  explicit operator bool() const { return entered_; }

 private:
  TPrimaryForm& form_;
  bool entered_;
};

// The process-wide password unlock markers of the options page and the address book.
QString GV_UnlockedConfigPassword();
void GV_SetUnlockedConfigPassword(const QString& stored);
QString GV_UnlockedAddressBookPassword();
void GV_SetUnlockedAddressBookPassword(const QString& stored);

// Whether this desktop has a web browser: $BROWSER, Debian's x-www-browser, or a handler of
// web links the desktop names.
bool MW_WebBrowserAvailable();
// Makes the main window from `environment` and runs `run` with it, returning what `run` returns.
// A window that cannot be made because a host-side port is missing ends here instead: 1, with
// `message` saying what is missing (and `run` never called).
int MW_RunPrimaryForm(TPrimaryFormEnvironment environment, const std::function<int(TPrimaryForm& window)>& run,
                      QString* message);
