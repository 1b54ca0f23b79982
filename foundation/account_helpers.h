#pragma once
// Accounts and rights of the current process: administrator, elevation, the
// system account; and the few rights-related actions the start-up needs.
// On this platform "administrator" is membership in sudo/wheel/admin, "elevated"
// and "system" mean running as root, and polkit's pkexec asks for elevation.

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

bool WF_IsCurrentUserInAdminGroup();  // false whenever the answer cannot be found
// True for a user other than root when polkit's pkexec is there to ask for elevation.
bool WF_IsUACEnabled();
// The "NAME=value" assignments (DISPLAY, XAUTHORITY, MORVANE_HOME, those that are set) an
// elevated copy started through pkexec receives.
QStringList WF_ElevatedEnvironment();
bool WF_IsProcessElevated();
bool WF_IsElevatedAsSystem();
void WF_EnableAllTokenPrivileges();
// Makes the path usable by its owner and writable by nobody else.
bool WF_SettaPermessiPieniEveryone(const QString& Path);
// Starts a program on its own (it outlives this one) with administrator rights: through
// polkit's pkexec when this process is not root and pkexec is there (the user's refusal is
// 1223, a refused authorisation or a missing polkit agent 5, a failed program 1064, an
// unanswered prompt 1460), as it is when root; without pkexec it starts with this user's
// rights. Through pkexec it runs under "env" with WF_ElevatedEnvironment(). 0 or the error code.
int WF_RunAsAdmin(const QString& FileName, const QString& Parameters, QWidget* Wnd);
// The credential prompt WF_LogonUser shows: 0 with the typed name and password, else the
// error code (1223 cancelled, 87 no window can be shown). The GUI target installs its dialog
// (foundation/account_dialog.h); without a prompt every logon fails with 87.
using TLogonPrompt = std::function<int(const QString& Caption, const QString& Message, QString& name, QString& password)>;
void WF_SetLogonPrompt(TLogonPrompt prompt);
// Asks for an account's credentials; "DOMAIN\user" is split. The password is never logged.
bool WF_LogonUser(const QString& Caption, const QString& Message, QString& User, QString& Password,
                  QString& Domain);
// 0 administrator, 1 logon fine but not administrator, 2 logon failed.
int WF_IsUserIsAdmin(const QString& User, const QString& Password);

// The logged text for a credential-prompt error code.
QString WF_LogonErrorName(int code);
