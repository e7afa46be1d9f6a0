#include "platform/displaystream/display_stream.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

#include "libyuv/convert_from_argb.h"
#include "libyuv/planar_functions.h"
#include "libyuv/scale_argb.h"
#include "platform/display/monitor_id.h"
#include "platform/pixelbuffer/pixel_buffer.h"

namespace platform::displaystream {
namespace {

namespace pb = platform::pixelbuffer;
using Clock = std::chrono::steady_clock;

thread_local int64_t t_grab_us = 0;

class SteadyStreamClock final : public StreamClock {
 public:
  int64_t NowUs() override {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
  }
  void WaitUntil(std::unique_lock<std::mutex>& lock,
                 std::condition_variable& wake,
                 int64_t due_us,
                 const std::function<bool()>& cancelled) override {
    wake.wait_until(lock, Clock::time_point(std::chrono::microseconds(due_us)), cancelled);
  }
};

template <typename T>
struct FreeReply {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

// The shared-memory ring. It outlives the stream while buffers made over it are still held.
struct Ring;
struct Segment {
  Ring* ring = nullptr;
  int shmid = -1;
  uint8_t* addr = nullptr;
  uint32_t seg = 0;
  std::atomic<bool> busy{false};
};

struct Ring {
  std::atomic<int> refs{1};
  std::vector<std::unique_ptr<Segment>> segments;
  void Unref() {
    if (refs.fetch_sub(1) != 1)
      return;
    for (auto& s : segments) {
      if (s->addr)
        shmdt(s->addr);
    }
    delete this;
  }
};

void SegmentReleased(void* context, void*) {
  auto* s = static_cast<Segment*>(context);
  Ring* ring = s->ring;
  s->busy = false;
  ring->Unref();
}

bool ThirtyTwoBitPixels(xcb_connection_t* c, uint8_t depth) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  for (xcb_format_iterator_t it = xcb_setup_pixmap_formats_iterator(setup); it.rem;
       xcb_format_next(&it)) {
    if (it.data->depth == depth)
      return it.data->bits_per_pixel == 32;
  }
  return false;
}

// Premultiplied ARGB over 32-bit BGRX, clipped to the image.
void BlendCursor(uint8_t* dst,
                 int stride,
                 int width,
                 int height,
                 const uint32_t* cursor,
                 int cw,
                 int ch,
                 int left,
                 int top) {
  for (int y = 0; y < ch; ++y) {
    int dy = top + y;
    if (dy < 0 || dy >= height)
      continue;
    uint8_t* row = dst + static_cast<size_t>(dy) * stride;
    for (int x = 0; x < cw; ++x) {
      int dx = left + x;
      if (dx < 0 || dx >= width)
        continue;
      uint32_t p = cursor[static_cast<size_t>(y) * cw + x];
      uint32_t a = p >> 24;
      if (a == 0)
        continue;
      uint8_t* d = row + dx * 4;
      for (int k = 0; k < 3; ++k) {
        uint32_t s = (p >> (8 * k)) & 0xff;
        d[k] = static_cast<uint8_t>(s + d[k] * (255 - a) / 255);
      }
    }
  }
}

}  // namespace

struct DisplayStream::Impl {
  StreamOptions options;
  FrameHandler handler;
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  int cx = 0, cy = 0, cw = 0, ch = 0;  // capture rectangle on the screen
  int ow = 0, oh = 0;                  // output size
  Ring* ring = nullptr;
  uint32_t damage = 0;
  uint8_t damage_event = 0;
  bool xfixes = false;
  std::vector<pb::PixelBuffer*> outputs;  // own buffers of converted frames
  std::vector<uint8_t> scratch;           // scaled BGRA before a conversion
  std::vector<uint8_t> chroma;            // the two planes of a full-range conversion
  std::mutex mutex;
  std::condition_variable wake;
  int wake_fd = -1;  // readable once the stream is stopped: ends a wait for damage
  bool stop = false;
  bool started = false;
  std::thread thread;
  std::atomic<uint64_t> grabbed{0};
  std::atomic<uint64_t> skipped{0};

  ~Impl() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    Wake();
    if (thread.joinable())
      thread.join();
    if (wake_fd >= 0)
      close(wake_fd);
    for (pb::PixelBuffer* b : outputs)
      pb::release(b);
    if (connection)
      xcb_disconnect(connection);  // the server detaches the segments with the connection
    if (ring)
      ring->Unref();
  }

  bool Init();
  void Run();
  bool Stopping() {
    std::lock_guard<std::mutex> lock(mutex);
    return stop;
  }
  void Wake();
  int WaitForDamage(int64_t timeout_us);
  int64_t TakeToken(StreamClock& clock, int64_t period);
  double tokens = 0;        // the grab budget in frames (damage-driven grabs)
  int64_t refilled_us = 0;  // when it was last topped up
  Segment* FreeSegment();
  pb::PixelBuffer* FreeOutput();
  pb::PixelBuffer* Produce(Segment* s);
  void Composite(Segment* s);
};

bool DisplayStream::Impl::Init() {
  uint32_t f = options.pixel_format;
  if (f != pb::k32BGRA && f != pb::k420BiPlanarFull && f != pb::k420BiPlanarVideo)
    return false;
  int screen = 0;
  connection = xcb_connect(options.display.empty() ? nullptr : options.display.c_str(), &screen);
  if (!connection || xcb_connection_has_error(connection))
    return false;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screen && it.rem; ++i)
    xcb_screen_next(&it);
  if (!it.rem)
    return false;
  xcb_screen_t* s = it.data;
  root = s->root;
  if (!ThirtyTwoBitPixels(connection, s->root_depth))
    return false;
  Reply<xcb_shm_query_version_reply_t> shm(
      xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr));
  if (!shm)
    return false;

  cw = s->width_in_pixels;
  ch = s->height_in_pixels;
  std::vector<display::Monitor> monitors = display::ListMonitors(connection, screen);
  const display::Monitor* chosen = nullptr;
  for (const display::Monitor& m : monitors) {
    if (m.id == options.monitor_id)
      chosen = &m;
  }
  std::optional<display::Monitor> primary = display::PrimaryMonitor(monitors);
  if (!chosen && primary)
    chosen = &*primary;
  if (chosen) {
    // A monitor reaching past the screen is cut to it.
    cx = std::max(0, chosen->x);
    cy = std::max(0, chosen->y);
    cw = std::min<int>(static_cast<int>(chosen->width), s->width_in_pixels - cx);
    ch = std::min<int>(static_cast<int>(chosen->height), s->height_in_pixels - cy);
  }
  if (cw <= 0 || ch <= 0)
    return false;
  ow = options.width > 0 ? options.width : cw;
  oh = options.height > 0 ? options.height : ch;

  ring = new Ring();
  size_t bytes = static_cast<size_t>(cw) * ch * 4;
  int depth = options.queue_depth > 0 ? options.queue_depth : 3;
  for (int i = 0; i < depth; ++i) {
    auto seg = std::make_unique<Segment>();
    seg->ring = ring;
    seg->shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (seg->shmid < 0)
      return false;
    void* addr = shmat(seg->shmid, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(seg->shmid, IPC_RMID, nullptr);
      return false;
    }
    seg->addr = static_cast<uint8_t*>(addr);
    seg->seg = xcb_generate_id(connection);
    xcb_generic_error_t* err = xcb_request_check(
        connection,
        xcb_shm_attach_checked(connection, seg->seg, static_cast<uint32_t>(seg->shmid), 0));
    // Marked for removal at once: it goes when both sides have detached, also after a crash.
    shmctl(seg->shmid, IPC_RMID, nullptr);
    ring->segments.push_back(std::move(seg));
    if (err) {
      std::free(err);
      return false;
    }
  }

  Reply<xcb_damage_query_version_reply_t> dv(xcb_damage_query_version_reply(
      connection, xcb_damage_query_version(connection, 1, 1), nullptr));
  const xcb_query_extension_reply_t* dext = xcb_get_extension_data(connection, &xcb_damage_id);
  if (dv && dext && dext->present) {
    damage = xcb_generate_id(connection);
    damage_event = static_cast<uint8_t>(dext->first_event + XCB_DAMAGE_NOTIFY);
    xcb_damage_create(connection, damage, root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
  }
  Reply<xcb_xfixes_query_version_reply_t> xv(xcb_xfixes_query_version_reply(
      connection, xcb_xfixes_query_version(connection, 4, 0), nullptr));
  xfixes = xv != nullptr;
  xcb_flush(connection);
  wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return wake_fd >= 0;
}

void DisplayStream::Impl::Wake() {
  wake.notify_all();
  if (wake_fd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd, &one, sizeof one);
  }
}

// Sleeps on the X connection until the server reports damage, so a change is grabbed when it
// is drawn rather than at a tick: 1 on damage, 0 when `timeout_us` (when not negative) ran out,
// -1 when the stream stops or the connection fails.
int DisplayStream::Impl::WaitForDamage(int64_t timeout_us) {
  const int xfd = xcb_get_file_descriptor(connection);
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout_us);
  for (;;) {
    bool damaged = false;
    while (xcb_generic_event_t* e = xcb_poll_for_event(connection)) {
      if ((e->response_type & 0x7f) == damage_event)
        damaged = true;
      std::free(e);
    }
    if (damaged)
      return 1;
    if (xcb_connection_has_error(connection))
      return -1;
    if (Stopping())
      return -1;
    int ms = 1000;
    if (timeout_us >= 0) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        return 0;
      ms = static_cast<int>(std::min<int64_t>(left.count(), 1000));
    }
    pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    poll(fds, 2, ms);
  }
}

Segment* DisplayStream::Impl::FreeSegment() {
  for (auto& s : ring->segments) {
    bool expected = false;
    if (s->busy.compare_exchange_strong(expected, true))
      return s.get();
  }
  return nullptr;
}

pb::PixelBuffer* DisplayStream::Impl::FreeOutput() {
  for (pb::PixelBuffer* b : outputs) {
    if (pb::retain_count(b) == 1)
      return pb::retain(b);
  }
  if (outputs.size() >= static_cast<size_t>(std::max(options.queue_depth, 1)))
    return nullptr;
  pb::PixelBuffer* b = pb::create(options.pixel_format, ow, oh, pb::kAttrOpenGLCompatible);
  if (!b)
    return nullptr;
  outputs.push_back(b);
  return pb::retain(b);
}

void DisplayStream::Impl::Composite(Segment* s) {
  if (!xfixes)
    return;
  Reply<xcb_xfixes_get_cursor_image_reply_t> r(xcb_xfixes_get_cursor_image_reply(
      connection, xcb_xfixes_get_cursor_image(connection), nullptr));
  if (!r || xcb_xfixes_get_cursor_image_cursor_image_length(r.get()) < r->width * r->height)
    return;
  BlendCursor(s->addr, cw * 4, cw, ch, xcb_xfixes_get_cursor_image_cursor_image(r.get()), r->width,
              r->height, r->x - r->xhot - cx, r->y - r->yhot - cy);
}

pb::PixelBuffer* DisplayStream::Impl::Produce(Segment* s) {
  const int stride = cw * 4;
  if (options.pixel_format == pb::k32BGRA && ow == cw && oh == ch) {
    void* base = s->addr;
    size_t bpr = static_cast<size_t>(stride);
    int32_t rows = ch;
    ring->refs.fetch_add(1);
    pb::PixelBuffer* b = pb::wrap(pb::k32BGRA, cw, ch, 1, &base, &bpr, &rows, SegmentReleased, s);
    if (!b) {
      s->busy = false;
      ring->refs.fetch_sub(1);
    }
    return b;
  }
  pb::PixelBuffer* out = FreeOutput();
  if (!out) {
    s->busy = false;
    return nullptr;
  }
  pb::lock_base_address(out, 0);
  const uint8_t* src = s->addr;
  int src_stride = stride;
  if (ow != cw || oh != ch) {
    if (options.pixel_format == pb::k32BGRA) {
      libyuv::ARGBScale(src, src_stride, cw, ch, static_cast<uint8_t*>(pb::base_address(out)),
                        static_cast<int>(pb::bytes_per_row(out)), ow, oh, libyuv::kFilterBilinear);
      pb::unlock_base_address(out, 0);
      s->busy = false;
      return out;
    }
    scratch.resize(static_cast<size_t>(ow) * oh * 4);
    libyuv::ARGBScale(src, src_stride, cw, ch, scratch.data(), ow * 4, ow, oh,
                      libyuv::kFilterBilinear);
    src = scratch.data();
    src_stride = ow * 4;
  }
  auto* y = static_cast<uint8_t*>(pb::base_address_of_plane(out, 0));
  auto* uv = static_cast<uint8_t*>(pb::base_address_of_plane(out, 1));
  int ys = static_cast<int>(pb::bytes_per_row_of_plane(out, 0));
  int uvs = static_cast<int>(pb::bytes_per_row_of_plane(out, 1));
  if (options.pixel_format == pb::k420BiPlanarVideo) {
    libyuv::ARGBToNV12(src, src_stride, y, ys, uv, uvs, ow, oh);
  } else {
    int hw = (ow + 1) / 2, hh = (oh + 1) / 2;
    chroma.resize(static_cast<size_t>(hw) * hh * 2);
    uint8_t* u = chroma.data();
    uint8_t* v = u + static_cast<size_t>(hw) * hh;
    libyuv::ARGBToJ420(src, src_stride, y, ys, u, hw, v, hw, ow, oh);
    libyuv::MergeUVPlane(u, hw, v, hw, uv, uvs, hw, hh);
  }
  pb::unlock_base_address(out, 0);
  s->busy = false;
  return out;
}

// With damage reports (and no cursor drawn in, whose moves they do not cover) a grab follows
// each change as soon as the server reports it, within a frame budget: a token a frame time,
// at most kBurst held, so the rate stays at one frame a frame time on average and a change drawn
// at the frame rate is grabbed as it is drawn, whatever the phase of the drawing. Without them
// the grabs keep to the period's grid.
constexpr double kBurst = 1.25;

// Spends a frame of the budget, first waiting for it: how long that took (us), -1 when the
// stream stopped meanwhile.
int64_t DisplayStream::Impl::TakeToken(StreamClock& clock, int64_t period) {
  auto refill = [&] {
    const int64_t now = clock.NowUs();
    tokens = std::min(kBurst, tokens + static_cast<double>(now - refilled_us) / period);
    refilled_us = now;
  };
  refill();
  const int64_t asked = refilled_us;
  if (tokens < 1) {
    const int64_t due = refilled_us + std::llround((1 - tokens) * static_cast<double>(period));
    std::unique_lock<std::mutex> lock(mutex);
    clock.WaitUntil(lock, wake, due, [this] { return stop; });
    if (stop)
      return -1;
    lock.unlock();
    refill();
  }
  tokens = std::max(0.0, tokens - 1);
  return refilled_us - asked;
}

void DisplayStream::Impl::Run() {
  pthread_setname_np(pthread_self(), std::string(QueueName()).substr(0, 15).c_str());
  // The grabs keep their pace beside a busy machine where the process may raise a thread (root,
  // or a large enough RLIMIT_NICE), as the engine's media threads do.
  errno = 0;
  const int nice_now = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  if (errno == 0 && nice_now > -10)
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -10);
  SteadyStreamClock steady;
  StreamClock& clock = options.clock ? *options.clock : steady;
  double seconds = options.minimum_frame_time > 0 ? options.minimum_frame_time : 1.0 / 60;
  const int64_t period = std::max<int64_t>(1, std::llround(seconds * 1e6));
  const bool on_damage = damage != 0 && !options.show_cursor;
  int64_t next = clock.NowUs();
  tokens = 1;
  refilled_us = next;
  bool pending = true;  // a change not grabbed yet (the first grab is always due)
  int late = 0;         // grabs in a row that waited for the budget
  for (;;) {
    // Checked at every turn, not only in the waits: a stream whose grabs take longer than the
    // frame time while the screen keeps changing never waits (damage is always pending and the
    // budget never runs out), and would not see a stop until the machine got quicker.
    if (Stopping())
      break;
    if (on_damage) {
      if (!pending && WaitForDamage(-1) < 0)
        break;
      const int64_t waited = TakeToken(clock, period);
      if (waited < 0)
        break;
      late = waited > period / 8 ? late + 1 : 0;
      if (late >= 4) {
        // The drawing keeps ahead of the budget by a phase, at the same rate, so every change
        // waits for it: this one rides with the next drawing (a frame time at most), after
        // which the grabs fall in step with the drawing.
        late = 0;
        xcb_damage_subtract(connection, damage, XCB_NONE, XCB_NONE);
        xcb_flush(connection);
        if (WaitForDamage(period) < 0)
          break;
      }
      // What came in while waiting for the token is in this grab.
      while (xcb_generic_event_t* e = xcb_poll_for_event(connection))
        std::free(e);
    } else {
      {
        std::unique_lock<std::mutex> lock(mutex);
        clock.WaitUntil(lock, wake, next, [this] { return stop; });
        if (stop)
          break;
      }
      // The grabs keep to the period's grid; one later than a whole period starts a new grid.
      int64_t now = clock.NowUs();
      next += period;
      if (next < now)
        next = now + period;
      while (xcb_generic_event_t* e = xcb_poll_for_event(connection))
        std::free(e);
    }
    if (xcb_connection_has_error(connection))
      break;
    // Until a grab succeeds the change stays due: the next try comes with the next token.
    pending = true;
    Segment* s = FreeSegment();
    if (!s) {
      ++skipped;
      continue;
    }
    int64_t grab_us = clock.NowUs();
    if (damage)
      xcb_damage_subtract(connection, damage, XCB_NONE, XCB_NONE);
    Reply<xcb_shm_get_image_reply_t> img(xcb_shm_get_image_reply(
        connection,
        xcb_shm_get_image(connection, root, static_cast<int16_t>(cx), static_cast<int16_t>(cy),
                          static_cast<uint16_t>(cw), static_cast<uint16_t>(ch), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, s->seg, 0),
        nullptr));
    if (!img) {
      s->busy = false;
      ++skipped;
      continue;
    }
    if (options.show_cursor)
      Composite(s);
    pb::PixelBuffer* b = Produce(s);
    if (!b) {
      ++skipped;
      continue;
    }
    pending = false;
    ++grabbed;
    t_grab_us = grab_us;
    handler(FrameStatus::kComplete, b);
    t_grab_us = 0;
    pb::release(b);
  }
  handler(FrameStatus::kStopped, nullptr);
}

DisplayStream::DisplayStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DisplayStream::~DisplayStream() = default;

std::unique_ptr<DisplayStream> DisplayStream::Create(const StreamOptions& options,
                                                     FrameHandler handler) {
  if (!handler)
    return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->handler = std::move(handler);
  if (!impl->Init())
    return nullptr;
  return std::unique_ptr<DisplayStream>(new DisplayStream(std::move(impl)));
}

int DisplayStream::Start() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->started)
    return -1;
  impl_->started = true;
  impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
  return 0;
}

int DisplayStream::Stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->started || impl_->stop)
      return -1;
    impl_->stop = true;
  }
  impl_->Wake();
  return 0;
}

int64_t DisplayStream::CurrentGrabTimeUs() {
  return t_grab_us;
}

const char* DisplayStream::QueueName() {
  return "com.mavix.screen_capture";
}
int32_t DisplayStream::capture_width() const {
  return impl_->cw;
}
int32_t DisplayStream::capture_height() const {
  return impl_->ch;
}
int32_t DisplayStream::output_width() const {
  return impl_->ow;
}
int32_t DisplayStream::output_height() const {
  return impl_->oh;
}
uint64_t DisplayStream::frames_grabbed() const {
  return impl_->grabbed;
}
uint64_t DisplayStream::frames_skipped() const {
  return impl_->skipped;
}

}  // namespace platform::displaystream
