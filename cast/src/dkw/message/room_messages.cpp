#include "dkw/message/room_messages.h"

#include "base/threading/mutex.h"
#include "dkw/lumora_config.h"
#include "dkw/session.h"
#include "dkw/util/platform_util.h"

namespace lumora::message {

namespace {

constexpr int32_t kApplyType = 2;

}  // namespace

ExtraData::ExtraData() {
  Initlize();
}

void ExtraData::Initlize() {
  config::LumoraConfig& config = config::GetConfig();
  platform::Session& session = platform::GetSession();
  std::string dkwuid, device;
  {
    base::MutexGuard lock(*session.mutex);
    dkwuid = session.room.dkwuid;
    device = session.login.device_name;
  }
  platform(config.os_name);
  version(config.sdk_version.get());
  account_server_id(static_cast<int32_t>(config.app_type.load()));
  model(platform_helper::GetDeviceModel());
  this->dkwuid(dkwuid);
  name(device);
  multicast_discovery_rsp(std::string());
  os_version(std::string());
}

ConferenceCreateMessageData::ConferenceCreateMessageData() {
  apply_type(kApplyType);
}

ConferenceCreateMessage::ConferenceCreateMessage() {
  cmd(kCmdCreate);
  data();
}

ConferenceEnterMessageData::ConferenceEnterMessageData() {
  platform::Session& session = platform::GetSession();
  int32_t own_role;
  std::string device;
  {
    base::MutexGuard lock(*session.mutex);
    own_role = session.login.role;
    device = session.login.device_name;
  }
  role(own_role);
  device_name(device);
  conf_timeout_type(own_role == kRoleReceiver ? 0 : 1);
  extra();
}

ConferenceEnterMessage::ConferenceEnterMessage() {
  cmd(kCmdEnter);
}

ConferenceExitMessageData::ConferenceExitMessageData() {
  platform::Session& session = platform::GetSession();
  std::string room;
  {
    base::MutexGuard lock(*session.mutex);
    room = session.room.confid;
  }
  confid(room);
}

ConferenceExitMessage::ConferenceExitMessage() {
  cmd(kCmdExit);
  data();
}

ConferenceQueryRecoveryMessage::ConferenceQueryRecoveryMessage() {
  cmd(kCmdQueryRecovery);
  data();
}

ConferenceGetPinData::ConferenceGetPinData() {
  platform::Session& session = platform::GetSession();
  std::string own;
  {
    base::MutexGuard lock(*session.mutex);
    own = session.room.pin;
  }
  pin(own);
}

ConferenceGetPinMessage::ConferenceGetPinMessage() {
  cmd(kCmdGetPin);
  data();
}

ConferenceGetConfInfoMessageData::ConferenceGetConfInfoMessageData() {
  platform::Session& session = platform::GetSession();
  std::string code;
  {
    base::MutexGuard lock(*session.mutex);
    code = session.room.conf_code;
  }
  conf_code(code);
}

ConferenceGetConfInfoMessage::ConferenceGetConfInfoMessage() {
  cmd(kCmdGetConfInfo);
  data();
}

namespace {

std::string CurrentConfid() {
  platform::Session& session = platform::GetSession();
  base::MutexGuard lock(*session.mutex);
  return session.room.confid;
}

}  // namespace

ConferenceCastStateChangeData::ConferenceCastStateChangeData() {
  confid(CurrentConfid());
  extra();
}

ConferenceCastStateChangeMessage::ConferenceCastStateChangeMessage() {
  cmd(kCmdCastStateChange);
  data();
}

ConferenceCToCMessageData::ConferenceCToCMessageData() {
  confid(CurrentConfid());
}

ConferenceCToCMessage::ConferenceCToCMessage() {
  cmd(kCmdCToC);
  data();
}

}  // namespace lumora::message
