#include "mvc/sender/main_cast_controller.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "app_sender/app_util.h"
#include "base/threading/looper.h"
#include "base/threading/mutex.h"
#include "base/threading/timer.h"
#include "base/util/ping_util.h"
#include "dkw/event_node.h"
#include "dkw/http_util.h"
#include "dkw/lumora_config.h"
#include "dkw/lumora_context.h"
#include "dkw/report.h"
#include "dkw/session.h"
#include "dkw/util/log_mask.h"
#include "mvc/lumora_user_info.h"
#include "mvc/mvc_common.h"
#include "mvc/mvc_log.h"
#include "mvc/mvc_settings.h"
#include "mvc/sender/casting_controller.h"
#include "mvc/sender/main_cast_controller_delegate.h"
#include "mvc/sender/outside_text.h"
#include "platform/jsontext/json_text.h"

namespace lumora::controller::sender {

std::string kPublicKey;

namespace {

constexpr int32_t kEventForcedUpdate = 185;
constexpr int32_t kEventConfigWithoutCache = 193;
constexpr int32_t kEventRecoveryOffered = 198;
constexpr int32_t kEventRecoverySucceeded = 199;
constexpr int32_t kEventConfigFailed = 205;
constexpr int32_t kEventPingTargetFailed = 211;
constexpr int32_t kEventPingUnavailable = 215;
constexpr int32_t kEventCastRequest = 500;
constexpr int32_t kEventLoadingClosed = 517;
constexpr int32_t kEventLoadingRetry = 518;
constexpr int32_t kEventReconnectAccepted = 522;
constexpr int32_t kEventReconnectDeclined = 523;

constexpr uint64_t kCastLaterMs = 500;
constexpr uint64_t kErrorShownMs = 5000;
constexpr uint64_t kRecoveryQueryMs = 1000;
constexpr uint64_t kDetectionPauseMs = 500;

constexpr uint64_t kQrCheckMs = 1000;
constexpr int32_t kQrMaxCodes = 4;
constexpr int32_t kQrAuthorised = 0;
constexpr int32_t kQrCodeExpired = 30005;
constexpr int32_t kQrStatusUnread = 30006;
constexpr int32_t kQrTransportFailure = 7;
constexpr int32_t kQrEmptyReply = 9;
constexpr int32_t kQrIncompleteReply = -1;
constexpr int32_t kQrCodesUsedUp = 17;
constexpr const char* kQrPlaceholder =
    "network_error/network_error/network_error/network_error/network_error/network_error/"
    "network_error";

bool RegisteredReply(int code) {
  return code == 0 || code == 21002 || code == 21011;
}

// A reply's JSON root; false (with the parser's messages) unless it is one whole object.
bool ParseQrReply(const std::string& text, Json::Value& root, std::string& errors) {
  return ::platform::jsontext::parseObject(text, root, &errors, "QR reply");
}

// A reply as its log line shows it: the authorisation code as its length, the secrets
// masked, and a reply that is not an object as its size only.
std::string QrReplyForLog(const std::string& text, bool parsed, Json::Value root) {
  if (!parsed)
    return "<" + std::to_string(text.size()) + " bytes>";
  if (root.isMember("code"))
    root["code"] = root["code"].isString()
                       ? "<" + std::to_string(root["code"].asString().size()) + " chars>"
                       : std::string("<not a text>");
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return platform::MaskForLog(Json::writeString(b, root));
}

enum class QrReply { kTransportFailure, kEmpty, kUnreadable, kObject };

// Reads one reply of the request `name`, writing its lines: the transport failure, the empty
// reply (`empty_line`) or the reply itself; `root` holds the object, `errors` why there is none.
QrReply ReadQrReply(const char* name,
                    const char* empty_line,
                    int result,
                    const std::optional<std::string>& body,
                    Json::Value& root,
                    std::string& errors) {
  if (result != 0) {
    MVC_LOG(3) << name << " error:" << result;
    return QrReply::kTransportFailure;
  }
  if (!body || body->empty()) {
    MVC_LOG(3) << empty_line;
    return QrReply::kEmpty;
  }
  bool parsed = ParseQrReply(*body, root, errors);
  MVC_LOG(5) << name << " resp:" << QrReplyForLog(*body, parsed, root);
  return parsed ? QrReply::kObject : QrReply::kUnreadable;
}

// Whether a TCP connection to host:port opens within timeout_ms; `why` says what failed.
bool TcpConnects(const std::string& host, uint16_t port, int timeout_ms, std::string* why) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int looked = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (looked != 0) {
    *why = std::string("address not resolved: ") + ::gai_strerror(looked);
    return false;
  }
  bool open = false;
  *why = "no address";
  for (addrinfo* a = found; a && !open; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *why = std::strerror(errno);
      continue;
    }
    int err = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, timeout_ms);
      socklen_t len = sizeof err;
      if (ready == 0)
        err = ETIMEDOUT;
      else if (ready < 0)
        err = errno;
      else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
    }
    ::close(fd);
    open = err == 0;
    *why = open ? "takes connections" : std::strerror(err);
  }
  ::freeaddrinfo(found);
  return open;
}

// Whether a datagram to host:port is refused (the host answers that nothing listens there)
// within timeout_ms. An answer, or silence, is no refusal: a datagram port tells no more.
bool UdpRefused(const std::string& host, uint16_t port, int timeout_ms, std::string* why) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int looked = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (looked != 0) {
    *why = std::string("address not resolved: ") + ::gai_strerror(looked);
    return true;
  }
  int err = 0;
  *why = "no refusal";
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = errno;
  } else if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0 ||
             ::send(fd, "PING", 4, 0) < 0) {
    err = errno;
  } else {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) > 0) {
      char answer[64];
      if (::recv(fd, answer, sizeof answer, 0) < 0)
        err = errno;
      else
        *why = "answered";
    }
  }
  if (fd >= 0)
    ::close(fd);
  ::freeaddrinfo(found);
  if (err != 0)
    *why = std::strerror(err);
  return err != 0;
}

// Whether a server's port takes this device: a TCP connection, or a datagram that is not refused.
bool PortTakes(const std::string& host, uint16_t port, bool udp, int timeout_ms, std::string* why) {
  return udp ? !UdpRefused(host, port, timeout_ms, why) : TcpConnects(host, port, timeout_ms, why);
}

}  // namespace

MainCastController::MainCastController()
    : user_info_(std::make_unique<LumoraUserInfo>()),
      context_(platform::LumoraContext::GetInstance()) {}

MainCastController::~MainCastController() {
  UnInitialize();
}

void MainCastController::SetEnvironment(EnvConfig env) {
  context_->SetUpEnv(env);
  user_info_->env = env;
}

EnvConfig MainCastController::GetEnvironment() {
  return context_->GetEnv();
}

void MainCastController::SetLanguage(LanguageType language) {
  context_->SetUpLanguage(language);
}

LanguageType MainCastController::GetLanguage() {
  return context_->GetLanguage();
}

void MainCastController::Post(std::function<void()> task) {
  std::shared_ptr<base::Looper> loop = MvcCommon::getInstance()->GetMainLoop();
  if (loop)
    loop->PostRunnable(std::move(task), task_group_);
}

void MainCastController::DropTimer(std::shared_ptr<base::Timer>& slot) {
  if (slot) {
    slot->Stop();
    slot.reset();
  }
}

void MainCastController::ReplaceTimer(std::shared_ptr<base::Timer>& slot,
                                      const std::function<void()>& on_main,
                                      uint64_t ms) {
  DropTimer(slot);
  // The callback runs on the worker looper and only moves the work to the main loop.
  slot = MvcCommon::getInstance()->NewTimer([this, on_main] { Post(on_main); });
  if (slot)
    slot->Start(ms, false);
}

void MainCastController::Initialize(const InitializeParam& param) {
  context_->Initialize(param);
  MvcCommon::getInstance()->Initialize();
  task_group_ = MvcCommon::getInstance()->GetMainLoop()->CreateTaskGroup(0);
  user_info_->Initialize(param);
  if (param.ins_subtype != "app") {
    context_->CheckUpdateFromServer(PlatformUserId(), [this](int, const UpdateInfo& info) {
      UpdateInfo copy = info;
      Post([this, copy] {
        update_info_ = copy;
        if (delegate_)
          delegate_->AppHasUpdate(update_info_);
      });
    });
  }
  context_->AddNetworkQualityChangeListener(this, [this](int q) { OnNetworkQuality(q); });
  context_->AddAuthExpireListener(this, [this] {
    if (delegate_)
      delegate_->AuthCodeExpired();
  });
  context_->AddRecoverListener(this, [this](const RecoveryInfo& info) {
    AddAppEventReport(kEventRecoveryOffered, 0);
    if (delegate_)
      delegate_->OnRecover(info);
  });
  context_->AddUserChangeListener(
      this, [this](UserChangeType, const std::vector<DkwUser>& first, const std::vector<DkwUser>&) {
        if (cast_state_ != 2)
          return;
        for (const DkwUser& u : first)
          if (u.role == kRoleReceiver) {
            cast_state_ = 3;
            return;
          }
      });
  context_->AddForceUpdateListener(this, [this](const UpdateInfo& info) { OnForceUpdate(info); });
  MVC_LOG(5) << "MainCastController::Initialize";
}

void MainCastController::SetMainCastControllerDelegate(MainCastControllerDelegate* delegate) {
  delegate_ = delegate;
  InitPingUtil();
}

std::string MainCastController::PlatformUserId() {
  return user_info_->dkwuid;
}

void MainCastController::OnNetworkQuality(int quality) {
  if (quality == 0 && !network_available_) {
    network_available_ = true;
    ShowError(kUIErrorNone, true);
    if (delegate_)
      delegate_->OnNetworkDisconnect(false);
  } else if (quality == 6 && network_available_) {
    network_available_ = false;
    ShowError(kUIErrorNetworkLost, true);
    if (delegate_)
      delegate_->OnNetworkDisconnect(true);
  }
}

void MainCastController::ReportForcedUpdate() {
  if (!delegate_)
    return;
  AddAppEventReport(kEventForcedUpdate, 0);
  delegate_->AppHasUpdate(update_info_);
}

void MainCastController::OnForceUpdate(const UpdateInfo& info) {
  if (!delegate_)
    return;
  update_info_.need_update = true;
  update_info_.b_force_update = true;
  update_info_.msg = info.msg;
  update_info_.force_url = info.force_url;
  if (!update_info_.url.empty() && !update_info_.md5_string.empty()) {
    Post([this] { ReportForcedUpdate(); });
    return;
  }
  context_->CheckUpdateFromServer(PlatformUserId(), [this](int, const UpdateInfo& reply) {
    std::string url = reply.url, md5 = reply.md5_string;
    Post([this, url, md5] {
      update_info_.url = url;
      update_info_.md5_string = md5;
      ReportForcedUpdate();
    });
  });
}

void MainCastController::LoadConfig() {
  config::LumoraConfig* config = context_->GetConfig();
  bool local = config->local_config_loaded;
  if (local) {
    // A refused text is null: the views keep their built-in look.
    const Json::Value ui = ReadInterfaceConfiguration(config->ui_config.get());
    if (delegate_) {
      delegate_->OnUIConfigUpdate(ui);
      delegate_->PushToMainView();
    }
  } else {
    AddAppEventReport(kEventConfigWithoutCache, 0);
    if (delegate_)
      delegate_->PushToLoadingView();
  }
  context_->LoadConfigFromServer(LoadConfigParam{}, [this, local](int code, const Json::Value& v) {
    OnConfigReply(code, v, local);
  });
}

void MainCastController::OnConfigReply(int code, const Json::Value& config, bool local) {
  if (code == 0) {
    Json::Value copy = config;
    Post([this, copy] {
      if (delegate_) {
        delegate_->OnUIConfigUpdate(copy);
        delegate_->PushToMainView();
      }
    });
    if (user_info_->ins_subtype == "visitor") {
      StartQrCodeAuth();
    } else {
      Login();
      login_started_ = true;
    }
    DoAutoNetworkDetect();
    return;
  }
  AddAppEventReport(kEventConfigFailed, 0);
  if (!local) {
    if (delegate_)
      delegate_->PushToErrorLoadingView();
    return;
  }
  ResetCastTask();
  ReplaceTimer(
      config_retry_timer_, [this] { LoadConfig(); }, static_cast<uint64_t>(config_retry_delay_));
  config_retry_delay_ = config_retry_delay_ < 6001 ? config_retry_delay_ + 2000 : 8000;
  ShowError(kUIErrorNetwork, false);
}

void MainCastController::OnLoadingRetryButtonClick() {
  if (!context_)
    return;
  AddAppEventReport(kEventLoadingRetry, 0);
  if (delegate_)
    delegate_->PushToLoadingView();
  context_->LoadConfigFromServer(LoadConfigParam{}, [this](int code, const Json::Value& v) {
    if (code != 0) {
      if (delegate_)
        delegate_->PushToErrorLoadingView();
      return;
    }
    Json::Value copy = v;
    Post([this, copy] {
      if (delegate_) {
        delegate_->OnUIConfigUpdate(copy);
        delegate_->PushToMainView();
      }
    });
    Login();
  });
}

void MainCastController::OnLoadingCloseButtonClick() {
  if (context_)
    AddAppEventReport(kEventLoadingClosed, 0);
}

void MainCastController::Login() {
  Login([this](int code) { DefaultLoginDone(code); });
}

void MainCastController::Login(const Completion& done) {
  if (user_info_->b_register) {
    MVC_LOG(5) << "MainCastController b_register == YES, login";
    DoLogin(done);
    return;
  }
  MVC_LOG(5) << "MainCastController b_register == FALSE, Register";
  RegisterParam p;
  p.username = user_info_->username.empty() ? user_info_->GenerateUsername() : user_info_->username;
  p.password = user_info_->GeneratePassword();
  p.nick = DeviceNick();
  p.role = user_info_->role;
  p.insid = user_info_->insid;
  user_info_->username = p.username;
  user_info_->password = p.password;
  context_->Register(p, [this, done](int code) {
    if (!RegisteredReply(code)) {
      if (done)
        done(code);
      return;
    }
    user_info_->b_register = true;
    DoLogin(done);
  });
}

void MainCastController::DoLogin(const Completion& done) {
  LoginParam p;
  p.authority_code = user_info_->auth_code;
  p.username = user_info_->username;
  p.password = user_info_->password;
  p.nick = user_info_->nick;
  p.role = user_info_->role;
  p.insid = user_info_->insid;
  context_->Login(p, [this, done](int code) {
    if (code == 0) {
      if (!logged_in_)
        ShowError(kUIErrorNone, true);
      logged_in_ = true;
      platform::Session* session = context_->GetSession();
      {
        base::MutexGuard lock(*session->mutex);
        user_info_->dkwuid = session->login.user_id;
      }
      user_info_->StoreToLocal();
    } else {
      logged_in_ = false;
    }
    if (done)
      done(code);
  });
}

void MainCastController::DefaultLoginDone(int code) {
  if (code != 0) {
    ResetCastTask();
    if (code == 21003 || code == 21004 || code == 21005)
      user_info_->b_register = false;
    if (delegate_) {
      delegate_->LoginFailed(UIErrorFromResult(code));
      delegate_->LoginFailedPaas(PaasErrorFromResult(code));
    }
    ShowError(UIErrorFromResult(code), true);
  } else {
    network_available_ = true;
    if (delegate_)
      delegate_->LoginSuccess();
  }
  startup_pending_ = false;
}

std::string MainCastController::DeviceNick() {
  return user_info_->nick.empty() ? user_info_->GetDefaultNick() : user_info_->nick;
}

int MainCastController::Logout() {
  MVC_LOG(5) << "logout";
  context_->Logout();
  logged_in_ = false;
  return 0;
}

void MainCastController::UpdateAuthCode(const std::string& code) {
  user_info_->auth_code = code;
  AuthParam auth;
  auth.auth_code = code;
  context_->UpdateAuthInfo(auth);
  if (!logged_in_ && login_started_ && user_info_->insid != 20 && user_info_->insid != 21) {
    MVC_LOG(5) << "UpdateAuthCode try to relogin";
    Login();
  }
}

void MainCastController::AddAppEventReport(int32_t event, int32_t code) {
  AddAppEventReport(event, code, std::string());
}

void MainCastController::AddAppEventReport(int32_t event, int32_t code, const std::string& text) {
  if (!context_)
    return;
  if (platform::Report* report = context_->GetReport())
    report->AddEventReport(platform::EventNode(event, code, text));
}

void MainCastController::SetPingUtil(std::unique_ptr<base::IPingUtil> util) {
  ping_util_ = std::move(util);
}

void MainCastController::InitPingUtil() {
  if (ping_started_)
    return;
  ping_started_ = true;
  if (!ping_util_)
    ping_util_ = baseadapter::NewPingUtil();
  ping_util_->Initialize();
  if (!ping_util_->IsInitialized()) {
    MVC_LOG(5) << "Socket Initialized Failed, Disable Show More Button!";
    if (delegate_)
      delegate_->OnNetworkSocketInitailizeFailed();
    AddAppEventReport(kEventPingUnavailable, 0);
  }
}

std::string MainCastController::PingHost(const std::string& address) {
  std::string host = ping_util_->GetHostByUrl(address);
  // A configured "host:port" comes back unchanged: the check wants the host alone.
  size_t colon = host.find(':');
  if (colon != std::string::npos && host.find(':', colon + 1) == std::string::npos)
    host.erase(colon);
  return host;
}

void MainCastController::InitPingTask(std::vector<baseadapter::IpPingTask>& list) {
  if (!ping_util_) {
    ping_util_ = baseadapter::NewPingUtil();
    ping_util_->Initialize();
  }
  list.clear();
  config::LumoraConfig* config = context_ ? context_->GetConfig() : nullptr;
  if (!config)
    return;
  const std::pair<const char*, std::string> fixed[] = {
      {"配置中心", config->config_center_url.get()},
      {"信令服务器", config->wss_host.get()},
      {"HTTP服务器", config->ws_http_host.get()},
      {"账号服务器", config->account_host.get()},
      {"文件服务器", config->file_host.get()},
      {"流媒体服务器", config->stream_media_url.get()}};
  // A cast needs more of each server than an answered ping: its requests go to the server's own
  // port, so the check connects there too.
  for (const auto& [name, address] : fixed)
    list.push_back(
        baseadapter::IpPingTask{PingHost(address), name, 0, ReadServerAddress(address).port});
  // The cast's media goes through the access point the stream-media server named for the last
  // room: known once a cast has reached one.
  const platform::MediaAccessPoint access = context_->LastMediaAccessPoint();
  if (access.port != 0)
    list.push_back(
        baseadapter::IpPingTask{access.host, "媒体接入服务器", 0, access.port, !access.tcp});
  ParseIpJson(list, config->netinfo.get());
  ParseIpJson(list, config->corp_ip_list.get());
}

void MainCastController::ParseIpJson(std::vector<baseadapter::IpPingTask>& list,
                                     const std::string& text) {
  if (!ping_util_) {
    ping_util_ = baseadapter::NewPingUtil();
    ping_util_->Initialize();
  }
  for (const auto& [name, address] : ReadPingList(text))
    list.push_back(baseadapter::IpPingTask{PingHost(address), name, 0});
}

void MainCastController::OnNetworkDetectButtonClick() {
  MVC_LOG(5) << "OnNetworkDetectButtonClicked";
  // One manual run at a time: the two chains would write into the same list.
  if (manual_running_.exchange(true)) {
    MVC_LOG(5) << "network detection already running, the new run is refused";
    return;
  }
  InitPingTask(manual_targets_);
  ExecutePingTask(0);
}

void MainCastController::ExecutePingTask(int index) {
  if (manual_targets_.empty()) {
    MVC_LOG(5) << "Task Size = 0";
    manual_running_ = false;
    if (delegate_)
      delegate_->OnNetworkDetectFinished(manual_targets_, manual_check_count_, check_timeout_);
    return;
  }
  if (!ping_util_ || !ping_util_->IsInitialized()) {
    MVC_LOG(5) << "Socket Initialized Failed";
    manual_running_ = false;
    if (delegate_)
      delegate_->OnNetworkDetectFinished(manual_targets_, manual_check_count_, check_timeout_);
    AddAppEventReport(kEventPingUnavailable, 0);
    return;
  }
  const int total = static_cast<int>(manual_targets_.size());
  if (index == total) {
    std::vector<baseadapter::IpPingTask> copy = manual_targets_;
    Post([this, copy] {
      MVC_LOG(5) << "All manual network detect task finished";
      manual_running_ = false;
      if (delegate_)
        delegate_->OnNetworkDetectFinished(copy, manual_check_count_, check_timeout_);
      ExportPingTaskLog(copy, false);
      if (ping_util_)
        ping_util_->StopListenIcmp();
    });
    return;
  }
  const std::string host = manual_targets_[index].host;
  if (delegate_) {
    std::string text = manual_targets_[index].name + " | " + host;
    Post([this, host, text, index, total] {
      MVC_LOG(5) << "Start manual network detect task - " << host;
      if (delegate_)
        delegate_->OnNetworkStateUpdate(text, index + 1, total);
    });
  }
  ping_util_->CheckConnection(
      host, check_timeout_, manual_check_count_,
      [this, host, index](int id, int successes) {
        MVC_LOG(5) << "Manual network detect task returned - " << host << ", taskid = " << id
                   << ", success_time = " << successes;
        if (successes == base::PING_CANCELLED) {
          manual_running_ = false;
          return;
        }
        CheckTargetPort(manual_targets_[index], successes, [this, host, index](int result) {
          if (result < 1)
            AddAppEventReport(kEventPingTargetFailed, 0, host);
          manual_targets_[index].result = result;
          DropTimer(detection_timer_);
          detection_timer_ =
              MvcCommon::getInstance()->NewTimer([this, index] { ExecutePingTask(index + 1); });
          if (detection_timer_)
            detection_timer_->Start(kDetectionPauseMs, false);
        });
      },
      manual_check_id_);
}

void MainCastController::ExecutePingTaskWithNoDelay(int index) {
  MVC_LOG(5) << "ExecutePingTaskWithNoDelay" << index;
  if (auto_targets_.empty())
    return;
  if (!ping_util_ || !ping_util_->IsInitialized()) {
    AddAppEventReport(kEventPingUnavailable, 0);
    return;
  }
  if (index == static_cast<int>(auto_targets_.size())) {
    std::vector<baseadapter::IpPingTask> copy = auto_targets_;
    Post([this, copy] {
      MVC_LOG(5) << "All auto network detect task finished";
      ExportPingTaskLog(copy, true);
      if (ping_util_)
        ping_util_->StopListenIcmp();
    });
    return;
  }
  const std::string host = auto_targets_[index].host;
  ping_util_->CheckConnection(
      host, check_timeout_, auto_check_count_,
      [this, host, index](int id, int successes) {
        MVC_LOG(5) << "Auto network detect task returned - " << host << ", taskid = " << id
                   << ", success_time = " << successes;
        if (successes == base::PING_CANCELLED)
          return;
        CheckTargetPort(auto_targets_[index], successes, [this, host, index](int result) {
          if (result < 1)
            AddAppEventReport(kEventPingTargetFailed, 0, host);
          auto_targets_[index].result = result;
          ExecutePingTaskWithNoDelay(index + 1);
        });
      },
      auto_check_id_);
}

void MainCastController::CheckTargetPort(const baseadapter::IpPingTask& target,
                                         int successes,
                                         std::function<void(int)> next) {
  if (successes < 1 || target.port == 0)
    return next(successes);
  if (!port_looper_)
    port_looper_ = baseadapter::CreateLooper();
  port_looper_->PostRunnable(
      [this, host = target.host, port = target.port, udp = target.udp, successes,
       next = std::move(next)] {
        std::string why;
        const bool open = PortTakes(host, port, udp, check_timeout_, &why);
        const char* kind = udp ? " (udp)" : "";
        if (open)
          MVC_LOG(5) << "network detect port " << host << ":" << port << kind << " " << why;
        else
          MVC_LOG(3) << "network detect port " << host << ":" << port << kind << " failed: " << why;
        next(open ? successes : 0);
      },
      base::kDefaultTaskGroup);
}

void MainCastController::DoAutoNetworkDetect() {
  InitPingTask(auto_targets_);
  ExecutePingTaskWithNoDelay(0);
}

void MainCastController::ExportPingTaskLog(std::vector<baseadapter::IpPingTask> list,
                                           bool automatic) {
  const std::string rule(62, '-');
  const int32_t count = automatic ? auto_check_count_ : manual_check_count_;
  MVC_LOG(5) << rule;
  MVC_LOG(5) << (automatic ? "网络检测日志 - 自动检测" : "网络检测日志 - 手动检测");
  MVC_LOG(5) << "网络检测设置 - 超时时长 = " << check_timeout_ << " ms，检测次数 = " << count
             << " 次";
  MVC_LOG(5) << rule;
  for (const baseadapter::IpPingTask& t : list) {
    if (t.result >= 1)
      MVC_LOG(5) << t.host << " | " << t.name << " —— "
                 << "成功"
                 << " , 成功次数" << t.result << "/" << count;
    else
      MVC_LOG(5) << t.host << " | " << t.name << " —— "
                 << "失败"
                 << " , 域名解析失败";
  }
  MVC_LOG(5) << rule;
}

void MainCastController::ResetLocalCache() {
  MVC_LOG(5) << "ResetLocalCache";
  user_info_->Reset();
  if (user_info_->cache && user_info_->cache->LoadCache())
    user_info_->cache->Truncate();
}

void MainCastController::UnInitialize() {
  if (port_looper_) {
    // A connect under way ends within the check's time-out; none starts afterwards.
    port_looper_->ForceStop();
    port_looper_.reset();
  }
  DropTimer(qr_check_timer_);
  ReleaseQrUtilities();
  DropTimer(config_retry_timer_);
  DropTimer(recovery_timer_);
  DropTimer(network_detect_timer_);
  DropTimer(cast_later_timer_);
  DropTimer(error_timer_);
  DropTimer(detection_timer_);
  if (ping_util_) {
    // Outstanding checks end as cancelled (-6), which stops both runs.
    ping_util_->Uninitialize();
    ping_util_.reset();
  }
  ping_started_ = false;
  manual_running_ = false;
  if (casting_controller_) {
    casting_controller_->UnInitialize();
    casting_controller_.reset();
  }
  if (context_) {
    if (std::shared_ptr<base::Looper> loop = MvcCommon::getInstance()->GetMainLoop())
      loop->CleanTaskGroup(task_group_);
    user_info_->Reset();
    MvcCommon::getInstance()->UnInitialize();
    context_->EraseListener(this);
    context_->UnInitialize();
    context_ = nullptr;
    platform::LumoraContext::FreeInstance();
  }
  logged_in_ = false;
  login_started_ = false;
}

// --- cast start, recovery and errors ----------------------------------------------------

void MainCastController::OnCastButtonClick(const std::string& pin) {
  DropTimer(cast_later_timer_);
  DropTimer(recovery_timer_);
  cast_param_.pin = pin;
  if (startup_pending_) {
    MVC_LOG(5) << "startup not complete, do cast later";
    std::string copy = pin;
    ReplaceTimer(
        cast_later_timer_,
        [this, copy] {
          MVC_LOG(5) << "cast later";
          OnCastButtonClick(copy);
        },
        kCastLaterMs);
    if (delegate_)
      delegate_->EnterLoading(true);
    return;
  }
  AddAppEventReport(kEventCastRequest, 0);
  if (logged_in_) {
    if (delegate_)
      delegate_->EnterLoading(true);
    context_->DoRecover(true, nullptr);
    context_->DoCast(cast_param_, [this](int code) { OnCastReply(code); });
    return;
  }
  if (cast_login_pending_)
    return;
  cast_login_pending_ = true;
  // The login before the cast is part of the cast's start: the user sees it in progress.
  if (delegate_)
    delegate_->EnterLoading(true);
  context_->DoRecover(true, nullptr);
  Login([this](int code) { CastLoginDone(code); });
}

void MainCastController::CastLoginDone(int code) {
  cast_login_pending_ = false;
  if (code == 0) {
    if (delegate_)
      delegate_->EnterLoading(true);
    context_->DoCast(cast_param_, [this](int c) { OnCastReply(c); });
    return;
  }
  if (delegate_)
    delegate_->EnterLoading(false);
  ShowError(kUIErrorNetwork, false);
  if (delegate_)
    delegate_->OnCastFailed(PaasErrorFromResult(code));
}

void MainCastController::OnCastReply(int code) {
  if (delegate_)
    delegate_->EnterLoading(false);
  if (code == 0) {
    cast_state_ = 2;
    if (delegate_)
      delegate_->PushToCastingView();
    return;
  }
  ShowError(UIErrorFromResult(code), false, UnreachedServerCause(code));
  if (delegate_)
    delegate_->OnCastFailed(PaasErrorFromResult(code));
}

void MainCastController::DoCastPaas(const CastParam& param) {
  cast_param_ = param;
  OnCastButtonClick(param.pin);
}

void MainCastController::OnEditChange(const std::string&) {
  ShowError(kUIErrorNone, false);
}

void MainCastController::ShowError(UIErrorCode code, bool permanent, const std::string& cause) {
  // Code 0 clears the line (every start sets it); any other code is a refusal the user is shown
  // (a wrong cast code, an unreachable server), expected, so a warning, not an error.
  MVC_LOG(code == kUIErrorNone ? 5 : 6)
      << "show ui error:" << static_cast<int>(code) << " permanent:" << permanent
      << (cause.empty() ? "" : " cause:") << cause;
  if (!delegate_)
    return;
  if (!permanent) {
    if (code == kUIErrorNone)
      delegate_->ShowError(permanent_error_, std::string());
    else
      delegate_->ShowError(code, cause);
    transient_error_ = code;
    ReplaceTimer(
        error_timer_,
        [this] {
          if (!delegate_)
            return;
          transient_error_ = kUIErrorNone;
          delegate_->ShowError(permanent_error_, std::string());
        },
        kErrorShownMs);
    return;
  }
  if (code == permanent_error_)
    return;
  permanent_error_ = code;
  if (transient_error_ == kUIErrorNone)
    delegate_->ShowError(code, std::string());
}

std::string MainCastController::UnreachedServerCause(int code) {
  constexpr int kChannelNotConnected = 71006;
  if (code != kChannelNotConnected || !context_)
    return std::string();
  switch (context_->LastUnreachedMediaServer()) {
    case platform::UnreachedMediaServer::kStreamMedia: {
      const config::LumoraConfig* config = context_->GetConfig();
      const ServerAddress at =
          ReadServerAddress(config ? config->stream_media_url.get() : std::string());
      std::string where = at.host;
      if (at.port != 0)
        where = (at.host.find(':') != std::string::npos ? "[" + at.host + "]" : at.host) + ":" +
                std::to_string(at.port);
      return where.empty() ? "流媒体服务器无法连接" : "流媒体服务器 " + where + " 无法连接";
    }
    case platform::UnreachedMediaServer::kAccess:
      // The engine keeps the room's access point to itself: the server is named by its role.
      return "媒体接入服务器无法连接";
    case platform::UnreachedMediaServer::kNone:
      break;
  }
  return std::string();
}

void MainCastController::ShowErrorUntilEdited(UIErrorCode code) {
  // Why a cast ended is read after the fact: it stays until the user types or casts again.
  MVC_LOG(code == kUIErrorNone ? 5 : 6) << "show ui error until edited:" << static_cast<int>(code);
  if (!delegate_ || code == kUIErrorNone)
    return;
  DropTimer(error_timer_);
  transient_error_ = code;
  delegate_->ShowError(code, std::string());
}

void MainCastController::NameLostAccessPoint(UIErrorCode code) {
  if (!context_ || code == kUIErrorNone)
    return;
  const platform::MediaAccessPoint at = context_->LastMediaAccessPoint();
  if (at.port == 0)
    return;
  if (!port_looper_)
    port_looper_ = baseadapter::CreateLooper();
  // The engine tells a lost access point from a lost receiver too late or not at all; this
  // device's own try of the point can, where the point refuses it.
  port_looper_->PostRunnable(
      [this, at, code] {
        std::string why;
        const bool refused = !PortTakes(at.host, at.port, !at.tcp, check_timeout_, &why);
        MVC_LOG(refused ? 3 : 5) << "the cast's access point " << at.host << ":" << at.port
                                 << (at.tcp ? "" : " (udp)") << " after its end: " << why;
        if (!refused)
          return;
        Post([this, code] {
          // Only while the end's text stands: a new cast or the user's typing has moved on.
          if (cast_state_ != 0 || transient_error_ != code || !delegate_)
            return;
          delegate_->ShowError(code, "媒体接入服务器无法连接");
        });
      },
      base::kDefaultTaskGroup);
}

std::shared_ptr<CastingController> MainCastController::CreateCastVc() {
  MVC_LOG(5) << "MainCastController::CreateCastVc";
  casting_controller_ = std::make_shared<CastingController>();
  casting_controller_->Initialize();
  casting_controller_->NoteReceiverPin(cast_param_.pin);
  casting_controller_->SetOnExitCast([this](int reason) { OnExitCast(reason); });
  return casting_controller_;
}

void MainCastController::OnExitCast(int reason) {
  MVC_LOG(5) << "MainCastController::OnExitCast:" << reason;
  if (cast_state_ != 0)
    OnCancelCast(reason);
  Post([this, reason] {
    if (casting_controller_ && cast_state_ == 0) {
      casting_controller_->UnInitialize();
      casting_controller_.reset();
    }
    if (reason != 0) {
      MVC_LOG(5) << "exit not normal, query recovery";
      ReplaceTimer(
          recovery_timer_,
          [this] {
            if (cast_state_ == 0 && context_)
              context_->QueryRecovery();
          },
          kRecoveryQueryMs);
    }
  });
}

void MainCastController::OnCancelCast(int reason, const Completion& done) {
  MVC_LOG(5) << "MainCastController::OnCancelCast:" << reason;
  if (cast_state_ == 0)
    return;
  cast_state_ = 0;
  if (reason != 0) {
    const UIErrorCode code = TransferExitErrorIntoUIError(reason);
    ShowErrorUntilEdited(code);
    NameLostAccessPoint(code);
  }
  user_info_->StoreToLocal();
  context_->CancelAllCast(reason, [done](int r) {
    if (done)
      done(r);
  });
}

UIErrorCode MainCastController::TransferExitErrorIntoUIError(LumoraExitReason reason) {
  return UIErrorFromExitReason(reason);
}

void MainCastController::ResetCastTask() {
  MVC_LOG(5) << "ResetCastTask";
  if (!cast_later_timer_)
    return;
  DropTimer(cast_later_timer_);
  Post([this] {
    if (delegate_)
      delegate_->EnterLoading(false);
  });
}

void MainCastController::DoRecover(bool cancel) {
  if (!cancel && delegate_)
    delegate_->EnterLoading(true);
  context_->DoRecover(cancel, [this, cancel](int code) {
    if (cancel)
      return;
    if (delegate_)
      delegate_->EnterLoading(false);
    if (code == 0) {
      cast_state_ = 3;
      AddAppEventReport(kEventRecoverySucceeded, 0);
      if (delegate_)
        delegate_->PushToCastingView();
      return;
    }
    ShowError(UIErrorFromResult(code), false, UnreachedServerCause(code));
  });
}

void MainCastController::OnReconnectConfirmButtonClick() {
  AddAppEventReport(kEventReconnectAccepted, 0);
}

void MainCastController::OnReconnectCancelButtonClick() {
  AddAppEventReport(kEventReconnectDeclined, 0);
}

// --- QR-code authorisation -------------------------------------------------------------

void MainCastController::StartQrCodeAuth() {
  if (qr_check_timer_) {
    MVC_LOG(5) << "QR-code authorisation already running";
    return;
  }
  MVC_LOG(5) << "QR-code authorisation start";
  GenerateQrCode();
  // The timer fires on the worker looper; the check itself runs in this controller's task
  // group on the main loop, beside the replies it reads.
  qr_check_timer_ = MvcCommon::getInstance()->NewTimer([this] {
    Post([this] {
      if (qr_check_timer_)
        QrCodeAuthCheck();
    });
  });
  if (qr_check_timer_)
    qr_check_timer_->Start(kQrCheckMs, true);
}

void MainCastController::GenerateQrCode() {
  SendQrRequest(true);
}

void MainCastController::SendQrStatusRequest() {
  SendQrRequest(false);
}

void MainCastController::SendQrRequest(bool code_request) {
  std::shared_ptr<platform::IHttpUtil>& slot = code_request ? qr_code_util_ : qr_status_util_;
  uint64_t serial = code_request ? ++qr_code_serial_ : ++qr_status_serial_;
  baseadapter::ReleaseHttpUtil(std::move(slot));
  std::shared_ptr<base::Looper> loop = MvcCommon::getInstance()->GetMainLoop();
  if (!loop)
    return;
  const int32_t group = task_group_;
  auto deliver = [this, code_request, serial](int result, std::optional<std::string> body) {
    if (code_request)
      OnQrCodeReply(serial, result, body);
    else
      OnQrStatusReply(serial, result, body);
  };
  ControllerSettings settings = GetControllerSettings();
  Json::Value inner(Json::objectValue);
  inner["type"] = 1;
  if (!code_request)
    inner["code"] = qr_code_;
  inner["random"] = baseadapter::GenUUID();
  std::string ticket =
      ::app::sender::SealTicket(Json::writeString(Json::StreamWriterBuilder(), inner), kPublicKey);
  if (settings.qr_host.empty() || settings.visitor_page_host.empty() || ticket.empty()) {
    // Counted as a transport failure, so the window hears of it as of any other.
    MVC_LOG(3) << "QR-code request not sent: no QR host, visitor page host or readable QR "
                  "public key is set";
    loop->PostRunnable([deliver] { deliver(-1, std::nullopt); }, group);
    return;
  }
  std::string url =
      "https://" + settings.qr_host +
      (code_request ? "/gen_auth_code?type=1"
                    : "/get_auth_result?type=1&code=" + baseadapter::UrlDataEncode(qr_code_)) +
      "&ticket=" + baseadapter::UrlDataEncode(ticket);
  slot = baseadapter::NewHttpUtil();
  if (!slot)
    return;
  // On the network looper: the reply only moves to the main loop.
  slot->SetUpCallBack([loop, group, deliver](int result, const char* data, size_t length) {
    std::optional<std::string> body;
    if (data)
      body.emplace(data, length);
    loop->PostRunnable([deliver, result, body] { deliver(result, body); }, group);
  });
  slot->Send(url, "GET", {}, nullptr, 0);
}

void MainCastController::ReleaseQrUtilities() {
  baseadapter::ReleaseHttpUtil(std::move(qr_code_util_));
  baseadapter::ReleaseHttpUtil(std::move(qr_status_util_));
  // Replies already moved to the main loop are not read any more.
  ++qr_code_serial_;
  ++qr_status_serial_;
}

void MainCastController::OnQrCodeReply(uint64_t serial,
                                       int result,
                                       const std::optional<std::string>& body) {
  if (serial != qr_code_serial_)
    return;
  Json::Value root;
  std::string errors;
  int32_t value = 0;
  switch (ReadQrReply("GenerateQrCode", "GenerateQrCode resp empty", result, body, root, errors)) {
    case QrReply::kTransportFailure:
      value = kQrTransportFailure;
      break;
    case QrReply::kEmpty:
      value = kQrEmptyReply;
      break;
    case QrReply::kUnreadable:
      MVC_LOG(3) << "GenerateQrCode resp parse failed:" << errors;
      value = kQrEmptyReply;
      break;
    case QrReply::kObject:
      if (!root["code"].isString() || root["code"].asString().empty() ||
          !root["expire_time"].isInt64() || root["expire_time"].asInt64() <= 0) {
        // Without a code to show, or without a validity, it is of no use.
        value = kQrIncompleteReply;
        break;
      }
      qr_code_ = root["code"].asString();
      qr_code_validity_ = root["expire_time"].asInt64();
      qr_code_start_ = baseadapter::GetTickCount();
      ++qr_code_count_;
      break;
  }
  if (value == 0)
    ShowQrCode();
  else
    DisableQrCode(value);
}

void MainCastController::QrCodeAuthCheck() {
  const int64_t now = baseadapter::GetTickCount();
  if (!qr_code_.empty() && now - qr_code_start_ < qr_code_validity_) {
    SendQrStatusRequest();
  } else if (qr_code_count_ < kQrMaxCodes) {
    // The new code is used from the next check on.
    GenerateQrCode();
    SendQrStatusRequest();
  } else if (!qr_expired_) {
    QrCodesUsedUp();
  } else {
    SendQrStatusRequest();
  }
}

void MainCastController::OnQrStatusReply(uint64_t serial,
                                         int result,
                                         const std::optional<std::string>& body) {
  if (serial != qr_status_serial_)
    return;
  Json::Value root;
  std::string errors;
  int32_t value = kQrStatusUnread;
  switch (
      ReadQrReply("QrCodeAuthCheck", "QrCodeAuthCheck resp empty:", result, body, root, errors)) {
    case QrReply::kTransportFailure:
      value = kQrTransportFailure;
      break;
    case QrReply::kEmpty:
      value = kQrEmptyReply;
      break;
    case QrReply::kUnreadable:
      MVC_LOG(3) << "QrCodeAuthCheck resp parse failed:" << errors;
      break;
    case QrReply::kObject:
      if (root["retcode"].isInt())
        value = root["retcode"].asInt();
      else
        MVC_LOG(3) << "QrCodeAuthCheck resp parse failed:no integer retcode";
      break;
  }
  if (value == kQrCodeExpired) {
    if (qr_code_count_ < kQrMaxCodes)
      GenerateQrCode();
    else if (!qr_expired_)
      QrCodesUsedUp();
  } else if (value == kQrAuthorised) {
    MVC_LOG(5) << "QR-code authorised, login";
    DropTimer(qr_check_timer_);
    ReleaseQrUtilities();
    if (delegate_)
      delegate_->OnAuthQrCodeAccess();
    Post([this] {
      Login();
      login_started_ = true;
    });
  } else if (value == kQrTransportFailure || value == kQrEmptyReply) {
    DisableQrCode(value);
  } else {
    EnableQrCode();
  }
}

void MainCastController::ShowQrCode() {
  qr_expired_ = false;
  const std::string address = "https://" + GetControllerSettings().visitor_page_host +
                              "/an:lumora_visitor/visitor.html?type=1&device_name=" +
                              baseadapter::UrlDataEncode(DeviceNick()) +
                              "&code=" + baseadapter::UrlDataEncode(qr_code_);
  if (delegate_)
    delegate_->OnAuthQrCodeUpdate(address);
  qr_no_code_shown_ = false;
}

void MainCastController::DisableQrCode(int32_t value) {
  if (qr_disabled_)
    return;
  qr_disabled_ = true;
  if (qr_no_code_shown_) {
    qr_no_code_shown_ = false;
    if (delegate_)
      delegate_->OnAuthQrCodeUpdate(kQrPlaceholder);
  }
  if (delegate_)
    delegate_->OnAuthQrCodeDisable(value, qr_disabled_, qr_expired_);
}

void MainCastController::QrCodesUsedUp() {
  if (qr_expired_)
    return;
  qr_expired_ = true;
  if (!qr_disabled_ && delegate_)
    delegate_->OnAuthQrCodeDisable(kQrCodesUsedUp, false, true);
}

void MainCastController::EnableQrCode() {
  if (!qr_disabled_)
    return;
  qr_disabled_ = false;
  if (delegate_)
    delegate_->OnAuthQrCodeDisable(qr_expired_ ? kQrCodesUsedUp : 0, false, qr_expired_);
}

void MainCastController::LoginBrenloOpen(const std::string& code) {
  user_info_->auth_code = code;
  DoLogin([this](int result) {
    if (result == 0) {
      network_available_ = true;
      if (delegate_)
        delegate_->LoginSuccess();
      return;
    }
    UIErrorCode ui = UIErrorFromResult(result);
    if (delegate_) {
      delegate_->LoginFailed(ui);
      delegate_->LoginFailedPaas(PaasErrorFromResult(result));
    }
    ShowError(ui, true);
  });
}

}  // namespace lumora::controller::sender
