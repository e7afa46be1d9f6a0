#include "plugins/screen_capture/screen_capture.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/mx_lock.h"
#include "base/mx_log.h"
#include "base/mx_mutex.h"
#include "base/mx_property.h"
#include "base/mx_string.h"
#include "base/mx_thread.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "core/mx_front.h"
#include "device/mx_device.h"
#include "mavix/src/mavix_types.h"
#include "media/mx_media_frame.h"
#include "platform/display/monitor_id.h"
#include "platform/displaystream/display_stream.h"
#include "platform/displaystream/x11_desktop.h"
#include "platform/pixelbuffer/pixel_buffer.h"
#include "plugins/screen_capture/screen_capture_config.h"
#include "plugins/screen_capture/screen_cursor.h"

namespace {

namespace ds = platform::displaystream;
namespace pb = platform::pixelbuffer;

constexpr int kMaxDisplays = 32;
constexpr int64_t kStopWaitMs = 3000;
constexpr const char* kWindowCapture = "window-capture";

// What the open operation makes and close releases.
struct CaptureState {
  mx_mutex* scr = nullptr;  // "scr-mtx": last frame size, window id, the stream's stop
  mx_mutex* cur = nullptr;  // "cur-mtx": wakes the cursor thread
  bool is_window = false;
  uint32_t display_id = 0;
  mx_thread* win_cap = nullptr;
  std::unique_ptr<ds::DisplayStream> stream;
  bool running = false;
  std::atomic<bool> stream_stopped{false};
  std::atomic<bool> stopping{false};
  // What the stream was made with, to tell changes apart.
  int32_t stream_format = -1;
  mx_size stream_size{0, 0};
  uint32_t stream_fps = 0;
  bool stream_cursor = false;
  mx_screen_cursor::Sampler sampler;
  int32_t last_w = 0, last_h = 0;  // under scr
  bool cursor_running = false;
};

struct ScreenCapture {
  mx_screen_capture_config config;  // under the device lock
  std::atomic<bool> restart_pending{false};
  mx_media_frame_pool* cursor_pool = nullptr;
  CaptureState* state = nullptr;
};

ScreenCapture* sub_of(mx_cell* cell) {
  mx_device* d = mx_device_of(cell);
  return d ? static_cast<ScreenCapture*>(d->sub) : nullptr;
}

// Devices that want a restart when their display changes mode (display number -> cell).
std::mutex g_reconfig_mutex;
std::vector<std::pair<uint32_t, mx_cell*>> g_reconfig;

void reconfig_register(uint32_t display, mx_cell* cell) {
  std::lock_guard<std::mutex> lock(g_reconfig_mutex);
  g_reconfig.emplace_back(display, cell);
}

void reconfig_unregister(mx_cell* cell) {
  std::lock_guard<std::mutex> lock(g_reconfig_mutex);
  g_reconfig.erase(std::remove_if(g_reconfig.begin(), g_reconfig.end(),
                                  [cell](const auto& e) { return e.second == cell; }),
                   g_reconfig.end());
}

void display_mode_changed(uint32_t display) {
  std::lock_guard<std::mutex> lock(g_reconfig_mutex);
  for (const auto& [id, cell] : g_reconfig) {
    if (id != display)
      continue;
    MX_LOGI("[CAPTURE] restart display stream");
    if (ScreenCapture* s = sub_of(cell))
      s->restart_pending = true;
    mx_core_cell_notify(cell);
  }
}

mx_variant_s* display_descriptor(uint32_t id) {
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_str(d, "name", platform::display::DisplayName(id).c_str());
  mx_vdict_set_str(d, "id", std::to_string(id).c_str());
  return d;
}

// ---- the display stream ----------------------------------------------------------------

void on_stream_frame(mx_cell* cell, CaptureState* st, ds::FrameStatus status, pb::PixelBuffer* b) {
  if (status == ds::FrameStatus::kStopped) {
    st->stream_stopped = true;
    mx_mutex_signal(st->scr, false);
    return;
  }
  mx_media_frame* frame = mx_video_frame_from_pixel_buffer(b);
  if (!frame)
    return;
  mx_screen_capture_emit(cell, frame, false);
  if (st->cursor_running) {
    mx_mutex_lock(st->scr);
    st->last_w = frame->format.video.width;
    st->last_h = frame->format.video.height;
    mx_mutex_unlock(st->scr);
  }
  mx_media_frame_unref(frame);
}

int32_t create_stream(mx_cell* cell, ScreenCapture* s, CaptureState* st) {
  mx_device* d = mx_device_of(cell);
  mx_lock_lock(d->lock);
  mx_screen_capture_config c = s->config;
  mx_lock_unlock(d->lock);
  std::vector<platform::display::Monitor> monitors = platform::display::ListMonitors();
  const platform::display::Monitor* chosen = nullptr;
  for (const auto& m : monitors) {
    if (m.id == st->display_id)
      chosen = &m;
  }
  std::optional<platform::display::Monitor> main_display =
      platform::display::PrimaryMonitor(monitors);
  if (!chosen && main_display)
    chosen = &*main_display;
  mx_size capture{0, 0};
  ds::StreamOptions o;
  if (chosen) {
    capture = {static_cast<int32_t>(chosen->width), static_cast<int32_t>(chosen->height)};
    o.monitor_id = chosen->id;
  }
  mx_size out = mx_screen_capture_stream_size(capture, c.size);
  o.width = out.width;
  o.height = out.height;
  o.pixel_format = mx_screen_capture_stream_format(c.format);
  o.minimum_frame_time = c.fps ? 1.0 / c.fps : 0.0;
  o.show_cursor = c.composite_cursor;
  st->stream_stopped = false;
  st->stream = ds::DisplayStream::Create(o, [cell, st](ds::FrameStatus status, pb::PixelBuffer* b) {
    on_stream_frame(cell, st, status, b);
  });
  if (!st->stream) {
    MX_LOGE("display stream create error, id:%u w:%u h:%u", o.monitor_id,
            static_cast<uint32_t>(out.width), static_cast<uint32_t>(out.height));
    return MX_EFAIL;
  }
  st->stream_format = c.format;
  st->stream_size = c.size;
  st->stream_fps = c.fps;
  st->stream_cursor = c.composite_cursor;
  return 0;
}

// Stops the stream and waits for its stopped notice; -131 when it does not come.
int32_t stop_stream(CaptureState* st) {
  if (!st->stream)
    return 0;
  int32_t rc = 0;
  if (st->stream->Stop() == 0) {
    while (!st->stream_stopped) {
      if (mx_mutex_wait(st->scr, kStopWaitMs, false) != 0 && !st->stream_stopped) {
        rc = MX_ECAPTURE_STOP;
        break;
      }
    }
  }
  st->stream.reset();
  return rc;
}

// ---- window capture ----------------------------------------------------------------------

// In the window manager's list and still there (a list that nobody updates keeps dead ids).
bool window_listed(ds::Desktop* desk, uint32_t window) {
  std::vector<uint32_t> list = desk->ClientList();
  ds::Rect bounds;
  return std::find(list.begin(), list.end(), window) != list.end() &&
         desk->WindowBounds(window, &bounds);
}

void win_cap_proc(mx_thread* thread, void* user) {
  auto* cell = static_cast<mx_cell*>(user);
  mx_device* d = mx_device_of(cell);
  ScreenCapture* s = sub_of(cell);
  CaptureState* st = s->state;
  std::unique_ptr<ds::Desktop> desk = ds::Desktop::Open();
  int64_t timeout = 0;
  bool stop_asked = false;
  for (;;) {
    int rc = mx_mutex_wait(st->scr, timeout, false);
    if (rc == -1) {
      MX_LOGE("[CAPTURE] cursor_capture_proc wait error");
      return;
    }
    if (mx_thread_should_stop(thread) || st->stopping)
      return;
    int64_t begin = mx_time_now_ms();
    mx_lock_lock(d->lock);
    uint32_t window = s->config.window_id;
    uint32_t fps = s->config.fps;
    mx_lock_unlock(d->lock);
    if (!desk || !window_listed(desk.get(), window)) {
      if (!stop_asked)
        mx_device_request_stop(cell);
      stop_asked = true;
    } else {
      ds::WindowImage image;
      if (desk->Snapshot(window, &image)) {
        mx_media_frame* f = mx_video_frame_wrap_packed(image.width, image.height,
                                                       image.bytes_per_row, image.bytes.data());
        if (f) {
          // Format 0: B, G, R, X bytes, as the server gives them and the engine's converters
          // read that format.
          mx_screen_capture_emit(cell, f, true);
          mx_media_frame_unref(f);
          mx_mutex_lock(st->scr);
          st->last_w = image.width;
          st->last_h = image.height;
          mx_mutex_unlock(st->scr);
        }
      }
    }
    int64_t spent = mx_time_now_ms() - begin;
    timeout = fps ? std::max<int64_t>(1, 1000 / fps - spent) : 1;
  }
}

// ---- the cursor thread -------------------------------------------------------------------

class DesktopCursorSource : public mx_screen_cursor::Source {
 public:
  explicit DesktopCursorSource(ds::Desktop* desk) : desk_(desk) {}
  bool cursor(ds::CursorImage* out) override { return desk_->Cursor(out); }
  bool pointer(int* x, int* y) override { return desk_->Pointer(x, y); }
  bool window_bounds(uint32_t w, ds::Rect* out) override { return desk_->WindowBounds(w, out); }

 private:
  ds::Desktop* desk_;
};

ds::Rect display_bounds(ds::Desktop* desk, uint32_t id) {
  std::vector<platform::display::Monitor> monitors = desk->Monitors();
  for (const auto& m : monitors) {
    if (m.id == id)
      return {m.x, m.y, static_cast<int>(m.width), static_cast<int>(m.height)};
  }
  if (auto p = platform::display::PrimaryMonitor(monitors))
    return {p->x, p->y, static_cast<int>(p->width), static_cast<int>(p->height)};
  ds::Rect r;
  desk->ScreenSize(&r.width, &r.height);
  return r;
}

void emit_cursor(mx_cell* cell,
                 ScreenCapture* s,
                 const mx_screen_cursor::Frame& f,
                 int32_t vw,
                 int32_t vh) {
  if (!s->cursor_pool)
    s->cursor_pool = mx_data_frame_pool_new(3, 0);
  mx_media_frame* frame = s->cursor_pool ? mx_media_frame_pool_get(s->cursor_pool) : nullptr;
  if (!frame)
    return;
  mx_screen_cursor::fill_data_frame(frame, f, vw, vh);
  mx_cell_signal_emit(cell, "s_out", frame);
  mx_media_frame_unref(frame);
}

void cursor_proc(mx_thread* thread, void* user) {
  auto* cell = static_cast<mx_cell*>(user);
  mx_device* d = mx_device_of(cell);
  ScreenCapture* s = sub_of(cell);
  CaptureState* st = s ? s->state : nullptr;
  if (!st)
    return;
  std::unique_ptr<ds::Desktop> desk = ds::Desktop::Open();
  if (!desk)
    return;
  DesktopCursorSource source(desk.get());
  ds::Rect bounds = display_bounds(desk.get(), st->display_id);
  int64_t bounds_at = mx_time_now_ms();
  int64_t timeout = 0;
  for (;;) {
    int rc = mx_mutex_wait(st->cur, timeout, false);
    if (rc == -1) {
      MX_LOGE("[CAPTURE] cursor_capture_proc wait error");
      return;
    }
    if (mx_thread_should_stop(thread) || st->stopping)
      return;
    int64_t now = mx_time_now_ms();
    mx_screen_cursor::Inputs in;
    mx_lock_lock(d->lock);
    in.composite_cursor = s->config.composite_cursor;
    in.left = s->config.left;
    in.top = s->config.top;
    in.right = s->config.right;
    in.bottom = s->config.bottom;
    in.window_id = st->is_window ? s->config.window_id : 0;
    mx_lock_unlock(d->lock);
    mx_mutex_lock(st->scr);
    in.frame_width = st->last_w;
    in.frame_height = st->last_h;
    mx_mutex_unlock(st->scr);
    if (now - bounds_at > mx_screen_cursor::kRefreshMs) {
      bounds = display_bounds(desk.get(), st->display_id);
      bounds_at = now;
    }
    in.display = bounds;
    mx_screen_cursor::Frame f;
    if (st->sampler.round(now, source, in, &f))
      emit_cursor(cell, s, f, in.frame_width, in.frame_height);
    int64_t spent = mx_time_now_ms() - now;
    timeout = std::max<int64_t>(1, mx_screen_cursor::kTickMs - spent);
  }
}

// ---- device operations -------------------------------------------------------------------

void release_state(CaptureState* st) {
  if (!st)
    return;
  st->stream.reset();
  if (st->win_cap) {
    mx_thread_join(st->win_cap);
    mx_thread_free(st->win_cap);
  }
  mx_mutex_free(st->scr);
  mx_mutex_free(st->cur);
  delete st;
}

void op_open(mx_cell* cell) {
  ScreenCapture* s = sub_of(cell);
  mx_device* d = mx_device_of(cell);
  if (!s || s->state)
    return;
  auto* st = new CaptureState();
  st->scr = mx_mutex_new("scr-mtx");
  st->cur = mx_mutex_new("cur-mtx");
  st->is_window = mx_str_equal(d->id, kWindowCapture);
  if (st->is_window)
    st->win_cap = mx_thread_new("win-cap", cell);
  else
    st->display_id = static_cast<uint32_t>(strtoul(d->id ? d->id : "0", nullptr, 10));
  if (!st->scr || !st->cur || (st->is_window && !st->win_cap)) {
    release_state(st);
    MX_LOGE("[CAPTURE] open failed: %d", -113);
    return;
  }
  s->state = st;
  if (!st->is_window)
    reconfig_register(st->display_id, cell);
}

void op_close(mx_cell* cell) {
  ScreenCapture* s = sub_of(cell);
  if (!s || !s->state)
    return;
  reconfig_unregister(cell);
  release_state(s->state);
  s->state = nullptr;
}

int32_t op_start(mx_cell* cell) {
  ScreenCapture* s = sub_of(cell);
  mx_device* d = mx_device_of(cell);
  CaptureState* st = s ? s->state : nullptr;
  if (!st)
    return MX_ENOCAPTURE;
  st->sampler.reset();
  st->stopping = false;
  mx_mutex_lock(st->scr);
  st->last_w = st->last_h = 0;
  mx_mutex_unlock(st->scr);
  st->cursor_running = (d->flags & MX_DEV_WORKER) != 0;
  if (!st->is_window) {
    if (create_stream(cell, s, st) != 0)
      return MX_ENOCAPTURE;
    if (st->stream->Start() != 0) {
      st->stream.reset();
      return MX_ENOCAPTURE;
    }
    st->running = true;
    return 0;
  }
  mx_lock_lock(d->lock);
  uint32_t window = s->config.window_id;
  mx_lock_unlock(d->lock);
  if (window != 0 && mx_thread_start(st->win_cap, win_cap_proc) == 0)
    return 0;
  return MX_ENOCAPTURE;
}

int32_t op_stop(mx_cell* cell) {
  ScreenCapture* s = sub_of(cell);
  CaptureState* st = s ? s->state : nullptr;
  if (!st)
    return 0;
  st->stopping = true;
  mx_mutex_signal(st->cur, false);
  if (st->is_window) {
    mx_mutex_signal(st->scr, false);
    mx_thread_join(st->win_cap);
  }
  st->running = false;
  int32_t rc = stop_stream(st);
  if (s->cursor_pool) {
    mx_media_frame_pool_release(s->cursor_pool);
    s->cursor_pool = nullptr;
  }
  return rc;
}

int32_t op_pause(mx_cell*, mx_variant_s*) {
  return MX_ENOTSUP;
}

int32_t op_config(mx_cell* cell, mx_variant_s* dict) {
  ScreenCapture* s = sub_of(cell);
  mx_device* d = mx_device_of(cell);
  CaptureState* st = s ? s->state : nullptr;
  if (!st || mx_variant_type(dict) != MX_VT_DICT)
    return MX_EINVAL;
  mx_lock_lock(d->lock);
  uint32_t changed = mx_screen_capture_parse(&s->config, dict);
  mx_lock_unlock(d->lock);
  if (st->is_window)
    return 0;
  bool restart = mx_vdict_get_bool(dict, "restart", false);
  bool relevant =
      changed & (MX_SCREEN_CHANGED_FORMAT | MX_SCREEN_CHANGED_SIZE | MX_SCREEN_CHANGED_RECT |
                 MX_SCREEN_CHANGED_FPS | MX_SCREEN_CHANGED_CURSOR);
  if (!(relevant || restart) || !st->running)
    return 0;
  int32_t rc = stop_stream(st);
  if (rc != 0) {
    st->running = false;
    return rc;
  }
  if (create_stream(cell, s, st) != 0 || st->stream->Start() != 0) {
    st->stream.reset();
    st->running = false;
    return MX_EFAIL;
  }
  return 0;
}

const mx_device_ops kScreenOps = {op_open,  op_close,  op_start,   op_stop,
                                  op_pause, op_config, cursor_proc};

// ---- the device class ------------------------------------------------------------------

void* device_new(mx_cell* cell) {
  mx_device* d = mx_device_alloc(cell);
  if (!d)
    return nullptr;
  d->sub = new ScreenCapture();
  return d;
}

void device_destroy(mx_cell* cell) {
  ScreenCapture* s = sub_of(cell);
  mx_device_destroy(cell);  // stops and closes what still runs
  if (s) {
    mx_media_frame_pool_release(s->cursor_pool);
    delete s->state;
    delete s;
  }
}

int32_t device_setup(mx_cell* cell, mx_variant_s* params) {
  mx_device* d = mx_device_of(cell);
  if (!d)
    return MX_EFAIL;
  d->cls = MX_DEV_SCREEN_CAPTURE;
  d->managed = 1;
  d->flags |= MX_DEV_WORKER;
  d->render = mx_cell_find("device.video-render");
  d->ops = &kScreenOps;
  return mx_device_setup(cell, params);
}

int32_t device_cycle_start(mx_cell* cell) {
  mx_variant_s* pref = mx_cast_get_property("preference.screen-capture");
  mx_property* p = mx_cell_property_find(cell, "setting");
  if (p && mx_variant_type(pref) == MX_VT_DICT) {
    mx_variant_s* setting = mx_property_peek(p);
    if (mx_variant_type(setting) == MX_VT_DICT)
      mx_variant_copy(setting, pref);
    mx_variant_release(setting);
  }
  mx_variant_release(pref);
  return mx_device_cycle_start(cell);
}

void device_cycle_once(mx_cell* cell) {
  ScreenCapture* s = sub_of(cell);
  if (s && s->restart_pending.exchange(false)) {
    mx_variant_s* dict = mx_variant_new_dict();
    mx_vdict_set_bool(dict, "restart", true);
    mx_device_config(cell, dict);
    mx_variant_release(dict);
  }
  mx_device_cycle_once(cell);
}

// ---- the manager ---------------------------------------------------------------------------

struct ManagerState {
  std::unique_ptr<ds::MonitorWatcher> watcher;
};

ManagerState* manager_state(mx_cell* cell) {
  auto* m = static_cast<mx_device_manager*>(cell->priv);
  return m ? static_cast<ManagerState*>(m->sub) : nullptr;
}

void manager_start(mx_cell* cell) {
  ManagerState* ms = manager_state(cell);
  if (!ms)
    return;
  ds::MonitorWatcher::Callbacks cb;
  cb.added = [cell](const platform::display::Monitor& m) {
    mx_variant_s* desc = display_descriptor(m.id);
    mx_device_manager_device_added(cell, desc);
    mx_variant_release(desc);
  };
  cb.removed = [cell](uint32_t id) {
    mx_device_manager_device_removed(cell, std::to_string(id).c_str());
  };
  cb.changed = [](const platform::display::Monitor& m) {
    MX_LOGI("display reconfiguration, id:%d flags:%d", static_cast<int>(m.id), 0);
    display_mode_changed(m.id);
  };
  ms->watcher = ds::MonitorWatcher::Start(nullptr, std::move(cb));
}

void manager_stop(mx_cell* cell) {
  if (ManagerState* ms = manager_state(cell))
    ms->watcher.reset();
}

mx_variant_s* manager_enumerate(mx_cell*) {
  mx_variant_s* list = mx_variant_new_array();
  if (!list)
    return nullptr;
  std::vector<platform::display::Monitor> monitors = platform::display::ListMonitors();
  int n = 0;
  for (const auto& m : monitors) {
    if (n++ >= kMaxDisplays)
      break;
    mx_variant_s* desc = display_descriptor(m.id);
    mx_variant_array_append(list, desc);
    mx_variant_release(desc);
  }
  mx_variant_s* win = mx_variant_new_dict();
  mx_vdict_set_str(win, "name", kWindowCapture);
  mx_vdict_set_str(win, "id", kWindowCapture);
  mx_variant_array_append(list, win);
  mx_variant_release(win);
  return list;
}

const mx_device_manager_ops kManagerOps = {manager_start, manager_stop, manager_enumerate};

void* manager_new(mx_cell* cell) {
  mx_device_manager* m = mx_device_manager_alloc(cell);
  if (m)
    m->sub = new ManagerState();
  return m;
}

void manager_destroy(mx_cell* cell) {
  ManagerState* ms = manager_state(cell);
  if (ms)
    ms->watcher.reset();
  mx_device_manager_destroy(cell);
  delete ms;
}

int32_t manager_setup(mx_cell* cell, mx_variant_s* params) {
  auto* m = static_cast<mx_device_manager*>(cell->priv);
  if (!m)
    return MX_EFAIL;
  m->default_class = MX_DEV_SCREEN_CAPTURE;
  m->default_cell_class = "device.screen-capture";
  m->report_loader = 1;
  m->ops = &kManagerOps;
  return mx_device_manager_setup(cell, params);
}

int32_t module_open() {
  mx_cell_class_register(&mx_screen_capture_manager_class);
  mx_cell_class_register(&mx_screen_capture_device_class);
  mx_cell* managers = mx_cell_find("device-manager");
  if (!managers)
    return MX_EFAIL;
  mx_cell* cell = nullptr;
  int32_t rc = mx_cell_create(managers, &cell, "device-manager.screen-capture",
                              mx_device_class_name(MX_DEV_SCREEN_CAPTURE), nullptr);
  if (rc != 0)
    MX_LOGE("create screen-capture manager failed %d", rc);
  return rc;
}

__attribute__((constructor)) void install_screen_capture() {
  mx_module_install(&mx_screen_capture_module);
}

}  // namespace

int32_t mx_screen_capture_emit(mx_cell* cell, mx_media_frame* frame, bool copy) {
  mx_device* d = mx_device_of(cell);
  ScreenCapture* s = sub_of(cell);
  if (!d || !s || !frame)
    return MX_EFAIL;
  mx_lock_lock(d->lock);
  int32_t format = s->config.format;
  int32_t width = s->config.size.width;
  int32_t height = s->config.size.height;
  mx_lock_unlock(d->lock);
  if (width <= 0 || height <= 0) {
    width = frame->format.video.width;
    height = frame->format.video.height;
  }
  mx_media_frame* out = mx_device_media_adapt(cell, frame, format, width, height, 2, copy, false);
  if (!out)
    return MX_EFAIL;
  out->source_type = 2;
  out->capture_time = static_cast<uint64_t>(mx_time_now_ms());
  int32_t rc = mx_cell_signal_emit(cell, "s_out", out);
  mx_media_frame_unref(out);
  return rc;
}

const mx_cell_class mx_screen_capture_manager_class = {"device-manager.screen-capture",
                                                       manager_new,
                                                       manager_destroy,
                                                       manager_setup,
                                                       mx_device_manager_cycle_start,
                                                       mx_device_manager_cycle_once,
                                                       mx_device_manager_cycle_stop};

const mx_cell_class mx_screen_capture_device_class = {
    "device.screen-capture", device_new,        device_destroy,      device_setup,
    device_cycle_start,      device_cycle_once, mx_device_cycle_stop};

mx_module mx_screen_capture_module = {"screen-capture module",
                                      nullptr,
                                      "screen-capture module for mavix",
                                      "media engine team",
                                      0,
                                      module_open,
                                      nullptr};
