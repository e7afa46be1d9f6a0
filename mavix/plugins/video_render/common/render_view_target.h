// What the render device's view cells see of a platform view: the two calls frames arrive on,
// and a table of live views that stands for weak references (a view leaves it first thing when
// it goes, so a view on its way out is skipped, never called).
#pragma once

#include <cstdint>

struct mx_media_frame;

namespace render {

class VideoViewTarget {
 public:
  virtual ~VideoViewTarget() = default;
  // -4 when taken, -3 for a frame of the wrong kind (or a layer that refused its data).
  virtual int32_t updateFrame(mx_media_frame* frame) = 0;
  virtual int32_t updateLayers(mx_media_frame* frame) = 0;
};

void view_table_add(VideoViewTarget* view);
void view_table_remove(VideoViewTarget* view);  // waits for a call into the view to end
bool view_table_alive(const void* view);

// Calls into the view while it is alive (the table stays locked meanwhile); `missing` when it
// is not.
int32_t view_table_update_frame(void* view, mx_media_frame* frame, int32_t missing);
int32_t view_table_update_layers(void* view, mx_media_frame* frame, int32_t missing);

}  // namespace render
