#include "plugins/video_render/linux/root_view_gl.h"

#include "plugins/video_render/common/render_gl.h"

namespace render {

std::unique_ptr<RootView> CreateRootViewInWindow(const char* display,
                                                 uint32_t host_window,
                                                 int x,
                                                 int y,
                                                 int width,
                                                 int height) {
  std::unique_ptr<GLRootLayer> layer =
      GLRootLayer::Create(display, host_window, x, y, width, height);
  if (!layer)
    return nullptr;
  render_surface_s* surface = render_surface_create(layer.release());
  if (!surface)
    return nullptr;
  auto root = std::make_unique<RootView>(surface);
  root->layoutSubviews(static_cast<float>(width), static_cast<float>(height));
  return root;
}

}  // namespace render
