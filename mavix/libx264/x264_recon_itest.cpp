// The engine's x264 build: streams it writes decode with libavcodec to exactly the encoder's own
// reconstruction, and its symbols stay apart from Debian's libx264, which libavcodec loads into
// the same process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <x264.h>

#include "libx264/x264_test_stream.h"

namespace {

struct X264rCase {
  const char* name;
  int width, height;  // coded size
  int crop_right, crop_bottom;
  int csp;  // input: I420 or NV12
  int cabac;
  int transform_8x8;
  int refs;
  int rc_method;  // X264_RC_ABR or X264_RC_CQP
  int subme;
  int me;
  int frames;
};

const X264rCase kX264rCases[] = {
    {"cabac_abr_3ref_hex", 176, 144, 0, 0, X264_CSP_I420, 1, 1, 3, X264_RC_ABR, 3, X264_ME_HEX, 12},
    {"cavlc_3ref_dia", 176, 144, 0, 0, X264_CSP_I420, 0, 0, 3, X264_RC_ABR, 0, X264_ME_DIA, 10},
    {"cqp_16ref", 160, 96, 0, 0, X264_CSP_I420, 1, 0, 16, X264_RC_CQP, 0, X264_ME_DIA, 20},
    {"crop_right_bottom", 176, 144, 2, 8, X264_CSP_I420, 1, 0, 3, X264_RC_ABR, 3, X264_ME_HEX, 8},
    {"nv12_input", 128, 64, 0, 0, X264_CSP_NV12, 1, 0, 3, X264_RC_ABR, 0, X264_ME_DIA, 8},
};

class X264ReconTest : public testing::TestWithParam<X264rCase> {};

TEST_P(X264ReconTest, DecodedPicturesEqualReconstruction) {
  const X264rCase& c = GetParam();
  x264_param_t param;
  x264_param_default(&param);
  param.i_csp = c.csp;
  param.i_width = c.width;
  param.i_height = c.height;
  param.crop_rect.i_right = static_cast<unsigned>(c.crop_right);
  param.crop_rect.i_bottom = static_cast<unsigned>(c.crop_bottom);
  param.i_threads = 1;
  param.i_lookahead_threads = 1;
  param.i_bframe = 0;
  param.rc.i_lookahead = 0;
  param.i_sync_lookahead = 0;
  param.rc.b_mb_tree = 0;
  param.b_full_recon = 1;
  param.b_vfr_input = 0;
  param.b_annexb = 1;
  param.b_cabac = c.cabac;
  param.analyse.b_transform_8x8 = c.transform_8x8;
  param.i_frame_reference = c.refs;
  param.rc.i_rc_method = c.rc_method;
  param.rc.i_bitrate = 300;
  param.rc.i_qp_constant = 30;
  param.analyse.i_subpel_refine = c.subme;
  param.analyse.i_me_method = c.me;
  param.i_keyint_max = 1000;
  param.i_fps_num = 30;
  param.i_fps_den = 1;
  param.i_log_level = X264_LOG_ERROR;
  x264_t* enc = x264_encoder_open(&param);
  ASSERT_NE(enc, nullptr);

  const int vis_w = c.width - c.crop_right;
  const int vis_h = c.height - c.crop_bottom;
  std::vector<uint8_t> yuv, nv12;
  std::vector<std::vector<uint8_t>> units;
  std::vector<X264TestPlanes> recon;
  for (int i = 0; i < c.frames; ++i) {
    x264_test_fill(yuv, c.width, c.height, i);
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = c.csp;
    in.i_pts = i;
    in.curr_level = i == 0 ? 2 : 3;  // the IDR, then ordinary references
    uint8_t* y = yuv.data();
    uint8_t* u = y + c.width * c.height;
    uint8_t* v = u + (c.width / 2) * (c.height / 2);
    if (c.csp == X264_CSP_NV12) {
      nv12.assign(y, y + c.width * c.height);
      for (int k = 0; k < (c.width / 2) * (c.height / 2); ++k) {
        nv12.push_back(u[k]);
        nv12.push_back(v[k]);
      }
      in.img.i_plane = 2;
      in.img.plane[0] = nv12.data();
      in.img.plane[1] = nv12.data() + c.width * c.height;
      in.img.i_stride[0] = in.img.i_stride[1] = c.width;
    } else {
      in.img.i_plane = 3;
      in.img.plane[0] = y;
      in.img.plane[1] = u;
      in.img.plane[2] = v;
      in.img.i_stride[0] = c.width;
      in.img.i_stride[1] = in.img.i_stride[2] = c.width / 2;
    }
    x264_picture_t out;
    x264_nal_t* nals = nullptr;
    int count = 0;
    int size = x264_encoder_encode(enc, &nals, &count, &in, &out);
    ASSERT_GT(size, 0) << "frame " << i;
    std::vector<uint8_t> unit;
    for (int k = 0; k < count; ++k)
      unit.insert(unit.end(), nals[k].p_payload, nals[k].p_payload + nals[k].i_payload);
    EXPECT_EQ(static_cast<int>(unit.size()), size);
    units.push_back(std::move(unit));
    recon.push_back(x264_test_recon(out, vis_w, vis_h));
  }
  x264_encoder_close(enc);

  std::string error;
  std::vector<X264TestPlanes> decoded = x264_test_decode(units, &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(decoded.size(), recon.size());
  for (size_t i = 0; i < decoded.size(); ++i) {
    ASSERT_EQ(decoded[i].width, vis_w);
    ASSERT_EQ(decoded[i].height, vis_h);
    EXPECT_TRUE(decoded[i].y == recon[i].y) << "luma of frame " << i;
    EXPECT_TRUE(decoded[i].u == recon[i].u) << "Cb of frame " << i;
    EXPECT_TRUE(decoded[i].v == recon[i].v) << "Cr of frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Streams,
                         X264ReconTest,
                         testing::ValuesIn(kX264rCases),
                         [](const testing::TestParamInfo<X264rCase>& i) { return i.param.name; });

// libavcodec's own x264 encoder (Debian's shared library) works beside ours in one process, and
// nothing of our copy is visible to the dynamic linker: neither the suffixed API nor internals.
TEST(X264Symbols, EngineBuildStaysApartFromSystemLibrary) {
  const AVCodec* sys = avcodec_find_encoder_by_name("libx264");
  ASSERT_NE(sys, nullptr) << "libavcodec without libx264";
  AVCodecContext* ctx = avcodec_alloc_context3(sys);
  ctx->width = 64;
  ctx->height = 64;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, 30};
  ASSERT_EQ(avcodec_open2(ctx, sys, nullptr), 0);
  avcodec_free_context(&ctx);

  void* system_open = dlsym(RTLD_DEFAULT, "x264_encoder_open_164");
  ASSERT_NE(system_open, nullptr);
  Dl_info info{};
  ASSERT_NE(dladdr(system_open, &info), 0);
  EXPECT_NE(std::strstr(info.dli_fname, "libx264.so"), nullptr) << info.dli_fname;

  for (const char* name : {"x264_encoder_open_164_mavix", "x264_param_default_mavix",
                           "x264_8_trellis_coef1", "x264_8_encoder_encode", "x264_cpu_detect"}) {
    void* sym = dlsym(RTLD_DEFAULT, name);
    // Whatever the linker finds must be Debian's own (its assembly labels are visible).
    if (sym && dladdr(sym, &info) != 0) {
      EXPECT_NE(std::strstr(info.dli_fname, "libx264.so"), nullptr)
          << name << " in " << info.dli_fname;
    }
    if (std::strstr(name, "_mavix")) {
      EXPECT_EQ(sym, nullptr) << name;
    }
  }
}

}  // namespace
