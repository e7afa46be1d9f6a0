#include "platform/displaylink/display_link.h"

#include <pthread.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace platform::displaylink {
namespace {

constexpr double kFallbackHz = 60;

template <typename T>
struct Reply {
  T* p;
  explicit Reply(T* x) : p(x) {}
  ~Reply() { free(p); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
};

}  // namespace

double ModeRefreshRate(uint32_t dot_clock, uint16_t htotal, uint16_t vtotal, uint32_t flags) {
  if (dot_clock == 0 || htotal == 0 || vtotal == 0)
    return 0;
  double lines = vtotal;
  if (flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN)
    lines *= 2;
  if (flags & XCB_RANDR_MODE_FLAG_INTERLACE)
    lines /= 2;
  return static_cast<double>(dot_clock) / (static_cast<double>(htotal) * lines);
}

double ActiveDisplaysRefreshRate(const char* display) {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(display, &screen_number);
  if (!c || xcb_connection_has_error(c)) {
    if (c)
      xcb_disconnect(c);
    return 0;
  }
  double best = 0;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && it.rem; ++i)
    xcb_screen_next(&it);
  if (it.rem) {
    Reply<xcb_randr_get_screen_resources_current_reply_t> res(
        xcb_randr_get_screen_resources_current_reply(
            c, xcb_randr_get_screen_resources_current(c, it.data->root), nullptr));
    if (res.p) {
      const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(res.p);
      int mode_count = xcb_randr_get_screen_resources_current_modes_length(res.p);
      const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(res.p);
      int crtc_count = xcb_randr_get_screen_resources_current_crtcs_length(res.p);
      for (int k = 0; k < crtc_count; ++k) {
        Reply<xcb_randr_get_crtc_info_reply_t> info(xcb_randr_get_crtc_info_reply(
            c, xcb_randr_get_crtc_info(c, crtcs[k], res.p->config_timestamp), nullptr));
        if (!info.p || info.p->mode == XCB_NONE)
          continue;
        for (int m = 0; m < mode_count; ++m) {
          if (modes[m].id == info.p->mode)
            best = std::max(best, ModeRefreshRate(modes[m].dot_clock, modes[m].htotal,
                                                  modes[m].vtotal, modes[m].mode_flags));
        }
      }
    }
  }
  xcb_disconnect(c);
  return best;
}

struct DisplayLink::Impl {
  std::chrono::nanoseconds period;
  Callback output;
  mutable std::mutex mutex;
  std::condition_variable cv;
  bool running = false;  // under mutex
  bool stop = false;     // under mutex
  std::thread thread;

  void Run() {
    pthread_setname_np(pthread_self(), "display-link");
    auto next = std::chrono::steady_clock::now() + period;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      if (cv.wait_until(lock, next, [&] { return stop; }))
        return;
      lock.unlock();
      output();
      lock.lock();
      next += period;
      auto now = std::chrono::steady_clock::now();
      if (next < now)  // late (a loaded machine): the next refresh, not a burst of ticks
        next = now + period - (now - next) % period;
    }
  }
};

std::unique_ptr<DisplayLink> DisplayLink::CreateWithActiveDisplays(Callback output) {
  double hz = ActiveDisplaysRefreshRate();
  if (!(hz >= 1 && hz <= 1000))
    hz = kFallbackHz;
  return CreateWithPeriod(std::chrono::nanoseconds(static_cast<int64_t>(1e9 / hz)),
                          std::move(output));
}

std::unique_ptr<DisplayLink> DisplayLink::CreateWithPeriod(std::chrono::nanoseconds period,
                                                           Callback output) {
  if (period.count() <= 0 || !output)
    return nullptr;
  auto link = std::unique_ptr<DisplayLink>(new DisplayLink());
  link->impl_ = std::make_unique<Impl>();
  link->impl_->period = period;
  link->impl_->output = std::move(output);
  return link;
}

DisplayLink::~DisplayLink() {
  Stop();
}

void DisplayLink::Start() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->running)
    return;
  impl_->running = true;
  impl_->stop = false;
  Impl* impl = impl_.get();
  impl_->thread = std::thread([impl] { impl->Run(); });
}

void DisplayLink::Stop() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->running)
      return;
    impl_->running = false;
    impl_->stop = true;
    t = std::move(impl_->thread);
  }
  impl_->cv.notify_all();
  t.join();
}

bool DisplayLink::IsRunning() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->running;
}

std::chrono::nanoseconds DisplayLink::period() const {
  return impl_->period;
}

}  // namespace platform::displaylink
