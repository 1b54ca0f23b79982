// Two connections of the engine library in one process over loopback:
// negotiation, data channels, statistics, the virtual video source and
// teardown. Every wait is bounded; nothing here measures speed.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tests/platform/kovr/kovr_harness.h"
#include "tests/support/wait_until.h"

using namespace kovrtest;
using namespace std::chrono_literals;

namespace {

// A connected pair whose A side created one ordered high-priority channel
// and B side one of its own (as both ends of a session do), each observed
// by the other side.
struct ConnectedPair : Pair {
  // The ends each side created itself: what is sent on channelA arrives at b, and on channelB at
  // a. The receiving ends are other handles, found in the remoteChannels of the opposite side.
  kovr_handle channelA = 0, channelB = 0;
  // The channels are created before the offer so that they are part of what is negotiated. A
  // connected state does not yet mean that the channels have been announced, so the last step
  // waits until each side has seen the other's. Any step that fails or times out gives false, and
  // the pair must not be used then.
  bool setUp() {
    if (!create()) return false;
    channelA = rtc_create_datachannel(a.pc, "DataChannel_A", &a.dcCb, 1, KOVR_DC_PRIORITY_HIGH);
    channelB = rtc_create_datachannel(b.pc, "DataChannel_B", &b.dcCb, 1, KOVR_DC_PRIORITY_HIGH);
    if (!channelA || !channelB || !offer()) return false;
    if (!waitConnected()) return false;
    return a.waitFor([&] { return !a.remoteChannels.empty(); }) &&
           b.waitFor([&] { return !b.remoteChannels.empty(); });
  }
};

}  // namespace

TEST(KovrLibrary, StaleAndForeignHandlesGiveErrors) {
  rtc_init();
  // The text buffers start with a visible character, so that the checks after the table can tell a
  // getter that cleared its output from one that left it alone.
  char type[KOVR_TEXT_BUFFER_SIZE] = {'x'};
  char sdp[KOVR_SDP_BUFFER_SIZE] = {'x'};
  int32_t mline = 0;
  char mid[KOVR_TEXT_BUFFER_SIZE] = {'x'};
  char cand[KOVR_TEXT_BUFFER_SIZE] = {'x'};
  const kovr_handle bogus = 0xDEADBEEF;
  // A live handle of the wrong kind. Closing it as a connection has to fail just like closing a
  // number that was never handed out.
  const kovr_handle factory = rtc_create_factory(0);
  const uint8_t byte = 1;
  // The calls run while the table is being built, in the order written, and the loop below only
  // compares. The failure value differs by call: 0 where the result is a handle or a success flag,
  // -1 where 0 means success, and -2 for the buffered amount.
  struct Case {
    const char* call;
    int64_t result;
    int64_t expected;
  } cases[] = {
      {"rtc_close", rtc_close(bogus), -1},
      {"rtc_close of a factory", rtc_close(factory), -1},
      {"rtc_send_data", rtc_send_data(bogus, "x", 1), 0},
      {"rtc_send_dataByte", rtc_send_dataByte(bogus, &byte, 1), 0},
      {"rtc_get_buffered_amount", rtc_get_buffered_amount(bogus), -2},
      {"rtc_get_dc_statistics", rtc_get_dc_statistics(bogus, nullptr, nullptr, nullptr, nullptr, nullptr), 0},
      {"rtc_get_sdp", rtc_get_sdp(bogus, type, sdp), -1},
      {"rtc_get_candidate", rtc_get_candidate(bogus, &mline, mid, cand), -1},
      {"rtc_set_monitor", rtc_set_monitor(bogus, 0), -1},
      {"rtc_set_fps", rtc_set_fps(bogus, 10), -1},
      {"rtc_destroy_stream", rtc_destroy_stream(bogus), -1},
      {"rtc_create_datachannel", int64_t(rtc_create_datachannel(bogus, "x", nullptr, 1, 3)), 0},
      {"rtc_create_peerconnection without factory", int64_t(rtc_create_peerconnection(bogus, 0, nullptr)), 0},
      {"rtc_create_sdp of an unknown type", int64_t(rtc_create_sdp("bogus", "v=0\r\n")), 0},
      {"rtc_create_candidate of an empty line", int64_t(rtc_create_candidate("0", 0, "a=")), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.call;
  // A failed getter leaves an empty string, so a caller that overlooks the result does not read
  // old text.
  EXPECT_EQ(type[0], '\0');
  EXPECT_EQ(sdp[0], '\0');
  rtc_destroy_factory(factory);
}

TEST(KovrLibrary, TextGettersNeverWriteBeyondTheirBuffers) {
  rtc_init();
  struct Case {
    // Length without the terminating zero. One less than the buffer size just fits together with
    // its terminator, and the full buffer size is one character too long.
    size_t candidateLength;
    int32_t expected;
  } cases[] = {{KOVR_TEXT_BUFFER_SIZE - 1, 0}, {KOVR_TEXT_BUFFER_SIZE, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.candidateLength);
    // The prefix "candidate:" has 10 characters, so the whole line comes out at exactly
    // candidateLength.
    std::string line = "candidate:" + std::string(c.candidateLength - 10, 'x');
    kovr_handle h = rtc_create_candidate("video0", 2, line.c_str());
    ASSERT_NE(h, 0u);
    // Both buffers are 16 bytes longer than the getter may assume, and filled with '#'. The byte
    // at index KOVR_TEXT_BUFFER_SIZE is the first one it must not touch.
    std::vector<char> mid(KOVR_TEXT_BUFFER_SIZE + 16, '#'), text(KOVR_TEXT_BUFFER_SIZE + 16, '#');
    int32_t mline = -1;
    EXPECT_EQ(rtc_get_candidate(h, &mline, mid.data(), text.data()), c.expected);
    // The line index is delivered even when the candidate text does not fit and the call returns
    // -1.
    EXPECT_EQ(mline, 2);
    EXPECT_EQ(text[KOVR_TEXT_BUFFER_SIZE], '#');  // nothing written past the buffer
    if (c.expected == 0) {
      EXPECT_EQ(std::string(text.data()), line);
      EXPECT_EQ(std::string(mid.data()), "video0");
    } else {
      EXPECT_EQ(text[0], '\0');
    }
  }
  // A description of exactly the buffer's capacity fits; one byte more does not.
  const std::string head = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  for (size_t length : {size_t(KOVR_SDP_BUFFER_SIZE - 1), size_t(KOVR_SDP_BUFFER_SIZE)}) {
    SCOPED_TRACE(length);
    std::string body = head;
    // Fills the description up with attribute lines until it has exactly the wanted length, every
    // line still ending in CR LF.
    while (body.size() < length) {
      // A full filler line has 8 + 60 + 2 = 70 characters. Near the end the padding shrinks with
      // the space left, but the other 10 characters stay, so the line can still be too long.
      std::string line = "a=x-pad:" + std::string(std::min<size_t>(60, length - body.size()), 'p') + "\r\n";
      // The last line takes exactly what is left: with 50 characters to go it is "a=", 46 times
      // 'q' and the line end. This needs at least 4 characters left, because a smaller rest would
      // wrap the unsigned subtraction. Keep that in mind when changing the head or the filler.
      if (body.size() + line.size() > length) line = "a=" + std::string(length - body.size() - 4, 'q') + "\r\n";
      body += line;
    }
    ASSERT_EQ(body.size(), length);
    // The type goes in as upper case and is expected back in lower case below.
    kovr_handle h = rtc_create_sdp("OFFER", body.c_str());
    ASSERT_NE(h, 0u);
    std::vector<char> type(KOVR_TEXT_BUFFER_SIZE, '#'), text(KOVR_SDP_BUFFER_SIZE + 16, '#');
    const int32_t r = rtc_get_sdp(h, type.data(), text.data());
    EXPECT_EQ(text[KOVR_SDP_BUFFER_SIZE], '#');
    if (length < KOVR_SDP_BUFFER_SIZE) {
      EXPECT_EQ(r, 0);
      EXPECT_STREQ(type.data(), "offer");
      EXPECT_EQ(std::string(text.data()), body);
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(text[0], '\0');
    }
  }
}

// A server URL needs one of the schemes stun, turn or turns, in any case, and something after the
// colon. A bare address, another scheme, an empty text and a null pointer are all refused.
TEST(KovrLibrary, IceServerUrlsTheEngineUses) {
  rtc_init();
  kovr_handle list = rtc_create_iceservers();
  struct Case {
    const char* url;
    int32_t expected;
  } cases[] = {
      {"stun:127.0.0.1:3478", 0},
      {"turn:127.0.0.1:3478?transport=udp", 0},
      {"turn:127.0.0.1:3478?transport=tcp", 0},
      {"turns:127.0.0.1:5349", 0},
      {"STUN:127.0.0.1:3478", 0},
      {"http://127.0.0.1/", -1},
      {"127.0.0.1:3478", -1},
      {"turn:", -1},
      {"", -1},
  };
  // The user name and password contain ':', '@' and '/', which separate the parts of a URL. Such
  // credentials must not get a valid server refused.
  for (const auto& c : cases) EXPECT_EQ(rtc_add_iceserver(list, c.url, "user:1", "p@ss/word"), c.expected) << c.url;
  EXPECT_EQ(rtc_add_iceserver(list, nullptr, "", ""), -1);
  rtc_destroy_iceservers(list);
  // The same kind of URL was accepted before, so the refusal here comes from the list's handle,
  // which is stale after the destroy.
  EXPECT_EQ(rtc_add_iceserver(list, "stun:127.0.0.1:3478", "", ""), -1);
}

namespace {

// Local addresses ("7F000001" style, as /proc prints them) of every IPv4 and
// IPv6 socket this process holds.
std::vector<std::string> OwnSocketAddresses() {
  // The tables under /proc/self/net list the sockets of the whole network namespace, not just this
  // process. The inode number is what links a row there to one of our own descriptors.
  std::set<std::string> inodes;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) {
      char target[256];
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      // readlink does not terminate its result, so one byte of the buffer is held back for the
      // zero written below.
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      const std::string text = target;
      // A socket's link reads like "socket:[12345]". Skipping the 8 characters in front and
      // dropping the closing bracket leaves 14 - 9 = 5 characters, "12345".
      if (text.rfind("socket:[", 0) == 0) inodes.insert(text.substr(8, text.size() - 9));
    }
    closedir(dir);
  }
  std::vector<std::string> addresses;
  for (const char* table : {"/proc/self/net/udp", "/proc/self/net/tcp", "/proc/self/net/udp6", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      // The columns are separated by blanks and the inode is the tenth, so the ones before it are
      // read only to get there.
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      // The local column is address and port in hex, such as "0100007F:0D96", and the part before
      // the colon is kept. Rows from the IPv6 tables have 32 digits there, so an IPv6 socket can
      // never pass for the pinned IPv4 address.
      if (inodes.count(inode)) addresses.push_back(local.substr(0, local.find(':')));
    }
  }
  return addresses;
}

}  // namespace

TEST(KovrConnection, SocketsStayOnThePinnedAddress) {
  // No port mapping or discovery on other interfaces: every socket of the
  // connection is bound to 127.0.0.1 (0100007F). Looked at once connected, once
  // both sides ended their gathering (the last moment a socket is made for it)
  // and after a message each way.
  ConnectedPair pair;
  ASSERT_TRUE(pair.setUp());
  // The largest number of sockets seen in any look. An empty list would pass the address check
  // without testing anything, so the end of the test demands at least two.
  size_t seen = 0;
  const auto allPinned = [&](const char* when) {
    SCOPED_TRACE(when);
    const auto addresses = OwnSocketAddresses();
    seen = std::max(seen, addresses.size());
    // The kernel prints the address as a machine word, so on a little-endian machine the bytes 7F
    // 00 00 01 appear in reverse.
    for (const auto& a : addresses) EXPECT_EQ(a, "0100007F");
  };
  allPinned("connected");
  for (Side* side : {&pair.a, &pair.b})
    ASSERT_TRUE(side->waitFor([&] { return side->gatheringState == KOVR_GATHERING_COMPLETE; }, 30s)) << side->name;
  allPinned("gathering complete");
  const Bytes ping = Pattern(10, 1);
  ASSERT_EQ(rtc_send_dataByte(pair.channelA, ping.data(), uint32_t(ping.size())), 1);
  ASSERT_EQ(rtc_send_dataByte(pair.channelB, ping.data(), uint32_t(ping.size())), 1);
  for (Side* side : {&pair.a, &pair.b})
    ASSERT_TRUE(side->waitFor([&] { return side->messagesReceived.load() > 0; })) << side->name;
  allPinned("after a message each way");
  EXPECT_GE(seen, 2u);  // the connections' own sockets were looked at
}

TEST(KovrConnection, ReachesConnectedOverLoopbackOnly) {
  ConnectedPair pair;
  ASSERT_TRUE(pair.setUp());
  for (Side* s : {&pair.a, &pair.b}) {
    std::lock_guard<std::mutex> g(s->lock);
    ASSERT_FALSE(s->localCandidates.empty());
    for (const auto& c : s->localCandidates) {
      EXPECT_EQ(c.rfind("candidate:", 0), 0u) << c;
      EXPECT_NE(c.find(" 127.0.0.1 "), std::string::npos) << c;
    }
    for (int state : s->iceStates) {
      EXPECT_GE(state, KOVR_ICE_NEW);
      EXPECT_LE(state, KOVR_ICE_MAX);
    }
    EXPECT_TRUE(s->sdpError.empty()) << s->sdpError;
  }
  char type[KOVR_TEXT_BUFFER_SIZE] = {0};
  std::vector<char> text(KOVR_SDP_BUFFER_SIZE, 0);
  // A made the offer, so it is A's own description (second argument 1) and the one B received (0).
  // Both therefore have to read "offer".
  EXPECT_EQ(rtc_get_pc_sdp(pair.a.pc, 1, type, text.data()), 0);
  EXPECT_STREQ(type, "offer");
  EXPECT_EQ(rtc_get_pc_sdp(pair.b.pc, 0, type, text.data()), 0);
  EXPECT_STREQ(type, "offer");
}

// Each direction sends the whole list at once and then compares by position, which works because
// these channels are ordered.
TEST(KovrConnection, OrderedMessagesOfAnySizeArriveWholeBothWays) {
  ConnectedPair pair;
  ASSERT_TRUE(pair.setUp());
  // The sizes cover a single byte, an empty message, both sides of the 64 KiB boundary and one
  // well above it. The empty one must arrive as a message of its own and not be dropped.
  const std::vector<Bytes> messages = {Pattern(1, 1), Pattern(65536, 2), Pattern(200000, 3), Pattern(0, 4),
                                       Pattern(65535, 5)};
  struct Direction {
    kovr_handle channel;
    Side* receiver;
  } directions[] = {{pair.channelA, &pair.b}, {pair.channelB, &pair.a}};
  for (auto& d : directions) {
    for (const auto& m : messages) EXPECT_EQ(rtc_send_dataByte(d.channel, m.data(), uint32_t(m.size())), 1);
    ASSERT_TRUE(d.receiver->waitFor([&] { return d.receiver->received.size() >= messages.size(); }))
        << d.receiver->name << " got " << d.receiver->received.size();
    // Callbacks append to the list from another thread, so it is read only under the side's lock,
    // also after the wait has succeeded.
    std::lock_guard<std::mutex> g(d.receiver->lock);
    ASSERT_EQ(d.receiver->received.size(), messages.size());
    for (size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(d.receiver->received[i], messages[i]) << "message " << i;
  }
  // Statistics count whole messages, as sent and received.
  int64_t maxQueue = -1, sent = -1, received = -1;
  uint32_t messagesSent = 0, messagesReceived = 0;
  ASSERT_EQ(rtc_get_dc_statistics(pair.channelA, &maxQueue, &messagesSent, &messagesReceived, &sent, &received), 1);
  EXPECT_EQ(messagesSent, messages.size());
  int64_t total = 0;
  // The sum is 1 + 65536 + 200000 + 0 + 65535 = 331072 bytes. The empty message adds nothing here
  // but does count in messagesSent, which has to be 5.
  for (const auto& m : messages) total += int64_t(m.size());
  EXPECT_EQ(sent, total);
  EXPECT_GE(maxQueue, 0);
  EXPECT_GE(rtc_get_buffered_amount(pair.channelA), 0);
  kovr_handle remoteOfB = 0;
  {
    std::lock_guard<std::mutex> g(pair.b.lock);
    // The received counters belong to the receiving end, so they are read through the handle B got
    // for A's channel, not through channelA.
    remoteOfB = pair.b.remoteChannels.front();
  }
  // Null is allowed for the values a caller does not want.
  ASSERT_EQ(rtc_get_dc_statistics(remoteOfB, nullptr, nullptr, &messagesReceived, nullptr, &received), 1);
  EXPECT_EQ(messagesReceived, messages.size());
  EXPECT_EQ(received, total);
}

TEST(KovrConnection, TextMessagesArriveAsTheirBytes) {
  ConnectedPair pair;
  ASSERT_TRUE(pair.setUp());
  // The last letter takes two bytes in UTF-8, so the text is 9 bytes long for 8 characters. The
  // send takes the length in bytes.
  const std::string text = "0hello \xC3\xA9";
  ASSERT_EQ(rtc_send_data(pair.channelA, text.data(), uint32_t(text.size())), 1);
  ASSERT_TRUE(pair.b.waitFor([&] { return !pair.b.received.empty(); }));
  std::lock_guard<std::mutex> g(pair.b.lock);
  EXPECT_EQ(std::string(pair.b.received[0].begin(), pair.b.received[0].end()), text);
}

TEST(KovrConnection, UnorderedChannelRefusesTooLargeMessages) {
  ConnectedPair pair;
  ASSERT_TRUE(pair.setUp());
  kovr_handle unordered = rtc_create_datachannel(pair.a.pc, "Unordered", &pair.a.dcCb, 0, KOVR_DC_PRIORITY_LOW);
  ASSERT_NE(unordered, 0u);
  // B already knows the channel made in setUp, so the unordered one is its second.
  ASSERT_TRUE(pair.b.waitFor([&] { return pair.b.remoteChannels.size() >= 2; }));
  const Bytes small = Pattern(1000, 7), big = Pattern(KOVR_MAX_UNORDERED_MESSAGE + 1, 8);
  // One byte above the limit is refused with 0. The refusal must leave the channel usable, which
  // the smaller message right after it shows.
  EXPECT_EQ(rtc_send_dataByte(unordered, big.data(), uint32_t(big.size())), 0);
  EXPECT_EQ(rtc_send_dataByte(unordered, small.data(), uint32_t(small.size())), 1);
  ASSERT_TRUE(pair.b.waitFor([&] { return !pair.b.received.empty(); }));
  std::lock_guard<std::mutex> g(pair.b.lock);
  EXPECT_EQ(pair.b.received.size(), 1u);
  EXPECT_EQ(pair.b.received[0], small);
}

TEST(KovrConnection, ChannelsOpenedLaterAreObservedByTheOtherSide) {
  ConnectedPair pair;
  ASSERT_TRUE(pair.setUp());
  // Two more ordered channels, as a file transfer opens them; both keep delivering.
  kovr_handle first = rtc_create_datachannel(pair.a.pc, "a20261217103000123", &pair.a.dcCb, 1, KOVR_DC_PRIORITY_VERY_LOW);
  kovr_handle second = rtc_create_datachannel(pair.a.pc, "b20261217103000123", &pair.a.dcCb, 1, KOVR_DC_PRIORITY_LOW);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  // One channel from setUp plus the two opened here, all on a connection that is already running
  // and without another offer from the test.
  ASSERT_TRUE(pair.b.waitFor([&] { return pair.b.remoteChannels.size() >= 3; }));
  const Bytes one = Pattern(70000, 1), two = Pattern(10, 2);
  ASSERT_EQ(rtc_send_dataByte(first, one.data(), uint32_t(one.size())), 1);
  // Order holds within a channel but not between two of them. Waiting for the first message before
  // sending the second is what makes the positions checked below certain.
  ASSERT_TRUE(pair.b.waitFor([&] { return pair.b.received.size() >= 1; }));
  ASSERT_EQ(rtc_send_dataByte(second, two.data(), uint32_t(two.size())), 1);
  ASSERT_TRUE(pair.b.waitFor([&] { return pair.b.received.size() >= 2; }));
  {
    std::lock_guard<std::mutex> g(pair.b.lock);
    EXPECT_EQ(pair.b.received[0], one);
    EXPECT_EQ(pair.b.received[1], two);
  }
  // A closed channel refuses sends.
  EXPECT_EQ(rtc_close_datachannel(first), 0);
  // After the close the handle is stale: a send returns 0 and a second close returns -1.
  EXPECT_EQ(rtc_send_dataByte(first, two.data(), uint32_t(two.size())), 0);
  EXPECT_EQ(rtc_close_datachannel(first), -1);
}

TEST(KovrConnection, MessagesBeforeObserveAreDeliveredOnObserveInOrder) {
  Pair pair;
  ASSERT_TRUE(pair.create());
  // Has to be set before the offer, because the remote channel may turn up as soon as the
  // connection stands, and this test wants to attach the observer itself.
  pair.b.autoObserve = false;
  kovr_handle channel = rtc_create_datachannel(pair.a.pc, "DataChannel_1", &pair.a.dcCb, 1, KOVR_DC_PRIORITY_HIGH);
  ASSERT_TRUE(pair.offer());
  ASSERT_TRUE(pair.waitConnected());
  ASSERT_TRUE(pair.b.waitFor([&] { return !pair.b.remoteChannels.empty(); }));
  kovr_handle remote = 0;
  {
    std::lock_guard<std::mutex> g(pair.b.lock);
    remote = pair.b.remoteChannels.front();
  }
  const std::vector<Bytes> messages = {Pattern(3, 1), Pattern(90000, 2), Pattern(5, 3)};
  for (const auto& m : messages) ASSERT_EQ(rtc_send_dataByte(channel, m.data(), uint32_t(m.size())), 1);
  // The remote channel counts them as received while nobody listens yet.
  uint32_t received = 0;
  // Without an observer there is no callback to wait for, so the counter is polled, for 20 seconds
  // at most.
  const auto deadline = Clock::now() + 20s;
  while (received < messages.size() && Clock::now() < deadline) {
    rtc_get_dc_statistics(remote, nullptr, nullptr, &received, nullptr, nullptr);
    if (received < messages.size()) std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(received, messages.size());
  {
    std::lock_guard<std::mutex> g(pair.b.lock);
    EXPECT_TRUE(pair.b.received.empty());
  }
  // Attaching the observer hands over what was held back. All three messages have to come, in the
  // order sent, although they arrived before anyone listened.
  ASSERT_EQ(rtc_datachannel_observe(remote, &pair.b.dcCb), 0);
  ASSERT_TRUE(pair.b.waitFor([&] { return pair.b.received.size() >= messages.size(); }));
  std::lock_guard<std::mutex> g(pair.b.lock);
  ASSERT_EQ(pair.b.received.size(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(pair.b.received[i], messages[i]) << i;
}

TEST(KovrConnection, MessagesSentBeforeTheChannelOpensAreNotLost) {
  Pair pair;
  ASSERT_TRUE(pair.create());
  kovr_handle channel = rtc_create_datachannel(pair.a.pc, "Early", &pair.a.dcCb, 1, KOVR_DC_PRIORITY_HIGH);
  const Bytes early = Pattern(100000, 9);
  // No offer has been made yet, but the send already reports success. The library therefore has to
  // keep the 100000 bytes until the channel opens.
  ASSERT_EQ(rtc_send_dataByte(channel, early.data(), uint32_t(early.size())), 1);
  ASSERT_TRUE(pair.offer());
  ASSERT_TRUE(pair.waitConnected());
  ASSERT_TRUE(pair.b.waitFor([&] { return !pair.b.received.empty(); }));
  std::lock_guard<std::mutex> g(pair.b.lock);
  EXPECT_EQ(pair.b.received[0], early);
}

namespace {
// Declared ahead because the statistics test uses it before its definition further down. All
// unnamed namespaces of one source file are the same namespace, so both refer to one function.
int32_t FillHalves(void*, uint8_t* buffer, int32_t width, int32_t height, int32_t stride);

// Returns the first match. A missing entry gives an empty string, which differs from any number,
// so comparing with an expected count also catches a value that is not reported.
std::string ValueOf(const std::vector<StatEntry>& report, const std::string& type, const std::string& key) {
  for (const auto& e : report)
    if (e.type == type && e.key == key) return e.value;
  return {};
}
}  // namespace

TEST(KovrStats, ReportsUseTheStandardNamesTheSessionReads) {
  struct Case {
    const char* name;
    bool video;
    // Both sides create this many, and every channel counts at both ends. The expected figure is
    // twice this: 3 gives "6" and 1 gives "2".
    int channelsPerSide;
  } cases[] = {{"data only", false, 3}, {"video and data", true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    ASSERT_TRUE(pair.create());
    for (int i = 0; i < c.channelsPerSide; ++i) {
      ASSERT_NE(rtc_create_datachannel(pair.a.pc, ("A" + std::to_string(i)).c_str(), &pair.a.dcCb, 1, 3), 0u);
      ASSERT_NE(rtc_create_datachannel(pair.b.pc, ("B" + std::to_string(i)).c_str(), &pair.b.dcCb, 1, 3), 0u);
    }
    // The source is given a pointer to this, so it is declared outside the branch and lives until
    // the source is destroyed at the end of the pass.
    VirtualCaptureCallback capture{nullptr, FillHalves};
    kovr_handle source = 0, stream = 0;
    if (c.video) {
      source = rtc_create_virtual_source(160, 120, 15, &capture);
      stream = rtc_create_stream(pair.factory, "ARDAMS");
      ASSERT_EQ(rtc_add_videotrack(stream, rtc_create_videotrack(pair.factory, source, "ARDAMSv0")), 0);
      // The stream is added before the offer so that the video is negotiated together with the
      // channels.
      ASSERT_EQ(rtc_add_stream(pair.a.pc, stream), 0);
    }
    ASSERT_TRUE(pair.offer());
    ASSERT_TRUE(pair.waitConnected());
    if (c.video) {
      ASSERT_TRUE(pair.b.waitFor([&] { return pair.b.frames > 0; }));
    }
    // Every channel either side made counts once it is open, on both sides.
    const std::string opened = std::to_string(2 * c.channelsPerSide);
    for (Side* side : {&pair.a, &pair.b}) {
      SCOPED_TRACE(side->name);
      std::vector<StatEntry> report;
      // Channels open one by one after the connection stands, so an early report may show a lower
      // count. New reports are fetched until the count fits or 20 seconds are over, and the last
      // one is then checked either way.
      for (const auto until = Clock::now() + 20s;;) {
        report = CollectReport(side->pc);
        if (ValueOf(report, "peer-connection", "dataChannelsOpened") == opened || Clock::now() >= until) break;
        std::this_thread::sleep_for(50ms);
      }
      ASSERT_FALSE(report.empty());
      EXPECT_EQ(ValueOf(report, "peer-connection", "dataChannelsOpened"), opened);
      // The helper returns a description of what is wrong, so an empty text means success.
      EXPECT_EQ(CheckSelectedPair(report, "host"), "");
      // The standard spelling throughout, none of GStreamer's own.
      for (const auto& e : report) EXPECT_EQ(e.key.find('-'), std::string::npos) << e.type << " " << e.key;
      EXPECT_EQ(ValueOf(report, "data-channel", "messagesSent"), "0");
    }
    pair.close();
    if (source) rtc_destroy_source(source);
    if (stream) rtc_destroy_stream(stream);
  }
}

namespace {
// Collects one statistics report. The library calls OnValue for the single values and OnComplete
// at the end, possibly on another thread, so the fields are touched only under the lock.
struct StatsSink {
  std::mutex lock;
  std::condition_variable done;
  bool complete = false;
  std::vector<std::string> types;
  std::vector<std::string> keys;
  void* tagSeen = nullptr;
  static void OnValue(void* arg, void* pc, const char*, int64_t ts, const char* type, const char* key, const char*) {
    auto* s = static_cast<StatsSink*>(arg);
    std::lock_guard<std::mutex> g(s->lock);
    // This is the caller's own tag from the callback structure, not a connection handle.
    s->tagSeen = pc;
    s->types.push_back(type);
    s->keys.push_back(key);
    EXPECT_GT(ts, 0);
  }
  static void OnComplete(void* arg, void*) {
    auto* s = static_cast<StatsSink*>(arg);
    std::lock_guard<std::mutex> g(s->lock);
    // Set under the lock and before the notify, so the waiting test cannot check the flag, miss
    // the wake-up and sleep on.
    s->complete = true;
    s->done.notify_all();
  }
};
}  // namespace

TEST(KovrConnection, StatisticsArriveWithTheCallersTag) {
  ConnectedPair pair;
  ASSERT_TRUE(pair.setUp());
  StatsSink sink;
  // Only the address of this variable matters: the same pointer has to come back with the values.
  int tag = 0;
  StatsCallback cb{&sink, &tag, StatsSink::OnValue, StatsSink::OnComplete};
  ASSERT_EQ(rtc_get_stats(pair.a.pc, &cb), 0);
  std::unique_lock<std::mutex> g(sink.lock);
  ASSERT_TRUE(sink.done.wait_for(g, 20s, [&] { return sink.complete; }));
  EXPECT_EQ(sink.tagSeen, &tag);
  EXPECT_NE(std::find(sink.types.begin(), sink.types.end(), "data-channel"), sink.types.end());
  EXPECT_NE(std::find(sink.keys.begin(), sink.keys.end(), "messagesSent"), sink.keys.end());
  EXPECT_NE(std::find(sink.types.begin(), sink.types.end(), "peer-connection"), sink.types.end());
}

TEST(KovrConnection, SendQueueIsBoundedByTheCapacityItReports) {
  ConnectedPair pair;
  ASSERT_TRUE(pair.setUp());
  pair.b.onMessage = [](const uint8_t*, uint32_t) {};
  int64_t capacity = -1;
  ASSERT_EQ(rtc_get_dc_statistics(pair.channelA, &capacity, nullptr, nullptr, nullptr, nullptr), 1);
  ASSERT_GT(capacity, 0);
  // The capacity is what a sender paces against, the same before and after traffic.
  const Bytes piece = Pattern(64 * 1024, 1);
  // A sender that ignores pacing is refused before it queues much more than the capacity.
  int accepted = 0;
  bool refused = false;
  // Enough tries for four times the capacity, so a queue that never refuses still ends the loop.
  // With a capacity of 1 MiB that would be 64 messages of 64 KiB.
  const int attempts = int(4 * capacity / int64_t(piece.size()));
  for (int i = 0; i < attempts && !refused; ++i) {
    if (rtc_send_dataByte(pair.channelA, piece.data(), uint32_t(piece.size())) == 1)
      ++accepted;
    else
      refused = true;
    // Holds after every try: an accepted message must fit in the room that was left, and a refused
    // one must not be counted as queued.
    EXPECT_LE(rtc_get_buffered_amount(pair.channelA), capacity);
  }
  EXPECT_TRUE(refused) << accepted << " messages of 64 KiB queued";
  int64_t after = -1;
  ASSERT_EQ(rtc_get_dc_statistics(pair.channelA, &after, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(after, capacity);
  // Once the queue drains, sends are taken again and everything accepted arrives.
  ASSERT_TRUE(pair.b.waitFor([&] { return pair.b.messagesReceived.load() >= accepted; }, 60s));
  // The refusal was temporary. The same message is taken as soon as the receiver has caught up.
  EXPECT_EQ(rtc_send_dataByte(pair.channelA, piece.data(), uint32_t(piece.size())), 1);
  // An empty queue takes one message larger than the capacity; the next waits for room.
  ASSERT_TRUE(pair.b.waitFor([&] { return pair.b.messagesReceived.load() >= accepted + 1; }, 60s));
  // Twice the capacity would never fit by the normal rule, so it is accepted only because the wait
  // above has left the queue empty. The small message right after it is refused while this one
  // still fills the queue.
  const Bytes large = Pattern(size_t(2 * capacity), 2);
  EXPECT_EQ(rtc_send_dataByte(pair.channelA, large.data(), uint32_t(large.size())), 1);
  EXPECT_EQ(rtc_send_dataByte(pair.channelA, piece.data(), uint32_t(piece.size())), 0);
}

TEST(KovrLibrary, SourcesOfImpossibleSizesAreRefused) {
  rtc_init();
  // A usable callback, so that a refusal can only come from the width, height or frame rate.
  VirtualCaptureCallback capture{nullptr, [](void*, uint8_t*, int32_t, int32_t, int32_t) -> int32_t { return 0; }};
  struct Case {
    int32_t width, height, fps;
  } refused[] = {{0, 0, 0},   {0, 480, 30},    {640, 0, 30},    {-640, 480, 30},  {640, -480, 30},
                 {640, 480, 0}, {640, 480, -30}, {640, 480, 121}, {16384, 16, 30}, {16, 16384, 30}};
  for (const auto& c : refused) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" + std::to_string(c.fps));
    EXPECT_EQ(rtc_create_virtual_source(c.width, c.height, c.fps, &capture), 0u);
    EXPECT_EQ(rtc_create_source(c.width, c.height, c.fps, KOVR_CAMERA_SCREEN, 0, 0), 0u);
  }
  // The other end of the range: one pixel at one frame per second is still a valid source.
  const kovr_handle smallest = rtc_create_virtual_source(1, 1, 1, &capture);
  EXPECT_NE(smallest, 0u);
  EXPECT_EQ(rtc_destroy_source(smallest), 0);
}

TEST(KovrConnection, CloseUnderLoadMakesNoLateCallback) {
  // Whether the close meets a callback in progress depends on timing, so it is tried three times,
  // each with a fresh pair.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ConnectedPair pair;
    ASSERT_TRUE(pair.setUp());
    // Makes B slower than the sender, so that messages pile up and are still waiting when the
    // close comes.
    pair.b.onMessage = [](const uint8_t*, uint32_t) { std::this_thread::sleep_for(1ms); };
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    const Bytes chunk = Pattern(16000, 3);
    std::thread sender([&] {
      const auto deadline = Clock::now() + 10s;
      // Three limits end the thread: the number of tries, the stop flag and the deadline. The join
      // below therefore cannot hang on this loop.
      for (int i = 0; i < 20000 && !stop && Clock::now() < deadline; ++i) {
        // Backs off above 1 MiB so that the queue stays filled without the sender spinning on a
        // full one.
        if (rtc_get_buffered_amount(pair.channelA) > 1024 * 1024) {
          std::this_thread::sleep_for(1ms);
          continue;
        }
        if (rtc_send_dataByte(pair.channelA, chunk.data(), uint32_t(chunk.size())) == 1) sent++;
      }
    });
    pair.b.waitFor([&] { return pair.b.messagesReceived.load() > 20; }, 10s);
    // Close the receiving side while messages are still pouring in.
    ASSERT_EQ(rtc_close(pair.b.pc), 0);
    pair.b.closed = true;
    // The close has to wait for a callback that is already running, since a caller may free the
    // callback's data as soon as it returns.
    EXPECT_EQ(pair.b.running.load(), 0) << "a callback still ran when the close returned";
    const int deliveredAtClose = pair.b.messagesReceived.load();
    // The sender uses A's channel, so it is stopped and joined before A is closed.
    stop = true;
    sender.join();
    EXPECT_GT(sent.load(), deliveredAtClose);  // the close came while messages were still on their way
    ASSERT_EQ(rtc_close(pair.a.pc), 0);
    pair.a.closed = true;
    // Checked once A, which kept sending, is closed too: a delivery B still had queued
    // would have come by then.
    EXPECT_EQ(pair.b.messagesReceived.load(), deliveredAtClose);
    EXPECT_EQ(pair.b.lateCallbacks.load(), 0);
    EXPECT_EQ(pair.a.lateCallbacks.load(), 0);
    // Closing a connection also ends its channels: the handle from setUp now refuses even a single
    // byte.
    EXPECT_EQ(rtc_send_dataByte(pair.channelA, chunk.data(), 1), 0);
    pair.a.pc = pair.b.pc = 0;
  }
}

namespace {
// A virtual picture: left half pure red, right half pure blue (BGRA).
int32_t FillHalves(void*, uint8_t* buffer, int32_t width, int32_t height, int32_t stride) {
  // Rows start stride bytes apart, which may be more than width * 4, so each row is located by the
  // stride and not by counting pixels. At a width of 320, columns 0 to 159 are red and 160 to 319
  // are blue.
  for (int y = 0; y < height; ++y) {
    uint8_t* row = buffer + size_t(y) * stride;
    for (int x = 0; x < width; ++x) {
      const bool left = x < width / 2;
      row[x * 4 + 0] = left ? 0 : 255;
      row[x * 4 + 1] = 0;
      row[x * 4 + 2] = left ? 255 : 0;
      row[x * 4 + 3] = 255;
    }
  }
  return 1;
}
}  // namespace

TEST(KovrVideo, VirtualSourceFramesArriveDecodedAtTheRenderer) {
  Pair pair;
  ASSERT_TRUE(pair.create());
  VirtualCaptureCallback capture{nullptr, FillHalves};
  kovr_handle source = rtc_create_virtual_source(320, 240, 15, &capture);
  ASSERT_NE(source, 0u);
  kovr_handle stream = rtc_create_stream(pair.factory, "ARDAMS");
  kovr_handle track = rtc_create_videotrack(pair.factory, source, "ARDAMSv0");
  ASSERT_EQ(rtc_add_videotrack(stream, track), 0);
  ASSERT_EQ(rtc_add_stream(pair.a.pc, stream), 0);
  ASSERT_TRUE(pair.offer(500000, 100000, 1000000));
  ASSERT_TRUE(pair.waitConnected());
  // Waits for several frames and not just the first, so the pixels checked below come from a
  // running stream.
  ASSERT_TRUE(pair.b.waitFor([&] { return pair.b.frames >= 3; }, 30s)) << "frames: " << pair.b.frames;
  {
    std::lock_guard<std::mutex> g(pair.b.lock);
    EXPECT_EQ(pair.b.frameWidth, 320);
    EXPECT_EQ(pair.b.frameHeight, 240);
    // The size is announced once, before the first frame of that size.
    ASSERT_EQ(pair.b.sizes.size(), 1u);
    EXPECT_EQ(pair.b.sizes[0], std::make_pair(320, 240));
    ASSERT_EQ(pair.b.lastFrame.size(), size_t(320 * 240 * 4));
    // Row 120, column 60, at 4 bytes a pixel is offset (38400 + 60) * 4 = 153840. Both probes lie
    // far from the colour change at column 160, where compression blends the halves. Because the
    // codec is lossy, the checks use thresholds instead of exact values.
    const uint8_t* left = &pair.b.lastFrame[(120 * 320 + 60) * 4];
    const uint8_t* right = &pair.b.lastFrame[(120 * 320 + 260) * 4];
    EXPECT_GT(left[2], 200);  // red
    EXPECT_LT(left[0], 60);
    EXPECT_GT(right[0], 200);  // blue
    EXPECT_LT(right[2], 60);
  }
  pair.close();
  EXPECT_EQ(rtc_destroy_video_source(source), 0);
  EXPECT_EQ(rtc_destroy_stream(stream), 0);
  EXPECT_EQ(pair.b.lateCallbacks.load(), 0);
}

// The engine closes a connection from inside its callbacks (a removed stream
// closes the peer): the close returns, and that callback is the last one.
TEST(KovrConnection, CloseFromInsideItsOwnCallbacks) {
  struct Case {
    const char* name;
    bool byFrame;  // from render_frame (a streaming thread) or from receive_message
  } cases[] = {{"receive_message", false}, {"render_frame", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    ASSERT_TRUE(pair.create());
    kovr_handle channel = rtc_create_datachannel(pair.a.pc, "DataChannel_1", &pair.a.dcCb, 1, KOVR_DC_PRIORITY_HIGH);
    VirtualCaptureCallback capture{nullptr, FillHalves};
    kovr_handle source = 0, stream = 0;
    if (c.byFrame) {
      source = rtc_create_virtual_source(160, 120, 30, &capture);
      stream = rtc_create_stream(pair.factory, "ARDAMS");
      rtc_add_videotrack(stream, rtc_create_videotrack(pair.factory, source, "ARDAMSv0"));
      ASSERT_EQ(rtc_add_stream(pair.a.pc, stream), 0);
    }
    // Starts at a value other than 0, so a close that was never made cannot pass for a successful
    // one.
    std::atomic<int> closeResult{1};
    std::atomic<bool> closing{false};
    auto closeHere = [&] {
      // More callbacks can come in before the connection is down. Only the first may close, as a
      // second call would replace the result with an error.
      if (closing.exchange(true)) return;
      closeResult = rtc_close(pair.b.pc);
      pair.b.closed = true;  // every callback after this one is late
    };
    // The handler is set before the offer, since callbacks can start as soon as the connection
    // stands. It refers to local variables of this pass, so both connections have to be closed
    // before the pass ends.
    if (c.byFrame)
      pair.b.onFrame = [&](const uint8_t*, int, int) { closeHere(); };
    else
      pair.b.onMessage = [&](const uint8_t*, uint32_t) { closeHere(); };
    ASSERT_TRUE(pair.offer());
    ASSERT_TRUE(pair.waitConnected());
    const Bytes m = Pattern(100, 1);
    // Fifty messages, so that others are queued behind the one whose callback closes. In the video
    // case the running source plays that part and nothing is sent.
    for (int i = 0; i < 50 && !c.byFrame; ++i) rtc_send_dataByte(channel, m.data(), uint32_t(m.size()));
    // The flag is set inside the callback after rtc_close has returned there, so a close that
    // waited for its own callback would show up here as a timeout.
    ASSERT_TRUE(pair.b.waitFor([&] { return pair.b.closed.load(); }, 20s));
    EXPECT_EQ(closeResult.load(), 0);
    // The callback that closed is the last: it returns, and nothing of B runs after it.
    EXPECT_TRUE(testsupport::waitUntil([&] { return pair.b.running.load() == 0; }, 20s));
    EXPECT_EQ(rtc_close(pair.b.pc), -1);  // already closed
    pair.b.pc = 0;
    // Checked once A, whose sends and frames were still on their way to B, is closed too.
    pair.close();
    EXPECT_EQ(pair.b.lateCallbacks.load(), 0);
    if (source) rtc_destroy_source(source);
    if (stream) rtc_destroy_stream(stream);
  }
}
