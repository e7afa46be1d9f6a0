#include "platform/displaystream/x11_desktop.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>

namespace platform::displaystream {
namespace {

template <typename T>
struct FreeReply {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

xcb_screen_t* ScreenOf(xcb_connection_t* c, int screen) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; it.rem; ++i, xcb_screen_next(&it)) {
    if (i == screen)
      return it.data;
  }
  return nullptr;
}

xcb_atom_t InternAtom(xcb_connection_t* c, const char* name) {
  Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

bool SameGeometry(const display::Monitor& a, const display::Monitor& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

std::unique_ptr<Desktop> Desktop::Open(const char* display) {
  std::unique_ptr<Desktop> d(new Desktop());
  d->connection_ = xcb_connect(display, &d->screen_);
  if (!d->connection_ || xcb_connection_has_error(d->connection_))
    return nullptr;
  xcb_screen_t* s = ScreenOf(d->connection_, d->screen_);
  if (!s)
    return nullptr;
  d->root_ = s->root;
  d->client_list_atom_ = InternAtom(d->connection_, "_NET_CLIENT_LIST");
  // XFixes answers cursor images only after the client said which version it speaks.
  Reply<xcb_xfixes_query_version_reply_t> v(xcb_xfixes_query_version_reply(
      d->connection_, xcb_xfixes_query_version(d->connection_, 4, 0), nullptr));
  d->xfixes_ = v && v->major_version >= 1;
  if (d->xfixes_ && v->major_version >= 2) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(d->connection_, &xcb_xfixes_id);
    if (ext && ext->present) {
      d->cursor_notify_ = static_cast<uint8_t>(ext->first_event + XCB_XFIXES_CURSOR_NOTIFY);
      xcb_xfixes_select_cursor_input(d->connection_, d->root_,
                                     XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
      xcb_flush(d->connection_);
    }
  }
  return d;
}

Desktop::~Desktop() {
  if (connection_)
    xcb_disconnect(connection_);
}

bool Desktop::Cursor(CursorImage* out) {
  if (!xfixes_)
    return false;
  if (cursor_notify_ == 0) {
    cursor_stale_ = true;  // no events: every call asks
  } else {
    // This connection selects no other events; anything else that arrives is dropped.
    while (xcb_generic_event_t* e = xcb_poll_for_event(connection_)) {
      if ((e->response_type & 0x7f) == cursor_notify_)
        cursor_stale_ = true;
      std::free(e);
    }
  }
  if (cursor_stale_) {
    Reply<xcb_xfixes_get_cursor_image_reply_t> r(xcb_xfixes_get_cursor_image_reply(
        connection_, xcb_xfixes_get_cursor_image(connection_), nullptr));
    if (!r)
      return false;
    const uint32_t* px = xcb_xfixes_get_cursor_image_cursor_image(r.get());
    int n = xcb_xfixes_get_cursor_image_cursor_image_length(r.get());
    if (n < static_cast<int>(r->width) * r->height)
      return false;
    cursor_.width = r->width;
    cursor_.height = r->height;
    cursor_.xhot = r->xhot;
    cursor_.yhot = r->yhot;
    cursor_.serial = r->cursor_serial;
    cursor_.pixels.assign(px, px + static_cast<size_t>(r->width) * r->height);
    cursor_stale_ = false;
  }
  *out = cursor_;
  return true;
}

bool Desktop::Pointer(int* x, int* y) {
  Reply<xcb_query_pointer_reply_t> r(
      xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
  if (!r)
    return false;
  *x = r->root_x;
  *y = r->root_y;
  return true;
}

std::vector<uint32_t> Desktop::ClientList() {
  std::vector<uint32_t> out;
  if (client_list_atom_ == XCB_ATOM_NONE)
    return out;
  Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
      connection_,
      xcb_get_property(connection_, 0, root_, client_list_atom_, XCB_ATOM_WINDOW, 0, 4096),
      nullptr));
  if (!r || r->format != 32 || r->type != XCB_ATOM_WINDOW)
    return out;
  auto* w = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
  int n = xcb_get_property_value_length(r.get()) / 4;
  out.assign(w, w + n);
  return out;
}

bool Desktop::WindowBounds(uint32_t window, Rect* out) {
  Reply<xcb_get_geometry_reply_t> g(
      xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
  if (!g)
    return false;
  Reply<xcb_translate_coordinates_reply_t> t(xcb_translate_coordinates_reply(
      connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
  if (!t)
    return false;
  *out = {t->dst_x, t->dst_y, g->width, g->height};
  return true;
}

bool Desktop::Snapshot(uint32_t window, WindowImage* out) {
  Reply<xcb_get_geometry_reply_t> g(
      xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
  if (!g || g->width == 0 || g->height == 0)
    return false;
  Reply<xcb_get_image_reply_t> img(xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, g->width, g->height, ~0u),
      nullptr));
  if (!img)
    return false;
  int len = xcb_get_image_data_length(img.get());
  // Only 32-bit pixels are taken (depth 24 or 32 on every desktop visual of interest).
  if (len != static_cast<int>(g->width) * g->height * 4)
    return false;
  const uint8_t* data = xcb_get_image_data(img.get());
  out->width = g->width;
  out->height = g->height;
  out->bytes_per_row = g->width * 4;
  out->bytes.assign(data, data + len);
  return true;
}

bool Desktop::Grab(const Rect& area, WindowImage* out) {
  if (area.width <= 0 || area.height <= 0)
    return false;
  Reply<xcb_get_image_reply_t> img(xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(area.x),
                    static_cast<int16_t>(area.y), static_cast<uint16_t>(area.width),
                    static_cast<uint16_t>(area.height), ~0u),
      nullptr));
  if (!img)
    return false;
  int len = xcb_get_image_data_length(img.get());
  if (len != area.width * area.height * 4)
    return false;
  const uint8_t* data = xcb_get_image_data(img.get());
  out->width = area.width;
  out->height = area.height;
  out->bytes_per_row = area.width * 4;
  out->bytes.assign(data, data + len);
  return true;
}

std::vector<display::Monitor> Desktop::Monitors() {
  return display::ListMonitors(connection_, screen_);
}

bool Desktop::ScreenSize(int* width, int* height) {
  xcb_screen_t* s = ScreenOf(connection_, screen_);
  if (!s)
    return false;
  *width = s->width_in_pixels;
  *height = s->height_in_pixels;
  return true;
}

// ---- monitor watcher --------------------------------------------------------------------

std::unique_ptr<MonitorWatcher> MonitorWatcher::Start(const char* display,
                                                      Callbacks callbacks,
                                                      int period_ms) {
  std::unique_ptr<MonitorWatcher> w(new MonitorWatcher());
  w->connection_ = xcb_connect(display, &w->screen_);
  if (!w->connection_ || xcb_connection_has_error(w->connection_)) {
    if (w->connection_)
      xcb_disconnect(w->connection_);
    w->connection_ = nullptr;
    return nullptr;
  }
  if (pipe(w->wake_) != 0)
    return nullptr;
  w->period_ms_ = period_ms > 0 ? period_ms : 250;
  w->callbacks_ = std::move(callbacks);
  w->known_ = display::ListMonitors(w->connection_, w->screen_);
  if (xcb_screen_t* s = ScreenOf(w->connection_, w->screen_)) {
    xcb_randr_select_input(w->connection_, s->root,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_RESOURCE_CHANGE);
    xcb_flush(w->connection_);
  }
  w->thread_ = std::thread([raw = w.get()] { raw->Run(); });
  return w;
}

MonitorWatcher::~MonitorWatcher() {
  stop_ = true;
  if (wake_[1] >= 0) {
    char b = 1;
    ssize_t n = write(wake_[1], &b, 1);
    (void)n;
  }
  if (thread_.joinable())
    thread_.join();
  for (int fd : wake_) {
    if (fd >= 0)
      close(fd);
  }
  if (connection_)
    xcb_disconnect(connection_);
}

void MonitorWatcher::Run() {
  pthread_setname_np(pthread_self(), "display-watch");
  pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
  while (!stop_) {
    int n = poll(fds, 2, period_ms_);
    if (stop_)
      break;
    if (n > 0 && (fds[0].revents & (POLLERR | POLLHUP)))
      break;
    while (xcb_generic_event_t* e = xcb_poll_for_event(connection_))
      std::free(e);
    if (xcb_connection_has_error(connection_))
      break;
    Check();
  }
}

void MonitorWatcher::Check() {
  std::vector<display::Monitor> now = display::ListMonitors(connection_, screen_);
  for (const display::Monitor& k : known_) {
    bool present = false;
    for (const display::Monitor& m : now) {
      if (m.id != k.id)
        continue;
      present = true;
      if (!SameGeometry(m, k) && callbacks_.changed)
        callbacks_.changed(m);
    }
    if (!present && callbacks_.removed)
      callbacks_.removed(k.id);
  }
  for (const display::Monitor& m : now) {
    bool was = false;
    for (const display::Monitor& k : known_)
      was = was || k.id == m.id;
    if (!was && callbacks_.added)
      callbacks_.added(m);
  }
  known_ = std::move(now);
}

}  // namespace platform::displaystream
