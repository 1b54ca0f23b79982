#pragma once
// The program's URL protocol for this user: a per-user desktop entry that handles
// x-scheme-handler/<scheme> with the program's absolute path and %u, made the default handler
// with xdg-mime (xdg-utils). Below $MORVANE_HOME (a second installation or a test) the entry
// and xdg-mime's choice stay below that folder ("share/applications", "config"), as the
// program's other folders do; otherwise the XDG folders of the user are used.

#include <QString>

struct UrlProtocolRegistration {
  bool ok = false;           // the entry is in place and is the default handler
  bool entryWritten = false; // the desktop entry was (re)written by this call
  bool defaultSet = false;   // xdg-mime was told to make it the default by this call
  QString error;             // why it failed, when !ok
};

// The folder the desktop entry goes to (with a trailing slash).
QString PF_UrlProtocolApplicationsFolder();
// The desktop entry's file name for a scheme.
QString PF_UrlProtocolEntryName(const QString& scheme);
// The entry's text; empty when the path cannot be written into an Exec line (not absolute, or
// a line break in it).
QByteArray PF_UrlProtocolEntryText(const QString& scheme, const QString& programPath);
// Writes the entry only when it differs from what is there, and asks xdg-mime to make it the
// default when it was written or another handler is the default. Bounded: xdg-mime is given a few seconds.
UrlProtocolRegistration PF_RegisterUrlProtocol(const QString& scheme, const QString& programPath);
