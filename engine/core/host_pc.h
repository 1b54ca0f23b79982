#pragma once
// The two ends of a remote-control session as the engine keeps them: THostPC is the remote
// host as a controller sees it (one per viewer control), TControlPC one controller connected
// to this host (kept by the session component per controller id, for keep-alive and
// clean-up). Neither has a lock: their owners guard them.

#include <QMap>
#include <QString>
#include <cstdint>

class THostPC {
 public:
  THostPC() = default;

  // Copies a host description (key -> value, as the main program hands it to the viewer):
  // texts as they are, flags true exactly for "1", numbers with their defaults when missing
  // or not a number. Keys not present leave the text fields empty.
  void LoadHostDescription(const QMap<QString, QString>& description);

  QString getPCName() const { return pcname; }
  void setPCName(const QString& v) { pcname = v; }
  QString getPCDescription() const { return pcdescription; }
  void setPCDescription(const QString& v) { pcdescription = v; }
  QString getIpAddressLan() const { return ipaddress_lan; }
  void setIpAddressLan(const QString& v) { ipaddress_lan = v; }
  QString getIpAddressPublic() const { return ipaddress_public; }
  void setIpAddressPublic(const QString& v) { ipaddress_public = v; }
  QString getIdRemote() const { return id_remote; }
  void setIdRemote(const QString& v) { id_remote = v; }
  QString getGuidRemote() const { return guid_remote; }
  void setGuidRemote(const QString& v) { guid_remote = v; }
  // The access password of this connection: kept in memory only, never written to a log.
  QString getPasswordRemote() const { return password_remote; }
  void setPasswordRemote(const QString& v) { password_remote = v; }
  QString getVersionRemote() const { return version_remote; }
  void setVersionRemote(const QString& v) { version_remote = v; }
  QString getCountry() const { return country; }
  void setCountry(const QString& v) { country = v; }
  QString getLanguage() const { return language; }
  void setLanguage(const QString& v) { language = v; }
  QString getOsVersionNumber() const { return os_version_number; }
  void setOsVersionNumber(const QString& v) { os_version_number = v; }
  QString getOsVersionFull() const { return os_version_full; }
  void setOsVersionFull(const QString& v) { os_version_full = v; }
  QString getOrganizzationName() const { return organization_name; }
  void setOrganizzationName(const QString& v) { organization_name = v; }
  QString getUsername() const { return username; }
  void setUsername(const QString& v) { username = v; }
  QString getScreenWidth() const { return screen_width; }
  void setScreenWidth(const QString& v) { screen_width = v; }
  QString getScreenHeight() const { return screen_height; }
  void setScreenHeight(const QString& v) { screen_height = v; }
  bool getServiceInstalled() const { return service_installed; }
  void setServiceInstalled(bool v) { service_installed = v; }
  bool getIsOnBook() const { return is_onBook; }
  void setIsOnBook(bool v) { is_onBook = v; }
  QString getHashedPassword() const { return Hashed_password; }
  void setHashedPassword(const QString& v) { Hashed_password = v; }
  QString getDevice() const { return device; }
  void setDevice(const QString& v) { device = v; }
  QString getPcCpu() const { return pc_cpu; }
  void setPCCpu(const QString& v) { pc_cpu = v; }
  int64_t getPcRam() const { return pc_ram; }
  void setPCRam(int64_t v) { pc_ram = v; }
  bool getOnlyVieving() const { return only_viewing; }
  void setOnlyVieving(bool v) { only_viewing = v; }
  bool getNotAllowAddAddressbook() const { return not_allow_add_addressbook; }
  void setNotAllowAddAddressbook(bool v) { not_allow_add_addressbook = v; }
  int32_t getNumMonitor() const { return num_monitor; }
  void setNumMonitor(int32_t v) { num_monitor = v; }
  bool getShareFiles() const { return ShareFiles; }
  void setShareFiles(bool v) { ShareFiles = v; }

 private:
  QString pcname;
  QString pcdescription;
  QString ipaddress_lan;
  QString ipaddress_public;
  QString id_remote;
  QString guid_remote;
  QString password_remote;
  QString version_remote;
  QString country;
  QString language;
  QString os_version_number;
  QString os_version_full;
  QString organization_name;
  QString username;
  QString screen_width;
  QString screen_height;
  bool service_installed = false;
  bool is_onBook = false;
  QString Hashed_password;
  QString device;
  QString pc_cpu;
  int64_t pc_ram = 0;
  bool only_viewing = false;
  bool not_allow_add_addressbook = false;
  int32_t num_monitor = 1;
  bool ShareFiles = true;
};

class TControlPC {
 public:
  // A controller whose peer is still missing this long after it was registered is gone.
  static constexpr int64_t kPeerGraceMs = 5000;

  explicit TControlPC(const QString& id_remote);

  QString GetidRemote() const { return id_remote; }
  bool GetAlive() const { return alive; }
  void SetAlive() { alive = true; }
  bool isGuiActive() const { return isGUIActive; }
  void setGuiActive(bool v) { isGUIActive = v; }
  bool Disconnected() const { return disconnected; }
  void setDisconnected(bool v) { disconnected = v; }
  // Milliseconds since the controller was registered (read through the program's clock).
  int64_t ConnectionTime() const;
  // True when a controller without a peer is to be dropped: past the grace time.
  bool PeerGraceExpired() const { return ConnectionTime() > kPeerGraceMs; }

 private:
  QString id_remote;
  bool alive = true;
  bool isGUIActive = false;
  bool disconnected = false;
  int64_t _startMs = 0;
};
