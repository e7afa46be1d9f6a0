#include "vosk/src/Server/ap_rtsp_service.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <chrono>
#include <cstring>
#include <tuple>
#include <vector>

#include "platform/mainthread/main_thread.h"
#include "vosk/include/vosk/vosk.h"
#include "vosk/src/Server/ap_crypto_manager.h"
#include "vosk/src/Server/ap_server_manager.h"
#include "vosk/src/Server/notifications.h"
#include "vosk/src/Server/plist_util.h"
#include "vosk/src/Server/system_utils.h"
#include "vosk/src/limits.h"

namespace vosk {
namespace {

HttpMessage request(const std::string& method,
                    const std::string& uri,
                    const std::string& body = "",
                    bool withCSeq = true) {
  HttpMessage m;
  std::string text = method + " " + uri + " RTSP/1.0\r\n";
  if (withCSeq)
    text += "CSeq: 7\r\n";
  if (!body.empty())
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  m.appendBytes(text + "\r\n");
  m.appendBytes(body);
  return m;
}

std::string bytes(const crypto::Key32& k) {
  return std::string(reinterpret_cast<const char*>(k.data()), k.size());
}

plist::Node parsedBody(const HttpMessage& reply) {
  auto p = plist::parse(reply.body());
  return p ? std::move(p->root) : plist::Node();
}

std::uint64_t uintAt(plist_t dict, const char* key) {
  return plist::uintValue(plist::dictItem(dict, key)).value_or(~0ull);
}

class RtspService : public ::testing::Test {
 protected:
  RtspService() : service(manager) {}
  void TearDown() override { platform::mainthread::discardPending(); }

  // The sender's side of both pair-verify steps, written from the exchange's byte layout.
  struct Sender {
    crypto::EdKeyPair ed = *crypto::EdKeyPair::generate();
    crypto::CurveKeyPair curve = *crypto::CurveKeyPair::generate();
  };
  std::optional<HttpMessage> firstStep(const Sender& s, const void* conn = nullptr) {
    return service.respond(
        request("POST", "/pair-verify",
                std::string("\x01\0\0\0", 4) + bytes(s.curve.publicKey) + bytes(s.ed.publicKey)),
        conn);
  }
  std::optional<HttpMessage> secondStep(const Sender& s,
                                        const HttpMessage& first,
                                        bool corrupt,
                                        const void* conn = nullptr) {
    crypto::Key32 receiverCurve;
    std::memcpy(receiverCurve.data(), first.body().data(), 32);
    auto secret = crypto::x25519(s.curve.privateKey, receiverCurve);
    const std::string shared = bytes(*secret);
    auto ctr = crypto::CtrStream::create(crypto::deriveKey16("Pair-Verify-AES-Key", shared),
                                         crypto::deriveKey16("Pair-Verify-AES-IV", shared));
    auto receiverSig = ctr->apply(first.body().substr(32));
    EXPECT_TRUE(crypto::edVerify(service.serverEdPublickKey(),
                                 bytes(receiverCurve) + bytes(s.curve.publicKey), *receiverSig));
    std::string sig = s.ed.sign(bytes(s.curve.publicKey) + bytes(receiverCurve));
    if (corrupt)
      sig[10] ^= 1;
    return service.respond(request("POST", "/pair-verify", std::string(4, '\0') + *ctr->apply(sig)),
                           conn);
  }
  // Both steps on the connection, as a sender does before anything else.
  void pair(const void* conn = nullptr) {
    Sender sender;
    auto first = firstStep(sender, conn);
    ASSERT_TRUE(first);
    ASSERT_TRUE(secondStep(sender, *first, false, conn));
  }

  APServerManager manager;
  APRTSPService service;
};

TEST_F(RtspService, CommonHeadersFollowTheMethod) {
  struct Case {
    const char* method;
    const char* uri;
    bool jackStatus;
    const char* contentType;
    std::string body;
  } cases[] = {
      {"RECORD", "rtsp://x/1", false, nullptr, ""},
      {"SET_PARAMETER", "rtsp://x/1", false, nullptr, ""},
      {"GET_PARAMETER", "rtsp://x/1", true, "application/octet-stream", "volume: 0.000000\r\n"},
      {"FLUSH", "rtsp://x/1", true, "application/octet-stream", ""},
      {"POST", "/feedback", true, "application/octet-stream", ""},
      {"OPTIONS", "*", true, nullptr, ""},
      {"GET", "/unknown", true, nullptr, ""},
  };
  pair();
  for (const auto& c : cases) {
    auto reply = service.respond(request(c.method, c.uri));
    ASSERT_TRUE(reply) << c.method;
    EXPECT_EQ(reply->status(), 200);
    EXPECT_EQ(reply->header("Server"), "AirTunes/220.68");
    EXPECT_EQ(reply->header("CSeq"), "7");
    EXPECT_EQ(reply->header("Audio-Jack-Status").has_value(), c.jackStatus) << c.method;
    EXPECT_EQ(reply->header("Content-Type"),
              c.contentType ? std::optional<std::string>(c.contentType) : std::nullopt)
        << c.method;
    EXPECT_EQ(reply->body(), c.body) << c.method;
    EXPECT_EQ(reply->header("Content-Length"), std::to_string(c.body.size())) << c.method;
  }
  EXPECT_EQ(service.respond(request("RECORD", "rtsp://x/1"))->header("Audio-Latency"), "3750");
  EXPECT_FALSE(service.respond(request("GET", "/info", "", false))->header("CSeq").has_value());
}

TEST_F(RtspService, PairSetupKeepsOnlyA32ByteSenderKey) {
  const std::string key(32, '\x42');
  auto reply = service.respond(request("POST", "/pair-setup", key));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body(), bytes(service.serverEdPublickKey()));
  EXPECT_EQ(bytes(service.clientEdPublicKey()), key);
  for (std::size_t n : {0u, 31u, 33u}) {
    reply = service.respond(request("POST", "/pair-setup", std::string(n, '\x07')));
    ASSERT_TRUE(reply) << n;
    EXPECT_EQ(reply->body(), bytes(service.serverEdPublickKey())) << n;
    EXPECT_EQ(bytes(service.clientEdPublicKey()), key) << n;
  }
}

TEST_F(RtspService, PairVerifyAcceptsTheRightSignatureOnly) {
  Sender sender;
  auto first = firstStep(sender);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->body().size(), 96u);
  auto second = secondStep(sender, *first, false);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body(), "");

  first = firstStep(sender);
  ASSERT_TRUE(first);
  EXPECT_FALSE(secondStep(sender, *first, true)) << "a wrong signature gets no reply";
}

// Two senders whose pair-verify steps interleave both pair, each with its own keys, and each
// SETUP of the mirroring stream takes the stream cipher from its own connection's pairing.
TEST_F(RtspService, InterleavedPairingsStayApartAndEachSetupUsesItsOwn) {
  const int a = 0, b = 0;
  Sender senderA, senderB;
  auto firstA = firstStep(senderA, &a);
  auto firstB = firstStep(senderB, &b);
  ASSERT_TRUE(firstA && firstB);
  EXPECT_NE(firstA->body().substr(0, 32), firstB->body().substr(0, 32)) << "own receiver keys";
  EXPECT_EQ(bytes(service.clientEdPublicKey(&a)), bytes(senderA.ed.publicKey));
  EXPECT_EQ(bytes(service.clientEdPublicKey(&b)), bytes(senderB.ed.publicKey));
  ASSERT_TRUE(secondStep(senderA, *firstA, false, &a));
  ASSERT_TRUE(secondStep(senderB, *firstB, false, &b));
  EXPECT_FALSE(secondStep(senderB, *firstB, false, &b)) << "one second step per first step";

  auto secretOf = [](const Sender& s, const HttpMessage& first) {
    crypto::Key32 receiverCurve;
    std::memcpy(receiverCurve.data(), first.body().data(), 32);
    return bytes(*crypto::x25519(s.curve.privateKey, receiverCurve));
  };
  auto setup = [&](const void* conn) {
    plist_t st = plist_new_dict();
    plist_dict_set_item(st, "type", plist_new_uint(110));
    plist_dict_set_item(st, "streamConnectionID", plist_new_uint(77));
    plist_t arr = plist_new_array();
    plist_array_append_item(arr, st);
    plist_t d = plist_new_dict();
    plist_dict_set_item(d, "streams", arr);
    const std::string text = plist::write(d, true);
    plist_free(d);
    return service.respond(request("SETUP", "rtsp://x/1", text), conn)->status();
  };
  for (auto [conn, sender, first] :
       {std::tuple{&a, &senderA, &*firstA}, std::tuple{&b, &senderB, &*firstB},
        std::tuple{&a, &senderA, &*firstA}}) {
    ASSERT_EQ(setup(conn), 200);
    const std::string secret = secretOf(*sender, *first);
    auto cm = service.streamKeys(conn);
    ASSERT_TRUE(cm);
    EXPECT_EQ(cm->sharedSecret(), secret);
    EXPECT_EQ(cm->videoKeyAndIV().first,
              crypto::deriveKey16("AirPlayStreamKey77", secret.substr(0, 16)));
  }
  // Each sender keeps its own stream keys whoever set up last.
  EXPECT_EQ(service.streamKeys(&b)->sharedSecret(), secretOf(senderB, *firstB));
  EXPECT_NE(service.streamKeys(&a), service.streamKeys(&b));
  // A new first step on one connection starts its pairing over and leaves the other's.
  ASSERT_TRUE(firstStep(senderA, &a));
  EXPECT_EQ(setup(&a), 470);
  EXPECT_EQ(setup(&b), 200);
}

TEST_F(RtspService, RefusedPairVerifyBodiesWriteNoBytes) {
  APRTSPService fresh(manager);
  auto conn = fresh.attachDetachedConnection();
  auto post = [&](const std::string& body) {
    fresh.feed(conn, "POST /pair-verify RTSP/1.0\r\nCSeq: 1\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body);
    return conn->takeWritten();
  };
  EXPECT_EQ(post(std::string(68, '\0')), "") << "second step without a first";
  EXPECT_EQ(post("\x01" + std::string(66, 'a')), "") << "67 bytes";
  EXPECT_EQ(post(std::string(1, '\x01') + std::string(67, '\0')), "")
      << "a low-order sender key gives no shared secret";
  EXPECT_TRUE(conn->isOpen());
  fresh.feed(conn, "GET /info RTSP/1.0\r\n\r\n");
  EXPECT_EQ(conn->takeWritten().rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
}

TEST_F(RtspService, SetupAnswersByStreamType) {
  pair();
  auto setup = [&](plist_t body, bool binary) {
    const std::string text = plist::write(body, binary);
    plist_free(body);
    auto reply = service.respond(request("SETUP", "rtsp://127.0.0.1/1", text));
    EXPECT_EQ(reply->header("Content-Type"), "application/x-apple-binary-plist");
    return *reply;
  };
  auto streams = [](std::uint64_t type, std::uint64_t id) {
    plist_t s = plist_new_dict();
    plist_dict_set_item(s, "type", plist_new_uint(type));
    plist_dict_set_item(s, "streamConnectionID", plist_new_uint(id));
    plist_t a = plist_new_array();
    plist_array_append_item(a, s);
    plist_t d = plist_new_dict();
    plist_dict_set_item(d, "streams", a);
    return d;
  };

  auto reply = setup(streams(96, 5), true);
  auto root = parsedBody(reply);
  plist_t s0 = plist::arrayItem(plist::dictItem(root.get(), "streams"), 0);
  EXPECT_EQ(uintAt(s0, "type"), 96u);
  EXPECT_EQ(uintAt(s0, "dataPort"), 58600u);
  EXPECT_EQ(uintAt(s0, "controlPort"), 58400u);
  ASSERT_TRUE(service.streamKeys());
  EXPECT_EQ(service.streamKeys()->videostreamID(), 5u);

  plist_t with = streams(110, 1234567890123ull);
  plist_dict_set_item(with, "ekey", plist_new_data("k", 1));
  plist_dict_set_item(with, "eiv", plist_new_data("iv", 2));
  reply = setup(with, false);
  EXPECT_EQ(reply.body().compare(0, 5, "<?xml"), 0) << "answered in the request's format";
  root = parsedBody(reply);
  s0 = plist::arrayItem(plist::dictItem(root.get(), "streams"), 0);
  EXPECT_EQ(uintAt(s0, "type"), 110u);
  // The stream's own data port, not the service's.
  EXPECT_NE(uintAt(s0, "dataPort"), 0u);
  EXPECT_NE(uintAt(s0, "dataPort"), manager.mirroringPort());
  EXPECT_EQ(uintAt(s0, "dataPort"), manager.setMirroringStreamOpen(nullptr, true));
  EXPECT_EQ(uintAt(root.get(), "eventPort"), service.connectedPort());
  auto cm = service.streamKeys();
  EXPECT_EQ(cm->videostreamID(), 1234567890123ull);
  EXPECT_EQ(cm->clientRSAKey(), "k");
  EXPECT_EQ(cm->clientRSAIV(), "iv");
  EXPECT_TRUE(cm->hasVideoCryptor());

  // No stream type (no body, a raw body, a null-like first stream): the timing answer.
  plist_t timing = plist_new_dict();
  plist_dict_set_item(timing, "timingPort", plist_new_uint(6002));
  root = parsedBody(setup(timing, true));
  EXPECT_EQ(uintAt(root.get(), "timingPort"), 6002u);
  EXPECT_EQ(uintAt(root.get(), "eventPort"), service.connectedPort());
  for (const std::string& raw :
       {std::string(), std::string("not a plist"), std::string("bplist00")}) {
    auto r = service.respond(request("SETUP", "rtsp://127.0.0.1/1", raw));
    auto body = parsedBody(*r);
    EXPECT_EQ(uintAt(body.get(), "timingPort"), 0u) << raw;
  }
}

TEST_F(RtspService, InfoAnnouncesTheDisplayAndTheSigningKey) {
  manager.setServerName("Desk");
  manager.setQuality(1280, 720);
  auto reply = service.respond(request("GET", "/info"));
  auto root = parsedBody(*reply);
  ASSERT_TRUE(root);
  EXPECT_EQ(plist_dict_get_size(root.get()), 15u);
  EXPECT_EQ(uintAt(root.get(), "features"), 0x507FFFF7u);
  EXPECT_EQ(plist::dataOrStringValue(plist::dictItem(root.get(), "name")), "Desk");
  EXPECT_EQ(plist::dataOrStringValue(plist::dictItem(root.get(), "deviceID")),
            SystemUtils::getMacAddressWithoutColons());
  plist_t display = plist::arrayItem(plist::dictItem(root.get(), "displays"), 0);
  EXPECT_EQ(uintAt(display, "width"), 1280u);
  EXPECT_EQ(uintAt(display, "heightPixels"), 720u);
  // The key text in the capabilities is the key that signs the pairing.
  const auto pk = plist::dataOrStringValue(plist::dictItem(root.get(), "pk"));
  EXPECT_EQ(pk, APServerManager::binaryToHexString(service.serverEdPublickKey().data(), 32));
}

TEST_F(RtspService, TeardownOfTheMirroringStreamIsAnnounced) {
  int seen = 0;
  const void* about = &seen;
  auto id = notifications::addObserver(APConnectionTeardownNotification, [&](const void* object) {
    ++seen;
    about = object;
  });
  pair();
  auto teardown = [&](std::uint64_t type) {
    plist_t s = plist_new_dict();
    plist_dict_set_item(s, "type", plist_new_uint(type));
    plist_t a = plist_new_array();
    plist_array_append_item(a, s);
    plist_t d = plist_new_dict();
    plist_dict_set_item(d, "streams", a);
    const std::string text = plist::write(d, true);
    plist_free(d);
    return service.respond(request("TEARDOWN", "rtsp://x/1", text));
  };
  EXPECT_EQ(teardown(96)->status(), 200);
  EXPECT_EQ(service.respond(request("TEARDOWN", "rtsp://x/1"))->status(), 200);
  teardown(110);  // no stream of this connection to end
  platform::mainthread::runPending();
  EXPECT_EQ(seen, 0);
  plist_t s = plist_new_dict();
  plist_dict_set_item(s, "type", plist_new_uint(110));
  plist_t a = plist_new_array();
  plist_array_append_item(a, s);
  plist_t d = plist_new_dict();
  plist_dict_set_item(d, "streams", a);
  const std::string text = plist::write(d, true);
  plist_free(d);
  ASSERT_EQ(service.respond(request("SETUP", "rtsp://x/1", text))->status(), 200);
  teardown(110);
  EXPECT_EQ(seen, 0) << "posted, not run inside the request";
  platform::mainthread::runPending();
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(about, nullptr) << "the connection whose stream ended";
  notifications::removeObserver(id);
}

// Only the pairing steps and the capability list are answered before a connection has paired:
// an unpaired sender replaces no stream keys, records, tears down or streams nothing, and a
// pairing begun on one connection cannot be finished on another.
TEST_F(RtspService, CommandsOfAnUnpairedConnectionAreRefused) {
  int a = 0, b = 0;  // two control connections
  auto setup = [&](const void* conn, std::uint64_t type) {
    plist_t s = plist_new_dict();
    plist_dict_set_item(s, "type", plist_new_uint(type));
    plist_t arr = plist_new_array();
    plist_array_append_item(arr, s);
    plist_t d = plist_new_dict();
    plist_dict_set_item(d, "streams", arr);
    plist_dict_set_item(d, "ekey", plist_new_data("stranger", 8));
    plist_dict_set_item(d, "eiv", plist_new_data("iv", 2));
    const std::string text = plist::write(d, true);
    plist_free(d);
    return service.respond(request("SETUP", "rtsp://x/1", text), conn);
  };
  int teardowns = 0;
  auto id = notifications::addObserver(APConnectionTeardownNotification,
                                       [&](const void*) { ++teardowns; });
  for (const char* method : {"RECORD", "TEARDOWN", "FLUSH", "GET_PARAMETER", "SET_PARAMETER"}) {
    auto reply = service.respond(request(method, "rtsp://x/1"), &a);
    ASSERT_TRUE(reply) << method;
    EXPECT_EQ(reply->status(), 470) << method;
    EXPECT_EQ(reply->header("CSeq"), "7") << method;
  }
  EXPECT_EQ(setup(&a, 110)->status(), 470);
  EXPECT_FALSE(service.streamKeys(&a));
  EXPECT_FALSE(manager.mirroringStreamOpen());
  EXPECT_EQ(service.respond(request("GET", "/info"), &a)->status(), 200);
  EXPECT_EQ(service.respond(request("POST", "/pair-setup", std::string(32, 'k')), &a)->status(),
            200);

  // A's first step, then B trying to finish it: no reply, and B stays unpaired.
  Sender sender;
  auto first = firstStep(sender, &a);
  ASSERT_TRUE(first);
  EXPECT_FALSE(secondStep(sender, *first, false, &b));
  EXPECT_EQ(setup(&b, 110)->status(), 470);

  pair(&a);
  EXPECT_EQ(setup(&a, 110)->status(), 200);
  EXPECT_TRUE(manager.mirroringStreamOpen());
  EXPECT_EQ(service.streamKeys(&a)->clientRSAKey(), "stranger");
  EXPECT_EQ(setup(&b, 110)->status(), 470) << "A's pairing is not B's";
  EXPECT_EQ(service.respond(request("TEARDOWN", "rtsp://x/1"), &b)->status(), 470);
  platform::mainthread::runPending();
  EXPECT_EQ(teardowns, 0);
  EXPECT_TRUE(manager.mirroringStreamOpen());
  plist_t s = plist_new_dict();
  plist_dict_set_item(s, "type", plist_new_uint(110));
  plist_t arr = plist_new_array();
  plist_array_append_item(arr, s);
  plist_t d = plist_new_dict();
  plist_dict_set_item(d, "streams", arr);
  const std::string text = plist::write(d, true);
  plist_free(d);
  EXPECT_EQ(service.respond(request("TEARDOWN", "rtsp://x/1", text), &a)->status(), 200);
  EXPECT_FALSE(manager.mirroringStreamOpen());
  platform::mainthread::runPending();
  EXPECT_EQ(teardowns, 1);
  notifications::removeObserver(id);
}

// A second sender on the same machine, paired on its own connection, neither replaces the
// first sender's stream keys nor ends its stream; each TEARDOWN ends only its own stream.
TEST_F(RtspService, ASecondSenderNeitherTakesOverNorEndsTheFirstsStream) {
  int a = 0, b = 0;
  int teardowns = 0;
  std::vector<const void*> ended;
  auto id = notifications::addObserver(APConnectionTeardownNotification, [&](const void* object) {
    ++teardowns;
    ended.push_back(object);
  });
  auto command = [&](const char* method, const void* conn, std::uint64_t type, const char* ekey) {
    plist_t s = plist_new_dict();
    plist_dict_set_item(s, "type", plist_new_uint(type));
    plist_dict_set_item(s, "streamConnectionID", plist_new_uint(ekey ? ekey[0] : 1));
    plist_t arr = plist_new_array();
    plist_array_append_item(arr, s);
    plist_t d = plist_new_dict();
    plist_dict_set_item(d, "streams", arr);
    if (ekey) {
      plist_dict_set_item(d, "ekey", plist_new_data(ekey, std::strlen(ekey)));
      plist_dict_set_item(d, "eiv", plist_new_data("iv", 2));
    }
    const std::string text = plist::write(d, true);
    plist_free(d);
    return service.respond(request(method, "rtsp://x/1", text), conn)->status();
  };
  pair(&a);
  pair(&b);
  ASSERT_EQ(command("SETUP", &a, 110, "A-key"), 200);
  EXPECT_EQ(command("TEARDOWN", &b, 110, nullptr), 200);
  platform::mainthread::runPending();
  EXPECT_EQ(teardowns, 0) << "B has no stream to end";
  EXPECT_TRUE(manager.mirroringStreamOpen(&a));
  ASSERT_EQ(command("SETUP", &b, 110, "B-key"), 200);
  EXPECT_EQ(service.streamKeys(&a)->clientRSAKey(), "A-key");
  EXPECT_EQ(service.streamKeys(&a)->videostreamID(), static_cast<std::uint64_t>('A'));
  EXPECT_EQ(service.streamKeys(&b)->clientRSAKey(), "B-key");
  EXPECT_EQ(command("TEARDOWN", &b, 110, nullptr), 200);
  platform::mainthread::runPending();
  EXPECT_EQ(teardowns, 1);
  EXPECT_EQ(ended, std::vector<const void*>{&b}) << "the notice names B's connection";
  EXPECT_FALSE(manager.mirroringStreamOpen(&b));
  EXPECT_TRUE(manager.mirroringStreamOpen(&a));
  EXPECT_EQ(service.streamKeys(&a)->clientRSAKey(), "A-key");
  // At the connection cap a sender keeps its place once its stream carries data; a connection
  // yet to send its first request goes first, then one yet to pair, then one that paired and
  // never streamed.
  auto paired = service.attachDetachedConnection();
  EXPECT_EQ(service.dropRankAtCap(*paired), 4) << "nothing sent: its first request on its way";
  service.feed(paired, "GET /info RTSP/1.0\r\nCSeq: 1\r\n\r\n");
  EXPECT_EQ(service.dropRankAtCap(*paired), 2) << "not paired";
  pair(paired.get());
  EXPECT_EQ(service.dropRankAtCap(*paired), 1) << "paired, no stream";
  ASSERT_EQ(command("SETUP", paired.get(), 110, "P-key"), 200);
  EXPECT_EQ(service.dropRankAtCap(*paired), 1) << "a stream set up, nothing streamed";
  const int data = 0;
  ASSERT_TRUE(
      manager.admitMirrorConnection(&data, manager.setMirroringStreamOpen(paired.get(), true)));
  EXPECT_EQ(service.dropRankAtCap(*paired), 0) << "streaming";
  // A request on its way goes before them all once the connection's requests have taken longer
  // than a sender's do, a header before a body; until then it keeps its place.
  const auto before = std::chrono::steady_clock::now();
  auto trickling = service.attachDetachedConnection();
  service.feed(trickling, "GET /info RTSP/1.0\r\nCSe");
  EXPECT_EQ(service.dropRankAtCap(*trickling), 4) << "a header under way";
  EXPECT_GT(service.dueAtCap(*trickling),
            before + std::chrono::milliseconds(limits().requestGraceMs))
      << "a header keeps its place for what a request takes";
  auto posting = service.attachDetachedConnection();
  service.feed(posting, "POST /feedback RTSP/1.0\r\nContent-Length: 4\r\n\r\nab");
  EXPECT_EQ(service.dropRankAtCap(*posting), 3) << "a body under way";
  const auto bodyDue = service.dueAtCap(*posting);
  EXPECT_GT(bodyDue, before + std::chrono::milliseconds(limits().requestGraceMs))
      << "a body keeps its place for what a request takes";
  // A request begun in the read that ended the one before stays on the same clock: chaining
  // them gives no new time.
  auto chaining = service.attachDetachedConnection();
  service.feed(chaining, "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\nO");
  const auto due = service.dueAtCap(*chaining);
  EXPECT_EQ(service.dropRankAtCap(*chaining), 4);
  service.feed(chaining, "PTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\nO");
  EXPECT_EQ(service.dueAtCap(*chaining), due) << "a chained header on a clock of its own";
  service.feed(posting, "cdPOST /feedback RTSP/1.0\r\nContent-Length: 4\r\n\r\nab");
  EXPECT_EQ(service.dropRankAtCap(*posting), 3);
  EXPECT_EQ(service.dueAtCap(*posting), bodyDue) << "a chained body on a clock of its own";
  // Between whole requests a connection is no longer on its way and goes as an idle one.
  service.feed(chaining, "PTIONS * RTSP/1.0\r\nCSeq: 3\r\n\r\n");
  EXPECT_EQ(service.dropRankAtCap(*chaining), 2);
  // A data connection on A's data port goes to A's stream; a new pairing of A ends that stream.
  EXPECT_TRUE(manager.admitMirrorConnection(&teardowns, manager.setMirroringStreamOpen(&a, true)));
  Sender again;
  ASSERT_TRUE(firstStep(again, &a));
  EXPECT_FALSE(manager.mirroringStreamOpen(&a));
  notifications::removeObserver(id);
}

}  // namespace
}  // namespace vosk
