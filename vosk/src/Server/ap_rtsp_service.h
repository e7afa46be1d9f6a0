// The receiver's RTSP/1.0 control service: capabilities, pairing, stream setup and teardown.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "vosk/src/Network/http_server.h"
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
  // connection has paired; everything else gets the refusal 470.
  std::optional<HttpMessage> respond(const HttpMessage& request, const void* connection = nullptr);

  // The stored sender keys (tests look at what a step kept).
  crypto::Key32 clientEdPublicKey() const;

 protected:
  const char* serverName() const override { return "APRTSPService"; }

 private:
  std::optional<std::string> pairVerify(const std::string& body, const void* connection);
  std::string infoBody() const;

  APServerManager& owner_;
  crypto::EdKeyPair serverEd_;
  bool keysValid_ = false;

  // Pairing fields, shared by every connection of the service.
  mutable std::mutex pairingMu_;
  crypto::Key32 clientEdPublicKey_{};
  crypto::Key32 clientCurvePublicKey_{};
  crypto::CurveKeyPair serverCurve_{};
  std::string sharedSecret_;
  std::unique_ptr<crypto::CtrStream> cryptor_;
  // The control connection whose first pair-verify step made the current cryptor, and the
  // connections that completed both steps (by connection object; nullptr for direct callers).
  const void* verifying_ = nullptr;
  std::set<const void*> paired_;
};

}  // namespace vosk
