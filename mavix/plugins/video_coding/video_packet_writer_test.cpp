#include "plugins/video_coding/video_packet_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "base/mx_test_clock.h"
#include "media/mx_media_frame.h"
#include "net/mx_msg.h"
#include "plugins/video_coding/mx_rs_fec.h"
#include "plugins/video_coding/mx_video_frame_pkg.h"
#include "plugins/video_coding/video_packet_sender.h"
#include "plugins/video_coding/video_pkg_test_util.h"

namespace {

using vpk_test::Bytes;

// What reaches the stream encoder cell: copies of the package bytes, in order.
struct VpwSink {
  std::vector<Bytes> packages;
  static void send(void* owner, const mx_video_pkg_record* rec, uint32_t length) {
    auto* self = static_cast<VpwSink*>(owner);
    EXPECT_EQ(length, rec->length);
    const uint8_t* h = rec->header;
    self->packages.emplace_back(h, h + rec->length);
  }
};

struct VpwFixture {
  explicit VpwFixture(const mx_video_config& c, int32_t codec = 3) : cfg(c) {
    mx_video_packet_sender_init(&sender, &sink, &VpwSink::send, &cfg);
    Start(&sender);
    mx_video_packet_writer_init(&w, &sender, &cfg);
    Reset(&w, codec, 30, 1000);
    mx_video_packet_writer_mark_changed(&w);
  }
  ~VpwFixture() { mx_video_packet_writer_destroy(&w); }
  mx_video_send_frame frame(const Bytes& data, int32_t frame_type, uint8_t fidx = 1) {
    return vpk_test::send_frame(data, frame_type, fidx, 5000, 4, 37);
  }
  mx_video_config cfg;
  VpwSink sink;
  VideoPacketSender sender;
  VideoPacketWriter w;
};

TEST(VideoPacketWriter, PFrameWithoutFec) {
  VpwFixture fx(vpk_test::config_with(1100, 0, 0, 0));
  Bytes data = vpk_test::pattern_bytes(4000, 2);
  mx_video_send_frame f = fx.frame(data, 1, 6);
  ASSERT_EQ(Packetize(&fx.w, &f), 0);
  ASSERT_EQ(fx.sink.packages.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const Bytes& p = fx.sink.packages[i];
    EXPECT_EQ(p.size(), 12u + 1002u);
    EXPECT_EQ(p[6], i);
    EXPECT_EQ(p[7], 4);
    EXPECT_EQ(p[8], 0);
    EXPECT_EQ(p[9], 0);  // no typed parts, no FEC
    EXPECT_EQ(p[10], 6);
    EXPECT_EQ(p[11], 4);
  }
  const Bytes& first = fx.sink.packages[0];
  EXPECT_EQ(first[12], 5);  // RefIndex of a P frame
  EXPECT_EQ(first[14], 1);  // codec byte of codec type 3
  EXPECT_EQ(first[15], 3);  // TLV 2 alone
  EXPECT_EQ(Bytes(first.begin() + 16, first.begin() + 19), (Bytes{2, 1, 37}));
  EXPECT_EQ(f.ref_index, 5);
  // The payload in order, and one byte of padding at the end.
  Bytes joined(first.begin() + 19, first.end());
  for (size_t i = 1; i < 4; ++i)
    joined.insert(joined.end(), fx.sink.packages[i].begin() + 12, fx.sink.packages[i].end());
  ASSERT_EQ(joined.size(), data.size() + 1);
  EXPECT_EQ(Bytes(joined.begin(), joined.end() - 1), data);
  EXPECT_EQ(joined.back(), 0);
}

// The send figures over the two-second windows: three 4000-byte P frames (4 packages of 1014
// bytes each) in one window.
TEST(VideoPacketWriter, SendFiguresFollowTheWindows) {
  mx_test::ManualClock clock;
  VpwFixture fx(vpk_test::config_with(1100, 0, 0, 0));
  Bytes data = vpk_test::pattern_bytes(4000, 2);
  for (int i = 0; i < 3; ++i) {
    mx_video_send_frame f = fx.frame(data, 1, static_cast<uint8_t>(6 + i));
    ASSERT_EQ(Packetize(&fx.w, &f), 0);
  }
  EXPECT_EQ(GetStat(&fx.w).bitrate_kbps, 0u) << "no window closed yet";
  clock.advance_us(2'000'000);
  const mx_video_writer_stat s = GetStat(&fx.w);
  EXPECT_EQ(s.total_bytes, 3u * 4 * 1014);
  EXPECT_EQ(s.bitrate_kbps, 3u * 4 * 1014 * 8 / 2 / 1000);
  EXPECT_EQ(s.fps_x10, 15u);  // 3 frames in 2 s
  EXPECT_EQ(s.packages_per_sec, 6u);
  EXPECT_EQ(s.mean_package, 1014u);
  mx_video_packet_writer_stop(&fx.w);
  EXPECT_EQ(GetStat(&fx.w).total_bytes, 0u) << "the running totals end with the stream";
}

TEST(VideoPacketWriter, FecSplitsIntoMinimumSizedPackages) {
  VpwFixture fx(vpk_test::config_with(1100, 20, 2, 500));
  Bytes data = vpk_test::pattern_bytes(4000, 3);
  mx_video_send_frame f = fx.frame(data, 1);
  ASSERT_EQ(Packetize(&fx.w, &f), 0);
  ASSERT_EQ(fx.sink.packages.size(), 10u);
  const size_t e = (4000 + 3 + 4 + 7) / 8;
  for (size_t i = 0; i < 10; ++i) {
    const Bytes& p = fx.sink.packages[i];
    EXPECT_EQ(p.size(), 12 + e);
    EXPECT_EQ(p[6], i);
    EXPECT_EQ(p[7], 8);
    EXPECT_EQ(p[8], 2);
    EXPECT_EQ(p[9], 2);  // FEC type
  }
  // The two parity packages are the code's rows 0 and 1 over the bodies.
  for (size_t b = 0; b < e; ++b) {
    uint8_t p0 = 0, p1 = 0;
    for (size_t k = 0; k < 8; ++k) {
      uint8_t d = fx.sink.packages[k][12 + b];
      p0 ^= d;
      p1 ^= mx_rs_fec_mul(static_cast<uint8_t>(k + 1), d);
    }
    ASSERT_EQ(fx.sink.packages[8][12 + b], p0);
    ASSERT_EQ(fx.sink.packages[9][12 + b], p1);
  }
}

TEST(VideoPacketWriter, TinyFrameWithFecGoesTwice) {
  VpwFixture fx(vpk_test::config_with(1100, 20, 2, 500));
  Bytes data = vpk_test::pattern_bytes(10, 4);
  mx_video_send_frame f = fx.frame(data, 1);
  ASSERT_EQ(Packetize(&fx.w, &f), 0);
  ASSERT_EQ(fx.sink.packages.size(), 2u);
  EXPECT_EQ(fx.sink.packages[0], fx.sink.packages[1]);
  EXPECT_EQ(fx.sink.packages[0][7], 1);
  EXPECT_EQ(fx.sink.packages[0][8], 0);
}

TEST(VideoPacketWriter, BigKeyFrameIsCutIntoThree) {
  for (int32_t skip : {0, 3}) {
    SCOPED_TRACE(skip);
    mx_video_config cfg = vpk_test::config_with(1300, 0, 0, 0);
    cfg.BigFrameCut = 1;
    VpwFixture fx(cfg);
    Bytes data = vpk_test::pattern_bytes(400000, 5);
    mx_video_send_frame f = fx.frame(data, 0, 0);
    f.pre_enc_skip = skip;
    ASSERT_EQ(Packetize(&fx.w, &f), 0);
    const int32_t sizes[] = {133333, 133333, 133334};
    size_t at = 0;
    Bytes joined;
    for (int cut = 0; cut < 3; ++cut) {
      ASSERT_LT(at, fx.sink.packages.size());
      const Bytes& first = fx.sink.packages[at];
      EXPECT_EQ(first[9], skip ? 12 : 11);
      EXPECT_EQ(Bytes(first.begin() + 12, first.begin() + 16), (Bytes{4, 1, 3, uint8_t(cut)}));
      size_t f_len = skip ? 8 : 4;
      if (skip) {
        EXPECT_EQ(Bytes(first.begin() + 16, first.begin() + 20), (Bytes{4, 4, 24, 0}));
      }
      const uint8_t* info = first.data() + 12 + f_len;
      ASSERT_EQ(info[3], 9);  // TLV 2, TLV 3
      EXPECT_EQ(info[7], 3);
      EXPECT_EQ(info[8], 4);
      uint32_t padding = uint32_t(info[9]) << 24 | info[10] << 16 | info[11] << 8 | info[12];
      int n = first[7];
      EXPECT_LT(padding, static_cast<uint32_t>(n));
      Bytes piece(first.begin() + 12 + f_len + 13, first.end());
      for (int i = 1; i < n; ++i) {
        const Bytes& p = fx.sink.packages[at + i];
        piece.insert(piece.end(), p.begin() + 12 + f_len, p.end());
      }
      ASSERT_LE(padding, piece.size());
      piece.erase(piece.end() - static_cast<ptrdiff_t>(padding), piece.end());
      EXPECT_EQ(piece.size(), static_cast<size_t>(sizes[cut]));
      joined.insert(joined.end(), piece.begin(), piece.end());
      at += static_cast<size_t>(n);
    }
    EXPECT_EQ(at, fx.sink.packages.size());
    EXPECT_EQ(joined, data);
  }
}

TEST(VideoPacketWriter, TooManyPackagesSendNothing) {
  mx_video_config cfg = vpk_test::config_with(400, 0, 0, 0, 150);
  VpwFixture fx(cfg);
  // 388 bytes a package: 151 packages.
  Bytes data = vpk_test::pattern_bytes(388 * 150 + 1, 6);
  mx_video_send_frame f = fx.frame(data, 1);
  ASSERT_EQ(Packetize(&fx.w, &f), 0);
  EXPECT_TRUE(fx.sink.packages.empty());
  Bytes fits = vpk_test::pattern_bytes(388 * 150 - 7, 6);
  f = fx.frame(fits, 1);
  ASSERT_EQ(Packetize(&fx.w, &f), 0);
  EXPECT_EQ(fx.sink.packages.size(), 150u);
  EXPECT_EQ(Packetize(&fx.w, nullptr), -1);
}

TEST(VideoPacketWriter, StoppedWriterOrSenderHandsNothingOn) {
  VpwFixture fx(vpk_test::config_with(1100, 0, 0, 0));
  Bytes data = vpk_test::pattern_bytes(2000, 8);
  mx_video_send_frame f = fx.frame(data, 1);
  mx_video_packet_writer_stop(&fx.w);
  ASSERT_EQ(Packetize(&fx.w, &f), 0);
  EXPECT_TRUE(fx.sink.packages.empty());
  Reset(&fx.w, 3, 30, 1000);
  Stop(&fx.sender);
  ASSERT_EQ(Packetize(&fx.w, &f), 0);
  EXPECT_TRUE(fx.sink.packages.empty());
  Start(&fx.sender);
  ASSERT_EQ(Packetize(&fx.w, &f), 0);
  EXPECT_EQ(fx.sink.packages.size(), 2u);
}

TEST(VideoPacketWriter, ReferenceIndices) {
  VideoPacketWriter w;
  mx_video_packet_writer_init(&w, nullptr, nullptr);
  Reset(&w, 3, 30, 1000);
  struct Case {
    int32_t frame_type, fidx, gop_type;
    bool hw, last;
    int32_t ref;
  };
  const Case cases[] = {
      {3, 4, 1, false, true, 2},
      {2, 5, 1, false, true, 4},
      {1, 7, 2, false, true, 6},
      {2, 7, 4, false, true, 6},
      {2, 7, 3, false, true, 0},
      {3, 6, 2, false, true, 5},
      {3, 6, 4, false, true, 3},
      {0, 0, 1, false, true, 0},
      {3, 6, 5, false, true, 0},
      {3, 9, 5, false, false, 6},
      {3, 12, 5, false, true, 6},
      {3, 15, 5, false, true, 12},
      // hardware: the last key frame
      {0, 3, 1, true, true, 0},
      {1, 4, 1, true, false, 3},
      {1, 5, 1, true, true, 3},
      {2, 6, 1, true, true, 5},
      {4, 8, 1, true, true, 0},
      {6, 9, 1, true, true, 8},
      {9, 9, 1, true, true, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetRefIndex(&w, c.frame_type, c.fidx, c.gop_type, c.hw, c.last), c.ref)
        << c.frame_type << " " << c.fidx << " " << c.gop_type << " " << c.hw;
  Reset(&w, 7, 30, 1000);  // H.265: P2 refers to the frame before
  EXPECT_EQ(w.codec_type, 6);
  EXPECT_EQ(GetRefIndex(&w, 2, 7, 4, false, true), 6);
  w.gop7_ref_index = 11;
  EXPECT_EQ(GetRefIndex(&w, 1, 20, 7, false, true), 11);
  mx_video_packet_writer_destroy(&w);
}

TEST(VideoPacketWriter, FecArgumentsTakenWhenAPercentageChanges) {
  VideoPacketWriter w;
  mx_video_packet_writer_init(&w, nullptr, nullptr);
  const int32_t pct[3] = {30, 0, 10}, cnt[3] = {2, 1, 1}, size[3] = {600, 500, 400};
  SetFecParam(&w, pct, cnt, size);
  EXPECT_EQ(w.FecMinPkg[0], 2);
  EXPECT_EQ(w.fec_type[0], 2);
  EXPECT_EQ(w.fec_type[1], 0);
  EXPECT_EQ(w.fec_type[2], 2);
  const int32_t cnt2[3] = {9, 9, 9};
  SetFecParam(&w, pct, cnt2, size);  // same percentages: the counts stay
  EXPECT_EQ(w.FecMinPkg[0], 2);
  const int32_t pct2[3] = {30, 5, 10};
  SetFecParam(&w, pct2, cnt2, size);
  EXPECT_EQ(w.FecMinPkg[0], 9);
  EXPECT_EQ(w.fec_type[1], 2);
  EXPECT_EQ(GetRealEncBitrate(&w, 1000, 0), 0);
  mx_video_packet_writer_destroy(&w);
}

// Frames of every size and class written, lost packages of up to M per group, and read back by
// the frame package: every frame that keeps enough packages comes back byte for byte.
TEST(VideoPacketWriter, RoundTripThroughFramePackagesWithLosses) {
  std::mt19937 rng(1234);
  mx_video_config cfg = vpk_test::config_with(1200, 0, 0, 0, 200);
  cfg.BigFrameCut = 1;
  const uint32_t percents[3] = {30, 20, 10};
  for (int i = 0; i < 3; ++i) {
    cfg.FecPercent[i] = percents[i];
    cfg.FecMinPkg[i] = 2;
    cfg.MinPkgSize[i] = 300;
  }
  VpwFixture fx(cfg);
  const int32_t frame_types[] = {0, 1, 2, 3, 4, 7};
  int delivered = 0;
  for (int round = 0; round < 120; ++round) {
    size_t size = round % 10 == 0 ? 150001 + rng() % 100000 : 1 + rng() % 60000;
    Bytes data = vpk_test::pattern_bytes(size, static_cast<uint32_t>(round));
    mx_video_send_frame f = fx.frame(data, frame_types[round % 6], static_cast<uint8_t>(round));
    f.crop_x = static_cast<uint16_t>(round % 3);
    fx.sink.packages.clear();
    ASSERT_EQ(Packetize(&fx.w, &f), 0);
    // Group the packages by cut and lose up to M of each group.
    Bytes joined;
    size_t at = 0;
    while (at < fx.sink.packages.size()) {
      const Bytes& head = fx.sink.packages[at];
      size_t n = head[7], m = head[8];
      ASSERT_LE(at + n + m, fx.sink.packages.size());
      std::vector<size_t> order(n + m);
      for (size_t i = 0; i < order.size(); ++i)
        order[i] = at + i;
      std::shuffle(order.begin(), order.end(), rng);
      order.resize(order.size() - rng() % (m + 1));
      vpk_test::ReadBack back(fx.sink.packages, order, head);
      ASSERT_EQ(back.pkg->m_nNetPkgType, kMxFramePkgComplete)
          << "round " << round << " n " << n << " m " << m << " kept " << order.size();
      Bytes got = back.bytes();
      if (back.cuts > 1) {
        joined.insert(joined.end(), got.begin(), got.end());
      } else {
        EXPECT_EQ(back.rec->crop_x, round % 3);
        ASSERT_TRUE(vpk_test::frame_with_padding(got, data, static_cast<int>(n)))
            << "round " << round;
        joined = data;
      }
      at += n + m;
    }
    ASSERT_EQ(joined, data) << "round " << round;
    ++delivered;
  }
  EXPECT_EQ(delivered, 120);
}

}  // namespace
