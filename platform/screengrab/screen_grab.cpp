#include "platform/screengrab/screen_grab.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace platform::screengrab {
namespace {

template <class T>
struct SgReply {
  explicit SgReply(T* p) : p(p) {}
  ~SgReply() { std::free(p); }
  SgReply(const SgReply&) = delete;
  SgReply& operator=(const SgReply&) = delete;
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
  T* p;
};

void sgSet(std::string* error, const char* text) {
  if (error)
    *error = text;
}

// The server's pixels must be 32 bits a pixel at the root's depth (24 or 32).
bool sgThirtyTwoBit(xcb_connection_t* c, std::uint8_t depth) {
  if (depth != 24 && depth != 32)
    return false;
  const xcb_setup_t* setup = xcb_get_setup(c);
  for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem;
       xcb_format_next(&f)) {
    if (f.data->depth == depth)
      return f.data->bits_per_pixel == 32;
  }
  return false;
}

}  // namespace

std::unique_ptr<ScreenGrabber> ScreenGrabber::open(const char* display, std::string* error) {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display, &screen);
  if (!c || xcb_connection_has_error(c)) {
    if (c)
      xcb_disconnect(c);
    sgSet(error, "the display cannot be reached");
    return nullptr;
  }
  std::unique_ptr<ScreenGrabber> g(new ScreenGrabber());
  g->connection_ = c;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen && it.rem; ++i)
    xcb_screen_next(&it);
  if (!it.rem || !sgThirtyTwoBit(c, it.data->root_depth)) {
    sgSet(error, "the display has no 32-bit pixels");
    return nullptr;
  }
  g->root_ = it.data->root;
  g->screenWidth_ = it.data->width_in_pixels;
  g->screenHeight_ = it.data->height_in_pixels;
  SgReply<xcb_shm_query_version_reply_t> shm(
      xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
  g->shmUsable_ = static_cast<bool>(shm);
  return g;
}

ScreenGrabber::~ScreenGrabber() {
  dropSegment();
  if (connection_)
    xcb_disconnect(connection_);
}

void ScreenGrabber::dropSegment() {
  if (shmSeg_) {
    xcb_shm_detach(connection_, shmSeg_);
    xcb_flush(connection_);
    shmSeg_ = 0;
  }
  if (shmAddr_) {
    shmdt(shmAddr_);
    shmAddr_ = nullptr;
  }
  shmBytes_ = 0;
}

bool ScreenGrabber::ensureSegment(std::size_t bytes) {
  if (shmSeg_ && shmBytes_ >= bytes)
    return true;
  dropSegment();
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0)
    return false;
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  const xcb_shm_seg_t seg = xcb_generate_id(connection_);
  xcb_generic_error_t* err = xcb_request_check(
      connection_, xcb_shm_attach_checked(connection_, seg, static_cast<std::uint32_t>(id), 0));
  // Marked for removal at once: it goes when both sides have detached, also after a crash.
  shmctl(id, IPC_RMID, nullptr);
  if (err) {
    std::free(err);
    shmdt(addr);
    // A server on another machine shares no memory with us: plain grabs from now on.
    shmUsable_ = false;
    return false;
  }
  shmSeg_ = seg;
  shmAddr_ = static_cast<std::uint8_t*>(addr);
  shmBytes_ = bytes;
  return true;
}

bool ScreenGrabber::grab(const GrabRect& rect, GrabbedImage* out, std::string* error) {
  const int x0 = std::max(0, rect.x), y0 = std::max(0, rect.y);
  const int x1 = std::min(screenWidth_, rect.x + std::max(0, rect.width));
  const int y1 = std::min(screenHeight_, rect.y + std::max(0, rect.height));
  if (x1 <= x0 || y1 <= y0) {
    sgSet(error, "the rectangle is not on the screen");
    return false;
  }
  const int w = x1 - x0, h = y1 - y0;
  const std::size_t bytes = static_cast<std::size_t>(w) * h * 4;
  out->width = w;
  out->height = h;
  out->bytesPerRow = w * 4;
  if (shmUsable_ && ensureSegment(bytes)) {
    SgReply<xcb_shm_get_image_reply_t> img(xcb_shm_get_image_reply(
        connection_,
        xcb_shm_get_image(connection_, root_, static_cast<std::int16_t>(x0),
                          static_cast<std::int16_t>(y0), static_cast<std::uint16_t>(w),
                          static_cast<std::uint16_t>(h), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shmSeg_,
                          0),
        nullptr));
    if (img) {
      out->bytes.assign(shmAddr_, shmAddr_ + bytes);
      return true;
    }
  }
  SgReply<xcb_get_image_reply_t> img(xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(x0),
                    static_cast<std::int16_t>(y0), static_cast<std::uint16_t>(w),
                    static_cast<std::uint16_t>(h), ~0u),
      nullptr));
  if (!img || static_cast<std::size_t>(xcb_get_image_data_length(img.p)) < bytes) {
    sgSet(error, "the server refused the grab");
    return false;
  }
  const std::uint8_t* data = xcb_get_image_data(img.p);
  out->bytes.assign(data, data + bytes);
  return true;
}

}  // namespace platform::screengrab
