// The engine-backed media service: starts and stops the engine on the main thread, puts this
// device into the engine channel of a cast room, switches the cast video and its input, turns
// engine events into the platform's callbacks, listeners and session figures, watches the
// link's stability and the capture's frame rate, and bridges the engine's LAN relay.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "dkw/media_service.h"

namespace mavix {
class mavix_data;
}

namespace lumora::platform {

class LumoraContextImpl;

// Platform switches of the media service (defaults are the shipped values).
struct MediaServiceSettings {
  // Lets the engine read its local override file ("mavix.conf"); a debugging aid only.
  bool engine_local_config = false;
  // The deployment's key of the stream-media server (the engine's application channel): its
  // 16 bytes as 32 hexadecimal digits, or empty. Goes to the engine only, never to a log line.
  std::string stream_media_key;
};
MediaServiceSettings GetMediaServiceSettings();
void SetMediaServiceSettings(const MediaServiceSettings& settings);

class MediaServiceMavix : public MediaService {
 public:
  explicit MediaServiceMavix(LumoraContextImpl* context);
  ~MediaServiceMavix() override;

  void Initialize() override;
  void UnInitialize() override;
  int Start(const MediaStartParam& param) override;
  void ShutDown() override;
  void EnterMediaRoom(const MediaRoomParam& param, const MediaCompletion& done) override;
  void ExitMediaRoom(const MediaCompletion& done) override;
  int EnableCast(bool enable) override;
  int EnableAudio(bool on) override;
  void EnableExternalCapture(bool on) override;
  void FillMacExternalCaptureCursor(const uint8_t* image,
                                    int size,
                                    DKWCursorSetting& setting) override;
  void FillMacExternalCapture(const uint8_t* pixels, uint32_t size, int width, int height) override;
  void SetMediaLogPath(const std::string& path) override;
  std::string GetMediaLogPath() override;
  void LanIpUpdate() override;
  int SetPeerLanInfo(const LanInfo& peer) override;
  void StopLanConnect() override;
  void UpdateScreenIndex(uint32_t index) override;
  int AutoRender(const std::string& view, uint64_t window) override;
  int CancelRender(const std::string& view) override;
  void SetLanInfo(const LanInfo& info) override;
  void SetUpAudioService(const DKWStreamInfo& info) override;
  void SetMaxFps(uint32_t fps) override;

  // The engine's relay address.
  LanInfo GetLanInfo();
  void OnLanInfoUpdate(const LanInfo& info);
  int32_t GetAudioVolume(uint32_t& volume);
  int32_t SetAudioVolume(uint32_t volume);

  // Engine event handlers (registered by Start; user data is the service).
  static int32_t on_mavix_event(void* service, mavix::mavix_data& event);
  static int32_t on_channel_event(void* service, mavix::mavix_data& event);
  static int32_t on_stream_event(void* service, mavix::mavix_data& event);
  static int32_t on_device_event(void* service, mavix::mavix_data& event);
  static int32_t on_tips_event(void* service, mavix::mavix_data& event);
  static int32_t on_custom_event(void* service, mavix::mavix_data& event);

  void OnStreamChanged(DKWStreamEvent event, const DKWStreamInfo& info);
  void OnStreamData(const DKWStreamInfo& info, const DKWStreamData& data);
  void OnStreamLayerData(const DKWStreamInfo& info, const std::vector<DKWStreamLayerData>& layers);
  void OnDeviceEvent(mavix::mavix_data& event);
  void OnTipsChanged(const std::string& text);
  void OnMediaRoomDisconnect(int code);
  // Keeps the room's access point the engine connected to in the context.
  void NoteAccessPoint();
  // A stream's network state from the engine (1 best ... 5 worst) as the platform's quality
  // (5 best ... 1 worst, which the casting screens show as three bars down to one); 0 for
  // none yet or a value outside the scale.
  static int PlatformQualityOfNetState(int32_t state);
  void OnNetworkQualityChanged(int net_state);

  // The stability monitor's inputs and tests.
  void OnMavixLossRateUpdated(float rate, float rerate);
  void OnMavixPingUpdated(int32_t rtt);
  void OnMavixConnectionUpdated(const std::string& net_type);
  void CheckMavixLossRate();
  // The sender's loss of first transmissions, the newest of the second rates.
  void CheckMavixFirstSendLoss();
  void CheckMavixPing();
  void OnNetworkStablityChange(bool stable);
  void OnCapFpsCheck(float fps);
  void ResetMavixNetworkPara();

  // Read-only views for the owner's checks.
  bool engine_stopped() const { return engine_stopped_; }
  bool cast_enabled() const { return cast_enabled_; }
  bool lan_relay_enabled() const { return lan_relay_enabled_; }
  bool network_unstable() const { return network_unstable_; }
  bool loss_rate_unstable() const { return loss_rate_unstable_; }
  bool first_send_loss_unstable() const { return first_send_loss_unstable_; }
  bool ping_unstable() const { return ping_unstable_; }
  bool connection_unstable() const { return connection_unstable_; }
  const std::string& main_monitor_id() const { return main_monitor_id_; }
  const std::deque<float>& loss_rate_history() const { return loss_rate_history_; }
  const std::deque<int32_t>& ping_history() const { return ping_history_; }
  bool entering() const { return static_cast<bool>(enter_room_callback_); }
  bool leaving() const { return static_cast<bool>(exit_room_callback_); }

 private:
  bool AudioCondition();
  // "mavix_startup_" or "mavix_conf_" + local time + "_" + milliseconds + ".cache" in the
  // platform's log folder.
  static std::string EngineLogPath(const char* prefix);

  LumoraContextImpl* context_;
  MediaCompletion enter_room_callback_;
  MediaCompletion exit_room_callback_;
  bool lan_relay_enabled_ = false;
  uint32_t app_id_ = 0;
  uint64_t identifier_ = 0;
  std::string brondel_config_path_;
  bool engine_stopped_ = true;
  bool cast_enabled_ = false;
  bool ping_unstable_ = false;
  bool loss_rate_unstable_ = false;
  bool first_send_loss_unstable_ = false;
  bool connection_unstable_ = false;
  bool network_unstable_ = false;
  std::string net_type_;
  std::string main_monitor_id_;
  std::deque<int32_t> ping_history_;
  std::deque<float> loss_rate_history_;
  std::deque<float> reloss_rate_history_;
};

// The screen-capture device that feeds the cast video: the first entry that is not
// "window-capture", or the entry at `index` when every entry is; -1 when `index` is past the
// list (nothing is chosen then).
int ChooseCaptureDevice(const std::vector<std::string>& names, uint32_t index);

// Writes one engine audio log line into the platform log.
void AudioHookLogFunc(const char* text);

}  // namespace lumora::platform
