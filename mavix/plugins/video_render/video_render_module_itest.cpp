// The render device inside a started engine: views bound and unbound through the execute
// paths, and frames routed to the view of their source.
#include <gtest/gtest.h>

#include "base/mx_string.h"
#include "base/mx_test_clock.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix.h"
#include "mavix/src/mavix_test_env.h"
#include "media/mx_media_frame.h"
#include "plugins/video_render/common/render_view_target.h"
#include "plugins/video_render/video_render_module.h"

namespace {

using mavix_test::Var;

class VrFakeView : public render::VideoViewTarget {
 public:
  VrFakeView() { render::view_table_add(this); }
  ~VrFakeView() override { render::view_table_remove(this); }
  int32_t updateFrame(mx_media_frame* f) override {
    ++frames;
    last_format = f->format.video.format;
    return -4;
  }
  int32_t updateLayers(mx_media_frame*) override {
    ++layers;
    return -4;
  }
  int frames = 0;
  int layers = 0;
  int32_t last_format = -1;
};

int g_vr_out = 0;
int32_t VrCountOut(void*, void*) {
  ++g_vr_out;
  return 0;
}

class VideoRenderCells : public mavix_test::PassiveEngine {
 protected:
  mx_test::ManualClock clock_;
  void SetUp() override {
    PassiveEngine::SetUp();
    // The device comes from a pass on the device manager's pool and its completion in the
    // core's cycle: each round runs the cycle, then a step of the clock, which returns once
    // the pools' threads wait again.
    for (int round = 0; round < 200 && !Device(); ++round) {
      cycle();
      if (!Device())
        clock_.settle();
    }
    ASSERT_NE(nullptr, Device());
    g_vr_out = 0;
    mx_signal_connect(Device()->s_out, VrCountOut, nullptr);
  }
  void TearDown() override {
    if (Device())
      mx_signal_disconnect(Device()->s_out, VrCountOut, nullptr);
    PassiveEngine::TearDown();
  }
  static mx_cell* Device() { return mx_cell_find("device.video-render"); }
  static int32_t Bind(const char* id, void* view) {
    Var d(mx_variant_new_dict());
    mx_vdict_set_str(d.v, "view-id", id);
    mx_vdict_set_ptr(d.v, "view", view);
    return mavix_execute("device.video-render.s_bind_view", d.v);
  }
  static int32_t Unbind(const char* id) {
    Var d(mx_variant_new_dict());
    mx_vdict_set_str(d.v, "view-id", id);
    return mavix_execute("device.video-render.s_unbind_view", d.v);
  }
  static int32_t Route(mx_media_frame* f) { return mx_cell_signal_emit(Device(), "s_in", f); }
  static mx_media_frame* Video(int32_t format, const char* source) {
    mx_media_frame* f = mx_video_frame_alloc_default(nullptr, mx_video_format_make(format, 16, 16));
    f->source = mx_strdup(source);
    return f;
  }
  static size_t Children() { return mx_slist_count(Device()->children); }
};

TEST_F(VideoRenderCells, RoutingByTheSourceAndFormat) {
  VrFakeView view;
  ASSERT_EQ(0, Bind("peer-7", &view));
  ASSERT_NE(nullptr, mx_cell_find("device.video-render.peer-7"));
  struct Case {
    const char* name;
    int32_t format;  // -1: a data frame
    const char* source;
    int frames, layers;
    int32_t result;
  } cases[] = {
      {"supported video of the view's source", 9, "peer-7", 1, 0, -4},
      {"each supported format", 27, "peer-7", 1, 0, -4},
      {"BGRA", 1, "peer-7", 1, 0, -4},
      {"format 2 is not routed", 2, "peer-7", 0, 0, 0},
      {"no view of that source", 9, "peer-8", 0, 0, 0},
      {"overlay data", -1, "peer-7", 0, 1, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view.frames = view.layers = 0;
    int out_before = g_vr_out;
    mx_media_frame* f = nullptr;
    if (c.format >= 0) {
      f = Video(c.format, c.source);
    } else {
      f = mx_data_frame_new();
      f->source = mx_strdup(c.source);
    }
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(c.result, Route(f));
    EXPECT_EQ(c.frames, view.frames);
    EXPECT_EQ(c.layers, view.layers);
    if (c.frames) {
      EXPECT_EQ(c.format, view.last_format);
    }
    // Every frame still leaves on the render device's own output.
    EXPECT_EQ(out_before + 1, g_vr_out);
    mx_media_frame_unref(f);
  }
  EXPECT_TRUE(mx_video_render_format_supported(24));
  EXPECT_FALSE(mx_video_render_format_supported(28));
  EXPECT_FALSE(mx_video_render_format_supported(-1));
  EXPECT_FALSE(mx_video_render_format_supported(7));
}

TEST_F(VideoRenderCells, BindTwiceUnbindWhileAliveAndAfter) {
  size_t base = Children();
  {
    VrFakeView first;
    VrFakeView second;
    ASSERT_EQ(0, Bind("cam", &first));
    ASSERT_EQ(0, Bind("cam", &second));  // re-points the one cell
    EXPECT_EQ(base + 1, Children());
    mx_media_frame* f = Video(6, "cam");
    EXPECT_EQ(-4, Route(f));
    EXPECT_EQ(0, first.frames);
    EXPECT_EQ(1, second.frames);
    // Unbinding while the view lives keeps the cell (the failure is only logged).
    EXPECT_EQ(0, Unbind("cam"));
    EXPECT_NE(nullptr, mx_cell_find("device.video-render.cam"));
    mx_media_frame_unref(f);
  }
  // Both views are gone: a frame reaches nothing, and the unbind removes the cell.
  mx_media_frame* f = Video(6, "cam");
  EXPECT_EQ(0, Route(f));
  mx_media_frame_unref(f);
  EXPECT_EQ(0, Unbind("cam"));
  EXPECT_EQ(nullptr, mx_cell_find("device.video-render.cam"));
  EXPECT_EQ(base, Children());
  EXPECT_EQ(0, Unbind("never-bound"));
}

TEST_F(VideoRenderCells, MalformedRequests) {
  Var number(mx_variant_new_int32(5));
  EXPECT_EQ(-3, mavix_execute("device.video-render.s_bind_view", number.v));
  EXPECT_EQ(-3, mavix_execute("device.video-render.s_unbind_view", number.v));
  Var no_id(mx_variant_new_dict());
  EXPECT_EQ(-3, mavix_execute("device.video-render.s_bind_view", no_id.v));
  // The view cell's own slots want dicts too.
  VrFakeView view;
  ASSERT_EQ(0, Bind("v1", &view));
  EXPECT_EQ(-104, mx_cell_signal_emit(mx_cell_find("device.video-render.v1"), "s_bind", number.v));
  EXPECT_EQ(-104,
            mx_cell_signal_emit(mx_cell_find("device.video-render.v1"), "s_unbind", number.v));
  // No other commands.
  Var d(mx_variant_new_dict());
  EXPECT_EQ(-106, mavix_execute("device.video-render.add-view", d.v));
  EXPECT_EQ(-106, mavix_execute("device.video-render.remove-view", d.v));
}

}  // namespace
