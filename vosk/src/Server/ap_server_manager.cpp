#include "vosk/src/Server/ap_server_manager.h"

#include "platform/mainthread/main_thread.h"
#include "vosk/src/Server/ap_mirroring_service.h"
#include "vosk/src/Server/ap_rtsp_service.h"
#include "vosk/src/Server/crypto.h"
#include "vosk/src/Server/scheduler.h"
#include "vosk/src/Server/system_utils.h"
#include "vosk/src/log.h"

namespace vosk {

using Op = APServerManagerDelegate::Op;

APServerManager::APServerManager() = default;

APServerManager::~APServerManager() {
  cancelConnectCheck();
  airTunesService_.suppress();
  airplayService_.suppress();
  mirroring_.reset();
  rtsp_.reset();
}

APServerManager& APServerManager::sharedInstance() {
  static APServerManager m;
  return m;
}

std::uint16_t APServerManager::setMirroringStreamOpen(const void* controlConnection,
                                                      bool open,
                                                      const std::string& peer) {
  // Under mu_: a stop moves the mirroring service out under it, so the service is never
  // stopped while a port of it is opened or closed here.
  std::lock_guard<std::mutex> services(mu_);
  std::uint16_t port = 0;
  {
    std::lock_guard<std::mutex> lock(streamsMu_);
    auto it = openStreams_.find(controlConnection);
    if (open && it != openStreams_.end())
      return it->second.port;
    if (!open) {
      if (it == openStreams_.end())
        return 0;
      port = it->second.port;
      openStreams_.erase(it);
    }
  }
  if (!mirroring_)
    mirroring_ = std::make_unique<APMirroringService>(*this);
  if (!open) {
    mirroring_->stopListeningOn(port);
    return 0;
  }
  SocketError error;
  port = mirroring_->listenOnAnotherPort(&error);
  if (port == 0) {
    log("no data port for a mirroring stream: %s", error.describe().c_str());
    return 0;
  }
  std::lock_guard<std::mutex> lock(streamsMu_);
  openStreams_[controlConnection] = Stream{port, false, peer, nullptr};
  return port;
}

bool APServerManager::mirroringStreamOpen() const {
  std::lock_guard<std::mutex> lock(streamsMu_);
  return !openStreams_.empty();
}

bool APServerManager::mirroringStreamOpen(const void* controlConnection) const {
  std::lock_guard<std::mutex> lock(streamsMu_);
  return openStreams_.count(controlConnection) != 0;
}

bool APServerManager::mirroringStreamStreamed(const void* controlConnection) const {
  std::lock_guard<std::mutex> lock(streamsMu_);
  auto it = openStreams_.find(controlConnection);
  return it != openStreams_.end() && it->second.streamed;
}

bool APServerManager::admitMirrorConnection(const void* dataConnection, std::uint16_t port) {
  std::lock_guard<std::mutex> lock(streamsMu_);
  if (auto bound = boundData_.find(dataConnection); bound != boundData_.end()) {
    auto stream = openStreams_.find(bound->second);
    if (stream == openStreams_.end())
      return false;
    stream->second.streamed = true;
    return true;
  }
  if (port == 0)
    return false;
  for (auto& [control, stream] : openStreams_) {
    if (stream.port == port) {
      if (stream.holder)
        return false;  // its data connection is open
      stream.holder = dataConnection;
      boundData_[dataConnection] = control;
      stream.streamed = true;
      return true;
    }
  }
  return false;
}

bool APServerManager::claimMirrorConnection(const void* dataConnection,
                                            std::uint16_t port,
                                            const std::string& peer,
                                            std::string* why) {
  std::lock_guard<std::mutex> lock(streamsMu_);
  if (port == 0)
    return true;
  for (auto& [control, stream] : openStreams_) {
    if (stream.port != port)
      continue;
    if (stream.holder) {
      if (why)
        *why = "a second data connection for the stream";
      return false;
    }
    if (peer != stream.peer) {
      if (why)
        *why = "a data connection from another address than the stream's sender";
      return false;
    }
    stream.holder = dataConnection;
    boundData_[dataConnection] = control;
    return true;
  }
  return true;
}

bool APServerManager::mirrorConnectionOfAStream(const void* dataConnection) const {
  std::lock_guard<std::mutex> lock(streamsMu_);
  auto bound = boundData_.find(dataConnection);
  return bound != boundData_.end() && openStreams_.count(bound->second) != 0;
}

void APServerManager::releaseMirrorConnection(const void* dataConnection) {
  std::lock_guard<std::mutex> lock(streamsMu_);
  auto bound = boundData_.find(dataConnection);
  if (bound == boundData_.end())
    return;
  // The stream takes its sender's next connection: a sender that lost its data connection
  // comes back, and one that held the port without streaming no longer keeps it.
  if (auto stream = openStreams_.find(bound->second);
      stream != openStreams_.end() && stream->second.holder == dataConnection)
    stream->second.holder = nullptr;
  boundData_.erase(bound);
}

APRTSPService& APServerManager::rtspServer() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!rtsp_)
    rtsp_ = std::make_unique<APRTSPService>(*this);
  return *rtsp_;
}

APMirroringService& APServerManager::mirroringServer() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!mirroring_)
    mirroring_ = std::make_unique<APMirroringService>(*this);
  return *mirroring_;
}

bool APServerManager::start(SocketError* error) {
  if (airPlayState() != kNotStarted) {
    log("try starting server, but server state is: %lu, return", airPlayState());
    return true;
  }
  setAirPlayState(kStarting);
  SocketError err;
  APRTSPService& rtsp = rtspServer();
  if (!rtsp.start(&err)) {
    log("start rtsp server failed: %s", err.describe().c_str());
    if (error)
      *error = err;
    setAirPlayState(kStartFailed);
    return false;
  }
  rtspPort_ = rtsp.connectedPort();
  log("RTSP server started, port: %d", rtspPort_.load());
  APMirroringService& mirroring = mirroringServer();
  if (!mirroring.start(&err)) {
    log("mirroringServer start failed: %s", err.describe().c_str());
    if (error)
      *error = err;
    setAirPlayState(kStartFailed);
    return false;
  }
  mirroringPort_ = mirroring.connectedPort();
  setAirPlayState(kStarted);
  log("Mirror server started, port: %d", mirroringPort_.load());
  publishServices();
  return true;
}

void APServerManager::stop() {
  cancelConnectCheck();
  setAirPlayState(kNotStarted);
  airTunesService_.suppress();
  airplayService_.suppress();
  std::unique_ptr<APRTSPService> rtsp;
  std::unique_ptr<APMirroringService> mirroring;
  {
    std::lock_guard<std::mutex> lock(mu_);
    rtsp = std::move(rtsp_);
    mirroring = std::move(mirroring_);
  }
  // Outside the lock: the services' poll threads may be calling back into the manager.
  if (mirroring)
    mirroring->stopService();
  if (rtsp)
    rtsp->stop();
  // The streams of this start end with it; a service a late request made meanwhile goes too.
  {
    std::lock_guard<std::mutex> lock(mu_);
    mirroring = std::move(mirroring_);
  }
  if (mirroring)
    mirroring->stopService();
  {
    std::lock_guard<std::mutex> lock(streamsMu_);
    openStreams_.clear();
    boundData_.clear();
  }
  mirroringPort_ = 0;
  rtspPort_ = 0;
}

std::string APServerManager::binaryToHexString(const std::uint8_t* bytes, std::size_t length) {
  return crypto::toHex(bytes, length);
}

void APServerManager::publishServices() {
  setAirPlayState(kPublishing);
  const crypto::Key32 key = rtspServer().serverEdPublickKey();
  const std::string pk = binaryToHexString(key.data(), key.size());
  const std::string name = serverName();
  const std::string deviceId = SystemUtils::getMacAddress();
  const std::uint16_t port = rtspPort_;

  airplayService_.addTXTRecord("deviceid", deviceId);
  airplayService_.addTXTRecord("pk", pk);
  airplayService_.addTXTRecord("features", "0x507FFFF7");
  airplayService_.addTXTRecord("model", "AppleTV3,2");
  airplayService_.addTXTRecord("pi", "b08f5a79-db29-4384-b456-a4784d9e6055");
  airplayService_.addTXTRecord("flags", "0x4");
  airplayService_.addTXTRecord("vv", "2");
  airplayService_.publish("_airplay._tcp", name, port);

  const std::string raopName = SystemUtils::getMacAddressWithoutColons() + "@" + name;
  airTunesService_.addTXTRecord("pk", pk);
  airTunesService_.addTXTRecord("vv", "2");
  airTunesService_.addTXTRecord("vs", "220.68");
  airTunesService_.addTXTRecord("vn", "65537");
  airTunesService_.addTXTRecord("tp", "UDP");
  airTunesService_.addTXTRecord("sf", "0x4");
  airTunesService_.addTXTRecord("md", "0,1,2");
  airTunesService_.addTXTRecord("ft", "0x507FFFF7");
  airTunesService_.addTXTRecord("et", "0,1,3");
  airTunesService_.addTXTRecord("da", "true");
  airTunesService_.addTXTRecord("ch", "2");
  airTunesService_.addTXTRecord("cn", "0,1,2,3");
  airTunesService_.addTXTRecord("am", "AppleTV3,2");
  airTunesService_.publish("_raop._tcp", raopName, port);

  setAirPlayState(kPublished);
}

unsigned long APServerManager::airPlayState() const {
  return state_;
}

void APServerManager::setAirPlayState(unsigned long state) {
  {
    std::lock_guard<std::mutex> lock(stateMu_);
    const unsigned long current = state_;
    if ((current == kNotStarted && state != kStarting) ||
        (state < current && state != kNotStarted && state != kWaitingForConnection)) {
      log("AirPlay state change %lu to %lu is invalid, has been ignored", current, state);
      return;
    }
    log("AirPlay state has changed to %lu", state);
    state_ = state;
  }
  switch (state) {
    case kNotStarted:
      notify(Op::serverNotStart);
      break;
    case kStarted:
      notify(Op::serverStarted);
      break;
    case kStartFailed:
      notify(Op::serverStartFailed);
      stop();
      break;
    case kPublishing:
      notify(Op::serverPublishing);
      break;
    case kPublished:
      notify(Op::serverPublished);
      break;
    case kPublishFailed:
      notify(Op::serverPublishFailed);
      stop();
      break;
    case kWaitingForConnection:
      notify(Op::waitForConnection);
      break;
    case kConnecting:
      notify(Op::clientIsConnecting);
      cancelConnectCheck();
      scheduleConnectCheck();
      break;
    case kConnectAttemptFailed:
      setAirPlayState(kConnectFailed);
      break;
    case kConnected:
      cancelConnectCheck();
      notify(Op::clientDidConnected);
      break;
    case kConnectFailed:
      cancelConnectCheck();
      notify(Op::clientConnectFailed);
      setAirPlayState(kWaitingForConnection);
      break;
    case kDisconnected:
      notify(Op::clientDisConnected);
      setAirPlayState(kWaitingForConnection);
      break;
    default:
      break;
  }
}

void APServerManager::notify(Op op) {
  std::shared_ptr<APServerManagerDelegate> d;
  {
    std::lock_guard<std::mutex> lock(mu_);
    d = delegate_.lock();
  }
  if (!d || !d->answers(op))
    return;
  std::weak_ptr<APServerManagerDelegate> weak = d;
  platform::mainthread::post([weak, op] {
    if (auto target = weak.lock())
      target->perform(op);
  });
}

void APServerManager::checkAirPlayIsConnected() {
  if (airPlayState() == kConnected)
    return;
  log("Client connecting timeout");
  std::shared_ptr<APServerManagerDelegate> d;
  {
    std::lock_guard<std::mutex> lock(mu_);
    d = delegate_.lock();
  }
  if (d && d->answers(Op::clientConnectFailed))
    setAirPlayState(kConnectFailed);
  disconnectToAirPlay();
}

void APServerManager::didReceivedTearDownMessage() {
  if (airPlayState() != kConnected)
    return;
  stop();
  SocketError err;
  if (!start(&err)) {
    std::shared_ptr<APServerManagerDelegate> d;
    {
      std::lock_guard<std::mutex> lock(mu_);
      d = delegate_.lock();
    }
    if (d && d->answers(Op::didReceivedTearDownMessage)) {
      std::weak_ptr<APServerManagerDelegate> weak = d;
      platform::mainthread::post([weak] {
        if (auto target = weak.lock())
          target->perform(Op::didReceivedTearDownMessage);
      });
    }
  }
}

void APServerManager::cancelConnectCheck() {
  std::lock_guard<std::mutex> lock(mu_);
  if (connectCheck_) {
    (scheduler_ ? *scheduler_ : Scheduler::system()).cancel(connectCheck_);
    connectCheck_ = 0;
  }
}

void APServerManager::scheduleConnectCheck() {
  std::lock_guard<std::mutex> lock(mu_);
  Scheduler& s = scheduler_ ? *scheduler_ : Scheduler::system();
  connectCheck_ = s.schedule(kConnectCheckDelayMs, [this] {
    {
      std::lock_guard<std::mutex> inner(mu_);
      connectCheck_ = 0;
    }
    checkAirPlayIsConnected();
  });
}

void APServerManager::setDelegate(std::weak_ptr<APServerManagerDelegate> delegate) {
  std::lock_guard<std::mutex> lock(mu_);
  delegate_ = std::move(delegate);
}

void APServerManager::setAppid(std::string appid) {
  std::lock_guard<std::mutex> lock(mu_);
  appid_ = std::move(appid);
}

std::string APServerManager::appid() const {
  std::lock_guard<std::mutex> lock(mu_);
  return appid_;
}

void APServerManager::setServerName(std::string name) {
  std::lock_guard<std::mutex> lock(mu_);
  serverName_ = std::move(name);
}

std::string APServerManager::serverName() const {
  std::lock_guard<std::mutex> lock(mu_);
  return serverName_;
}

void APServerManager::setQuality(int width, int height) {
  qualityWidth_ = width;
  qualityHeight_ = height;
}

void APServerManager::setScheduler(Scheduler* scheduler) {
  std::lock_guard<std::mutex> lock(mu_);
  scheduler_ = scheduler;
}

}  // namespace vosk
