#include "plugins/video_coding/video_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/mx_variant.h"
#include "core/mx_test_support.h"
#include "peers/harness/temp_dir.h"

namespace {

namespace fs = std::filesystem;

void write_file(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

// The configuration records and the system information live for the process: these tests
// run in one order in one process and read what the first use fills.
TEST(VideoConfig, FirstUseFillsTheDefaultsOfEachStream) {
  const mx_video_config* sub = mx_video_config_get(1);
  EXPECT_EQ(sub->main_stream, 0);
  EXPECT_EQ(sub->max_packages_per_frame, 200u);
  EXPECT_EQ(sub->Mtu[0], 1100u);
  EXPECT_EQ(sub->Mtu[2], 1100u);
  EXPECT_EQ(sub->MinPkgSize[1], 500u);
  const int32_t presets[9] = {sub->nConfigHWEnc,     sub->nConfigFps,       sub->nConfigBitrate,
                              sub->nConfigGoptype,   sub->nConfigWidth,     sub->nConfigHeight,
                              sub->nConfigCodecType, sub->nConfigDefaultQP, sub->nEnEncModeTouping};
  for (int32_t p : presets)
    EXPECT_EQ(p, -1);
  EXPECT_EQ(sub->SrvFpsFlg, 1);
  EXPECT_EQ(sub->SrvQPFlg, 1);
  EXPECT_EQ(sub->saved_gop_index[0], -1);
  EXPECT_EQ(sub->saved_gop_index[1], -1);
  const mx_video_config* main = mx_video_config_get(0);
  EXPECT_EQ(main->main_stream, 1);
  EXPECT_EQ(main->max_packages_per_frame, 150u);
  EXPECT_NE(main, sub);
  EXPECT_EQ(mx_video_config_get(0), main);
}

TEST(VideoConfig, HardwareFlagsAndPresets) {
  mx_test::LogCapture log;
  const std::pair<uint32_t, uint8_t> masks[] = {{0x5, 0}, {0x2, 1}, {0xf, 1}, {0x0, 0}};
  for (auto [mask, hw_dec] : masks) {
    SetCodecHwFlag(0, mask);
    EXPECT_EQ(mx_video_config_get(0)->bHwDec, hw_dec) << mask;
  }
  const int32_t presets[9] = {1, 30, 2000, 4, 1280, 720, 3, 28, 2};
  SetVidConfigEncParam(1, presets);
  const mx_video_config* c = mx_video_config_get(1);
  EXPECT_EQ(c->nConfigHWEnc, 1);
  EXPECT_EQ(c->nConfigFps, 30);
  EXPECT_EQ(c->nConfigBitrate, 2000);
  EXPECT_EQ(c->nConfigHeight, 720);
  EXPECT_EQ(c->nEnEncModeTouping, 2);
  SetVidConfigEncParam(1, nullptr);
  EXPECT_EQ(mx_video_config_get(1)->nConfigFps, 30);
  std::vector<std::string> lines = log.lines();
  auto has = [&](const char* text) {
    for (const std::string& l : lines) {
      if (l.find(text) != std::string::npos)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(has("SetCodecHwFlag bHwCodec(0x5) bHwDec(0) bHwEnc(1) bHwHevcEnc(1) bHwHevcDec(0)"));
  EXPECT_TRUE(has("nConfigHWEnc:1,nConfigBitrate:2000,nConfigFps:30"));
}

TEST(VideoConfig, SystemInfoOnceAndTheAbilityRecordFollowsTheSwitches) {
  mx_test::LogCapture log;
  mx_variant_s* cpu = mx_variant_new_dict();
  mx_vdict_set_uint32(cpu, "cpu_level", 3);
  mx_vdict_set_uint32(cpu, "neon", 1);
  mx_video_sysinfo_init(cpu);
  mx_video_sysinfo* s = mx_video_sysinfo_get();
  // No hardware adaptor in this build finds a device: the hardware paths stay off.
  EXPECT_FALSE(s->hw_avc_enc);
  EXPECT_FALSE(s->hw_avc_dec);
  EXPECT_FALSE(s->hw_hevc_enc);
  EXPECT_TRUE(s->neon);
  mx_vdict_set_uint32(cpu, "neon", 0);
  mx_video_sysinfo_init(cpu);
  EXPECT_TRUE(s->neon);  // a second call changes nothing
  mx_variant_release(cpu);
  EXPECT_TRUE(log.contains("cpulevel:3 neon_flag:1 hwdec:0 hwenc:0,hwhevcdec:0 hwhevcenc:0"));
  EXPECT_TRUE(log.contains("system info initialized"));

  struct Case {
    bool dec, enc, hevc;
  };
  const Case cases[] = {{false, false, false},
                        {true, false, false},
                        {false, true, true},
                        {true, true, false},
                        {true, true, true}};
  const mx_video_codec_cap kSoftware[] = {
      {3, 1, 360, 480, 15, 5120, 10125, 1, 0},  {3, 2, 1200, 1920, 30, 5120, 270000, 1, 0},
      {4, 1, 360, 480, 15, 5120, 10125, 1, 0},  {4, 2, 1200, 1920, 30, 5120, 270000, 1, 0},
      {5, 1, 360, 480, 15, 5120, 10125, 1, 0},  {5, 2, 1200, 1920, 30, 5120, 270000, 1, 0},
      {7, 1, 360, 480, 15, 5120, 243000, 1, 0}, {6, 2, 360, 480, 15, 5120, 270000, 1, 0},
  };
  for (const Case& c : cases) {
    mx_test::LogCapture caps_log;
    s->hw_avc_dec = c.dec;
    s->hw_avc_enc = c.enc;
    s->hw_hevc_dec = s->hw_hevc_enc = c.hevc;
    mx_video_codec_caps caps = {};
    mx_video_ability_fill(&caps);
    const int software_entries[8] = {2, 3, 4, 5, 6, 7, 9, 10};
    for (int i = 0; i < 8; ++i) {
      const mx_video_codec_cap& e = caps.entries[software_entries[i]];
      const mx_video_codec_cap& w = kSoftware[i];
      EXPECT_EQ(memcmp(&e, &w, sizeof e), 0) << "entry " << software_entries[i];
    }
    for (int i : {0, 1, 8, 17, 18}) {
      const mx_video_codec_cap zero = {};
      EXPECT_EQ(memcmp(&caps.entries[i], &zero, sizeof zero), 0) << "entry " << i;
    }
    for (int i = 0; i < 3; ++i) {
      const mx_video_codec_cap& d = caps.entries[11 + i];
      const mx_video_codec_cap& e = caps.entries[14 + i];
      EXPECT_EQ(d.codec_type, c.dec ? 3u + i : 0u);
      EXPECT_EQ(d.max_mbps, c.dec ? 1036800u : 0u);
      EXPECT_EQ(d.hw, c.dec ? 1u : 0u);
      EXPECT_EQ(e.codec_type, c.enc ? 3u + i : 0u);
      EXPECT_EQ(e.max_width, c.enc ? 4096u : 0u);
      EXPECT_EQ(e.max_fps, 0u);
    }
    EXPECT_EQ(caps_log.contains("no hw encoder ablity"), !c.enc);
    EXPECT_EQ(caps_log.contains("no hw decoder ablity"), !c.dec);
  }
  *s = mx_video_sysinfo();
}

TEST(VideoHostProbes, BatteryFromThePowerSupplyClass) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    int32_t capacity;
  };
  const Case cases[] = {
      {"no power supply", {}, -1},
      {"mains only", {{"AC/type", "Mains\n"}, {"AC/online", "1\n"}}, -1},
      {"one battery",
       {{"AC/type", "Mains\n"}, {"BAT0/type", "Battery\n"}, {"BAT0/capacity", "87\n"}},
       87},
      {"first battery by name",
       {{"BAT1/type", "Battery\n"},
        {"BAT1/capacity", "20\n"},
        {"BAT0/type", "Battery\n"},
        {"BAT0/capacity", "64\n"}},
       64},
      {"capacity missing", {{"BAT0/type", "Battery\n"}}, -1},
      {"capacity garbage", {{"BAT0/type", "Battery\n"}, {"BAT0/capacity", "lots\n"}}, -1},
      {"capacity out of range", {{"BAT0/type", "Battery\n"}, {"BAT0/capacity", "140\n"}}, -1},
  };
  for (const Case& c : cases) {
    mx_test::LogCapture log;
    peers::TempDir root;
    for (const auto& [name, text] : c.files)
      write_file(root.path() + "/sys/class/power_supply/" + name, text);
    EXPECT_EQ(mx_video_power_capacity_at(root.path().c_str()), c.capacity) << c.name;
    if (c.files.empty()) {
      EXPECT_TRUE(log.contains("No power source or function"));
    }
  }
}

TEST(VideoHostProbes, CpuLoadBetweenSamples) {
  peers::TempDir root;
  const std::string stat = root.path() + "/proc/stat";
  auto sample = [&](const std::string& text) {
    write_file(stat, text);
    return mx_video_host_cpu_load_at(root.path().c_str());
  };
  const std::string head = "cpu  1 2 3 4 5 6 7 0 0 0\n";
  // The first call measures from boot: (10 + 0 + 30) of 100 ticks in use.
  EXPECT_EQ(sample(head + "cpu0 10 0 30 60 0 0 0\ncpu1 0 0 0 0 0 0 0\nintr 5\n"), 4000u);
  // 25 more in use of 100 more in total.
  EXPECT_EQ(sample(head + "cpu0 20 5 40 115 0 0 0\ncpu1 0 0 0 20 0 0 0\n"), 2500u);
  // Nothing moved: 0.
  EXPECT_EQ(sample(head + "cpu0 20 5 40 115 0 0 0\ncpu1 0 0 0 20 0 0 0\n"), 0u);
  // A failing read answers 0 and keeps the older sample for the next call.
  std::filesystem::remove(stat);
  mx_test::LogCapture log;
  EXPECT_EQ(mx_video_host_cpu_load_at(root.path().c_str()), 0u);
  EXPECT_TRUE(log.contains("fail to get host processor info"));
  EXPECT_EQ(sample(head + "cpu0 30 5 50 115 0 0 0\ncpu1 0 0 0 20 0 0 0\n"), 10000u);
  EXPECT_EQ(sample("garbage\n"), 0u);
}

// Two streams probing at once see what serial calls would: each call's difference is to exactly
// one earlier call, so over an unchanging file only the first one after a change reads a load.
TEST(VideoHostProbes, CpuLoadCallsFromTwoStreamsAreSerialised) {
  peers::TempDir root;
  const std::string stat = root.path() + "/proc/stat";
  const std::string zero = "cpu0 0 0 0 0 0 0 0\ncpu1 0 0 0 0 0 0 0\n";
  write_file(stat, zero);
  mx_video_host_cpu_load_at(root.path().c_str());  // the previous sample: nothing used
  write_file(stat, "cpu0 10 0 30 60 0 0 0\ncpu1 5 0 5 90 0 0 0\n");
  constexpr int kCalls = 300;
  std::vector<uint32_t> a(kCalls), b(kCalls);
  auto probe = [&](std::vector<uint32_t>* out) {
    for (uint32_t& v : *out)
      v = mx_video_host_cpu_load_at(root.path().c_str());
  };
  std::thread other(probe, &b);
  probe(&a);
  other.join();
  std::vector<uint32_t> all = a;
  all.insert(all.end(), b.begin(), b.end());
  EXPECT_EQ(1, std::count(all.begin(), all.end(), 2500u));
  EXPECT_EQ(2 * kCalls - 1, std::count(all.begin(), all.end(), 0u));
  write_file(stat, zero);  // leave the previous sample at nothing used for later callers
  mx_video_host_cpu_load_at(root.path().c_str());
}

}  // namespace
