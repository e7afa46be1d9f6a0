// screen_pattern [--rate FPS] [--geometry WxH+X+Y] [--block PX] [--frames N] [--client-list]
//                [--log-draws] [--check-row]
// Opens an override-redirect window on $DISPLAY and draws the pattern of pattern_code.h at the
// given rate; prints "WINDOW <id>" once the first frame is drawn. --client-list also lists the
// window in the root's _NET_CLIENT_LIST, as a window manager would (there is none under Xvfb).
// --log-draws prints "DRAWN <counter> <us>" once the server has each frame (CLOCK_MONOTONIC
// microseconds after the round trip): what a grab issued after that time must show at least.
// --check-row draws the counter's check (pattern_code.h) in a third row, in the same copy as the
// counter, so a picture of the pattern always shows a counter and its check together.
#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "peers/screen_pattern/pattern_code.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) {
  g_stop = 1;
}

uint64_t MonotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(r);
  return a;
}

xcb_gcontext_t Gc(xcb_connection_t* c, xcb_window_t w, uint32_t rgb) {
  xcb_gcontext_t gc = xcb_generate_id(c);
  uint32_t values[] = {rgb, 0};
  xcb_create_gc(c, gc, w, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
  return gc;
}

void Bits(std::vector<xcb_rectangle_t>* ones,
          std::vector<xcb_rectangle_t>* zeros,
          uint64_t value,
          int bits,
          int row,
          int block) {
  for (int i = 0; i < bits; ++i) {
    bool on = (value >> (bits - 1 - i)) & 1u;
    xcb_rectangle_t r{static_cast<int16_t>(i * block), static_cast<int16_t>(row * block),
                      static_cast<uint16_t>(block), static_cast<uint16_t>(block)};
    (on ? ones : zeros)->push_back(r);
  }
}

}  // namespace

int main(int argc, char** argv) {
  double rate = 30;
  int width = 0, height = 0, x = 0, y = 0;
  int block = peers::screen_pattern::kDefaultBlock;
  long frames = -1;
  bool client_list = false;
  bool log_draws = false;
  bool check_row = false;
  for (int i = 1; i < argc; ++i) {
    auto arg = [&](const char* name) { return strcmp(argv[i], name) == 0 && i + 1 < argc; };
    if (arg("--rate")) {
      rate = atof(argv[++i]);
    } else if (arg("--geometry")) {
      if (sscanf(argv[++i], "%dx%d+%d+%d", &width, &height, &x, &y) < 2) {
        fprintf(stderr, "bad geometry\n");
        return 2;
      }
    } else if (arg("--block")) {
      block = atoi(argv[++i]);
    } else if (arg("--frames")) {
      frames = atol(argv[++i]);
    } else if (strcmp(argv[i], "--client-list") == 0) {
      client_list = true;
    } else if (strcmp(argv[i], "--log-draws") == 0) {
      log_draws = true;
    } else if (strcmp(argv[i], "--check-row") == 0) {
      check_row = true;
    } else {
      fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (rate <= 0 || block <= 0)
    return 2;
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c)) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number; ++i)
    xcb_screen_next(&it);
  xcb_screen_t* s = it.data;
  if (width <= 0 || height <= 0) {
    width = s->width_in_pixels;
    height = s->height_in_pixels;
  }
  xcb_window_t w = xcb_generate_id(c);
  uint32_t values[] = {0x808080, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, static_cast<int16_t>(x),
                    static_cast<int16_t>(y), static_cast<uint16_t>(width),
                    static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, w);
  if (client_list) {
    xcb_change_property(c, XCB_PROP_MODE_APPEND, s->root, Atom(c, "_NET_CLIENT_LIST"),
                        XCB_ATOM_WINDOW, 32, 1, &w);
  }
  xcb_gcontext_t white = Gc(c, w, 0xffffff);
  xcb_gcontext_t black = Gc(c, w, 0x000000);
  xcb_gcontext_t grey = Gc(c, w, 0x808080);

  // The counter, time (and check) rows are drawn off screen and copied in one request, so no grab
  // sees a counter half drawn.
  const int band = (check_row ? 3 : 2) * block;
  xcb_pixmap_t rows = xcb_generate_id(c);
  xcb_create_pixmap(c, s->root_depth, rows, w, static_cast<uint16_t>(width),
                    static_cast<uint16_t>(band));

  const long period_ns = static_cast<long>(1e9 / rate);
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  bool announced = false;
  const int bar_top = band;
  const int bar_width = 4 * block;
  for (uint32_t n = 0; !g_stop && (frames < 0 || n < frames); ++n) {
    std::vector<xcb_rectangle_t> ones, zeros;
    Bits(&ones, &zeros, n, peers::screen_pattern::kCounterBits, 0, block);
    Bits(&ones, &zeros, MonotonicUs(), peers::screen_pattern::kTimeBits, 1, block);
    if (check_row) {
      Bits(&ones, &zeros, peers::screen_pattern::CounterCheck(n),
           peers::screen_pattern::kCounterBits, peers::screen_pattern::kCheckRow, block);
    }
    int travel = width > bar_width ? width - bar_width : 1;
    int bar_x = static_cast<int>((static_cast<long>(n) * block) % travel);
    xcb_rectangle_t below{0, static_cast<int16_t>(bar_top), static_cast<uint16_t>(width),
                          static_cast<uint16_t>(height > bar_top ? height - bar_top : 0)};
    xcb_rectangle_t bar{static_cast<int16_t>(bar_x), static_cast<int16_t>(bar_top),
                        static_cast<uint16_t>(bar_width), below.height};
    xcb_poly_fill_rectangle(c, w, grey, 1, &below);
    xcb_poly_fill_rectangle(c, w, white, 1, &bar);
    xcb_rectangle_t band_rect{0, 0, static_cast<uint16_t>(width), static_cast<uint16_t>(band)};
    xcb_poly_fill_rectangle(c, rows, grey, 1, &band_rect);
    xcb_poly_fill_rectangle(c, rows, white, static_cast<uint32_t>(ones.size()), ones.data());
    xcb_poly_fill_rectangle(c, rows, black, static_cast<uint32_t>(zeros.size()), zeros.data());
    xcb_copy_area(c, rows, w, grey, 0, 0, 0, 0, static_cast<uint16_t>(width),
                  static_cast<uint16_t>(band));
    // A round trip, so the frame is on the screen before the next tick is counted.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (xcb_connection_has_error(c))
      return 1;
    if (!announced) {
      printf("WINDOW %u\n", w);
      fflush(stdout);
      announced = true;
    }
    if (log_draws) {
      printf("DRAWN %u %llu\n", n, static_cast<unsigned long long>(MonotonicUs()));
      fflush(stdout);
    }
    next.tv_nsec += period_ns;
    while (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      ++next.tv_sec;
    }
    // Held up (the server was busy): go on from now rather than draw the missed frames at once.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > next.tv_sec || (now.tv_sec == next.tv_sec && now.tv_nsec > next.tv_nsec))
      next = now;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
  xcb_disconnect(c);
  return 0;
}
