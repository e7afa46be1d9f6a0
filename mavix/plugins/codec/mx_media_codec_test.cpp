#include "plugins/codec/mx_media_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mx_variant.h"
#include "core/mx_test_support.h"
#include "media/mx_media_frame.h"
#include "media/mx_video_format.h"
#include "plugins/codec/h264_syntax_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A fake adaptor that records what reaches it.
struct FakePriv {
  int32_t level;
  uint8_t flag;
  int64_t big;
};

struct FakeLog {
  int opens = 0, decodes = 0, encodes = 0, closes = 0;
  bool size_changed = false, format_changed = false, sps_changed = false;
  Bytes last_packet;
  bool clear_annexb = false;
  int32_t open_result = 0;
};
FakeLog g_fake;

int32_t fake_open(mx_media_codec* c) {
  ++g_fake.opens;
  if (g_fake.clear_annexb)
    mx_media_codec_set_annexb_input(c, false);
  return g_fake.open_result;
}
int32_t fake_decode(mx_media_codec* c, mx_media_packet* p, void*) {
  ++g_fake.decodes;
  g_fake.sps_changed = mx_media_codec_sps_changed(c);
  g_fake.last_packet.assign(p->data, p->data + p->used);
  return 0;
}
int32_t fake_encode(mx_media_codec* c, mx_media_frame*, void*) {
  ++g_fake.encodes;
  g_fake.size_changed = mx_media_codec_size_changed(c);
  g_fake.format_changed = mx_media_codec_format_changed(c);
  return 0;
}
void fake_close(mx_media_codec*) {
  ++g_fake.closes;
}

const mx_option kFakeOptions[] = {
    {"level", "", offsetof(FakePriv, level), MX_OPT_INT, {7}, {0}, {10}, MX_OPT_FLAG_WRITABLE},
    {"flag", "", offsetof(FakePriv, flag), MX_OPT_BOOL, {1}, {0}, {1}, MX_OPT_FLAG_WRITABLE},
    {"big", "", offsetof(FakePriv, big), MX_OPT_INT64, {99}, {0}, {10}, MX_OPT_FLAG_WRITABLE},
    {"hw", "", 0, MX_OPT_BOOL, {1}, {0}, {1}, 8},
    {"", nullptr, 0, 0, {0}, {0}, {0}, 0},
};

mx_media_codec_desc fake_desc(uint32_t fourcc, bool decoder) {
  mx_media_codec_desc d = {};
  d.name = decoder ? "fake decoder" : "fake encoder";
  d.priv_size = sizeof(FakePriv);
  d.media_kind = 2;
  d.fourcc = fourcc;
  d.family = 9;
  d.open = fake_open;
  d.decode = decoder ? fake_decode : nullptr;
  d.encode = decoder ? nullptr : fake_encode;
  d.close = fake_close;
  d.options = kFakeOptions;
  return d;
}

class MediaCodec : public ::testing::Test {
 protected:
  void SetUp() override { g_fake = FakeLog(); }
};

int g_released = 0;
void count_release(void*) {
  ++g_released;
}

mx_media_packet* packet_of(const Bytes& b) {
  mx_media_packet* p = mx_media_packet_new(static_cast<uint32_t>(b.size() + 1));
  mx_media_packet_append(p, b.data(), static_cast<uint32_t>(b.size()));
  return p;
}

mx_media_packet* counted_packet(const Bytes& b) {
  mx_media_packet* p = packet_of(b);
  p->attached = p;
  p->attached_release = count_release;
  return p;
}

TEST_F(MediaCodec, UnnamedCodecsAreNumbered) {
  mx_media_codec* a = mx_media_codec_new(nullptr);
  mx_media_codec* b = mx_media_codec_new(nullptr);
  mx_media_codec* c = mx_media_codec_new("named");
  unsigned na = 0, nb = 0;
  ASSERT_EQ(sscanf(a->name, "codec-%u", &na), 1);
  ASSERT_EQ(sscanf(b->name, "codec-%u", &nb), 1);
  EXPECT_GE(na, 1u);
  EXPECT_EQ(nb, na + 1);
  EXPECT_STREQ(c->name, "named");
  for (mx_media_codec* x : {a, b, c})
    mx_media_codec_unref(x);
}

TEST_F(MediaCodec, RegistryRowsAndFindLists) {
  struct Row {
    const char* name;
    uint32_t fourcc;
    uint32_t family;
    bool hw;
  };
  const Row rows[] = {
      {"vk ff264decoder", kMxFourccH264, 3, false},
      {"vk ff264encoder", kMxFourccH264, 2, false},
      {"h265 encoder old", kMxFourccHevc, 7, false},
      {"vk h265decoder", kMxFourccHevc, 7, false},
      {"videotoolbox h264 decoder", kMxFourccH264, 5, true},
      {"videotoolbox h264encoder", kMxFourccH264, 5, true},
      {"videotoolbox hevc decoder", kMxFourccHevc, 5, true},
      {"videotoolbox hevc encoder", kMxFourccHevc, 5, true},
  };
  const mx_media_codec_desc* const* reg = mx_media_codec_registry();
  for (int i = 0; i < 8; ++i) {
    ASSERT_NE(reg[i], nullptr);
    EXPECT_STREQ(reg[i]->name, rows[i].name);
    EXPECT_EQ(reg[i]->fourcc, rows[i].fourcc) << rows[i].name;
    EXPECT_EQ(reg[i]->family, rows[i].family) << rows[i].name;
    EXPECT_EQ(mx_media_codec_has_caps(reg[i], MX_CODEC_CAP_HARDWARE), rows[i].hw) << rows[i].name;
    EXPECT_EQ(reg[i]->media_kind, 2u);
  }
  EXPECT_EQ(reg[8], nullptr);

  // Every row has its adaptor; software first in registry order.
  struct Find {
    uint32_t fourcc;
    bool encoders;
    std::vector<std::string> names;
  };
  const Find finds[] = {
      {kMxFourccH264, false, {"vk ff264decoder", "videotoolbox h264 decoder"}},
      {kMxFourccHevc, false, {"vk h265decoder", "videotoolbox hevc decoder"}},
      {kMxFourccH264, true, {"vk ff264encoder", "videotoolbox h264encoder"}},
      {kMxFourccHevc, true, {"h265 encoder old", "videotoolbox hevc encoder"}},
      {kMxFourccNone, false, {}},
      {kMxFourccNone, true, {}},
  };
  for (const Find& f : finds) {
    mx_media_codec_desc* list = f.encoders ? mx_media_codec_find_encoders(f.fourcc)
                                           : mx_media_codec_find_decoders(f.fourcc);
    std::vector<std::string> got;
    for (mx_media_codec_desc* d = list; d; d = d->next)
      got.emplace_back(d->name);
    EXPECT_EQ(got, f.names);
    mx_media_codec_list_free(list);
  }
  const std::pair<int32_t, uint32_t> types[] = {{2, kMxFourccNone}, {3, kMxFourccH264},
                                                {5, kMxFourccH264}, {6, kMxFourccHevc},
                                                {7, kMxFourccHevc}, {8, kMxFourccNone}};
  for (auto [type, fourcc] : types)
    EXPECT_EQ(mx_media_codec_fourcc_of_type(type), fourcc) << type;
}

TEST_F(MediaCodec, DescriptorChoice) {
  const mx_media_codec_desc* const* reg = mx_media_codec_registry();
  mx_media_codec_desc sw = *reg[1];
  mx_media_codec_desc hw = *reg[5];
  mx_media_codec_desc kept_out = *reg[5];
  kept_out.caps2 = MX_CODEC_CAP2_NOT_PREFERRED;
  sw.next = &hw;
  hw.next = nullptr;
  EXPECT_EQ(mx_media_codec_choose(&sw, true), &hw);
  EXPECT_EQ(mx_media_codec_choose(&sw, false), &sw);
  sw.next = nullptr;
  EXPECT_EQ(mx_media_codec_choose(&sw, true), &sw);  // the only one, whatever its bit
  kept_out.next = &hw;
  EXPECT_EQ(mx_media_codec_choose(&kept_out, true), &hw);
  EXPECT_EQ(mx_media_codec_choose(nullptr, true), nullptr);
}

TEST_F(MediaCodec, OpenRefusals) {
  mx_media_codec_desc d = fake_desc(kMxFourccH264, true);
  mx_media_codec* c = mx_media_codec_new(nullptr);
  EXPECT_EQ(mx_media_codec_open(nullptr, &d, nullptr, 0), -105);
  EXPECT_EQ(mx_media_codec_open(c, nullptr, nullptr, 0), -104);
  mx_media_codec_desc zero = d;
  zero.priv_size = 0;
  EXPECT_EQ(mx_media_codec_open(c, &zero, nullptr, 0), -104);
  EXPECT_EQ(c->desc, nullptr);
  EXPECT_EQ(c->priv, nullptr);
  EXPECT_EQ(g_fake.opens, 0);
  mx_media_codec_desc neither = d;
  neither.decode = nullptr;
  EXPECT_EQ(mx_media_codec_open(c, &neither, nullptr, 0), -114);
  g_fake.open_result = -7;
  EXPECT_EQ(mx_media_codec_open(c, &d, nullptr, 0), -7);
  EXPECT_EQ(c->desc, nullptr);
  EXPECT_EQ(c->stream, nullptr);
  g_fake.open_result = 0;
  ASSERT_EQ(mx_media_codec_open(c, &d, nullptr, 0), 0);
  EXPECT_EQ(c->queue_limit, 8u);
  mx_media_codec_desc other = d;
  other.family = 3;
  EXPECT_EQ(mx_media_codec_open(c, &other, nullptr, 0), -104);
  mx_media_codec_unref(c);
  EXPECT_EQ(g_fake.closes, 1);
}

TEST_F(MediaCodec, OptionDefaultsAndInitialOptions) {
  mx_media_codec_desc d = fake_desc(kMxFourccH264, true);
  mx_media_codec* c = mx_media_codec_new(nullptr);
  ASSERT_EQ(mx_media_codec_open(c, &d, nullptr, 0), 0);
  auto* p = static_cast<FakePriv*>(c->priv);
  EXPECT_EQ(p->level, 7);
  EXPECT_EQ(p->flag, 1);
  EXPECT_EQ(p->big, 0);  // default 99 lies outside 0..10
  mx_media_codec_unref(c);

  struct Case {
    mx_codec_init_option option;
    int32_t rc;
    int32_t level;
  };
  const Case cases[] = {
      {{"level", MX_OPT_INT, {3}}, 0, 3},
      {{"level", MX_OPT_INT, {11}}, 0, 7},  // out of bounds: not stored
      {{"unknown", MX_OPT_INT, {3}}, 0, 7},
      {{"hw", MX_OPT_BOOL, {1}}, -1, 0},  // not writable
  };
  for (const Case& k : cases) {
    mx_test::LogCapture log;
    c = mx_media_codec_new(nullptr);
    EXPECT_EQ(mx_media_codec_open(c, &d, &k.option, 1), k.rc) << k.option.name;
    if (k.rc == 0) {
      EXPECT_EQ(static_cast<FakePriv*>(c->priv)->level, k.level) << k.option.name;
    } else {
      EXPECT_EQ(c->priv, nullptr);
      EXPECT_TRUE(log.contains("init default options failed -1"));
    }
    mx_media_codec_unref(c);
  }
}

TEST_F(MediaCodec, EncodeTracksSizeAndFormatAndCloses) {
  mx_test::LogCapture log;
  mx_media_codec_desc d = fake_desc(kMxFourccH264, false);
  mx_media_codec* c = mx_media_codec_new("enc");
  ASSERT_EQ(mx_media_codec_open(c, &d, nullptr, 0), 0);
  mx_media_frame* f = mx_video_frame_alloc_default(nullptr, mx_video_format_make(6, 64, 32));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(mx_media_codec_encode(c, f, nullptr), 0);
  EXPECT_TRUE(g_fake.size_changed);
  EXPECT_TRUE(g_fake.format_changed);
  EXPECT_EQ(c->input_format, 6u);
  EXPECT_EQ(mx_media_codec_encode(c, f, nullptr), 0);
  EXPECT_FALSE(g_fake.size_changed);
  EXPECT_FALSE(g_fake.format_changed);
  EXPECT_EQ(mx_media_codec_encode(c, nullptr, nullptr), -1);
  mx_media_codec_close(c);
  mx_media_codec_close(c);
  EXPECT_EQ(g_fake.closes, 1);
  EXPECT_EQ(mx_media_codec_encode(c, f, nullptr), -203);
  EXPECT_EQ(g_fake.encodes, 2);
  g_released = 0;
  EXPECT_EQ(mx_media_codec_output_packet(c, counted_packet({0, 0, 1, 0x65, 0x88}), nullptr), -203);
  EXPECT_EQ(g_released, 1);
  mx_media_frame_unref(f);
  mx_media_codec_unref(c);
  EXPECT_TRUE(log.contains("'enc' format changed 0->6"));
  EXPECT_TRUE(log.contains("'enc' is closed, drop packet"));
}

TEST_F(MediaCodec, LatchedErrorIsReturnedAndLoggedEveryTime) {
  mx_test::LogCapture log;
  mx_media_codec_desc d = fake_desc(kMxFourccH264, true);
  mx_media_codec* c = mx_media_codec_new(nullptr);
  ASSERT_EQ(mx_media_codec_open(c, &d, nullptr, 0), 0);
  c->error = -120;
  mx_media_packet* p = packet_of({0, 0, 1, 0x65, 0x88});
  EXPECT_EQ(mx_media_codec_decode(c, p, nullptr), -120);
  EXPECT_EQ(mx_media_codec_decode(c, p, nullptr), -120);
  EXPECT_EQ(g_fake.decodes, 0);
  mx_media_packet_unref(p);
  mx_media_codec_unref(c);
  int lines = 0;
  for (const std::string& l : log.lines())
    lines += l.find("error occured:-120") != std::string::npos;
  EXPECT_EQ(lines, 2);
}

TEST_F(MediaCodec, OutputQueueHoldsAtMostItsLimit) {
  mx_media_codec_desc d = fake_desc(kMxFourccHevc, false);
  mx_media_codec* c = mx_media_codec_new(nullptr);
  ASSERT_EQ(mx_media_codec_open(c, &d, nullptr, 0), 0);
  g_released = 0;
  std::vector<mx_media_packet*> sent;
  for (int i = 0; i < 9; ++i) {
    mx_media_packet* p = counted_packet({uint8_t(i + 1)});
    sent.push_back(p);
    EXPECT_EQ(mx_media_codec_output_packet(c, p, reinterpret_cast<void*>(intptr_t(i))), 0);
  }
  EXPECT_EQ(g_released, 1);  // the ninth pushed out the first
  EXPECT_EQ(mx_media_codec_queued(c), 8);
  void* item = nullptr;
  void* attach = nullptr;
  ASSERT_EQ(mx_media_codec_take_output(c, &item, &attach), 0);
  EXPECT_EQ(item, sent[1]);
  EXPECT_EQ(attach, reinterpret_cast<void*>(intptr_t(1)));
  mx_media_packet_unref(static_cast<mx_media_packet*>(item));
  EXPECT_EQ(g_released, 2);
  EXPECT_EQ(mx_media_codec_output_packet(c, nullptr, nullptr), -3);
  mx_media_codec_unref(c);  // the seven left are released with the codec
  EXPECT_EQ(g_released, 9);
}

Bytes access_unit(const Bytes& sps, const Bytes& pps) {
  Bytes au = {0, 0, 0, 1, 0x09, 0x10};
  au.insert(au.end(), sps.begin(), sps.end());
  au.insert(au.end(), pps.begin(), pps.end());
  Bytes slice = {0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0xa0};
  au.insert(au.end(), slice.begin(), slice.end());
  return au;
}

TEST_F(MediaCodec, DecoderInputKeepsParameterSetsAndConvertsToLengthPrefixes) {
  mx_test::LogCapture log;
  const Bytes sps = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0xab};
  const Bytes sps2 = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1f, 0xab};
  const Bytes pps = {0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80};
  mx_media_codec_desc d = fake_desc(kMxFourccH264, true);
  for (bool length_prefixed : {false, true}) {
    g_fake = FakeLog();
    g_fake.clear_annexb = length_prefixed;
    mx_media_codec* c = mx_media_codec_new("dec");
    ASSERT_EQ(mx_media_codec_open(c, &d, nullptr, 0), 0);
    const Bytes au = access_unit(sps, pps);
    mx_media_packet* p = packet_of(au);
    ASSERT_EQ(mx_media_codec_decode(c, p, nullptr), 0);
    EXPECT_TRUE(g_fake.sps_changed);
    if (length_prefixed) {
      const Bytes want = {0, 0, 0, 5,    0x67, 0x42, 0x00, 0x1e, 0xab,
                          0, 0, 0, 4,    0x68, 0xce, 0x3c, 0x80, 0,
                          0, 0, 5, 0x65, 0x88, 0x84, 0x21, 0xa0};
      EXPECT_EQ(g_fake.last_packet, want);
    } else {
      EXPECT_EQ(g_fake.last_packet, au);
    }
    const mx_codec_ps_copy* copy = mx_media_codec_ps_copy(c, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Bytes(copy->data, copy->data + copy->length), Bytes(sps.begin() + 4, sps.end()));
    EXPECT_EQ(copy->start_code_length, 4u);
    // The same SPS again is no change; another is.
    ASSERT_EQ(mx_media_codec_decode(c, p, nullptr), 0);
    EXPECT_FALSE(g_fake.sps_changed);
    mx_media_packet_unref(p);
    p = packet_of(access_unit(sps2, pps));
    ASSERT_EQ(mx_media_codec_decode(c, p, nullptr), 0);
    EXPECT_TRUE(g_fake.sps_changed);
    mx_media_packet_unref(p);
    p = packet_of({0x11, 0x22, 0x33, 0x44});
    EXPECT_EQ(mx_media_codec_decode(c, p, nullptr), -3);
    mx_media_packet_unref(p);
    mx_media_codec_unref(c);
  }
  EXPECT_TRUE(log.contains("'dec' vps 0 sps 1 pps 1"));
  EXPECT_TRUE(log.contains("'dec' vps 0 sps 1 pps 0"));
  EXPECT_TRUE(log.contains("'dec' nalu find failed"));
}

TEST_F(MediaCodec, EncoderOutputGetsTheSliceQp) {
  using namespace codec_test;
  mx_test::LogCapture log;
  SpsSpec sps;
  PpsSpec pps;
  pps.init_qp_minus26 = 4;
  BitWriter slice;
  slice.ue(0).ue(7).ue(0).u(4, 0).ue(0).u(6, 0).flag(false).flag(false).se(-3).ue(1).trailing();
  Bytes au = annexb_nal(0x67, make_sps(sps));
  Bytes p2 = annexb_nal(0x68, make_pps(pps));
  Bytes s3 = annexb_nal(0x65, slice.bytes());
  au.insert(au.end(), p2.begin(), p2.end());
  au.insert(au.end(), s3.begin(), s3.end());

  mx_media_codec_desc d = fake_desc(kMxFourccH264, false);
  mx_media_codec* c = mx_media_codec_new("enc");
  ASSERT_EQ(mx_media_codec_open(c, &d, nullptr, 0), 0);
  std::vector<uint32_t> qps;
  c->user = &qps;
  c->packet_cb = [](mx_media_codec* codec, mx_media_packet* p, void*) {
    static_cast<std::vector<uint32_t>*>(codec->user)->push_back(p->words[MX_PACKET_WORD_QP]);
  };
  EXPECT_EQ(mx_media_codec_output_packet(c, packet_of(au), nullptr), 0);
  mx_media_packet* given = packet_of(s3);
  given->words[MX_PACKET_WORD_QP] = 40;
  EXPECT_EQ(mx_media_codec_output_packet(c, given, nullptr), 0);
  EXPECT_EQ(mx_media_codec_output_packet(c, packet_of(s3), nullptr), 0);  // sets stay known
  Bytes junk(200, 0x5a);
  EXPECT_EQ(mx_media_codec_output_packet(c, packet_of(junk), nullptr), 0);
  EXPECT_EQ(qps, (std::vector<uint32_t>{27, 40, 27, 0}));
  c->user = nullptr;
  mx_media_codec_unref(c);
  bool shown = false;
  for (const std::string& l : log.lines()) {
    size_t at = l.find("'enc' stream bytes:200:");
    if (at != std::string::npos) {
      std::string hex = l.substr(at + strlen("'enc' stream bytes:200:"));
      std::string want;
      for (int i = 0; i < 128; ++i)
        want += "5a";
      EXPECT_EQ(hex.substr(0, 256), want);
      EXPECT_EQ(hex.find("..."), 256u);
      shown = true;
    }
  }
  EXPECT_TRUE(shown);
  EXPECT_TRUE(log.contains("'enc' 7 parsed successed"));
}

// What an audio adaptor is handed: each frame's sample count and its samples, plane by plane.
struct AudioEncodes {
  std::vector<int32_t> samples;
  std::vector<std::vector<int16_t>> planes;  // every plane of every frame, in order
};
AudioEncodes g_audio;
int32_t audio_encode(mx_media_codec*, mx_media_frame* f, void*) {
  g_audio.samples.push_back(f->format.audio.samples);
  mx_media_frame_mem m{};
  if (mx_media_frame_map(f, &m, MX_MAP_READ) != 0)
    return -1;
  const bool planar = mx_audio_format_is_planar(f->format.audio.sample_format);
  const int32_t n = f->format.audio.samples * (planar ? 1 : f->format.audio.channels);
  for (int p = 0; p < m.count; ++p) {
    const auto* x = reinterpret_cast<const int16_t*>(m.data[p]);
    g_audio.planes.emplace_back(x, x + n);
  }
  mx_media_frame_unmap(f, MX_MAP_READ);
  return 0;
}

// An S16 frame whose values count on from `first` in every plane.
mx_media_frame* counting_audio(int32_t format, int32_t samples, int16_t first, Bytes* keep) {
  const bool planar = mx_audio_format_is_planar(format);
  const int32_t per_plane = samples * (planar ? 1 : 2);
  keep->resize(static_cast<size_t>(samples) * 2 * 2);
  auto* x = reinterpret_cast<int16_t*>(keep->data());
  for (int p = 0; p < (planar ? 2 : 1); ++p)
    for (int32_t i = 0; i < per_plane; ++i)
      x[p * per_plane + i] = static_cast<int16_t>(first + i);
  return mx_audio_frame_attach(format, 2, samples, 48000, keep->data(), keep->size());
}

TEST_F(MediaCodec, AudioFramesAreReblockedToTheCodecsFrameSize) {
  for (int32_t format : {1, 7}) {  // S16 interleaved and planar, two channels
    SCOPED_TRACE(format);
    g_audio = AudioEncodes();
    mx_media_codec_desc d = fake_desc(kMxFourccNone, false);
    d.media_kind = 1;
    d.encode = audio_encode;
    mx_media_codec* c = mx_media_codec_new("aac");
    ASSERT_EQ(mx_media_codec_open(c, &d, nullptr, 0), 0);
    c->b_frames = 960;  // samples per coded frame, as the adaptor sets it
    const int32_t step = format == 1 ? 960 : 480;  // values per plane of one 480-sample frame
    Bytes k1, k2, k3;
    mx_media_frame* a = counting_audio(format, 480, 0, &k1);
    mx_media_frame* b = counting_audio(format, 480, static_cast<int16_t>(step), &k2);
    EXPECT_EQ(mx_media_codec_encode(c, a, nullptr), 0);
    EXPECT_TRUE(g_audio.samples.empty());  // half a coded frame waits
    EXPECT_EQ(mx_media_codec_encode(c, b, nullptr), 0);
    ASSERT_EQ(g_audio.samples, std::vector<int32_t>{960});
    const size_t planes = format == 1 ? 1 : 2;
    ASSERT_EQ(g_audio.planes.size(), planes);
    for (const std::vector<int16_t>& plane : g_audio.planes) {
      ASSERT_EQ(plane.size(), static_cast<size_t>(2 * step));
      for (size_t i = 0; i < plane.size(); ++i)
        ASSERT_EQ(plane[i], static_cast<int16_t>(i)) << i;  // both inputs, in order
    }
    // A frame at least the codec's size goes on as it is.
    mx_media_frame* big = counting_audio(format, 1000, 0, &k3);
    EXPECT_EQ(mx_media_codec_encode(c, big, nullptr), 0);
    EXPECT_EQ(g_audio.samples, (std::vector<int32_t>{960, 1000}));
    // A frame that holds fewer bytes than its samples call for.
    {
      mx_test::LogCapture log;
      a->format.audio.samples = 600;
      EXPECT_EQ(mx_media_codec_encode(c, a, nullptr), -119);
      EXPECT_TRUE(log.contains("data is not enough (1920 < 2400)"));  // 480 held, 600 said
      a->format.audio.samples = 480;
    }
    // Half a frame pending at the last unref goes with the codec (the leak check sees it).
    EXPECT_EQ(mx_media_codec_encode(c, a, nullptr), 0);
    EXPECT_EQ(g_audio.samples.size(), 2u);
    mx_media_frame_unref(a);
    mx_media_frame_unref(b);
    mx_media_frame_unref(big);
    mx_media_codec_unref(c);
  }
}

TEST_F(MediaCodec, OptionsAreFoundByNameAtOpenAndWhenSet) {
  int32_t set_calls = 0;
  static int32_t* s_calls;
  s_calls = &set_calls;
  mx_media_codec_desc d = fake_desc(kMxFourccH264, false);
  d.set_option = [](mx_media_codec*, mx_variant_s*) {
    ++*s_calls;
    return 0;
  };
  mx_media_codec* c = mx_media_codec_new(nullptr);
  const mx_codec_init_option init[] = {{"level", MX_OPT_INT, {4}}, {"nothing", MX_OPT_INT, {1}}};
  ASSERT_EQ(mx_media_codec_open(c, &d, init, 2), 0);
  auto* p = static_cast<FakePriv*>(c->priv);
  EXPECT_EQ(p->level, 4);
  mx_variant_s* o = mx_variant_new_dict();
  mx_vdict_set_uint32(o, "level", 9);
  mx_vdict_set_bool(o, "flag", false);
  mx_vdict_set_int32(o, "bitrate", 800);  // not a record: the adaptor's own
  mx_vdict_set_int32(o, "big", 11);       // outside its bounds: not stored
  EXPECT_EQ(mx_media_codec_set_option(c, o), 0);
  EXPECT_EQ(set_calls, 1);
  EXPECT_EQ(p->level, 9);
  EXPECT_EQ(p->flag, 0);
  EXPECT_EQ(p->big, 0);
  mx_variant_release(o);
  mx_media_codec_unref(c);
}

TEST_F(MediaCodec, OptionsQueriesAndUserData) {
  mx_media_codec* c = mx_media_codec_new(nullptr);
  EXPECT_EQ(mx_media_codec_set_option(nullptr, nullptr), -105);
  EXPECT_EQ(mx_media_codec_set_option(c, nullptr), -3);
  mx_media_codec_desc d = fake_desc(kMxFourccH264, true);
  ASSERT_EQ(mx_media_codec_open(c, &d, nullptr, 0), 0);
  EXPECT_EQ(mx_media_codec_set_option(c, nullptr), -114);
  const char* keys[] = {"hw"};
  EXPECT_EQ(mx_media_codec_query(c, keys, 1), nullptr);
  g_released = 0;
  int a = 0, b = 0;
  mx_media_codec_set_user_data(c, &a, count_release);
  mx_media_codec_set_user_data(c, &b, count_release);
  EXPECT_EQ(g_released, 1);
  EXPECT_EQ(mx_media_codec_get_user_data(c), &b);
  mx_media_codec_ref(c);
  mx_media_codec_unref(c);
  EXPECT_EQ(g_released, 1);
  mx_media_codec_unref(c);
  EXPECT_EQ(g_released, 2);
}

}  // namespace
