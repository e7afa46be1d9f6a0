#include "dkw/service/media_service_mavix.h"

#include <ctime>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "base/log/log_writer.h"
#include "base/net/net_settings.h"
#include "base/threading/mutex.h"
#include "base/util/base_util.h"
#include "dkw/api/lumora_context_impl.h"
#include "dkw/event_node.h"
#include "dkw/lumora_config.h"
#include "dkw/report.h"
#include "dkw/service/mavix_data.h"
#include "dkw/session.h"
#include "dkw/util/clock.h"
#include "dkw/util/platform_util.h"
#include "media/mavix_frame.h"
#include "net/mx_ssl.h"

using mavix::mavix_core;
using mavix::mavix_data;

namespace lumora::platform {
namespace {

constexpr const char* kChannel = "stream-default";
constexpr const char* kCastStream = "sub-video-out";
constexpr const char* kExternalDevice = "ext1";
constexpr size_t kHistoryLength = 13;
constexpr float kLossRateLimit = 80.0f;
// A report in which nothing at all got through (the engine's loss of a send window with nothing
// come back) is the road lost, not a lossy stretch: it needs no second report to be told.
constexpr float kEverythingLost = 100.0f;
// The sender's second rate is the loss of its first transmissions, over a window the
// acknowledgements have settled: a road that loses packets shows there even where
// retransmission made the first rate whole, and a clean one, late or jittery, shows nothing.
// A road that loses in bursts loses much in one report and little in the next, so the last two
// reports are taken together: above the limit between them, the road is unstable; it is stable
// again once two reports in a row are at or below the steady mark (a road losing 2 % of them
// still loses packets, and one lucky second of a lossy road is not a clean road).
constexpr float kFirstSendLossLimit = 4.0f;
constexpr float kFirstSendLossSteady = 1.0f;
constexpr int32_t kPingLimitMs = 1500;
constexpr float kStalledFps = 0.01f;

std::mutex g_settings_mutex;
MediaServiceSettings g_settings;

// Set once the engine channel has connected since it was last created.
bool g_entered = false;

const char* Txt(const char* text) {
  return text ? text : "nullptr";
}

// One form for every engine path set: errors at level 3, success at level 5.
void LogResult(const std::string& name, int32_t code) {
  if (code != 0)
    DKW_LOG_E << name << "ret:" << code;
  else
    DKW_LOG_I << name << " ret:" << 0;
}

int32_t SetProperty(const char* path, const mavix_data& value) {
  return mavix_set_property(path, value.value);
}

mavix_data GetProperty(const char* path) {
  return mavix_data::adopt(mavix_get_property(path));
}

std::string ErrMsg() {
  const char* text = mavix_err_msg();
  return text ? text : "";
}

std::string PrintStartParam(const MediaStartParam& p) {
  std::ostringstream out;
  out << "start param:"
      << " app_id:" << p.app_id << " account_type:" << p.account_type
      << " test_env:" << (p.test_env ? 1 : 0) << " disable_ulvix:" << (p.disable_ulvix ? 1 : 0)
      << " identifier:" << p.identifier << " brondel_config_path:" << p.brondel_config_path
      << " log_path:" << p.log_path << "server param:"
      << " url:" << p.server.url << " cmd_multi_app:" << p.server.cmd_multi_app
      << " cmd_multi_info:" << p.server.cmd_multi_info
      << " enable_encryption:" << (p.enable_encryption ? 1 : 0);
  return out.str();
}

MediaServiceMavix* Self(void* service) {
  return static_cast<MediaServiceMavix*>(service);
}

void PushSample(std::deque<float>& history, float sample) {
  history.push_back(sample);
  if (history.size() > kHistoryLength)
    history.pop_front();
}

}  // namespace

MediaServiceSettings GetMediaServiceSettings() {
  std::lock_guard<std::mutex> g(g_settings_mutex);
  return g_settings;
}

void SetMediaServiceSettings(const MediaServiceSettings& settings) {
  std::lock_guard<std::mutex> g(g_settings_mutex);
  g_settings = settings;
}

int ChooseCaptureDevice(const std::vector<std::string>& names, uint32_t index) {
  if (names.empty() || names.size() <= index)
    return -1;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] != "window-capture")
      return static_cast<int>(i);
  }
  return static_cast<int>(index);
}

void AudioHookLogFunc(const char* text) {
  if (text)
    DKW_LOG_I << text;
}

MediaServiceMavix::MediaServiceMavix(LumoraContextImpl* context) : context_(context) {}

MediaServiceMavix::~MediaServiceMavix() = default;

std::string MediaServiceMavix::EngineLogPath(const char* prefix) {
  int64_t ms = NowMs();
  time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm local = {};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d-%02d %02d.%02d.%02d", local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  std::string name = std::string(prefix) + stamp + "_" + std::to_string(ms) + ".cache";
  return base::PathCombineX(platform_helper::GetLogDir(), name);
}

// --- start and stop -----------------------------------------------------------------------

void MediaServiceMavix::Initialize() {
  initialized_ = true;
}

void MediaServiceMavix::UnInitialize() {
  if (!initialized_)
    return;
  enter_room_callback_ = nullptr;
  exit_room_callback_ = nullptr;
  if (!engine_stopped_)
    ShutDown();
}

int MediaServiceMavix::Start(const MediaStartParam& param) {
  if (!initialized_)
    return 0;
  std::string log_path = EngineLogPath("mavix_startup_");
  mavix_data dict;
  dict["app_id"] = param.app_id;
  dict["account_type"] = param.account_type;
  dict["test_env"] = param.test_env;
  dict["identifier"] = param.identifier;
  dict["brondel-config"] = param.brondel_config_path;
  dict["log_path"] = log_path;
  dict["disable-ulvix"] = param.disable_ulvix;
  if (!param.server.url.empty() && !param.server.cmd_multi_app.empty() &&
      !param.server.cmd_multi_info.empty()) {
    mavix_data sso;
    sso["url"] = param.server.url;
    sso["cmd-multi-app"] = param.server.cmd_multi_app;
    sso["cmd-multi-info"] = param.server.cmd_multi_info;
    const std::string key = GetMediaServiceSettings().stream_media_key;
    if (!key.empty())
      sso["key"] = key;
    dict.put("sso", sso);
  }
  // The engine's TLS and DTLS connections trust the deployment's CA beside the system roots.
  const std::string ca = base::GetNetSettings().tls_ca_file;
  if (!ca.empty() && mx_ssl_set_ca_file(ca.c_str()) != 0)
    DKW_LOG_E << "mavix_set_ca_file failed: " << ca;
  dict["audio-scheme"] = 2;
  // The engine's override file re-points endpoints: read only when the platform asks for it.
  if (GetMediaServiceSettings().engine_local_config)
    dict["local-config"] = true;
  app_id_ = param.app_id;
  identifier_ = param.identifier;
  brondel_config_path_ = param.brondel_config_path;

  int32_t r = mavix_core::startup(dict);
  // Read before the handler registrations, which replace the engine's last-error text.
  std::string start_error = r != 0 ? ErrMsg() : std::string();
  engine_stopped_ = false;
  mavix_core::handle_event<&MediaServiceMavix::on_mavix_event>("event.system", this);
  mavix_core::handle_event<&MediaServiceMavix::on_channel_event>("event.channel", this);
  mavix_core::handle_event<&MediaServiceMavix::on_stream_event>("event.stream", this);
  mavix_core::handle_event<&MediaServiceMavix::on_device_event>("event.device", this);
  mavix_core::handle_event<&MediaServiceMavix::on_tips_event>("event.tips", this);
  mavix_core::handle_event<&MediaServiceMavix::on_custom_event>("event.custom", this);
  if (r != 0) {
    DKW_LOG_E << "mavix_start"
              << "ret:" << r << " param:" << PrintStartParam(param) << " log path:" << log_path;
    DKW_LOG_E << " errmsg:" << start_error;
    return r;
  }
  DKW_LOG_I << "mavix_start"
            << " ret:" << 0 << " param:" << PrintStartParam(param) << " log path:" << log_path;
  mavix_data on;
  on = true;
  LogResult("mavix_set_auto_recv", SetProperty("preference.auto-recv", on));
  return 0;
}

void MediaServiceMavix::ShutDown() {
  if (!initialized_)
    return;
  DKW_LOG_I << "ShutDown OK!";
  if (cast_enabled_)
    EnableAudio(false);
  mavix_shutdown();
  engine_stopped_ = true;
}

// --- rooms, casting, rendering ------------------------------------------------------------

bool MediaServiceMavix::AudioCondition() {
  LumoraRole role;
  {
    Session& s = *context_->GetSession();
    base::MutexGuard lock(*s.mutex);
    role = s.login.role;
  }
  config::LumoraConfig& c = *context_->GetConfig();
  return role == kRoleReceiver || (c.audio_available && c.is_audio_enable);
}

void MediaServiceMavix::EnterMediaRoom(const MediaRoomParam& param, const MediaCompletion& done) {
  if (!initialized_) {
    if (done)
      done(0);
    return;
  }
  DKW_LOG_I << "KeyPoint [conf]Start enter media room.";
  SetMediaLogPath(EngineLogPath("mavix_conf_"));
  mavix_data join;
  join["relation_id"] = param.relation_id;
  join["video_mode"] = "manual";
  join["screen_mode"] = "manual";
  join["videomaxbps"] = 3000;
  join["auth_type"] = 1;
  join["role"] = "LiveGuest";
  join["audio-scheme"] = 2;
  join["app_id"] = param.app_id;
  join["appid"] = param.app_id;
  join["identifier"] = identifier_;
  join["brondel-config"] = brondel_config_path_;
  mavix_data stream;
  stream["ext-audio-capture"] = true;
  stream["ext-video-capture"] = true;
  join["stream"] = stream;
  if (!param.auth_buffer.empty()) {
    // The key bytes go to the engine only, never to a log line.
    mavix_data auth;
    auth["auth_bits"] = -1;
    auth.put("auth_buffer", mavix_data::buffer(param.auth_buffer.data(), param.auth_buffer.size()));
    join["auth_info"] = auth;
  }
  mavix_data ping;
  ping = true;
  mavix_set_property("net-ping.net-ping-enable", ping.value);
  mavix_data ssl;
  ssl = static_cast<bool>(context_->GetConfig()->encryption_flag);
  mavix_set_property("preference.ssl-connection", ssl.value);
  enter_room_callback_ = done;
  int32_t r = mavix_join_channel(kChannel, join.value);
  context_->GetReport()->AddEventReport(EventNode(107, r, ""));
  if (r != 0) {
    DKW_LOG_E << "KeyPoint [conf]Enter media room failed, ret = " << r << " " << ErrMsg();
    if (enter_room_callback_) {
      MediaCompletion cb = std::move(enter_room_callback_);
      enter_room_callback_ = nullptr;
      cb(r);
    }
  }
}

void MediaServiceMavix::ExitMediaRoom(const MediaCompletion& done) {
  if (!initialized_) {
    if (done)
      done(0);
    return;
  }
  cast_enabled_ = false;
  if (AudioCondition()) {
    mavix_data zero;
    zero = 0;
    LogResult("stop_audio", SetProperty("driver.ulvix.stop-audio", zero));
    EnableAudio(false);
  }
  exit_room_callback_ = done;
  int32_t r = mavix_leave_channel(kChannel);
  if (r == 0)
    DKW_LOG_I << "ExitMediaRoom OK!";
  else
    DKW_LOG_E << "ExitMediaRoom Failed! ret = " << r;
  ResetMavixNetworkPara();
}

int MediaServiceMavix::EnableCast(bool enable) {
  if (!initialized_)
    return 0;
  mavix_data value;
  value["enabled"] = enable;
  int32_t r =
      SetProperty(mavix_core::format("channel.%s.%s.enabled", kChannel, kCastStream), value);
  cast_enabled_ = enable;
  if (r != 0)
    DKW_LOG_E << "EnableCast"
              << "ret:" << r << " enable:" << (enable ? 1 : 0);
  else
    DKW_LOG_I << "EnableCast"
              << " ret:" << 0 << " enable:" << (enable ? 1 : 0);
  return r;
}

void MediaServiceMavix::UpdateScreenIndex(uint32_t index) {
  if (!initialized_)
    return;
  DKW_LOG_I << "UpdateScreenIndex:" << index;
  mavix_data captures = GetProperty("device.screen-capture");
  int size = captures.empty() ? -1 : mavix_variant_dump_buf(captures.value, nullptr, 0);
  if (size > 0) {
    std::string text(static_cast<size_t>(size) + 1, '\0');
    mavix_variant_dump_buf(captures.value, text.data(), text.size());
    text.resize(static_cast<size_t>(size));
    DKW_LOG_I << "captures_info:" << text;
  } else {
    DKW_LOG_E << "dump captures_info failed:" << size;
  }
  uint32_t count = captures.type() == '[' ? captures.size() : 0;
  DKW_LOG_I << "captures size:" << count;
  std::vector<std::string> names;
  for (uint32_t i = 0; i < count; ++i) {
    const char* text = captures.at(i).as_str();
    names.push_back(text ? text : "");
  }
  int choice = ChooseCaptureDevice(names, index);
  if (choice < 0)
    return;
  mavix_data chosen = captures.at(static_cast<uint32_t>(choice));
  const char* name = chosen.as_str();
  mavix_data input = mavix_data::adopt(mavix_variant_str_new(name ? name : ""));
  int32_t r = SetProperty(mavix_core::format("channel.%s.%s.input", kChannel, kCastStream), input);
  LogResult(std::string("UpdateScreenIndex") + " " + Txt(name), r);
}

void MediaServiceMavix::SetMaxFps(uint32_t fps) {
  if (!initialized_)
    return;
  mavix_data input = GetProperty(mavix_core::format("channel.%s.%s.input", kChannel, kCastStream));
  std::string device = input.as_str() ? input.as_str() : "";
  mavix_data setting;
  setting["fps"] = fps;
  int32_t r =
      SetProperty(mavix_core::format("device.screen-capture.%s.setting", device.c_str()), setting);
  LogResult("SetMaxFps fps:" + std::to_string(fps), r);
}

int MediaServiceMavix::AutoRender(const std::string& view, uint64_t window) {
  if (!initialized_)
    return 0;
  DKW_LOG_I << "AutoRender" << view;
  mavix_data hwnd;
  hwnd = window;
  int32_t r = SetProperty("device.video-render.hwnd", hwnd);
  if (r != 0)
    DKW_LOG_E << "set up auto render hwnd failed:" << r;
  mavix_data id = mavix_data::adopt(mavix_variant_str_new(view.c_str()));
  int32_t added = mavix_execute("device.video-render.add-view", id.value);
  mavix_data scale;
  scale = 2u;
  SetProperty(mavix_core::format("device.video-render.%s.scale-type", view.c_str()), scale);
  return added;
}

int MediaServiceMavix::CancelRender(const std::string& view) {
  if (!initialized_)
    return 0;
  DKW_LOG_I << "AutoRender cancel" << view;
  mavix_data id = mavix_data::adopt(mavix_variant_str_new(view.c_str()));
  mavix_execute("device.video-render.remove-view", id.value);
  mavix_data hwnd;
  hwnd = static_cast<uint64_t>(0);
  int32_t r = SetProperty("device.video-render.hwnd", hwnd);
  LogResult("CancelRender", r);
  return r;
}

void MediaServiceMavix::SetMediaLogPath(const std::string& path) {
  DKW_LOG_I << "SetMediaLogPath:" << path;
  mavix_data value;
  value = path;
  int32_t r = SetProperty("logger.log_path", value);
  if (r != 0)
    DKW_LOG_E << "SetMediaLogPath Failed! ret =" << r << ", log_path = " << path;
}

std::string MediaServiceMavix::GetMediaLogPath() {
  mavix_data value = GetProperty("logger.log_path");
  const char* text = value.as_str();
  return text ? text : "";
}

// --- external capture ---------------------------------------------------------------------

void MediaServiceMavix::EnableExternalCapture(bool on) {
  if (!initialized_)
    return;
  const char* input_path = nullptr;
  if (on) {
    mavix_data type;
    type = 2;
    SetProperty(mavix_core::format("device.external.%s.type", kExternalDevice), type);
  }
  input_path = mavix_core::format("channel.%s.%s.input", kChannel, kCastStream);
  mavix_data input;
  input = on ? kExternalDevice : "screen-capture";
  SetProperty(input_path, input);
}

void MediaServiceMavix::FillMacExternalCapture(const uint8_t* pixels,
                                               uint32_t size,
                                               int width,
                                               int height) {
  if (!initialized_)
    return;
  // The frame refers to the caller's pixels; nothing of them reaches a log line.
  mx_media_frame* frame =
      mavix_video_frame_attach(0, width, height, const_cast<uint8_t*>(pixels), size);
  mavix_data input;
  input["media-frame"] = static_cast<void*>(frame);
  input["source-type"] = 2;
  SetProperty(mavix_core::format("device.external.%s.input", kExternalDevice), input);
  if (frame)
    mavix_media_frame_unref(frame);
}

void MediaServiceMavix::FillMacExternalCaptureCursor(const uint8_t* image,
                                                     int size,
                                                     DKWCursorSetting& setting) {
  if (!initialized_)
    return;
  mavix_data layer;
  layer["format"] = static_cast<uint8_t>(0);
  layer["blend-mode"] = static_cast<uint8_t>(0);
  layer["visible"] = true;
  layer["left"] = setting.left;
  layer["top"] = setting.top;
  layer["width"] = setting.width;
  layer["height"] = setting.height;
  layer["container-width"] = setting.container_width;
  layer["container-height"] = setting.container_height;
  if (image && size != 0) {
    layer["zip-size"] = static_cast<uint32_t>(size);
    layer.put("data", mavix_data::buffer(image, static_cast<size_t>(static_cast<uint32_t>(size))));
  }
  mavix_data images;
  images.append(layer);
  mavix_data overlay;
  overlay["image-num"] = static_cast<uint8_t>(1);
  overlay.put("images", images);
  overlay["format"] = 6;
  overlay["size"] = 0u;
  overlay["video-width"] = 0;
  overlay["video-height"] = 0;
  mx_media_frame* frame = mavix_data_frame_attach(overlay.value);
  mavix_data input;
  input["media-frame"] = static_cast<void*>(frame);
  input["copy"] = false;
  SetProperty(mavix_core::format("device.external.%s.input", kExternalDevice), input);
  if (frame)
    mavix_media_frame_unref(frame);
}

// --- LAN relay and audio ------------------------------------------------------------------

void MediaServiceMavix::SetLanInfo(const LanInfo& info) {
  DKW_LOG_I << "SetLanInfo "
            << "ip:" << info.ip << " port:" << info.port;
  lan_info_.ip = info.ip;
  lan_info_.port = info.port;
}

void MediaServiceMavix::LanIpUpdate() {
  if (initialized_)
    OnLanInfoUpdate(GetLanInfo());
}

LanInfo MediaServiceMavix::GetLanInfo() {
  LanInfo info;
  mavix_data addr = GetProperty("lan-relay.host-addr");
  if (addr.type() != '{')
    return info;
  const char* ip = addr.get("ip").as_str();
  info.ip = ip ? ip : "";
  info.port = addr.contains("port") ? addr.get("port").as_uint32() : 0;
  return info;
}

void MediaServiceMavix::OnLanInfoUpdate(const LanInfo& info) {
  std::string ip = !lan_info_.ip.empty() ? lan_info_.ip : info.ip;
  context_->FireSelfLanInfoUpdate(ip, info.port);
}

int MediaServiceMavix::SetPeerLanInfo(const LanInfo& peer) {
  if (!initialized_)
    return 0;
  mavix_data addr;
  addr["ip"] = peer.ip;
  addr["port"] = peer.port;
  int32_t r = SetProperty("lan-relay.peer-addr", addr);
  LogResult("SetPeerLanInfo", r);
  return r;
}

void MediaServiceMavix::StopLanConnect() {
  if (!initialized_)
    return;
  mavix_data addr;
  addr["ip"] = "";
  addr["port"] = 0;
  LogResult("StopLanConnect", SetProperty("lan-relay.peer-addr", addr));
}

void MediaServiceMavix::SetUpAudioService(const DKWStreamInfo& info) {
  if (!initialized_)
    return;
  mavix_data input;
  input = kExternalDevice;
  int32_t r = SetProperty(
      mavix_core::format("channel.%s.%s.input", kChannel, info.stream_id.c_str()), input);
  DKW_LOG_I << "Mavix audio_out path setting : " << r;
  mavix_data enabled;
  enabled["enabled"] = true;
  r = SetProperty(mavix_core::format("channel.%s.%s.enabled", kChannel, info.stream_id.c_str()),
                  enabled);
  DKW_LOG_I << "Mavix audio_out enable : " << r;
}

int MediaServiceMavix::EnableAudio(bool) {
  // The engine's audio starts and stops through the outside audio engine's paths instead.
  return 0;
}

int32_t MediaServiceMavix::GetAudioVolume(uint32_t& volume) {
  mavix_data speaker = GetProperty("device.speaker.default");
  const char* id = speaker.as_str();
  mavix_data value =
      GetProperty(mavix_core::format("device.speaker.%s.system-volume", id ? id : ""));
  volume = value.empty() ? 0 : value.as_uint32();
  return 0;
}

int32_t MediaServiceMavix::SetAudioVolume(uint32_t volume) {
  mavix_data speaker = GetProperty("device.speaker.default");
  const char* id = speaker.as_str();
  std::string path = mavix_core::format("device.speaker.%s.system-volume", id ? id : "");
  mavix_data value;
  value = volume;
  return SetProperty(path.c_str(), value);
}

// --- engine events ------------------------------------------------------------------------

int32_t MediaServiceMavix::on_mavix_event(void*, mavix_data& event) {
  int32_t err = event["err"].as_int32();
  DKW_LOG_E << "on_mavix_event err:" << err << " err_msg:" << Txt(event["err-msg"].as_str());
  return 0;
}

int32_t MediaServiceMavix::on_channel_event(void* service, mavix_data& event) {
  MediaServiceMavix* self = Self(service);
  mavix_data err = event["err"];
  int32_t err_code = err.as_int32();
  if (err_code != 0)
    DKW_LOG_E << "on_channel_event error_code:" << err_code;
  int32_t type = event["type"].as_int32();
  mavix_data state = event["state"];
  DKW_LOG_I << "on_channel_event type:" << type << " state:" << state.as_int32();
  switch (type) {
    case 1:
      g_entered = false;
      break;
    case 2:
      if (!(state == 2))
        break;
      DKW_LOG_I << "KeyPoint [conf]Mavix channel connected, enter media room success";
      g_entered = true;
      self->NoteAccessPoint();
      if (self->AudioCondition()) {
        mavix_data zero;
        zero = 0;
        LogResult("start_audio", SetProperty("driver.ulvix.start-audio", zero));
      }
      if (self->enter_room_callback_) {
        MediaCompletion cb = std::move(self->enter_room_callback_);
        self->enter_room_callback_ = nullptr;
        cb(0);
      }
      break;
    case 3:
      if (err == 0) {
        DKW_LOG_I << "on_channel_event mx_channel_removed event[err] == MAVIX_OK";
        if (self->exit_room_callback_) {
          MediaCompletion cb = std::move(self->exit_room_callback_);
          self->exit_room_callback_ = nullptr;
          cb(0);
        }
      } else if (g_entered) {
        DKW_LOG_E << "media room disconnect:" << err_code;
        self->OnMediaRoomDisconnect(err_code);
      } else {
        DKW_LOG_E << "enter media room failed:" << err_code;
        if (self->enter_room_callback_) {
          MediaCompletion cb = std::move(self->enter_room_callback_);
          self->enter_room_callback_ = nullptr;
          cb(err_code);
        }
      }
      break;
    default:
      break;
  }
  return 0;
}

int32_t MediaServiceMavix::on_stream_event(void* service, mavix_data& event) {
  MediaServiceMavix* self = Self(service);
  if (event["err"].as_int32() != 0)
    return 0;
  DKWStreamInfo info;
  info.dkwuid = std::to_string(event["uin"].as_uint64());
  const char* source = event["source"].as_str();
  info.stream_id = source ? source : "";
  info.direction = event["direction"].as_int32();
  info.track_type = event["class"].as_int32();
  info.media_type = event["media-src"].as_int32();
  info.active = event["active"].as_bool();
  self->OnNetworkQualityChanged(event["quality"].as_int32());
  int32_t type = event["type"].as_int32();
  int32_t cls = event["class"].as_int32();
  const char* channel = event["channel"].as_str();
  int32_t state = event["state"].as_int32();
  int32_t format = event["format"].as_int32();
  int32_t index = event["index"].as_int32();
  DKW_LOG_I << "on_stream_event type:" << type << " channel:" << Txt(channel) << " state:" << state
            << " active:" << (info.active ? 1 : 0) << " format:" << format << " index:" << index
            << " src:" << Txt(source) << " uin:" << info.dkwuid;
  switch (type) {
    case 1: {
      if (info.direction == 2 && cls == 2) {
        mavix_data enabled;
        enabled["enabled"] = true;
        std::string ch = channel ? channel : "";
        int32_t r = SetProperty(
            mavix_core::format("channel.%s.%s.enabled", ch.c_str(), info.stream_id.c_str()),
            enabled);
        LogResult(std::string("AutoRequestStream") + " auto requset channel:" + Txt(channel) +
                      " src:" + Txt(source),
                  r);
      }
      self->OnStreamChanged(kStreamAdded, info);
      break;
    }
    case 2:
      if (state == 1)
        self->OnStreamChanged(kStreamStopped, info);
      else if (state == 2)
        self->OnStreamChanged(kStreamStarted, info);
      break;
    case 3:
      self->OnStreamChanged(kStreamRemoved, info);
      break;
    case 5:
      if (format != 5) {
        // The frame bytes are borrowed from the event for the delivery and never logged.
        DKWStreamData data;
        data.format = format;
        data.data = static_cast<const uint8_t*>(event["data"].as_buf());
        data.rotate = event["rotate"].as_uint8();
        data.size = event["size"].as_uint32();
        data.width = event["width"].as_uint32();
        data.height = event["height"].as_uint32();
        self->OnStreamData(info, data);
      } else {
        mavix_data layers = event.get("data");
        if (layers.type() != '[') {
          DKW_LOG_E << "on_stream_event layer data is not a list: nothing delivered";
          break;
        }
        std::vector<DKWStreamLayerData> list;
        for (uint32_t i = 0; i < layers.size(); ++i) {
          mavix_data l = layers.at(i);
          DKWStreamLayerData d;
          d.format = 5;
          d.data = static_cast<const uint8_t*>(l["data"].as_buf());
          d.size = l["size"].as_uint32();
          d.blend_mode = l["blend-mode"].as_uint8();
          d.width = l["width"].as_uint32();
          d.height = l["height"].as_uint32();
          d.container_width = l["container-width"].as_uint32();
          d.container_height = l["container-height"].as_uint32();
          d.rotate = l["rotate"].as_uint8();
          d.left = l["left"].as_double();
          d.top = l["top"].as_double();
          d.visible = l["visible"].as_bool();
          list.push_back(d);
        }
        self->OnStreamLayerData(info, list);
      }
      break;
    default:
      break;
  }
  return 0;
}

void MediaServiceMavix::OnStreamChanged(DKWStreamEvent event, const DKWStreamInfo& info) {
  DKW_LOG_I << "media_service OnStreamChanged event:" << static_cast<int>(event) << ", " << info;
  if (event == kStreamStopped && cast_enabled_) {
    DKW_LOG_I << "not pause but stream stop, restart it";
    EnableCast(true);
    return;
  }
  context_->FireStreamChanged(event, info);
}

void MediaServiceMavix::OnStreamData(const DKWStreamInfo& info, const DKWStreamData& data) {
  context_->FireStreamData(info, data);
}

void MediaServiceMavix::OnStreamLayerData(const DKWStreamInfo& info,
                                          const std::vector<DKWStreamLayerData>& layers) {
  context_->FireStreamLayerData(info, layers);
}

int MediaServiceMavix::PlatformQualityOfNetState(int32_t state) {
  // The engine rates 1 best; the platform's levels, which the controllers map to the signal
  // bars, count up to 5 for the best: a clean road that the engine rates 1 shows full bars.
  return state >= 1 && state <= 5 ? 6 - state : 0;
}

void MediaServiceMavix::OnNetworkQualityChanged(int net_state) {
  const int quality = PlatformQualityOfNetState(net_state);
  if (quality >= 1)
    context_->RaiseNetworkQualityChange(quality);
}

int32_t MediaServiceMavix::on_device_event(void* service, mavix_data& event) {
  Self(service)->OnDeviceEvent(event);
  return 0;
}

void MediaServiceMavix::OnDeviceEvent(mavix_data& event) {
  int32_t type = event["type"].as_int32();
  int32_t cls = event["class"].as_int32();
  if (cls != 2 || (type != 1 && type != 3))
    return;
  const char* source = event["source"].as_str();
  int32_t state = event["state"].as_int32();
  int32_t err = event["err"].as_int32();
  const char* err_msg = event["err_msg"].as_str();
  if (type == 1) {
    mavix_data limits;
    limits["fps"] = 25;
    limits["max-width"] = 1920;
    limits["max-height"] = 1080;
    SetProperty(mavix_core::format("device.screen-capture.%s.setting", source ? source : ""),
                limits);
    if (main_monitor_id_.empty()) {
      main_monitor_id_ = source ? source : "";
      DKW_LOG_I << "main_monitor_id:" << main_monitor_id_;
    }
    DKW_LOG_I << "mx_device_added:" << 1 << " class:" << cls << " src:" << Txt(source)
              << " state:" << state << " err:" << err << " errmsg:" << Txt(err_msg);
  } else {
    DKW_LOG_I << "mx_device_removed:" << 3 << " class:" << cls << " src:" << Txt(source)
              << " state:" << state << " err:" << err << " errmsg:" << Txt(err_msg);
  }
}

int32_t MediaServiceMavix::on_tips_event(void* service, mavix_data& event) {
  MediaServiceMavix* self = Self(service);
  config::LumoraConfig& config = *self->context_->GetConfig();
  const char* tips = event["tips"].as_str();
  std::string text = std::string("lumora version:") + config.app_version + "\n" +
                     "lumora env:" + std::to_string(static_cast<int>(config.env.load())) + "\n" +
                     (tips ? tips : "");
  self->OnTipsChanged(text);
  float fps = event.contains("sub-video-cap-fps") ? event["sub-video-cap-fps"].as_float() : -1.0f;
  Session& s = *self->context_->GetSession();
  bool casting;
  LumoraRole role;
  {
    base::MutexGuard lock(*s.mutex);
    casting = s.casting;
    role = s.login.role;
  }
  if (casting) {
    const char* first_key = role == kRoleSender ? "sending-loss-rate" : "receiving-loss-rate";
    const char* second_key = role == kRoleSender ? "resending-loss-rate" : "rereceiving-loss-rate";
    float first = event.contains(first_key) ? event[first_key].as_float() : -1.0f;
    float second = event.contains(second_key) ? event[second_key].as_float() : -1.0f;
    base::MutexGuard lock(*s.mutex);
    s.quality.loss_rate = static_cast<uint32_t>(static_cast<int32_t>(first));
    s.quality.NoteReport(static_cast<uint32_t>(static_cast<int32_t>(second)), MonotonicMs());
    self->OnMavixLossRateUpdated(first, second);
    if (role == kRoleSender)
      self->CheckMavixFirstSendLoss();
  }
  self->OnCapFpsCheck(fps);
  return 0;
}

void MediaServiceMavix::OnTipsChanged(const std::string& text) {
  context_->RaiseTips(text);
}

void MediaServiceMavix::NoteAccessPoint() {
  mavix_data at = GetProperty(mavix_core::format("channel.%s.session.conn.access-point", kChannel));
  const char* ip = at["ip"].as_str();
  MediaAccessPoint point;
  point.host = ip ? ip : "";
  point.port = static_cast<uint16_t>(at["port"].as_uint32());
  const char* protocol = at["protocol"].as_str();
  point.tcp = protocol && std::string(protocol) == "tcp";
  DKW_LOG_I << "media access point " << point.host << ":" << point.port
            << (point.tcp ? " tcp" : " udp");
  context_->NoteMediaAccessPoint(point);
}

void MediaServiceMavix::OnMediaRoomDisconnect(int code) {
  DKW_LOG_E << "OnMediaRoomDisconnect ret:" << code;
  context_->FireMediaRoomDisconnect(code);
}

int32_t MediaServiceMavix::on_custom_event(void* service, mavix_data& event) {
  MediaServiceMavix* self = Self(service);
  mavix_data type = event["type"];
  if (type == "host-addr") {
    self->LanIpUpdate();
  } else if (type == "lan-relay") {
    if (event["recv"].as_bool() || event["send"].as_bool()) {
      self->lan_relay_enabled_ = true;
      DKW_LOG_I << "lan enable";
      Session& s = *self->context_->GetSession();
      base::MutexGuard lock(*s.mutex);
      s.cast_stat.lan = true;
    }
  } else if (type == "net-info") {
    int32_t rtt = event["unfiltered-rtt"].as_int32();
    Session& s = *self->context_->GetSession();
    base::MutexGuard lock(*s.mutex);
    s.quality.ping = static_cast<uint32_t>(rtt);
  }
  return 0;
}

// --- stability and stall monitor ----------------------------------------------------------

void MediaServiceMavix::OnMavixLossRateUpdated(float rate, float rerate) {
  PushSample(loss_rate_history_, rate);
  PushSample(reloss_rate_history_, rerate);
  CheckMavixLossRate();
}

void MediaServiceMavix::CheckMavixLossRate() {
  size_t n = loss_rate_history_.size();
  if (loss_rate_unstable_) {
    if (n >= 2 && !(loss_rate_history_[n - 1] > kLossRateLimit)) {
      loss_rate_unstable_ = false;
      OnNetworkStablityChange(true);
      DKW_LOG_I << "Mavix loss rate change to stable";
    }
    return;
  }
  const bool all_lost = n >= 1 && loss_rate_history_[n - 1] >= kEverythingLost;
  if (all_lost || (n >= 3 && loss_rate_history_[n - 1] > kLossRateLimit &&
                   loss_rate_history_[n - 2] > kLossRateLimit)) {
    loss_rate_unstable_ = true;
    OnNetworkStablityChange(false);
    DKW_LOG_I << "Mavix loss rate unstable detected";
  }
}

void MediaServiceMavix::CheckMavixFirstSendLoss() {
  size_t n = reloss_rate_history_.size();
  if (first_send_loss_unstable_) {
    if (n >= 2 && !(reloss_rate_history_[n - 1] > kFirstSendLossSteady) &&
        !(reloss_rate_history_[n - 2] > kFirstSendLossSteady)) {
      first_send_loss_unstable_ = false;
      OnNetworkStablityChange(true);
      DKW_LOG_I << "Mavix first send loss change to stable";
    }
    return;
  }
  if (n >= 2 &&
      (reloss_rate_history_[n - 1] + reloss_rate_history_[n - 2]) / 2 > kFirstSendLossLimit) {
    first_send_loss_unstable_ = true;
    OnNetworkStablityChange(false);
    DKW_LOG_I << "Mavix first send loss unstable detected";
  }
}

void MediaServiceMavix::OnMavixPingUpdated(int32_t rtt) {
  ping_history_.push_back(rtt);
  if (ping_history_.size() > kHistoryLength)
    ping_history_.pop_front();
  if (net_type_ == "wired") {
    CheckMavixPing();
  } else if (ping_unstable_) {
    ping_unstable_ = false;
    OnNetworkStablityChange(true);
  }
}

void MediaServiceMavix::CheckMavixPing() {
  auto bad = [](int32_t rtt) { return rtt == -1 || rtt > kPingLimitMs; };
  size_t n = ping_history_.size();
  if (ping_unstable_) {
    if (n >= 2 && !bad(ping_history_[n - 1])) {
      ping_unstable_ = false;
      OnNetworkStablityChange(true);
      DKW_LOG_I << "Mavix ping change to stable";
    }
    return;
  }
  if (n >= 3 && bad(ping_history_[n - 1]) && bad(ping_history_[n - 2])) {
    ping_unstable_ = true;
    OnNetworkStablityChange(false);
    DKW_LOG_I << "Mavix ping unstable detected";
  }
}

void MediaServiceMavix::OnMavixConnectionUpdated(const std::string& net_type) {
  if (net_type != net_type_)
    DKW_LOG_I << "net_type change:" << net_type;
  net_type_ = net_type;
  if (!connection_unstable_ && net_type == "unreachable") {
    connection_unstable_ = true;
    OnNetworkStablityChange(false);
  } else if (connection_unstable_ && net_type != "unreachable") {
    connection_unstable_ = false;
    OnNetworkStablityChange(true);
  }
}

void MediaServiceMavix::OnNetworkStablityChange(bool stable) {
  bool any =
      loss_rate_unstable_ || first_send_loss_unstable_ || connection_unstable_ || ping_unstable_;
  if (stable && network_unstable_) {
    if (any)
      return;
    context_->RaiseMavixNetworkChange(true);
    network_unstable_ = false;
    DKW_LOG_I << "Mavix network stablity change detected, stable = " << 1;
  } else if (!stable && !network_unstable_) {
    if (!any)
      return;
    context_->RaiseMavixNetworkChange(false);
    network_unstable_ = true;
    DKW_LOG_I << "Mavix network stablity change detected, stable = " << 0;
  }
}

void MediaServiceMavix::OnCapFpsCheck(float fps) {
  Session& s = *context_->GetSession();
  if (!cast_enabled_) {
    base::MutexGuard lock(*s.mutex);
    s.zero_fps_times = 0;
    return;
  }
  if (fps >= 0 && fps < kStalledFps) {
    uint32_t count;
    {
      base::MutexGuard lock(*s.mutex);
      s.quality.zero_fps = true;
      count = ++s.zero_fps_times;
    }
    DKW_LOG_E << "cap fps is 0 thread may be block times:" << count;
  }
}

void MediaServiceMavix::ResetMavixNetworkPara() {
  ping_unstable_ = false;
  net_type_.clear();
  ping_history_.clear();
  loss_rate_history_.clear();
  reloss_rate_history_.clear();
}

}  // namespace lumora::platform
