/*
 * Turns a process id into a bracketed security-identifier text, and fills a session record with
 * its user and folders. Both read the system through PlatformOS(): the process lookup yields a uid
 * that PU_FormatSid renders, while the session method checks ID, finds the logged-on user, and
 * only then asks for that user's folders.
 */
#include "foundation/process_user.h"

#include "foundation/txt_file_log.h"
#include "platform/os/platform_os.h"

// An authority whose top two bytes are zero is written in decimal, any other as twelve hex digits.
// Authority {0,0,0,0,0,22} with {1, 1000} gives [S-1-22-1-1000].
QString PU_FormatSid(const uint8_t authority[6], const QList<uint32_t>& subAuthorities) {
  QString text = QStringLiteral("[S-1-");
  if (authority[0] == 0 && authority[1] == 0) {
    const uint32_t value = (uint32_t(authority[2]) << 24) | (uint32_t(authority[3]) << 16) |
                           (uint32_t(authority[4]) << 8) | uint32_t(authority[5]);
    text += QString::number(value);
  } else {
    for (int i = 0; i < 6; ++i) text += QStringLiteral("%1").arg(authority[i], 2, 16, QChar('0'));
  }
  for (uint32_t sub : subAuthorities) text += '-' + QString::number(sub);
  return text + ']';
}

QString PU_GetProcessUserSid(int Pid) {
  PlatformProcessInfo info;
  if (!PlatformOS().processInfo(Pid, &info)) return {};
  if (info.uid == 0) {
    const uint8_t nt[6] = {0, 0, 0, 0, 0, 5};
    return PU_FormatSid(nt, {18});
  }
  const uint8_t unixUsers[6] = {0, 0, 0, 0, 0, 22};
  return PU_FormatSid(unixUsers, {1, info.uid});
}

int TSessionInfo::PU_GetSessionUserFoldersPath() {
  GF_Log("[PU_GetSessionUserFoldersPath] PU_GetSessionUserFoldersPathOverVista");
  // Only the folders are cleared here; user and domain keep what the caller had.
  if (ID <= 0) {
    Desktop_Path.clear();
    Temp_Path.clear();
    LocalAppData_Path.clear();
    RoamingAppData_Path.clear();
    Profile_Path.clear();
    return -1;
  }
  IPlatformOS& os = PlatformOS();
  const QString sessionUser = os.sessionUser(ID);
  if (sessionUser.isEmpty()) {
    GF_Log("[PU_GetSessionUserFoldersPathOverVista] WTSQueryUserToken Err ", true);
    return kNoTokenError;
  }
  // A user already filled in stays, with its domain, yet the folders below still come from
  // sessionUser.
  if (user.isEmpty()) {
    user = sessionUser;
    domain = os.hostName();
  }
  const PlatformUserFolders folders = os.userFolders(sessionUser);
  Desktop_Path = folders.desktop;
  // A lone "/" is kept, so a root desktop does not turn into an empty path.
  if (Desktop_Path.endsWith('/') && Desktop_Path.size() > 1) Desktop_Path.chop(1);
  Profile_Path = folders.profile;
  LocalAppData_Path = folders.localAppData;
  RoamingAppData_Path = folders.roamingAppData;
  Temp_Path = LocalAppData_Path.isEmpty() ? QString() : LocalAppData_Path + "Temp/";
  return 0;
}
