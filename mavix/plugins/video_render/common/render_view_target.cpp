#include "plugins/video_render/common/render_view_target.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace render {
namespace {

std::recursive_mutex& table_mutex() {
  static std::recursive_mutex m;
  return m;
}
std::vector<VideoViewTarget*>& table() {
  static std::vector<VideoViewTarget*> t;
  return t;
}

VideoViewTarget* find(const void* view) {
  for (VideoViewTarget* v : table()) {
    if (v == view)
      return v;
  }
  return nullptr;
}

}  // namespace

void view_table_add(VideoViewTarget* view) {
  std::lock_guard<std::recursive_mutex> lock(table_mutex());
  if (!find(view))
    table().push_back(view);
}

void view_table_remove(VideoViewTarget* view) {
  std::lock_guard<std::recursive_mutex> lock(table_mutex());
  auto& t = table();
  t.erase(std::remove(t.begin(), t.end(), view), t.end());
}

bool view_table_alive(const void* view) {
  std::lock_guard<std::recursive_mutex> lock(table_mutex());
  return view && find(view) != nullptr;
}

int32_t view_table_update_frame(void* view, mx_media_frame* frame, int32_t missing) {
  std::lock_guard<std::recursive_mutex> lock(table_mutex());
  VideoViewTarget* v = find(view);
  return v ? v->updateFrame(frame) : missing;
}

int32_t view_table_update_layers(void* view, mx_media_frame* frame, int32_t missing) {
  std::lock_guard<std::recursive_mutex> lock(table_mutex());
  VideoViewTarget* v = find(view);
  return v ? v->updateLayers(frame) : missing;
}

}  // namespace render
