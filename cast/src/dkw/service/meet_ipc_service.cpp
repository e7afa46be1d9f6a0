#include "dkw/service/meet_ipc_service.h"

#include <json/json.h>

#include <cctype>
#include <cstdlib>
#include <set>
#include <sstream>

#include "base/log/log_writer.h"
#include "base/threading/looper.h"
#include "base/threading/mutex.h"
#include "dkw/api/lumora_context_impl.h"
#include "dkw/event_node.h"
#include "dkw/lumora_config.h"
#include "dkw/report.h"
#include "dkw/service/services.h"
#include "dkw/session.h"
#include "platform/jsontext/json_text.h"

namespace lumora::platform {
namespace {

// An unsigned decimal number at the start of the text (white space skipped); 0 otherwise.
uint64_t LeadingNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
    ++i;
  uint64_t v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
  return v;
}

// A member present replaces the stored text; a number is taken as its text.
void TakeText(const Json::Value& doc, const char* key, std::string& out) {
  if (!doc.isMember(key))
    return;
  const Json::Value& v = doc[key];
  if (v.isString())
    out = v.asString();
  else if (v.isIntegral() || v.isDouble())
    out = v.asString();
}

}  // namespace

MeetIPCService::MeetIPCService(LumoraContextImpl* context) : context_(context) {}

MeetIPCService::~MeetIPCService() {
  *alive_ = false;
}

void MeetIPCService::Initialize() {
  NoteServiceCall("MeetIPCService::Initialize");
  LumoraRole role;
  {
    Session& s = *context_->GetSession();
    base::MutexGuard l(*s.mutex);
    role = s.login.role;
  }
  {
    std::lock_guard<std::mutex> g(channel_lock_);
    open_ = true;
  }
  if (role == kRoleSender) {
    InitIPC(false, kMeetPipeFirst);
    context_->AddStreamChangedListener(
        this, [this](DKWStreamEvent e, const DKWStreamInfo& info) { HandleStreamChange(e, info); });
    context_->AddNetworkQualityChangeListener(this, [this](int q) { HandleNetworkQuality(q); });
  }
  context_->AddUserChangeListener(
      this, [this](UserChangeType type, const std::vector<DkwUser>& changed,
                   const std::vector<DkwUser>& all) { HandleUserChange(type, changed, all); });
}

void MeetIPCService::Uninitialize() {
  NoteServiceCall("MeetIPCService::Uninitialize");
  context_->EraseListener(this);
  // Whatever the role is now: a login may have changed it since the pipe was opened, and an
  // open channel keeps the loopers alive.
  std::shared_ptr<base::ipc::IPCServerChannel> server;
  std::shared_ptr<base::ipc::IPCClientChannel> client;
  std::map<std::string, std::shared_ptr<base::ipc::IPCClientChannel>> accepted;
  {
    std::lock_guard<std::mutex> g(channel_lock_);
    open_ = false;
    server.swap(server_channel);
    client.swap(client_channel);
    accepted.swap(clients);
    for (auto& h : handshaking_)
      accepted["~" + std::to_string(reinterpret_cast<uintptr_t>(h.get()))] = h;
    handshaking_.clear();
  }
  // Released channels tell no delegate any more.
  if (client)
    client->SetDelegate(nullptr);
  for (auto& [id, c] : accepted)
    c->SetDelegate(nullptr);
  if (server)
    server->StopListen();
  if (client)
    client->DisConnect();
  for (auto& [id, c] : accepted)
    c->DisConnect();
  set_state(MeetIPCState::kIdle);
}

size_t MeetIPCService::client_count() {
  std::lock_guard<std::mutex> g(channel_lock_);
  return clients.size();
}

bool MeetIPCService::OpenLocked() const {
  if (!open_)
    DKW_LOG_I << "InitIPC after Uninitialize: nothing opened";
  return open_;
}

void MeetIPCService::InitIPC(bool is_server, const std::string& name) {
  DKW_LOG_I << "InitIPC is_server[" << (is_server ? 1 : 0) << "]";
  {
    std::lock_guard<std::mutex> g(channel_lock_);
    if (!OpenLocked())
      return;
  }
  if (is_server) {
    set_state(MeetIPCState::kListening);
    auto request = std::make_unique<base::ipc::IPCServerChannel::Request>();
    request->name = name;
    std::shared_ptr<base::ipc::IPCServerChannel> server = base::ipc::CreateIPCServerChannel(
        std::move(request), context_->network_looper(), this, context_->logic_looper());
    // A channel event that comes after Uninitialize (a failed connect still queued on the logic
    // looper) opens nothing: a pipe listening then would never be closed, and would keep the
    // loopers alive. The listen is posted under the lock, so it is on the network looper
    // before the stop that Uninitialize posts.
    std::lock_guard<std::mutex> g(channel_lock_);
    if (!OpenLocked())
      return;
    server_channel = server;
    if (server)
      server->StartListen();
    return;
  }
  set_state(MeetIPCState::kConnecting);
  auto request = std::make_unique<base::ipc::IPCClientChannel::Request>();
  request->name = name;
  std::shared_ptr<base::ipc::IPCClientChannel> client = base::ipc::CreateIPCClientChannel(
      std::move(request), context_->network_looper(), context_->logic_looper());
  std::shared_ptr<base::ipc::IPCClientChannel> former;
  {
    std::lock_guard<std::mutex> g(channel_lock_);
    if (!OpenLocked())
      return;
    former = client_channel;
    client_channel = client;
    // The new channel has no event yet, so its lock is free; the connect is posted before
    // any disconnect Uninitialize posts.
    if (client) {
      client->SetDelegate(this);
      client->Connect();
    }
  }
  if (former)
    former->SetDelegate(nullptr);
}

void MeetIPCService::OnIPCChannelListen(int error_code) {
  DKW_LOG_I << "OnListen error_code[" << error_code << "]";
  if (error_code == 0) {
    set_state(MeetIPCState::kServing);
    return;
  }
  std::string name;
  {
    std::lock_guard<std::mutex> g(channel_lock_);
    if (server_channel)
      name = server_channel->Name();
  }
  if (name == kMeetPipeFirst)
    InitIPC(true, kMeetPipeSecond);
}

void MeetIPCService::OnIPCNewConnection(std::shared_ptr<base::ipc::IPCClientChannel> channel) {
  DKW_LOG_I << "OnNewConnected";
  if (!channel)
    return;
  channel->SetDelegate(this);
  std::lock_guard<std::mutex> g(channel_lock_);
  std::string id = channel->GetChannelId();
  // The channel id comes with the handshake: until then the client waits aside.
  if (id.empty())
    handshaking_.push_back(channel);
  else
    clients[id] = channel;
}

void MeetIPCService::OnIPCChannelConnected(base::ipc::IPCClientChannel* channel) {
  MeetIPCState s = state();
  DKW_LOG_I << "OnConnected state[" << static_cast<int>(s) << "] name[" << channel->Name() << "]";
  if (s == MeetIPCState::kConnecting)
    set_state(MeetIPCState::kConnected);
  std::lock_guard<std::mutex> g(channel_lock_);
  for (auto it = handshaking_.begin(); it != handshaking_.end(); ++it) {
    if (it->get() == channel) {
      clients[channel->GetChannelId()] = *it;
      handshaking_.erase(it);
      break;
    }
  }
}

void MeetIPCService::OnIPCChannelDisconnected(base::ipc::IPCClientChannel* channel) {
  MeetIPCState s = state();
  std::string name = channel->Name();
  DKW_LOG_I << "OnDisconnected state[" << static_cast<int>(s) << "] name[" << name << "]";
  switch (s) {
    case MeetIPCState::kConnecting:
      if (name == kMeetPipeFirst)
        InitIPC(false, kMeetPipeSecond);
      else
        InitIPC(true, kMeetPipeFirst);
      break;
    case MeetIPCState::kConnected:
      InitIPC(true, kMeetPipeFirst);
      break;
    case MeetIPCState::kServing: {
      std::vector<std::shared_ptr<base::ipc::IPCClientChannel>> gone;
      // The channel is calling: it is released by a later task, not inside its own call.
      struct Release {
        std::vector<std::shared_ptr<base::ipc::IPCClientChannel>>& gone;
        std::shared_ptr<base::Looper> looper;
        ~Release() {
          if (!gone.empty() && looper)
            looper->PostRunnable([keep = std::move(gone)] {}, base::kDefaultTaskGroup);
        }
      } release{gone, context_->logic_looper()};
      std::lock_guard<std::mutex> g(channel_lock_);
      auto it = clients.find(channel->GetChannelId());
      if (it != clients.end() && it->second.get() == channel) {
        gone.push_back(it->second);
        clients.erase(it);
      }
      for (auto h = handshaking_.begin(); h != handshaking_.end(); ++h) {
        if (h->get() == channel) {
          gone.push_back(*h);
          handshaking_.erase(h);
          break;
        }
      }
      break;
    }
    default:
      break;
  }
  OnMeetScreenShareEnd();
}

void MeetIPCService::OnIPCMessageReceived(base::ipc::IPCClientChannel* /*channel*/,
                                          std::shared_ptr<base::ipc::IPCMessage> message) {
  if (!message)
    return;
  DKW_LOG_I << "OnMessageReceived type[" << message->message_type() << "]";
  std::string body = message->ReadString();
  OnReceiveIPCMessage(message->message_type(), body);
  if (!message->is_request())
    return;
  auto request = std::make_unique<base::ipc::IPCMessage::Request>();
  request->is_reply = true;
  request->message_type = message->message_type();
  request->message_seq = message->message_seq();
  std::shared_ptr<base::ipc::IPCMessage> reply = base::ipc::CreateIPCMessage(std::move(request));
  reply->WriteString(kMeetReplyText);
  std::vector<std::shared_ptr<base::ipc::IPCClientChannel>> targets;
  {
    std::lock_guard<std::mutex> g(channel_lock_);
    MeetIPCState s = state();
    if (s == MeetIPCState::kServing) {
      for (auto& [id, c] : clients)
        targets.push_back(c);
    } else if (s == MeetIPCState::kConnected && client_channel) {
      targets.push_back(client_channel);
    }
  }
  for (auto& c : targets)
    c->Send(reply, nullptr, context_->logic_looper());
}

void MeetIPCService::OnReceiveIPCMessage(uint32_t type, const std::string& body) {
  Json::Value doc;
  std::string errors;
  if (!::platform::jsontext::parseObject(body, doc, &errors, "meeting client message")) {
    // The body is the meeting client's text: its secrets stay out of the log.
    DKW_LOG_E << "OnReceiveIPCMessage invalid json msg: " << body.size() << " bytes"
              << "not a json error:" << errors;
    return;
  }
  std::ostringstream line;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (doc.isMember("meeting_id")) {
      std::string id;
      TakeText(doc, "meeting_id", id);
      meeting_id_ = LeadingNumber(id);
    }
    TakeText(doc, "meeting_code", meeting_code_);
    TakeText(doc, "meeting_password", meeting_password_);
    TakeText(doc, "app_uid", meeting_app_uid_);
    TakeText(doc, "participate_id", meeting_participate_id_);
    TakeText(doc, "participate_key", meeting_participate_key_);
    TakeText(doc, "monitor_id", meet_monitor_id_);
    line << "type[" << type << "] "
         << "meeting_id_[" << meeting_id_ << "] "
         << "meeting_code_[" << meeting_code_ << "] "
         << "meeting_app_uid_[" << meeting_app_uid_ << "] "
         << "meeting_participate_id_[" << meeting_participate_id_ << "] "
         << "monitor_id[" << meet_monitor_id_ << "]";
  }
  DKW_LOG_I << line.str();
  if (type == kMeetShareStart || type == kMeetShareStartAgain)
    OnMeetScreenShareStart();
  else if (type == kMeetShareEnd || type == kMeetShareEndAgain)
    OnMeetScreenShareEnd();
}

uint32_t MeetIPCService::supportMeet() {
  bool flag = context_->GetConfig()->talvex_flag.load();
  std::string meet_monitor;
  {
    std::lock_guard<std::mutex> g(lock_);
    meet_monitor = meet_monitor_id_;
  }
  std::string cast_monitor;
  bool casting = false;
  bool capture = false;
  {
    Session& s = *context_->GetSession();
    base::MutexGuard l(*s.mutex);
    cast_monitor = s.cast_monitor_id;
    casting = s.casting;
    capture = s.capture_processing;
  }
  DKW_LOG_I << "supportMeet cast_monitor_id_[" << cast_monitor << "] "
            << "meet_monitor_id_[" << meet_monitor << "] "
            << "meet_flag[" << (flag ? 1 : 0) << "] "
            << "capture_processing[" << (capture ? 1 : 0) << "]"
            << "casting[" << (casting ? 1 : 0) << "]";
  if (!flag)
    return 1;
  if (meet_monitor == kMeetWindowCapture)
    return 2;
  if (cast_monitor != meet_monitor)
    return 3;
  if (!casting)
    return 5;
  if (!capture)
    return 4;
  return 0;
}

void MeetIPCService::OnMeetScreenShareStart() {
  DKW_LOG_I << "OnMeetScreenShareStar";
  uint32_t r = supportMeet();
  EnableMeet(r == 0);
  Report(304, static_cast<int>(r));
}

void MeetIPCService::OnMonitorIndexUpdate() {
  NoteServiceCall("MeetIPCService::OnMonitorIndexUpdate");
  DKW_LOG_I << "OnMonitorIndexUpdate";
  uint32_t r = supportMeet();
  EnableMeet(r == 0);
  Report(304, static_cast<int>(r));
}

void MeetIPCService::OnMeetScreenShareEnd() {
  DKW_LOG_I << "OnMeetScreenShareEnd";
  {
    std::lock_guard<std::mutex> g(lock_);
    meet_monitor_id_.clear();
  }
  EnableMeet(false);
}

void MeetIPCService::OnDoCastComplete() {
  bool flag = context_->GetConfig()->talvex_flag.load();
  std::string meet_monitor;
  {
    std::lock_guard<std::mutex> g(lock_);
    meet_monitor = meet_monitor_id_;
  }
  bool match;
  {
    Session& s = *context_->GetSession();
    base::MutexGuard l(*s.mutex);
    // Only a display the meeting client announced can match: without a share there is no
    // meeting to switch to, even when no cast display was named either.
    match = !meet_monitor.empty() && s.cast_monitor_id == meet_monitor;
  }
  DKW_LOG_I << "OnDoCastComplete flag: " << (flag ? 1 : 0) << " match: " << (match ? 1 : 0);
  if (!flag) {
    Report(304, 1);
  } else if (match) {
    EnableMeet(true);
    Report(304, 0);
  } else {
    Report(304, 3);
  }
}

void MeetIPCService::EnableMeet(bool enable) {
  Session& s = *context_->GetSession();
  bool current;
  {
    base::MutexGuard l(*s.mutex);
    current = s.meet_enabled;
  }
  DKW_LOG_I << "EnableMeet:" << (current ? 1 : 0) << " enable[" << (enable ? 1 : 0) << "]";
  if (current == enable)
    return;
  MeetInfo info;
  {
    std::lock_guard<std::mutex> g(lock_);
    info = MeetInfo{meeting_code_, meeting_password_, meeting_app_uid_, meeting_participate_id_,
                    meeting_participate_key_};
  }
  {
    base::MutexGuard l(*s.mutex);
    if (enable) {
      s.meet_enabled = true;
      s.meeting_code = info.meeting_code;
      s.meeting_password = info.meeting_password;
      s.meeting_app_uid = info.meeting_app_uid;
      s.meeting_participate_id = info.meeting_participate_id;
      s.meeting_participate_key = info.meeting_participate_key;
    } else {
      s.ClearMeet();
    }
  }
  // The context's switch reads the session's meeting texts under the session's mutex itself,
  // so it is called after the mutex is released.
  std::weak_ptr<bool> alive = alive_;
  LumoraContextImpl* context = context_;
  context_->EnableMeet(enable, [this, alive, context, enable](int r) {
    DKW_LOG_I << "EnableMeet ret_code[" << r << "]";
    if (auto a = alive.lock(); a && *a) {
      std::lock_guard<std::mutex> g(lock_);
      enable_failed = r != 0;
    }
    ReportWith(context, enable ? 300 : 301, r);
  });
}

void MeetIPCService::HandleNetworkQuality(int quality) {
  if (quality != 0)
    return;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!enable_failed)
      return;
  }
  bool current;
  {
    Session& s = *context_->GetSession();
    base::MutexGuard l(*s.mutex);
    current = s.meet_enabled;
  }
  LumoraContextImpl* context = context_;
  context_->EnableMeet(current, [context, current](int r) {
    DKW_LOG_I << "EnableMeet ret_code[" << r << "]";
    ReportWith(context, current ? 300 : 301, r);
  });
}

void MeetIPCService::OnMeetEnable(bool enable) {
  LumoraContextImpl* context = LumoraContextImpl::GetInstance();
  Session& s = *context->GetSession();
  bool now;
  MeetInfo info;
  {
    base::MutexGuard l(*s.mutex);
    DKW_LOG_I << "OnMeetEnable:" << (s.meet_enabled ? 1 : 0) << " enable[" << (enable ? 1 : 0)
              << "]";
    if (enable)
      s.meet_enabled = true;
    else
      s.ClearMeet();
    DKW_LOG_I << "OnMeetEnable:"
              << "enable[" << (enable ? 1 : 0) << "] meeting_code[" << s.meeting_code
              << "] app_uid[" << s.meeting_app_uid << "] meeting_app_uid[" << s.meeting_app_uid
              << "] meeting_participate_id[" << s.meeting_participate_id << "]";
    now = s.meet_enabled;
    info = MeetInfo{s.meeting_code, s.meeting_password, s.meeting_app_uid, s.meeting_participate_id,
                    s.meeting_participate_key};
    context->RaiseMeet(now, info);
  }
  // The report service reads the session under its mutex: reported once it is released.
  ReportWith(context, enable ? 302 : 303, 0);
}

void MeetIPCService::HandleUserChange(UserChangeType type,
                                      const std::vector<DkwUser>& changed,
                                      const std::vector<DkwUser>& all) {
  DKW_LOG_I << "HandleUserChange,type:" << static_cast<int>(type);
  std::set<std::string> receivers;
  std::set<std::string> senders;
  for (const DkwUser& u : all) {
    if (u.role == kRoleReceiver)
      receivers.insert(u.dkwuid);
    else if (u.role == kRoleSender)
      senders.insert(u.dkwuid);
  }
  LumoraRole role;
  {
    Session& s = *context_->GetSession();
    base::MutexGuard l(*s.mutex);
    role = s.login.role;
  }
  {
    std::lock_guard<std::mutex> g(channel_lock_);
    open_ = true;
  }
  if (role == kRoleSender) {
    if (type == kUserJoined) {
      for (const DkwUser& u : changed) {
        if (u.role == kRoleReceiver && receivers.size() == 1)
          OnDoCastComplete();
      }
    } else if (type == kUserLeft) {
      if (receivers.empty())
        EnableMeet(false);
    }
    return;
  }
  if (role != kRoleReceiver)
    return;
  switch (static_cast<int>(type)) {
    case kUserJoined:
      for (const DkwUser& u : changed) {
        if (u.role == kRoleSender && u.state == 6 && receivers.size() >= 2)
          OnMeetEnable(true);
      }
      break;
    case kUserLeft:
      if (senders.empty())
        OnMeetEnable(false);
      break;
    case 4:
      OnMeetEnable(false);
      break;
    case kUserChanged:
      for (const DkwUser& u : changed) {
        if (u.role == kRoleSender)
          OnMeetEnable(true);
      }
      break;
    default:
      break;
  }
}

void MeetIPCService::HandleStreamChange(DKWStreamEvent event, const DKWStreamInfo& info) {
  bool meet;
  {
    Session& s = *context_->GetSession();
    base::MutexGuard l(*s.mutex);
    meet = s.meet_enabled;
  }
  if (meet || info.direction != 1 || info.track_type != 2)
    return;
  bool start = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    DKW_LOG_I << "HandleStreamChange event[" << static_cast<int>(event) << "] is_cast_pause_["
              << (is_cast_pause_ ? 1 : 0) << "]";
    if (static_cast<int>(event) == 3) {
      is_cast_pause_ = true;
    } else if (static_cast<int>(event) == 2 && is_cast_pause_) {
      is_cast_pause_ = false;
      start = !meet_monitor_id_.empty();
    }
  }
  if (start)
    OnMeetScreenShareStart();
}

void MeetIPCService::Report(int code, int result) {
  ReportWith(context_, code, result);
}

void MeetIPCService::ReportWith(LumoraContextImpl* context, int code, int result) {
  if (lumora::platform::Report* r = context->GetReport())
    r->AddEventReport(EventNode(code, result, ""));
}

}  // namespace lumora::platform
