// The video jitter buffer on packages the packet writer makes: frames handed on in the call that
// finishes them, late packages, typed parts of type 2, GOP disorder, sub-type changes, big-frame
// cuts in any order, the 100-frame overflow and broken frames under reference control.
#include "plugins/video_coding/video_jitter_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_test_support.h"
#include "media/mx_media_frame.h"
#include "net/mx_msg.h"
#include "plugins/video_coding/mx_video_frame_pkg.h"
#include "plugins/video_coding/video_packet_sender.h"
#include "plugins/video_coding/video_pkg_test_util.h"

namespace {

using vpk_test::Bytes;

struct JbSink {
  std::vector<Bytes> packages;
  static void send(void* owner, const mx_video_pkg_record* rec, uint32_t length) {
    const uint8_t* h = rec->header;
    static_cast<JbSink*>(owner)->packages.emplace_back(h, h + length);
  }
};

// Packages of one frame from the packet writer.
struct JbWriter {
  explicit JbWriter(bool cut = false) : cfg(vpk_test::config_with(1100, 0, 0, 0)) {
    cfg.BigFrameCut = cut ? 1 : 0;
    mx_video_packet_sender_init(&sender, &sink, &JbSink::send, &cfg);
    Start(&sender);
    mx_video_packet_writer_init(&w, &sender, &cfg);
    Reset(&w, 3, 30, 1000);
    mx_video_packet_writer_mark_changed(&w);
  }
  ~JbWriter() { mx_video_packet_writer_destroy(&w); }
  std::vector<Bytes> frame(const Bytes& data,
                           int32_t type,
                           uint8_t gidx,
                           uint8_t fidx,
                           uint32_t ts,
                           uint8_t sub_type = 2) {
    sink.packages.clear();
    mx_video_send_frame f = vpk_test::send_frame(data, type, fidx, ts, gidx, 30);
    f.sub_type = sub_type;
    EXPECT_EQ(0, Packetize(&w, &f));
    return sink.packages;
  }
  mx_video_config cfg;
  JbSink sink;
  VideoPacketSender sender;
  VideoPacketWriter w;
};

struct JbOut {
  std::vector<FrameForDec*> frames;
  std::vector<std::pair<int32_t, int32_t>> broken;
  ~JbOut() {
    for (FrameForDec* f : frames)
      mx_video_frame_record_unref(f);
  }
};

int32_t jb_take(void* ctx, void* data) {
  static_cast<JbOut*>(ctx)->frames.push_back(
      mx_video_frame_record_ref(static_cast<FrameForDec*>(data)));
  return 0;
}

int32_t jb_broken(void* ctx, void* data) {
  auto* d = static_cast<mx_variant_s*>(data);
  static_cast<JbOut*>(ctx)->broken.emplace_back(mx_vdict_get_int32(d, "gop_index", -1),
                                                mx_vdict_get_int32(d, "frame_index", -1));
  return 0;
}

class VideoJitterBufferTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    ASSERT_EQ(0, mx_cell_class_register(&mx_video_jitter_buffer_class));
    make(-1);
  }
  void make(int32_t scene) {
    if (cell_)
      mx_cell_destroy_child(root(), cell_);
    mx_variant_s* p = mx_variant_new_dict();
    mx_vdict_set_int32(p, "brondel-scene", scene);
    ASSERT_EQ(0, mx_cell_create(root(), &cell_, "video_jitter_buffer", "jb", p));
    mx_variant_release(p);
    jb_ = static_cast<mx_video_jitter_buffer*>(cell_->priv);
    out_ = std::make_unique<JbOut>();
    mx_signal_connect(cell_->s_out, jb_take, out_.get());
    mx_signal_connect(mx_cell_signal_get(cell_, "s_broken_frame"), jb_broken, out_.get());
  }
  int32_t put(const Bytes& b) {
    mx_msg* m = vpk_test::message_of(b);
    const int32_t rc = mx_signal_emit(cell_->s_in, m);
    mx_msg_unref(m);
    return rc;
  }
  // Feeds every package of a frame; the results of each call.
  std::vector<int32_t> put_all(const std::vector<Bytes>& pkgs) {
    std::vector<int32_t> rcs;
    for (const Bytes& b : pkgs)
      rcs.push_back(put(b));
    return rcs;
  }
  static FrameForDec* ready_frame(uint32_t gidx, uint32_t fidx, uint32_t type) {
    FrameForDec* f = mx_video_frame_record_new();
    f->packet = mx_media_packet_new(16);
    mx_media_packet_append(f->packet, "0123456789", 10);
    f->gidx = gidx, f->fidx = fidx, f->frame_type = type, f->timestamp = 1000 + fidx;
    return f;
  }
  mx_cell* cell_ = nullptr;
  mx_video_jitter_buffer* jb_ = nullptr;
  std::unique_ptr<JbOut> out_;
  JbWriter writer_;
};

TEST_F(VideoJitterBufferTest, EveryFinishedFrameIsHandedOnInTheCallThatFinishesIt) {
  const Bytes i_data = vpk_test::pattern_bytes(3000, 1);
  const Bytes p_data = vpk_test::pattern_bytes(500, 2);
  std::vector<Bytes> i_pkgs = writer_.frame(i_data, 0, 4, 0, 5000);
  ASSERT_GT(i_pkgs.size(), 1u);
  std::vector<int32_t> rcs = put_all(i_pkgs);
  EXPECT_EQ(1, rcs.back()) << "the last package finishes the frame";
  ASSERT_EQ(1u, out_->frames.size()) << "handed on at once";
  EXPECT_TRUE(vpk_test::frame_with_padding(
      Bytes(out_->frames[0]->packet->data,
            out_->frames[0]->packet->data + out_->frames[0]->packet->used),
      i_data, static_cast<int>(i_pkgs.size())));
  // A run of single-package frames: each one goes as it arrives.
  for (uint8_t f = 1; f <= 5; ++f) {
    std::vector<Bytes> p = writer_.frame(p_data, 1, 4, f, 5000 + 33u * f);
    ASSERT_EQ(1u, p.size());
    EXPECT_EQ(1, put(p[0]));
    ASSERT_EQ(1u + f, out_->frames.size());
    EXPECT_EQ(f, out_->frames.back()->fidx);
    EXPECT_EQ(5000u + 33u * f, out_->frames.back()->timestamp);
  }
  EXPECT_EQ(0, jb_->m_nlstFrameCount);
  EXPECT_EQ(6, jb_->sent);
}

TEST_F(VideoJitterBufferTest, LatePackagesAndTypedPartTwoOnlyReleaseAReadyFrame) {
  std::vector<Bytes> p = writer_.frame(vpk_test::pattern_bytes(2500, 3), 0, 4, 0, 5000);
  put_all(p);
  ASSERT_EQ(1u, out_->frames.size());
  // A ready frame held back (as a release at 100 would leave it) goes with the next package
  // that finishes nothing.
  mx_video_jitter_buffer_queue(jb_, ready_frame(4, 1, 1), false);
  mx_video_jitter_buffer_queue(jb_, ready_frame(4, 2, 1), false);
  EXPECT_EQ(0, put(p[1])) << "a package of the frame that finished";
  ASSERT_EQ(2u, out_->frames.size());
  EXPECT_EQ(1u, out_->frames.back()->fidx);
  Bytes typed2 = p[1];
  typed2[9] = 11;  // one typed part
  typed2.insert(typed2.begin() + 12, {3, 2, 0});
  typed2[10] = 9;  // another frame
  EXPECT_EQ(0, put(typed2));
  ASSERT_EQ(3u, out_->frames.size());
  EXPECT_EQ(2u, out_->frames.back()->fidx);
  EXPECT_TRUE(jb_->packages.empty()) << "a typed part of type 2 writes nothing";
}

TEST_F(VideoJitterBufferTest, FramesOfAnEarlierGopAreDroppedAndReported) {
  struct Case {
    uint32_t last_gidx, gidx, type;
    bool dropped;
  };
  for (const Case& c : {Case{12, 10, 1, true}, Case{2, 250, 1, false}, Case{12, 10, 0, false},
                        Case{12, 11, 7, false}}) {
    make(-1);
    jb_->last_sent_gidx = static_cast<int32_t>(c.last_gidx);
    jb_->last_sent_type = 1;
    mx_video_jitter_buffer_queue(jb_, ready_frame(c.gidx, 3, c.type), true);
    EXPECT_EQ(c.dropped ? 0u : 1u, out_->frames.size()) << c.gidx << " after " << c.last_gidx;
    EXPECT_EQ(c.dropped ? 1u : 0u, out_->broken.size());
    if (c.dropped) {
      EXPECT_EQ(static_cast<int32_t>(c.gidx), out_->broken[0].first);
      EXPECT_EQ(1, jb_->continuous_failures);
    }
  }
}

TEST_F(VideoJitterBufferTest, ANewSubTypeWaitsForAnIFrameUnlessTheSceneIsFive) {
  for (int32_t scene : {-1, 5}) {
    make(scene);
    put_all(writer_.frame(vpk_test::pattern_bytes(400, 4), 0, 4, 0, 5000, 2));
    ASSERT_EQ(1u, out_->frames.size());
    put_all(writer_.frame(vpk_test::pattern_bytes(400, 5), 1, 4, 1, 5033, 3));
    EXPECT_EQ(scene == 5 ? 2u : 1u, out_->frames.size()) << "scene " << scene;
  }
}

TEST_F(VideoJitterBufferTest, CutsOfABigFrameAreJoinedInCutOrder) {
  JbWriter cutter(true);
  const Bytes data = vpk_test::pattern_bytes(400000, 6);
  std::vector<Bytes> pkgs = cutter.frame(data, 0, 4, 0, 7000);
  // Group by cut (the fourth byte of the typed part of type 1) and feed cuts 2, 0, 1.
  std::vector<std::vector<Bytes>> cuts(3);
  for (const Bytes& b : pkgs) {
    ASSERT_GE(b.size(), 16u);
    cuts[b[15]].push_back(b);
  }
  for (int k : {2, 0, 1})
    put_all(cuts[static_cast<size_t>(k)]);
  ASSERT_EQ(1u, out_->frames.size());
  const mx_media_packet* joined = out_->frames[0]->packet;
  ASSERT_EQ(data.size(), joined->used);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), joined->data));
}

TEST_F(VideoJitterBufferTest, AnIFrameAtAHundredReadyFlushesThemFirst) {
  for (uint32_t i = 0; i < 100; ++i)
    mx_video_jitter_buffer_queue(jb_, ready_frame(4, i % 256, 1), false);
  ASSERT_EQ(100, jb_->m_nlstFrameCount);
  mx_video_jitter_buffer_queue(jb_, ready_frame(5, 0, 0), false);
  ASSERT_EQ(1u, jb_->ready.size());
  EXPECT_EQ(0u, jb_->ready.front()->frame_type);
  // At a hundred ready a release keeps only the newest I frame.
  for (uint32_t i = 1; i < 100; ++i)
    mx_video_jitter_buffer_queue(jb_, ready_frame(5, i, i == 50 ? 0 : 1), false);
  mx_video_jitter_buffer_release(jb_);
  ASSERT_EQ(1u, out_->frames.size());
  EXPECT_EQ(50u, out_->frames[0]->fidx);
  EXPECT_TRUE(jb_->ready.empty());
}

TEST_F(VideoJitterBufferTest, AnUnfinishedFrameUnderReferenceControlIsReportedOnce) {
  put_all(writer_.frame(vpk_test::pattern_bytes(400, 7), 0, 4, 0, 5000));
  std::vector<Bytes> seven = writer_.frame(vpk_test::pattern_bytes(3000, 8), 7, 4, 1, 5033);
  ASSERT_GT(seven.size(), 1u);
  put(seven[0]);  // the frame stays unfinished
  std::vector<Bytes> next = writer_.frame(vpk_test::pattern_bytes(3000, 9), 7, 4, 2, 5066);
  put(next[0]);
  put(next[1]);
  ASSERT_EQ(1u, out_->broken.size());
  EXPECT_EQ(std::make_pair(4, 1), out_->broken[0]);
}

TEST_F(VideoJitterBufferTest, MalformedPackagesAreIgnored) {
  // Base header: timestamp, sub type 2, frame type, package 0 of 1, byte 9, fidx, gidx.
  const Bytes base = {1, 0, 0, 0, 2, 1, 0, 1, 0, 0, 3, 4};
  auto with = [&](uint8_t b9, const Bytes& tail) {
    Bytes b = base;
    b[9] = b9;
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  const Bytes cases[] = {
      {},
      Bytes(5, 0),
      Bytes(11, 0),
      with(15, {200, 1}),                 // a typed part longer than the package
      with(11, {0, 1, 3, 0}),             // a typed part of length 0
      with(11, {1}),                      // a typed part cut short
      with(20, {4, 1, 3, 0}),             // ten typed parts announced, one there
      with(11, {4, 1, 0, 9, 1, 2, 3}),    // a cut count of 0 and a cut beyond it
      with(11, {4, 1, 3, 200, 1, 2, 3}),  // a cut index beyond the count
      with(0, {}),                        // a package with no data
  };
  for (const Bytes& b : cases)
    EXPECT_EQ(0, put(b)) << b.size() << " bytes";
  EXPECT_TRUE(out_->frames.empty());
}

}  // namespace
