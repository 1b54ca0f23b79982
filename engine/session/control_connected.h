#pragma once
// The identity of one controller connected to this host, as the main window lists it.
// Made by the session component when a controller's peer is added and handed to the
// main window with OnAddControl; the main window also makes them from cloud data.

#include <QString>
#include <cstdint>

enum class ControlStatusOnInterface { SCConnected = 0, SCDisplayed, SCDisconnected };

class TControlConnected {
 public:
  TControlConnected(const QString& id, const QString& ip, const QString& ip_lan, const QString& computer_name,
                    const QString& computer_descr, const QString& organizzation, const QString& versionRemote,
                    const QString& Device, int32_t FullVersionRemote);

  QString Id() const { return _id; }
  QString Ip() const { return _ip; }
  QString Ip_Lan() const { return _ip_lan; }
  QString Computer_name() const { return _computer_name; }
  QString Computer_descr() const { return _computer_descr; }
  QString Organizzation() const { return _organizzation; }
  QString Version_remote() const { return _version_remote; }
  // Local time of the connection as "yyyymmddhhnn" (minutes, 12 digits).
  QString Connection_date() const { return _connection_date; }
  QString Device() const { return _device; }
  int32_t FullVersionRemote() const { return _FullVersionRemote; }
  void SetFullVersionRemote(int32_t v) { _FullVersionRemote = v; }
  ControlStatusOnInterface Status_on_interface() const { return _status_on_interface; }
  void SetStatus_on_interface(ControlStatusOnInterface v) { _status_on_interface = v; }
  // "dd/mm/yyyy hh:nn", empty when the date is empty.
  QString Connection_date_Formatted() const;

 private:
  QString _id;
  QString _ip;
  QString _ip_lan;
  QString _computer_name;
  QString _computer_descr;
  QString _organizzation;
  QString _version_remote;
  QString _connection_date;
  QString _device;
  ControlStatusOnInterface _status_on_interface = ControlStatusOnInterface::SCConnected;
  int32_t _FullVersionRemote = 0;
};
