#pragma once
// The desktop viewer window's slide-in toolbar on the right edge and its pop-out panels: one
// toolbar per kind of remote device ("PC"/"MAC", "ADR", "IOS"), full screen, maximise and
// minimise, fit-to-window and original size, the maintenance commands, switching sides, chat
// and the mobile-device keys. Commands reach the host through the viewer control's senders
// and the main program through the window's pipe sender.
//
// The controls carry the form's names and English hints, so the language files translate
// them by name. Thread: the user-interface thread only.

#include <QObject>
#include <QString>
#include <functional>

class QFrame;
class QToolButton;
class QPushButton;
class QWidget;
class TMRTCWinViewer;

class TDesktopToolbar : public QObject {
 public:
  // What the toolbar needs of its window.
  struct TWindowHooks {
    std::function<TMRTCWinViewer*()> viewer;
    std::function<void(const QByteArray&)> toMainProgram;
    // A question box: true on Yes. A notice box.
    std::function<bool(const QString& title, const QString& text)> ask;
    std::function<void(const QString& title, const QString& text)> notice;
    // Ends the session asking the main program to connect the other way round.
    std::function<void()> closeAndRevert;
    // The process-wide remote device type ("PC", "MAC", "ADR", "IOS").
    std::function<QString()> deviceType;
    // Screenshot and recording buttons; the recording one reports whether it went through.
    std::function<void()> snapshot;
    std::function<bool()> startStopRecording;
  };

  TDesktopToolbar(QWidget* form, TWindowHooks hooks);

  // The toolbar of a device type, or none for an unknown type.
  QFrame* ToolbarFor(const QString& device) const;
  QWidget* Control(const QString& name) const;

  bool CollapsedMenu() const { return collapsedMenu_; }
  bool FullView() const { return fullView_; }

  void InitializeUpdateForm();
  void ShowRightMenu();
  void HideMenu();
  void PlaceRightMenu(bool Collapse);
  void AnimateRightMenu(bool Show);
  void FullViewMenuButtonClick();
  void butFVFullScreenClick();
  // Takes the look of the window's real state after it changed without the full-screen
  // button (restored from the task bar or by the window manager after a minimise, a
  // full-screen window can come back as a plain one, and the toolbar must not stay in its
  // full-screen look with the title bar hidden). Nothing while minimised.
  void FollowWindowState();
  void MaxButtonClick();
  void MinButtonClick();
  void FormResize();
  void scGPCharGlyphButton_FitScreenClick();
  // Original size (1:1) or fit to window, by the sender's name.
  void ScaleButtonClick(const QString& senderName);
  void scGPCharGlyphButton_MaintenanceClick();
  void scGPButton_RebootClick();
  void scGPButton_UpdateClick();
  void scGPCharGlyphButton_SNFeatureClick();
  void SwitchConnectionDirection();
  void scGPCharGlyphButton_ChatClick();
  void butFVMenuSendCTRLClick();
  // The mobile-device keys (the six of the phone's own buttons, rotating its screen and its
  // volume), by the button's name.
  void DeviceKeyClick(const QString& buttonName);
  void RTCViewerClick();
  void scGPCharGlyphButton_ScrennShotClick();
  void scGPCharGlyphButton_SessionRecClick();
  // Red with "Stop session recording" while recording; the iOS button keeps its look.
  void SetRecordingLook(bool recording);

  // The form and the support addresses the switch notice names.
  static constexpr const char* kSupportMail = "support@morvaneremote.com";
  static constexpr const char* kSupportSite = "https://www.morvaneremote.com";
  static constexpr const char* kProductName = "Morvane Remote";

 private:
  QFrame* selected(const QString& device) const;
  QFrame* panel(const char* name, QWidget* parent, bool vertical);
  QToolButton* glyph(QFrame* bar, const char* name, const char* image, const char* hint,
                     std::function<void()> onClick);
  QPushButton* button(QFrame* bar, const char* name, const char* caption, std::function<void()> onClick);
  void markScaleMode();
  // Full view on or off; changeWindow: the window's state goes with it (the button), else
  // only the toolbar follows a state the window already has.
  void applyFullView(bool full, bool changeWindow);
  void placeBeside(QFrame* popOut, QWidget* anchor);

  QWidget* form_;
  TWindowHooks hooks_;
  QFrame* rightMenu_ = nullptr;
  QFrame* rightMenuC_ = nullptr;
  QFrame* rightMenuIOS_ = nullptr;
  QFrame* menuMaintenance_ = nullptr;
  QFrame* monitorAdapt_ = nullptr;
  QToolButton* fullViewMenuButton_ = nullptr;
  QToolButton* fullScreenButton_ = nullptr;
  QPushButton* fitToWindow_ = nullptr;
  QPushButton* originalSize_ = nullptr;
  bool collapsedMenu_ = true;
  bool fullView_ = false;
  int tabHeight_ = 32;
};
