/*
 * Turns cloud JSON into address book records and holds the lists for same-network computers and
 * promotional messages. Computers and groups share one table-driven filler: a table pairs each
 * JSON member name with a field, and the filler walks the table rather than the JSON. Text input
 * is parsed first and then takes the same path as an already parsed element. The two lists own
 * their records and hand out plain pointers by index.
 */
#include "cloud/address_book_model.h"

#include "cloud/cloud_json.h"

std::unique_ptr<TMarketingMessagesList> GV_MarketingMessageList;

namespace {

using CloudJson::Json;

// One table row. Just one of the two member pointers is set, and it selects the conversion; a
// numeric row therefore passes nullptr in the text position.
template <class T>
struct FieldMap {
  const char* member;
  QString T::*text = nullptr;
  int T::*number = nullptr;
};

// Absent and null members are skipped, so the target keeps whatever the field held before, which
// is the default for a fresh record.
template <class T, size_t N>
void fillFromJson(T& target, const Json& element, const FieldMap<T> (&map)[N]) {
  if (!element.is_object()) return;
  for (const FieldMap<T>& f : map) {
    auto it = element.find(f.member);
    if (it == element.end() || it->is_null()) continue;
    if (f.text) {
      target.*(f.text) = CloudJson::text(*it);
    } else if (f.number) {
      // A boolean is accepted for a numeric field too: true stores 1 and false 0. A value that is
      // neither a whole number nor a boolean leaves the field unchanged.
      if (auto n = CloudJson::wholeNumber(*it)) target.*(f.number) = static_cast<int>(*n);
      else if (it->is_boolean()) target.*(f.number) = it->template get<bool>() ? 1 : 0;
    }
  }
}

using C = TComputer2_0;
const FieldMap<C> kComputerFields[] = {
    {"id_remote", &C::Fid_remote},
    {"attribute", &C::Fattribute},
    {"pc_status", &C::Fpc_status},
    {"id_computer", &C::Fid_computer},
    {"password_remote", &C::Fpassword_remote},
    {"is_protected", nullptr, &C::Fis_protected},
    {"name", &C::Fname},
    {"cpu", &C::Fcpu},
    {"organization_name", &C::Forganization_name},
    {"id_group", &C::Fid_group},
    {"description", &C::Fdescription},
    {"status", nullptr, &C::Fstatus},
    {"device", &C::Fdevice},
    {"last_login_time", &C::Flast_login_time},
    {"version_remote", &C::Fversion_remote},
    {"pc_name", &C::Fpc_name},
    {"language", &C::Flanguage},
    {"device_guid", &C::Fdevice_guid},
    {"os_version_number", &C::Fos_version_number},
    {"ipaddress_public", &C::Fipaddress_public},
    {"master_account_id", &C::Fmaster_account_id},
    {"country", &C::Fcountry},
    {"os_version_full", &C::Fos_version_full},
    {"organization", &C::Forganization},
    {"custom_password", &C::Fcustom_password},
    {"ipaddress_lan", &C::Fipaddress_lan},
    {"id_setting", &C::Fid_setting},
    {"last_conn", &C::Flast_conn},
    {"is_host_connected", nullptr, &C::Fis_host_connected},
    {"service_remote", nullptr, &C::Fservice_remote},
    {"mac_address", &C::Fmac_address},
};

using G = TGroup2_0;
const FieldMap<G> kGroupFields[] = {
    {"id_group", &G::Fid_group},
    {"name_group", &G::Fname_group},
    {"num_computers", nullptr, &G::Fnum_computers},
};

// Text that fails to parse becomes a null Json, which the filler ignores as a non-object, so the
// FromJsonText callers return a default record, not a null pointer.
Json parseText(const QString& jsonText) {
  const QByteArray bytes = jsonText.toUtf8();
  return CloudJson::parse(bytes).value_or(Json());
}

}  // namespace

std::unique_ptr<TComputer2_0> TComputer2_0::FromJson(const Json& element) {
  auto c = std::make_unique<TComputer2_0>();
  fillFromJson(*c, element, kComputerFields);
  return c;
}

std::unique_ptr<TComputer2_0> TComputer2_0::FromJsonText(const QString& jsonText) {
  return FromJson(parseText(jsonText));
}

std::unique_ptr<TGroup2_0> TGroup2_0::FromJson(const Json& element) {
  auto g = std::make_unique<TGroup2_0>();
  fillFromJson(*g, element, kGroupFields);
  return g;
}

std::unique_ptr<TGroup2_0> TGroup2_0::FromJsonText(const QString& jsonText) {
  return FromJson(parseText(jsonText));
}

// Returns the new record's index, so the first Add gives 0. Each record has its own allocation, so
// pointers from Get stay valid when the vector grows.
int TClientsSameLanList::Add(TClientsSameLan Value) {
  items_.push_back(std::make_unique<TClientsSameLan>(std::move(Value)));
  return Count() - 1;
}

// An index outside 0..Count()-1 gives nullptr. The list keeps ownership, and Clear ends the life
// of the returned record.
TClientsSameLan* TClientsSameLanList::Get(int Index) {
  if (Index < 0 || Index >= Count()) return nullptr;
  return items_[static_cast<size_t>(Index)].get();
}

int TMarketingMessagesList::Add(TMarketingMessages Value) {
  items_.push_back(std::make_unique<TMarketingMessages>(std::move(Value)));
  return Count() - 1;
}

TMarketingMessages* TMarketingMessagesList::Get(int Index) {
  if (Index < 0 || Index >= Count()) return nullptr;
  return items_[static_cast<size_t>(Index)].get();
}
