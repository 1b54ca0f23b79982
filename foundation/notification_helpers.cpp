/*
 * Passes balloons, links and received clipboard data to callbacks that higher layers install,
 * reaches the desktop itself through PlatformOS, and adds a few small conversions. The callbacks
 * sit in one table behind a mutex. A routine that needs them takes a copy of the table first and
 * tests each callback before calling it, so a partly filled table is allowed and a missing
 * callback means that its step is left out or answered with a default.
 */
#include "foundation/notification_helpers.h"

#include "foundation/crypto_helpers.h"
#include "foundation/db_user.h"
#include "foundation/startup_helpers.h"
#include "foundation/startup_init.h"
#include "foundation/txt_file_log.h"
#include "platform/os/platform_os.h"


#include <cerrno>
#include <cstring>
#include <mutex>

const char* const GC_CLIPTXT = "CLIPTXT";
const char* const GC_CLIPFILE = "CLIPFILE";

namespace {

std::mutex g_servicesMutex;  // guards g_services
TNotificationServices g_services;

// Hands out a copy so that callbacks run with the mutex released. A callback may then install new
// services without a deadlock, and a routine works with one unchanging table until it returns.
TNotificationServices services() {
  std::lock_guard<std::mutex> lock(g_servicesMutex);
  return g_services;
}

}  // namespace

void GF_SetNotificationServices(const TNotificationServices& newServices) {
  std::lock_guard<std::mutex> lock(g_servicesMutex);
  g_services = newServices;
}

void GF_WriteTXTToClipoard(const QString& Text) {
  try {
    if (!PlatformOS().setClipboardText(Text))
      GF_Log("[GF_WriteTXTToClipoard] Exception: no clipboard in this process", true);
  } catch (const std::exception& e) {
    GF_Log("[GF_WriteTXTToClipoard] Exception: " + QString::fromLocal8Bit(e.what()), true);
  }
}

void GF_ShowWindowsNotification(const QString& Name, const QString& Title, const QString& Body) {
  PlatformOS().showNotification(Name, Title, Body);
}

TNotificationServices GF_ProgramNotificationServices() {
  TNotificationServices s;
  s.readSetting = [](const QString& key) {
    return GV_UserDB && GV_UserDB->IsConnected() ? GV_UserDB->GetConfigValueS(key) : QString();
  };
  s.pipeBridgeStarted = []() { return GV_PID_PipeBridge.load() > 0; };
  // Icon name and index are ignored here; the notification is sent under a fixed name with only
  // title and text.
  s.showMessageIcon = [](const QString& title, const QString& text, const QString&, int) {
    if (!PlatformOS().showNotification(QStringLiteral("Morvane Remote"), title, text))
      GF_Log(QStringLiteral("[GF_ShowTrayIconBalloon] no tray to show the balloon at"), true);
  };
  // windowsNotificationsOn is still empty, and GF_ShowTrayIconBalloon takes that as "off", so this
  // table alone brings up no balloon until the option is added.
  return s;
}

void GF_ShowTrayIconBalloon(const QString& Title, const QString& Text, int IconIndex, const QString& Icon) {
  const TNotificationServices s = services();
  if (!s.windowsNotificationsOn || !s.windowsNotificationsOn()) {
    GF_Log("[GF_ShowTrayIconBalloon] - Windows notifications off ");
    return;
  }
  // Like the option above, a missing callback counts as false.
  if (!s.pipeBridgeStarted || !s.pipeBridgeStarted()) {
    GF_Log("[GF_ShowTrayIconBalloon] - GV_PipeBridgeStarted false ");
    return;
  }
  try {
    GF_Log("[GF_ShowTrayIconBalloon] REQTISHOW " + Text);
    if (s.showMessageIcon)
      s.showMessageIcon(Title, Text, Icon, IconIndex);
    else
      GF_Log("[GF_ShowTrayIconBalloon] - no balloon sender installed", true);
    GF_Log("[GF_ShowTrayIconBalloon] - End ");
  } catch (const std::exception& e) {
    GF_Log("[GF_ShowTrayIconBalloon] EX " + QString::fromLocal8Bit(e.what()), true);
  }
}

bool GF_OpenURLInUserSession(const QString& Url) {
  const TNotificationServices s = services();
  // False means either that no opener is installed or that the opener itself answered false.
  return s.openURL ? s.openURL(Url) : false;
}

void GF_SetClipboardFromCache(const QString& Extra) {
  const TNotificationServices s = services();
  QString format;
  QString id;
  QString content;
  if (!s.takeReceivedClipboard) GF_Log("[GF_SetClipboardFromCache] no received-clipboard cache installed", true);
  // The callback fills format, id and content together. A format other than the two known ones is
  // sent nowhere.
  if (s.takeReceivedClipboard && s.takeReceivedClipboard(format, id, content)) {
    if (format == QLatin1String(GC_CLIPTXT)) {
      GF_Log("[GF_SetClipboardFromCache] GC_CLIPTXT from " + id);
      if (s.sendClipToFileViewer) s.sendClipToFileViewer(content);
    } else if (format == QLatin1String(GC_CLIPFILE)) {
      GF_Log("[GF_SetClipboardFromCache] GC_CLIPFILE from " + id);
      if (s.sendPrepareClipFileToFileViewer) s.sendPrepareClipFileToFileViewer(content, id, Extra);
    }
  }
  // Runs whatever happened above, so content that was not forwarded is cleared too and is not
  // replayed by the next call.
  if (s.clearReceivedClipboard) s.clearReceivedClipboard();
}

bool GF_IsConsoleAccessAllowed() {
  const TNotificationServices s = services();
  const QString stored = s.readSetting ? s.readSetting(QStringLiteral("ACC")) : QString();
  if (stored.isEmpty()) return true;
  return DecryptMachineBound(stored).compare(QLatin1String("1SI"), Qt::CaseInsensitive) == 0;
}

bool GF_IsGuiActive() {
  try {
    return PlatformOS().hasGraphicalSession();
  } catch (const std::exception& e) {
    GF_Log("[UN_GlobalFunctions.GF_IsGuiActive]: error GetGUIThreadInfo: " + QString::fromLocal8Bit(e.what()), true);
    // A failed query counts as no desktop.
    return false;
  }
}

QString GF_GetLastErrorText(bool WithCode) {
  // Read before anything else, because later library calls may overwrite errno.
  const int code = errno;
  if (code == 0) return {};
  const QString text = QString::fromLocal8Bit(strerror(code));
  return WithCode ? QString::number(code) + " - " + text : text;
}

QString GF_IfThenStr(bool Flag, const QString& A, const QString& B) { return Flag ? A : B; }

// A partially checked box counts as false, so converting there and back turns it into unchecked.
bool GF_ToggleStateToBool(Qt::CheckState State) { return State == Qt::Checked; }

Qt::CheckState GF_BoolToToggleState(bool Value) { return Value ? Qt::Checked : Qt::Unchecked; }
