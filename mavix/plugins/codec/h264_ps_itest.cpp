// The parameter-set and slice-header parsers over streams that x264 writes at test time.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "peers/harness/temp_dir.h"
#include "plugins/codec/codec_test_streams.h"
#include "plugins/codec/h264_ps.h"
#include "plugins/codec/h264_slice.h"
#include "plugins/codec/mx_nal.h"

namespace {

struct StreamCase {
  const char* name;
  int width, height;
  std::string options;
  int32_t full_range;  // video_full_range_flag, -1 when no VUI signal type
  int32_t frame_mbs_only;
  int32_t qp;  // every slice's QP
};

struct StreamFacts {
  int sps = 0, pps = 0, slices = 0, slice_failures = 0, wrong_qp = 0;
  int32_t width = 0, height = 0, full_range = -2, frame_mbs_only = -1;
};

StreamFacts parse_stream(const std::vector<uint8_t>& data, int32_t qp) {
  StreamFacts f;
  auto s = std::make_unique<mx_nal_scanner>();
  auto table = std::make_unique<mx_h264_ps_table>();
  auto slice = std::make_unique<mx_h264_slice_header>();
  mx_nal_scanner_init_h264(s.get());
  mx_nal_scanner_reset(s.get(), data.data(), data.size());
  for (int32_t i = mx_nal_scanner_next(s.get(), -1, true); i >= 0;
       i = mx_nal_scanner_next(s.get(), i, true)) {
    const mx_nal_unit* u = mx_nal_scanner_get(s.get(), i);
    const uint8_t* payload = u->start + u->start_code_length;
    size_t n = static_cast<size_t>(u->size - u->start_code_length);
    std::vector<uint8_t> rbsp(n);
    size_t consumed = n - 1;
    size_t written = 0;
    mx_nal_extract_rbsp(payload + 1, &consumed, rbsp.data(), &written);
    mx_bitreader r;
    mx_bitreader_init(&r, rbsp.data(), written);
    int type = u->header[3];
    if (type == 7) {
      EXPECT_GE(mx_h264_ps_parse_sps(table.get(), &r), 0);
      ++f.sps;
    } else if (type == 8) {
      EXPECT_GE(mx_h264_ps_parse_pps(table.get(), &r), 0);
      ++f.pps;
    } else if (type == 1 || type == 5) {
      ++f.slices;
      mx_h264_slice_reset(slice.get());
      if (mx_h264_slice_parse(table.get(), slice.get(), payload[0], rbsp.data(), written) != 0)
        ++f.slice_failures;
      else if (slice->slice_qp != qp)
        ++f.wrong_qp;
    }
  }
  if (const sps_t* sps = table->sps[0]) {
    f.width = sps->width;
    f.height = sps->height;
    f.full_range = sps->video_full_range_flag;
    f.frame_mbs_only = sps->frame_mbs_only_flag;
  }
  mx_h264_ps_clear(table.get());
  return f;
}

TEST(H264StreamSyntax, ParsesWhatX264Writes) {
  if (!codec_test::tool_present("x264"))
    GTEST_SKIP() << "x264 missing (scripts/deps)";
  const std::string cqp = " --qp 30 --ipratio 1.0 --pbratio 1.0 ";
  const StreamCase cases[] = {
      {"baseline", 176, 144, "--profile baseline" + cqp, -1, 1, 30},
      {"main with B frames and weights", 176, 144, "--profile main --bframes 3 --weightp 2" + cqp,
       -1, 1, 30},
      {"high, cropped size", 200, 120, "--profile high --slices 2" + cqp, -1, 1, 30},
      {"full range", 176, 144, "--input-range pc --range pc" + cqp, 1, 1, 30},
      {"video range", 176, 144, "--range tv --colormatrix bt709" + cqp, 0, 1, 30},
      {"interlaced", 176, 144, "--tff" + cqp, -1, 0, 30},
      {"low QP, several references", 176, 144,
       "--qp 12 --ipratio 1.0 --pbratio 1.0 --ref 6 --b-pyramid normal", -1, 1, 12},
  };
  peers::TempDir dir;
  for (const StreamCase& c : cases) {
    std::string out = dir.file("s.264");
    ASSERT_TRUE(codec_test::x264_stream(dir.path(), out, c.width, c.height, 12, c.options))
        << c.name;
    StreamFacts f = parse_stream(codec_test::read_file(out), c.qp);
    EXPECT_GE(f.sps, 1) << c.name;
    EXPECT_GE(f.pps, 1) << c.name;
    EXPECT_GE(f.slices, 12) << c.name;
    EXPECT_EQ(f.slice_failures, 0) << c.name;
    EXPECT_EQ(f.wrong_qp, 0) << c.name;
    EXPECT_EQ(f.width, c.width) << c.name;
    EXPECT_EQ(f.height, c.height) << c.name;
    EXPECT_EQ(f.full_range, c.full_range) << c.name;
    EXPECT_EQ(f.frame_mbs_only, c.frame_mbs_only) << c.name;
  }
}

}  // namespace
