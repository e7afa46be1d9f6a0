// A root view drawn with OpenGL in an X11 child window of a window the host names.
#pragma once

#include <cstdint>
#include <memory>

#include "plugins/video_render/linux/root_view.h"

namespace render {

// Null when no OpenGL surface can be made there (no display, EGL or context).
std::unique_ptr<RootView> CreateRootViewInWindow(const char* display,
                                                 uint32_t host_window,
                                                 int x,
                                                 int y,
                                                 int width,
                                                 int height);

}  // namespace render
