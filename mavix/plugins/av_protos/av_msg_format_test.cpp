#include "plugins/av_protos/av_msg_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mx_list.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "core/mx_test_support.h"
#include "net/mx_msg.h"
#include "plugins/av_common/av_msg.h"
#include "plugins/av_common/av_pb_message.h"
#include "plugins/av_profile/av_profile_msg.h"
#include "plugins/av_protos/av_protos_test_support.h"

namespace {

class SignallingFrameTest : public mx_test::AvTablesTest {
 protected:
  void TearDown() override {
    for (mx_msg* m : held_)
      mx_msg_unref(m);
    AvTablesTest::TearDown();
  }
  mx_msg* hold(mx_msg* m) {
    held_.push_back(m);
    return m;
  }
  mx_msg* make(uint32_t id) {
    auto* body = static_cast<mx_msg_body*>(mx_av_msg_new_body(id, 0));
    return body ? hold(body->message) : nullptr;
  }
  // A received message holding `bytes`.
  mx_msg* received(const std::string& bytes) {
    mx_msg* m = hold(mx_msg_new(static_cast<uint32_t>(bytes.size()) + 16));
    mx_buffer_pos* p = mx_msg_pos(m);
    memcpy(p->write, bytes.data(), bytes.size());
    p->write += bytes.size();
    return m;
  }
  static std::string bytes_of(mx_msg* m) {
    return std::string(reinterpret_cast<const char*>(mx_msg_data(m)), mx_msg_len(m));
  }
  static uint32_t be32(const std::string& s, size_t at) {
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
  }
  static std::string be32s(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
      s[i] = static_cast<char>(v >> (24 - 8 * i));
    return s;
  }
  // Serialises a wrapper built by `fill` as the library sees it.
  static std::string serialise(mx_pb_message* w) {
    std::string out;
    EXPECT_EQ(mx_pb_message_encode_bytes(w, &out), 0);
    return out;
  }
  // A hand-made signalling frame of the given head and body.
  static std::string frame(const std::string& head, const std::string& body) {
    return std::string(1, '\x28') + be32s(static_cast<uint32_t>(head.size())) +
           be32s(static_cast<uint32_t>(body.size())) + head + body + std::string(1, '\x29');
  }
  // The head of a frame carrying command `cmd` with sequence `seq`.
  static std::string head_bytes(uint32_t cmd, uint32_t seq, bool with_access = true) {
    mx_pb_message* head = mx_pb_message_new(6000, 0);
    mx_variant_set_uint32(mx_pb_message_field(head, 1), 1);
    if (with_access) {
      mx_pb_message* access = mx_pb_message_new(6001, 0);
      mx_variant_set_uint32(mx_pb_message_field(access, 1), seq);
      mx_variant_set_uint32(mx_pb_message_field(access, 2), cmd);
      mx_variant_set_int32(mx_pb_message_field(access, 11), 7);
      mx_variant_set_str(mx_pb_message_field(access, 12), "fine");
      mx_pb_message_set_message(head, 2, access);
    }
    std::string s = serialise(head);
    mx_pb_message_free(head);
    return s;
  }
  std::vector<mx_msg*> held_;
};

uint32_t u32_of(mx_pb_message* w, uint32_t n) {
  mx_pb_field* f = mx_pb_message_get_field(w, n);
  return f && f->value ? mx_variant_get_uint32(f->value) : 0xFFFFFFFFu;
}

TEST_F(SignallingFrameTest, TheReportSchemaIsTheSignallingLayer) {
  // The weak references of the quality report resolve to this layer.
  EXPECT_NE(mx_report_schema_get(), nullptr);
  mx_msg* m = mx_av_msg_new(9000, 0x4000);
  ASSERT_NE(m, nullptr);
  hold(m);
  EXPECT_EQ(m->family, 23);
  EXPECT_TRUE(m->flags & 0x4000);
  EXPECT_EQ(m->flags & 0xFF, 0x1Au);
  EXPECT_STREQ(m->name, "varnisk.av.quality.report.mavix.mavixQualityReport");
}

TEST_F(SignallingFrameTest, MeasureTable) {
  struct row {
    std::string bytes;
    int32_t rc;
    uint32_t length;
  };
  const row rows[] = {
      {std::string("\x28\x00\x00\x00\x05\x00\x00\x00\x07", 9), 0, 22},
      {std::string("\x02\x00\x30\x00\x00\x00\x00\x00\x00", 9), 0, 0x30},
      {std::string("\x05\x05\xDC\x00\x00\x00\x00\x00\x00", 9), 0, 1500},
      {std::string("\x05\x05\xDD\x00\x00\x00\x00\x00\x00", 9), -1, 0},
      // 1490 + 0 + 10 = 1500 is accepted, one more is not.
      {std::string("\x28\x00\x00\x05\xD2\x00\x00\x00\x00", 9), 0, 1500},
      {std::string("\x28\x00\x00\x05\xD3\x00\x00\x00\x00", 9), -1, 0},
      // H + B wraps in 32 bits to 9: refused, not taken for a small frame.
      {std::string("\x28\xFF\xFF\xFF\xFF\x00\x00\x00\x00", 9), -1, 0},
      {std::string("\x36\x00\x20\x00\x00\x00\x00\x00\x00", 9), -1, 0},
  };
  for (const row& r : rows) {
    uint32_t length = 0;
    EXPECT_EQ(mx_frame_measure(reinterpret_cast<const uint8_t*>(r.bytes.data()), 9, &length), r.rc)
        << static_cast<int>(static_cast<uint8_t>(r.bytes[0]));
    if (r.rc == 0) {
      EXPECT_EQ(length, r.length);
    }
  }
}

TEST_F(SignallingFrameTest, PartialWaitsForNineBytesAndRefusesEmptyOlderFrames) {
  mx_msg* part = received(std::string("\x28\x00\x00\x00\x05\x00\x00\x00", 8));
  EXPECT_EQ(mx_frame_partial(nullptr, mx_msg_buffer(part), nullptr), 0);
  mx_msg* nine = received(std::string("\x28\x00\x00\x00\x05\x00\x00\x00\x07", 9));
  EXPECT_EQ(mx_frame_partial(nullptr, mx_msg_buffer(nine), nullptr), 22);
  mx_msg* zero = received(std::string("\x02\x00\x00\x00\x00\x00\x00\x00\x00", 9));
  mx_test::LogCapture log;
  EXPECT_EQ(mx_frame_partial(nullptr, mx_msg_buffer(zero), nullptr), -1);
  EXPECT_TRUE(log.contains("msg size(0) invalid!!!"));
}

TEST_F(SignallingFrameTest, QueryRoomInfoCommandsUseFieldTenOfTheirContainer) {
  mx_msg* req = make(267);
  ASSERT_NE(req, nullptr);
  req->seq = 4321;
  mx_variant_set_uint32(mx_pb_message_field(mx_pb_message_of(req), 1), 99);
  const mx_msg_desc* d = mx_msg_get_desc(req->family, req->id);
  ASSERT_EQ(mx_frame_encode(nullptr, req, d), 0);
  std::string f = bytes_of(req);
  ASSERT_GE(f.size(), 10u);
  EXPECT_EQ(f[0], '\x28');
  EXPECT_EQ(f.back(), '\x29');
  uint32_t h = be32(f, 1);
  uint32_t b = be32(f, 5);
  EXPECT_EQ(f.size(), h + b + 10);
  // Body: field 10 (tag 0x52) holding QueryRoomInfoReq {1: 99}.
  EXPECT_EQ(f.substr(9 + h, b), std::string("\x52\x02\x08\x63", 4));
  // Head: the access head carries seq, command and the fixed words.
  mx_pb_message* head = mx_pb_message_new(6000, 0);
  ASSERT_EQ(mx_pb_message_decode_bytes(head, reinterpret_cast<const uint8_t*>(f.data()) + 9, h), 0);
  EXPECT_EQ(u32_of(head, 1), 1u);
  mx_pb_message* access = mx_pb_message_get_message(head, 2);
  ASSERT_NE(access, nullptr);
  EXPECT_EQ(u32_of(access, 1), 4321u);
  EXPECT_EQ(u32_of(access, 2), 267u);
  EXPECT_EQ(u32_of(access, 7), 12u);
  EXPECT_EQ(u32_of(access, 9), 100u);
  EXPECT_EQ(u32_of(access, 11), 1u);
  EXPECT_EQ(mx_pb_message_get_field(access, 3), nullptr);  // no head info
  mx_pb_message_free(head);

  mx_msg* rsp = make(268);
  ASSERT_NE(rsp, nullptr);
  mx_variant_set_uint32(mx_pb_message_field(mx_pb_message_of(rsp), 1), 5);
  ASSERT_EQ(mx_frame_encode(nullptr, rsp, mx_msg_get_desc(rsp->family, rsp->id)), 0);
  std::string g = bytes_of(rsp);
  EXPECT_EQ(g.substr(9 + be32(g, 1), be32(g, 5)), std::string("\x52\x02\x08\x05", 4));
}

TEST_F(SignallingFrameTest, HeadInfoFillsAccountRoomLocationAndKey) {
  mx_msg* req = make(267);
  ASSERT_NE(req, nullptr);
  mx_av_head_info* info = mx_av_head_info_new();
  info->account = 1234567890123ull;
  info->room_num = 77;
  info->location = 5;
  info->key = mx_string_new_len("\0se\0s", 5);  // keys are bytes: zeros travel too
  mx_pb_message_of(req)->body.prefix.head_info = info;
  ASSERT_EQ(mx_frame_encode(nullptr, req, mx_msg_get_desc(12, 267)), 0);
  std::string f = bytes_of(req);
  mx_pb_message* head = mx_pb_message_new(6000, 0);
  ASSERT_EQ(
      mx_pb_message_decode_bytes(head, reinterpret_cast<const uint8_t*>(f.data()) + 9, be32(f, 1)),
      0);
  mx_pb_message* access = mx_pb_message_get_message(head, 2);
  ASSERT_NE(access, nullptr);
  EXPECT_EQ(mx_variant_get_uint64(mx_pb_message_get_field(access, 3)->value), 1234567890123ull);
  EXPECT_EQ(u32_of(access, 4), 77u);
  EXPECT_EQ(u32_of(access, 5), 5u);
  mx_string* key = mx_pb_string_copy(mx_pb_message_get_field(access, 6));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(std::string(key->buf, key->len), std::string("\0se\0s", 5));
  mx_string_free(key);
  mx_pb_message_free(head);
}

TEST_F(SignallingFrameTest, ServerCommonChannelResponseIsDispatchedWithTheHeadSeq) {
  mx_pb_message* container = mx_pb_message_new(6004, 0);
  mx_pb_message* res = mx_pb_message_new(357, 0);
  mx_variant_set_uint32(mx_pb_message_field(res, 2), 5);
  mx_pb_message_set_message(container, 14, res);
  std::string body = serialise(container);
  mx_pb_message_free(container);
  mx_msg* m = received(frame(head_bytes(357, 81818), body));
  ASSERT_EQ(mx_frame_decode(nullptr, m), 0);
  EXPECT_EQ(m->family, 12);
  EXPECT_EQ(m->id, 357u);
  EXPECT_EQ(m->seq, 81818u);
  EXPECT_EQ(m->status, 7);
  EXPECT_TRUE(m->flags & MX_MSG_DECODED);
  EXPECT_TRUE(m->flags & MX_MSG_SERVER);
  EXPECT_STREQ(m->name, "varnisk.im.groupvideo.access.S2CCommonChannelRes");
  mx_pb_message* w = mx_pb_message_of(m);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(u32_of(w, 2), 5u);
  EXPECT_EQ(w->body.prefix.result, 7);
  ASSERT_NE(w->body.prefix.text, nullptr);
  EXPECT_EQ(std::string(w->body.prefix.text->buf, w->body.prefix.text->len), "fine");
}

TEST_F(SignallingFrameTest, DecoderRefusals) {
  std::string body("\x52\x00", 2);  // QueryRoomInfoReq, empty
  std::string good = frame(head_bytes(267, 1), body);
  std::string big = frame(head_bytes(267, 1), body + std::string(1501 - good.size(), '\0'));
  struct row {
    std::string bytes;
    int32_t rc;
    const char* log;
  };
  std::string wrapping = good;
  // H = 0xFFFFFFF0 and B = 0x20: their 32-bit sum is 0x10, which would fit.
  wrapping.replace(1, 8, be32s(0xFFFFFFF0u) + be32s(0x20u));
  std::string family16("\x02\x00\x10\x00\x00\x00\x01\x00\x18\x00\x03", 11);
  const row rows[] = {
      {big, -1, "[MSG] msg too small 1501."},
      {frame(head_bytes(267, 1, false), body), -1, "[MSG] incorrect pb msg."},
      {frame(head_bytes(4444, 1), body), -1, "[MSG] unsupported pb msg[4444]."},
      {frame(head_bytes(267, 1), std::string("\x52\x05\x08", 3)), -1,
       "[MSG] deserialize pb msg err."},
      {wrapping, -1, "[MSG] msg too small"},
      {family16, -1, nullptr},
      {std::string("\x07\x00\x00\x00\x00\x00\x00\x00\x00", 9), -3, nullptr},
  };
  for (const row& r : rows) {
    mx_test::LogCapture log;
    mx_msg* m = received(r.bytes);
    EXPECT_EQ(mx_frame_decode(nullptr, m), r.rc) << (r.log ? r.log : "other");
    if (r.log) {
      EXPECT_TRUE(log.contains(r.log)) << r.log;
    }
  }
  // A frame of exactly 1500 bytes passes the size check: the head's text fills it up.
  std::string exact;
  for (size_t n = 1490 - body.size(); n > 1400 && exact.size() != 1500; --n) {
    mx_pb_message* head = mx_pb_message_new(6000, 0);
    mx_pb_message* access = mx_pb_message_new(6001, 0);
    mx_variant_set_uint32(mx_pb_message_field(access, 2), 267);
    std::string text(n, 'x');
    mx_variant_s* t = mx_variant_new_strn(text.data(), text.size());
    mx_variant_copy(mx_pb_message_field(access, 12), t);
    mx_variant_release(t);
    mx_pb_message_set_message(head, 2, access);
    exact = frame(serialise(head), body);
    mx_pb_message_free(head);
  }
  ASSERT_EQ(exact.size(), 1500u);
  EXPECT_EQ(mx_frame_decode(nullptr, received(exact)), 0);
}

TEST_F(SignallingFrameTest, RawAndPassThroughKinds) {
  mx_msg* rtp = received(std::string("\x80\x60\x00\x01", 4));
  EXPECT_EQ(mx_frame_decode(nullptr, rtp), 0);
  EXPECT_EQ(rtp->flags & (MX_MSG_RAW | MX_MSG_DECODED), MX_MSG_RAW | MX_MSG_DECODED);
  mx_msg* old = received(std::string("\x05\x00\x04\x03", 4));
  EXPECT_EQ(mx_frame_decode(nullptr, old), 0);
  EXPECT_EQ(old->flags & (MX_MSG_RAW | MX_MSG_DECODED), MX_MSG_DECODED);
  mx_test::LogCapture log;
  EXPECT_EQ(mx_frame_decode(nullptr, received(std::string())), -3);
  EXPECT_TRUE(log.contains("[CONNECTOR] msg too small 0"));
}

TEST_F(SignallingFrameTest, TlsProbeOfCreateRoomAndEnterResponse) {
  mx_pb_message* container = mx_pb_message_new(6004, 0);
  mx_pb_message* res = mx_pb_message_new(266, 0);
  mx_variant_set_uint32(mx_pb_message_field(res, 2), 1);
  mx_pb_message_set_message(container, 1, res);
  std::string body = serialise(container);
  mx_pb_message_free(container);
  // Pad the head (its return text) to 40 bytes.
  std::string head;
  for (size_t n = 0; head.size() != 40 && n < 40; ++n) {
    mx_pb_message* h = mx_pb_message_new(6000, 0);
    mx_pb_message* a = mx_pb_message_new(6001, 0);
    mx_variant_set_uint32(mx_pb_message_field(a, 2), 266);
    std::string text(n, 'k');
    mx_variant_s* t = mx_variant_new_strn(text.data(), text.size());
    mx_variant_copy(mx_pb_message_field(a, 12), t);
    mx_variant_release(t);
    mx_pb_message_set_message(h, 2, a);
    head = serialise(h);
    mx_pb_message_free(h);
  }
  ASSERT_EQ(head.size(), 40u);
  mx_msg* m = received(frame(head, body));
  bool disable = false;
  EXPECT_EQ(mx_frame_tls_probe(m, &disable), 0x10031);
  EXPECT_TRUE(disable);
  EXPECT_EQ(mx_frame_tls_probe(nullptr, nullptr), 0x10019);
  EXPECT_EQ(mx_frame_tls_probe(received(std::string("A12345678", 9)), nullptr), -100);
  EXPECT_EQ(mx_frame_tls_probe(received(std::string("612345678", 9)), nullptr), 0x10019);
  EXPECT_EQ(mx_frame_tls_probe(received(std::string("\x28\x00", 2)), nullptr), -114);
}

TEST_F(SignallingFrameTest, ClientRequestHeadLayout) {
  static const mx_msg_desc kRow = {"int.test", 17, 18, 16, nullptr, nullptr, nullptr, nullptr, 0};
  mx_msg* m = hold(mx_msg_alloc());
  m->family = 14;
  m->id = 17;
  m->seq = 0x01020304;
  ASSERT_EQ(mx_frame_encode(nullptr, m, &kRow), 0);
  std::string f = bytes_of(m);
  std::string expected("\x02\x00\x1B\x01\x02\x03\x04\x00\x11", 9);
  expected += std::string(17, '\0');  // account, room, location, key length
  expected += '\x03';
  EXPECT_EQ(f, expected);
}

// ---- The codec.

TEST_F(SignallingFrameTest, EveryCommandRoundTripsFieldByField) {
  const uint32_t ids[] = {265, 266, 269, 441, 442, 277,  278,  283,  284,  289, 290, 291, 292,
                          293, 294, 768, 769, 267, 268,  513,  514,  335,  336, 281, 288, 799,
                          800, 521, 522, 523, 524, 1793, 1794, 1795, 1796, 356, 357};
  for (uint32_t id : ids) {
    mx_msg* m = make(id);
    ASSERT_NE(m, nullptr) << id;
    mx_pb_message* w = mx_pb_message_of(m);
    // Field 1 of every command that has one, with a nested account list where it exists.
    if (id == 268 || id == 335) {
      mx_msg* a = mx_av_msg_new(6005, 0);
      mx_variant_set_uint64(mx_pb_message_field(a, 1), 10000000000ull + id);
      mx_slist* list = mx_slist_append(nullptr, a);
      mx_pb_message_set_field(m, id == 268 ? 3 : 1, list);
    } else if (id >= 1793 && id <= 1796) {
      mx_variant_set_uint32(mx_pb_message_field(w, 1), 2);  // the required optype
    } else if (id == 265 || id == 269 || id == 441) {
      mx_msg* ability = mx_av_msg_new(6514, 0);
      mx_msg* general = mx_av_msg_new(6501, 0);
      mx_variant_set_str(mx_pb_message_field(general, 5), "os 1");
      mx_pb_message_set_message(ability, 1, general);
      mx_pb_message_set_message(m, 1, ability);
    }
    const mx_msg_desc* d = mx_msg_get_desc(m->family, m->id);
    m->seq = id * 3;
    ASSERT_EQ(mx_frame_encode(nullptr, m, d), 0) << id;
    mx_msg* back = received(bytes_of(m));
    ASSERT_EQ(mx_frame_decode(nullptr, back), 0) << id;
    EXPECT_EQ(back->id, id);
    EXPECT_EQ(back->seq, id * 3);
    EXPECT_STREQ(back->name, m->name);
    mx_pb_message* got = mx_pb_message_of(back);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(serialise(got), serialise(w)) << id;
  }
}

TEST_F(SignallingFrameTest, RequiredFieldsUndefinedEnumsAndRowlessTypes) {
  // VideoFastCtrlReq without its optype cannot be serialised.
  mx_pb_message* ctrl = mx_pb_message_new(1793, 0);
  std::string out;
  EXPECT_EQ(mx_pb_message_encode_bytes(ctrl, &out), -1);
  mx_variant_set_uint32(mx_pb_message_field(ctrl, 1), 3);
  EXPECT_EQ(mx_pb_message_encode_bytes(ctrl, &out), 0);
  mx_pb_message_free(ctrl);
  // A received VideoFastUpdateMsg lacking gop index does not parse.
  mx_pb_message* upd = mx_pb_message_new(6075, 0);
  EXPECT_EQ(
      mx_pb_message_decode_bytes(upd, reinterpret_cast<const uint8_t*>("\x08\x01\x10\x02"), 4), -1);
  mx_pb_message_free(upd);
  // An enum number the enum does not define is left unset.
  mx_pb_message* create = mx_pb_message_new(265, 0);
  mx_variant_set_int32(mx_pb_message_field(create, 503), 7);
  EXPECT_EQ(mx_pb_message_encode_bytes(create, &out), 0);
  EXPECT_TRUE(out.empty());
  mx_variant_set_int32(mx_pb_message_field(create, 503), 2);
  EXPECT_EQ(mx_pb_message_encode_bytes(create, &out), 0);
  EXPECT_EQ(out, std::string("\xB8\x1F\x02", 3));
  mx_pb_message_free(create);
  // The NtpInfo row names no type: on its own it fails with -4.
  mx_pb_message* ntp = mx_pb_message_new(6018, 0);
  ASSERT_NE(ntp, nullptr);
  EXPECT_EQ(mx_pb_message_encode_bytes(ntp, &out), -4);
  mx_pb_message_free(ntp);
  // A family-8 row has no schema either.
  mx_pb_message* opr = mx_pb_message_new(5001, 0);
  ASSERT_NE(opr, nullptr);
  EXPECT_EQ(mx_pb_message_encode_bytes(opr, &out), -4);
  mx_pb_message_free(opr);
  EXPECT_EQ(mx_pb_message_new(4444, 0), nullptr);
}

TEST_F(SignallingFrameTest, FastControlDpbEntriesDecodeThroughTheirRow) {
  mx_pb_message* req = mx_pb_message_new(1795, 0);
  mx_variant_set_uint32(mx_pb_message_field(req, 1), 3);
  mx_pb_message* dpb = mx_pb_message_new(kMxAvDpbCtrlId, 0);
  ASSERT_NE(dpb, nullptr);
  mx_variant_set_uint64(mx_pb_message_field(dpb, 1), 42);
  mx_variant_set_uint32(mx_pb_message_field(dpb, 2), 1);
  mx_variant_set_uint32(mx_pb_message_field(dpb, 3), 2);
  auto* rep = new mx_pb_repeated();
  rep->items.push_back(dpb);
  mx_pb_message_set_field(req, 4, rep);
  std::string bytes = serialise(req);
  mx_pb_message_free(req);
  mx_pb_message* back = mx_pb_message_new(1795, 0);
  ASSERT_EQ(mx_pb_message_decode_bytes(back, reinterpret_cast<const uint8_t*>(bytes.data()),
                                       static_cast<uint32_t>(bytes.size())),
            0);
  auto* got = static_cast<mx_pb_repeated*>(mx_pb_message_get_field(back, 4));
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->items.size(), 1u);
  EXPECT_EQ(mx_variant_get_uint64(mx_pb_message_get_field(got->items[0]->wrapper(), 1)->value),
            42u);
  mx_pb_message_free(back);
}

TEST_F(SignallingFrameTest, NestedTypeWithoutRowFailsTheDecode) {
  // AbilityOptionRes carrying NetProLimitRes (no row) cannot be decoded.
  std::string bytes("\x1A\x02\x08\x01", 4);
  mx_pb_message* w = mx_pb_message_new(6519, 0);
  mx_test::LogCapture log;
  EXPECT_EQ(mx_pb_message_decode_bytes(w, reinterpret_cast<const uint8_t*>(bytes.data()), 4), -4);
  EXPECT_TRUE(log.contains("pb msg 'varnisk.im.groupvideo.access.NetProLimitRes' setup failed."));
  mx_pb_message_free(w);
}

TEST_F(SignallingFrameTest, CommonChannelConferenceStatusDecodes) {
  std::string bytes("\x08\x05\x2A\x02\x08\x01", 6);
  mx_pb_message* w = mx_pb_message_new(356, 0);
  ASSERT_EQ(mx_pb_message_decode_bytes(w, reinterpret_cast<const uint8_t*>(bytes.data()), 6), 0);
  EXPECT_EQ(u32_of(w, 1), 5u);
  mx_pb_message* conf = mx_pb_message_get_message(w, 5);
  ASSERT_NE(conf, nullptr);
  EXPECT_EQ(u32_of(conf, 1), 1u);
  EXPECT_EQ(mx_pb_message_id(conf), 4508u);
  mx_pb_message_free(w);
}

TEST_F(SignallingFrameTest, ABodyLargerThanTheWritersRoomLeavesTheWriterUnchanged) {
  mx_pb_message* w = mx_pb_message_new(799, 0);
  std::string big(2000, 'p');
  mx_variant_s* t = mx_variant_new_strn(big.data(), big.size());
  mx_variant_copy(mx_pb_message_field(w, 1), t);
  mx_variant_release(t);
  mx_msg* m = hold(mx_msg_alloc());
  mx_msg_writer writer;
  ASSERT_TRUE(mx_msg_writer_init(&writer, mx_msg_pos(m)));
  mx_test::LogCapture log;
  EXPECT_EQ(mx_pb_message_encode(w, &writer), -1);
  EXPECT_EQ(writer.length, 0u);
  EXPECT_EQ(mx_msg_len(m), 0u);
  EXPECT_TRUE(log.contains("msg chunk size  1576 if too small, should be larger than 2003"));
  mx_pb_message_free(w);
}

TEST_F(SignallingFrameTest, ReportFrameAndTextForm) {
  mx_msg* report = mx_av_msg_new(9000, 0);
  ASSERT_NE(report, nullptr);
  hold(report);
  mx_msg* basic = mx_av_msg_new(9001, 0);
  mx_variant_set_uint64(mx_pb_message_field(basic, 11), 123456789ull);
  ASSERT_EQ(mx_pb_message_set_message(report, 1, basic), 0);
  ASSERT_EQ(mx_frame_encode_report(report), 0);
  std::string f = bytes_of(report);
  EXPECT_EQ(f.substr(0, 9), std::string("\x28\x00\x00\x00\x02\x00\x00\x00\x07", 9));
  EXPECT_EQ(f.substr(9, 2), std::string("\x08\x01", 2));  // Head: MAVIX
  char* text = mx_pb_message_to_text(report);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(std::string(text).find("uint64_uin: 123456789"), std::string::npos) << text;
  free(text);
}

}  // namespace
