#pragma once
// Who runs a process, and the folders of the user logged on to a session.

#include <QList>
#include <QString>
#include <cstdint>

// One logon session with its user and folders. The caller fills ID; every folder
// ends with "/" except Desktop_Path.
struct TSessionInfo {
  int ID = 0;
  QString StationName;
  QString user;
  QString domain;
  int ConnectState = 0;
  QString Desktop_Path;
  QString Temp_Path;            // LocalAppData_Path + "Temp/"
  QString LocalAppData_Path;
  QString RoamingAppData_Path;
  QString Profile_Path;

  // Fills user, domain and the folders for ID: 0 on success, -1 when ID is not above 0,
  // 1008 when nobody is logged on to the session.
  int PU_GetSessionUserFoldersPath();
};

// Error code when a session has no user logged on (no token to read).
constexpr int kNoTokenError = 1008;

// The account of a process as a security-identifier text in square brackets: root is
// the system account "[S-1-5-18]", other users "[S-1-22-1-<uid>]" (the usual mapping
// of Unix user ids). Empty when the process cannot be read.
QString PU_GetProcessUserSid(int Pid);

// Formats a security identifier from its 6-byte authority and sub-authorities:
// "[S-1-" + authority + "-" + each sub-authority + "]".
QString PU_FormatSid(const uint8_t authority[6], const QList<uint32_t>& subAuthorities);
