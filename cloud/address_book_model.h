#pragma once
// What the cloud returns about the account's address book, same-network computers and
// promotional messages.
// None of these types talks to the network.

#include <QDateTime>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

// One computer of the address book. Each field F<name> is filled from the JSON member <name>.
class TComputer2_0 {
 public:
  QString Fid_remote;
  QString Fattribute;
  QString Fpc_status;
  QString Fid_computer;
  QString Fpassword_remote;
  int Fis_protected = 0;
  QString Fname;
  QString Fcpu;
  QString Forganization_name;
  QString Fid_group;
  QString Fdescription;
  int Fstatus = 0;
  QString Fdevice;
  QString Flast_login_time;
  QString Fversion_remote;
  QString Fpc_name;
  QString Flanguage;
  QString Fdevice_guid;
  QString Fos_version_number;
  QString Fipaddress_public;
  QString Fmaster_account_id;
  QString Fcountry;
  QString Fos_version_full;
  QString Forganization;
  QString Fcustom_password;
  QString Fipaddress_lan;
  QString Fid_setting;
  QString Flast_conn;
  int Fis_host_connected = 0;
  int Fservice_remote = 0;
  QString Fmac_address;

  // Builds from one JSON object: members without a field are ignored, fields without a
  // member keep their empty or zero value. Not an object gives an empty computer.
  static std::unique_ptr<TComputer2_0> FromJson(const nlohmann::ordered_json& element);
  static std::unique_ptr<TComputer2_0> FromJsonText(const QString& jsonText);
};

// One group of the address book.
class TGroup2_0 {
 public:
  QString Fid_group;
  QString Fname_group;
  int Fnum_computers = 0;

  static std::unique_ptr<TGroup2_0> FromJson(const nlohmann::ordered_json& element);
  static std::unique_ptr<TGroup2_0> FromJsonText(const QString& jsonText);
};

using TComputerList2_0 = std::vector<std::unique_ptr<TComputer2_0>>;
using TGroupList2_0 = std::vector<std::unique_ptr<TGroup2_0>>;
// The main window's own result lists.
using TRemoteComputerList2_0 = TComputerList2_0;
using TRemoteGroupList2_0 = TGroupList2_0;

// A computer of the account behind the same public address and in the same local network.
struct TClientsSameLan {
  QString id_remote;
  QString mac_address;
  QString ipaddress_lan;
};

// Owns its records.
class TClientsSameLanList {
 public:
  int Add(TClientsSameLan Value);
  TClientsSameLan* Get(int Index);
  int Count() const { return static_cast<int>(items_.size()); }
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TClientsSameLan>> items_;
};

// One promotional message.
struct TMarketingMessages {
  QString id;
  QString version_remote_start;
  QString version_remote_end;
  QDateTime dt_start_utc;
  QDateTime dt_end_utc;
  bool enabled = false;
  QString url;
  int message_type = 0;
  QString event_code;
  int priority = 0;
  QString scheduling;
  int receiver_type = 0;
  int occurrences = 0;
};

// Owns its records.
class TMarketingMessagesList {
 public:
  int Add(TMarketingMessages Value);
  TMarketingMessages* Get(int Index);
  int Count() const { return static_cast<int>(items_.size()); }

 private:
  std::vector<std::unique_ptr<TMarketingMessages>> items_;
};

// The program's current promotional messages.
extern std::unique_ptr<TMarketingMessagesList> GV_MarketingMessageList;
