/*
 * Checks the wake-up packet, its way over UDP and the list of local hardware addresses. The
 * sending tests use real sockets on the loopback address and point the sender at them, through the
 * in-process target or the environment variable. Both settings are process-wide, so each test
 * clears what it set. The address list comes from a fake platform instead of the machine's own
 * adapters.
 */
#include "foundation/wake_on_lan.h"

#include "platform/os/platform_os.h"
#include "platform/os/platform_os_fake.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>

namespace {

// Six FF bytes followed by sixteen copies of the six-byte address: 6 + 16 * 6 = 102 bytes.
QByteArray expectedPacket(const QByteArray& mac) {
  QByteArray packet(6, char(0xFF));
  for (int i = 0; i < 16; ++i) packet += mac;
  return packet;
}

// Twelve hex digits are needed, in either case, with or without hyphens; colons are refused. The
// row with "+0" matters because number parsers often accept a sign, which would let a pair through
// that is not two hex digits.
TEST(WakeOnLan, PacketFromMacText) {
  const QByteArray mac = QByteArray::fromHex("001A2B3C4D5E");
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"00-1A-2B-3C-4D-5E", true},
      {"001A2B3C4D5E", true},
      {"00-1a-2b-3c-4d-5e", true},
      {"001A2B3C4D5E77", true},  // only the first 12 digits count
      {"00:1A:2B:3C:4D:5E", false},
      {"00-1A-2B-3C-4D", false},
      {"00-1A-2B-3C-4D-5G", false},
      {"+0-1A-2B-3C-4D-5E", false},
      {"", false},
  };
  for (const auto& c : cases) {
    QByteArray packet;
    QString error;
    EXPECT_EQ(WakeOnLanPacket(c.text, &packet, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(packet, expectedPacket(mac)) << c.text;
      EXPECT_EQ(packet.size(), 102);
    } else {
      EXPECT_FALSE(error.isEmpty()) << c.text;
    }
  }
}

TEST(WakeOnLan, BytesToHexIsUpperCaseWithoutSeparators) {
  EXPECT_EQ(BytesToHex(QByteArray::fromHex("00ff1a")), "00FF1A");
  EXPECT_EQ(BytesToHex(QByteArray()), "");
}

TEST(WakeOnLan, PacketArrivesByteExactOnBothPortsInOrder) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  QUdpSocket first;
  QUdpSocket second;
  // Port 0 lets the system pick a free port, so runs side by side do not collide.
  ASSERT_TRUE(first.bind(QHostAddress::LocalHost, 0));
  ASSERT_TRUE(second.bind(QHostAddress::LocalHost, 0));
  WakeOnLanSetTargetForTesting(QHostAddress::LocalHost, {first.localPort(), second.localPort()});
  WakeUPComputer("00-1A-2B-3C-4D-5E");
  // Cleared before the checks, so a failing ASSERT cannot leave the target set for the next test.
  // The datagrams are already on their way to the sockets.
  WakeOnLanSetTargetForTesting(QHostAddress(), {});
  for (QUdpSocket* socket : {&first, &second}) {
    // The datagram may have arrived before the wait starts, so pending data is looked for first.
    ASSERT_TRUE(socket->hasPendingDatagrams() || socket->waitForReadyRead(5000));
    const QNetworkDatagram datagram = socket->receiveDatagram();
    EXPECT_EQ(datagram.data(), expectedPacket(QByteArray::fromHex("001A2B3C4D5E")));
    EXPECT_FALSE(socket->hasPendingDatagrams()) << "sent once per port";
  }
}

// Installations side by side on one machine are pointed at one address and port; a test's
// in-process target wins over it.
TEST(WakeOnLan, TargetFromTheEnvironment) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  QUdpSocket fromEnvironment;
  QUdpSocket fallback;
  ASSERT_TRUE(fromEnvironment.bind(QHostAddress::LocalHost, 0));
  ASSERT_TRUE(fallback.bind(QHostAddress::LocalHost, 0));
  qputenv("MORVANE_WOL_TARGET", "127.0.0.1:" + QByteArray::number(fromEnvironment.localPort()));
  WakeUPComputer("00-1A-2B-3C-4D-5E");
  ASSERT_TRUE(fromEnvironment.hasPendingDatagrams() || fromEnvironment.waitForReadyRead(5000));
  EXPECT_EQ(fromEnvironment.receiveDatagram().data(), expectedPacket(QByteArray::fromHex("001A2B3C4D5E")));

  // The in-process target of a test wins over the variable.
  WakeOnLanSetTargetForTesting(QHostAddress::LocalHost, {fallback.localPort()});
  WakeUPComputer("00-1A-2B-3C-4D-5F");
  EXPECT_TRUE(fallback.hasPendingDatagrams() || fallback.waitForReadyRead(5000));
  WakeOnLanSetTargetForTesting(QHostAddress(), {});
  qunsetenv("MORVANE_WOL_TARGET");
  // The first packet was taken out above, so anything pending here could only come from the second
  // call.
  EXPECT_FALSE(fromEnvironment.hasPendingDatagrams());
}

TEST(WakeOnLan, BadMacSendsNothing) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  QUdpSocket receiver;
  ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
  WakeOnLanSetTargetForTesting(QHostAddress::LocalHost, {receiver.localPort()});
  WakeUPComputer("00:1A:2B:3C:4D:5E");
  WakeOnLanSetTargetForTesting(QHostAddress(), {});
  // Passing means waiting the full 300 ms, so the limit is kept short.
  EXPECT_FALSE(receiver.waitForReadyRead(300));
}

TEST(WakeOnLan, MacListIsUniqueUpperCaseWithoutZeroAddress) {
  FakePlatformOS fake;
  // The first two entries differ only in case, so duplicates must be found after the change to
  // upper case. The order of first appearance is kept.
  fake.macs = {"00-1a-2b-3c-4d-5e", "00-1A-2B-3C-4D-5E", "00-00-00-00-00-00", "AA-BB-CC-DD-EE-FF"};
  setPlatformOSForTesting(&fake);
  EXPECT_EQ(GetMACAddressList(), QStringList({"00-1A-2B-3C-4D-5E", "AA-BB-CC-DD-EE-FF"}));
  // The fake is a local object, so its pointer has to be withdrawn before the test returns.
  setPlatformOSForTesting(nullptr);
}

}  // namespace
