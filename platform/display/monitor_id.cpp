#include "platform/display/monitor_id.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace platform::display {
namespace {

template <typename T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

std::string AtomName(xcb_connection_t* c, xcb_atom_t atom) {
  Reply<xcb_get_atom_name_reply_t> reply(
      xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
  if (!reply)
    return std::string();
  return std::string(xcb_get_atom_name_name(reply.get()),
                     static_cast<size_t>(xcb_get_atom_name_name_length(reply.get())));
}

xcb_screen_t* ScreenOf(xcb_connection_t* c, int screen) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; it.rem; ++i, xcb_screen_next(&it)) {
    if (i == screen)
      return it.data;
  }
  return nullptr;
}

}  // namespace

uint32_t MonitorId(const xcb_randr_monitor_info_t& info) {
  return info.name;
}

std::string DisplayName(uint32_t id) {
  return "DISPLAY_" + std::to_string(id);
}

std::vector<Monitor> ListMonitors(xcb_connection_t* c, int screen) {
  std::vector<Monitor> out;
  xcb_screen_t* s = c ? ScreenOf(c, screen) : nullptr;
  if (!s)
    return out;
  Reply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
      c, xcb_randr_query_version(c, XCB_RANDR_MAJOR_VERSION, XCB_RANDR_MINOR_VERSION), nullptr));
  if (!version || version->major_version < 1 ||
      (version->major_version == 1 && version->minor_version < 5))
    return out;
  Reply<xcb_randr_get_monitors_reply_t> reply(
      xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, s->root, 1), nullptr));
  if (!reply)
    return out;
  for (xcb_randr_monitor_info_iterator_t it = xcb_randr_get_monitors_monitors_iterator(reply.get());
       it.rem; xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t& info = *it.data;
    Monitor m;
    m.id = MonitorId(info);
    m.name = AtomName(c, info.name);
    m.primary = info.primary != 0;
    m.x = info.x;
    m.y = info.y;
    m.width = info.width;
    m.height = info.height;
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<Monitor> ListMonitors(const char* display) {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display, &screen);
  std::vector<Monitor> out;
  if (c && !xcb_connection_has_error(c))
    out = ListMonitors(c, screen);
  if (c)
    xcb_disconnect(c);
  return out;
}

std::optional<Monitor> PrimaryMonitor(const std::vector<Monitor>& monitors) {
  for (const Monitor& m : monitors) {
    if (m.primary)
      return m;
  }
  if (monitors.empty())
    return std::nullopt;
  return monitors.front();
}

}  // namespace platform::display
