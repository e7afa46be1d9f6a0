// The receiver's RTSP/1.0 control service: capabilities, pairing, stream setup and teardown.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "vosk/src/Network/http_server.h"
#include "vosk/src/Server/ap_crypto_manager.h"
#include "vosk/src/Server/crypto.h"

namespace vosk {

class APServerManager;

class APRTSPService : public HTTPServer {
 public:
  static constexpr long kReplyTag = 111;

  // Listens on a port the system chooses; a new Ed25519 key pair per service.
  explicit APRTSPService(APServerManager& owner);
  ~APRTSPService() override;

  const crypto::Key32& serverEdPublickKey() const { return serverEd_.publicKey; }
  bool hasKeys() const { return keysValid_; }

  void didReceiveHTTPRequest(AsyncSocket& sock, const HttpMessage& request) override;
  void socketDidDisconnect(AsyncSocket& sock, const std::string& error) override;
  // The reply to one request of a control connection, or nullopt when none is sent (a failed
  // pairing step). Only the pairing steps and the capability list are answered before the
  // connection has paired; everything else gets the refusal 470. The mirroring stream a SETUP
  // opens answers a data port of its own (500 when none could be opened).
  std::optional<HttpMessage> respond(const HttpMessage& request, const void* connection = nullptr);

  // The sender keys stored for a connection (tests look at what a step kept).
  crypto::Key32 clientEdPublicKey(const void* connection = nullptr) const;
  // The stream keys of a connection's last SETUP; null before one.
  std::shared_ptr<const APCryptoManager> streamKeys(const void* connection = nullptr) const;

 protected:
  const char* serverName() const override { return "APRTSPService"; }

 public:
  // At the connection cap a connection whose requests have been on their way for longer than a
  // sender's take, over its whole life (its first one from its acceptance), makes room first:
  // one on a header or yet to send its first request (rank 4), then one on a body (3); then one
  // that has not paired (2), then one that paired and has not streamed (1); a sender whose
  // stream carries data keeps its place. While the highest rank's connections are within that
  // time, none of a lower rank goes for them.
  int dropRankAtCap(const AsyncSocket& sock) const override;
  std::chrono::steady_clock::time_point dueAtCap(const AsyncSocket& sock) const override;

 private:
  std::optional<std::string> pairVerify(const std::string& body, const void* connection);
  std::string infoBody() const;

  APServerManager& owner_;
  crypto::EdKeyPair serverEd_;
  bool keysValid_ = false;

  // One pairing per control connection (by connection object; nullptr for direct callers), so
  // senders pairing at once never share keys; a SETUP's stream cipher comes from the pairing of
  // the connection that sent it.
  struct Pairing {
    crypto::Key32 clientEdPublicKey{};
    crypto::Key32 clientCurvePublicKey{};
    crypto::CurveKeyPair serverCurve{};
    std::string sharedSecret;
    std::unique_ptr<crypto::CtrStream> cryptor;  // made by this connection's first step
    bool verifying = false;                      // a first step waits for its second
    bool paired = false;                         // both steps completed
    std::shared_ptr<APCryptoManager> stream;     // this sender's stream keys, from its SETUP
  };
  // The address each control connection came from (its stream's data connection must come from
  // the same one), under pairingMu_.
  std::map<const void*, std::string> peers_;
  mutable std::mutex pairingMu_;
  std::map<const void*, Pairing> pairings_;
};

}  // namespace vosk
