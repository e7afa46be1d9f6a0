// The receiver's control centre: starts the control and mirroring services, publishes them, and
// keeps the receiver's state as a guarded number whose changes reach a delegate on the main
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "vosk/src/Server/local_mdns_service.h"

namespace vosk {

class APRTSPService;
class APMirroringService;
class Scheduler;
struct SocketError;

class APServerManagerDelegate {
 public:
  enum class Op {
    serverNotStart,
    serverStarted,
    serverStartFailed,
    serverPublishing,
    serverPublished,
    serverPublishFailed,
    waitForConnection,
    clientIsConnecting,
    clientConnectFailed,
    clientDidConnected,
    clientDisConnected,
    didReceivedTearDownMessage,
  };
  virtual ~APServerManagerDelegate() = default;
  // Every operation is optional: only those a delegate answers are called.
  virtual bool answers(Op op) const = 0;
  virtual void perform(Op op) = 0;
};

class APServerManager {
 public:
  enum State : unsigned long {
    kNotStarted = 1000,
    kStarting = 2000,
    kStarted = 2001,
    kStartFailed = 2002,
    kPublishing = 2003,
    kPublished = 2004,
    kPublishFailed = 2005,
    kWaitingForConnection = 3000,
    kConnecting = 4000,
    kConnectAttemptFailed = 4004,
    kConnected = 4005,
    kConnectFailed = 4006,
    kDisconnected = 5001,
  };
  static constexpr std::int64_t kConnectCheckDelayMs = 30000;

  APServerManager();
  ~APServerManager();
  APServerManager(const APServerManager&) = delete;
  APServerManager& operator=(const APServerManager&) = delete;

  static APServerManager& sharedInstance();

  // Returns false with `error` filled when a service could not listen. A start while not in
  // state 1000 changes nothing and reports no error.
  bool start(SocketError* error);
  void stop();
  void disconnectToAirPlay() { stop(); }
  void publishServices();
  void setAirPlayState(unsigned long state);
  unsigned long airPlayState() const;
  void checkAirPlayIsConnected();
  void didReceivedTearDownMessage();
  static std::string binaryToHexString(const std::uint8_t* bytes, std::size_t length);

  // The services of the current start, made on first use (null after stop until then).
  APRTSPService& rtspServer();
  APMirroringService& mirroringServer();
  std::uint16_t rtspPort() const { return rtspPort_; }
  std::uint16_t mirroringPort() const { return mirroringPort_; }

  LocalMdnsService& airplayService() { return airplayService_; }
  LocalMdnsService& airTunesService() { return airTunesService_; }

  void setDelegate(std::weak_ptr<APServerManagerDelegate> delegate);
  void setAppid(std::string appid);
  std::string appid() const;
  void setServerName(std::string name);
  std::string serverName() const;
  void setQuality(int width, int height);
  int qualityWidth() const { return qualityWidth_; }
  int qualityHeight() const { return qualityHeight_; }
  void setVideoOutputType(unsigned long type) { videoOutputType_ = type; }
  // Mirroring streams set up by paired control connections (the RTSP service keeps them). Each
  // stream has a data port of its own (another listening port of the mirroring service), which
  // its SETUP answers: a data connection belongs to the stream whose port it came in on, and
  // one that came in on no stream's port belongs to none. Opening returns the stream's port
  // (the same one again for a stream already open; 0 when it could not listen); closing stops
  // listening on it.
  // `peer` is the control connection's address: the stream's data connection must come from
  // it.
  std::uint16_t setMirroringStreamOpen(const void* controlConnection,
                                       bool open,
                                       const std::string& peer = std::string());
  bool mirroringStreamOpen() const;
  bool mirroringStreamOpen(const void* controlConnection) const;
  // Whether mirror data has been taken for the control connection's open stream.
  bool mirroringStreamStreamed(const void* controlConnection) const;
  // A connection that came in on `port` from `peer`, when it is accepted. On an open stream's
  // data port it becomes that stream's data connection (true) when the stream has none open
  // and it comes from the address of the control connection that set the stream up; a second
  // one while the first is open, or one from another address, is refused (false, with the
  // reason in `why`). On any other port it belongs to no stream (true: its first packet is
  // refused).
  bool claimMirrorConnection(const void* dataConnection,
                             std::uint16_t port,
                             const std::string& peer,
                             std::string* why = nullptr);
  // A data connection that came in on `port` is admitted for the open stream of that port (as
  // its data connection, when the stream has none open and the connection was not claimed);
  // once admitted it stays bound to that stream and is refused from the moment that stream
  // ends.
  bool admitMirrorConnection(const void* dataConnection, std::uint16_t port);
  // Whether the data connection is bound to a stream that is open.
  bool mirrorConnectionOfAStream(const void* dataConnection) const;
  // A data connection closed: its stream, still open, takes a new one.
  void releaseMirrorConnection(const void* dataConnection);
  unsigned long videoOutputType() const { return videoOutputType_; }
  // The connect check's timer source (the system scheduler unless a test sets another).
  void setScheduler(Scheduler* scheduler);

 private:
  void notify(APServerManagerDelegate::Op op);
  void cancelConnectCheck();
  void scheduleConnectCheck();

  std::atomic<unsigned long> state_{kNotStarted};
  std::mutex stateMu_;  // makes the check and the store of a state change one step
  mutable std::mutex mu_;
  std::weak_ptr<APServerManagerDelegate> delegate_;
  std::string appid_;
  std::string serverName_ = "Lumora";
  std::atomic<int> qualityWidth_{1920};
  std::atomic<int> qualityHeight_{1080};
  std::atomic<unsigned long> videoOutputType_{0};
  std::unique_ptr<APRTSPService> rtsp_;
  std::unique_ptr<APMirroringService> mirroring_;
  std::atomic<std::uint16_t> rtspPort_{0};
  std::atomic<std::uint16_t> mirroringPort_{0};
  LocalMdnsService airplayService_;
  LocalMdnsService airTunesService_;
  Scheduler* scheduler_ = nullptr;
  std::uint64_t connectCheck_ = 0;
  mutable std::mutex streamsMu_;
  struct Stream {
    std::uint16_t port = 0;  // its data port
    bool streamed = false;   // mirror data taken for it
    std::string peer;        // the address of the control connection that set it up
    // Its data connection while that is open; a stream has one at a time.
    const void* holder = nullptr;
  };
  std::map<const void*, Stream> openStreams_;     // by control connection
  std::map<const void*, const void*> boundData_;  // data connection -> its stream
};

}  // namespace vosk
