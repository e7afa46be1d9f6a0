// The application channel of a running engine against the loopback HTTPS peer
// (peers/app_channel): SSO frames both ways over verified TLS, the room query, the quality
// report of the profile plug-in, and the failures (404, silence, certificates).
#include "plugins/av_http_channel/av_http_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/mx_call.h"
#include "base/mx_file.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix.h"
#include "mavix/src/mavix_test_env.h"
#include "net/mx_dispatcher.h"
#include "net/mx_msg.h"
#include "net/mx_ssl.h"
#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"
#include "plugins/av_common/av_msg.h"
#include "plugins/av_common/av_pb_message.h"
#include "plugins/av_profile/av_profile.h"
#include "plugins/av_protos/cs0x01_0x02.h"
#include "suite_test_path.h"

namespace app_channel_itest {

const char kTeaKey[] = "00112233445566778899aabbccddeeff";
const char kCmdApp[] = "svc.access.query";
const char kCmdReport[] = "svc.quality.report";

// Request time-outs on a clock the test moves by hand.
struct HandTimers {
  static inline int64_t now_us = 0;
  static inline int32_t next_id = 0;
  static inline std::map<int32_t, std::pair<int64_t, mx_call*>> armed;
  static int32_t add(mx_call* call, int64_t delay_us) {
    armed[++next_id] = {now_us + delay_us, call};
    return next_id;
  }
  static int32_t cancel(int32_t id) {
    armed.erase(id);
    return 0;
  }
  static bool armed_for(int64_t ms) {
    for (auto& e : armed) {
      if (e.second.first - now_us == ms * 1000)
        return true;
    }
    return false;
  }
  // Moves the clock to the timer armed `ms` from now and runs it; false when none is.
  static bool fire_after_ms(int64_t ms) {
    for (auto it = armed.begin(); it != armed.end(); ++it) {
      if (it->second.first - now_us != ms * 1000)
        continue;
      now_us = it->second.first;
      mx_call* call = it->second.second;
      armed.erase(it);
      mx_call_run(1, call);
      return true;
    }
    return false;
  }
};
const mx_net_timers kHandTimers = {HandTimers::add, HandTimers::cancel, nullptr};

struct Received {
  std::vector<uint16_t> family;
  std::vector<uint32_t> id;
  std::vector<uint32_t> seq;
  std::vector<int32_t> status;
  std::string key;
  std::vector<uint16_t> ports;
};

int32_t on_reply(void* ctx, void* data) {
  auto* r = static_cast<Received*>(ctx);
  auto* m = static_cast<mx_msg*>(data);
  r->family.push_back(m->family);
  r->id.push_back(m->id);
  r->seq.push_back(m->seq);
  r->status.push_back(m->status);
  if (m->family == 7 && m->id == 2 && m->body) {
    auto* rsp = static_cast<mx_cs0102_rsp*>(m->body);
    if (rsp->key)
      r->key.assign(rsp->key->buf, rsp->key->len);
    for (mx_access_point* p = rsp->points; p; p = p->next)
      r->ports.push_back(p->port);
  }
  return 0;
}

int g_report_finished = 0;
int32_t on_channel_event(void*, void* event) {
  auto* e = static_cast<mx_variant_s*>(event);
  if (mx_vdict_get_int32(e, "type", 0) == 4 &&
      std::string(mx_vdict_get_str(e, "name", "")) == "report-finished")
    ++g_report_finished;
  return 0;
}

class AppChannel : public mavix_test::PassiveEngine {
 protected:
  void SetUp() override {
    PassiveEngine::SetUp();
    certs_ = peers::makeTestCertificates(dir_.path() + "/good");
    ASSERT_EQ(mx_ssl_set_ca_file(certs_.caCertPath.c_str()), 0);
    channel_ = mx_cell_find("driver.network.app_channel");
    ASSERT_NE(channel_, nullptr);
    mavix_test::Var account(mx_variant_new_dict());
    mx_vdict_set_uint32(account.v, "appid", 1400);
    mx_vdict_set_uint64(account.v, "identifier", 1234567890ull);
    ASSERT_EQ(0, mavix_set_property("preference.account", account.v));
    g_report_finished = 0;
  }
  void TearDown() override {
    mx_net_timers_set(nullptr);
    PassiveEngine::TearDown();
    mx_ssl_set_ca_file(nullptr);
  }
  std::unique_ptr<peers::PeerProcess> peer(const std::string& mode,
                                           const peers::TestCertificates& certs) {
    return peers::PeerProcess::start(
        {"/usr/bin/python3",
         std::string(SUITE_SOURCE_DIR) + "/peers/app_channel/app_channel_peer.py", "--cert",
         certs.serverCertPath, "--key", certs.serverKeyPath, "--tea-key", kTeaKey, "--proto-dir",
         std::string(SUITE_SOURCE_DIR) + "/mavix/plugins/av_protos/proto", "--mode", mode,
         "--cmd-app", kCmdApp, "--cmd-report", kCmdReport, "--lifetime", "40"});
  }
  static int32_t set_sso(const std::string& url) {
    mavix_test::Var sso(mx_variant_new_dict());
    mx_vdict_set_str(sso.v, "url", url.c_str());
    mx_vdict_set_str(sso.v, "url-default", url.c_str());
    mx_vdict_set_str(sso.v, "key", kTeaKey);
    mx_vdict_set_str(sso.v, "cmd-multi-app", kCmdApp);
    mx_vdict_set_str(sso.v, "cmd-report-dc", kCmdReport);
    return mavix_set_property("preference.net.sso", sso.v);
  }
  static std::string url_of(int port, const char* host = "127.0.0.1") {
    return std::string("https://") + host + ":" + std::to_string(port) + "/sso";
  }
  void reg(bool on, int32_t family, int32_t id, Received* r) {
    mavix_test::Var a(mx_variant_array_pack(
        "bii**", on, family, id, reinterpret_cast<void*>(on_reply), static_cast<void*>(r)));
    ASSERT_EQ(0, mx_cell_signal_emit(channel_, "s_reg", a.v));
  }
  // Sends a room query; its sequence number.
  uint32_t send_query() {
    auto* q = static_cast<mx_cs0102_req*>(mx_av_msg_new_body(1, 0));
    EXPECT_NE(q, nullptr);
    q->service_type = 6;
    q->account_type = 7;
    q->relation_id = 4242;
    q->app_id = 1400;
    q->auth_buffer = mx_string_new("ticket-bytes");
    q->room_info_flag = 1;
    q->encrypt_type = 1;
    mx_msg* m = q->prefix.message;
    EXPECT_EQ(MX_EPENDING_RESULT, mx_cell_signal_emit(channel_, "s_send", m));
    uint32_t seq = m->seq;
    mx_msg_unref(m);
    return seq;
  }
  uint32_t send_report(uint64_t uin) {
    mx_msg* m = mx_av_msg_new(9000, 0x4000);
    mx_msg* basic = mx_av_msg_new(9001, 0);
    mx_variant_set_uint64(mx_pb_message_field(basic, 11), uin);
    mx_pb_message_set_message(m, 1, basic);
    EXPECT_EQ(MX_EPENDING_RESULT, mx_cell_signal_emit(channel_, "s_send", m));
    uint32_t seq = m->seq;
    mx_msg_unref(m);
    return seq;
  }
  static bool until(const std::function<bool()>& done, int ms = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      mavix_cycle(0);
      if (done())
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    mavix_cycle(0);
    return done();
  }
  static bool has_line(const peers::PeerProcess& p, const std::string& text) {
    for (const std::string& l : p.output()) {
      if (l.find(text) != std::string::npos)
        return true;
    }
    return false;
  }
  static constexpr int32_t MX_EPENDING_RESULT = -100;
  peers::TempDir dir_;
  peers::TestCertificates certs_;
  mx_cell* channel_ = nullptr;
};

TEST_F(AppChannel, ARoomQueryIsAnsweredWithTwoAccessPointsAndTheKey) {
  auto p = peer("normal", certs_);
  ASSERT_EQ(0, set_sso(url_of(p->port())));
  Received got;
  reg(true, 7, 2, &got);
  reg(true, 7, 1, &got);
  uint32_t seq = send_query();
  ASSERT_TRUE(until([&] { return !got.seq.empty(); })) << testing::PrintToString(p->output());
  EXPECT_EQ(got.family, std::vector<uint16_t>{7});
  EXPECT_EQ(got.id, std::vector<uint32_t>{2});
  EXPECT_EQ(got.seq, std::vector<uint32_t>{seq});
  EXPECT_EQ(got.status, std::vector<int32_t>{0});
  EXPECT_EQ(got.key, "session-key-1");
  EXPECT_EQ(got.ports, (std::vector<uint16_t>{8000, 8443}));
  // A 10-digit account: the clear header is 28 bytes.
  EXPECT_TRUE(has_line(*p, "REQ seq=" + std::to_string(seq) +
                               " cmd=svc.access.query "
                               "account=1234567890 appid=1400 header_len=28"))
      << testing::PrintToString(p->output());
  reg(false, 7, 2, &got);
  reg(false, 7, 1, &got);
}

TEST_F(AppChannel, SequenceNumbersAreOneApartAndEachReplyCarriesItsOwn) {
  auto p = peer("split", certs_);  // every reply arrives over two reads
  ASSERT_EQ(0, set_sso(url_of(p->port())));
  Received got;
  reg(true, 23, 9000, &got);
  uint32_t first = send_report(11);
  uint32_t second = send_report(22);
  EXPECT_EQ(second, first + 1);
  ASSERT_TRUE(until([&] { return got.seq.size() == 2; })) << testing::PrintToString(p->output());
  std::vector<uint32_t> seqs = got.seq;
  std::sort(seqs.begin(), seqs.end());
  EXPECT_EQ(seqs, (std::vector<uint32_t>{first, second}));
  EXPECT_EQ(got.status, (std::vector<int32_t>{0, 0}));
  EXPECT_TRUE(has_line(*p, "REPORT service=1 uin=11"));
  EXPECT_TRUE(has_line(*p, "REPORT service=1 uin=22"));
  reg(false, 23, 9000, &got);
}

TEST_F(AppChannel, AnInvalidEndpointIsRefusedAndTheOldOneStays) {
  auto p = peer("normal", certs_);
  ASSERT_EQ(0, set_sso(url_of(p->port())));
  EXPECT_EQ(-104, set_sso("ht!tp:/broken url"));
  Received got;
  reg(true, 23, 9000, &got);
  send_report(5);
  ASSERT_TRUE(until([&] { return !got.seq.empty(); }));
  EXPECT_EQ(got.status, std::vector<int32_t>{0});
  reg(false, 23, 9000, &got);
}

TEST_F(AppChannel, FailuresReachTheHandlerOfTheRequest) {
  struct row {
    const char* mode;
    int32_t status;
  };
  for (const row& r : {row{"404", -1}, row{"bad-padding", -1}}) {
    SCOPED_TRACE(r.mode);
    auto p = peer(r.mode, certs_);
    ASSERT_EQ(0, set_sso(url_of(p->port())));
    Received got;
    reg(true, 23, 9000, &got);
    uint32_t seq = send_report(7);
    ASSERT_TRUE(until([&] { return !got.seq.empty(); }, 30000))
        << testing::PrintToString(p->output());
    EXPECT_EQ(got.seq, std::vector<uint32_t>{seq});
    EXPECT_EQ(got.status, std::vector<int32_t>{r.status});
    reg(false, 23, 9000, &got);
  }
}

TEST_F(AppChannel, AnUnknownCommandReachesNoHandler) {
  auto p = peer("unknown-cmd", certs_);
  ASSERT_EQ(0, set_sso(url_of(p->port())));
  Received got;
  reg(true, 23, 9000, &got);
  send_report(8);
  ASSERT_TRUE(until([&] { return has_line(*p, "REQ"); }));
  // The answer comes and goes; the channel's request cell ends with it.
  ASSERT_TRUE(
      until([&] { return mx_cell_find("driver.network.app_channel.http-23-0") == nullptr; }));
  EXPECT_TRUE(got.seq.empty());
  reg(false, 23, 9000, &got);
}

TEST_F(AppChannel, AnUnansweredRequestIsResentAfterFiveSecondsThenTimesOut) {
  auto p = peer("silence", certs_);
  ASSERT_EQ(0, set_sso(url_of(p->port())));
  HandTimers::armed.clear();
  mx_net_timers_set(&kHandTimers);
  Received got;
  reg(true, 23, 9000, &got);
  uint32_t seq = send_report(9);
  ASSERT_TRUE(until([&] { return has_line(*p, "REQ"); }));
  mavix_cycle(0);
  // Once the connection is up, the request's first time-out is 5 s.
  ASSERT_TRUE(until([&] { return HandTimers::armed_for(5000); }));
  EXPECT_FALSE(HandTimers::armed_for(9000));     // the connect time-out was cancelled
  ASSERT_TRUE(HandTimers::fire_after_ms(5000));  // resent, then 10 s more
  ASSERT_TRUE(until([&] { return has_line(*p, "RESENT"); })) << testing::PrintToString(p->output());
  EXPECT_TRUE(got.seq.empty());
  ASSERT_TRUE(HandTimers::fire_after_ms(10000));
  ASSERT_TRUE(until([&] { return !got.seq.empty(); }));
  EXPECT_EQ(got.seq, std::vector<uint32_t>{seq});
  EXPECT_EQ(got.status, std::vector<int32_t>{-107});
  reg(false, 23, 9000, &got);
}

TEST_F(AppChannel, APeerCertificateOfAnotherAuthorityOrNameIsRefused) {
  peers::TestCertificates stranger = peers::makeTestCertificates(dir_.path() + "/other");
  peers::TestCertificates named =
      peers::makeTestCertificates(dir_.path() + "/named", {"example.test"});
  for (const peers::TestCertificates* certs : {&stranger, &named}) {
    auto p = peer("normal", *certs);
    if (certs == &named) {
      ASSERT_EQ(mx_ssl_set_ca_file(named.caCertPath.c_str()), 0);
    }
    ASSERT_EQ(0, set_sso(url_of(p->port())));
    Received got;
    reg(true, 23, 9000, &got);
    send_report(3);
    ASSERT_TRUE(until([&] { return !got.seq.empty(); }, 40000));
    EXPECT_NE(got.status[0], 0);
    EXPECT_FALSE(has_line(*p, "REQ"));  // nothing was read by the peer
    reg(false, 23, 9000, &got);
  }
}

TEST_F(AppChannel, TheEnginesQualityReportReachesThePeerAndIsAcknowledged) {
  auto p = peer("normal", certs_);
  ASSERT_EQ(0, set_sso(url_of(p->port())));
  ASSERT_EQ(0, mavix_handle_event("event.channel", on_channel_event, nullptr));
  std::string dump = mx_profile_dump_path(1400);
  ASSERT_FALSE(dump.empty());
  mavix_test::Var session(mx_variant_new_dict());
  mx_vdict_set_str(session.v, "scope", "session");
  mx_vdict_set_str(session.v, "role", "user");
  ASSERT_EQ(0, mavix_execute("profile.report.s_stream_start", nullptr));
  ASSERT_EQ(0, mavix_execute("profile.observer.s_update", session.v));
  ASSERT_EQ(0, mavix_execute("profile.report.s_stream_stop", nullptr));
  EXPECT_TRUE(mx_file_exists(dump.c_str()));
  ASSERT_TRUE(until([&] { return g_report_finished == 1; })) << testing::PrintToString(p->output());
  EXPECT_TRUE(has_line(*p, "REPORT service=1"));
  EXPECT_FALSE(mx_file_exists(dump.c_str()));
}

}  // namespace app_channel_itest
