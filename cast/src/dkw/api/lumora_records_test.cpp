#include "dkw/lumora_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "dkw/event_node.h"
#include "dkw/util/clock.h"

namespace lumora {
namespace {

template <typename T>
std::string Printed(const T& record) {
  std::ostringstream out;
  out << record;
  return out.str();
}

DkwUser Member() {
  DkwUser u;
  u.dkwuid = "u1";
  u.appid = "a1";
  u.corpid = "c1";
  u.role = 1;
  u.insid = 3;
  u.state = 9;
  u.device_name = "Room 5";
  u.platform = "tv";
  u.version = "2.1";
  u.model = "X";
  u.discovery_info = "d";
  u.os_version = "11";
  return u;
}

TEST(LumoraRecords, PrintedForms) {
  InitializeParam init;
  init.lumora_app_type = 4;
  init.insid = 7;
  init.ins_type = 2;
  init.username = "hidden-user";
  init.ins_subtype = "normal";
  init.corpid = "corp";
  init.nick = "My Mac";
  init.auth_code = "AUTH-SECRET";
  init.config_url = "https://cfg.example/x";
  init.language = 1;
  init.role = 0;
  init.ui_version = 3;
  init.using_mavix = true;
  init.is_audio_enable = false;
  init.is_extend_screen_enable = true;

  RegisterParam reg{"bob", "PASS-SECRET", "Bob's", 1, 2};
  LoginParam login{"AUTH-SECRET", "bob", "PASS-SECRET", "", 0, 5};
  CastParam cast{"123456", "u9", "app", "corp", 0};
  CastParam no_pin{"", "u9", "", "", 2};
  InviteeParam invite{"conf-1", Member()};
  RecoveryInfo recovery{"u2", "Room", -5, true};
  UpdateInfo update{true, false, "https://u", "abc", "", "new", "x"};
  DKWStreamInfo stream{"42", "s1", "", 1, 2, 3, true};
  DkwUserInner inner;
  static_cast<DkwUser&>(inner) = Member();
  inner.meeting_password = "MEET-SECRET";
  inner.meeting_participate_key = "KEY-SECRET";
  inner.lan_ip = "10.0.0.2";
  inner.lan_port = "5000";
  inner.meeting_code = "mc";
  inner.meeting_app_uid = "mu";

  struct Case {
    const char* name;
    std::string printed;
    std::string expected;
  };
  const Case cases[] = {
      {"InitializeParam", Printed(init),
       "lumora_app_type:4 corpid:corp nick:My Mac insid:7 ins_type:2 ins_subtype:normal "
       "language:1 role:0 ui_version:3 config_url:https://cfg.example/x using_mavix:1 "
       "is_audio_enable:0 is_extend_screen_enable:1"},
      {"RegisterParam", Printed(reg), "username:bob nick:Bob's role:1 insid:2"},
      {"LoginParam", Printed(login), "login param: username:bob nick: role:0 insid:5"},
      {"AuthParam", Printed(AuthParam{"AUTH-SECRET"}), ""},
      {"CastParam", Printed(cast),
       "InviteParam param: pin:*** dkwuid:u9 type:0 appid:app corpid:corp"},
      {"CastParam without PIN", Printed(no_pin),
       "InviteParam param: pin: dkwuid:u9 type:2 appid: corpid:"},
      {"DkwUser", Printed(Member()),
       "dkwuid:u1 appid:a1 corpid:c1 role:1 insid:3 device_name:Room 5 platform:tv version:2.1 "
       "model:X os_version:11 discovery_info:d"},
      {"DkwUserInner", Printed(inner),
       Printed(Member()) +
           " dkwuid:u1 role:1 device_name:Room 5 platform:tv lan_ip:10.0.0.2 port:5000"
           " meeting_code:mc meeting_app_uid:mu"},
      {"InviteeParam", Printed(invite), "confid:conf-1 inviteer:" + Printed(Member())},
      {"RecoveryInfo", Printed(recovery),
       "invitee_id:u2 invitee_device_name:Room last_exit_time:-5 reinvite:1"},
      {"UpdateInfo", Printed(update),
       "need_update:1 url:https://u md5_string:abc b_force_update:0 msg:new force_url: extra:x"},
      {"DKWStreamInfo", Printed(stream),
       "DKWStreamInfo:{ dkwuid:42 stream_id:s1 direction:1 track_type:2 media_type:3 active1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.printed, c.expected);
    for (const char* secret : {"SECRET", "123456", "hidden-user"})
      EXPECT_EQ(c.printed.find(secret), std::string::npos) << secret;
  }
}

TEST(EventNode, StampsThePlatformClock) {
  platform::ManualClock clock(1700000000123);
  platform::ScopedClock installed(&clock);
  platform::EventNode first(108, 0, "PIN");
  platform::EventNode second(100, -3, "");
  EXPECT_EQ(first.time, 1700000000123);
  EXPECT_EQ(second.time, first.time);  // the same millisecond
  clock.Advance(1);
  platform::EventNode third(101, 71001, "x");
  EXPECT_EQ(third.time, 1700000000124);
  EXPECT_EQ(third.event_code, 101);
  EXPECT_EQ(third.result_code, 71001);
  EXPECT_EQ(third.extra, "x");
}

}  // namespace
}  // namespace lumora
