#include "plugins/data_splitter/mx_data_splitter.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "base/mx_log.h"
#include "base/mx_signal.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_module.h"
#include "mavix/src/mavix_types.h"
#include "media/mx_channel.h"
#include "media/mx_media_frame.h"
#include "plugins/aux_msg/mx_aux_msg.h"

mx_variant_s* mx_data_splitter_cursor(mx_variant_s* capture) {
  mx_variant_s* out = mx_variant_new_dict();
  uint32_t n = mx_vdict_get_uint32(capture, "image-num", 0);
  mx_vdict_set_uint32(out, "inum", n);
  mx_vdict_set_uint32(out, "vw", mx_vdict_get_uint32(capture, "video-width", 0));
  mx_vdict_set_uint32(out, "vh", mx_vdict_get_uint32(capture, "video-height", 0));
  mx_variant_s* images = mx_vdict_peek(capture, "images");
  if (!images)
    return out;
  for (uint32_t i = 0; i < n; ++i) {
    mx_variant_s* img =
        i < mx_variant_array_size(images) ? mx_variant_array_peek(images, i) : nullptr;
    if (!img) {
      mx_variant_s* fresh = mx_variant_new_dict();
      mx_variant_array_append(images, fresh);
      mx_variant_release(fresh);
      img = mx_variant_array_peek(images, mx_variant_array_size(images) - 1);
    }
    mx_vdict_set_uint8(img, "bm", mx_vdict_get_uint8(img, "blend-mode", 0));
    mx_vdict_set_bool(img, "v", mx_vdict_get_bool(img, "visible", false));
    mx_vdict_set_double(img, "l", mx_vdict_get_double(img, "left", 0));
    mx_vdict_set_double(img, "t", mx_vdict_get_double(img, "top", 0));
    static const char* const kPairs[][2] = {
        {"width", "w"}, {"height", "h"}, {"container-width", "cw"}, {"container-height", "ch"}};
    for (const auto& pair : kPairs)
      mx_vdict_set_uint32(img, pair[1], mx_vdict_get_uint32(img, pair[0], 0));
  }
  mx_vdict_set(out, "imgs", images);
  return out;
}

namespace {

int32_t splitter_on_in(void* ctx, void* data) {
  auto* cell = static_cast<mx_cell*>(ctx);
  auto* frame = static_cast<mx_media_frame*>(data);
  if (!frame || !cell || !cell->priv || frame->type == 0 || !cell->s_out)
    return MX_EPARAM;
  if (frame->type == MX_FRAME_VIDEO) {
    int32_t rc = mx_cell_signal_emit(cell, "s_video_out", frame);
    if (rc != 0)
      MX_LOGE("data splitter failed to fire video frame to transport, error: %d", rc);
  } else if (frame->type == MX_FRAME_DATA) {
    mx_variant_s* v = mx_data_frame_get(frame);
    mx_variant_s* result = mx_vdict_contains(v, "image-num") ? mx_data_splitter_cursor(v)
                                                             : mx_variant_copy(nullptr, v);
    mx_variant_s* msg = mx_aux_msg_make("cursor", result);
    if (msg) {
      int32_t rc = mx_cell_signal_emit(cell, "s_data_out", msg);
      if (rc != 0)
        MX_LOGE("data splitter failed to fire cursor to aux msg cell, error: %d", rc);
    }
    mx_variant_release(msg);
    mx_variant_release(result);
  }
  return 0;
}

int32_t splitter_on_data_in(void* ctx, void* data) {
  auto* cell = static_cast<mx_cell*>(ctx);
  auto* dict = static_cast<mx_variant_s*>(data);
  mx_variant_s* payload = mx_vdict_get(dict, "data");
  if (!payload)
    return MX_EFAIL;
  mx_media_frame* frame = mx_data_frame_attach(payload);
  mx_variant_release(payload);
  if (!frame)
    return MX_EFAIL;
  uint64_t uin = mx_vdict_get_uint64(dict, "uin", 0);
  char name[64];
  if (uin)
    snprintf(name, sizeof name, "sub-video-in-%" PRIu64, uin);
  else
    snprintf(name, sizeof name, "sub-video-in-invalid-track-id");
  free(frame->source);
  frame->source = mx_strdup(name);
  int32_t rc = cell->s_out ? mx_signal_emit(cell->s_out, frame) : 0;
  mx_media_frame_unref(frame);
  return rc;
}

void* splitter_new(mx_cell* cell) {
  cell->flags |= MX_CELL_S_IN_LOCKED | MX_CELL_S_OUT_LOCKED;
  return cell;  // the private data is the cell itself
}

void splitter_destroy(mx_cell* cell) {
  if (!cell->priv)
    return;
  if (cell->s_in)
    mx_signal_disconnect(cell->s_in, splitter_on_in, cell);
  if (mx_signal* in = mx_cell_signal_get(cell, "s_data_in")) {
    mx_signal_disconnect(in, splitter_on_data_in, cell);
    if (mx_channel_remove_aux_msg_signal(cell->parent, "cursor", in) != 0)
      MX_LOGE("Failed to unregister aux message listener for cursor");
  }
  for (const char* name : {"s_video_out", "s_data_out"}) {
    if (mx_signal* s = mx_cell_signal_get(cell, name))
      mx_signal_disconnect_all(s);
  }
  cell->priv = nullptr;
}

int32_t splitter_setup(mx_cell* cell, mx_variant_s*) {
  if (!cell->priv || !cell->s_in)
    return MX_EPARAM;
  mx_signal_connect(cell->s_in, splitter_on_in, cell);
  mx_cell_signal_new_locked(cell, "s_video_out", nullptr);
  mx_cell_signal_new_locked(cell, "s_data_out", nullptr);
  mx_signal* in = mx_cell_signal_new_locked(cell, "s_data_in", nullptr);
  if (in)
    mx_signal_connect(in, splitter_on_data_in, cell);
  if (!in || mx_channel_add_aux_msg_signal(cell->parent, "cursor", in) != 0)
    MX_LOGE("Failed to register aux message listener for cursor");
  return 0;
}

int32_t splitter_start(mx_cell*) {
  return 0;
}

int32_t splitter_module_open() {
  return mx_cell_class_register(&mx_data_splitter_class);
}

void splitter_module_close() {}

mx_module g_splitter_module = {"mx data splitter module",
                               nullptr,
                               "mx data splitter module for mavix",
                               "",
                               0,
                               splitter_module_open,
                               splitter_module_close};

__attribute__((constructor)) void install_splitter_module() {
  mx_module_install(&g_splitter_module);
}

}  // namespace

const mx_cell_class mx_data_splitter_class = {"data-splitter", splitter_new,   splitter_destroy,
                                              splitter_setup,  splitter_start, nullptr,
                                              nullptr};
