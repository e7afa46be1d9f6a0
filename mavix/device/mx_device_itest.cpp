// The device model inside a started engine: a test manager and camera class whose operations
// are recorded on the manager's pool, and the host's view through "event.device".
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/mx_test_clock.h"
#include "base/mx_thread.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "device/mx_device.h"
#include "mavix/src/mavix.h"
#include "mavix/src/mavix_media.h"
#include "mavix/src/mavix_test_env.h"
#include "media/mx_media_test_util.h"

namespace {

using mavix_test::Var;

// Empty texts read back as null: never build a std::string from that.
std::string device_text(const mx_variant_s* d, const char* key) {
  const char* s = mx_vdict_get_str(d, key, nullptr);
  return s ? s : "";
}

struct Recorder {
  std::mutex m;
  std::vector<std::string> ops;
  std::vector<std::string> threads;
  std::vector<bool> on_core;
  void add(mx_cell* cell, const char* op) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard<std::mutex> l(m);
    ops.push_back(std::string(cell->id) + ":" + op);
    threads.push_back(name);
    on_core.push_back(mx_core_thread_is_current());
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> l(m);
    std::vector<std::string> out;
    out.swap(ops);
    return out;
  }
  size_t size() {
    std::lock_guard<std::mutex> l(m);
    return ops.size();
  }
};

Recorder g_rec;
std::mutex g_list_mutex;
std::vector<std::pair<std::string, std::string>> g_list;  // what enumerate reports
int32_t g_start_result = 0;

void op_open(mx_cell* c) {
  g_rec.add(c, "open");
}
void op_close(mx_cell* c) {
  g_rec.add(c, "close");
}
int32_t op_start(mx_cell* c) {
  g_rec.add(c, "start");
  return g_start_result;
}
int32_t op_stop(mx_cell* c) {
  g_rec.add(c, "stop");
  return 0;
}
int32_t op_config(mx_cell* c, mx_variant_s*) {
  g_rec.add(c, "config");
  return 0;
}
const mx_device_ops kCameraOps = {op_open, op_close,  op_start, op_stop,
                                  nullptr, op_config, nullptr};

void* camera_new(mx_cell* cell) {
  mx_device* d = mx_device_alloc(cell);
  d->ops = &kCameraOps;
  d->managed = 1;
  d->cls = MX_DEV_CAMERA;
  return d;
}

const mx_cell_class kCamera = {
    "test-camera",         camera_new,           mx_device_destroy,   mx_device_setup,
    mx_device_cycle_start, mx_device_cycle_once, mx_device_cycle_stop};

// Runs once, on the manager's thread, just after the next list was read: a camera plugged or
// unplugged at that moment. Under g_list_mutex.
std::function<void(mx_cell*)> g_after_read;

mx_variant_s* enumerate(mx_cell* manager) {
  mx_variant_s* list = mx_variant_new_array();
  std::function<void(mx_cell*)> hook;
  {
    std::lock_guard<std::mutex> l(g_list_mutex);
    hook = std::exchange(g_after_read, nullptr);
    for (auto& [id, name] : g_list) {
      mx_variant_s* d = mx_variant_new_dict();
      mx_vdict_set_str(d, "id", id.c_str());
      mx_vdict_set_str(d, "name", name.c_str());
      mx_variant_array_append(list, d);
      mx_variant_release(d);
    }
  }
  if (hook)
    hook(manager);
  return list;
}
const mx_device_manager_ops kManagerOps = {nullptr, nullptr, enumerate};

void* manager_new(mx_cell* cell) {
  mx_device_manager* m = mx_device_manager_alloc(cell);
  m->default_class = MX_DEV_CAMERA;
  m->default_cell_class = "test-camera";
  m->ops = &kManagerOps;
  return m;
}

const mx_cell_class kManager = {"test-camera-manager",         manager_new,
                                mx_device_manager_destroy,     mx_device_manager_setup,
                                mx_device_manager_cycle_start, mx_device_manager_cycle_once,
                                mx_device_manager_cycle_stop};

struct Event {
  std::string source;
  int32_t type, state, err;
  std::string msg;
};

struct Events {
  std::vector<Event> all;
  std::vector<Event> of(const std::string& source) const {
    std::vector<Event> out;
    for (const Event& e : all) {
      if (e.source == source)
        out.push_back(e);
    }
    return out;
  }
};

int32_t on_device_event(void* user, void* data) {
  auto* v = static_cast<mx_variant_s*>(data);
  static_cast<Events*>(user)->all.push_back(
      {device_text(v, "source"), mx_vdict_get_int32(v, "type", 0),
       mx_vdict_get_int32(v, "state", 0), mx_vdict_get_int32(v, "err", 0),
       device_text(v, "err-msg")});
  return 0;
}

int32_t dev_start(const char* device, void* cookie, bool start) {
  Var v(mx_variant_new_dict());
  mx_vdict_set_ptr(v.v, "cookie", cookie);
  mx_vdict_set_bool(v.v, "start", start);
  std::string path = std::string("device.camera.") + device + ".dev-start";
  return mavix_set_property(path.c_str(), v.v);
}

class DeviceModel : public mavix_test::PassiveEngine {
 protected:
  // Device work runs as passes on the manager's pool with their completions in the core's
  // cycle: each round runs the cycle, then lets every pass that is due end (a step of the
  // clock returns once the pools' threads wait again), so no round waits for real time.
  template <typename F>
  bool eventually(F done) {
    for (int round = 0; round < 200; ++round) {
      mavix_cycle(0);
      if (done())
        return true;
      clock_.settle();
    }
    return done();
  }
  mx_test::ManualClock clock_;
  void SetUp() override {
    mx_cell_class_register(&kCamera);
    mx_cell_class_register(&kManager);
    {
      std::lock_guard<std::mutex> l(g_list_mutex);
      g_list = {{"c1", "Cam.A"}, {"c2", "Cam.A"}};
    }
    g_start_result = 0;
    g_rec.take();
    PassiveEngine::SetUp();
    ASSERT_EQ(0, mavix_handle_event("event.device", on_device_event, &events_));
    ASSERT_EQ(0, mx_cell_create(mx_cell_find("device-manager"), &manager_, "test-camera-manager",
                                "test-camera", nullptr));
    ASSERT_EQ(0, mx_cell_cycle_start(manager_));
    ASSERT_TRUE(eventually([] { return mx_cell_find("device.camera.Cam_A(2)") != nullptr; }));
  }
  void TearDown() override {
    PassiveEngine::TearDown();
    mx_cell_class_clear_registered();
  }
  bool state_reached(const char* source, int32_t state) {
    return eventually([&] {
      for (const Event& e : events_.of(source)) {
        if (e.type == 2 && e.state == state)
          return true;
      }
      return false;
    });
  }
  Events events_;
  mx_cell* manager_ = nullptr;
};

TEST_F(DeviceModel, ManagerAddsDevicesWithCellNamesAndADefault) {
  // Same name twice, with a dot: underscores, and "(2)" for the second.
  EXPECT_NE(nullptr, mx_cell_find("device.camera.Cam_A"));
  EXPECT_NE(nullptr, mx_cell_find("device.camera.Cam_A(2)"));
  EXPECT_EQ(mx_cell_find("device.camera.Cam_A"), mx_device_root_find_device("Cam.A"));
  EXPECT_EQ("Cam_A", mavix_test::get_str("device.camera.default"));
  EXPECT_EQ(1, mavix_test::get_int("device.camera.Cam_A.type"));
  // The start-up's external devices, and the announcement of every device.
  for (const char* ext : {"ext1", "ext2", "ext3", "ext4"}) {
    std::string path = std::string("device.external.") + ext;
    EXPECT_NE(nullptr, mx_cell_find(path.c_str())) << ext;
  }
  EXPECT_EQ(nullptr, mx_cell_find("device.external.ext5"));
  ASSERT_FALSE(events_.of("Cam_A").empty());
  EXPECT_EQ(1, events_.of("Cam_A")[0].type);
  EXPECT_EQ(1, events_.of("Cam_A")[0].state);
  // Re-announcement on request.
  size_t before = events_.of("ext2").size();
  ASSERT_EQ(0, mavix_execute("device.s_renotify", nullptr));
  mavix_cycle(0);
  ASSERT_EQ(before + 1, events_.of("ext2").size());
  EXPECT_EQ(1, events_.of("ext2").back().type);
}

TEST_F(DeviceModel, StartCookiesDriveOneTransactionEach) {
  int a = 0, b = 0;
  ASSERT_EQ(0, dev_start("Cam_A", &a, true));
  ASSERT_TRUE(state_reached("Cam_A", 2));
  EXPECT_EQ(2, mavix_test::get_int("device.camera.Cam_A.state"));
  std::vector<std::string> ops = g_rec.take();
  EXPECT_EQ((std::vector<std::string>{"Cam_A:open", "Cam_A:config", "Cam_A:start"}), ops);
  {
    std::lock_guard<std::mutex> l(g_rec.m);
    for (size_t i = 0; i < g_rec.on_core.size(); ++i)
      EXPECT_FALSE(g_rec.on_core[i]);
    for (const std::string& t : g_rec.threads)
      EXPECT_EQ(t, g_rec.threads.front());  // the manager's one thread
    g_rec.threads.clear();
    g_rec.on_core.clear();
  }
  // A second requester only adds its cookie; the first leaving keeps the device running.
  ASSERT_EQ(0, dev_start("Cam_A", &b, true));
  ASSERT_EQ(0, dev_start("Cam_A", &a, false));
  ASSERT_EQ(0, dev_start("Cam_A", &a, false));  // an unlisted cookie does nothing
  mavix_cycle(0);
  EXPECT_EQ(0u, g_rec.size());
  // The last one stops it.
  ASSERT_EQ(0, dev_start("Cam_A", &b, false));
  ASSERT_TRUE(state_reached("Cam_A", 1));
  EXPECT_EQ((std::vector<std::string>{"Cam_A:stop", "Cam_A:close"}), g_rec.take());
  EXPECT_EQ(1, mavix_test::get_int("device.camera.Cam_A.state"));
  // The host saw: announced, started, stopped.
  std::vector<int32_t> seen;
  for (const Event& e : events_.of("Cam_A"))
    seen.push_back(e.type * 10 + e.state);
  EXPECT_EQ((std::vector<int32_t>{11, 22, 21}), seen);
  Var bad(mx_variant_new_int32(1));
  EXPECT_EQ(-106, mavix_set_property("device.camera.Cam_A.dev-start", bad.v));
}

TEST_F(DeviceModel, FailedStartIsReportedAsFailure) {
  g_start_result = -9;
  int a = 0;
  ASSERT_EQ(0, dev_start("Cam_A", &a, true));
  ASSERT_TRUE(eventually([&] {
    for (const Event& e : events_.of("Cam_A")) {
      if (e.type == 5)
        return true;
    }
    return false;
  }));
  Event failure;
  for (const Event& e : events_.of("Cam_A")) {
    if (e.type == 5)
      failure = e;
  }
  EXPECT_EQ(-9, failure.err);
  EXPECT_EQ(1, failure.state);
  EXPECT_EQ(1, mavix_test::get_int("device.camera.Cam_A.state"));
}

TEST_F(DeviceModel, GroupDisableStopsAndEnableRestarts) {
  int a = 0;
  ASSERT_EQ(0, dev_start("Cam_A", &a, true));
  ASSERT_TRUE(state_reached("Cam_A", 2));
  g_rec.take();
  events_.all.clear();
  ASSERT_EQ(0, mavix_test::set_bool("device.camera.enabled", false));
  ASSERT_TRUE(eventually([] { return g_rec.size() >= 2; }));
  EXPECT_EQ((std::vector<std::string>{"Cam_A:stop", "Cam_A:close"}), g_rec.take());
  ASSERT_FALSE(events_.of("Cam_A").empty());
  EXPECT_EQ(2, events_.of("Cam_A")[0].type);
  EXPECT_EQ(1, events_.of("Cam_A")[0].state);
  // A disabled device refuses to start.
  int b = 0;
  EXPECT_EQ(-4, dev_start("Cam_A(2)", &b, true));
  Var number(mx_variant_new_int32(1));
  EXPECT_EQ(-104, mavix_set_property("device.camera.enabled", number.v));
  // Enabling restarts every device that still has a requester: the refused request of the
  // second camera stayed listed.
  ASSERT_EQ(0, mavix_test::set_bool("device.camera.enabled", true));
  ASSERT_TRUE(state_reached("Cam_A", 2));
  ASSERT_TRUE(state_reached("Cam_A(2)", 2));
  std::vector<std::string> ops = g_rec.take();
  EXPECT_EQ(6u, ops.size());
  // Without requesters nothing restarts.
  ASSERT_EQ(0, dev_start("Cam_A", &a, false));
  ASSERT_TRUE(state_reached("Cam_A", 1));
  ASSERT_EQ(0, mavix_test::set_bool("device.camera.enabled", false));
  ASSERT_EQ(0, mavix_test::set_bool("device.camera.enabled", true));
  EXPECT_EQ(-4, mx_device_request_restart(mx_cell_find("device.camera.Cam_A")));
}

TEST_F(DeviceModel, TheDefaultMovesOnRemoval) {
  Var wrong(mx_variant_new_int32(3));
  EXPECT_EQ(-104, mavix_set_property("device.camera.default", wrong.v));
  EXPECT_EQ(-106, mavix_test::set_str("device.camera.default", "nothing"));
  // Removed with nothing added in the same pass: the group's first remaining device.
  ASSERT_EQ(0, mx_device_manager_device_removed(manager_, "c1"));
  ASSERT_TRUE(eventually([] { return mx_cell_find("device.camera.Cam_A") == nullptr; }));
  EXPECT_EQ("Cam_A(2)", mavix_test::get_str("device.camera.default"));
  EXPECT_EQ(3, events_.of("Cam_A").back().type);
  // Removed while another is added in the same pass: the added one.
  Var d(mx_variant_new_dict());
  mx_vdict_set_str(d.v, "id", "c3");
  mx_vdict_set_str(d.v, "name", "Cam B");
  ASSERT_EQ(0, mx_device_manager_device_added(manager_, d.v));
  EXPECT_EQ(-1, mx_device_manager_device_added(manager_, d.v));  // id known
  ASSERT_EQ(0, mx_device_manager_device_removed(manager_, "c2"));
  EXPECT_EQ(-104, mx_device_manager_device_removed(manager_, "c2"));
  ASSERT_TRUE(eventually([] { return mx_cell_find("device.camera.Cam_A(2)") == nullptr; }));
  EXPECT_EQ("Cam B", mavix_test::get_str("device.camera.default"));
  Var no_id(mx_variant_new_dict());
  EXPECT_EQ(-104, mx_device_manager_device_added(manager_, no_id.v));
  // Nothing is current in a class without the exclusive flag: nothing to switch to.
  EXPECT_EQ(-114, mavix_execute("device.camera.switch", nullptr));
}

TEST_F(DeviceModel, HotPlugWhileTheListIsReadOutlivesTheStaleList) {
  struct Case {
    const char* what;
    std::function<void(mx_cell*)> plug;
    const char* cell;
    bool present;
  };
  const Case cases[] = {
      {"plugged",
       [](mx_cell* m) {
         {
           std::lock_guard<std::mutex> l(g_list_mutex);
           g_list.push_back({"c9", "Cam C"});
         }
         Var d(mx_variant_new_dict());
         mx_vdict_set_str(d.v, "id", "c9");
         mx_vdict_set_str(d.v, "name", "Cam C");
         mx_device_manager_device_added(m, d.v);
       },
       "device.camera.Cam C", true},
      {"unplugged",
       [](mx_cell* m) {
         {
           std::lock_guard<std::mutex> l(g_list_mutex);
           g_list.erase(g_list.begin());  // c1
         }
         mx_device_manager_device_removed(m, "c1");
       },
       "device.camera.Cam_A", false},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> l(g_list_mutex);
      g_after_read = c.plug;
    }
    ASSERT_EQ(0, mx_device_manager_screens_awake(manager_));  // a new read of the list
    ASSERT_TRUE(eventually([&] {
      std::lock_guard<std::mutex> l(g_list_mutex);
      return !g_after_read && (mx_cell_find(c.cell) != nullptr) == c.present;
    })) << c.what;
    // Later passes keep it so: the stale list neither dropped nor revived it.
    for (int i = 0; i < 20; ++i)
      mavix_cycle(0);
    EXPECT_EQ(c.present, mx_cell_find(c.cell) != nullptr) << c.what;
  }
}

TEST_F(DeviceModel, ClassPreferenceChecks) {
  struct Case {
    const char* json;
    int32_t rc;
    const char* text;
  } cases[] = {
      {R"({"width": 1280})", -104, "both width & height are required"},
      {R"({"format": 28})", -104, "video format(28) not supported"},
      {R"({})", -104, "invalid param type or field missing"},
      {R"({"width": 1280, "height": 720, "fps": 0})", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Var v(mx_media_test::json(c.json));
    ASSERT_NE(nullptr, v.v);
    EXPECT_EQ(c.rc, mavix_set_property("preference.screen-capture", v.v));
    if (c.text) {
      EXPECT_STREQ(c.text, mavix_err_msg());
    }
  }
  Var num(mx_variant_new_int32(1));
  EXPECT_EQ(-104, mavix_set_property("preference.screen-capture", num.v));
  // Merged with the stored defaults: size replaced, format and rate kept.
  Var merged(mavix_get_property("preference.screen-capture"));
  EXPECT_EQ(1280, mx_vdict_get_int32(merged.v, "width", 0));
  EXPECT_EQ(720, mx_vdict_get_int32(merged.v, "height", 0));
  EXPECT_EQ(24, mx_vdict_get_int32(merged.v, "format", 0));
  EXPECT_EQ(15, mx_vdict_get_int32(merged.v, "fps", 0));
}

mx_media_frame* g_seen = nullptr;
int32_t g_seen_count = 0;
int32_t seen(void*, void* data) {
  mx_media_frame_unref(g_seen);
  g_seen = mx_media_frame_ref(static_cast<mx_media_frame*>(data));
  ++g_seen_count;
  return 0;
}

int32_t feed(const char* ext, mx_media_frame* f, int copy) {
  Var v(mx_variant_new_dict());
  mx_vdict_set_ptr(v.v, "media-frame", f);
  if (copy >= 0)
    mx_vdict_set_bool(v.v, "copy", copy != 0);
  std::string path = std::string("device.external.") + ext + ".input";
  return mavix_set_property(path.c_str(), v.v);
}

TEST_F(DeviceModel, ExternalInputWithAndWithoutCopy) {
  mx_cell* ext = mx_cell_find("device.external.ext1");
  ASSERT_NE(nullptr, ext);
  EXPECT_EQ(7, mavix_test::get_int("device.external.ext1.type"));
  ASSERT_EQ(0, mx_signal_connect(mx_cell_signal_get(ext, "s_out"), seen, nullptr));
  mx_media_frame* f = mx_video_frame_alloc_default(nullptr, mx_video_format_make(0, 64, 48));
  f->source_type = 2;
  ASSERT_EQ(0, feed("ext1", f, 0));
  EXPECT_EQ(f, g_seen);            // the same object
  EXPECT_NE(0u, f->capture_time);  // stamped on the way in
  // With a setting, a copy in its format and size (fit: a smaller input keeps its size).
  Var setting(mx_media_test::json(R"({"format": 6, "width": 1280, "height": 720})"));
  ASSERT_EQ(0, mavix_set_property("device.external.ext1.setting", setting.v));
  ASSERT_EQ(0, feed("ext1", f, -1));  // copy by default
  ASSERT_NE(nullptr, g_seen);
  EXPECT_NE(f, g_seen);
  EXPECT_EQ(6, g_seen->format.video.format);
  EXPECT_EQ(64, g_seen->format.video.width);
  EXPECT_EQ(f->capture_time, g_seen->capture_time);
  EXPECT_EQ(2, g_seen->source_type);
  // Data frames are deep copies.
  mx_media_frame* d = mx_data_frame_new();
  mx_vdict_set_int32(mx_data_frame_get(d), "k", 5);
  ASSERT_EQ(0, feed("ext1", d, 1));
  EXPECT_NE(mx_data_frame_get(d), mx_data_frame_get(g_seen));
  EXPECT_EQ(5, mx_vdict_get_int32(mx_data_frame_get(g_seen), "k", 0));
  // Audio: the external microphone's stamps.
  mx_media_frame* a = mx_audio_frame_alloc({1, 1, 160, 16000}, nullptr);
  ASSERT_EQ(0, feed("ext1", a, 1));
  EXPECT_STREQ("audio-mic-ext", g_seen->source);
  EXPECT_EQ(3, g_seen->source_type);
  auto* stamps = static_cast<mx_variant_s*>(g_seen->user_data);
  EXPECT_STREQ("audio-mic-ext-id", mx_vdict_get_str(stamps, "dev_id", ""));
  EXPECT_EQ(0, mx_vdict_get_int64(stamps, "ts0", 0) % 200000);
  // Malformed input.
  Var number(mx_variant_new_int32(1));
  EXPECT_EQ(-104, mavix_set_property("device.external.ext1.input", number.v));
  Var empty(mx_variant_new_dict());
  EXPECT_EQ(-1, mavix_set_property("device.external.ext1.input", empty.v));
  mx_signal_disconnect(mx_cell_signal_get(ext, "s_out"), seen, nullptr);
  mx_media_frame_unref(g_seen);
  g_seen = nullptr;
  for (mx_media_frame* x : {f, d, a})
    mx_media_frame_unref(x);
}

}  // namespace
