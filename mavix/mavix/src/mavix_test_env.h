// Test helpers for the exported interface: one private home per test process (the documents
// folder is read once per process), start-up dictionaries and an event recorder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/mx_variant.h"
#include "mavix/src/mavix.h"
#include "peers/harness/temp_dir.h"
#include "platform/mainthread/main_thread.h"

namespace mavix_test {

inline const std::string& home() {
  static peers::TempDir temp("mavix-home");  // removed when the test process ends
  static std::string dir = [] {
    std::string d = temp.path();
    mkdir((d + "/Documents").c_str(), 0700);
    mkdir((d + "/.config").c_str(), 0700);
    mkdir((d + "/.config/mavix").c_str(), 0700);
    mkdir((d + "/logs").c_str(), 0700);
    setenv("HOME", d.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (d + "/.config").c_str(), 1);
    return d;
  }();
  return dir;
}

inline std::string documents() {
  return home() + "/Documents";
}

struct Var {
  mx_variant_s* v;
  explicit Var(mx_variant_s* x = nullptr) : v(x) {}
  ~Var() { mx_variant_release(v); }
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
};

// {"mode": mode, "log_path": <home>/logs}; an empty mode leaves the key out.
inline mx_variant_s* startup(const char* mode) {
  home();
  mx_variant_s* d = mx_variant_new_dict();
  if (mode && *mode)
    mx_vdict_set_str(d, "mode", mode);
  mx_vdict_set_str(d, "log_path", (home() + "/logs").c_str());
  return d;
}

inline int32_t start(const char* mode) {
  Var d(startup(mode));
  return mavix_startup(d.v);
}

// Passive-mode engine for the length of a test.
class PassiveEngine : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, start("passive")) << mavix_err_msg(); }
  void TearDown() override { mavix_shutdown(); }
  static void cycle() { mavix_cycle(0); }
};

// Runs passive cycles until done() holds or ms pass; the last answer of done().
inline bool cycle_until(const std::function<bool()>& done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    mavix_cycle(0);
    if (done())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  mavix_cycle(0);
  return done();
}

inline int32_t set_int(const char* path, int32_t x) {
  Var v(mx_variant_new_int32(x));
  return mavix_set_property(path, v.v);
}
inline int32_t set_str(const char* path, const char* text) {
  Var v(mx_variant_new_str(text));
  return mavix_set_property(path, v.v);
}
inline int32_t set_bool(const char* path, bool x) {
  Var v(mx_variant_new_bool(x));
  return mavix_set_property(path, v.v);
}
inline int32_t get_int(const char* path, int32_t missing = -999) {
  Var v(mavix_get_property(path));
  return v.v ? mx_variant_get_int32(v.v) : missing;
}
inline std::string get_str(const char* path) {
  Var v(mavix_get_property(path));
  const char* s = v.v && mx_variant_type(v.v) == MX_VT_STRING ? mx_variant_get_str(v.v) : nullptr;
  return s ? s : "";
}
inline std::vector<std::string> ids(const char* path) {
  std::vector<std::string> out;
  Var v(mavix_get_property(path));
  for (uint32_t i = 0; v.v && i < mx_variant_array_size(v.v); ++i) {
    const char* s = mx_variant_get_str(mx_variant_array_peek(v.v, i));
    out.push_back(s ? s : "");
  }
  return out;
}

}  // namespace mavix_test
