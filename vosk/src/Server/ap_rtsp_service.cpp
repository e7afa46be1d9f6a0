#include "vosk/src/Server/ap_rtsp_service.h"

#include <plist/plist.h>

#include <cstring>
#include <ctime>

#include "vosk/include/vosk/vosk.h"
#include "vosk/src/Server/ap_crypto_manager.h"
#include "vosk/src/Server/ap_mirroring_service.h"
#include "vosk/src/Server/ap_server_manager.h"
#include "vosk/src/Server/notifications.h"
#include "vosk/src/Server/plist_util.h"
#include "vosk/src/Server/system_utils.h"
#include "vosk/src/limits.h"
#include "vosk/src/log.h"

namespace vosk {
namespace {

constexpr const char* kSourceVersion = "220.68";
constexpr const char* kModel = "AppleTV3,2";
constexpr std::uint64_t kFeatures = 0x507FFFF7;
constexpr const char* kPairingId = "b08f5a79-db29-4384-b456-a4784d9e6055";
constexpr const char* kDisplayId = "e5f7a68d-7b0f-4305-984b-974f677a150b";
constexpr const char* kPlistType = "application/x-apple-binary-plist";
constexpr const char* kOctetStream = "application/octet-stream";
// Stream keys of the sender never reach a log line.
constexpr const char* kSecretKeys = "ekey,eiv";

bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string dateText() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf) + " GMT";
}

crypto::Key32 key32At(const std::string& body, std::size_t offset) {
  crypto::Key32 k{};
  std::memcpy(k.data(), body.data() + offset, k.size());
  return k;
}

std::string bytesOf(const crypto::Key32& k) {
  return std::string(reinterpret_cast<const char*>(k.data()), k.size());
}

// The first element of the "<key>" values of "streams": streams[0].<key>.
plist_t firstStreamValue(plist_t root, const char* key) {
  return plist::dictItem(plist::arrayItem(plist::dictItem(root, "streams"), 0), key);
}

plist_t dict(std::initializer_list<std::pair<const char*, plist_t>> items) {
  plist_t d = plist_new_dict();
  for (const auto& [k, v] : items)
    plist_dict_set_item(d, k, v);
  return d;
}

plist_t array1(plist_t item) {
  plist_t a = plist_new_array();
  plist_array_append_item(a, item);
  return a;
}

}  // namespace

APRTSPService::APRTSPService(APServerManager& owner) : HTTPServer(0), owner_(owner) {
  if (auto keys = crypto::EdKeyPair::generate()) {
    serverEd_ = *keys;
    keysValid_ = true;
  }
}

APRTSPService::~APRTSPService() {
  // The poll thread calls into this object: end it before the members go.
  stop();
}

std::shared_ptr<const APCryptoManager> APRTSPService::streamKeys(const void* connection) const {
  std::lock_guard<std::mutex> lock(pairingMu_);
  auto it = pairings_.find(connection);
  return it == pairings_.end() ? nullptr : it->second.stream;
}

crypto::Key32 APRTSPService::clientEdPublicKey(const void* connection) const {
  std::lock_guard<std::mutex> lock(pairingMu_);
  auto it = pairings_.find(connection);
  return it == pairings_.end() ? crypto::Key32{} : it->second.clientEdPublicKey;
}

int APRTSPService::dropRankAtCap(const AsyncSocket& sock) const {
  bool paired = false;
  {
    std::lock_guard<std::mutex> lock(pairingMu_);
    auto it = pairings_.find(&sock);
    paired = it != pairings_.end() && it->second.paired;
  }
  // A sender whose stream carries data keeps its place.
  if (paired && owner_.mirroringStreamStreamed(&sock))
    return 0;
  // A request on its way longer than requests take goes first, a header (or a first request
  // not begun yet) before a body, whose header came whole: else a crowd that keeps requests on
  // their way would hold every place, each of its requests ended in time and the next one begun
  // with it. Then one that has not paired, then one that paired and never streamed: else a
  // crowd that pairs would lock every new sender out, while a sender that paired is not dropped
  // for a crowd that does not.
  if (sock.midRead() || sock.completedReads() == 0)
    return sock.pendingReadTag() == kHeaderTag ? 4 : 3;
  return paired ? 1 : 2;
}

std::chrono::steady_clock::time_point APRTSPService::dueAtCap(const AsyncSocket& sock) const {
  // A request on its way keeps its place for what a sender's requests take, over the whole
  // connection.
  if (!sock.midRead() && sock.completedReads() != 0)
    return {};
  return unfinishedGraceEnds(sock, std::chrono::milliseconds(limits().requestGraceMs));
}

void APRTSPService::didReceiveHTTPRequest(AsyncSocket& sock, const HttpMessage& request) {
  HTTPServer::didReceiveHTTPRequest(sock, request);
  {
    std::lock_guard<std::mutex> lock(pairingMu_);
    peers_.try_emplace(&sock, sock.connectedHost());
  }
  if (auto reply = respond(request, &sock))
    sock.writeData(reply->serialize(), -1, kReplyTag);
}

void APRTSPService::socketDidDisconnect(AsyncSocket& sock, const std::string& error) {
  HTTPServer::socketDidDisconnect(sock, error);
  {
    std::lock_guard<std::mutex> lock(pairingMu_);
    pairings_.erase(&sock);
    peers_.erase(&sock);
  }
  owner_.setMirroringStreamOpen(&sock, false);
}

std::optional<HttpMessage> APRTSPService::respond(const HttpMessage& request,
                                                  const void* connection) {
  const std::string& method = request.method();
  const std::string& uri = request.uri();
  const std::string cseq = request.header("CSeq").value_or("");
  auto parsed = plist::parse(request.body());
  plist_t body = parsed ? parsed->root.get() : nullptr;
  if (logEnabled()) {
    std::string headers;
    for (const auto& [k, v] : request.headers())
      headers += k + ": " + v + "; ";
    log("<<< RTSP Request: [method: %s] [uri: %s]\n[header: %s]\n[body: %s]", method.c_str(),
        uri.c_str(), headers.c_str(),
        body ? plist::describe(body, kSecretKeys).c_str() : "Empty or Raw Data");
  }

  HttpMessage reply = HttpMessage::response(200, "RTSP/1.0");
  reply.setHeader("Date", dateText());
  reply.setHeader("Server", std::string("AirTunes/") + kSourceVersion);
  if (!cseq.empty())
    reply.setHeader("CSeq", cseq);
  if (method != "RECORD" && method != "SET_PARAMETER")
    reply.setHeader("Audio-Jack-Status", "connected");

  std::string replyBody;
  const char* contentType = nullptr;
  const bool pairing =
      method == "POST" && (startsWith(uri, "/pair-setup") || startsWith(uri, "/pair-verify"));
  const bool information = method == "GET" && startsWith(uri, "/info");
  bool paired = false;
  {
    std::lock_guard<std::mutex> lock(pairingMu_);
    auto it = pairings_.find(connection);
    paired = it != pairings_.end() && it->second.paired;
  }
  const auto refusal = [&](int status) {
    HttpMessage r = HttpMessage::response(status, "RTSP/1.0");
    r.setHeader("Date", dateText());
    r.setHeader("Server", std::string("AirTunes/") + kSourceVersion);
    if (!cseq.empty())
      r.setHeader("CSeq", cseq);
    r.setHeader("Content-Length", "0");
    return r;
  };
  if (!pairing && !information && !paired) {
    // A sender that has not paired on this connection sets up, records and tears down nothing.
    log("%s %s refused: the connection has not paired", method.c_str(), uri.c_str());
    return refusal(470);
  }
  if (method == "POST" && startsWith(uri, "/pair-setup")) {
    if (request.body().size() == 32) {
      std::lock_guard<std::mutex> lock(pairingMu_);
      pairings_[connection].clientEdPublicKey = key32At(request.body(), 0);
    }
    replyBody = bytesOf(serverEd_.publicKey);
  } else if (method == "POST" && startsWith(uri, "/pair-verify")) {
    auto verified = pairVerify(request.body(), connection);
    if (!verified)
      return std::nullopt;
    replyBody = *verified;
  } else if (method == "SETUP") {
    auto type = plist::uintValue(firstStreamValue(body, "type"));
    // This sender's own keys: another sender's SETUP never replaces them.
    std::shared_ptr<APCryptoManager> stream;
    {
      std::lock_guard<std::mutex> lock(pairingMu_);
      Pairing& p = pairings_[connection];
      if (!p.stream)
        p.stream = std::make_shared<APCryptoManager>();
      stream = p.stream;
    }
    APCryptoManager& cryptoMgr = *stream;
    auto eiv = plist::dataOrStringValue(plist::dictItem(body, "eiv"));
    auto ekey = plist::dataOrStringValue(plist::dictItem(body, "ekey"));
    if (eiv && ekey) {
      cryptoMgr.setClientRSAIV(*eiv);
      cryptoMgr.setClientRSAKey(*ekey);
    }
    if (auto id = plist::uintValue(firstStreamValue(body, "streamConnectionID"))) {
      cryptoMgr.setVideostreamID(*id);
      log("Streams streamConnectionID:[%llu] [%llu]", static_cast<unsigned long long>(*id),
          static_cast<unsigned long long>(*id));
    }
    plist_t out;
    if (type && *type == 96) {
      out = dict({{"streams", array1(dict({{"type", plist_new_uint(96)},
                                           {"dataPort", plist_new_uint(58600)},
                                           {"controlPort", plist_new_uint(58400)}}))}});
    } else if (type && *type == 110) {
      std::string secret, peer;
      {
        std::lock_guard<std::mutex> lock(pairingMu_);
        secret = pairings_[connection].sharedSecret;
        if (auto it = peers_.find(connection); it != peers_.end())
          peer = it->second;
      }
      cryptoMgr.createVideoCryptor(secret);
      // The stream's own data port: the one data connection from this sender's address that
      // comes in on it is this sender's.
      const std::uint16_t dataPort = owner_.setMirroringStreamOpen(connection, true, peer);
      if (dataPort == 0) {
        log("SETUP type[110] refused: no data port for the stream");
        return refusal(500);
      }
      out = dict({{"eventPort", plist_new_uint(connectedPort())},
                  {"streams", array1(dict({{"type", plist_new_uint(110)},
                                           {"dataPort", plist_new_uint(dataPort)}}))}});
    } else {
      const std::uint64_t timing =
          plist::uintValue(plist::dictItem(body, "timingPort")).value_or(0);
      out = dict(
          {{"eventPort", plist_new_uint(connectedPort())}, {"timingPort", plist_new_uint(timing)}});
    }
    replyBody = plist::write(out, parsed ? parsed->binary : true);
    plist_free(out);
    contentType = kPlistType;
  } else if (method == "GET" && startsWith(uri, "/info")) {
    replyBody = infoBody();
    contentType = kPlistType;
  } else if (method == "POST" && startsWith(uri, "/feedback")) {
    contentType = kOctetStream;
  } else if (method == "RECORD") {
    reply.setHeader("Audio-Latency", "3750");
  } else if (method == "GET_PARAMETER") {
    replyBody = "volume: 0.000000\r\n";
    contentType = kOctetStream;
  } else if (method == "TEARDOWN") {
    const std::uint64_t type = plist::uintValue(firstStreamValue(body, "type")).value_or(0);
    const std::string text = body ? plist::describe(body, kSecretKeys) : "(null)";
    if (type == 110 && !owner_.mirroringStreamOpen(connection)) {
      // Only a sender's own stream is its to end.
      log("<<< TEARDOWN type[110] without a stream of this connection, body[%s]", text.c_str());
    } else if (type == 110) {
      owner_.setMirroringStreamOpen(connection, false);
      {
        std::lock_guard<std::mutex> lock(pairingMu_);
        pairings_[connection].stream.reset();
      }
      log("<<< TEARDOWN type[110], body[%s]", text.c_str());
      // Names the control connection whose stream ended: no other sender's is meant.
      notifications::postOnMain(APConnectionTeardownNotification, connection);
    } else {
      log("<<< TEARDOWN type[%llu], body[%s]", static_cast<unsigned long long>(type), text.c_str());
    }
  } else if (method == "FLUSH") {
    contentType = kOctetStream;
  } else {
    log("unknow request method %s", method.c_str());
  }

  reply.setHeader("Content-Length", std::to_string(replyBody.size()));
  if (contentType)
    reply.setHeader("Content-Type", contentType);
  if (logEnabled()) {
    auto replyPlist = plist::parse(replyBody);
    log(">>> RTSP Response: [method: %s] [uri: %s]\n[headers: %zu]\n[body: %s]", method.c_str(),
        uri.c_str(), reply.headers().size(),
        replyPlist ? plist::describe(replyPlist->root.get(), kSecretKeys).c_str()
                   : (std::to_string(replyBody.size()) + " bytes").c_str());
  }
  reply.setBody(std::move(replyBody));
  return reply;
}

std::optional<std::string> APRTSPService::pairVerify(const std::string& body,
                                                     const void* connection) {
  // Both steps read bytes up to 67: a shorter body is refused like a failed step.
  if (body.size() < 68) {
    log("Pair-verify body too short: %zu bytes", body.size());
    return std::nullopt;
  }
  std::lock_guard<std::mutex> lock(pairingMu_);
  if (body[0] != 0) {
    // A new first step starts this connection's pairing over, and ends its stream.
    Pairing& p = pairings_[connection];
    if (p.stream)
      owner_.setMirroringStreamOpen(connection, false);
    p = Pairing{};
    p.clientCurvePublicKey = key32At(body, 4);
    p.clientEdPublicKey = key32At(body, 36);
    auto curve = crypto::CurveKeyPair::generate();
    if (!curve)
      return std::nullopt;
    p.serverCurve = *curve;
    auto secret = crypto::x25519(p.serverCurve.privateKey, p.clientCurvePublicKey);
    if (!secret) {
      log("Pair-verify key agreement failed");
      return std::nullopt;
    }
    p.sharedSecret = bytesOf(*secret);
    const std::string key = crypto::deriveKey16("Pair-Verify-AES-Key", p.sharedSecret);
    const std::string iv = crypto::deriveKey16("Pair-Verify-AES-IV", p.sharedSecret);
    const std::string signature =
        serverEd_.sign(bytesOf(p.serverCurve.publicKey) + bytesOf(p.clientCurvePublicKey));
    p.cryptor = crypto::CtrStream::create(key, iv);
    if (!p.cryptor || signature.size() != 64) {
      log("Failed to create cryptor: %d", -1);
      p.cryptor.reset();
      return std::nullopt;
    }
    auto encrypted = p.cryptor->apply(signature);
    if (!encrypted) {
      log("Failed to encrypt: %d", -1);
      p.cryptor.reset();
      return std::nullopt;
    }
    p.verifying = true;
    log("First verify response");
    return bytesOf(p.serverCurve.publicKey) + *encrypted;
  }
  log("Continuous Pair-verify");
  auto it = pairings_.find(connection);
  if (it == pairings_.end() || !it->second.cryptor || !it->second.verifying) {
    log("Pair-verify second step without a first step");
    return std::nullopt;
  }
  Pairing& p = it->second;
  p.verifying = false;  // one second step per first step
  auto decrypted = p.cryptor->apply(body.substr(4, 64));
  if (!decrypted) {
    log("Failed to encrypt: %d", -1);
    p.cryptor.reset();
    return std::nullopt;
  }
  if (!crypto::edVerify(p.clientEdPublicKey,
                        bytesOf(p.clientCurvePublicKey) + bytesOf(p.serverCurve.publicKey),
                        *decrypted)) {
    log("Pair-verify signature invalid");
    return std::nullopt;
  }
  p.paired = true;
  return std::string();
}

std::string APRTSPService::infoBody() const {
  const std::string deviceId = SystemUtils::getMacAddressWithoutColons();
  const std::string pk =
      APServerManager::binaryToHexString(serverEd_.publicKey.data(), serverEd_.publicKey.size());
  const int w = owner_.qualityWidth();
  const int h = owner_.qualityHeight();
  plist_t display = dict({{"features", plist_new_uint(14)},
                          {"height", plist_new_uint(static_cast<std::uint64_t>(h))},
                          {"heightPixels", plist_new_uint(static_cast<std::uint64_t>(h))},
                          {"width", plist_new_uint(static_cast<std::uint64_t>(w))},
                          {"widthPixels", plist_new_uint(static_cast<std::uint64_t>(w))},
                          {"heightPhysical", plist_new_uint(0)},
                          {"widthPhysical", plist_new_uint(0)},
                          {"overscanned", plist_new_bool(0)},
                          {"refreshRate", plist_new_real(0.05)},
                          {"rotation", plist_new_bool(1)},
                          {"uuid", plist_new_string(kDisplayId)}});
  plist_t info =
      dict({{"audioFormats", array1(dict({{"audioInputFormats", plist_new_uint(16777216)},
                                          {"audioOutputFormats", plist_new_uint(16777216)},
                                          {"type", plist_new_uint(96)}}))},
            {"audioLatencies", array1(dict({{"audioType", plist_new_string("default")},
                                            {"inputLatencyMicros", plist_new_uint(3)},
                                            {"outputLatencyMicros", plist_new_uint(79)},
                                            {"type", plist_new_uint(96)}}))},
            {"displays", array1(display)},
            {"features", plist_new_uint(kFeatures)},
            {"keepAliveLowPower", plist_new_uint(1)},
            {"keepAliveSendStatsAsBody", plist_new_uint(1)},
            {"macAddress", plist_new_string(deviceId.c_str())},
            {"deviceID", plist_new_string(deviceId.c_str())},
            {"model", plist_new_string(kModel)},
            {"name", plist_new_string(owner_.serverName().c_str())},
            {"sourceVersion", plist_new_string(kSourceVersion)},
            {"statusFlags", plist_new_uint(68)},
            {"pi", plist_new_string(kPairingId)},
            // The receiver's own key, as in the published records, so a sender can check the
            // signature of the pairing against it.
            {"pk", plist_new_data(pk.data(), pk.size())},
            {"vv", plist_new_uint(2)}});
  std::string out = plist::write(info, true);
  plist_free(info);
  return out;
}

}  // namespace vosk
