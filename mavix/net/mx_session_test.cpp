// The session base: its connector child, the connector switch and the session ticket.
#include "net/mx_session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mx_lock.h"
#include "base/mx_mem.h"
#include "base/mx_signal.h"
#include "base/mx_string.h"
#include "base/mx_tea.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_test_support.h"
#include "net/mx_dispatcher.h"
#include "net/mx_net_channel.h"

namespace mx_session_test {

void* sess_new(mx_cell* cell) {
  auto* s = static_cast<mx_session*>(mx_mem_alloc(sizeof(mx_session)));
  if (s)
    mx_session_new(cell, s);
  return s;
}
void sess_destroy(mx_cell* cell) {
  mx_session_free(static_cast<mx_session*>(cell->priv));
  cell->priv = nullptr;
}
const mx_cell_class kSessClass = {"test.session", sess_new, sess_destroy, mx_session_setup,
                                  nullptr,        nullptr,  nullptr};

// {"connector": {"channel": {}}} with an optional connector "type".
mx_variant_s* sess_params(const char* type, bool with_channel = true) {
  mx_variant_s* p = mx_variant_new_dict();
  mx_variant_s* c = mx_variant_new_dict();
  if (with_channel) {
    mx_variant_s* ch = mx_variant_new_dict();
    mx_vdict_set(c, "channel", ch);
    mx_variant_release(ch);
  }
  if (type)
    mx_vdict_set_str(c, "type", type);
  mx_vdict_set(p, "connector", c);
  mx_variant_release(c);
  return p;
}

int g_sess_out_calls = 0;
int32_t sess_count_out(void*, void*) {
  ++g_sess_out_calls;
  return 0;
}
int32_t sess_raw(mx_connector*, mx_msg*) {
  return 0;
}

bool sess_has_child(mx_cell* parent, mx_cell* child) {
  for (mx_slist* n = parent->children; n; n = n->next) {
    if (n->data == child)
      return true;
  }
  return false;
}

class SessionTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    mx_net_classes_install();
    ASSERT_EQ(mx_cell_class_register(&kSessClass), 0);
  }
  void TearDown() override {
    mx_test::CoreTest::TearDown();
    mx_cell_class_clear_registered();
  }
  mx_cell* make_session(const char* id = "sess") {
    mx_variant_s* p = sess_params(nullptr);
    mx_cell* cell = nullptr;
    EXPECT_EQ(mx_cell_create(root(), &cell, "test.session", id, p), 0);
    mx_variant_release(p);
    return cell;
  }
  static mx_session* sess(mx_cell* cell) { return static_cast<mx_session*>(cell->priv); }
};

TEST_F(SessionTest, ParamsCheckRefusesOnlyAnEmptyType) {
  struct check_case {
    const char* what;
    int kind;  // 0 dict without type, 1 dict with type, 2 not a dict
    const char* type;
    int32_t want;
  };
  const check_case cases[] = {{"no type", 0, nullptr, 0},
                              {"named type", 1, "room", 0},
                              {"empty type", 1, "", -3},
                              {"not a dict", 2, nullptr, -3}};
  for (const check_case& k : cases) {
    SCOPED_TRACE(k.what);
    mx_variant_s* p = k.kind == 2 ? mx_variant_new_str("type") : mx_variant_new_dict();
    if (k.kind == 1)
      mx_vdict_set_str(p, "type", k.type);
    EXPECT_EQ(mx_session_check_params(p), k.want);
    mx_variant_release(p);
  }
}

TEST_F(SessionTest, SetupMakesTheConnectorChildAndTheSessionSignals) {
  mx_cell* cell = make_session();
  ASSERT_NE(cell, nullptr);
  mx_session* s = sess(cell);
  mx_cell* conn = mx_cell_find_child(cell, "conn");
  ASSERT_NE(conn, nullptr);
  EXPECT_STREQ(conn->cls->name, "connector");
  EXPECT_EQ(s->connector, conn->priv);
  ASSERT_NE(s->connector->channel, nullptr);  // the connector got the "connector" dict
  EXPECT_NE(cell->s_in, nullptr);
  EXPECT_EQ(s->s_conn, mx_cell_signal_get(cell, "s_conn"));
  EXPECT_NE(s->s_conn, nullptr);
  EXPECT_NE(mx_cell_signal_get(cell, "s_conn_back"), nullptr);
  EXPECT_EQ(cell->s_in->lock, s->lock);
  EXPECT_STREQ(s->lock->name, "sess_lock_in");
}

TEST_F(SessionTest, ABadConnectorDictIsRefusedWithItsLogLine) {
  struct bad_case {
    const char* what;
    const char* type;
    bool with_channel;
  };
  const bad_case cases[] = {{"no channel dict", nullptr, false},
                            {"unknown class", "no.such.connector", true}};
  for (const bad_case& k : cases) {
    SCOPED_TRACE(k.what);
    mx_test::LogCapture log;
    mx_variant_s* p = sess_params(k.type, k.with_channel);
    mx_cell* cell = nullptr;
    EXPECT_NE(mx_cell_create(root(), &cell, "test.session", "bad", p), 0);
    mx_variant_release(p);
    EXPECT_EQ(cell, nullptr);
    EXPECT_EQ(mx_cell_find_child(root(), "bad"), nullptr);
    EXPECT_TRUE(log.contains("session connector param error."));
  }
}

TEST_F(SessionTest, SwitchHandsTheSignalsAndTheNameToTheNewConnector) {
  mx_cell* cell = make_session();
  ASSERT_NE(cell, nullptr);
  mx_session* s = sess(cell);
  mx_connector* old = s->connector;
  mx_variant_s* np = sess_params(nullptr);
  mx_cell* next_cell = nullptr;
  ASSERT_EQ(
      mx_cell_create(cell, &next_cell, "connector", "redirect", mx_vdict_peek(np, "connector")), 0);
  mx_variant_release(np);
  auto* next = static_cast<mx_connector*>(next_cell->priv);
  next->flags |= MX_CONNECTOR_BACK;
  next->channel->direct = 0;
  next->dispatcher->flags |= MX_DISPATCHER_FORWARD;
  g_sess_out_calls = 0;
  ASSERT_EQ(mx_signal_connect(old->cell->s_out, sess_count_out, nullptr), 0);

  EXPECT_EQ(mx_session_switch_connector(s, nullptr), nullptr);
  EXPECT_EQ(s->connector, old);

  mx_test::LogCapture log;
  EXPECT_EQ(mx_session_switch_connector(s, next), old);

  // The old one drains to itself and reports on "s_conn_back".
  EXPECT_TRUE(old->flags & MX_CONNECTOR_BACK);
  EXPECT_EQ(old->channel->direct, 0);
  EXPECT_TRUE(old->dispatcher->flags & MX_DISPATCHER_FORWARD);
  EXPECT_EQ(old->dispatcher->handler_ctx, old);
  EXPECT_TRUE(old->cell->s_out->blocked);
  EXPECT_FALSE(sess_has_child(cell, old->cell));
  EXPECT_EQ(old->cell->parent, nullptr);
  // The new one serves the session under the name "conn".
  EXPECT_FALSE(next->flags & MX_CONNECTOR_BACK);
  EXPECT_EQ(next->channel->direct, 1);
  EXPECT_FALSE(next->dispatcher->flags & MX_DISPATCHER_FORWARD);
  EXPECT_EQ(next->dispatcher->handler_ctx, s);
  EXPECT_EQ(s->connector, next);
  EXPECT_STREQ(next_cell->id, "conn");
  EXPECT_EQ(mx_cell_find_child(cell, "conn"), next_cell);

  // The session's listeners moved with the slots.
  int marker = 0;
  mx_signal_emit(next_cell->s_out, &marker);
  EXPECT_EQ(g_sess_out_calls, 1);
  mx_signal_emit(old->cell->s_out, &marker);
  EXPECT_EQ(g_sess_out_calls, 1);

  const std::vector<std::string> want = {
      "sess switch connector from conn to redirect!",
      "sess set connector conn dispatch to itself.",
      "sess set connector redirect dispatch to sess.",
      "sess swap connector conn signals to redirect.",
      "sess set connector redirect.",
      "sess switch connector done.",
  };
  std::vector<std::string> lines = log.lines();
  size_t at = 0;
  for (const std::string& l : lines) {
    if (at < want.size() && l.find(want[at]) != std::string::npos)
      ++at;
  }
  EXPECT_EQ(at, want.size()) << testing::PrintToString(lines);

  // The caller owns the old connector now.
  mx_cell_free(old->cell);
}

TEST_F(SessionTest, StopDropsTheSlotsAndLetsAnAsyncStoppingConnectorGo) {
  for (bool async_stop : {false, true}) {
    SCOPED_TRACE(async_stop ? "async stop" : "plain");
    mx_cell* cell = make_session(async_stop ? "s2" : "s1");
    ASSERT_NE(cell, nullptr);
    mx_session* s = sess(cell);
    mx_connector* c = s->connector;
    mx_cell* conn = c->cell;
    ASSERT_EQ(mx_connector_set_raw_handler(c, sess_raw), 0);
    g_sess_out_calls = 0;
    mx_signal_connect(cell->s_in, sess_count_out, nullptr);
    mx_signal_connect(s->s_conn, sess_count_out, nullptr);
    if (async_stop)
      c->flags |= MX_CONNECTOR_ASYNC_STOP;
    mx_test::LogCapture log;
    mx_session_stop(cell);
    int marker = 0;
    mx_signal_emit(cell->s_in, &marker);
    mx_signal_emit(s->s_conn, &marker);
    EXPECT_EQ(g_sess_out_calls, 0);
    EXPECT_EQ(c->raw_handler, nullptr);
    bool logged = log.contains("remove 'async_stop' connector conn");
    EXPECT_EQ(logged, async_stop);
    if (async_stop) {
      EXPECT_EQ(s->connector, nullptr);
      EXPECT_EQ(mx_cell_find_child(cell, "conn"), nullptr);
      mx_cell_free(conn);
    } else {
      EXPECT_EQ(s->connector, c);
      EXPECT_EQ(mx_cell_find_child(cell, "conn"), conn);
    }
  }
}

// Reverses the ticket cipher with the block primitive: each plain block is the deciphered
// block xor the previous cipher block; the head's low bits give the padding.
std::vector<uint8_t> sess_open_ticket(const mx_string* t, const uint8_t key[16]) {
  std::vector<uint8_t> plain;
  auto* c = reinterpret_cast<const uint8_t*>(t->buf);
  uint8_t prev[8] = {0};
  for (int32_t off = 0; off + 8 <= t->len; off += 8) {
    uint8_t d[8];
    mx_tea_block_decrypt(key, c + off, d);
    for (int i = 0; i < 8; ++i)
      plain.push_back(d[i] ^ prev[i]);
    memcpy(prev, c + off, 8);
  }
  if (plain.size() < 10)
    return {};
  size_t pad = plain[0] & 7;
  for (size_t i = plain.size() - 7; i < plain.size(); ++i) {
    if (plain[i] != 0)
      return {};
  }
  return std::vector<uint8_t>(plain.begin() + 3 + pad, plain.end() - 7);
}

uint32_t sess_be32(const std::vector<uint8_t>& v, size_t at) {
  return (uint32_t{v[at]} << 24) | (uint32_t{v[at + 1]} << 16) | (uint32_t{v[at + 2]} << 8) |
         v[at + 3];
}

TEST_F(SessionTest, TicketCarriesTheFieldsBigEndianUnderTheSecretKey) {
  struct ticket_case {
    uint64_t account;
    const char* text;
    int32_t expiry;
  };
  const ticket_case cases[] = {{0, "0", 1800},
                               {4294967296ull, "4294967296", 60},
                               {18446744073709551615ull, "18446744073709551615", -30}};
  for (const ticket_case& k : cases) {
    SCOPED_TRACE(k.text);
    mx_session_ticket_info info{};
    info.app_id = 0x01020304;
    info.relation_id = 0xA0B0C0D0;
    info.account = k.account;
    info.account_type = 7;
    for (int i = 0; i < 16; ++i)
      info.secret_key[i] = static_cast<uint8_t>(0x30 + i * 3);
    info.expiry_s = k.expiry;
    info.auth_bits = 0x80000001u;
    int64_t before = mx_time_now_s();
    mx_string* t = mx_session_ticket(&info);
    int64_t after = mx_time_now_s();
    ASSERT_NE(t, nullptr);
    size_t l = strlen(k.text);
    EXPECT_EQ(static_cast<size_t>(t->len), mx_tea_encrypted_len(l + 23));
    EXPECT_GE(t->cap, static_cast<int32_t>(l + 40));
    std::vector<uint8_t> p = sess_open_ticket(t, info.secret_key);
    ASSERT_EQ(p.size(), l + 23);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ((p[1] << 8) | p[2], static_cast<int>(l));
    EXPECT_EQ(std::string(p.begin() + 3, p.begin() + 3 + static_cast<long>(l)), k.text);
    size_t at = 3 + l;
    EXPECT_EQ(sess_be32(p, at), info.app_id);
    EXPECT_EQ(sess_be32(p, at + 4), info.relation_id);
    int64_t expires = sess_be32(p, at + 8);
    EXPECT_GE(expires, before + k.expiry);
    EXPECT_LE(expires, after + k.expiry);
    EXPECT_EQ(sess_be32(p, at + 12), info.auth_bits);
    EXPECT_EQ(sess_be32(p, at + 16), info.account_type);
    // Another key opens nothing.
    uint8_t wrong[16];
    memcpy(wrong, info.secret_key, 16);
    wrong[0] ^= 1;
    EXPECT_NE(sess_open_ticket(t, wrong), p);
    mx_string_free(t);
  }
  EXPECT_EQ(mx_session_ticket(nullptr), nullptr);
}

}  // namespace mx_session_test
