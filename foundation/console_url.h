#pragma once
// "morvaneremote://" links of the web console: open the program and connect at once to one
// remote computer.
//
// Link: "morvaneremote://" + URL-safe Base64 of the UTF-8 bytes of a standard Base64 text,
// which is the AES cipher text (console-command key, MorvaneSecrets) of the UTF-8 plain
// command: 14 characters of UTC validity end "yyyymmddhhnnss", the 9-digit remote ID, then the
// password (trimmed). A link counts only when it deciphers under the key, has not expired and
// names a valid ID; only then are the pending-connection values set, and all they can cause
// is one outgoing connection attempt to that ID with that password. The password is never
// logged.

#include <QString>
#include <QStringList>

inline constexpr const char* kConsoleUrlScheme = "morvaneremote://";

struct TPendingConnect {
  QString id;
  QString password;
  QString passwordCopy;
  bool isSet() const { return !id.isEmpty(); }
};

// The computer to connect to once the gateway link is up (also set by another instance's
// CONNTOHOST request). Any thread.
TPendingConnect GF_PendingConnect();
void GF_SetPendingConnect(const QString& id, const QString& password);
// Returns the pending values and clears them (the connection controller, once used).
TPendingConnect GF_TakePendingConnect();
void GF_ClearPendingConnect();

// Looks at the command-line arguments (GF_CommandLineArguments) for the first console link.
void GF_CheckCMDFromConsole();
// The same over a given argument list.
void GF_CheckCMDFromConsoleArgs(const QStringList& arguments);

// The plain command hidden in a link's command text (after "//"); empty when it cannot be
// deciphered with the console-command key.
QString GF_DecodeConsoleCommand(const QString& commandText);
