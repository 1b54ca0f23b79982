/*
 * Captures the identity details of one connected party together with the minute the object was
 * built, kept as compact text and formatted on request.
 */
#include "engine/session/control_connected.h"

#include "engine/core/file_list_lines.h"
#include "foundation/clock.h"

// The stamp has no seconds: 5 March 2024 at 14:07:59 is stored as "202403051407".
TControlConnected::TControlConnected(const QString& id, const QString& ip, const QString& ip_lan,
                                     const QString& computer_name, const QString& computer_descr,
                                     const QString& organizzation, const QString& versionRemote,
                                     const QString& Device, int32_t FullVersionRemote)
    : _id(id),
      _ip(ip),
      _ip_lan(ip_lan),
      _computer_name(computer_name),
      _computer_descr(computer_descr),
      _organizzation(organizzation),
      _version_remote(versionRemote),
      _connection_date(MorvaneClock::now().toString(QStringLiteral("yyyyMMddHHmm"))),
      _device(Device),
      _FullVersionRemote(FullVersionRemote) {}

QString TControlConnected::Connection_date_Formatted() const {
  // An empty stamp gives an empty string and never reaches FormatCompactDate.
  return _connection_date.isEmpty() ? QString() : FormatCompactDate(_connection_date);
}
