#include "plugins/video_coding/mx_video_frame_pkg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "media/mx_media_frame.h"
#include "net/mx_msg.h"
#include "plugins/video_coding/mx_rs_fec.h"
#include "plugins/video_coding/video_pkg_test_util.h"

namespace {

using vpk_test::Bytes;

struct FpkWriter {
  explicit FpkWriter(const mx_video_config& c) : cfg(c) {
    mx_video_packet_writer_init(&w, nullptr, &cfg);
    Reset(&w, 3, 30, 1000);
    mx_video_packet_writer_mark_changed(&w);
  }
  ~FpkWriter() { mx_video_packet_writer_destroy(&w); }
  // Packetises `data` as one frame; the packages of its single piece.
  std::vector<Bytes> frame(const Bytes& data, int32_t frame_type, uint8_t fidx = 5) {
    mx_video_send_frame f = vpk_test::send_frame(data, frame_type, fidx, 123456, 9, 41);
    f.crop_x = 3;
    f.crop_y = 5;
    Packetize(&w, &f);  // reads the configuration
    mx_video_piece piece{};
    piece.data = data.data();
    piece.length = f.size;
    piece.cut_count = 1;
    int cls = frame_type == 0 || frame_type == 4 ? kMxFecClassI
              : frame_type == 3                  ? kMxFecClassSP
                                                 : kMxFecClassP;
    piece.fec_type = w.fec_type[cls];
    const uint8_t tlvs[] = {1, 4, 0, 3, 0, 5, 2, 1, 41};
    piece.tlvs = tlvs;
    piece.tlv_length = 9;
    return vpk_test::run_packages(PacketizeCut(&w, &f, &piece));
  }
  mx_video_config cfg;
  VideoPacketWriter w;
};

// A frame package fed with packages, and the record it fills.
struct FpkFrame {
  explicit FpkFrame(const std::vector<Bytes>& packages, int32_t first_len = -1)
      : pkgs(packages), record(mx_video_frame_record_new()) {
    const Bytes& p = pkgs.front();
    pkg = mx_video_frame_pkg_new(
        p[10], p[11],
        first_len >= 0 ? first_len : static_cast<int32_t>(vpk_test::strip_typed(p).size()), 1, 0,
        p[5], 0, 1);
    pkg->sub_type = p[4];
  }
  ~FpkFrame() {
    mx_video_frame_pkg_free(pkg);
    mx_video_frame_record_unref(record);
  }
  void feed_bytes(const Bytes& b) {
    mx_msg* m = vpk_test::message_of(vpk_test::strip_typed(b));
    mx_video_frame_pkg_write(pkg, m, record);
    mx_msg_unref(m);
  }
  void feed(int i) { feed_bytes(pkgs[static_cast<size_t>(i)]); }
  Bytes frame() const {
    if (!record->packet)
      return {};
    return Bytes(record->packet->data, record->packet->data + record->packet->used);
  }
  std::vector<Bytes> pkgs;
  FrameForDec* record;
  mx_video_frame_pkg* pkg;
};

TEST(VideoFramePkg, WholeFrameDeliveredWithItsInfoPart) {
  FpkWriter w(vpk_test::config_with(1100, 0, 0, 0));
  Bytes data = vpk_test::pattern_bytes(4000, 1);
  auto pkgs = w.frame(data, 1);
  ASSERT_EQ(pkgs.size(), 4u);
  FpkFrame f(pkgs);
  for (int i : {3, 1, 0})
    f.feed(i);
  EXPECT_EQ(f.pkg->m_nNetPkgType, kMxFramePkgNew);
  EXPECT_EQ(f.record->packet, nullptr);
  f.feed(2);
  EXPECT_EQ(f.pkg->m_nNetPkgType, kMxFramePkgComplete);
  EXPECT_EQ(f.pkg->complete, 1);
  EXPECT_EQ(f.pkg->recovered, 0);
  EXPECT_TRUE(vpk_test::frame_with_padding(f.frame(), data, 4));
  EXPECT_EQ(f.record->timestamp, 123456u);
  EXPECT_EQ(f.record->fidx, 5u);
  EXPECT_EQ(f.record->gidx, 9u);
  EXPECT_EQ(f.record->frame_type, 1u);
  EXPECT_EQ(f.record->ref_index, 4u);  // P frame: the frame before
  EXPECT_EQ(f.record->codec_type, 3u);
  EXPECT_EQ(f.record->quality, 41u);
  EXPECT_EQ(f.record->crop_x, 3);
  EXPECT_EQ(f.record->crop_y, 5);
  EXPECT_EQ(f.record->sub_type, 2);
  // Later copies of the finished frame change nothing.
  mx_media_packet* delivered = f.record->packet;
  f.feed(1);
  f.feed(2);
  EXPECT_EQ(f.record->packet, delivered);
  EXPECT_EQ(f.pkg->m_nNetPkgType, kMxFramePkgComplete);
}

// The losses of the frame package's edge cases, with the packages in their order of arrival.
TEST(VideoFramePkg, LossesRecoveredOrWaitedFor) {
  struct Case {
    const char* name;
    uint32_t percent;           // 25: one FEC package, 50: two
    std::vector<int> arrivals;  // package indices, data 0..3 then FEC 4..
    int state;
    bool delivered, recovered;
  };
  const Case cases[] = {
      {"M 1, data 2 lost", 25, {0, 1, 3, 4}, kMxFramePkgComplete, true, true},
      {"M 2, data 0 and 3 lost", 50, {1, 2, 4, 5}, kMxFramePkgComplete, true, true},
      {"M 2, three data lost", 50, {1, 4, 5}, kMxFramePkgNew, false, false},
      {"M 2, a duplicate is not counted", 50, {1, 1, 2, 4}, kMxFramePkgNew, false, false},
      {"M 2, the duplicate case once the second FEC package is there",
       50,
       {1, 1, 2, 4, 5},
       kMxFramePkgComplete,
       true,
       true},
      {"M 2, one data lost, both FEC", 50, {0, 5, 1, 4, 3}, kMxFramePkgComplete, true, true},
      {"M 1, two data lost", 25, {0, 1, 4}, kMxFramePkgNew, false, false},
      {"no FEC, one lost", 0, {0, 1, 2}, kMxFramePkgNew, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FpkWriter w(vpk_test::config_with(1100, c.percent, 0, 0));
    Bytes data = vpk_test::pattern_bytes(4000, 7);
    auto pkgs = w.frame(data, 1);
    ASSERT_EQ(pkgs.size(), 4u + (c.percent == 25 ? 1 : c.percent == 50 ? 2 : 0));
    const int32_t body = static_cast<int32_t>(vpk_test::strip_typed(pkgs[0]).size()) - 12;
    FpkFrame f(pkgs);
    for (int i : c.arrivals)
      f.feed(i);
    EXPECT_EQ(f.pkg->m_nNetPkgType, c.state);
    EXPECT_EQ(f.pkg->recovered, c.recovered ? 1 : 0);
    if (c.delivered) {
      EXPECT_TRUE(vpk_test::frame_with_padding(f.frame(), data, 4));
      EXPECT_EQ(f.pkg->data_size, 4 * body);
    } else {
      EXPECT_EQ(f.record->packet, nullptr);
      // Nothing rebuilt is left behind by a failed attempt.
      for (int i = 0; i < 4; ++i)
        EXPECT_EQ(f.pkg->m_pRtpBuf[i].recovered, 0);
    }
  }
}

TEST(VideoFramePkg, LongerFirstPackageAndWrongFrameIndex) {
  FpkWriter w(vpk_test::config_with(1100, 0, 0, 0));
  Bytes data = vpk_test::pattern_bytes(4000, 3);
  auto pkgs = w.frame(data, 1);
  Bytes longer = pkgs[0];
  longer.insert(longer.end(), 30, 0xEE);
  {
    // Arriving last, it is dropped by the length check: the frame waits.
    FpkFrame f(pkgs);
    f.feed(1);
    f.feed(2);
    f.feed(3);
    f.feed_bytes(longer);
    EXPECT_EQ(f.pkg->m_nNetPkgType, kMxFramePkgNew);
    EXPECT_EQ(f.pkg->received, 3);
    f.feed(0);
    EXPECT_TRUE(vpk_test::frame_with_padding(f.frame(), data, 4));
  }
  {
    // Arriving first into an empty frame package, the frame starts over on it.
    FpkFrame f(pkgs);
    f.feed_bytes(longer);
    EXPECT_EQ(f.pkg->SigPkglen, static_cast<int32_t>(vpk_test::strip_typed(longer).size()));
    EXPECT_EQ(f.pkg->received, 1);
  }
  {
    FpkFrame f(pkgs);
    Bytes other = pkgs[1];
    other[10] = 6;
    f.feed(0);
    f.feed_bytes(other);
    EXPECT_EQ(f.pkg->m_nNetPkgType, kMxFramePkgBroken);
  }
}

// Packages of another sender, written by hand: base, then the body.
Bytes fpk_hand_package(uint8_t pidx, uint8_t n, uint8_t m, const Bytes& body) {
  Bytes p(12, 0);
  uint32_t ts = 900;
  memcpy(p.data(), &ts, 4);
  p[4] = 2;
  p[5] = 1;
  p[6] = pidx;
  p[7] = n;
  p[8] = m;
  p[10] = 5;
  p[11] = 9;
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

TEST(VideoFramePkg, TrailerOfAnotherSenderIsCut) {
  // One package: a 16-byte info part (TLV 2 and a TLV of another type), then a frame whose last
  // ten bytes are the trailer.
  Bytes info = {0, 0, 1, 12, 2, 1, 30, 9, 8, 0, 0, 0, 0, 0, 0, 0};
  Bytes frame = vpk_test::pattern_bytes(40, 5);
  const uint8_t trailer[] = {0x22, 0x22, 0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB, 0x44, 0x44};
  frame.insert(frame.end(), trailer, trailer + 10);
  Bytes body = info;
  body.insert(body.end(), frame.begin(), frame.end());
  FpkFrame f({fpk_hand_package(0, 1, 0, body)});
  f.feed(0);
  ASSERT_EQ(f.pkg->m_nNetPkgType, kMxFramePkgComplete);
  EXPECT_EQ(f.frame(), Bytes(frame.begin(), frame.end() - 10));
  EXPECT_EQ(f.record->trailer[0], 0x12345678u);
  EXPECT_EQ(f.record->trailer[1], 0xABCDu);
  EXPECT_EQ(f.record->quality, 30u);
}

TEST(VideoFramePkg, CutCopiedWithoutItsPadding) {
  // Three packages of a cut, TLV 3 saying the last one ends in 7 zeros.
  constexpr size_t body_len = 100;
  const Bytes info = {0, 0, 1, 9, 2, 1, 20, 3, 4, 0, 0, 0, 7};
  const Bytes cut = vpk_test::pattern_bytes(3 * body_len - 13 - 7, 11);
  Bytes all = info;
  all.insert(all.end(), cut.begin(), cut.end());
  all.resize(3 * body_len, 0);
  std::vector<Bytes> pkgs;
  for (size_t i = 0; i < 3; ++i)
    pkgs.push_back(
        fpk_hand_package(static_cast<uint8_t>(i), 3, 0,
                         Bytes(all.begin() + static_cast<ptrdiff_t>(i * body_len),
                               all.begin() + static_cast<ptrdiff_t>((i + 1) * body_len))));
  FpkFrame f(pkgs);
  f.pkg->cut_count = 3;
  Bytes dest(static_cast<size_t>(3 * body_len), 0);
  int32_t out_len = -1;
  f.feed(2);
  f.feed(0);
  mx_video_frame_pkg_copy_cut(f.pkg, dest.data(), &out_len, f.record);
  EXPECT_EQ(out_len, 0);  // not complete yet
  EXPECT_EQ(f.pkg->m_nNetPkgType, kMxFramePkgNew);
  f.feed(1);
  ASSERT_EQ(f.pkg->m_nNetPkgType, kMxFramePkgComplete);
  EXPECT_EQ(f.record->packet, nullptr);  // the jitter buffer joins the cuts
  mx_video_frame_pkg_copy_cut(f.pkg, dest.data(), &out_len, f.record);
  EXPECT_EQ(out_len, f.pkg->data_size - static_cast<int32_t>(info.size()) - 7);
  EXPECT_EQ(Bytes(dest.begin(), dest.begin() + out_len), cut);
  EXPECT_EQ(f.record->gidx, 9u);
  EXPECT_EQ(f.record->fidx, 5u);
}

TEST(VideoFramePkg, MalformedPackagesBreakOrAreDropped) {
  Bytes body(50, 1);
  struct Case {
    const char* name;
    Bytes pkg;
    int state;
  };
  Bytes info_too_long = fpk_hand_package(0, 1, 0, Bytes{0, 0, 1, 20, 2, 1});  // TLVs past the end
  const Case cases[] = {
      {"shorter than a base", Bytes(11, 0), kMxFramePkgBroken},
      {"no data packages", fpk_hand_package(0, 0, 0, body), kMxFramePkgBroken},
      {"FEC index beyond M", fpk_hand_package(5, 1, 2, body), kMxFramePkgBroken},
      {"longer than 1512", fpk_hand_package(0, 1, 0, Bytes(1501, 0)), kMxFramePkgBroken},
      {"info part beyond its package", info_too_long, kMxFramePkgBroken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FpkFrame f({fpk_hand_package(0, 1, 0, body)}, static_cast<int32_t>(c.pkg.size()));
    mx_msg* m = vpk_test::message_of(c.pkg);
    mx_video_frame_pkg_write(f.pkg, m, f.record);
    mx_msg_unref(m);
    EXPECT_EQ(f.pkg->m_nNetPkgType, c.state);
    EXPECT_EQ(f.record->packet, nullptr);
  }
  // Counts that differ from the frame's first package: dropped, the frame goes on.
  FpkFrame f({fpk_hand_package(0, 2, 0, body), fpk_hand_package(1, 3, 0, body),
              fpk_hand_package(1, 2, 0, body)});
  f.feed(0);
  f.feed(1);
  EXPECT_EQ(f.pkg->received, 1);
  f.feed(2);
  EXPECT_EQ(f.pkg->m_nNetPkgType, kMxFramePkgComplete);
}

TEST(VideoFramePkg, RecordsAreCountedAndReleased) {
  FrameForDec* r = mx_video_frame_record_new();
  ASSERT_NE(r, nullptr);
  r->packet = mx_media_packet_new(16);
  EXPECT_EQ(mx_video_frame_record_ref(r), r);
  mx_video_frame_record_unref(r);
  static int released;
  static int base = 41;
  released = 0;
  mx_video_frame_record_set_release(
      r, [](void* ctx, FrameForDec* rec) { released = *static_cast<int*>(ctx) + (rec ? 1 : 0); },
      &base);
  mx_video_frame_record_unref(r);  // the last reference
  EXPECT_EQ(released, 42);
  mx_video_frame_record_unref(nullptr);
  EXPECT_EQ(mx_video_frame_record_ref(nullptr), nullptr);
}

}  // namespace

namespace {

// A two-frame FEC group written by hand: the earlier frame (fidx 4) with two data packages,
// the later one (fidx 5) with three more and two FEC packages over all five, whose extension
// names the earlier frame. Every body is 100 bytes.
struct FpkGroupBytes {
  static constexpr size_t kBody = 100;
  std::vector<Bytes> earlier, later;
  Bytes earlier_frame, later_frame;
  FpkGroupBytes() {
    const Bytes info = {3, 0, 1, 3, 2, 1, 40};
    std::vector<Bytes> bodies;
    for (int f = 0; f < 2; ++f) {
      size_t count = f == 0 ? 2 : 3;
      Bytes frame = vpk_test::pattern_bytes(count * kBody - info.size(), 20 + f);
      Bytes all = info;
      all.insert(all.end(), frame.begin(), frame.end());
      for (size_t i = 0; i < count; ++i)
        bodies.emplace_back(all.begin() + static_cast<ptrdiff_t>(i * kBody),
                            all.begin() + static_cast<ptrdiff_t>((i + 1) * kBody));
      (f == 0 ? earlier_frame : later_frame) = frame;
    }
    for (uint8_t i = 0; i < 5; ++i) {
      bool first = i < 2;
      Bytes p = fpk_group_base(i, first ? 2 : 5, first ? 0 : 2, first ? 4 : 5);
      p.insert(p.end(), bodies[i].begin(), bodies[i].end());
      (first ? earlier : later).push_back(p);
    }
    for (uint8_t j = 0; j < 2; ++j) {
      Bytes p = fpk_group_base(static_cast<uint8_t>(5 + j), 5, 2, 5);
      const uint8_t ext[] = {1, 0, 4, 9, 0};  // earlier frame: type 1, fidx 4, gidx 9; LenDiff 0
      p.insert(p.end(), ext, ext + 5);
      for (size_t b = 0; b < kBody; ++b) {
        uint8_t v = 0;
        for (size_t k = 0; k < 5; ++k) {
          uint8_t c = 1;
          for (uint8_t e = 0; e < j; ++e)
            c = mx_rs_fec_mul(c, static_cast<uint8_t>(k + 1));
          v ^= mx_rs_fec_mul(c, bodies[k][b]);
        }
        p.push_back(v);
      }
      later.push_back(p);
    }
  }
  static Bytes fpk_group_base(uint8_t pidx, uint8_t n, uint8_t m, uint8_t fidx) {
    Bytes p(12, 0);
    uint32_t ts = 7000u + fidx;
    memcpy(p.data(), &ts, 4);
    p[4] = 2;
    p[5] = 1;
    p[6] = pidx;
    p[7] = n;
    p[8] = m;
    p[9] = 4 << 5;  // fecIdx 4: a two-frame group
    p[10] = fidx;
    p[11] = 9;
    return p;
  }
};

void fpk_fec_dec_bytes(mx_video_frame_pkg* pkg, const Bytes& b, FrameForDec* record) {
  mx_msg* m = vpk_test::message_of(b);
  fec_dec(pkg, m, record);
  mx_msg_unref(m);
}

Bytes fpk_packet_bytes(const mx_media_packet* p) {
  return p ? Bytes(p->data, p->data + p->used) : Bytes();
}

TEST(VideoFramePkg, TwoFrameGroupRebuildsTheEarlierFrame) {
  FpkGroupBytes g;
  mx_video_frame_pkg* e = mx_video_frame_pkg_new(4, 9, 112, 1, 0, 1, 0, 1);
  mx_video_frame_pkg* l = mx_video_frame_pkg_new(5, 9, 112, 1, 0, 1, 0, 1);
  FrameForDec* rec_e = mx_video_frame_record_new();
  FrameForDec* rec = mx_video_frame_record_new();
  e->timestamp = 7004;  // as the jitter buffer sets it from the header
  l->timestamp = 7005;
  fpk_fec_dec_bytes(e, g.earlier[0], rec_e);  // the earlier frame's second package is lost
  EXPECT_EQ(e->m_nNetPkgType, kMxFramePkgNew);
  l->linked = e;
  for (int i : {0, 3, 2})
    fpk_fec_dec_bytes(l, g.later[static_cast<size_t>(i)], rec);
  EXPECT_EQ(l->m_nNetPkgType, kMxFramePkgNew);  // four of five positions
  fpk_fec_dec_bytes(l, g.later[1], rec);
  ASSERT_EQ(l->m_nNetPkgType, kMxFramePkgComplete);
  EXPECT_EQ(l->recovered, 1);
  EXPECT_EQ(e->m_pRtpBuf[1].recovered, 1);  // rebuilt in the earlier frame package's slot
  EXPECT_EQ(e->data_size, 200);
  EXPECT_EQ(l->LenDiff, 0);
  EXPECT_EQ(l->fec_ext_size, 5);
  EXPECT_EQ(fpk_packet_bytes(rec->packet), g.earlier_frame);
  EXPECT_EQ(rec->fidx, 4u);
  EXPECT_EQ(rec->timestamp, 7004u);
  ASSERT_NE(rec->second_frame, nullptr);
  EXPECT_EQ(Bytes(rec->second_frame, rec->second_frame + rec->second_frame_len), g.later_frame);
  FrameForDec later;
  memcpy(&later, rec->second_frame + rec->second_frame_len, sizeof later);
  EXPECT_EQ(later.fidx, 5u);
  EXPECT_EQ(later.timestamp, 7005u);
  EXPECT_EQ(later.quality, 40u);
  mx_video_frame_record_unref(rec);  // with the later frame's packet
  mx_video_frame_record_unref(rec_e);
  mx_video_frame_pkg_free(l);
  mx_video_frame_pkg_free(e);
}

TEST(VideoFramePkg, TwoFrameGroupWhoseEarlierFrameCompletedAlone) {
  FpkGroupBytes g;
  mx_video_frame_pkg* e = mx_video_frame_pkg_new(4, 9, 112, 1, 0, 1, 0, 1);
  mx_video_frame_pkg* l = mx_video_frame_pkg_new(5, 9, 112, 1, 0, 1, 0, 1);
  FrameForDec* rec_e = mx_video_frame_record_new();
  FrameForDec* rec = mx_video_frame_record_new();
  fpk_fec_dec_bytes(e, g.earlier[1], rec_e);
  fpk_fec_dec_bytes(e, g.earlier[0], rec_e);
  ASSERT_EQ(e->m_nNetPkgType, kMxFramePkgComplete);
  EXPECT_EQ(e->keep, 1);  // waits for the later frame of its group
  EXPECT_EQ(fpk_packet_bytes(rec_e->packet), g.earlier_frame);
  l->linked = e;
  for (int i : {2, 1, 0})
    fpk_fec_dec_bytes(l, g.later[static_cast<size_t>(i)], rec);
  ASSERT_EQ(l->m_nNetPkgType, kMxFramePkgComplete);
  EXPECT_EQ(l->recovered, 0);
  EXPECT_EQ(e->keep, 0);
  EXPECT_EQ(fpk_packet_bytes(rec->packet), g.later_frame);
  EXPECT_EQ(rec->fidx, 5u);
  EXPECT_EQ(rec->second_frame, nullptr);
  // A link to a frame too far back is dropped: the later frame alone cannot complete.
  mx_video_frame_pkg* far = mx_video_frame_pkg_new(5, 9, 112, 1, 0, 1, 0, 1);
  mx_video_frame_pkg* old = mx_video_frame_pkg_new(1, 9, 112, 1, 0, 1, 0, 1);
  far->linked = old;
  FrameForDec* rec_far = mx_video_frame_record_new();
  fpk_fec_dec_bytes(far, g.later[0], rec_far);
  EXPECT_EQ(far->linked, nullptr);
  mx_video_frame_record_unref(rec_far);
  mx_video_frame_pkg_free(far);
  mx_video_frame_pkg_free(old);
  mx_video_frame_record_unref(rec);
  mx_video_frame_record_unref(rec_e);
  mx_video_frame_pkg_free(l);
  mx_video_frame_pkg_free(e);
}

}  // namespace
