// The raw display sink inside a started engine: frames to the renderer and the host, and the
// end-to-end delay samples of the LAN relay.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "base/mx_property.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix.h"
#include "mavix/src/mavix_test_env.h"
#include "media/mx_media_frame.h"
#include "plugins/video_render/common/render_view_target.h"

namespace {

using mavix_test::Var;

// Empty texts read back as null: never build a std::string from that.
std::string display_text(const mx_variant_s* d, const char* key) {
  const char* s = mx_vdict_get_str(d, key, nullptr);
  return s ? s : "";
}

struct Seen {
  std::vector<mx_media_frame*> frames;
  std::vector<uint32_t> types;
  std::vector<std::string> sources;
};

int32_t on_stream(void* user, void* data) {
  auto* v = static_cast<mx_variant_s*>(data);
  auto* s = static_cast<Seen*>(user);
  s->types.push_back(mx_vdict_get_uint32(v, "type", 0));
  s->frames.push_back(static_cast<mx_media_frame*>(mx_vdict_get_ptr(v, "media-frame", nullptr)));
  s->sources.push_back(display_text(v, "source"));
  return 0;
}

std::vector<uint32_t> g_delays;
int32_t on_delay(void*, void* data) {
  g_delays.push_back(*static_cast<uint32_t*>(data));
  return 0;
}

class DisplayRaw : public mavix_test::PassiveEngine {
 protected:
  void SetUp() override {
    PassiveEngine::SetUp();
    g_delays.clear();
    ASSERT_EQ(0, mavix_handle_event("event.stream", on_stream, &seen_));
  }
  // A relay with the given clock offset, made before the sink looks for it.
  void relay(int64_t delta) {
    // The stand-in takes the place of the engine's own relay.
    if (mx_cell* engines = mx_cell_find("lan-relay")) {
      mx_cell_cycle_stop(engines);
      mx_cell_destroy_child(mx_cell_find(""), engines);
    }
    ASSERT_EQ(0, mx_cell_create(mx_cell_find(""), &relay_, nullptr, "lan-relay", nullptr));
    mx_property* p = mx_cell_property_new_dict(relay_, "clock-calibration", 3);
    mx_vdict_set_int64(p->value, "recv-send-time-delta", delta);
    mx_cell_signal_bind(relay_, "s_e2e_delay_sampled", on_delay);
  }
  mx_cell* sink() {
    mx_cell* cell = nullptr;
    Var name(mx_variant_new_str("display.raw"));
    EXPECT_EQ(0, mx_cell_create(mx_cell_find("channel"), &cell, "display.raw", "display", name.v));
    EXPECT_EQ(0, mx_cell_cycle_start(cell));
    return cell;
  }
  static mx_media_frame* frame(uint64_t capture_time) {
    mx_media_frame* f = mx_video_frame_alloc_default(nullptr, mx_video_format_make(6, 32, 16));
    f->capture_time = capture_time;
    return f;
  }
  Seen seen_;
  mx_cell* relay_ = nullptr;
};

TEST_F(DisplayRaw, FrameFromAnotherThreadReachesTheHostNextCycle) {
  mx_cell* display = sink();
  mx_media_frame* f = frame(0);
  f->source = strdup("video-in-7");
  std::thread decoder([&] { mx_cell_signal_emit(display, "s_in", f); });
  decoder.join();
  EXPECT_TRUE(seen_.frames.empty());
  EXPECT_EQ(2, f->refs);  // the queued event holds one
  mavix_cycle(0);
  ASSERT_EQ(1u, seen_.frames.size());
  EXPECT_EQ(f, seen_.frames[0]);
  EXPECT_EQ(5u, seen_.types[0]);
  EXPECT_EQ("video-in-7", seen_.sources[0]);
  EXPECT_EQ(1, f->refs);  // released with the event
  // On the core thread it is fired at once (delivered in the cycle).
  mx_cell_signal_emit(display, "s_in", f);
  mavix_cycle(0);
  EXPECT_EQ(2u, seen_.frames.size());
  EXPECT_TRUE(g_delays.empty());  // no relay: no delay sample
  mx_media_frame_unref(f);
}

TEST_F(DisplayRaw, DelaySamplesNeedACalibratedRelay) {
  relay(-0x4995FFD3);  // no offset known
  mx_cell* display = sink();
  mx_media_frame* f = frame(static_cast<uint64_t>(mx_time_now_ms()));
  mx_cell_signal_emit(display, "s_in", f);
  EXPECT_TRUE(g_delays.empty());
  // With an offset: delay = now - (offset + capture time).
  mx_vdict_set_int64(mx_cell_property_find(relay_, "clock-calibration")->value,
                     "recv-send-time-delta", -1000);
  mx_cell_signal_emit(display, "s_in", f);
  ASSERT_EQ(1u, g_delays.size());
  EXPECT_GE(g_delays[0], 1000u);
  EXPECT_LT(g_delays[0], 60000u);
  // A frame without capture time gives no sample.
  mx_media_frame* g = frame(0);
  mx_cell_signal_emit(display, "s_in", g);
  EXPECT_EQ(1u, g_delays.size());
  mavix_cycle(0);
  EXPECT_EQ(3u, seen_.frames.size());  // every frame still reached the host
  mx_media_frame_unref(f);
  mx_media_frame_unref(g);
}

// A view of the render device that takes every frame it is given.
class DrTakingView : public render::VideoViewTarget {
 public:
  DrTakingView() { render::view_table_add(this); }
  ~DrTakingView() override { render::view_table_remove(this); }
  int32_t updateFrame(mx_media_frame*) override { return -4; }
  int32_t updateLayers(mx_media_frame*) override { return -4; }
};

TEST_F(DisplayRaw, ARendererThatTakesTheFrameStopsTheEvent) {
  ASSERT_NE(nullptr, mx_cell_find("device.video-render"));
  DrTakingView view;
  Var bind(mx_variant_new_dict());
  mx_vdict_set_str(bind.v, "view-id", "remote-1");
  mx_vdict_set_ptr(bind.v, "view", &view);
  ASSERT_EQ(0, mavix_execute("device.video-render.s_bind_view", bind.v));
  mx_cell* display = sink();
  mx_media_frame* f = frame(0);
  f->source = strdup("remote-1");
  mx_cell_signal_emit(display, "s_in", f);
  mavix_cycle(0);
  EXPECT_TRUE(seen_.frames.empty());
  // A frame of a source without a view still reaches the host.
  mx_media_frame* g = frame(0);
  g->source = strdup("remote-2");
  mx_cell_signal_emit(display, "s_in", g);
  mavix_cycle(0);
  EXPECT_EQ(1u, seen_.frames.size());
  mx_media_frame_unref(f);
  mx_media_frame_unref(g);
}

}  // namespace
