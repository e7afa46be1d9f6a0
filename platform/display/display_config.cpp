#include "platform/display/display_config.h"

#include "platform/display/monitor_id.h"

#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::display {
namespace {

template <typename T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

xcb_screen_t* ScreenAt(xcb_connection_t* c, int screen) {
  if (!c || xcb_connection_has_error(c))
    return nullptr;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; it.rem; ++i, xcb_screen_next(&it)) {
    if (i == screen)
      return it.data;
  }
  return nullptr;
}

// 0 or the error's code.
int Check(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* e = xcb_request_check(c, cookie);
  if (!e)
    return xcb_connection_has_error(c) ? -1 : 0;
  int code = e->error_code;
  std::free(e);
  return code;
}

xcb_atom_t Intern(xcb_connection_t* c, const std::string& name) {
  Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr));
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

bool HasRandr15(xcb_connection_t* c) {
  Reply<xcb_randr_query_version_reply_t> v(
      xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  return v && (v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 5));
}

// Millimetres at the screen's current resolution.
uint32_t Millimetres(int pixels, int screen_pixels, int screen_mm) {
  if (screen_pixels <= 0 || screen_mm <= 0)
    return static_cast<uint32_t>(pixels * 254 / 960);  // 96 dpi
  return static_cast<uint32_t>(static_cast<int64_t>(pixels) * screen_mm / screen_pixels);
}

}  // namespace

int SetMonitor(xcb_connection_t* c, int screen, const MonitorSpec& m) {
  xcb_screen_t* s = ScreenAt(c, screen);
  if (!s || !HasRandr15(c))
    return -1;
  xcb_atom_t name = Intern(c, m.name);
  if (name == XCB_ATOM_NONE)
    return -1;
  // RRSetMonitor: the 4-byte header, the window, then one MONITORINFO and its outputs.
  struct {
    uint8_t major;
    uint8_t minor;
    uint16_t length;
    uint32_t window;
    uint32_t name;
    uint8_t primary;
    uint8_t automatic;
    uint16_t noutput;
    int16_t x;
    int16_t y;
    uint16_t width;
    uint16_t height;
    uint32_t width_mm;
    uint32_t height_mm;
  } request{};
  static_assert(sizeof(request) == 32, "RRSetMonitor's fixed part is 32 bytes");
  request.window = s->root;
  request.name = name;
  request.primary = m.primary ? 1 : 0;
  request.noutput = static_cast<uint16_t>(m.outputs.size());
  request.x = static_cast<int16_t>(m.x);
  request.y = static_cast<int16_t>(m.y);
  request.width = static_cast<uint16_t>(m.width);
  request.height = static_cast<uint16_t>(m.height);
  request.width_mm =
      Millimetres(static_cast<int>(m.width), s->width_in_pixels, s->width_in_millimeters);
  request.height_mm =
      Millimetres(static_cast<int>(m.height), s->height_in_pixels, s->height_in_millimeters);
  std::vector<uint32_t> outputs(m.outputs.begin(), m.outputs.end());
  // The server refuses to replace a monitor in place: the old one is deleted first, under a
  // grab, so no other client sees the monitor missing in between.
  bool exists = false;
  for (const Monitor& existing : ListMonitors(c, screen))
    exists = exists || existing.id == name;
  xcb_grab_server(c);
  if (exists)
    xcb_randr_delete_monitor(c, s->root, name);
  // xcb_send_request writes the header into the first part and needs two parts before it.
  struct iovec parts[4];
  parts[2].iov_base = &request;
  parts[2].iov_len = sizeof(request);
  parts[3].iov_base = outputs.data();
  parts[3].iov_len = outputs.size() * sizeof(uint32_t);
  xcb_protocol_request_t info{2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
  xcb_void_cookie_t cookie{xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &info)};
  int result = Check(c, cookie);
  xcb_ungrab_server(c);
  xcb_flush(c);
  return result;
}

int DeleteMonitor(xcb_connection_t* c, int screen, const std::string& name) {
  xcb_screen_t* s = ScreenAt(c, screen);
  if (!s || !HasRandr15(c))
    return -1;
  xcb_atom_t atom = Intern(c, name);
  if (atom == XCB_ATOM_NONE)
    return -1;
  return Check(c, xcb_randr_delete_monitor_checked(c, s->root, atom));
}

bool GetScreenSize(xcb_connection_t* c, int screen, int* width, int* height) {
  xcb_screen_t* s = ScreenAt(c, screen);
  if (!s)
    return false;
  // The setup block holds the size at connection time; the root's geometry is current.
  Reply<xcb_get_geometry_reply_t> g(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, s->root), nullptr));
  if (!g)
    return false;
  *width = g->width;
  *height = g->height;
  return true;
}

bool GetScreenSizeRange(xcb_connection_t* c, int screen, ScreenSizeRange* range) {
  xcb_screen_t* s = ScreenAt(c, screen);
  if (!s)
    return false;
  Reply<xcb_randr_get_screen_size_range_reply_t> r(xcb_randr_get_screen_size_range_reply(
      c, xcb_randr_get_screen_size_range(c, s->root), nullptr));
  if (!r)
    return false;
  range->min_width = r->min_width;
  range->min_height = r->min_height;
  range->max_width = r->max_width;
  range->max_height = r->max_height;
  return true;
}

int SetScreenSize(xcb_connection_t* c, int screen, int width, int height) {
  xcb_screen_t* s = ScreenAt(c, screen);
  if (!s || width <= 0 || height <= 0)
    return -1;
  uint32_t mm_w = Millimetres(width, s->width_in_pixels, s->width_in_millimeters);
  uint32_t mm_h = Millimetres(height, s->height_in_pixels, s->height_in_millimeters);
  return Check(c, xcb_randr_set_screen_size_checked(c, s->root, static_cast<uint16_t>(width),
                                                    static_cast<uint16_t>(height), mm_w, mm_h));
}

std::vector<CrtcPlacement> ListCrtcs(xcb_connection_t* c, int screen) {
  std::vector<CrtcPlacement> out;
  xcb_screen_t* s = ScreenAt(c, screen);
  if (!s)
    return out;
  Reply<xcb_randr_get_screen_resources_current_reply_t> res(
      xcb_randr_get_screen_resources_current_reply(
          c, xcb_randr_get_screen_resources_current(c, s->root), nullptr));
  if (!res)
    return out;
  const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(res.get());
  int n = xcb_randr_get_screen_resources_current_crtcs_length(res.get());
  for (int i = 0; i < n; ++i) {
    Reply<xcb_randr_get_crtc_info_reply_t> ci(xcb_randr_get_crtc_info_reply(
        c, xcb_randr_get_crtc_info(c, crtcs[i], res->config_timestamp), nullptr));
    if (!ci || ci->mode == XCB_NONE)
      continue;
    CrtcPlacement p;
    p.crtc = crtcs[i];
    p.x = ci->x;
    p.y = ci->y;
    p.width = ci->width;
    p.height = ci->height;
    p.mode = ci->mode;
    p.rotation = ci->rotation;
    const xcb_randr_output_t* o = xcb_randr_get_crtc_info_outputs(ci.get());
    p.outputs.assign(o, o + xcb_randr_get_crtc_info_outputs_length(ci.get()));
    out.push_back(std::move(p));
  }
  return out;
}

int PlaceCrtc(xcb_connection_t* c,
              int screen,
              const CrtcPlacement& crtc,
              int x,
              int y,
              uint32_t mode) {
  xcb_screen_t* s = ScreenAt(c, screen);
  if (!s)
    return -1;
  Reply<xcb_randr_get_screen_resources_current_reply_t> res(
      xcb_randr_get_screen_resources_current_reply(
          c, xcb_randr_get_screen_resources_current(c, s->root), nullptr));
  if (!res)
    return -1;
  Reply<xcb_randr_set_crtc_config_reply_t> r(xcb_randr_set_crtc_config_reply(
      c,
      xcb_randr_set_crtc_config(c, crtc.crtc, XCB_CURRENT_TIME, res->config_timestamp,
                                static_cast<int16_t>(x), static_cast<int16_t>(y),
                                mode ? mode : crtc.mode, crtc.rotation,
                                static_cast<uint32_t>(crtc.outputs.size()), crtc.outputs.data()),
      nullptr));
  if (!r)
    return -1;
  return r->status == XCB_RANDR_SET_CONFIG_SUCCESS ? 0 : 1000 + r->status;
}

std::vector<uint32_t> ListOutputs(xcb_connection_t* c, int screen) {
  std::vector<uint32_t> out;
  xcb_screen_t* s = ScreenAt(c, screen);
  if (!s)
    return out;
  Reply<xcb_randr_get_screen_resources_current_reply_t> res(
      xcb_randr_get_screen_resources_current_reply(
          c, xcb_randr_get_screen_resources_current(c, s->root), nullptr));
  if (!res)
    return out;
  const xcb_randr_output_t* o = xcb_randr_get_screen_resources_current_outputs(res.get());
  out.assign(o, o + xcb_randr_get_screen_resources_current_outputs_length(res.get()));
  return out;
}

}  // namespace platform::display
