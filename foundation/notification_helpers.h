#pragma once
// Small global routines of the main window, the connection controller and the
// start-up: the local clipboard, notifications, a tray balloon and links through
// the pipe-bridge program, the received-clipboard replay, console access, whether
// a desktop is present, edit-control colouring and a few conversions.
//
// What lives in higher layers (the pipe bridge, the file-transfer viewer's pipe,
// the received-clipboard cache, the settings store) reaches these routines through
// TNotificationServices, installed once at start-up by those layers.

#include <QString>
#include <QtCore/qnamespace.h>
#include <functional>

class QColor;
class QWidget;

struct TNotificationServices {
  // The main window's "Windows notifications" option.
  std::function<bool()> windowsNotificationsOn;
  // Whether the pipe-bridge program runs (its process id is known).
  std::function<bool()> pipeBridgeStarted;
  // Asks the pipe bridge for a balloon: title, text, icon name, icon index.
  std::function<void(const QString&, const QString&, const QString&, int)> showMessageIcon;
  // Asks the pipe bridge to open a link in the user's session.
  std::function<bool(const QString&)> openURL;
  // Takes the received clipboard (format, peer id, content); false when there is none.
  std::function<bool(QString& format, QString& id, QString& content)> takeReceivedClipboard;
  // Clears the received clipboard.
  std::function<void()> clearReceivedClipboard;
  // To the file-transfer viewer: a text clipboard, and a file list (content, id, extra).
  std::function<void(const QString&)> sendClipToFileViewer;
  std::function<void(const QString&, const QString&, const QString&)> sendPrepareClipFileToFileViewer;
  // Reads a setting of the user database ("" when missing).
  std::function<QString(const QString&)> readSetting;
};

void GF_SetNotificationServices(const TNotificationServices& services);
// What the main program installs at start: settings read from the user database (so the
// stored "ACC" decides console access), the pipe bridge known by its process id, and a
// balloon shown at this program's own tray icon (platform desktop) while no pipe-bridge
// sender is there. The window's notification option and the received-clipboard cache come
// from the layers that own them and stay empty here.
TNotificationServices GF_ProgramNotificationServices();

void GF_WriteTXTToClipoard(const QString& Text);
void GF_ShowWindowsNotification(const QString& Name, const QString& Title, const QString& Body);
void GF_ShowTrayIconBalloon(const QString& Title, const QString& Text, int IconIndex, const QString& Icon);
bool GF_OpenURLInUserSession(const QString& Url);
void GF_SetClipboardFromCache(const QString& Extra);
bool GF_IsConsoleAccessAllowed();
bool GF_IsGuiActive();
void GF_SetEditControlsColor(QWidget* Container, bool Enabled, const QString& SkipNames, bool ClearCheckBoxes);
// The text of the last system error (errno), preceded by the code and " - " with WithCode.
QString GF_GetLastErrorText(bool WithCode);
QString GF_IfThenStr(bool Flag, const QString& A, const QString& B);
bool GF_ToggleStateToBool(Qt::CheckState State);
Qt::CheckState GF_BoolToToggleState(bool Value);
QColor GF_RandomTintColor(const QColor& Colour);

// Received-clipboard formats.
extern const char* const GC_CLIPTXT;
extern const char* const GC_CLIPFILE;
