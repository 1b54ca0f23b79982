/*
 * Builds the wake-up packet for a MAC address and sends it as a UDP datagram to each port of the
 * chosen target. WakeUPComputer first has WakeOnLanPacket check the address and build the bytes,
 * then picks the target: the one set for testing, else the environment variable, else broadcast on
 * the default ports. Failures end in the log and are not returned to the caller. A separate
 * function lists this machine's own MAC addresses.
 */
#include "foundation/wake_on_lan.h"

#include "foundation/txt_file_log.h"
#include "platform/os/platform_os.h"

#include <QUdpSocket>

#include <algorithm>
#include <mutex>

namespace {

constexpr int kMacBytes = 6;
constexpr int kRepeats = 16;
const QList<quint16> kWakePorts = {7, 9};

std::mutex g_targetMutex;  // guards the two below
QHostAddress g_testAddress;
QList<quint16> g_testPorts;

// Installations run side by side on one machine (the end-to-end tests) send their packets to
// "address:port" in this variable instead of the network's broadcast; a value that is not
// an address and a port is ignored.
constexpr const char* kTargetEnv = "MORVANE_WOL_TARGET";

bool targetFromEnvironment(QHostAddress* address, QList<quint16>* ports) {
  const QString value = qEnvironmentVariable(kTargetEnv).trimmed();
  // The last colon separates the port, so an IPv6 address keeps the colons of its own.
  const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
  if (colon <= 0) return false;
  const QHostAddress parsed(value.left(colon));
  bool ok = false;
  const uint port = value.mid(colon + 1).toUInt(&ok);
  // The range is checked before the cast to quint16, which would turn 65536 into 0. The outputs
  // are written only after every check, so on false the caller keeps its defaults.
  if (parsed.isNull() || !ok || port == 0 || port > 65535) return false;
  *address = parsed;
  *ports = {quint16(port)};
  return true;
}

}  // namespace

QString BytesToHex(const QByteArray& Bytes) { return QString::fromLatin1(Bytes.toHex()).toUpper(); }

bool WakeOnLanPacket(const QString& Mac, QByteArray* packet, QString* error) {
  QString digits = Mac;
  // Only dashes are dropped; any other separator stays in and fails the hexadecimal test below.
  // Digits after the first twelve are ignored.
  digits.remove('-');
  if (digits.size() < 2 * kMacBytes) {
    if (error) *error = QStringLiteral("MAC address too short");
    return false;
  }
  QByteArray mac;
  for (int i = 0; i < kMacBytes; ++i) {
    bool ok = false;
    const uint value = digits.mid(2 * i, 2).toUInt(&ok, 16);
    // toUInt accepts a sign or blanks; only two hexadecimal digits make a byte.
    const QString pair = digits.mid(2 * i, 2);
    const bool hex = pair.size() == 2 && std::all_of(pair.begin(), pair.end(), [](QChar c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    if (!ok || !hex) {
      if (error) *error = "'" + pair + "' is not a valid hexadecimal value";
      return false;
    }
    mac.append(char(value));
  }
  // Six bytes of FF, then the address sixteen times: 6 + 16 * 6 = 102 bytes.
  QByteArray result(kMacBytes, char(0xFF));
  for (int i = 0; i < kRepeats; ++i) result.append(mac);
  if (packet) *packet = result;
  return true;
}

void WakeUPComputer(const QString& Mac) {
  GF_Log("[UN_WakeOnLan.WakeUPComputer] - START for mac " + Mac, true);
  QByteArray packet;
  QString error;
  if (!WakeOnLanPacket(Mac, &packet, &error)) {
    GF_Log("[UN_WakeOnLan.WakeUPComputer] - WakeUPComputer for mac " + Mac + " error " + error, true);
    return;
  }
  GF_Log("[UN_WakeOnLan.WakeUPComputer] - WakeOnLan Command with data: " + BytesToHex(packet), true);
  QHostAddress address(QHostAddress::Broadcast);
  QList<quint16> ports = kWakePorts;
  {
    // Address and ports are copied together under the lock, so a change of the test target cannot
    // mix old and new values, and the sending below runs without it.
    std::lock_guard<std::mutex> lock(g_targetMutex);
    if (!g_testPorts.isEmpty()) {
      address = g_testAddress;
      ports = g_testPorts;
    } else {
      targetFromEnvironment(&address, &ports);
    }
  }
  for (quint16 port : ports) {
    // A new socket per port, as a failure on one must not spoil the other.
    QUdpSocket socket;
    const qint64 sent = socket.writeDatagram(packet, address, port);
    // Success means that the system accepted the whole datagram; UDP does not tell whether a
    // computer received it.
    if (sent == packet.size()) {
      GF_Log("[UN_WakeOnLan.WakeUPComputer] - WakeOnLan Command send successfully on port : " + QString::number(port), true);
    } else {
      GF_Log("[UN_WakeOnLan.WakeUPComputer] - WakeOnLan Command error on port : " + QString::number(port), true);
    }
    socket.close();
  }
}

QStringList GetMACAddressList() {
  QStringList result;
  for (const QString& mac : PlatformOS().macAddresses()) {
    const QString upper = mac.toUpper();
    // Compared after the change to upper case, so one address in two spellings is listed once, at
    // its first position. An all-zero address identifies no adapter.
    if (upper == QLatin1String("00-00-00-00-00-00") || result.contains(upper)) continue;
    result << upper;
  }
  return result;
}

void WakeOnLanSetTargetForTesting(const QHostAddress& address, const QList<quint16>& ports) {
  std::lock_guard<std::mutex> lock(g_targetMutex);
  g_testAddress = address;
  // An empty port list switches the override off, since WakeUPComputer tests the ports and not the
  // address.
  g_testPorts = ports;
}
