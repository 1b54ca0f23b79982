/*
 * Keeps the connection's shared values in memory behind one mutex. The plain getters and setters
 * go through two small templates that copy a value in or out under the lock, so a caller works on
 * its own copy. A get followed by a set is two separate lockings, and another thread may write in
 * between. The restriction flag and its list are handled apart from the templates, because they
 * must change and be checked together.
 */
#include "connection/connection_globals.h"

#include <mutex>

namespace {

// Not recursive: code that already holds it must not call read, write or a GV_ function, or it
// locks itself out.
std::mutex connectionGlobalsLock_;
QDateTime lastInOutConnectionTime;
int incomingVideoQuality = 0;
QString lastAnsweringPeer;
QList<CT_inAddresBookEl> inAddressBooks;
CT_ProgramVersionInfo lastVersionInfo;
bool threadsStoppedOnDisconnect = false;
bool restricted = false;
QStringList allowedIDIP;

template <typename T>
T read(const T& value) {
  // The returned copy is made before the guard is released, so no writer can change the value
  // halfway through copying.
  const std::lock_guard<std::mutex> guard(connectionGlobalsLock_);
  return value;
}
template <typename T>
void write(T& target, const T& value) {
  const std::lock_guard<std::mutex> guard(connectionGlobalsLock_);
  target = value;
}

}  // namespace

QDateTime GV_LastInOutConnectionTime() { return read(lastInOutConnectionTime); }
void GV_SetLastInOutConnectionTime(const QDateTime& when) { write(lastInOutConnectionTime, when); }
int GV_IncomingVideoQuality() { return read(incomingVideoQuality); }
void GV_SetIncomingVideoQuality(int level) { write(incomingVideoQuality, level); }
QString GV_LastAnsweringPeer() { return read(lastAnsweringPeer); }
void GV_SetLastAnsweringPeer(const QString& id) { write(lastAnsweringPeer, id); }
QList<CT_inAddresBookEl> GV_InAddressBooks() { return read(inAddressBooks); }
void GV_SetInAddressBooks(const QList<CT_inAddresBookEl>& books) { write(inAddressBooks, books); }
CT_ProgramVersionInfo GV_LastVersionInfo() { return read(lastVersionInfo); }
void GV_SetLastVersionInfo(const CT_ProgramVersionInfo& info) { write(lastVersionInfo, info); }
bool GV_ThreadsStoppedOnDisconnect() { return read(threadsStoppedOnDisconnect); }
void GV_SetThreadsStoppedOnDisconnect(bool stopped) { write(threadsStoppedOnDisconnect, stopped); }

// Both values change under one locking, so a check never pairs the new flag with the old list.
void GF_SetRestrictedIDIP(bool on, const QStringList& allowed) {
  const std::lock_guard<std::mutex> guard(connectionGlobalsLock_);
  restricted = on;
  allowedIDIP = allowed;
}

bool GF_IsIDOrIPAllowed(const QString& id, const QString& ip) {
  const std::lock_guard<std::mutex> guard(connectionGlobalsLock_);
  if (!restricted) return true;
  // An ID may be listed as the user reads it ("123 456 789"): the list's blanks go. The caller's
  // ID is taken as it came; one with blanks is no ID and matches nothing.
  const auto noBlanks = [](const QString& text) { return QString(text).simplified().remove(QLatin1Char(' ')); };
  for (const QString& raw : allowedIDIP) {
    // Tabs and line breaks go too, as simplified turns them into blanks first: " 123 456" becomes
    // "123456".
    const QString entry = noBlanks(raw);
    if (entry.isEmpty()) continue;
    if (!id.isEmpty() && entry.compare(id, Qt::CaseInsensitive) == 0) return true;
    if (!ip.isEmpty() && entry.compare(ip, Qt::CaseInsensitive) == 0) return true;
  }
  // Reached with restriction on and no match, so an empty list refuses everyone.
  return false;
}

void GF_ResetConnectionGlobalsForTesting() {
  const std::lock_guard<std::mutex> guard(connectionGlobalsLock_);
  lastInOutConnectionTime = QDateTime();
  incomingVideoQuality = 0;
  lastAnsweringPeer.clear();
  inAddressBooks.clear();
  lastVersionInfo = CT_ProgramVersionInfo();
  threadsStoppedOnDisconnect = false;
  restricted = false;
  allowedIDIP.clear();
}
