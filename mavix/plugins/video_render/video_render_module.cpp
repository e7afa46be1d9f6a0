#include "plugins/video_render/video_render_module.h"

#include <cstdlib>
#include <string>

#include "base/mx_list.h"
#include "base/mx_lock.h"
#include "base/mx_log.h"
#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_neighbours.h"
#include "device/mx_device.h"
#include "mavix/src/mavix_types.h"
#include "media/mx_media_frame.h"
#include "plugins/video_render/common/render_view_target.h"

namespace {

constexpr uint32_t kSupported = (1u << 0) | (1u << 1) | (1u << 6) | (1u << 8) | (1u << 9) |
                                (1u << 10) | (1u << 21) | (1u << 23) | (1u << 24) | (1u << 27);

constexpr uint32_t kRootMagic = 0x76723031;
constexpr uint32_t kViewMagic = 0x76723032;

struct RootCell {
  uint32_t magic = kRootMagic;
  mx_cell* cell = nullptr;
  mx_signal* bind = nullptr;
  mx_signal* unbind = nullptr;
  mx_lock* lock = nullptr;  // "render_update_lock", also the lock of "s_in"
};

struct ViewCell {
  uint32_t magic = kViewMagic;
  mx_cell* cell = nullptr;
  mx_signal* bind = nullptr;
  mx_signal* unbind = nullptr;
  void* view = nullptr;  // read through the live-view table only
};

// The class tables are copied when registered: cells are told apart by their data.
RootCell* render_root_of(mx_cell* cell) {
  auto* r = cell ? static_cast<RootCell*>(cell->priv) : nullptr;
  return r && r->magic == kRootMagic ? r : nullptr;
}

ViewCell* view_of(mx_cell* cell) {
  auto* v = cell ? static_cast<ViewCell*>(cell->priv) : nullptr;
  return v && v->magic == kViewMagic ? v : nullptr;
}

bool is_dict(const void* data) {
  return data && mx_variant_type(static_cast<const mx_variant_s*>(data)) == MX_VT_DICT;
}

// ---- driver ------------------------------------------------------------------------------

void* render_driver_new(mx_cell* cell) {
  return cell;
}

int32_t driver_cycle_start(mx_cell*) {
  if (mx_cell_find("device.video-render"))
    return 0;
  if (!mx_device_root_add_device)
    return MX_EFAIL;
  mx_variant_s* params = mx_variant_new_dict();
  mx_vdict_set_int32(params, "type", MX_DEV_VIDEO_RENDER);
  mx_cell* device = mx_device_root_add_device(nullptr, "video-render", "video-render.root", params);
  mx_variant_release(params);
  return device ? MX_OK : MX_EFAIL;
}

void driver_cycle_stop(mx_cell*) {}

// ---- the render device ---------------------------------------------------------------------

int32_t root_bind(void* context, void* data) {
  auto* cell = static_cast<mx_cell*>(context);
  RootCell* r = render_root_of(cell);
  if (!r || !is_dict(data))
    return MX_EINVAL;
  auto* dict = static_cast<mx_variant_s*>(data);
  const char* id = mx_vdict_get_str(dict, "view-id", nullptr);
  if (!id || !*id)
    return MX_EINVAL;
  mx_lock_lock(r->lock);
  if (mx_cell* child = mx_cell_find_child(cell, id)) {
    mx_cell_signal_emit(child, "s_bind", dict);
  } else {
    mx_cell* made = nullptr;
    mx_cell_create(cell, &made, "video-render.view", id, dict);
  }
  mx_lock_unlock(r->lock);
  return 0;
}

int32_t root_unbind(void* context, void* data) {
  auto* cell = static_cast<mx_cell*>(context);
  RootCell* r = render_root_of(cell);
  if (!r || !is_dict(data))
    return MX_EINVAL;
  auto* dict = static_cast<mx_variant_s*>(data);
  const char* id = mx_vdict_get_str(dict, "view-id", "");
  mx_lock_lock(r->lock);
  mx_cell* child = mx_cell_find_child(cell, id);
  if (!child || mx_cell_signal_emit(child, "s_unbind", dict) != 0)
    MX_LOGE("render.view.root.unbind.cell.%p.child.%s.not.found", static_cast<void*>(cell), id);
  else
    mx_cell_destroy_child(cell, child);
  mx_lock_unlock(r->lock);
  return 0;
}

// Runs under "render_update_lock" (the lock of "s_in").
int32_t root_route(void* context, void* data) {
  auto* cell = static_cast<mx_cell*>(context);
  auto* frame = static_cast<mx_media_frame*>(data);
  if (!frame)
    return MX_EINVAL;
  int32_t rc = 0;
  bool routable = frame->type == MX_FRAME_DATA ||
                  (frame->type == MX_FRAME_VIDEO &&
                   mx_video_render_format_supported(frame->format.video.format));
  if (routable) {
    const char* source = frame->source ? frame->source : "";
    if (mx_cell* child = mx_cell_find_child(cell, source))
      rc = mx_cell_signal_emit(child, "s_in", frame);
    else
      MX_LOGD("render.root.child.not.found.%s", source);
  }
  if (cell->s_out)
    mx_signal_emit(cell->s_out, frame);
  return rc;
}

void* render_root_new(mx_cell* cell) {
  auto* r = new RootCell();
  r->cell = cell;
  cell->flags |= MX_CELL_S_OUT;
  return r;
}

int32_t render_root_setup(mx_cell* cell, mx_variant_s*) {
  RootCell* r = render_root_of(cell);
  if (!r)
    return MX_EFAIL;
  r->lock = mx_lock_new("render_update_lock");
  if (!r->lock)
    return MX_ENOMEM;
  r->bind = mx_cell_signal_bind_ctx(cell, "s_bind_view", root_bind, cell);
  r->unbind = mx_cell_signal_bind_ctx(cell, "s_unbind_view", root_unbind, cell);
  mx_signal* in = mx_cell_signal_new_locked(cell, "s_in", r->lock);
  if (!r->bind || !r->unbind || !in)
    return MX_ENOMEM;
  mx_signal_block(in, false);
  mx_signal_connect(in, root_route, cell);
  return 0;
}

void render_root_destroy(mx_cell* cell) {
  RootCell* r = render_root_of(cell);
  if (!r)
    return;
  for (const char* name : {"s_bind_view", "s_unbind_view", "s_in"}) {
    if (mx_signal* s = mx_cell_signal_get(cell, name))
      mx_signal_disconnect_all(s);
  }
  // The signal that uses the lock goes before it.
  if (mx_signal* in = mx_cell_signal_get(cell, "s_in"))
    mx_cell_signal_remove(cell, in);
  mx_lock_free(r->lock);
  r->magic = 0;
  delete r;
  cell->priv = nullptr;
}

// ---- view cells --------------------------------------------------------------------------

int32_t view_attach(void* context, void* data) {
  auto* cell = static_cast<mx_cell*>(context);
  ViewCell* v = view_of(cell);
  if (!v || !is_dict(data))
    return MX_EPARAM;
  void* target = mx_vdict_get_ptr(static_cast<mx_variant_s*>(data), "view", nullptr);
  MX_LOGD("render.view.bind.cell.%p.current.%p.target.%p", static_cast<void*>(cell), v->view,
          target);
  v->view = target;
  return 0;
}

int32_t view_detach(void* context, void* data) {
  auto* cell = static_cast<mx_cell*>(context);
  ViewCell* v = view_of(cell);
  if (!v || !is_dict(data))
    return MX_EPARAM;
  MX_LOGD("render.view.unbind.cell.%p.current.%p", static_cast<void*>(cell), v->view);
  // A view unbinds from its teardown, when it has left the live table already.
  return render::view_table_alive(v->view) ? -1 : 0;
}

int32_t view_frame(void* context, void* data) {
  auto* cell = static_cast<mx_cell*>(context);
  ViewCell* v = view_of(cell);
  auto* frame = static_cast<mx_media_frame*>(data);
  if (!v || !frame)
    return MX_EINVAL;
  if (!v->view)
    return 0;
  if (frame->type == MX_FRAME_DATA)
    return render::view_table_update_layers(v->view, frame, 0);
  if (frame->type == MX_FRAME_VIDEO && mx_video_render_format_supported(frame->format.video.format))
    return render::view_table_update_frame(v->view, frame, 0);
  return MX_EINVAL;
}

void* view_new(mx_cell* cell) {
  auto* v = new ViewCell();
  v->cell = cell;
  cell->flags |= MX_CELL_S_IN;
  return v;
}

int32_t view_setup(mx_cell* cell, mx_variant_s* params) {
  ViewCell* v = view_of(cell);
  if (!v)
    return MX_EFAIL;
  v->bind = mx_cell_signal_bind_ctx(cell, "s_bind", view_attach, cell);
  v->unbind = mx_cell_signal_bind_ctx(cell, "s_unbind", view_detach, cell);
  mx_signal* in = mx_cell_signal_get(cell, "s_in");
  if (!v->bind || !v->unbind || !in)
    return MX_ENOMEM;
  mx_signal_block(in, false);
  mx_signal_connect(in, view_frame, cell);
  view_attach(cell, params);
  MX_LOGD("render.view.update.0x%p", static_cast<void*>(cell));
  return 0;
}

int32_t view_cycle_start(mx_cell*) {
  return 0;
}

void view_cycle_stop(mx_cell*) {}

void view_destroy(mx_cell* cell) {
  ViewCell* v = view_of(cell);
  if (!v)
    return;
  mx_cell_signal_unbind(cell, "s_bind", view_attach, cell);
  mx_cell_signal_unbind(cell, "s_unbind", view_detach, cell);
  if (mx_signal* in = mx_cell_signal_get(cell, "s_in"))
    mx_signal_disconnect(in, view_frame, cell);
  v->view = nullptr;
  MX_LOGD("render.view.free.0x%p", static_cast<void*>(cell));
  v->magic = 0;
  delete v;
  cell->priv = nullptr;
}

int32_t render_module_open() {
  mx_cell_class_register(&mx_video_render_view_class);
  mx_cell_class_register(&mx_video_render_root_class);
  mx_cell_class_register(&mx_video_render_driver_class);
  mx_cell* driver = mx_cell_find("driver");
  mx_cell* cell = nullptr;
  int32_t rc = mx_cell_create(driver, &cell, "driver.video_render", "video_render", nullptr);
  if (rc != 0)
    MX_LOGE("create video_render driver failed %d", rc);
  return rc;
}

__attribute__((constructor)) void install_video_render() {
  mx_module_install(&mx_video_render_module);
}

}  // namespace

bool mx_video_render_format_supported(int32_t format) {
  return format >= 0 && format <= 27 && (kSupported >> format) & 1u;
}

const mx_cell_class mx_video_render_driver_class = {
    "driver.video_render", render_driver_new, nullptr,          nullptr,
    driver_cycle_start,    nullptr,           driver_cycle_stop};
const mx_cell_class mx_video_render_root_class = {"video-render.root",
                                                  render_root_new,
                                                  render_root_destroy,
                                                  render_root_setup,
                                                  nullptr,
                                                  nullptr,
                                                  nullptr};
const mx_cell_class mx_video_render_view_class = {
    "video-render.view", view_new, view_destroy,   view_setup,
    view_cycle_start,    nullptr,  view_cycle_stop};

mx_module mx_video_render_module = {
    "video-render module", nullptr, "video-render module for mavix", "media engine team", 0,
    render_module_open,    nullptr};
