#include "vosk/src/Server/ap_mirroring_service.h"

#include <gtest/gtest.h>

#include "vosk/src/Server/ap_server_manager.h"
#include "vosk/src/limits.h"
#include "vosk/tests/vosk_test_support.h"

namespace vosk {
namespace {

using M = APServerManager;

std::string packet(std::uint32_t length, char fill = 'p') {
  std::string h(128, '\0');
  for (int i = 0; i < 4; ++i)
    h[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return h + std::string(length, fill);
}

class MirroringStream : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = limits();
    manager.setScheduler(&scheduler);
    manager.setAirPlayState(M::kStarting);
    manager.setAirPlayState(M::kPublished);
    // The mark is only taken while the service runs.
    ASSERT_TRUE(service.start(nullptr));
    // As a paired control connection's SETUP of the mirroring stream does.
    port = manager.setMirroringStreamOpen(&controlConnection, true);
    ASSERT_NE(port, 0u);
  }
  // A data connection that came in on the stream's data port.
  std::shared_ptr<AsyncSocket> dataConnection() { return service.attachDetachedConnection(port); }
  void TearDown() override {
    service.stopService();
    limits() = saved;
    platform::mainthread::discardPending();
  }
  Limits saved;
  testing::ManualScheduler scheduler;
  APServerManager manager;
  APMirroringService& service = manager.mirroringServer();
  int controlConnection = 0;
  std::uint16_t port = 0;
};

TEST_F(MirroringStream, PacketsAreConsumedWhateverTheirSegments) {
  auto conn = dataConnection();
  // A zero-length packet followed directly by the next header, two packets in one segment, a
  // payload split in three.
  const std::string stream = packet(0) + packet(5) + packet(300, 'x') + packet(0);
  service.feed(conn, stream.substr(0, 100));
  EXPECT_EQ(manager.airPlayState(), M::kPublished) << "no header complete yet";
  service.feed(conn, stream.substr(100, 200));
  EXPECT_EQ(manager.airPlayState(), M::kConnected);
  service.feed(conn, stream.substr(300, 250));
  service.feed(conn, stream.substr(550));
  EXPECT_EQ(service.packetsRead(), 4u);
  EXPECT_TRUE(conn->isOpen());
  EXPECT_EQ(conn->takeWritten(), "") << "the service never answers";
}

TEST_F(MirroringStream, OnlyTheLastCloseDisconnects) {
  auto delegate = std::make_shared<testing::RecordingDelegate>();
  manager.setDelegate(delegate);
  auto a = dataConnection();
  // Another sender's stream: a stream takes one data connection.
  int otherControl = 0;
  auto b = service.attachDetachedConnection(manager.setMirroringStreamOpen(&otherControl, true));
  service.feed(a, packet(3));
  service.feed(b, packet(0));
  EXPECT_EQ(manager.airPlayState(), M::kConnected);
  service.socketDidDisconnect(*a, "");
  EXPECT_EQ(manager.airPlayState(), M::kConnected);
  service.socketDidDisconnect(*b, "");
  EXPECT_EQ(manager.airPlayState(), M::kWaitingForConnection);
  platform::mainthread::runUntilIdle();
  using Op = APServerManagerDelegate::Op;
  EXPECT_EQ(delegate->take(), (std::vector<Op>{Op::clientDidConnected, Op::clientDisConnected,
                                               Op::waitForConnection}));

  // The mark is clear again: the next sender's first header connects anew.
  int nextControl = 0;
  auto c = service.attachDetachedConnection(manager.setMirroringStreamOpen(&nextControl, true));
  service.feed(c, packet(0));
  EXPECT_EQ(manager.airPlayState(), M::kConnected);
}

TEST_F(MirroringStream, APayloadAboveTheBoundClosesTheConnection) {
  limits().maxPayloadBytes = 1000;
  auto ok = dataConnection();
  service.feed(ok, packet(1000));
  EXPECT_TRUE(ok->isOpen());
  int otherControl = 0;
  auto bad = service.attachDetachedConnection(manager.setMirroringStreamOpen(&otherControl, true));
  service.feed(bad, packet(1001).substr(0, 128));
  EXPECT_FALSE(bad->isOpen());
  EXPECT_EQ(service.connectionCount(), 1u);
  EXPECT_EQ(manager.airPlayState(), M::kConnected) << "the other sender still streams";
}

TEST_F(MirroringStream, DataWithoutAStreamSetUpIsRefused) {
  manager.setMirroringStreamOpen(&controlConnection, false);  // torn down, or never set up
  auto conn = dataConnection();
  service.feed(conn, packet(5));
  EXPECT_FALSE(conn->isOpen());
  EXPECT_EQ(service.packetsRead(), 0u);
  EXPECT_EQ(manager.airPlayState(), M::kPublished);
  port = manager.setMirroringStreamOpen(&controlConnection, true);
  auto next = dataConnection();
  service.feed(next, packet(5));
  EXPECT_TRUE(next->isOpen());
  EXPECT_EQ(manager.airPlayState(), M::kConnected);
}

// A data connection belongs to the stream whose data port it came in on: one on the service's
// own port or any other port belongs to none and is refused, whoever's stream is open (every
// local process is 127.0.0.1, so the address tells nothing). Once admitted it stays bound to
// its stream and is refused once that stream alone ends.
TEST_F(MirroringStream, DataConnectionsAreBoundToTheStreamOfTheirPort) {
  for (std::uint16_t elsewhere :
       {std::uint16_t(0), service.connectedPort(), std::uint16_t(port + 1)}) {
    SCOPED_TRACE(elsewhere);
    auto stranger = service.attachDetachedConnection(elsewhere);
    service.feed(stranger, packet(5));
    EXPECT_FALSE(stranger->isOpen());
  }
  EXPECT_EQ(service.packetsRead(), 0u);
  EXPECT_EQ(manager.airPlayState(), M::kPublished);

  manager.setMirroringStreamOpen(&controlConnection, false);
  int a = 0, b = 0, dataA = 0, dataB = 0;
  const std::uint16_t portA = manager.setMirroringStreamOpen(&a, true);
  const std::uint16_t portB = manager.setMirroringStreamOpen(&b, true);
  EXPECT_NE(portA, portB);
  EXPECT_EQ(manager.setMirroringStreamOpen(&a, true), portA) << "an open stream keeps its port";
  EXPECT_FALSE(manager.mirroringStreamStreamed(&a));
  EXPECT_TRUE(manager.admitMirrorConnection(&dataA, portA));
  EXPECT_TRUE(manager.mirroringStreamStreamed(&a));
  EXPECT_FALSE(manager.mirroringStreamStreamed(&b));
  // A's stream ends: B's data connection keeps flowing, A's is cut, and A's port admits no one.
  manager.setMirroringStreamOpen(&a, false);
  EXPECT_TRUE(manager.admitMirrorConnection(&dataB, portB));
  EXPECT_FALSE(manager.admitMirrorConnection(&dataA, portA)) << "its stream ended";
  int late = 0;
  EXPECT_FALSE(manager.admitMirrorConnection(&late, portA));
  manager.setMirroringStreamOpen(&b, false);
  EXPECT_FALSE(manager.admitMirrorConnection(&dataB, portB));

  // Through the service: data keeps flowing while its stream is open and is cut when it ends.
  port = manager.setMirroringStreamOpen(&controlConnection, true);
  auto conn = dataConnection();
  service.feed(conn, packet(1));
  EXPECT_TRUE(conn->isOpen());
  manager.setMirroringStreamOpen(&b, true);  // another sender's stream opens
  manager.setMirroringStreamOpen(&controlConnection, false);
  service.feed(conn, packet(1));
  EXPECT_FALSE(conn->isOpen()) << "its own stream was torn down";
}

// A stream's data port takes one data connection, from the address of the control connection
// that set the stream up (it used to take anyone while the stream was open); a refused one
// changes no state.
TEST_F(MirroringStream, AStreamsDataPortTakesOneConnectionFromItsSendersAddress) {
  auto first = dataConnection();
  auto second = dataConnection();
  EXPECT_TRUE(first->isOpen());
  EXPECT_FALSE(second->isOpen()) << "a second data connection for the stream";
  EXPECT_EQ(service.connectionCount(), 1u);
  service.feed(first, packet(1));
  EXPECT_EQ(service.packetsRead(), 1u);
  EXPECT_EQ(manager.airPlayState(), M::kConnected);

  int sender = 0;
  const std::uint16_t senderPort = manager.setMirroringStreamOpen(&sender, true, "127.0.0.1");
  const struct {
    const char* what;
    std::uint16_t port;
    std::string peer;
    bool taken;
    bool ofAStream;
    const char* why;
  } cases[] = {
      {"from another address", senderPort, "127.0.0.2", false, false, "another address"},
      {"from the sender's address", senderPort, "127.0.0.1", true, true, ""},
      {"a second one from that address", senderPort, "127.0.0.1", false, false, "second"},
      {"on the published port", service.connectedPort(), "127.0.0.1", true, false, ""},
  };
  int connections[4] = {};
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    EXPECT_EQ(manager.claimMirrorConnection(&connections[i], c.port, c.peer, &why), c.taken);
    EXPECT_EQ(manager.mirrorConnectionOfAStream(&connections[i]), c.ofAStream);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    ++i;
  }
  // The last close of a stream's data connection disconnects; the refused one never counted.
  service.socketDidDisconnect(*first, "");
  EXPECT_EQ(manager.airPlayState(), M::kWaitingForConnection);
}

// At the cap a connection that belongs to no stream goes first, and a stream's data connection
// is never dropped for one; every connection has the header time-out for its first header.
TEST_F(MirroringStream, ConnectionsOfNoStreamGoFirstAtTheCap) {
  auto stranger = service.attachDetachedConnection(service.connectedPort());
  auto data = dataConnection();
  EXPECT_EQ(service.dropRankAtCap(*stranger), 1);
  EXPECT_EQ(service.dropRankAtCap(*data), 0);
  service.feed(data, packet(300).substr(0, 200));  // a payload on its way
  EXPECT_EQ(service.dropRankAtCap(*data), 0);
  limits().headerTimeoutMs = 1234;
  EXPECT_EQ(service.firstReadTimeoutMs(*stranger), 1234);
  // Its stream ended: the connection belongs to none any more.
  manager.setMirroringStreamOpen(&controlConnection, false);
  EXPECT_EQ(service.dropRankAtCap(*data), 1);
}

TEST_F(MirroringStream, ALargePayloadIsDiscardedPieceByPiece) {
  const std::size_t big = 3 * APMirroringService::kDiscardChunk + 17;
  auto conn = dataConnection();
  const std::string stream = packet(static_cast<std::uint32_t>(big), 'z') + packet(2);
  for (std::size_t at = 0; at < stream.size(); at += 50000)
    service.feed(conn, stream.substr(at, 50000));
  EXPECT_EQ(service.packetsRead(), 2u);
  EXPECT_TRUE(conn->isOpen());
}

// The stream's place is freed by the close of the connection that holds it and of no other: not
// by a refused one's, nor by that of a connection left over from an earlier stream of the same
// control connection, which the new stream's data connection would otherwise share its port
// with.
TEST_F(MirroringStream, OnlyTheCloseOfItsOwnDataConnectionFreesAStreamsPlace) {
  auto old = dataConnection();
  service.feed(old, packet(0));
  ASSERT_TRUE(old->isOpen());
  auto refused = dataConnection();
  ASSERT_FALSE(refused->isOpen());
  service.socketDidDisconnect(*refused, "");
  EXPECT_FALSE(dataConnection()->isOpen()) << "the refused one's close freed the place";

  // Torn down and set up again by the same control connection, while the old one stays open.
  manager.setMirroringStreamOpen(&controlConnection, false);
  port = manager.setMirroringStreamOpen(&controlConnection, true);
  auto current = dataConnection();
  ASSERT_TRUE(current->isOpen());
  service.socketDidDisconnect(*old, "");
  EXPECT_FALSE(dataConnection()->isOpen()) << "the old stream's connection freed the new's place";
  service.feed(current, packet(1));
  EXPECT_TRUE(current->isOpen());

  // Its own close frees it: the next connection streams.
  service.socketDidDisconnect(*current, "");
  auto next = dataConnection();
  service.feed(next, packet(0));
  EXPECT_TRUE(next->isOpen());
  EXPECT_EQ(manager.airPlayState(), M::kConnected);
}

}  // namespace
}  // namespace vosk
