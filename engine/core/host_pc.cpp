/*
 * Fills a remote host's record from a key and value map, and measures how long a controller has
 * been registered. Loading overwrites every field it covers, but leaves the remote id, both
 * passwords and ShareFiles as they were.
 */
#include "engine/core/host_pc.h"

#include "foundation/clock.h"

#include <algorithm>

namespace {

// A missing key reads as an empty text and so as false.
bool flag(const QMap<QString, QString>& d, const char* key) { return d.value(QLatin1String(key)) == QLatin1String("1"); }

}  // namespace

void THostPC::LoadHostDescription(const QMap<QString, QString>& d) {
  auto text = [&d](const char* key) { return d.value(QLatin1String(key)); };
  pcname = text("computer_name");
  pcdescription = text("computer_descr");
  ipaddress_lan = text("ipaddress_lan");
  ipaddress_public = text("ipaddress_public");
  guid_remote = text("guid_host");
  version_remote = text("version_remote");
  country = text("country");
  language = text("language");
  os_version_number = text("os_version_number");
  os_version_full = text("os_version_full");
  organization_name = text("organization_name");
  username = text("username");
  screen_width = text("screen_width");
  screen_height = text("screen_height");
  service_installed = flag(d, "ServiceInstalled");
  is_onBook = flag(d, "isOnBook");
  device = text("device");
  pc_cpu = text("pc_cpu");
  bool ok = false;
  // ok is reused for num_monitor below, so each conversion must be checked before the next one
  // runs.
  const qlonglong ram = text("pc_ram").trimmed().toLongLong(&ok);
  pc_ram = ok ? ram : 0;
  only_viewing = flag(d, "OnlyViewing");
  not_allow_add_addressbook = flag(d, "NotAllowAddAddressbook");
  const int monitors = text("num_monitor").trimmed().toInt(&ok);
  num_monitor = ok ? monitors : 1;
}

TControlPC::TControlPC(const QString& id) : id_remote(id), _startMs(MorvaneClock::nowMsSinceEpoch()) {}

int64_t TControlPC::ConnectionTime() const {
  // If the clock is set back the difference turns negative; zero then keeps the grace time from
  // counting as expired.
  return std::max<int64_t>(0, MorvaneClock::nowMsSinceEpoch() - _startMs);
}
