// Auxiliary messages: fragmenting by size, joining with the order checks and their log lines,
// the compressed message format both ways with its refusals, the business-id registrations,
// and the four cells in a row.
#include "plugins/aux_msg/mx_aux_msg.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_test_support.h"
#include "net/mx_msg.h"
#include "rtp/mx_rtp.h"
#include "transport/mx_frame_packet.h"
#include "transport/mx_rtp_packetizer.h"

namespace {

using AuxBytes = std::vector<uint8_t>;

int32_t aux_test_collect(void* ctx, const uint8_t* f, int32_t n) {
  static_cast<std::vector<AuxBytes>*>(ctx)->emplace_back(f, f + n);
  return 0;
}

AuxBytes aux_test_data(int32_t n) {
  AuxBytes b(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i)
    b[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

AuxBytes aux_test_frag(uint8_t count_index, const AuxBytes& payload) {
  AuxBytes f = {'f',
                'r',
                'a',
                'g',
                count_index,
                static_cast<uint8_t>(payload.size() >> 8),
                static_cast<uint8_t>(payload.size())};
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

TEST(AuxFragmentTest, FragmentsBySizeAndJoinsBack) {
  struct {
    int32_t length;
    std::vector<int32_t> payloads;
    uint8_t first_byte4;
  } cases[] = {
      {1300, {434, 434, 432}, 0x30},
      {9600, std::vector<int32_t>(15, 640), 0xF0},
      {640, {640}, 0x10},
      {1, {1}, 0x10},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.length);
    auto* s = new mx_aux_frag_sender();
    auto* r = new mx_aux_frag_receiver();
    AuxBytes data = aux_test_data(c.length);
    std::vector<AuxBytes> frags;
    ASSERT_EQ(0, mx_aux_fragment(s, data.data(), c.length, aux_test_collect, &frags));
    ASSERT_EQ(c.payloads.size(), frags.size());
    AuxBytes joined;
    for (size_t i = 0; i < frags.size(); ++i) {
      EXPECT_EQ(c.payloads[i] + 7, static_cast<int32_t>(frags[i].size()));
      EXPECT_EQ(c.first_byte4 + i, frags[i][4]);
      const uint8_t* out = nullptr;
      int32_t len = 0;
      int32_t rc = mx_aux_reassemble(r, frags[i].data(), static_cast<int32_t>(frags[i].size()),
                                     static_cast<uint16_t>(65535 + i), &out, &len);
      if (i + 1 < frags.size()) {
        EXPECT_EQ(-1, rc);
      } else {
        ASSERT_EQ(0, rc);
        joined.assign(out, out + len);
      }
    }
    EXPECT_EQ(data, joined);
    delete s;
    delete r;
  }
}

TEST(AuxFragmentTest, RefusedMessages) {
  struct {
    int32_t length;
    const char* log;
  } cases[] = {
      {9601, "data length(9601) exceeds the buf limit(9600)"},
      {0, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.length);
    mx_test::LogCapture logs;
    auto* s = new mx_aux_frag_sender();
    AuxBytes data = aux_test_data(c.length);
    std::vector<AuxBytes> frags;
    EXPECT_EQ(-1, mx_aux_fragment(s, data.data(), c.length, aux_test_collect, &frags));
    EXPECT_TRUE(frags.empty());
    if (c.log) {
      EXPECT_TRUE(logs.contains(c.log));
      EXPECT_TRUE(logs.contains("Failed to load data to fragment"));
    }
    delete s;
  }
}

// Fragments out of order or out of sequence end the assembly with their log line; malformed ones
// are dropped; a following complete message still comes through.
TEST(AuxFragmentTest, OrderChecks) {
  const AuxBytes a = {1, 2, 3}, b = {4, 5}, c = {6};
  struct AuxPush {
    AuxBytes fragment;
    uint16_t seq;
  };
  struct {
    const char* name;
    std::vector<AuxPush> pushes;
    const char* log;
    AuxBytes delivered;
  } cases[] = {
      {"single fragment", {{aux_test_frag(0x10, a), 9}}, nullptr, a},
      {"index gap",
       {{aux_test_frag(0x30, a), 9}, {aux_test_frag(0x32, c), 10}},
       "expected fragment with index(1), but revieved(2)",
       {}},
      {"sequence gap",
       {{aux_test_frag(0x30, a), 9}, {aux_test_frag(0x31, b), 11}},
       "expected net packet seq(10), but revieved(11)",
       {}},
      {"count changes",
       {{aux_test_frag(0x30, a), 9}, {aux_test_frag(0x21, b), 10}},
       "expected fragment with count(3), but revieved(2)",
       {}},
      {"bad signature",
       {{AuxBytes{'f', 'r', 'a', 'x', 0x10, 0, 1, 1}, 9}},
       "Invalid fragment packet signature",
       {}},
      {"length mismatch",
       {{AuxBytes{'f', 'r', 'a', 'g', 0x10, 0, 5, 1}, 9}},
       "packet actual length(1) is not equal to the declared length in header(5)",
       {}},
      {"count 0", {{aux_test_frag(0x00, a), 9}}, "invalid fragment count(0) or index(0)", {}},
      {"index past the count",
       {{aux_test_frag(0x23, a), 9}},
       "invalid fragment count(2) or index(3)",
       {}},
      {"too short", {{AuxBytes{'f', 'r', 'a', 'g', 0x10, 0, 0}, 9}}, nullptr, {}},
      {"in order",
       {{aux_test_frag(0x20, a), 40}, {aux_test_frag(0x21, b), 41}},
       nullptr,
       {1, 2, 3, 4, 5}},
  };
  for (auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    mx_test::LogCapture logs;
    auto* r = new mx_aux_frag_receiver();
    AuxBytes delivered;
    for (const AuxPush& p : cs.pushes) {
      const uint8_t* out = nullptr;
      int32_t len = 0;
      if (mx_aux_reassemble(r, p.fragment.data(), static_cast<int32_t>(p.fragment.size()), p.seq,
                            &out, &len) == 0)
        delivered.assign(out, out + len);
    }
    EXPECT_EQ(cs.delivered, delivered);
    if (cs.log) {
      EXPECT_TRUE(logs.contains(cs.log));
    }
    // The state is clean again: a single-fragment message goes straight through.
    const uint8_t* out = nullptr;
    int32_t len = 0;
    AuxBytes one = aux_test_frag(0x10, c);
    EXPECT_EQ(0,
              mx_aux_reassemble(r, one.data(), static_cast<int32_t>(one.size()), 100, &out, &len));
    delete r;
  }
}

class AuxMessageTest : public mx_test::CoreTest {};

TEST_F(AuxMessageTest, EncodeAndDecode) {
  mx_variant_s* data = mx_variant_new_dict();
  mx_vdict_set_int32(data, "x", 5);
  mx_vdict_set_str(data, "shape", "arrow");
  mx_variant_s* msg = mx_aux_msg_make("cursor", data);
  ASSERT_NE(nullptr, msg);
  uint8_t out[kMxAuxMsgLimit];
  int32_t n = mx_aux_encode(msg, out);
  ASSERT_GT(n, 10);
  EXPECT_EQ(1, out[0]);
  EXPECT_EQ(6, out[1]);
  EXPECT_EQ(0, memcmp(out + 4, "cursor", 6));
  mx_aux_input in{77, out, n};
  mx_variant_s* back = mx_aux_decode(&in);
  ASSERT_NE(nullptr, back);
  EXPECT_STREQ("cursor", mx_vdict_get_str(back, "buz_id", ""));
  EXPECT_EQ(77u, mx_vdict_get_uint64(back, "uin", 0));
  mx_variant_s* got = mx_vdict_peek(back, "data");
  EXPECT_EQ(5, mx_vdict_get_int32(got, "x", 0));
  EXPECT_STREQ("arrow", mx_vdict_get_str(got, "shape", ""));
  mx_variant_release(back);
  mx_variant_release(msg);
  EXPECT_EQ(nullptr, mx_aux_msg_make("", data));
  EXPECT_EQ(nullptr, mx_aux_msg_make("cursor", nullptr));
  mx_variant_release(data);
}

const std::string kAuxLongId(256, 'x');

TEST_F(AuxMessageTest, EncodeRefusals) {
  struct {
    const char* name;
    int data_type;  // -1 absent
    const char* id;
    bool data;
    const char* log;
  } cases[] = {
      {"data type 2", 2, "cursor", true, "failed to serialize the payload"},
      {"data type 0", 0, "cursor", true, "invalid \"data_type\""},
      {"data type absent", -1, "cursor", true, "invalid \"data_type\""},
      {"no id", 1, nullptr, true, "missing \"buz_id\" field"},
      {"id of 256 bytes", 1, kAuxLongId.c_str(), true, "invalid \"buz_id\" length"},
      {"no data", 1, "cursor", false, "missing \"data\" field"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    mx_test::LogCapture logs;
    mx_variant_s* d = mx_variant_new_dict();
    if (c.data_type >= 0)
      mx_vdict_set_uint8(d, "data_type", static_cast<uint8_t>(c.data_type));
    if (c.id)
      mx_vdict_set_str(d, "buz_id", c.id);
    if (c.data) {
      mx_variant_s* v = mx_variant_new_int32(1);
      mx_vdict_set(d, "data", v);
      mx_variant_release(v);
    }
    uint8_t out[kMxAuxMsgLimit];
    EXPECT_EQ(-1, mx_aux_encode(d, out));
    EXPECT_TRUE(logs.contains(c.log));
    EXPECT_TRUE(logs.contains("auxiliray message length 0"));
    mx_variant_release(d);
  }
}

TEST_F(AuxMessageTest, DecodeRefusals) {
  auto message = [](uint8_t type, const std::string& id, uint16_t declared, const AuxBytes& z) {
    AuxBytes m = {type, static_cast<uint8_t>(id.size()), static_cast<uint8_t>(declared >> 8),
                  static_cast<uint8_t>(declared)};
    m.insert(m.end(), id.begin(), id.end());
    m.insert(m.end(), z.begin(), z.end());
    return m;
  };
  AuxBytes big(12000, 'a');
  uLongf zn = compressBound(static_cast<uLong>(big.size()));
  AuxBytes z(zn);
  ASSERT_EQ(Z_OK, compress2(z.data(), &zn, big.data(), static_cast<uLong>(big.size()), 1));
  z.resize(zn);
  struct {
    const char* name;
    AuxBytes bytes;
    const char* log;
  } cases[] = {
      {"four bytes", {1, 1, 0, 1}, nullptr},
      {"id runs past the end", message(1, "abcdef", 1, {}), nullptr},
      {"not zlib", message(1, "id", 8, {1, 2, 3, 4}), "failed to uncompress the data"},
      {"declared 0", message(1, "id", 0, {1, 2}), "failed to malloc the payload buffer"},
      {"larger than the message limit", message(1, "id", 12000, z),
       "failed to malloc the payload buffer"},
      {"data type 2", message(2, "id", 8, {1, 2, 3, 4}), nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    mx_test::LogCapture logs;
    mx_aux_input in{1, c.bytes.data(), static_cast<int32_t>(c.bytes.size())};
    EXPECT_EQ(nullptr, mx_aux_decode(&in));
    EXPECT_TRUE(logs.contains("failed to unpack the auxiliary message"));
    if (c.log) {
      EXPECT_TRUE(logs.contains(c.log));
    }
  }
}

TEST_F(AuxMessageTest, Registrations) {
  mx_aux_processor p;
  mx_signal* sig = mx_signal_new("s_cursor", nullptr);
  auto reg = [&](int add, const char* id, mx_signal* s) {
    mx_variant_s* v = mx_variant_new_dict();
    if (add >= 0)
      mx_vdict_set_bool(v, "add", add != 0);
    if (id)
      mx_vdict_set_str(v, "buz_id", id);
    if (s)
      mx_vdict_set_ptr(v, "signal", s);
    int32_t rc = mx_aux_register(&p, v);
    mx_variant_release(v);
    return rc;
  };
  struct {
    const char* name;
    int add;
    const char* id;
    mx_signal* signal;
    int32_t rc;
  } steps[] = {
      {"first", 1, "cursor", sig, 0},           {"twice", 1, "cursor", sig, -1},
      {"no signal", 1, "other", nullptr, -104}, {"no add", -1, "cursor", sig, -104},
      {"no id", 1, nullptr, sig, -104},         {"remove unknown", 0, "unknown", nullptr, 0},
      {"remove", 0, "cursor", nullptr, 0},      {"again after removal", 1, "cursor", sig, 0},
  };
  for (auto& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.rc, reg(s.add, s.id, s.signal));
  }
  EXPECT_EQ(1u, p.handlers.size());
  mx_signal_free(sig);
}

int32_t aux_test_keep_range(void* ctx, void* data) {
  auto* r = static_cast<mx_byte_range*>(data);
  static_cast<std::vector<AuxBytes>*>(ctx)->emplace_back(r->data, r->data + r->length);
  return 0;
}

int32_t aux_test_keep_dict(void* ctx, void* data) {
  auto* d = static_cast<mx_variant_s*>(data);
  static_cast<std::vector<std::string>*>(ctx)->push_back(
      mx_vdict_get_str(mx_vdict_peek(d, "data"), "text", ""));
  return 0;
}

// Business dict -> processor out -> valve out -> fragments as received packets -> valve in ->
// processor in -> the signal registered for the business id.
TEST_F(AuxMessageTest, CellsEndToEnd) {
  ASSERT_EQ(0, mx_rtp_init());
  ASSERT_EQ(0, mx_cell_class_register(&mx_aux_processor_class));
  ASSERT_EQ(0, mx_cell_class_register(&mx_aux_valve_class));
  mx_cell* cells[4] = {};
  const char* ids[4] = {"aux-msg-out", "valve-out", "valve-in", "aux-msg-in"};
  const char* classes[4] = {"auxiliary-msg-processor", "auxiliary-msg-valve", "auxiliary-msg-valve",
                            "auxiliary-msg-processor"};
  for (int i = 0; i < 4; ++i) {
    mx_variant_s* params = mx_variant_new_dict();
    mx_vdict_set_bool(params, "out", i < 2);
    ASSERT_EQ(0, mx_cell_create(root(), &cells[i], classes[i], ids[i], params));
    mx_variant_release(params);
    ASSERT_EQ(0, mx_cell_cycle_start(cells[i]));
  }
  mx_signal_link(cells[0]->s_out, cells[1]->s_in);
  std::vector<AuxBytes> frags;
  mx_signal_connect(cells[1]->s_out, aux_test_keep_range, &frags);
  mx_signal_link(cells[2]->s_out, cells[3]->s_in);
  std::vector<std::string> got;
  mx_signal* handler = mx_signal_new("s_note", nullptr);
  mx_signal_connect(handler, aux_test_keep_dict, &got);
  mx_variant_s* reg = mx_variant_new_dict();
  mx_vdict_set_bool(reg, "add", true);
  mx_vdict_set_str(reg, "buz_id", "note");
  mx_vdict_set_ptr(reg, "signal", handler);
  EXPECT_EQ(0, mx_cell_property_set(cells[3], "buz_signals", reg));
  mx_variant_release(reg);

  // Text that does not compress well, so that the message needs several fragments.
  std::string text;
  uint32_t x = 12345;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1103515245u + 12345u;
    text.push_back(static_cast<char>('a' + (x >> 16) % 26));
  }
  mx_variant_s* data = mx_variant_new_dict();
  mx_vdict_set_str(data, "text", text.c_str());
  mx_variant_s* msg = mx_aux_msg_make("note", data);
  EXPECT_EQ(0, mx_signal_emit(cells[0]->s_in, msg));
  mx_variant_release(msg);
  mx_variant_release(data);
  ASSERT_GT(frags.size(), 1u);
  uint16_t seq = 500;
  for (const AuxBytes& f : frags) {
    mx_frame_packet* p = mx_frame_packet_alloc(kMxRtpMsgId);
    mx_frame_packet_set_payload(p, f.data(), static_cast<int32_t>(f.size()));
    p->seq = seq++;
    mx_signal_emit(cells[2]->s_in, p);
    mx_frame_packet_unref(p);
  }
  EXPECT_EQ(std::vector<std::string>{text}, got);
  for (mx_cell* c : cells)
    mx_cell_cycle_stop(c);
  mx_signal_free(handler);
}

}  // namespace
