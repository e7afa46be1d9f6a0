// The link with a meeting client on this computer over the local pipe: a sender first looks
// for a meeting client serving one of the two pipe names and serves the first name itself
// when there is none. When the meeting client shares the display being cast, the cast goes
// into meeting-link mode; a share end, a lost client or a display mismatch ends it. A
// receiver derives the mode from member changes only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/ipc/ipc_channel.h"
#include "base/util/shared_ptr_s.h"
#include "dkw/lumora_records.h"

namespace lumora::platform {

class LumoraContextImpl;

enum class MeetIPCState : int32_t {
  kIdle = 0,
  kConnecting = 1,
  kConnected = 2,
  kListening = 3,  // starting to listen
  kServing = 4,
};

enum MeetIPCMessageType : uint32_t {
  kMeetShareStart = 1,
  kMeetShareEnd = 2,
  kMeetShareStartAgain = 3,
  kMeetShareEndAgain = 4,
};

constexpr const char kMeetPipeFirst[] = "lumora-talvex-1";
constexpr const char kMeetPipeSecond[] = "lumora-talvex-2";
constexpr const char kMeetReplyText[] = "this is reply message";
constexpr const char kMeetWindowCapture[] = "window-capture";

class MeetIPCService : public StateHolder<MeetIPCState>,
                       public base::ipc::IPCServerChannel::Delegate,
                       public base::ipc::IPCClientChannel::Delegate {
 public:
  explicit MeetIPCService(LumoraContextImpl* context);
  ~MeetIPCService() override;

  void OnIPCNewConnection(std::shared_ptr<base::ipc::IPCClientChannel> channel) override;
  void OnIPCChannelListen(int error_code) override;
  void OnIPCChannelConnected(base::ipc::IPCClientChannel* channel) override;
  void OnIPCMessageReceived(base::ipc::IPCClientChannel* channel,
                            std::shared_ptr<base::ipc::IPCMessage> message) override;
  void OnIPCChannelDisconnected(base::ipc::IPCClientChannel* channel) override;

  void Initialize();
  void Uninitialize();
  void OnMonitorIndexUpdate();

  void InitIPC(bool is_server, const std::string& name);
  void OnReceiveIPCMessage(uint32_t type, const std::string& body);
  // 0 supported; 1 meeting casting off; 2 a window shared; 3 another display; 4 capture
  // off; 5 no cast.
  uint32_t supportMeet();
  void EnableMeet(bool enable);
  static void OnMeetEnable(bool enable);
  void OnMeetScreenShareStart();
  void OnMeetScreenShareEnd();
  void OnDoCastComplete();
  void HandleStreamChange(DKWStreamEvent event, const DKWStreamInfo& info);
  void HandleUserChange(UserChangeType type,
                        const std::vector<DkwUser>& changed,
                        const std::vector<DkwUser>& all);

  size_t client_count();

 private:
  void HandleNetworkQuality(int quality);
  void Report(int code, int result);
  static void ReportWith(LumoraContextImpl* context, int code, int result);

  LumoraContextImpl* context_;
  std::mutex lock_;  // the meeting texts and flags below; never held while calling the context
  std::string meet_monitor_id_;
  uint64_t meeting_id_ = 0;
  std::string meeting_code_;
  std::string meeting_password_;
  std::string meeting_app_uid_;
  std::string meeting_participate_id_;
  std::string meeting_participate_key_;
  bool is_cast_pause_ = false;
  bool enable_failed = false;
  std::shared_ptr<base::ipc::IPCServerChannel> server_channel;
  std::shared_ptr<base::ipc::IPCClientChannel> client_channel;
  std::map<std::string, std::shared_ptr<base::ipc::IPCClientChannel>> clients;
  // Accepted clients before their handshake gave them a channel id.
  std::vector<std::shared_ptr<base::ipc::IPCClientChannel>> handshaking_;
  // Between Initialize and Uninitialize: only then does a channel's event open a new pipe.
  bool open_ = false;
  bool OpenLocked() const;   // open_, under channel_lock_; logs a refused open
  std::mutex channel_lock_;  // the channel members above and open_
  // Outlives the service: completions that arrive later find it gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumora::platform
