// The video dumper on real files in a private log directory: the file names, the owner-only
// mode, the count limit, no files without data, scaled pictures, the header after close, packet
// records, asynchronous writes, and directories outside the log directory refused.
#include "plugins/video_coding/video_dumper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "media/mx_media_frame.h"
#include "peers/harness/temp_dir.h"

namespace {

using DumpBytes = std::vector<uint8_t>;

DumpBytes dump_read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return DumpBytes(std::istreambuf_iterator<char>(f), {});
}

uint32_t dump_u32(const DumpBytes& b, size_t at) {
  uint32_t v = 0;
  memcpy(&v, b.data() + at, 4);
  return v;
}

uint64_t dump_u64(const DumpBytes& b, size_t at) {
  uint64_t v = 0;
  memcpy(&v, b.data() + at, 8);
  return v;
}

class VideoDumperTest : public ::testing::Test {
 protected:
  void SetUp() override { mx_video_dumper_set_log_dir(dir_.path().c_str()); }
  void TearDown() override { mx_video_dumper_set_log_dir(nullptr); }
  mx_video_dumper* open(int32_t type,
                        int32_t scale = 10,
                        int32_t max = 0,
                        bool async = false,
                        const char* name = "big") {
    mx_video_dumper_config* c =
        mx_video_dumper_config_new(type, nullptr, nullptr, scale, 123, name, async, max, 0);
    mx_video_dumper* d = mx_video_dumper_open(c);
    mx_video_dumper_config_release(c);
    return d;
  }
  static mx_media_frame* picture(int w, int h) {
    mx_media_frame* f = mx_video_frame_alloc_default(nullptr, mx_video_format_make(6, w, h));
    mx_media_frame_mem m{};
    if (mx_video_frame_map(f, &m, MX_MAP_WRITE) == 0) {
      for (int p = 0; p < m.count; ++p)
        memset(m.data[p], 0x40 + p, static_cast<size_t>(m.stride[p]) * m.height[p]);
      mx_video_frame_unmap(f, MX_MAP_WRITE);
    }
    f->capture_time = 4242;
    return f;
  }
  size_t files() const {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      (void)e;
      ++n;
    }
    return n;
  }
  peers::TempDir dir_;
};

TEST_F(VideoDumperTest, NamesModeHeaderAndRecordsOfAPictureDump) {
  mx_video_dumper* d = open(kMxDumpFrameIn);
  ASSERT_NE(nullptr, d);
  const std::string data = mx_video_dumper_data_path(d);
  const std::string index = mx_video_dumper_index_path(d);
  EXPECT_TRUE(
      std::regex_match(data, std::regex(dir_.path() + "/frame-in-123-big-[0-9]{13}\\.xdata")))
      << data;
  EXPECT_EQ(data + ".idx", index);
  struct stat st {};
  ASSERT_EQ(0, stat(data.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777u);
  ASSERT_EQ(0, stat(index.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777u);
  mx_media_frame* f = picture(64, 32);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(0, mx_video_dumper_write_frame(d, 1000 + i, f));
  mx_media_frame_unref(f);
  mx_video_dumper_close(&d);
  EXPECT_EQ(nullptr, d);
  const DumpBytes idx = dump_read(index);
  const DumpBytes bytes = dump_read(data);
  ASSERT_EQ(40u + 3 * 132u, idx.size());
  EXPECT_EQ(0, memcmp(idx.data(), "cast", 4));
  EXPECT_EQ(40u, dump_u32(idx, 4));
  EXPECT_EQ(0u, dump_u32(idx, 8));
  EXPECT_EQ(1235u, dump_u32(idx, 12));
  EXPECT_EQ(3u, dump_u32(idx, 24)) << "records";
  EXPECT_EQ(132u, dump_u32(idx, 28));
  EXPECT_EQ(bytes.size(), dump_u64(idx, 32)) << "data bytes";
  const size_t rec = 40 + 132;  // the second record
  EXPECT_EQ(132u, dump_u32(idx, rec));
  EXPECT_EQ(64u, dump_u32(idx, rec + 8)) << "width";
  EXPECT_EQ(32u, dump_u32(idx, rec + 12)) << "height";
  EXPECT_EQ(4242u, dump_u64(idx, rec + 104));
  EXPECT_EQ(1001u, dump_u64(idx, rec + 112));
  EXPECT_EQ(bytes.size() / 3, dump_u32(idx, rec + 128)) << "offset of the second picture";
}

TEST_F(VideoDumperTest, TheCountLimitAndEmptyDumpsLeaveNoExtraData) {
  mx_video_dumper* empty = open(kMxDumpFrameOut);
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(2u, files());
  mx_video_dumper_close(&empty);
  EXPECT_EQ(0u, files()) << "a dumper that wrote nothing leaves no files";
  mx_video_dumper* d = open(kMxDumpFrameIn, 10, 3);
  mx_media_frame* f = picture(32, 32);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(0, mx_video_dumper_write_frame(d, 0, f));
  mx_media_frame_unref(f);
  const std::string index = mx_video_dumper_index_path(d);
  mx_video_dumper_close(&d);
  EXPECT_EQ(3u, dump_u32(dump_read(index), 24)) << "the fourth and fifth were not written";
}

TEST_F(VideoDumperTest, ScaledPicturesArePlanarAtTheScaledSize) {
  struct Case {
    int32_t scale, w, h;
    bool async;
  };
  for (const Case& c :
       {Case{5, 640, 360, false}, Case{3, 384, 216, false}, Case{5, 640, 360, true}}) {
    mx_video_dumper* d = open(kMxDumpFrameOut, c.scale, 0, c.async);
    ASSERT_NE(nullptr, d);
    mx_media_frame* f = picture(1280, 720);
    EXPECT_EQ(0, mx_video_dumper_write_frame(d, 0, f));
    mx_media_frame_unref(f);
    const std::string index = mx_video_dumper_index_path(d);
    const std::string data = mx_video_dumper_data_path(d);
    mx_video_dumper_close(&d);
    const DumpBytes idx = dump_read(index);
    ASSERT_EQ(40u + 132u, idx.size()) << "scale " << c.scale;
    EXPECT_EQ(6u, dump_u32(idx, 44)) << "planar 4:2:0";
    EXPECT_EQ(static_cast<uint32_t>(c.w), dump_u32(idx, 48));
    EXPECT_EQ(static_cast<uint32_t>(c.h), dump_u32(idx, 52));
    EXPECT_EQ(dump_read(data).size(), dump_u64(idx, 32));
    std::filesystem::remove(index);
    std::filesystem::remove(data);
  }
}

TEST_F(VideoDumperTest, PacketRecordsCarryTheirInfo) {
  mx_video_dumper* d = open(kMxDumpStreamIn, 10, 0, false, ".h264");
  ASSERT_NE(nullptr, d);
  mx_media_frame* f = picture(16, 16);
  EXPECT_EQ(-1, mx_video_dumper_write_frame(d, 0, f)) << "a packet dumper takes no pictures";
  mx_media_frame_unref(f);
  mx_media_packet* p = mx_media_packet_new(100);
  mx_media_packet_append(p, "coded bytes", 11);
  const mx_video_dump_info info{{7, 3, 2, 1, 90, 40, 0}};
  EXPECT_EQ(0, mx_video_dumper_write_packet(d, 555, p, &info));
  mx_media_packet_unref(p);
  const std::string index = mx_video_dumper_index_path(d);
  const std::string data = mx_video_dumper_data_path(d);
  EXPECT_NE(std::string::npos, data.find("/stream-in-123-.h264-")) << data;
  mx_video_dumper_close(&d);
  const DumpBytes idx = dump_read(index);
  ASSERT_EQ(40u + 64u, idx.size());
  EXPECT_EQ(64u, dump_u32(idx, 28));
  EXPECT_EQ(11u, dump_u32(idx, 44)) << "packet length";
  EXPECT_EQ(555u, dump_u64(idx, 60));
  EXPECT_EQ(32u, dump_u32(idx, 72));
  EXPECT_EQ(7u, dump_u32(idx, 76)) << "gidx";
  EXPECT_EQ(90u, dump_u32(idx, 92)) << "angle";
  const DumpBytes body = dump_read(data);
  EXPECT_EQ("coded bytes", std::string(body.begin(), body.end()));
}

TEST_F(VideoDumperTest, DirectoriesOutsideTheLogDirectoryAreRefused) {
  peers::TempDir other;
  for (const std::string& where :
       {other.path(), dir_.path() + "/..", std::string("/tmp"), dir_.path() + "/missing"}) {
    mx_video_dumper_config* c = mx_video_dumper_config_new(kMxDumpFrameIn, where.c_str(), nullptr,
                                                           10, 1, "big", false, 0, 0);
    EXPECT_EQ(nullptr, mx_video_dumper_open(c)) << where;
    mx_video_dumper_config_release(c);
  }
  std::filesystem::create_directory(dir_.path() + "/dumps");
  const std::string inside = dir_.path() + "/dumps";
  mx_video_dumper_config* c = mx_video_dumper_config_new(kMxDumpFrameIn, inside.c_str(), nullptr,
                                                         10, 1, "big", false, 0, 0);
  mx_video_dumper* d = mx_video_dumper_open(c);
  mx_video_dumper_config_release(c);
  EXPECT_NE(nullptr, d) << "a folder inside it is fine";
  mx_video_dumper_close(&d);
  mx_video_dumper_config* nameless =
      mx_video_dumper_config_new(kMxDumpFrameIn, nullptr, nullptr, 10, 1, "", false, 0, 0);
  EXPECT_EQ(nullptr, mx_video_dumper_open(nameless));
  mx_video_dumper_config_release(nameless);
}

}  // namespace
