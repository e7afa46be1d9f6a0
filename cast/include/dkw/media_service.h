// The platform's media interface and its do-nothing base: every operation has a default body,
// so a context without an engine (or with the engine switched off) behaves consistently.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dkw/lumora_records.h"

namespace lumora::platform {

struct DKWStartServerParam {
  std::string url;
  std::string cmd_multi_app;
  std::string cmd_multi_info;
};

struct MediaStartParam {
  uint32_t app_id = 0;
  uint32_t account_type = 0;
  bool test_env = false;
  bool disable_ulvix = false;
  bool enable_encryption = false;
  uint64_t identifier = 0;
  std::string brondel_config_path;
  std::string log_path;
  DKWStartServerParam server;
};

// The room's key bytes are borrowed for the call.
struct MediaRoomParam {
  uint32_t relation_id;
  uint32_t app_id;
  const std::vector<uint8_t>& auth_buffer;
};

using MediaCompletion = std::function<void(int)>;

class MediaService {
 public:
  // Virtual: the context deletes the engine-backed service through this base.
  virtual ~MediaService() = default;
  virtual void Initialize() { initialized_ = true; }
  virtual void UnInitialize() {}
  virtual int Start(const MediaStartParam&) { return 0; }
  virtual void ShutDown() {}
  // The base completes at once, on the caller's thread.
  virtual void EnterMediaRoom(const MediaRoomParam&, const MediaCompletion& done) {
    if (done)
      done(0);
  }
  virtual void ExitMediaRoom(const MediaCompletion& done) {
    if (done)
      done(0);
  }
  virtual int EnableCast(bool) { return 0; }
  virtual int EnableAudio(bool) { return 0; }
  virtual void EnableExternalCapture(bool) {}
  virtual void FillMacExternalCaptureCursor(const uint8_t*, int, DKWCursorSetting&) {}
  virtual void FillMacExternalCapture(const uint8_t*, uint32_t, int, int) {}
  virtual void SetMediaLogPath(const std::string&) {}
  virtual std::string GetMediaLogPath() { return std::string(); }
  virtual void LanIpUpdate() {}
  virtual int SetPeerLanInfo(const LanInfo&) { return 0; }
  virtual void StopLanConnect() {}
  virtual void UpdateScreenIndex(uint32_t) {}
  virtual int AutoRender(const std::string&, uint64_t) { return 0; }
  virtual int CancelRender(const std::string&) { return 0; }
  virtual void SetLanInfo(const LanInfo& info) { lan_info_ = info; }
  virtual void SetUpAudioService(const DKWStreamInfo&) {}
  virtual void SetMaxFps(uint32_t) {}

  // The engine-enabled flag: cleared, the service stays inactive.
  bool initialized_ = false;
  LanInfo lan_info_;
};

}  // namespace lumora::platform
