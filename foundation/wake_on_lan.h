#pragma once
// Wake-on-LAN: the magic packet for a MAC address, sent as a UDP broadcast, and
// the MAC addresses of this computer's adapters (sent to the gateway on join).

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

// Builds the 102-byte packet (6 x 0xFF, then the 6 MAC bytes 16 times) and sends it to
// 255.255.255.255 on UDP port 7 and then port 9 (to the one "address:port" of the variable
// MORVANE_WOL_TARGET when that is set). Every outcome is logged; nothing raises.
void WakeUPComputer(const QString& Mac);

// The MAC addresses of the adapters, upper-case, "-"-separated, each once, without
// 00-00-00-00-00-00.
QStringList GetMACAddressList();

// Two upper-case hexadecimal digits per byte, no separators.
QString BytesToHex(const QByteArray& Bytes);

// The packet for a MAC text ("-" separators or none); false with the reason when the
// text is not 12 hexadecimal digits after the "-" are removed.
bool WakeOnLanPacket(const QString& Mac, QByteArray* packet, QString* error);

// Tests: send to this address and these ports instead of the broadcast on 7 and 9
// (an empty list restores the real target).
void WakeOnLanSetTargetForTesting(const QHostAddress& address, const QList<quint16>& ports);
