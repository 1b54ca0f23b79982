#pragma once
// Checking another account's password through PAM, under a service of our own
// ("/etc/pam.d/morvane-remote": the system's password check and account rules). Only root
// can check an account other than its own; the service file is written (atomically, mode
// 0644) when root asks and it is missing.

#include <QString>

inline constexpr const char* kPamServiceName = "morvane-remote";
inline constexpr const char* kPamServiceFolder = "/etc/pam.d/";

enum class PlatformLogonResult {
  None = 0,
  Valid,          // the password is right and the account may log on now
  Failed,         // wrong password, unknown or locked account
  NotPossible,    // this process cannot check (not root, PAM unusable)
};

// The text of our PAM service file.
QString pamServiceFileText();
// Writes the service file below folder when it is missing; false when it cannot be written.
bool ensurePamServiceFile(const QString& folder = QString::fromLatin1(kPamServiceFolder));
// pam_authenticate + pam_acct_mgmt for user with password under our service. The password
// is handed to PAM only, never logged or kept.
PlatformLogonResult pamCheckPassword(const QString& user, const QString& password, QString* errorText = nullptr);
