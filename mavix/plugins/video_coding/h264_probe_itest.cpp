// The stream probe over frames x264 writes at test time: picture size and every slice's QP.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "peers/harness/temp_dir.h"
#include "plugins/codec/codec_test_streams.h"
#include "plugins/video_coding/h264_probe.h"

namespace {

TEST(H264ProbeStream, SizeAndSliceQpOfX264Streams) {
  if (!codec_test::tool_present("x264"))
    GTEST_SKIP() << "x264 missing (scripts/deps)";
  struct Case {
    int w, h;
    std::string options;
    int32_t qp;
  };
  const Case cases[] = {
      {176, 144, "--profile baseline --qp 33", 33},
      {200, 120, "--profile high --bframes 2 --weightp 2 --qp 24", 24},
      {176, 144, "--tff --qp 40", 40},
  };
  peers::TempDir dir;
  for (const Case& c : cases) {
    std::string out = dir.file("p.264");
    ASSERT_TRUE(codec_test::x264_stream(dir.path(), out, c.w, c.h, 8,
                                        c.options + " --ipratio 1.0 --pbratio 1.0"));
    std::vector<uint8_t> data = codec_test::read_file(out);
    mx_h264_nal_view view;
    mx_h264_find_nal(&view, data.data(), data.size(), 7);
    ASSERT_NE(view.next, nullptr);
    int32_t w = 0, h = 0;
    mx_h264_sps_picture_size(&view, &w, &h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);

    auto ctx = std::make_unique<mx_h264_probe_ctx>();
    int slices = 0, good = 0;
    for (size_t i = 0; i + 3 < data.size();) {
      if (!(data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)) {
        ++i;
        continue;
      }
      int32_t length = 0, consumed = 0;
      uint8_t* rbsp = mx_h264_probe_unescape_nal(ctx.get(), data.data() + i + 3, &length, &consumed,
                                                 static_cast<int32_t>(data.size() - i - 3));
      ASSERT_NE(rbsp, nullptr);
      mx_h264_probe_reader r;
      mx_h264_probe_reader_init(&r, rbsp, static_cast<size_t>(length));
      int type = ctx->nal_unit_type;
      if (type == 7) {
        EXPECT_EQ(mx_h264_probe_parse_sps(&r, ctx.get()), 1);
      } else if (type == 8) {
        EXPECT_EQ(mx_h264_probe_parse_pps(&r, ctx.get()), 1);
      } else if (type == 1 || type == 5) {
        ++slices;
        ctx->slice_qp = -1;
        if (mx_h264_probe_parse_slice(&r, ctx.get(), type, ctx->nal_ref_idc) == 1 &&
            ctx->slice_qp == c.qp)
          ++good;
      }
      mx_h264_probe_free(rbsp);
      i += 3 + static_cast<size_t>(consumed);
    }
    EXPECT_GE(slices, 8) << c.options;
    EXPECT_EQ(good, slices) << c.options;
    mx_h264_probe_ctx_clear(ctx.get());
  }
}

}  // namespace
