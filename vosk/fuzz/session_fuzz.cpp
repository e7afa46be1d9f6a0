// Two senders on one receiver: the input is a run of steps, each a request of one sender (as
// raw bytes on its own control connection, so the request reader runs too) or a full pairing
// of it. Beyond memory errors it checks that no step of one sender opens or ends the other's
// mirroring stream or changes the other's stream keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/mainthread/main_thread.h"
#include "vosk/src/Server/ap_rtsp_service.h"
#include "vosk/src/Server/ap_server_manager.h"
#include "vosk/src/log.h"

namespace {

using namespace vosk;

std::string sfBytes(const crypto::Key32& k) {
  return std::string(reinterpret_cast<const char*>(k.data()), k.size());
}

std::string sfRequest(const char* method, const char* uri, const std::string& body) {
  return std::string(method) + " " + uri +
         " RTSP/1.0\r\nCSeq: 1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// Both pair-verify steps as a sender computes them.
void sfPair(APRTSPService& service, const std::shared_ptr<AsyncSocket>& conn) {
  static const auto ed = *crypto::EdKeyPair::generate();
  static const auto curve = *crypto::CurveKeyPair::generate();
  conn->takeWritten();
  service.feed(conn, sfRequest("POST", "/pair-verify",
                               std::string("\x01\0\0\0", 4) + sfBytes(curve.publicKey) +
                                   sfBytes(ed.publicKey)));
  const std::string reply = conn->takeWritten();
  const std::size_t at = reply.find("\r\n\r\n");
  if (at == std::string::npos || reply.size() < at + 4 + 96)
    return;
  const std::string body = reply.substr(at + 4);
  crypto::Key32 receiverCurve;
  std::memcpy(receiverCurve.data(), body.data(), 32);
  auto secret = crypto::x25519(curve.privateKey, receiverCurve);
  if (!secret)
    return;
  const std::string shared = sfBytes(*secret);
  auto ctr = crypto::CtrStream::create(crypto::deriveKey16("Pair-Verify-AES-Key", shared),
                                       crypto::deriveKey16("Pair-Verify-AES-IV", shared));
  ctr->apply(body.substr(32, 64));
  const std::string sig = ed.sign(sfBytes(curve.publicKey) + sfBytes(receiverCurve));
  service.feed(conn, sfRequest("POST", "/pair-verify", std::string(4, '\0') + *ctr->apply(sig)));
}

std::string sfKeys(const APRTSPService& service, const void* conn) {
  auto keys = service.streamKeys(conn);
  return keys ? keys->clientRSAKey() + "|" + keys->clientRSAIV() + "|" +
                    std::to_string(keys->videostreamID())
              : std::string("none");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  setLogEnabled(false);
  static const char* kRequests[][2] = {
      {"SETUP", "rtsp://127.0.0.1/1"},  {"TEARDOWN", "rtsp://127.0.0.1/1"},
      {"RECORD", "rtsp://127.0.0.1/1"}, {"GET", "/info"},
      {"POST", "/pair-setup"},          {"POST", "/pair-verify"},
      {"FLUSH", "rtsp://127.0.0.1/1"},
  };
  constexpr std::size_t kKinds = sizeof kRequests / sizeof kRequests[0];
  APServerManager manager;
  APRTSPService service(manager);
  std::shared_ptr<AsyncSocket> conns[2] = {service.attachDetachedConnection(),
                                           service.attachDetachedConnection()};
  std::size_t at = 0;
  int pairings = 0;  // each costs key agreement and signatures: a few per input
  while (at + 2 <= size) {
    const std::uint8_t op = data[at];
    const std::size_t length = data[at + 1];
    at += 2;
    const std::string body(reinterpret_cast<const char*>(data + at), std::min(length, size - at));
    at += body.size();
    const int who = op & 1;
    const auto& self = conns[who];
    const auto& other = conns[1 - who];
    if (!self->isOpen())
      continue;
    const bool otherOpen = manager.mirroringStreamOpen(other.get());
    const std::string otherKeys = sfKeys(service, other.get());
    const std::size_t kind = (op >> 1) % (kKinds + 1);
    if (kind == kKinds && ++pairings > 6)
      continue;
    if (kind == kKinds)
      sfPair(service, self);
    else
      service.feed(self, sfRequest(kRequests[kind][0], kRequests[kind][1], body));
    self->takeWritten();
    if (manager.mirroringStreamOpen(other.get()) != otherOpen ||
        sfKeys(service, other.get()) != otherKeys)
      std::abort();
    // An open stream always has its sender's keys.
    for (const auto& c : conns)
      if (manager.mirroringStreamOpen(c.get()) && !service.streamKeys(c.get()))
        std::abort();
  }
  for (const auto& c : conns)
    service.socketDidDisconnect(*c, std::string());
  if (manager.mirroringStreamOpen())
    std::abort();
  platform::mainthread::discardPending();
  return 0;
}
