/*
 * Finds a console link among the arguments, deciphers and checks its command, and keeps the
 * resulting ID and password until they are taken or cleared. GF_CheckCMDFromConsoleArgs drives
 * this and stores the values only after the expiry and the ID have passed. The stored values are
 * shared between threads; each accessor holds one mutex and hands out copies.
 */
#include "foundation/console_url.h"

#include <mutex>
#include <stdexcept>

#include "foundation/builtin_secrets.h"
#include "foundation/clock.h"
#include "foundation/command_line.h"
#include "foundation/crypto_helpers.h"
#include "foundation/date_helpers.h"
#include "foundation/remote_id_rules.h"
#include "foundation/txt_file_log.h"

namespace {

std::mutex pendingLock;  // guards pending
TPendingConnect pending;

// URL-safe Base64 read the forgiving way: characters outside the alphabet are skipped.
QByteArray decodeUrlBase64(const QString& text) {
  // Filtering also drops "=" padding and any "/": "QUI=/" becomes "QUI", which decodes to "AB".
  QByteArray clean;
  clean.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_')
      clean.append(char(u));
  }
  const auto result = QByteArray::fromBase64Encoding(clean, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  return result ? result.decoded : QByteArray();
}

}  // namespace

TPendingConnect GF_PendingConnect() {
  std::lock_guard<std::mutex> lock(pendingLock);
  return pending;
}

// All three fields change under one lock, so a reader cannot see a new ID with an old password.
void GF_SetPendingConnect(const QString& id, const QString& password) {
  std::lock_guard<std::mutex> lock(pendingLock);
  pending.id = id;
  pending.password = password;
  pending.passwordCopy = password;
}

// Copying and clearing happen under the same lock, so two threads cannot both take one request.
TPendingConnect GF_TakePendingConnect() {
  std::lock_guard<std::mutex> lock(pendingLock);
  TPendingConnect taken = pending;
  pending = TPendingConnect();
  return taken;
}

void GF_ClearPendingConnect() {
  std::lock_guard<std::mutex> lock(pendingLock);
  pending = TPendingConnect();
}

QString GF_DecodeConsoleCommand(const QString& commandText) {
  const QString inner = QString::fromUtf8(decodeUrlBase64(commandText));
  if (inner.isEmpty()) return {};
  // The first Base64 layer is gone by now; the second, standard one is removed inside the decrypt
  // routine.
  return DecryptUTF8WithPassPhrase(inner, MorvaneSecrets::consoleCommandKey());
}

void GF_CheckCMDFromConsole() { GF_CheckCMDFromConsoleArgs(GF_CommandLineArguments()); }

void GF_CheckCMDFromConsoleArgs(const QStringList& arguments) {
  GF_Log(QStringLiteral("[GF_CheckCMDFromConsole] "));
  QString link;
  for (const QString& argument : arguments) {
    if (argument.contains(QLatin1String(kConsoleUrlScheme))) {
      link = argument;
      break;
    }
  }
  if (link.isEmpty()) return;
  try {
    const QString commandText = link.mid(link.indexOf(QLatin1String("//")) + 2);
    const QString plain = GF_DecodeConsoleCommand(commandText);
    const QString validityText = plain.left(14);
    const QString id = plain.mid(14, 9);
    const QString password = plain.mid(23).trimmed();
    const QDateTime validityUtc = CompactStrToDateTime(validityText, true);
    const QDateTime validity = validityUtc == GF_ZeroDateTime() ? GF_ZeroDateTime() : UTCToLocalTime(validityUtc);
    if (!(MorvaneClock::now() < validity)) {
      GF_Log("[GF_CheckCMDFromConsole] inside if WF_IsUACEnabled String validity expired " +
                 validity.toString(QStringLiteral("dd/MM/yyyy hh:mm")),
             true);
      return;
    }
    // A link that did not decipher leaves id empty and cannot get past this length test, whatever
    // the expiry test made of it.
    if (!GF_IsValidRemoteID(id) || id.size() != 9) {
      GF_Log("[GF_CheckCMDFromConsole] inside if WF_IsUACEnabled invalid id " + id, true);
      return;
    }
    // Replaces a connection already pending; a refused link leaves the pending one as it was.
    GF_SetPendingConnect(id, password);
  } catch (const std::exception& e) {
    GF_Log("[GF_CheckCMDFromConsole] inside if WF_IsUACEnabled error: " + QString::fromLocal8Bit(e.what()), true);
  }
}
