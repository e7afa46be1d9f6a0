#include "dkw/api/lumora_context_impl.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <mutex>

#include "base/log/logger.h"
#include "base/net/net_settings.h"
#include "base/net/net_test_support.h"
#include "base/threading/looper.h"
#include "base/threading/mutex.h"
#include "dkw/lumora_config.h"
#include "dkw/media_service.h"
#include "dkw/service/services.h"
#include "dkw/session.h"
#include "dkw/testing/dkw_test_support.h"
#include "dkw/util/clock.h"
#include "peers/testca/test_ca.h"

namespace lumora::platform {
namespace {

// The calls of the services, and of the media service, in order.
class CtxTrace {
 public:
  CtxTrace() {
    SetServiceTrace([this](const std::string& s) { Add(s); });
  }
  ~CtxTrace() { SetServiceTrace(nullptr); }
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> g(mutex_);
    lines_.push_back(s);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<std::string> out;
    out.swap(lines_);
    return out;
  }
  std::string Joined() {
    std::string out;
    for (const std::string& s : Take())
      out += (out.empty() ? "" : "|") + s;
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class CtxMedia : public MediaService {
 public:
  explicit CtxMedia(CtxTrace& trace) : trace_(trace) {}
  void Initialize() override {
    MediaService::Initialize();
    trace_.Add("Media::Initialize");
  }
  void UnInitialize() override { trace_.Add("Media::UnInitialize"); }
  void ExitMediaRoom(const MediaCompletion& done) override {
    trace_.Add("Media::ExitMediaRoom");
    MediaService::ExitMediaRoom(done);
  }
  int CancelRender(const std::string& view) override {
    trace_.Add("Media::CancelRender " + view);
    return 0;
  }
  int SetPeerLanInfo(const LanInfo& info) override {
    trace_.Add("Media::SetPeerLanInfo " + info.ip + ":" + std::to_string(info.port));
    return 0;
  }
  void StopLanConnect() override { trace_.Add("Media::StopLanConnect"); }
  void ShutDown() override { trace_.Add("Media::ShutDown"); }
  int Start(const MediaStartParam& p) override {
    trace_.Add("Media::Start " + std::to_string(p.app_id) + " " + std::to_string(p.identifier) +
               " " + p.server.url + " " + std::to_string(p.enable_encryption));
    return 0;
  }

 private:
  CtxTrace& trace_;
};

class LumoraContextTest : public ::testing::Test {
 public:
  void SetUp() override {
    context_ = LumoraContextImpl::GetInstance();
    context_->ReplaceMediaService(std::make_unique<CtxMedia>(trace_));
  }
  void TearDown() override {
    LumoraContext::FreeInstance();
    pump_.Drain();
  }
  void Init(bool using_mavix = true) {
    InitializeParam p;
    p.lumora_app_type = 4;
    p.using_mavix = using_mavix;
    p.corpid = "corp-a";
    context_->Initialize(p);
  }

  testing::ScopedDataHome home_;
  testing::MainPump pump_;
  CtxTrace trace_;
  LumoraContextImpl* context_ = nullptr;
};

const char* const kCtxInitOrder =
    "CastService::Initialize|Media::Initialize|PluginService::Initialize|"
    "MeetIPCService::Initialize";
const char* const kCtxUninitOrder =
    "PluginService::Uninitialize|Media::UnInitialize|CastService::Uninitialize|"
    "MeetIPCService::Uninitialize";

TEST_F(LumoraContextTest, OneObjectBehindBothInterfacesAndItsServicesFromTheStart) {
  EXPECT_EQ(LumoraContext::GetInstance(), static_cast<LumoraContext*>(context_));
  EXPECT_NE(context_->GetSession(), nullptr);  // before any Initialize
  EXPECT_NE(context_->GetConfig(), nullptr);
  plugin::PluginContext* plugins = context_;
  EXPECT_EQ(plugins->GetSession(), context_->GetSession());
  EXPECT_EQ(plugins->GetConfig(), context_->GetConfig());
  void* out = &out;
  EXPECT_EQ(plugins->QueryPlugin("nothing", &out), 75001);
  EXPECT_EQ(out, &out);
}

TEST_F(LumoraContextTest, ASecondInitializeTearsTheFirstDownInOrder) {
  Init();
  EXPECT_EQ(trace_.Joined(), kCtxInitOrder);
  EXPECT_TRUE(context_->initialized());
  std::shared_ptr<base::Looper> first_network = context_->network_looper();
  Init();
  EXPECT_EQ(trace_.Joined(), std::string(kCtxUninitOrder) + "|" + kCtxInitOrder);
  EXPECT_NE(context_->network_looper(), first_network);
  context_->UnInitialize();
  EXPECT_EQ(trace_.Joined(), kCtxUninitOrder);
  context_->UnInitialize();  // a second time: nothing
  EXPECT_EQ(trace_.Joined(), "");
  EXPECT_FALSE(context_->initialized());
}

TEST_F(LumoraContextTest, WithoutTheEngineTheMediaServiceStaysInactive) {
  Init(false);
  EXPECT_FALSE(context_->media_service().initialized_);
  Init(true);
  EXPECT_TRUE(context_->media_service().initialized_);
}

TEST_F(LumoraContextTest, FreeInstanceAloneUninitialisesAndASecondCallDoesNothing) {
  Init();
  trace_.Take();
  LumoraContext::FreeInstance();
  EXPECT_EQ(trace_.Joined(), kCtxUninitOrder);
  LumoraContext::FreeInstance();
  EXPECT_EQ(trace_.Joined(), "");
  context_ = LumoraContextImpl::GetInstance();  // a fresh one for TearDown
  EXPECT_FALSE(context_->initialized());
}

TEST_F(LumoraContextTest, LooperTasksReachTheServicesWhileFreeInstanceTearsDown) {
  Init();
  auto teardown_started = base::CreateMutexSignal();
  std::atomic<Session*> seen{nullptr};
  Session* expected = context_->GetSession();
  SetServiceTrace([&](const std::string& s) {
    if (s == "PluginService::Uninitialize")  // FreeInstance holds its lock from here on
      teardown_started->Signal();
  });
  // Runs during the teardown's join of the logic looper.
  context_->logic_looper()->PostRunnable(
      [&] {
        teardown_started->Wait(base::MutexSignal::kInfinite);
        seen = &platform::GetSession();
      },
      base::kDefaultTaskGroup);
  LumoraContext::FreeInstance();
  EXPECT_EQ(seen.load(), expected);
  context_ = LumoraContextImpl::GetInstance();
}

TEST_F(LumoraContextTest, AccessorsAndTheAuthorisationUpdate) {
  context_->SetUpEnv(kEnvTest);
  EXPECT_EQ(context_->GetEnv(), kEnvTest);
  context_->SetUpLanguage(3);
  EXPECT_EQ(context_->GetLanguage(), 3);
  context_->UpdateAuthInfo(AuthParam{""});
  EXPECT_EQ(context_->GetSession()->login.auth_code, "");
  EXPECT_EQ(context_->GetConfig()->auth_code.get(), "null");
  context_->UpdateAuthInfo(AuthParam{"abc"});
  EXPECT_EQ(context_->GetSession()->login.auth_code, "abc");
  EXPECT_EQ(context_->GetConfig()->auth_code.get(), "abc");
  context_->UpdateDisplayId("DISPLAY_9");
  EXPECT_EQ(context_->GetSession()->cast_monitor_id, "DISPLAY_9");
}

// --- listeners ----------------------------------------------------------------------------

class LumoraListenerTest : public LumoraContextTest {
 public:
  void SetUp() override {
    LumoraContextTest::SetUp();
    Init();
    trace_.Take();
  }
  // Owners in ascending address order.
  void* Owner(int i) { return &owners_[i]; }
  std::string Got() {
    pump_.Drain();
    return trace_.Joined();
  }
  char owners_[4] = {};
};

struct CtxScenario {
  const char* name;
  std::function<void(LumoraListenerTest&, LumoraContextImpl&, CtxTrace&)> run;
  const char* want;
};

DkwUserInner CtxMember(const std::string& uid,
                       const std::string& ip = "",
                       const std::string& port = "") {
  DkwUserInner m;
  m.dkwuid = uid;
  m.lan_ip = ip;
  m.lan_port = port;
  return m;
}

TEST_F(LumoraListenerTest, DeliveryRules) {
  const CtxScenario scenarios[] = {
      {"a second registration replaces the first",
       [](LumoraListenerTest& t, LumoraContextImpl& c, CtxTrace& tr) {
         c.AddTipsListener(t.Owner(0), [&tr](const std::string& s) { tr.Add("first " + s); });
         c.AddTipsListener(t.Owner(0), [&tr](const std::string& s) { tr.Add("second " + s); });
         c.RaiseTips("t");
       },
       "second t"},
      {"erase removes an owner from every kind and keeps the others",
       [](LumoraListenerTest& t, LumoraContextImpl& c, CtxTrace& tr) {
         for (int i : {0, 1}) {
           std::string n = std::to_string(i);
           c.AddUpdateOperationInfoListener(
               t.Owner(i), [&tr, n](const OperationInfo& o) { tr.Add(n + " op " + o.text); });
           c.AddUpdateBreakdownInfoListener(
               t.Owner(i), [&tr, n](bool b) { tr.Add(n + " breakdown " + std::to_string(b)); });
           c.AddTipsListener(t.Owner(i),
                             [&tr, n](const std::string& s) { tr.Add(n + " tip " + s); });
           c.AddPinChangeListener(t.Owner(i), [&tr, n](const std::string&, int64_t e) {
             tr.Add(n + " pin " + std::to_string(e));
           });
         }
         c.EraseListener(t.Owner(0));
         c.EraseListener(t.Owner(3));  // never registered: nothing changes
         OperationInfo op;
         op.text = "o";
         c.RaiseUpdateOperationInfo(op);
         c.RaiseUpdateBreakdownInfo(true);
         c.RaiseTips("x");
         c.RaisePinChange("secret-pin", 60);
       },
       "1 op o|1 breakdown 1|1 tip x|1 pin 60"},
      {"a listener erasing itself does not stop the others",
       [](LumoraListenerTest& t, LumoraContextImpl& c, CtxTrace& tr) {
         for (int i : {0, 1, 2}) {
           std::string n = std::to_string(i);
           c.AddUserChangeListener(t.Owner(i),
                                   [&t, &c, &tr, n, i](UserChangeType, const std::vector<DkwUser>&,
                                                       const std::vector<DkwUser>&) {
                                     tr.Add("user " + n);
                                     if (i == 1)
                                       c.EraseListener(t.Owner(1));
                                   });
         }
         c.RaiseUserChange(kUserJoined, {}, {});
         c.RaiseUserChange(kUserJoined, {}, {});
       },
       "user 0|user 1|user 2|user 0|user 2"},
      {"an owner erased by an earlier listener of the same delivery is skipped",
       [](LumoraListenerTest& t, LumoraContextImpl& c, CtxTrace& tr) {
         c.AddCastInterruptListener(t.Owner(0), [&](int r) {
           tr.Add("0 interrupt " + std::to_string(r));
           c.EraseListener(t.Owner(1));
           c.AddCastInterruptListener(t.Owner(2), [&tr](int) { tr.Add("2 replaced"); });
         });
         c.AddCastInterruptListener(t.Owner(1), [&tr](int) { tr.Add("1 interrupt"); });
         c.AddCastInterruptListener(t.Owner(2), [&tr](int) { tr.Add("2 interrupt"); });
         c.RaiseCastInterrupt(80009);
       },
       // A sender's session: the media room is left first, no render is cancelled; the
       // replaced listener of owner 2 keeps its copy for this delivery.
       "Media::ExitMediaRoom|0 interrupt 80009|2 interrupt"},
      {"an event before any listener is not kept for a later one",
       [](LumoraListenerTest& t, LumoraContextImpl& c, CtxTrace& tr) {
         c.RaiseTips("early");
         t.pump_.Drain();
         c.AddTipsListener(t.Owner(0), [&tr](const std::string& s) { tr.Add("tip " + s); });
       },
       ""},
      {"login-expired listeners run in tasks of their own",
       [](LumoraListenerTest& t, LumoraContextImpl& c, CtxTrace& tr) {
         c.AddAuthExpireListener(t.Owner(0), [&] {
           tr.Add("expired 0");
           c.EraseListener(t.Owner(1));  // too late: its task is posted already
         });
         c.AddAuthExpireListener(t.Owner(1), [&tr] { tr.Add("expired 1"); });
         c.AddTipsListener(t.Owner(0), [&tr](const std::string&) { tr.Add("tip"); });
         c.RaiseAuthExpire();
         c.RaiseTips("after");  // posted after the delivery task, before its listener tasks
       },
       "tip|expired 0|expired 1"},
      {"a user change with one member leaves the LAN alone",
       [](LumoraListenerTest&, LumoraContextImpl& c, CtxTrace&) {
         c.RaiseUserChange(kUserJoined, {}, {CtxMember("me")});
       },
       ""},
      {"two members: the peer's LAN address once",
       [](LumoraListenerTest&, LumoraContextImpl& c, CtxTrace&) {
         {
           base::MutexGuard lock(*c.GetSession()->mutex);
           c.GetSession()->room.dkwuid = "me";
         }
         c.RaiseUserChange(
             kUserJoined, {},
             {CtxMember("me", "10.0.0.1", "1"), CtxMember("peer", "10.0.0.2", "5000")});
       },
       "Media::SetPeerLanInfo 10.0.0.2:5000"},
      {"three members stop the LAN connection",
       [](LumoraListenerTest&, LumoraContextImpl& c, CtxTrace&) {
         c.RaiseUserChange(kUserJoined, {}, {CtxMember("a"), CtxMember("b"), CtxMember("c")});
       },
       "Media::StopLanConnect"},
      {"a receiver's interrupt cancels its render view first",
       [](LumoraListenerTest& t, LumoraContextImpl& c, CtxTrace& tr) {
         {
           base::MutexGuard lock(*c.GetSession()->mutex);
           c.GetSession()->login.role = 1;
           c.GetSession()->room.render_view = "view-1";
         }
         c.AddCastInterruptListener(t.Owner(0),
                                    [&tr](int r) { tr.Add("interrupt " + std::to_string(r)); });
         c.RaiseCastInterrupt(5);
       },
       "Media::CancelRender view-1|Media::ExitMediaRoom|interrupt 5"},
      {"a media restart takes the session's identity and the server settings",
       [](LumoraListenerTest&, LumoraContextImpl& c, CtxTrace&) {
         {
           base::MutexGuard lock(*c.GetSession()->mutex);
           c.GetSession()->login.app_id = "1400";
           c.GetSession()->room.dkwuid = "9001";
         }
         c.GetConfig()->stream_media_url = "";  // an empty address still restarts
         c.FireRestartMediaService();
       },
       "Media::ShutDown|Media::Start 1400 9001  1"},
      {"stream data is delivered at once, without the main looper",
       [](LumoraListenerTest& t, LumoraContextImpl& c, CtxTrace& tr) {
         c.AddStreamDataListener(t.Owner(1), [&tr](const DKWStreamInfo& i, const DKWStreamData& d) {
           tr.Add("frame " + i.stream_id + " " + std::to_string(d.width));
         });
         DKWStreamInfo info;
         info.stream_id = "s1";
         DKWStreamData data;
         data.width = 640;
         c.FireStreamData(info, data);
         EXPECT_EQ(tr.Joined(), "frame s1 640");
         tr.Add("frame s1 640");
       },
       "frame s1 640"},
  };
  for (const auto& s : scenarios) {
    s.run(*this, *context_, trace_);
    EXPECT_EQ(Got(), s.want) << s.name;
    for (int i = 0; i < 4; ++i)
      context_->EraseListener(Owner(i));
    {
      base::MutexGuard lock(*context_->GetSession()->mutex);
      context_->GetSession()->login.role = kRoleSender;
    }
  }
}

TEST_F(LumoraListenerTest, ASendersMeetingAnnouncementReachesTheSessionAndNoSecretTheLog) {
  peers::TempDir logs("ctx-logs");
  log::SetLogLevel(7);
  log::SetLogDir(logs.path().c_str());
  DkwUserInner sender = CtxMember("s");
  sender.role = kRoleSender;
  sender.state = 6;
  sender.meeting_code = "mc-1";
  sender.meeting_password = "meeting-pw-secret";
  sender.meeting_participate_key = "participant-key-secret";
  sender.meeting_app_uid = "app-uid-1";
  context_->RaiseUserChange(kUserChanged, {sender}, {sender});
  context_->RaisePinChange("pin-secret-4711", 30);
  MeetInfo meet;
  meet.meeting_password = "meeting-pw-secret";
  context_->RaiseMeet(true, meet);
  pump_.Drain();
  Session& s = *context_->GetSession();
  EXPECT_EQ(s.meeting_code, "mc-1");
  EXPECT_EQ(s.meeting_password, "meeting-pw-secret");
  EXPECT_EQ(s.meeting_participate_key, "participant-key-secret");
  std::string text = testing::ReadLogs(logs.path());
  EXPECT_NE(text.find("meeting_app_uid:app-uid-1"), std::string::npos);
  for (const char* secret : {"meeting-pw-secret", "participant-key-secret", "pin-secret-4711"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(LumoraListenerTest, InnerEventsRunOnTheLogicLooperOncePerOwner) {
  std::atomic<int> calls{0};
  std::atomic<bool> on_logic{true};
  base::testing::EventLog done;
  auto fn = [&] {
    on_logic = on_logic && context_->logic_looper()->IsCurrentLooper();
    ++calls;
    done.Add("ran");
  };
  context_->AddInnerEventListener(Owner(0), InnerEvent::RoomEntered, fn);
  context_->AddInnerEventListener(Owner(0), InnerEvent::RoomEntered, fn);  // replaces
  context_->AddInnerEventListener(Owner(1), InnerEvent::RoomEntered, fn);
  context_->AddInnerEventListener(Owner(1), InnerEvent::RoomExited, fn);
  context_->ClearInnerEventListener(Owner(1), InnerEvent::RoomExited);
  context_->RaiseInnerEvent(InnerEvent::RoomExited);  // nobody left: nothing posted
  context_->RaiseInnerEvent(InnerEvent::RoomEntered);
  ASSERT_TRUE(done.WaitUntil([](const std::vector<std::string>& e) { return e.size() >= 2; }));
  // One more task through the logic looper: anything else posted before it has run.
  auto marker = base::CreateMutexSignal();
  context_->logic_looper()->PostRunnable([&] { marker->Signal(); }, base::kDefaultTaskGroup);
  ASSERT_TRUE(marker->Wait(10000));
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(on_logic);
}

}  // namespace
}  // namespace lumora::platform
