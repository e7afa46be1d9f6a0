// The engine-backed media service against the real engine, started on this test's thread
// (the main thread: the pump runs the main looper's tasks here). Engine events come from the
// engine itself where it produces them (a refused join) and otherwise are raised on the
// engine's own "event.*" paths with mavix_execute, as the engine's tests do.
#include "dkw/service/media_service_mavix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "base/util/base_util.h"
#include "core/mx_module.h"
#include "dkw/api/lumora_context_impl.h"
#include "dkw/service/mavix_data.h"
#include "dkw/service/media_test_support.h"
#include "dkw/service/report_service.h"
#include "dkw/testing/service_peer_fixture.h"
#include "dkw/util/helper_settings.h"
#include "mavix/src/mavix_test_env.h"
#include "media/mavix_frame.h"
#include "plugins/av_config/brondel_config.h"
#include "plugins/av_session/av_sess_reporter.h"

namespace lumora::platform {
namespace {

using mavix::mavix_data;

int32_t g_probe_open_result = 0;
int32_t ProbeModuleOpen() {
  return g_probe_open_result;
}
// Takes the congestion-control module's slot for one start; the engine's own comes back.
mx_module g_probe_module = {"cc_module",     nullptr, "media service test", "tests", 0,
                            ProbeModuleOpen, nullptr};
mx_module* InstalledModule(const char* name) {
  for (mx_module* const* m = mx_module_table(); *m; ++m) {
    if (std::strcmp((*m)->name, name) == 0)
      return *m;
  }
  return nullptr;
}

class MediaServiceMavixTest : public testing::MediaEngineTest {
 protected:
  static MediaStartParam Param() {
    MediaStartParam p;
    p.app_id = 1400123;
    p.account_type = 7;
    p.identifier = 900100200300ull;
    p.brondel_config_path = platform_helper::GetMavixConfig();
    p.server.url = "https://127.0.0.1:1";  // a closed port: room queries fail at once
    p.server.cmd_multi_app = "multi-app";
    p.server.cmd_multi_info = "multi-info";
    return p;
  }
  void StartEngine() {
    Init();
    ASSERT_EQ(media().Start(Param()), 0) << mavix_err_msg();
    ASSERT_FALSE(media().engine_stopped());
  }

  // Raises an engine event on its path; the engine delivers it through the trampoline.
  static int32_t Raise(const char* path, mavix_data event) {
    return mavix_execute(path, event.value);
  }
  static mavix_data Dict(std::initializer_list<std::pair<const char*, int32_t>> ints) {
    mavix_data d;
    d.init_vdict();
    for (const auto& [k, v] : ints)
      d[k] = v;
    return d;
  }

  // A join that the engine accepts as far as its checks go.
  void Join(const std::vector<uint8_t>& key, std::vector<int>& results) {
    MediaRoomParam p{4242, 1400123, key};
    media().EnterMediaRoom(p, [&results](int code) { results.push_back(code); });
  }
};

TEST_F(MediaServiceMavixTest, StartHandsTheEngineItsDictionaryAndTurnsOnAutomaticReceive) {
  StartEngine();
  mavix_data sso = Property("preference.net.sso");
  EXPECT_TRUE(sso.get("url") == "https://127.0.0.1:1");
  EXPECT_TRUE(sso.get("cmd-multi-app") == "multi-app");
  EXPECT_TRUE(sso.get("cmd-multi-info") == "multi-info");
  EXPECT_TRUE(Property("preference.auto-recv").as_bool());
  EXPECT_EQ(Property("preference.audio-scheme").as_int32(), 2);

  // The engine logs into the file named from the platform clock's local time.
  time_t seconds = static_cast<time_t>(clock_.NowMs() / 1000);
  struct tm local = {};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d-%02d %02d.%02d.%02d", local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  std::string name =
      std::string("mavix_startup_") + stamp + "_" + std::to_string(clock_.NowMs()) + ".cache";
  std::string path = base::PathCombineX(platform_helper::GetLogDir(), name);
  EXPECT_NE(Logs().find(" log path:" + path), std::string::npos);
  EXPECT_NE(Logs().find("mavix_start ret:0 param:start param: app_id:1400123 account_type:7"),
            std::string::npos);

  // A room entry continues the engine's log in a file of its own.
  clock_.Advance(61000);
  std::vector<int> results;
  Join({}, results);
  EXPECT_NE(Logs().find("SetMediaLogPath:" + platform_helper::GetLogDir() + "/mavix_conf_"),
            std::string::npos);
  EXPECT_NE(Logs().find("_" + std::to_string(clock_.NowMs()) + ".cache"), std::string::npos);
}

// The deployment's key of the stream-media server goes along with the server parameter only.
TEST_F(MediaServiceMavixTest, TheServerParameterGoesAlongOnlyWithAllThreeTexts) {
  Init();
  const MediaServiceSettings saved = GetMediaServiceSettings();
  const std::string key = "5f3c9a0e7b2d4c6a8e1f3b5d7a9c0e2f";
  struct Case {
    const char* name;
    const char* url;
    const char* app;
    const char* info;
    std::string key;
    bool sent;
  };
  const Case cases[] = {
      {"all three", "https://h:1", "a", "i", "", true},
      {"all three with the key", "https://h:1", "a", "i", key, true},
      {"no info", "https://h:1", "a", "", key, false},
      {"no app", "https://h:1", "", "i", key, false},
      {"no url", "", "a", "i", key, false},
  };
  for (const Case& c : cases) {
    MediaServiceSettings settings = saved;
    settings.stream_media_key = c.key;
    SetMediaServiceSettings(settings);
    MediaStartParam p = Param();
    p.server.url = c.url;
    p.server.cmd_multi_app = c.app;
    p.server.cmd_multi_info = c.info;
    ASSERT_EQ(media().Start(p), 0) << c.name;
    // The application channel answers its own default address until one is given.
    mavix_data sso = Property("preference.net.sso");
    EXPECT_EQ(sso.get("url") == "https://h:1", c.sent) << c.name;
    const char* sent_key = sso.get("key").as_str();
    EXPECT_EQ(sent_key ? sent_key : "", c.sent ? c.key : "") << c.name;
    media().ShutDown();
    EXPECT_TRUE(media().engine_stopped()) << c.name;
  }
  SetMediaServiceSettings(saved);
  EXPECT_EQ(Logs().find(key), std::string::npos);
}

TEST_F(MediaServiceMavixTest, TheEnginesOverrideFileIsReadOnlyWhenThePlatformAsksForIt) {
  Init();
  std::ofstream(std::string(std::getenv("XDG_CONFIG_HOME")) + "/mavix/mavix.conf")
      << R"({"dict": {"startup": {"dict": {"audio-scheme": {"int32": 1}}}}})";
  ASSERT_EQ(media().Start(Param()), 0);
  EXPECT_EQ(Property("preference.audio-scheme").as_int32(), 2);
  media().ShutDown();
  MediaServiceSettings saved = GetMediaServiceSettings();
  MediaServiceSettings debug = saved;
  debug.engine_local_config = true;
  SetMediaServiceSettings(debug);
  ASSERT_EQ(media().Start(Param()), 0);
  EXPECT_EQ(Property("preference.audio-scheme").as_int32(), 1);
  SetMediaServiceSettings(saved);
  std::remove((std::string(std::getenv("XDG_CONFIG_HOME")) + "/mavix/mavix.conf").c_str());
}

TEST_F(MediaServiceMavixTest, WithoutTheEngineSwitchNothingStarts) {
  context_->SetUpEnv(kEnvProduction);
  InitializeParam p;
  p.using_mavix = false;
  context_->Initialize(p);
  EXPECT_EQ(media().Start(Param()), 0);
  EXPECT_TRUE(media().engine_stopped());
  EXPECT_EQ(mavix_get_property("preference.auto-recv"), nullptr);
  EXPECT_STREQ(mavix_err_msg(), "mavix not started!");
  std::vector<int> results;
  Join({}, results);
  EXPECT_EQ(results, std::vector<int>{0});  // completes at once, touching nothing
  EXPECT_EQ(media().EnableCast(true), 0);
  EXPECT_FALSE(media().cast_enabled());
}

TEST_F(MediaServiceMavixTest, AFailedStartIsStillShutDownOnceByUnInitialize) {
  Init();
  mx_module* own = InstalledModule("cc_module");
  ASSERT_EQ(mx_module_install(&g_probe_module), 0);
  g_probe_open_result = 5;
  int r = media().Start(Param());
  g_probe_open_result = 0;
  EXPECT_LT(r, 0);
  EXPECT_FALSE(media().engine_stopped());  // a failed start counts as started
  EXPECT_NE(Logs().find("mavix_startret:" + std::to_string(r)), std::string::npos);
  EXPECT_NE(Logs().find(" errmsg:mavix start failed"), std::string::npos);
  media().UnInitialize();
  EXPECT_TRUE(media().engine_stopped());
  EXPECT_EQ(LogCount("ShutDown OK!"), 1u);
  media().UnInitialize();  // already stopped: no second shutdown
  EXPECT_EQ(LogCount("ShutDown OK!"), 1u);
  if (own)
    mx_module_install(own);
  else
    mx_module_uninstall("cc_module");
}

TEST_F(MediaServiceMavixTest, ARestartReplacesTheHandlers) {
  StartEngine();
  ASSERT_EQ(media().Start(Param()), 0);  // again without a shutdown: handlers re-registered
  std::vector<int> exits;
  media().ExitMediaRoom([&exits](int c) { exits.push_back(c); });
  EXPECT_TRUE(media().leaving());
  EXPECT_EQ(Raise("event.channel", Dict({{"type", 3}, {"err", 0}})), 0);
  EXPECT_EQ(exits, std::vector<int>{0});  // one handler, one call
  media().ShutDown();
  ASSERT_EQ(media().Start(Param()), 0);
  media().ExitMediaRoom([&exits](int c) { exits.push_back(c); });
  Raise("event.channel", Dict({{"type", 3}, {"err", 0}}));
  EXPECT_EQ(exits, (std::vector<int>{0, 0}));
}

TEST_F(MediaServiceMavixTest, AJoinWithoutKeyBytesIsRefusedByTheEngineOnce) {
  StartEngine();
  std::vector<int> results;
  size_t reports = LogCount("add event_node key:");
  Join({}, results);
  EXPECT_EQ(results, std::vector<int>{-104});
  EXPECT_FALSE(media().entering());
  EXPECT_EQ(LogCount("add event_node key:"), reports + 1);  // event 107 (its key is masked)
  EXPECT_NE(Logs().find("KeyPoint [conf]Enter media room failed, ret = -104 auth_info invalid!"),
            std::string::npos);
  // A later connected event finds no pending callback.
  Raise("event.channel", Dict({{"type", 2}, {"state", 2}}));
  EXPECT_EQ(results, std::vector<int>{-104});
}

// The context finds the shipped role file where the build puts it (beside its programs), and
// the engine reads it: the join's role first and default, with the engine's default tuning.
TEST_F(MediaServiceMavixTest, TheShippedRoleFileIsTheOneTheEngineReads) {
  const std::string path = platform_helper::GetMavixConfig();
  EXPECT_EQ(path.substr(path.size() - std::string("/share/lumora/1400046799.conf").size()),
            "/share/lumora/1400046799.conf");
  std::string error;
  mavix_data loaded = mavix_data::adopt(mx_brondel_parse_file(path.c_str(), &error));
  ASSERT_FALSE(loaded.empty()) << error;
  EXPECT_TRUE(error.empty()) << error;
  ASSERT_EQ(loaded.get("roles").size(), 1u);
  mavix_data guest = loaded.get("roles")[0u];
  EXPECT_TRUE(guest.get("role") == "LiveGuest");
  EXPECT_EQ(guest.get("is_default").as_int32(), 1);
  EXPECT_EQ(guest.get("scheme").as_int32(), 2);
  EXPECT_EQ(guest.get("video").get("fps").as_int32(), 20);
  EXPECT_EQ(guest.get("video").get("sub-hw-dec").as_int32(), 1);
  EXPECT_EQ(guest.get("audio").get("codec_prof").as_int32(), 4102);
  EXPECT_EQ(guest.get("net").get("rc_max_delay").as_int32(), -1);
  // Every value the file sets lies inside the engine's tuning bounds.
  for (const char* section : {"audio", "video", "net"}) {
    for (const mx_tuning_row* row = mx_tuning_table; row->key; ++row) {
      if (std::strcmp(row->section, section) != 0)
        continue;
      mavix_data v = guest.get(section).get(row->key);
      if (v.empty())
        continue;
      EXPECT_EQ(mx_tuning_clamp(row, v.as_int32()), v.as_int32()) << section << "." << row->key;
    }
  }
}

// A join that passes the engine's checks goes on to the room session and the engine holds the
// room's account. The room service here cannot be queried (nothing answers at its address), so
// the room session ends the join with the query's failure instead of waiting for ever.
TEST_F(MediaServiceMavixTest, AJoinWithKeyBytesHandsTheEngineTheRoomAccount) {
  StartEngine();
  std::vector<uint8_t> key = {0xde, 0xad, 0xbe, 0xef, 0x10, 0x20, 0x30, 0x40};
  std::vector<int> results;
  Join(key, results);
  pump_.Drain();
  ASSERT_TRUE(WaitUntil([&] {
    pump_.Drain();
    return !results.empty();
  }));
  EXPECT_NE(0, results.front());
  EXPECT_FALSE(media().entering());
  // The engine holds the room's account with the key bytes and the role's configuration.
  mavix_data account = Property("preference.account");
  EXPECT_EQ(account.get("appid").as_uint32(), 1400123u);
  EXPECT_EQ(account.get("identifier").as_uint64(), 900100200300ull);
  EXPECT_EQ(account.get("relation-id").as_uint32(), 4242u);
  mavix_data buffer = account.get("auth-info").get("auth_buffer");
  ASSERT_EQ(buffer.size(), key.size());
  EXPECT_EQ(std::memcmp(buffer.as_buf(), key.data(), key.size()), 0);
  EXPECT_TRUE(Property("preference.role") == "LiveGuest");
  EXPECT_TRUE(Property("preference.brondel.roles")[0u] == "LiveGuest");
  EXPECT_TRUE(Property("preference.net-ping.net-ping-enable").empty() ||
              Property("preference.net-ping.net-ping-enable").as_bool());
  // The key bytes reach no log line.
  EXPECT_EQ(Logs().find("deadbeef"), std::string::npos);
  EXPECT_EQ(Logs().find("\xde\xad"), std::string::npos);
}

TEST_F(MediaServiceMavixTest, ChannelEventsTellAFailedEntryFromADisconnect) {
  StartEngine();
  struct Step {
    const char* name;
    mavix_data event;
    size_t failed_entries;  // "enter media room failed:-5" lines so far
    size_t disconnects;     // "media room disconnect:-5" lines so far
  };
  mavix_data uint_state = Dict({{"type", 2}});
  uint_state["state"] = 2u;
  Step steps[] = {
      {"created", Dict({{"type", 1}}), 0, 0},
      {"removed before a connection", Dict({{"type", 3}, {"err", -5}}), 1, 0},
      {"uint32 state is not connected", uint_state, 1, 0},
      {"still a failed entry", Dict({{"type", 3}, {"err", -5}}), 2, 0},
      {"connected", Dict({{"type", 2}, {"state", 2}}), 2, 0},
      {"other state changes nothing", Dict({{"type", 2}, {"state", 1}}), 2, 0},
      {"removed after the connection", Dict({{"type", 3}, {"err", -5}}), 2, 1},
      {"a removal does not clear it", Dict({{"type", 3}, {"err", -5}}), 2, 2},
      {"created again", Dict({{"type", 1}}), 2, 2},
      {"failed entry again", Dict({{"type", 3}, {"err", -5}}), 3, 2},
  };
  for (Step& s : steps) {
    Raise("event.channel", s.event);
    EXPECT_EQ(LogCount("enter media room failed:-5"), s.failed_entries) << s.name;
    EXPECT_EQ(LogCount("media room disconnect:-5"), s.disconnects) << s.name;
  }
  EXPECT_EQ(LogCount("OnMediaRoomDisconnect ret:-5"), 2u);
  EXPECT_EQ(LogCount("InterruptByStreamBroken :-5"), 2u);  // the context's disconnect road
  EXPECT_EQ(LogCount("KeyPoint [conf]Mavix channel connected, enter media room success"), 1u);

  // Exit: the removal without an error completes the exit callback, once.
  int exited = -1;
  int calls = 0;
  media().ExitMediaRoom([&](int c) {
    exited = c;
    ++calls;
  });
  EXPECT_TRUE(media().leaving());
  Raise("event.channel", Dict({{"type", 3}, {"err", -7}}));
  EXPECT_EQ(calls, 0);
  Raise("event.channel", Dict({{"type", 3}, {"err", 0}}));
  Raise("event.channel", Dict({{"type", 3}, {"err", 0}}));
  EXPECT_EQ(exited, 0);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(media().leaving());
}

TEST_F(MediaServiceMavixTest, EnableCastKeepsTheFlagWhateverTheEngineAnswers) {
  StartEngine();
  // No channel yet: the engine refuses the path, the flag follows the call all the same.
  int r = media().EnableCast(true);
  EXPECT_NE(r, 0);
  EXPECT_TRUE(media().cast_enabled());
  EXPECT_NE(Logs().find("EnableCastret:" + std::to_string(r) + " enable:1"), std::string::npos);
  EXPECT_EQ(media().EnableCast(false), r);
  EXPECT_FALSE(media().cast_enabled());
  media().EnableCast(true);
  media().ExitMediaRoom(nullptr);
  EXPECT_FALSE(media().cast_enabled());
}

TEST_F(MediaServiceMavixTest, RenderingReturnsTheEngineCodesOfItsOwnSteps) {
  StartEngine();
  // The engine has no view commands: AutoRender returns the add-view code, CancelRender the
  // code of the window-handle reset, not the refused remove-view.
  int added = media().AutoRender("view-1", 77);
  mavix_data id = mavix_data::adopt(mavix_variant_str_new("view-1"));
  EXPECT_EQ(added, mavix_execute("device.video-render.add-view", id.value));
  EXPECT_NE(added, 0);
  int removed = mavix_execute("device.video-render.remove-view", id.value);
  EXPECT_NE(removed, 0);
  mavix_data zero;
  zero = static_cast<uint64_t>(0);
  int reset = mavix_set_property("device.video-render.hwnd", zero.value);
  int cancelled = media().CancelRender("view-1");
  EXPECT_EQ(cancelled, reset);
  EXPECT_NE(cancelled, removed);
  EXPECT_NE(Logs().find("AutoRenderview-1"), std::string::npos);
  EXPECT_NE(Logs().find("AutoRender cancelview-1"), std::string::npos);
}

TEST_F(MediaServiceMavixTest, ExternalCaptureSwitchesTheExternalDeviceOnlyWhenTurnedOn) {
  StartEngine();
  mavix_data before = Property("device.external.ext1.type");
  media().EnableExternalCapture(false);
  mavix_data after_off = Property("device.external.ext1.type");
  EXPECT_EQ(after_off.type(), before.type());
  EXPECT_EQ(after_off.as_int32(), before.as_int32());
  media().EnableExternalCapture(true);
  EXPECT_TRUE(Property("device.external.ext1.type") == 2) << mavix_err_msg();
  media().EnableExternalCapture(false);
  EXPECT_TRUE(Property("device.external.ext1.type") == 2);  // off leaves the type
  // Without a cast channel the rate limit has no input to name; the engine's code is logged.
  media().SetMaxFps(15);
  EXPECT_NE(Logs().find("SetMaxFps fps:15"), std::string::npos);
}

// Stream, device, tips and custom events turned into listeners, session figures and
// engine requests.
class MediaEventsTest : public MediaServiceMavixTest {
 protected:
  void SetUp() override {
    MediaServiceMavixTest::SetUp();
    StartEngine();
    context_->AddStreamChangedListener(this, [this](DKWStreamEvent e, const DKWStreamInfo& i) {
      streams_.push_back(std::to_string(static_cast<int>(e)) + " " + i.stream_id + " " + i.dkwuid);
    });
    context_->AddStreamLayerDataListener(
        this, [this](const DKWStreamInfo&, const std::vector<DKWStreamLayerData>& layers) {
          layer_lists_.push_back(layers.size());
        });
    context_->AddStreamDataListener(this, [this](const DKWStreamInfo&, const DKWStreamData& d) {
      frames_.push_back(std::to_string(d.width) + "x" + std::to_string(d.height) + " " +
                        std::to_string(d.size) + " " +
                        std::string(reinterpret_cast<const char*>(d.data), d.size));
    });
    context_->AddTipsListener(this, [this](const std::string& t) { tips_.push_back(t); });
    context_->AddNetworkQualityChangeListener(this, [this](int q) { qualities_.push_back(q); });
    context_->AddMavixNetworkListener(this, [this](bool s) { stability_.push_back(s); });
  }
  static mavix_data Stream(int32_t type, int32_t direction, int32_t cls, int32_t state) {
    mavix_data e =
        Dict({{"type", type}, {"direction", direction}, {"class", cls}, {"state", state}});
    e["uin"] = static_cast<uint64_t>(55);
    e["source"] = "sub-video-in";
    e["channel"] = "stream-default";
    return e;
  }
  void SetCasting(bool on, LumoraRole role = kRoleSender) {
    WithSession([&](Session& s) {
      s.casting = on;
      s.login.role = role;
      return 0;
    });
  }

  std::vector<std::string> streams_;
  std::vector<size_t> layer_lists_;
  std::vector<std::string> frames_;
  std::vector<std::string> tips_;
  std::vector<int> qualities_;
  std::vector<bool> stability_;
};

TEST_F(MediaEventsTest, StreamEventsReachTheListeners) {
  struct Case {
    const char* name;
    mavix_data event;
    bool cast_enabled;
    const char* expected;  // what the listeners got, empty for nothing
  };
  mavix_data errored = Stream(3, 2, 2, 0);
  errored["err"] = -3;
  mavix_data audio = Stream(1, 2, 1, 0);
  audio["source"] = "audio-in";
  const Case cases[] = {
      {"received video added", Stream(1, 2, 2, 0), false, "1 sub-video-in 55"},
      {"received audio added, not requested", audio, false, "1 audio-in 55"},
      {"started", Stream(2, 2, 2, 2), false, "2 sub-video-in 55"},
      {"stopped while paused", Stream(2, 1, 2, 1), false, "3 sub-video-in 55"},
      {"stopped while casting: restarted unseen", Stream(2, 1, 2, 1), true, ""},
      {"other state", Stream(2, 1, 2, 7), false, ""},
      {"removed", Stream(3, 2, 2, 0), false, "4 sub-video-in 55"},
      {"errored", errored, false, ""},
      {"unknown type", Stream(4, 2, 2, 0), false, ""},
  };
  for (const Case& c : cases) {
    streams_.clear();
    if (c.cast_enabled != media().cast_enabled())
      media().EnableCast(c.cast_enabled);
    size_t restarts = LogCount("not pause but stream stop, restart it");
    size_t requests = LogCount("AutoRequestStream");
    Raise("event.stream", c.event);
    pump_.Drain();
    EXPECT_EQ(streams_,
              c.expected[0] ? std::vector<std::string>{c.expected} : std::vector<std::string>{})
        << c.name;
    EXPECT_EQ(LogCount("not pause but stream stop, restart it"),
              restarts + (c.cast_enabled ? 1 : 0))
        << c.name;
    bool requested = std::string(c.name) == "received video added";
    EXPECT_EQ(LogCount("AutoRequestStream"), requests + (requested ? 1 : 0)) << c.name;
  }
  EXPECT_NE(Logs().find("AutoRequestStream auto requset channel:stream-default src:sub-video-in"),
            std::string::npos);
  // A stream's network state, rated by the engine's reporter from its send report, reaches
  // the network-quality listeners on the platform's scale (5 best): a clean loopback's report
  // gives 5, which the casting controller shows as three bars; a lossy one 1, one bar.
  const struct {
    const char* name;
    mx_av_send_figures report;
    int quality;
  } reports[] = {
      {"clean: all sent, nothing waiting", {true, 0, 120, 120, 0}, 5},
      {"some bytes waiting", {true, 0, 120, 120, 180}, 4},
      {"3 % lost", {true, 300, 120, 116, 0}, 2},
      {"8 % lost", {true, 800, 120, 110, 0}, 1},
  };
  for (const auto& r : reports) {
    SCOPED_TRACE(r.name);
    qualities_.clear();
    mavix_data q = Stream(0, 2, 2, 0);
    q["quality"] = static_cast<int32_t>(mx_av_send_net_state(r.report));
    Raise("event.stream", q);
    pump_.Drain();
    EXPECT_EQ(qualities_, std::vector<int>{r.quality});
  }
  // A state outside the engine's scale is not passed on as a level it never meant.
  qualities_.clear();
  for (int32_t state : {0, 6, -1}) {
    mavix_data q = Stream(0, 2, 2, 0);
    q["quality"] = state;
    Raise("event.stream", q);
  }
  pump_.Drain();
  EXPECT_TRUE(qualities_.empty());
}

TEST_F(MediaEventsTest, MediaDataEventsDeliverFramesAndLayerLists) {
  mavix_data frame = Stream(5, 2, 2, 0);
  frame["format"] = 1;
  frame.put("data", mavix_data::buffer("pixels", 6));
  frame["size"] = 6u;
  frame["width"] = 3u;
  frame["height"] = 2u;
  Raise("event.stream", frame);
  EXPECT_EQ(frames_, std::vector<std::string>{"3x2 6 pixels"});

  mavix_data layers = Stream(5, 2, 2, 0);
  layers["format"] = 5;
  mavix_data list;
  list.init_varray();
  layers.put("data", list);
  Raise("event.stream", layers);  // an empty list is delivered all the same
  mavix_data one;
  one["width"] = 16u;
  list.append(one);
  list.append(one);  // the event holds the same list
  Raise("event.stream", layers);
  EXPECT_EQ(layer_lists_, (std::vector<size_t>{0, 2}));

  // Layer data that is not a list delivers nothing and says so once.
  mavix_data broken = Stream(5, 2, 2, 0);
  broken["format"] = 5;
  broken["data"] = "not a list";
  Raise("event.stream", broken);
  mavix_data missing = Stream(5, 2, 2, 0);
  missing["format"] = 5;
  Raise("event.stream", missing);
  EXPECT_EQ(layer_lists_, (std::vector<size_t>{0, 2}));
  EXPECT_EQ(LogCount("layer data is not a list"), 2u);
  EXPECT_EQ(Logs().find("pixels"), std::string::npos);  // frames reach no log line
}

TEST_F(MediaEventsTest, AddedScreenCapturesGetTheirLimitsAndTheFirstIsTheMainMonitor) {
  struct Case {
    int32_t type;
    int32_t cls;
    const char* source;
    bool added;
  };
  const Case cases[] = {
      {1, 2, "probe-display-a", true},
      {1, 2, "probe-display-b", true},
      {3, 2, "probe-display-a", false},
      {1, 1, "probe-camera", false},
  };
  std::string first = media().main_monitor_id();  // the engine's own displays come first
  for (const Case& c : cases) {
    mavix_data e = Dict({{"type", c.type}, {"class", c.cls}});
    e["source"] = c.source;
    size_t added = LogCount(std::string("mx_device_added:1 class:2 src:") + c.source);
    Raise("event.device", e);
    EXPECT_EQ(LogCount(std::string("mx_device_added:1 class:2 src:") + c.source),
              added + (c.added ? 1 : 0))
        << c.source;
  }
  EXPECT_EQ(LogCount("mx_device_removed:3 class:2 src:probe-display-a"), 1u);
  if (first.empty())
    EXPECT_EQ(media().main_monitor_id(), "probe-display-a");
  else
    EXPECT_EQ(media().main_monitor_id(), first);
}

TEST_F(MediaEventsTest, TipsEventsWriteTheSessionFiguresAndCountCaptureStalls) {
  mavix_data tips;
  tips["tips"] = "link fine";
  SetFloat(tips, "sub-video-cap-fps", 0.0f);
  SetFloat(tips, "sending-loss-rate", 12.7f);
  SetFloat(tips, "receiving-loss-rate", 33.2f);

  // Not casting: the tips reach the listeners, the figures stay and the stall count is 0.
  Raise("event.tips", tips);
  pump_.Drain();
  ASSERT_EQ(tips_.size(), 1u);
  EXPECT_EQ(tips_[0], "lumora version:2.2.0.6\nlumora env:0\nlink fine");
  EXPECT_EQ(WithSession([](Session& s) { return s.quality.loss_rate; }), 0u);

  SetCasting(true);
  media().EnableCast(true);
  for (int i = 0; i < 3; ++i)
    Raise("event.tips", tips);
  EXPECT_EQ(WithSession([](Session& s) { return s.zero_fps_times; }), 3u);
  EXPECT_TRUE(WithSession([](Session& s) { return s.quality.zero_fps; }));
  EXPECT_EQ(WithSession([](Session& s) { return s.quality.loss_rate; }), 12u);
  // The sender has no resending rate in these tips: stored as -1.
  EXPECT_EQ(WithSession([](Session& s) { return s.quality.resend_loss_rate; }), 0xFFFFFFFFu);
  EXPECT_EQ(LogCount("cap fps is 0 thread may be block times:3"), 1u);

  // A receiver reads the receiving rates.
  SetCasting(true, kRoleReceiver);
  Raise("event.tips", tips);
  EXPECT_EQ(WithSession([](Session& s) { return s.quality.loss_rate; }), 33u);

  // Without a frame rate nothing is counted; after the cast the count goes back to 0.
  mavix_data no_fps;
  no_fps["tips"] = "x";
  Raise("event.tips", no_fps);
  EXPECT_EQ(WithSession([](Session& s) { return s.zero_fps_times; }), 4u);
  media().ExitMediaRoom(nullptr);
  Raise("event.tips", no_fps);
  EXPECT_EQ(WithSession([](Session& s) { return s.zero_fps_times; }), 0u);
  EXPECT_TRUE(WithSession([](Session& s) { return s.quality.zero_fps; }));
}

TEST_F(MediaEventsTest, CustomEventsRecordTheRelayAndTheRoundTrip) {
  mavix_data both_off;
  both_off["type"] = "lan-relay";
  both_off["recv"] = false;
  both_off["send"] = false;
  Raise("event.custom", both_off);
  EXPECT_FALSE(media().lan_relay_enabled());
  EXPECT_FALSE(WithSession([](Session& s) { return s.cast_stat.lan; }));
  mavix_data on = both_off;
  on = mavix_data();
  on["type"] = "lan-relay";
  on["send"] = true;
  Raise("event.custom", on);
  EXPECT_TRUE(media().lan_relay_enabled());
  EXPECT_TRUE(WithSession([](Session& s) { return s.cast_stat.lan; }));

  mavix_data rtt;
  rtt["type"] = "net-info";
  rtt["unfiltered-rtt"] = 87;
  Raise("event.custom", rtt);
  EXPECT_EQ(WithSession([](Session& s) { return s.quality.ping; }), 87u);

  mavix_data other;
  other["type"] = "weather";
  Raise("event.custom", other);
  EXPECT_EQ(WithSession([](Session& s) { return s.quality.ping; }), 87u);
}

TEST_F(MediaEventsTest, LossRatesTurnTheNetworkUnstableAndBackOnce) {
  struct Step {
    float rate;
    std::vector<bool> raised;  // stability deliveries so far
  };
  const Step steps[] = {
      {90, {}}, {95, {}}, {85, {false}}, {85, {false}}, {70, {false, true}}, {80.0f, {false, true}},
  };
  for (const Step& s : steps) {
    media().OnMavixLossRateUpdated(s.rate, 0);
    pump_.Drain();
    EXPECT_EQ(stability_, s.raised) << s.rate;
  }
  // Exactly 80.0 is good: two of them never turn the input unstable.
  media().OnMavixLossRateUpdated(80.0f, 0);
  media().OnMavixLossRateUpdated(80.0f, 0);
  EXPECT_FALSE(media().loss_rate_unstable());

  // With the connection unstable as well, a good loss rate clears only its own input.
  media().OnMavixLossRateUpdated(90, 0);
  media().OnMavixLossRateUpdated(90, 0);
  media().OnMavixConnectionUpdated("unreachable");
  pump_.Drain();
  EXPECT_EQ(stability_, (std::vector<bool>{false, true, false}));
  media().OnMavixLossRateUpdated(10, 0);
  pump_.Drain();
  EXPECT_FALSE(media().loss_rate_unstable());
  EXPECT_EQ(stability_, (std::vector<bool>{false, true, false}));
  media().OnMavixConnectionUpdated("wifi");
  pump_.Drain();
  EXPECT_EQ(stability_, (std::vector<bool>{false, true, false, true}));

  // The 14th sample drops the first.
  media().ResetMavixNetworkPara();
  for (int i = 1; i <= 14; ++i)
    media().OnMavixLossRateUpdated(static_cast<float>(i), 0);
  ASSERT_EQ(media().loss_rate_history().size(), 13u);
  EXPECT_EQ(media().loss_rate_history().front(), 2.0f);
}

TEST_F(MediaEventsTest, TipsWithHighLossRatesTellTheNetworkListenersOnce) {
  SetCasting(true);
  mavix_data tips;
  tips["tips"] = "lossy";
  for (float rate : {90.0f, 95.0f, 85.0f, 99.0f}) {
    SetFloat(tips, "sending-loss-rate", rate);
    Raise("event.tips", tips);
  }
  pump_.Drain();
  EXPECT_EQ(stability_, std::vector<bool>{false});
  SetFloat(tips, "sending-loss-rate", 3.0f);
  Raise("event.tips", tips);
  pump_.Drain();
  EXPECT_EQ(stability_, (std::vector<bool>{false, true}));
  // Not casting: the rates are not looked at.
  SetCasting(false);
  for (int i = 0; i < 3; ++i) {
    SetFloat(tips, "sending-loss-rate", 99.0f);
    Raise("event.tips", tips);
  }
  pump_.Drain();
  EXPECT_EQ(stability_, (std::vector<bool>{false, true}));
}

// The reports of a cast, as the engine's tips carry a sender's rates (its loss after
// retransmission and the loss of its first transmissions, in percent): a report in which
// nothing got through tells the listeners at once; two reports losing more than 4 % of the
// first transmissions between them tell them too (a road losing in bursts: much, then little),
// and only two reports in a row losing at most 1 % of them take that back.
TEST_F(MediaEventsTest, TipsOfALostOrLossyRoadTellTheNetworkListeners) {
  SetCasting(true);
  struct Report {
    float loss, first_loss;
    std::vector<bool> raised;  // stability deliveries so far
  };
  struct Case {
    const char* what;
    std::vector<Report> reports;
  } cases[] = {
      {"nothing got through",
       {{0, 0, {}},
        {100, 100, {false}},
        {100, 100, {false}},
        {0, 0, {false}},
        {0, 0, {false, true}}}},
      {"nothing got through once", {{100, 0, {false}}, {2, 0, {false, true}}}},
      {"first transmissions lost",
       {{0, 9, {}},
        {1, 30, {false}},
        {0, 2, {false}},
        {0, 1, {false}},
        {3, 5.5f, {false}},
        {0, 1, {false}},
        {0, 0, {false, true}}}},
      {"a road losing in bursts, much then little",
       {{0, 0, {}},
        {0, 6, {}},
        {0, 3, {false}},
        {0, 10, {false}},
        {0, 2, {false}},
        {0, 0, {false}},
        {0, 0, {false, true}}}},
      {"a few first transmissions lost now and then between clean reports",
       {{0, 1, {}}, {0, 6, {}}, {0, 0, {}}, {0, 7, {}}, {0, 1, {}}, {0, 0, {}}}},
      {"at the limits", {{99, 4, {}}, {1, 4, {}}, {0, 4, {}}}},
  };
  for (const Case& c : cases) {
    stability_.clear();
    media().ResetMavixNetworkPara();
    mavix_data tips;
    tips["tips"] = "road";
    for (const Report& r : c.reports) {
      SetFloat(tips, "sending-loss-rate", r.loss);
      SetFloat(tips, "resending-loss-rate", r.first_loss);
      Raise("event.tips", tips);
      pump_.Drain();
      EXPECT_EQ(stability_, r.raised) << c.what << ": " << r.loss << "%, first " << r.first_loss;
    }
    EXPECT_FALSE(media().network_unstable()) << c.what;
  }
  // A receiver's second rate is not its first transmissions' loss: it is not looked at.
  WithSession([](Session& s) { return s.login.role = kRoleReceiver; });
  stability_.clear();
  mavix_data tips;
  tips["tips"] = "road";
  for (int i = 0; i < 3; ++i) {
    SetFloat(tips, "receiving-loss-rate", 0);
    SetFloat(tips, "rereceiving-loss-rate", 40);
    Raise("event.tips", tips);
  }
  pump_.Drain();
  EXPECT_TRUE(stability_.empty());
}

TEST_F(MediaEventsTest, RoundTripsCountOnlyOnAWiredConnection) {
  media().OnMavixConnectionUpdated("wired");
  for (int32_t rtt : {1600, -1, 1600})
    media().OnMavixPingUpdated(rtt);
  EXPECT_TRUE(media().ping_unstable());
  pump_.Drain();
  EXPECT_EQ(stability_, std::vector<bool>{false});
  media().OnMavixPingUpdated(1500);
  EXPECT_FALSE(media().ping_unstable());
  pump_.Drain();
  EXPECT_EQ(stability_, (std::vector<bool>{false, true}));

  // Set while the connection changes type: the next round trip clears it.
  for (int32_t rtt : {1600, 1600, 1600})
    media().OnMavixPingUpdated(rtt);
  EXPECT_TRUE(media().ping_unstable());
  media().OnMavixConnectionUpdated("wifi");
  media().OnMavixPingUpdated(1600);
  EXPECT_FALSE(media().ping_unstable());
  for (int32_t rtt : {-1, -1, -1, -1})
    media().OnMavixPingUpdated(rtt);
  EXPECT_FALSE(media().ping_unstable());
  EXPECT_EQ(media().ping_history().size(), 12u);
  media().ExitMediaRoom(nullptr);  // the exit empties the histories
  EXPECT_TRUE(media().ping_history().empty());
}

TEST_F(MediaEventsTest, ExternalCaptureFramesAndTheCursorOverlay) {
  std::vector<int> results;
  Join({9}, results);
  std::vector<uint8_t> pixels(4 * 4 * 4, 0x7f);
  // The right size for four bytes per pixel, then a wrong one (no frame, nothing released).
  media().FillMacExternalCapture(pixels.data(), static_cast<uint32_t>(pixels.size()), 4, 4);
  media().FillMacExternalCapture(pixels.data(), static_cast<uint32_t>(pixels.size() - 1), 4, 4);
  EXPECT_EQ(mavix_video_frame_attach(0, 4, 4, pixels.data(), pixels.size() - 1), nullptr);
  DKWCursorSetting cursor;
  cursor.width = 2;
  cursor.height = 2;
  cursor.left = 1.5;
  cursor.top = 2.5;
  cursor.container_width = 4;
  cursor.container_height = 4;
  std::vector<uint8_t> image = {'c', 'u', 'r', 's', 'o', 'r', '-', 'b', 'y', 't', 'e', 's'};
  media().FillMacExternalCaptureCursor(image.data(), static_cast<int>(image.size()), cursor);
  media().FillMacExternalCaptureCursor(nullptr, 0, cursor);
  EXPECT_EQ(Logs().find("cursor-bytes"), std::string::npos);
}

TEST_F(MediaEventsTest, LanRelayAddressesAndAudioRouting) {
  media().SetLanInfo(LanInfo{"192.0.2.7", 1});
  EXPECT_EQ(media().lan_info_.ip, "192.0.2.7");
  int set = media().SetPeerLanInfo(LanInfo{"127.0.0.1", 9000});
  EXPECT_NE(Logs().find("SetPeerLanInfo" + std::string(set == 0 ? " ret:0" : "ret:") +
                        (set == 0 ? "" : std::to_string(set))),
            std::string::npos);
  media().StopLanConnect();
  EXPECT_EQ(LogCount("StopLanConnect"), 1u);
  EXPECT_EQ(media().EnableAudio(true), 0);
  EXPECT_EQ(media().EnableAudio(false), 0);
  DKWStreamInfo audio;
  audio.stream_id = "audio-out";
  media().SetUpAudioService(audio);
  EXPECT_EQ(LogCount("Mavix audio_out path setting : "), 1u);
  EXPECT_EQ(LogCount("Mavix audio_out enable : "), 1u);
  uint32_t volume = 5;
  EXPECT_EQ(media().GetAudioVolume(volume), 0);
  EXPECT_EQ(volume, 0u);  // the engine has no system volume
  EXPECT_NE(media().SetAudioVolume(3), 0);
}

// The report service's two-second health checks read the figures the engine events wrote.
TEST_F(MediaEventsTest, TheHealthChecksReadTheFiguresTheEngineEventsWrote) {
  ReportService& report = *static_cast<ReportService*>(context_->GetReport());
  HealthSources h;
  h.wlan_strength = [] { return -1; };
  h.power_state = [] { return -1; };
  h.cpu_usage = [](int& total, int& process) {
    total = 0;
    process = 0;
    return true;
  };
  h.memory_usage = [](int&, int&, int&, int&) { return false; };
  report.SetHealthSources(h);
  // What a login leaves in the session, with a token the server accepts.
  WithSession([](Session& s) {
    s.login.token = "tok-a";
    s.login.user_id = "alice";
    s.login.app_id = "1400";
    s.login.corpid = "corp-a";
    s.login.device_name = "my-mac";
    s.login.insid = 3;
    return 0;
  });
  ASSERT_TRUE(peer_->Control("token tok-a"));
  SetLoggedIn(true);
  clock_.Advance(3000);  // the start-up event goes out first
  SetCasting(true);
  media().EnableCast(true);
  size_t armed = clock_.ArmedTimers();
  context_->RaiseInnerEvent(InnerEvent::RoomEntered);
  ASSERT_TRUE(WaitUntil([&] { return clock_.ArmedTimers() == armed + 1; }));

  mavix_data rtt;
  rtt["type"] = "net-info";
  rtt["unfiltered-rtt"] = 600;
  Raise("event.custom", rtt);
  mavix_data tips;
  tips["tips"] = "t";
  SetFloat(tips, "sub-video-cap-fps", 0.0f);
  SetFloat(tips, "sending-loss-rate", 76.0f);
  SetFloat(tips, "resending-loss-rate", 95.0f);
  Raise("event.tips", tips);

  report.FlushReportSync();
  ASSERT_TRUE(peer_->Sync());
  size_t before = Rows("dc02798").size();
  clock_.Advance(1000);
  DrainLooper(report.report_looper());  // a flush the tick asked for
  report.FlushReportSync();
  ASSERT_TRUE(peer_->Sync());
  std::vector<std::string> health;
  std::vector<Json::Value> rows = Rows("dc02798");
  for (size_t i = before; i < rows.size(); ++i) {
    std::string key = rows[i]["api_key"].asString();
    if (key.size() == 4 && key.compare(0, 2, "12") == 0)
      health.push_back(key + "=" + rows[i]["error_code"].asString());
  }
  std::sort(health.begin(), health.end());
  EXPECT_EQ(health, (std::vector<std::string>{"1200=600", "1201=1", "1207=76", "1208=95"}));
}

TEST_F(MediaEventsTest, UpdateScreenIndexChoosesAmongTheEnginesCaptureDevices) {
  mavix_data captures = Property("device.screen-capture");
  uint32_t count = captures.type() == '[' ? captures.size() : 0;
  media().UpdateScreenIndex(count);  // no entry at that index: nothing is chosen
  EXPECT_EQ(LogCount("captures size:" + std::to_string(count)), 1u);
  EXPECT_EQ(LogCount("UpdateScreenIndex "), 0u);
  if (count == 0) {
    EXPECT_EQ(LogCount("dump captures_info failed:-1"), 1u);
    return;
  }
  media().UpdateScreenIndex(0);
  EXPECT_EQ(LogCount("UpdateScreenIndex "), 1u);
  std::string expected;
  for (uint32_t i = 0; i < count && expected.empty(); ++i) {
    const char* name = captures.at(i).as_str();
    if (name && std::string(name) != "window-capture")
      expected = name;
  }
  if (expected.empty())
    expected = captures.at(0u).as_str();
  EXPECT_NE(Logs().find("UpdateScreenIndex " + expected), std::string::npos);
}

// The engine's relay is not built yet: it has no host address, so the engine's side reads as
// an empty address with port 0, and the application's address takes precedence.
TEST_F(MediaEventsTest, TheRelayAddressGoesUpWithTheApplicationsAddressFirst) {
  // The engine's relay reports the interface its host channel binds to (none on a machine
  // without an active interface).
  LanInfo engine = media().GetLanInfo();
  SetCasting(true);
  mavix_data host;
  host["type"] = "host-addr";
  Raise("event.custom", host);
  EXPECT_EQ(LogCount("Self LanInfoUpdate " + engine.ip + " "), 1u);
  media().SetLanInfo(LanInfo{"192.0.2.7", 1});
  engine = media().GetLanInfo();
  Raise("event.custom", host);
  // The application's address first; the port is always the engine's.
  EXPECT_EQ(LogCount("Self LanInfoUpdate 192.0.2.7 " + std::to_string(engine.port)), 1u);
  SetCasting(false);
  Raise("event.custom", host);  // not casting: nothing goes to the room
  EXPECT_EQ(LogCount("Self LanInfoUpdate"), 2u);
}

}  // namespace
}  // namespace lumora::platform
