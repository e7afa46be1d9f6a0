#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/mx_file.h"
#include "base/mx_list.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix.h"
#include "mavix/src/mavix_test_env.h"
#include "plugins/av_profile/av_profile_msg.h"

// A recording stand-in for the signalling layer's messages, which is not part of this build.
struct mx_msg {
  uint32_t id;
  uint32_t flags = 0;
  std::map<uint32_t, mx_variant_s*> fields;
  std::map<uint32_t, std::vector<mx_msg*>> subs;
};

namespace {

using mavix_test::Var;

int g_live = 0;
mx_msg* msg_new(uint32_t id, uint32_t) {
  ++g_live;
  auto* m = new mx_msg;
  m->id = id;
  return m;
}
mx_variant_s* msg_field(mx_msg* m, uint32_t n) {
  mx_variant_s*& slot = m->fields[n];
  if (!slot)
    slot = mx_variant_new_null();
  return slot;
}
void msg_unref(mx_msg* m) {
  --g_live;
  for (auto& f : m->fields)
    mx_variant_release(f.second);
  for (auto& s : m->subs) {
    for (mx_msg* x : s.second)
      msg_unref(x);
  }
  delete m;
}
int32_t msg_set_message(mx_msg* m, uint32_t n, mx_msg* sub) {
  m->subs[n].push_back(sub);
  return 0;
}
int32_t msg_set_field(mx_msg* m, uint32_t n, mx_slist* list) {
  for (mx_slist* l = list; l; l = l->next)
    m->subs[n].push_back(static_cast<mx_msg*>(l->data));
  mx_slist_free(list);
  return 0;
}
void msg_set_flags(mx_msg* m, uint32_t f) {
  m->flags = f;
}
uint32_t msg_seq(const mx_msg*) {
  return 17;
}
const mx_report_schema kRecorder = {msg_new, msg_field,     msg_set_message, msg_set_field,
                                    nullptr, msg_set_flags, msg_seq,         msg_unref};

// What the stand-in application channel saw.
struct Channel {
  std::vector<bool> registrations;
  mx_signal_fn handler = nullptr;
  void* handler_context = nullptr;
  int sent = 0;
  uint32_t last_flags = 0;
  uint32_t last_id = 0;
  size_t send_infos = 0;
  std::string os_type;
} g_channel;

int32_t on_reg(void*, void* data) {
  auto* args = static_cast<mx_variant_s*>(data);
  int on = 0;
  int32_t family = 0;
  int32_t id = 0;
  void* handler = nullptr;
  void* context = nullptr;
  mx_variant_array_unpack(args, "bii**", &on, &family, &id, &handler, &context);
  EXPECT_EQ(23, family);
  EXPECT_EQ(9000, id);
  g_channel.registrations.push_back(on != 0);
  g_channel.handler = reinterpret_cast<mx_signal_fn>(handler);
  g_channel.handler_context = context;
  return 0;
}

int32_t on_send(void*, void* data) {
  auto* m = static_cast<mx_msg*>(data);
  ++g_channel.sent;
  g_channel.last_flags = m->flags;
  g_channel.last_id = m->id;
  g_channel.send_infos = m->subs.count(9) ? m->subs[9][0]->subs[1].size() : 0;
  g_channel.os_type.clear();
  if (m->subs.count(1)) {
    const char* s = mx_variant_get_str(m->subs[1][0]->fields[6]);
    g_channel.os_type = s ? s : "";
  }
  return 0;
}

int g_finished = 0;
int32_t on_channel_event(void*, void* event) {
  if (mx_vdict_get_int32(static_cast<mx_variant_s*>(event), "type", 0) == 4)
    ++g_finished;
  return 0;
}

class QualityReport : public mavix_test::PassiveEngine {
 protected:
  void SetUp() override {
    PassiveEngine::SetUp();
    mx_report_schema_set(&kRecorder);
    g_channel = Channel{};
    g_finished = 0;
    g_live = 0;
    prepare();
    std::remove(dump().c_str());
  }
  // The stand-in channel and the account of a fresh engine run.
  static void prepare() {
    mx_cell* network = mx_cell_find("driver.network");
    // The recorder takes the place of the engine's own application channel.
    if (mx_cell* real = mx_cell_find("driver.network.app_channel")) {
      mx_cell_cycle_stop(real);
      mx_cell_destroy_child(network, real);
    }
    mx_cell* channel = nullptr;
    ASSERT_EQ(0, mx_cell_create(network, &channel, nullptr, "app_channel", nullptr));
    mx_cell_signal_bind(channel, "s_reg", on_reg);
    mx_cell_signal_bind(channel, "s_send", on_send);
    ASSERT_EQ(0, mavix_handle_event("event.channel", on_channel_event, nullptr));
    Var account(mx_variant_new_dict());
    mx_vdict_set_uint32(account.v, "appid", 77);
    ASSERT_EQ(0, mavix_set_property("preference.account", account.v));
  }
  static void channel_created() {
    Var created(mx_variant_new_bool(1));
    ASSERT_EQ(0, mavix_execute("event.channel-state", created.v));
    mavix_cycle(0);
  }
  void TearDown() override {
    PassiveEngine::TearDown();
    mx_report_schema_set(nullptr);
    std::remove(dump().c_str());
  }
  static std::string dump() { return mavix_test::documents() + "/77_report_pb.dump"; }
  static int32_t update(const char* scope, const char* key = nullptr, const char* text = nullptr) {
    Var d(mx_variant_new_dict());
    mx_vdict_set_str(d.v, "scope", scope);
    if (key)
      mx_vdict_set_str(d.v, key, text);
    return mavix_execute("profile.observer.s_update", d.v);
  }
};

TEST_F(QualityReport, StreamStopWritesSendsAndTheReplyDeletes) {
  // The file is the user's alone even at umask 0 (it was 0666 there).
  struct OpenUmask {
    const mode_t saved = umask(0);
    ~OpenUmask() { umask(saved); }
  } open_umask;
  EXPECT_EQ(-3, update("weather"));
  ASSERT_EQ(0, mavix_execute("profile.report.s_stream_start", nullptr));
  ASSERT_EQ(0, update("common", "os_type", "linux_12"));
  ASSERT_EQ(0, update("session", "role", "user"));
  ASSERT_EQ(0, update("video_send"));
  ASSERT_EQ(0, update("video_send"));
  ASSERT_EQ(0, mavix_execute("profile.report.s_stream_stop", nullptr));

  EXPECT_TRUE(mx_file_exists(dump().c_str()));
  struct stat st;
  ASSERT_EQ(0, stat(dump().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  ASSERT_EQ(1, g_channel.sent);
  EXPECT_EQ(9000u, g_channel.last_id);
  EXPECT_EQ(0x4000u, g_channel.last_flags);
  EXPECT_EQ(2u, g_channel.send_infos);
  EXPECT_EQ("linux_12", g_channel.os_type);
  EXPECT_EQ(std::vector<bool>{true}, g_channel.registrations);
  EXPECT_EQ(0, g_live);  // every message was released

  // The server's reply.
  ASSERT_NE(nullptr, g_channel.handler);
  g_channel.handler(g_channel.handler_context, nullptr);
  EXPECT_EQ((std::vector<bool>{true, false}), g_channel.registrations);
  EXPECT_FALSE(mx_file_exists(dump().c_str()));
  mavix_cycle(0);
  EXPECT_EQ(1, g_finished);

  // The items were reset: the next stop has no session and sends nothing, but keeps a file.
  ASSERT_EQ(0, mavix_execute("profile.report.s_stream_stop", nullptr));
  EXPECT_TRUE(mx_file_exists(dump().c_str()));
  EXPECT_EQ(1, g_channel.sent);
}

TEST_F(QualityReport, AReportLeftByShutdownIsSentWhenTheNextChannelOpens) {
  ASSERT_EQ(0, mavix_execute("profile.report.s_stream_start", nullptr));
  ASSERT_EQ(0, update("session", "role", "user"));
  mavix_shutdown();
  EXPECT_TRUE(mx_file_exists(dump().c_str()));
  EXPECT_EQ(0, g_channel.sent);

  ASSERT_EQ(0, mavix_test::start("passive"));  // the next run
  prepare();
  channel_created();
  EXPECT_EQ(1, g_channel.sent);
  EXPECT_TRUE(mx_file_exists(dump().c_str()));  // until the server answers
  g_channel.handler(g_channel.handler_context, nullptr);
  EXPECT_FALSE(mx_file_exists(dump().c_str()));
}

TEST_F(QualityReport, ShutdownWithoutAStreamWritesNothing) {
  ASSERT_EQ(0, update("session", "role", "user"));
  mavix_shutdown();
  EXPECT_FALSE(mx_file_exists(dump().c_str()));
  ASSERT_EQ(0, mavix_test::start("passive"));
}

TEST_F(QualityReport, ABrokenFileIsDeletedInsteadOfSent) {
  ASSERT_EQ(0, mavix_execute("profile.report.s_stream_stop", nullptr));  // writes a valid file
  std::ifstream in(dump());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = text.find("\"capture\":{},");
  ASSERT_NE(std::string::npos, at);
  text.erase(at, 13);
  std::ofstream(dump(), std::ios::trunc) << text;
  channel_created();
  EXPECT_EQ(0, g_channel.sent);
  EXPECT_FALSE(mx_file_exists(dump().c_str()));
  // No file at all: nothing happens.
  channel_created();
  EXPECT_EQ(0, g_channel.sent);
}

}  // namespace
