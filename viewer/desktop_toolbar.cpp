/*
 * Builds and drives the floating controls over the viewer window: one toolbar per kind of host
 * device, two pop-out panels, the menu button and the full-screen button. Clicks end in calls on
 * the viewer control or in the hooks given by the window, and each hook may be unset. The controls
 * are placed by hand, so PlaceRightMenu must run after every change of size or mode. It also
 * records in collapsedMenu_ whether the toolbar is open, which later clicks rely on. fullView_
 * holds the full-screen mode and is compared with the real window state in FollowWindowState.
 */
#include "viewer/desktop_toolbar.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFont>
#include <QFrame>
#include <QPushButton>
#include <QToolButton>
#include <exception>

#include "engine/core/host_pc.h"
#include "engine/session/win_viewer.h"
#include "foundation/clock.h"
#include "foundation/language.h"
#include "foundation/string_helpers.h"
#include "foundation/themed_icon.h"
#include "foundation/txt_file_log.h"
#include "viewer/pipe_server.h"
#include "viewer/viewer_globals.h"

namespace {

constexpr int kButtonEdge = 32;
// Leaves 5 pixels around the image on each side of a 32 pixel button.
constexpr int kImageEdge = 22;
// The gap between the full-screen button and the menu button and toolbars below it.
constexpr int kBelowFullScreen = 5;
// Nothing waits for this time: it is added to the current time to set the viewer's last contact
// one second ahead, for device keys and for the restart command.
constexpr int kDeviceKeyDelayMs = 1000;

void logEx(const QString& prefix, const std::exception& e) {
  GF_Log(prefix + QString::fromLocal8Bit(e.what()), true);
}

bool isDesktop(const QString& device) {
  return device == QLatin1String("PC") || device == QLatin1String("MAC");
}

}  // namespace

// The panels and the two free buttons are children of the form, not of this object, so they lie
// over the window and Qt deletes them with it. Buttons created with an empty handler get no action
// here; Control can find them by name.
TDesktopToolbar::TDesktopToolbar(QWidget* form, TWindowHooks hooks)
    : QObject(form), form_(form), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("DesktopToolbar"));
  rightMenu_ = panel("scGPPanel_RightMenu", form, true);
  glyph(rightMenu_, "butFVMenuSendCTRL", "input-keyboard", "Send CTR+ALT+CANC", [this] { butFVMenuSendCTRLClick(); });
  glyph(rightMenu_, "butFVFileTrasfer", "folder-remote", "Transfer Files", {});
  glyph(rightMenu_, "butFVAddAddressBook", "contact-new", "Add To AddressBook", {});
  glyph(rightMenu_, "scGPCharGlyphButton_Maintenance", "emblem-system", "Remote device maintenance",
        [this] { scGPCharGlyphButton_MaintenanceClick(); });
  glyph(rightMenu_, "scGPCharGlyphButton_SNFeature", "object-flip-horizontal", "Remote host update",
        [this] { scGPCharGlyphButton_SNFeatureClick(); });
  glyph(rightMenu_, "scGPCharGlyphButton_FitScreen", "zoom-fit-best", "Screen view adjustment",
        [this] { scGPCharGlyphButton_FitScreenClick(); });
  glyph(rightMenu_, "scGPCharGlyphButton_Chat", "chat-message-new", "Open chat", [this] { scGPCharGlyphButton_ChatClick(); });
  glyph(rightMenu_, "scGPCharGlyphButton_ScrennShot", "camera-photo", "Take screenshot", [this] { scGPCharGlyphButton_ScrennShotClick(); });
  glyph(rightMenu_, "scGPCharGlyphButton_SessionRec", "media-record", "Start session recording",
        [this] { scGPCharGlyphButton_SessionRecClick(); });

  rightMenuC_ = panel("scGPPanel_RightMenu_C", form, true);
  glyph(rightMenuC_, "butFVAddAddressBook_c", "contact-new", "Add To AddressBook", {});
  glyph(rightMenuC_, "scGPCharGlyphButton_FitScreen_C", "zoom-fit-best", "Screen view adjustment",
        [this] { scGPCharGlyphButton_FitScreenClick(); });
  glyph(rightMenuC_, "scGPCharGlyphButton_ScrennShot_C", "camera-photo", "Take screenshot", [this] { scGPCharGlyphButton_ScrennShotClick(); });
  glyph(rightMenuC_, "scGPCharGlyphButton_SessionRec_C", "media-record", "Start session recording",
        [this] { scGPCharGlyphButton_SessionRecClick(); });
  // Object name, theme image and hint of each key. The object name is also the lookup key in
  // DeviceKeyClick, so a new key needs a row in both tables.
  static const char* const kDeviceKeys[][3] = {{"butFHome_C", "go-home", "Home"},
                                                {"butFRecents_C", "document-open-recent", "Recents"},
                                                {"butFBack_C", "go-previous", "Back"},
                                                {"butFLockUnLock_C", "system-lock-screen", "Lock"},
                                                {"butFQuickSettings_C", "preferences-system", "Quick Settings"},
                                                {"butFPowerOFF_C", "system-shutdown", "Power Off"},
                                                {"butFRotate_C", "object-rotate-right", "Rotate screen"},
                                                {"butFVolumeUp_C", "audio-volume-high", "Volume up"},
                                                {"butFVolumeDown_C", "audio-volume-low", "Volume down"}};
  for (const auto& key : kDeviceKeys) {
    // The lambda holds its own copy of the name, because it runs long after the loop has ended.
    const QString name = QString::fromLatin1(key[0]);
    glyph(rightMenuC_, key[0], key[1], key[2], [this, name] { DeviceKeyClick(name); });
  }

  rightMenuIOS_ = panel("scGPPanel_RightMenu_iOS", form, true);
  glyph(rightMenuIOS_, "butFVAddAddressBook_iOS", "contact-new", "Add To AddressBook", {});
  glyph(rightMenuIOS_, "scGPCharGlyphButton_FitScreen_iOS", "zoom-fit-best", "Screen view adjustment",
        [this] { scGPCharGlyphButton_FitScreenClick(); });
  glyph(rightMenuIOS_, "scGPCharGlyphButton_ScrennShot_iOS", "camera-photo", "Take screenshot", [this] { scGPCharGlyphButton_ScrennShotClick(); });
  glyph(rightMenuIOS_, "scGPCharGlyphButton_SessionRec_iOS", "media-record", "Start session recording",
        [this] { scGPCharGlyphButton_SessionRecClick(); });

  menuMaintenance_ = panel("scGPPanel_MenuMaintenance", form, true);
  button(menuMaintenance_, "scGPButton_Update", "Update Morvane Remote on remote device",
         [this] { scGPButton_UpdateClick(); });
  button(menuMaintenance_, "scGPButton_Reboot", "Restart Morvane Remote on remote device",
         [this] { scGPButton_RebootClick(); });
  monitorAdapt_ = panel("scGPPanel_MonitorAdapt", form, true);
  fitToWindow_ = button(monitorAdapt_, "scGPButton_FitToWindow", "Fit to window",
                        [this] { ScaleButtonClick(QStringLiteral("scGPButton_FitToWindow")); });
  originalSize_ = button(monitorAdapt_, "scGPButton_OriginalSize", "Original size",
                         [this] { ScaleButtonClick(QStringLiteral("scGPButton_OriginalSize")); });

  fullViewMenuButton_ = new QToolButton(form);
  fullViewMenuButton_->setObjectName(QStringLiteral("FullViewMenuButton"));
  setButtonImage(fullViewMenuButton_, QStringLiteral("open-menu"), QStringLiteral("Menu"));
  fullViewMenuButton_->setIconSize(QSize(kImageEdge, kImageEdge));
  fullViewMenuButton_->setFixedSize(kButtonEdge, kButtonEdge);
  connect(fullViewMenuButton_, &QToolButton::clicked, this, [this] { FullViewMenuButtonClick(); });
  fullScreenButton_ = new QToolButton(form);
  fullScreenButton_->setObjectName(QStringLiteral("butFVFullScreen"));
  setButtonImage(fullScreenButton_, QStringLiteral("view-fullscreen"), QStringLiteral("Full screen"));
  fullScreenButton_->setIconSize(QSize(kImageEdge, kImageEdge));
  fullScreenButton_->setFixedSize(kButtonEdge, kButtonEdge);
  // Remembered so that applyFullView can give the button its windowed size again when full screen
  // ends.
  tabHeight_ = kButtonEdge;
  connect(fullScreenButton_, &QToolButton::clicked, this, [this] { butFVFullScreenClick(); });

  // A child widget appears together with its parent unless it was hidden explicitly. The
  // full-screen button is left out of the list, so it is there from the start.
  for (QWidget* w : {static_cast<QWidget*>(rightMenu_), static_cast<QWidget*>(rightMenuC_),
                     static_cast<QWidget*>(rightMenuIOS_), static_cast<QWidget*>(menuMaintenance_),
                     static_cast<QWidget*>(monitorAdapt_), static_cast<QWidget*>(fullViewMenuButton_)})
    w->hide();
  // Sets the first positions and starts in the collapsed state, so the first click on the menu
  // button opens the toolbar.
  PlaceRightMenu(true);
}

// The layout made here is required by glyph and button, which add their widgets through
// bar->layout() without checking it.
QFrame* TDesktopToolbar::panel(const char* name, QWidget* parent, bool vertical) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QString::fromLatin1(name));
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setAutoFillBackground(true);
  auto* layout = new QBoxLayout(vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, frame);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(2);
  return frame;
}

// The connection uses this object as its context, so Qt drops it when the toolbar object goes. An
// empty onClick makes no connection.
QToolButton* TDesktopToolbar::glyph(QFrame* bar, const char* name, const char* image, const char* hint,
                                     std::function<void()> onClick) {
  auto* b = new QToolButton(bar);
  b->setObjectName(QString::fromLatin1(name));
  setButtonImage(b, QString::fromLatin1(image), QString::fromLatin1(hint));
  b->setFixedSize(kButtonEdge, kButtonEdge);
  b->setIconSize(QSize(kImageEdge, kImageEdge));
  bar->layout()->addWidget(b);
  if (onClick) connect(b, &QToolButton::clicked, this, std::move(onClick));
  return b;
}

QPushButton* TDesktopToolbar::button(QFrame* bar, const char* name, const char* caption,
                                     std::function<void()> onClick) {
  auto* b = new QPushButton(QString::fromLatin1(caption), bar);
  b->setObjectName(QString::fromLatin1(name));
  bar->layout()->addWidget(b);
  connect(b, &QPushButton::clicked, this, std::move(onClick));
  // Resized after each added button, so a pop-out already has its full size before it is first
  // placed.
  bar->adjustSize();
  return b;
}

QFrame* TDesktopToolbar::ToolbarFor(const QString& device) const { return selected(device); }

// Windows and Mac hosts share one toolbar. An unknown or empty device gives nullptr, which callers
// have to check before using the result.
QFrame* TDesktopToolbar::selected(const QString& device) const {
  if (isDesktop(device)) return rightMenu_;
  if (device == QLatin1String("ADR")) return rightMenuC_;
  if (device == QLatin1String("IOS")) return rightMenuIOS_;
  return nullptr;
}

QWidget* TDesktopToolbar::Control(const QString& name) const {
  if (fullViewMenuButton_->objectName() == name) return fullViewMenuButton_;
  if (fullScreenButton_->objectName() == name) return fullScreenButton_;
  // The search goes through all descendants of the form, so the name of a widget outside the
  // toolbars is found as well; nullptr when there is none.
  return form_->findChild<QWidget*>(name);
}

void TDesktopToolbar::InitializeUpdateForm() {
  fullViewMenuButton_->show();
  markScaleMode();
}

// Shows without placing: after PlaceRightMenu(true) the toolbar is visible to Qt but lies beyond
// the right edge of the window. The device is asked from the viewer's host here, whereas the menu
// button asks the deviceType hook.
void TDesktopToolbar::ShowRightMenu() {
  TMRTCWinViewer* viewer = hooks_.viewer ? hooks_.viewer() : nullptr;
  if (!viewer) return;
  if (QFrame* bar = selected(viewer->HostPC().getDevice())) {
    bar->show();
    bar->raise();
  }
  fullViewMenuButton_->show();
  fullViewMenuButton_->raise();
}

void TDesktopToolbar::HideMenu() {
  try {
    for (QWidget* w : {static_cast<QWidget*>(rightMenu_), static_cast<QWidget*>(rightMenuC_),
                       static_cast<QWidget*>(rightMenuIOS_), static_cast<QWidget*>(fullViewMenuButton_),
                       static_cast<QWidget*>(menuMaintenance_), static_cast<QWidget*>(monitorAdapt_)})
      w->hide();
  } catch (const std::exception& e) {
    logEx(QStringLiteral("[TFmain.HideMenu] EX "), e);
  }
}

// In a window 1000 pixels wide, not in full view and with a 42 pixel toolbar, opening puts the
// toolbar at x 958 and the menu button at 926. Collapsing puts them at 1010 and 968. The
// full-screen button goes to 962 either way.
void TDesktopToolbar::PlaceRightMenu(bool Collapse) {
  const int w = form_->width();
  // Only x changes. The height was chosen by applyFullView, and the top of everything below is
  // derived from it.
  fullScreenButton_->move(w - fullScreenButton_->width() - 6, fullScreenButton_->y());
  // Full view keeps a 6 pixel gap to the screen edge; in a normal window the controls touch the
  // border.
  const int b = fullView_ ? 6 : 0;
  // The full-screen button keeps the top right corner and shares its column with the menu
  // button and the toolbars, so those start below it: at its height they would lie under it,
  // and the menu button is the only way to the toolbar.
  const int top = fullScreenButton_->y() + fullScreenButton_->height() + kBelowFullScreen;
  rightMenuC_->adjustSize();
  // One width serves all three toolbars, so the menu button's place does not depend on which of
  // them is shown. The size must be adjusted first, or the width could be an outdated one.
  const int barWidth = rightMenuC_->width();
  for (QFrame* bar : {rightMenu_, rightMenuC_, rightMenuIOS_}) {
    bar->adjustSize();
    // Collapsing does not hide a toolbar but moves it 10 pixels past the right edge, where the
    // form clips it.
    bar->move(Collapse ? w + 10 : w - barWidth - b, top);
  }
  if (Collapse)
    fullViewMenuButton_->move(w - fullViewMenuButton_->width() - b, top);
  else
    fullViewMenuButton_->move(w - barWidth - fullViewMenuButton_->width() - b, top);
  // Above the window's own panels, which are made after the toolbar.
  fullScreenButton_->raise();
  fullViewMenuButton_->raise();
  // Read by FullViewMenuButtonClick to choose the direction and by RTCViewerClick to see whether
  // there is anything to close.
  collapsedMenu_ = Collapse;
}

// The slide itself is only a look; the toolbar and its button are raised above the view.
void TDesktopToolbar::AnimateRightMenu(bool Show) {
  const QString device = hooks_.deviceType ? hooks_.deviceType() : QString();
  QFrame* bar = selected(device);
  if (!bar || !Show) return;
  bar->raise();
  fullViewMenuButton_->raise();
}

// Toggles the toolbar. The handlers for chat, screenshot and recording call it to close the
// toolbar after their action, which works because their buttons can only be clicked while it is
// open.
void TDesktopToolbar::FullViewMenuButtonClick() {
  const QString device = hooks_.deviceType ? hooks_.deviceType() : QString();
  QFrame* bar = selected(device);
  if (!bar) return;
  if (isDesktop(device)) menuMaintenance_->hide();
  // The pop-outs are placed relative to the open toolbar, so they must not stay behind when it
  // moves.
  monitorAdapt_->hide();
  AnimateRightMenu(false);
  if (collapsedMenu_) {
    fullViewMenuButton_->show();
    bar->show();
    PlaceRightMenu(false);
  } else {
    PlaceRightMenu(true);
  }
  AnimateRightMenu(true);
}

// Here the click is the cause, so the window itself has to be switched too.
void TDesktopToolbar::butFVFullScreenClick() { applyFullView(!fullView_, true); }

// Handles a full-screen change that did not come from the button: the controls follow and the
// window state is left alone.
void TDesktopToolbar::FollowWindowState() {
  const Qt::WindowStates state = form_->windowState();
  // A minimised window keeps its current mode, so the controls are unchanged when it comes back.
  if (state.testFlag(Qt::WindowMinimized)) return;
  const bool full = state.testFlag(Qt::WindowFullScreen);
  // After a click on the button fullView_ already has the new value when the window state changes,
  // so the comparison stops the work from being done twice.
  if (full != fullView_) applyFullView(full, false);
}

// Hides everything, switches the panels and the window, then puts the controls back collapsed.
// fullView_ is set before the window changes because FollowWindowState compares against it, and
// before PlaceRightMenu because the edge gap depends on it.
void TDesktopToolbar::applyFullView(bool full, bool changeWindow) {
  HideMenu();
  fullView_ = full;
  menuMaintenance_->hide();
  monitorAdapt_->hide();
  for (const char* name : {"Pan_Top", "Pan_Botom"})
    if (QWidget* w = form_->findChild<QWidget*>(QString::fromLatin1(name))) w->setVisible(!fullView_);
  QWidget* info = form_->findChild<QWidget*>(QStringLiteral("scGPPanel_Info"));
  if (fullView_) {
    if (info) info->hide();
    // Adding the flag to the current state keeps a maximised flag, so removing only this flag
    // later returns to a maximised window.
    if (changeWindow) form_->setWindowState(form_->windowState() | Qt::WindowFullScreen);
    // Only the height of 5 lasts: PlaceRightMenu below sets x again and keeps y.
    fullScreenButton_->move(form_->width() - rightMenu_->width() - 10, 5);
    setButtonImage(fullScreenButton_, QStringLiteral("view-restore"), LF_TradStr(QStringLiteral("Exit full screen mode")));
  } else {
    fullScreenButton_->setFixedSize(tabHeight_, tabHeight_);
    if (info) info->show();
    if (changeWindow) form_->setWindowState(form_->windowState() & ~Qt::WindowFullScreen);
    setButtonImage(fullScreenButton_, QStringLiteral("view-fullscreen"), LF_TradStr(QStringLiteral("Full Screen")));
    // The button sits 5 pixels below the information panel. With a panel 30 pixels high it gets y
    // 35, and PlaceRightMenu then starts the toolbars at 35 + 32 + 5 = 72. Without a panel y is 5.
    fullScreenButton_->move(form_->width() - fullScreenButton_->width(), (info ? info->height() : 0) + 5);
  }
  PlaceRightMenu(true);
  ShowRightMenu();
}

// The controls are hidden while the window changes size and shown again afterwards. No position is
// set here; that is the work of FormResize. Without a viewer only the menu button returns.
void TDesktopToolbar::MaxButtonClick() {
  fullViewMenuButton_->hide();
  for (QFrame* bar : {rightMenu_, rightMenuC_, rightMenuIOS_}) bar->hide();
  if (form_->isMaximized())
    form_->showNormal();
  else
    form_->showMaximized();
  fullViewMenuButton_->show();
  TMRTCWinViewer* viewer = hooks_.viewer ? hooks_.viewer() : nullptr;
  if (QFrame* bar = viewer ? selected(viewer->HostPC().getDevice()) : nullptr) bar->show();
}

void TDesktopToolbar::MinButtonClick() { form_->showMinimized(); }

// The controls belong to no layout of the form, so they must be moved on each resize. An open
// toolbar is collapsed by it.
void TDesktopToolbar::FormResize() { PlaceRightMenu(true); }

// The anchor's y is relative to the toolbar, so the toolbar's own y is added to line the pop-out
// up with its button; without an anchor it lines up with the toolbar's top. With the toolbar at x
// 958, a 200 pixel pop-out goes to 753. Measuring from rightMenu_ gives the right column for the
// other toolbars too, since PlaceRightMenu gives all three the same x.
void TDesktopToolbar::placeBeside(QFrame* popOut, QWidget* anchor) {
  popOut->adjustSize();
  popOut->move(rightMenu_->x() - popOut->width() - 5, rightMenu_->y() + (anchor ? anchor->y() : 0));
  popOut->raise();
}

// Toggles this pop-out and closes the other one, because both open in the same column beside the
// toolbar.
void TDesktopToolbar::scGPCharGlyphButton_FitScreenClick() {
  menuMaintenance_->hide();
  monitorAdapt_->setVisible(!monitorAdapt_->isVisible());
  placeBeside(monitorAdapt_, rightMenu_->findChild<QWidget*>(QStringLiteral("scGPCharGlyphButton_FitScreen")));
}

void TDesktopToolbar::ScaleButtonClick(const QString& senderName) {
  TMRTCWinViewer* viewer = hooks_.viewer ? hooks_.viewer() : nullptr;
  if (!viewer) return;
  if (senderName == QLatin1String("scGPButton_OriginalSize")) viewer->SetLock1To1MAX(true);
  else if (senderName == QLatin1String("scGPButton_FitToWindow")) viewer->SetLock1To1MAX(false);
  // The mode is read back from the viewer, so the bold caption shows what the control holds rather
  // than which button was clicked.
  markScaleMode();
}

// Without a viewer "Fit to window" is the bold one. Both fonts come from the same base and differ
// only in weight.
void TDesktopToolbar::markScaleMode() {
  TMRTCWinViewer* viewer = hooks_.viewer ? hooks_.viewer() : nullptr;
  const bool original = viewer && viewer->Lock1To1MAX();
  QFont bold = fitToWindow_->font();
  bold.setBold(true);
  QFont regular = bold;
  regular.setBold(false);
  originalSize_->setFont(original ? bold : regular);
  fitToWindow_->setFont(original ? regular : bold);
}

void TDesktopToolbar::scGPCharGlyphButton_MaintenanceClick() {
  try {
    monitorAdapt_->hide();
    menuMaintenance_->setVisible(!menuMaintenance_->isVisible());
    placeBeside(menuMaintenance_,
                rightMenu_->findChild<QWidget*>(QStringLiteral("scGPCharGlyphButton_Maintenance")));
  } catch (const std::exception& e) {
    logEx(QStringLiteral("[TDesktopView.scGPCharGlyphButton_MaintenanceClick] error "), e);
  }
}

// The command goes out only with a viewer, an ask hook and a confirmed question; otherwise nothing
// is sent. The pop-out is closed in each case, also after an exception, because that step follows
// the catch.
void TDesktopToolbar::scGPButton_RebootClick() {
  try {
    const QString text =
        LF_TradStrParams(QStringLiteral("Do you want to restart @1 on the remote client @2 ? (the connection will be "
                                        "closed and will be start again in a few seconds)"),
                         {QString::fromLatin1(kProductName), FormatRemoteIdInThrees(GV_Viewer().GV_IdHost)});
    TMRTCWinViewer* viewer = hooks_.viewer ? hooks_.viewer() : nullptr;
    if (viewer && hooks_.ask && hooks_.ask(LF_TradStr(QStringLiteral("Confirm")), text)) {
      const QDateTime when = MorvaneClock::now().addMSecs(kDeviceKeyDelayMs);
      // Set before the command is sent, with a time one second in the future.
      viewer->SetLastContact(when);
      GF_Log(QStringLiteral("[TFMain.scGPButton_RebootClick] Send restart ") + when.toString(Qt::ISODateWithMs));
      viewer->SendRebootRemote();
    }
  } catch (const std::exception& e) {
    logEx(QStringLiteral("[TFMain.scGPButton_RebootClick] EX "), e);
  }
  menuMaintenance_->hide();
}

// Follows the same steps as the restart, except that the last contact is set to the present moment
// instead of one second ahead.
void TDesktopToolbar::scGPButton_UpdateClick() {
  try {
    const QString text =
        LF_TradStrParams(QStringLiteral("Do you want to update @1 on the remote client @2 ? (the connection will be "
                                        "closed and will be start again in a few seconds)"),
                         {QString::fromLatin1(kProductName), FormatRemoteIdInThrees(GV_Viewer().GV_IdHost)});
    TMRTCWinViewer* viewer = hooks_.viewer ? hooks_.viewer() : nullptr;
    if (viewer && hooks_.ask && hooks_.ask(LF_TradStr(QStringLiteral("Remote client update")), text)) {
      const QDateTime when = MorvaneClock::now();
      viewer->SetLastContact(when);
      GF_Log(QStringLiteral("[AutoUpdate] Send Auto Update ") + when.toString(Qt::ISODateWithMs));
      viewer->SendAutoUpdate();
    }
  } catch (const std::exception& e) {
    logEx(QStringLiteral("[TFMain.scGPButton_UpdateClick] EX "), e);
  }
  menuMaintenance_->hide();
}

void TDesktopToolbar::scGPCharGlyphButton_SNFeatureClick() {
  menuMaintenance_->hide();
  monitorAdapt_->hide();
  SwitchConnectionDirection();
}

// Acts only while the status is Connected. A "PC" host leads to the question, and closeAndRevert
// runs only after a yes. Each other device, "MAC" included, gets just the notice, so isDesktop
// cannot replace the comparison here.
void TDesktopToolbar::SwitchConnectionDirection() {
  TMRTCWinViewer* viewer = hooks_.viewer ? hooks_.viewer() : nullptr;
  if (!viewer || viewer->Status() != ViewerStatus::Connected) return;
  if (viewer->HostPC().getDevice() == QLatin1String("PC")) {
    const QString text = LF_TradStrParams(QStringLiteral("Do you want to switch the connection with @1?"),
                                          {FormatRemoteIdInThrees(GV_Viewer().GV_IdHost)});
    if (hooks_.ask && hooks_.ask(LF_TradStr(QStringLiteral("Switch connection")), text) && hooks_.closeAndRevert)
      hooks_.closeAndRevert();
    return;
  }
  if (hooks_.notice)
    hooks_.notice(LF_TradStr(QStringLiteral("Notice")),
                  LF_TradStrParams(QStringLiteral("Switch between Windows and MacOS will be available in the next "
                                                  "version. For more information please send an email to @1 or "
                                                  "visit @2"),
                                   {QString::fromLatin1(kSupportMail), QString::fromLatin1(kSupportSite)}));
}

void TDesktopToolbar::scGPCharGlyphButton_ChatClick() {
  // The chat is not opened in this process: the request for this host is handed to the main
  // program as a line built by TPipeServer.
  if (hooks_.toMainProgram) hooks_.toMainProgram(TPipeServer::OpenChatLine(GV_Viewer().GV_IdHost));
  FullViewMenuButtonClick();
}

void TDesktopToolbar::butFVMenuSendCTRLClick() {
  if (TMRTCWinViewer* viewer = hooks_.viewer ? hooks_.viewer() : nullptr) viewer->SendCtrlAltCanc();
}

// Finds the button name in a table of viewer methods, sets the last contact, logs and sends. A
// name without a row does nothing. The toolbar stays open, so a key such as volume up can be
// clicked several times in a row.
void TDesktopToolbar::DeviceKeyClick(const QString& buttonName) {
  TMRTCWinViewer* viewer = hooks_.viewer ? hooks_.viewer() : nullptr;
  if (!viewer) return;
  struct TKey {
    const char* button;
    const char* log;
    void (TMRTCWinViewer::*send)();
  };
  static const TKey kKeys[] = {
      {"butFBack_C", "[TFMain.butFBack_CClick] SendBackToDevice ", &TMRTCWinViewer::SendBackToDevice},
      {"butFHome_C", "[TFMain.butFHome_CClick] SendHomeToDevice ", &TMRTCWinViewer::SendHomeToDevice},
      {"butFLockUnLock_C", "[TFMain.butFLockUnLock_CClick] SendLockToDevice ", &TMRTCWinViewer::SendLockToDevice},
      {"butFPowerOFF_C", "[TFMain.butFPowerOFF_CClick] SendPowerToDevice ", &TMRTCWinViewer::SendPowerToDevice},
      {"butFQuickSettings_C", "[TFMain.butFQuickSettings_CClick] SendSettingsToDevice ",
       &TMRTCWinViewer::SendSettingsToDevice},
      {"butFRecents_C", "[TFMain.butFRecents_CClick] SendRecentsToDevice ", &TMRTCWinViewer::SendRecentsToDevice},
      {"butFRotate_C", "[TFMain.butFRotate_CClick] SendRotateScreenToDevice ", &TMRTCWinViewer::SendRotateScreenToDevice},
      {"butFVolumeUp_C", "[TFMain.butFVolumeUp_CClick] SendVolumeUpToDevice ", &TMRTCWinViewer::SendVolumeUpToDevice},
      {"butFVolumeDown_C", "[TFMain.butFVolumeDown_CClick] SendVolumeDownToDevice ",
       &TMRTCWinViewer::SendVolumeDownToDevice},
  };
  for (const TKey& key : kKeys) {
    if (buttonName != QLatin1String(key.button)) continue;
    viewer->SetLastContact(MorvaneClock::now().addMSecs(kDeviceKeyDelayMs));
    GF_Log(QString::fromLatin1(key.log));
    (viewer->*key.send)();
    return;
  }
}

// A click on the remote view closes an open toolbar; when it is already collapsed the click only
// leaves a line in the log.
void TDesktopToolbar::RTCViewerClick() {
  if (!collapsedMenu_) {
    FullViewMenuButtonClick();
    return;
  }
  GF_Log(QStringLiteral("[TFMain.RTCViewerClick] "));
}

void TDesktopToolbar::scGPCharGlyphButton_ScrennShotClick() {
  // Taken before the toolbar is toggled, so the hook runs while the toolbar is still open.
  if (hooks_.snapshot) hooks_.snapshot();
  FullViewMenuButtonClick();
}

void TDesktopToolbar::scGPCharGlyphButton_SessionRecClick() {
  // The toolbar closes only when the hook reports true; without a hook, or on false, it stays as
  // it is.
  if (hooks_.startStopRecording && hooks_.startStopRecording()) FullViewMenuButtonClick();
}

void TDesktopToolbar::SetRecordingLook(bool recording) {
  for (const char* name : {"scGPCharGlyphButton_SessionRec", "scGPCharGlyphButton_SessionRec_C"}) {
    auto* b = form_->findChild<QToolButton*>(QString::fromLatin1(name));
    if (!b) continue;
    b->setStyleSheet(recording ? QStringLiteral("color: rgb(255, 0, 0);") : QStringLiteral("color: white;"));
    // The face is an image, so the red of a running recording is the image's colour too.
    const QIcon image = themedIcon(QStringLiteral("media-record"));
    b->setIcon(recording ? tintedIcon(image, QColor(255, 0, 0), b->iconSize()) : image);
    b->setToolTip(LF_TradStr(recording ? QStringLiteral("Stop session recording")
                                       : QStringLiteral("Start session recording")));
  }
}
