#include "platform/brightness/brightness.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace platform::brightness {
namespace {

Brightness* g_current = nullptr;

template <typename T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// One output's backlight: its current value and the range it takes.
struct Backlight {
  xcb_randr_output_t output = 0;
  std::int32_t value = 0;
  std::int32_t min = 0;
  std::int32_t max = 0;
};

struct Session {
  Connection c;
  xcb_atom_t atom = XCB_ATOM_NONE;
  std::vector<Backlight> lights;
};

xcb_atom_t existingAtom(xcb_connection_t* c, const char* name) {
  Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::optional<Backlight> readBacklight(xcb_connection_t* c,
                                       xcb_randr_output_t output,
                                       xcb_atom_t atom) {
  Reply<xcb_randr_query_output_property_reply_t> info(xcb_randr_query_output_property_reply(
      c, xcb_randr_query_output_property(c, output, atom), nullptr));
  if (!info || !info->range || xcb_randr_query_output_property_valid_values_length(info.get()) != 2)
    return std::nullopt;
  const std::int32_t* range = xcb_randr_query_output_property_valid_values(info.get());
  Reply<xcb_randr_get_output_property_reply_t> prop(xcb_randr_get_output_property_reply(
      c, xcb_randr_get_output_property(c, output, atom, XCB_ATOM_NONE, 0, 4, 0, 0), nullptr));
  if (!prop || prop->type != XCB_ATOM_INTEGER || prop->num_items != 1 || prop->format != 32)
    return std::nullopt;
  Backlight b;
  b.output = output;
  std::memcpy(&b.value, xcb_randr_get_output_property_data(prop.get()), sizeof b.value);
  b.min = range[0];
  b.max = range[1];
  if (b.max <= b.min)
    return std::nullopt;
  return b;
}

// Connects and finds every output with a backlight; throws when there is none.
Session open(const std::string& display) {
  Session s;
  s.c.reset(xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr));
  if (!s.c || xcb_connection_has_error(s.c.get()))
    throw BrightnessError("no X display to set the brightness on");
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(s.c.get(), &xcb_randr_id);
  if (!ext || !ext->present)
    throw BrightnessError("the X server has no RandR extension");
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(s.c.get()));
  for (const char* name : {"Backlight", "BACKLIGHT"}) {
    s.atom = existingAtom(s.c.get(), name);
    if (s.atom == XCB_ATOM_NONE)
      continue;
    for (xcb_screen_iterator_t it = screens; it.rem; xcb_screen_next(&it)) {
      Reply<xcb_randr_get_screen_resources_current_reply_t> res(
          xcb_randr_get_screen_resources_current_reply(
              s.c.get(), xcb_randr_get_screen_resources_current(s.c.get(), it.data->root),
              nullptr));
      if (!res)
        continue;
      const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(res.get());
      const int n = xcb_randr_get_screen_resources_current_outputs_length(res.get());
      for (int i = 0; i < n; ++i)
        if (auto b = readBacklight(s.c.get(), outputs[i], s.atom))
          s.lights.push_back(*b);
    }
    if (!s.lights.empty())
      return s;
  }
  throw BrightnessError("no output of the X server has a backlight");
}

void write(Session& s, const Backlight& b, std::int32_t value) {
  xcb_void_cookie_t cookie = xcb_randr_change_output_property_checked(
      s.c.get(), b.output, s.atom, XCB_ATOM_INTEGER, 32, XCB_PROP_MODE_REPLACE, 1, &value);
  Reply<xcb_generic_error_t> e(xcb_request_check(s.c.get(), cookie));
  if (e)
    throw BrightnessError("the X server refused the backlight value (error " +
                          std::to_string(e->error_code) + ")");
}

}  // namespace

Brightness& Brightness::current() {
  static RandrBacklight system;
  return g_current ? *g_current : system;
}

void Brightness::setCurrent(Brightness* source) {
  g_current = source;
}

void RandrBacklight::set(double level) {
  if (std::isnan(level))
    throw BrightnessError("the brightness level is not a number");
  level = std::clamp(level, 0.0, 1.0);
  Session s = open(display_);
  for (const Backlight& b : s.lights) {
    saved_.emplace(b.output, b.value);
    const auto value =
        static_cast<std::int32_t>(std::lround(b.min + level * (double(b.max) - b.min)));
    write(s, b, value);
  }
}

void RandrBacklight::reset() {
  Session s = open(display_);
  for (const Backlight& b : s.lights) {
    auto it = saved_.find(b.output);
    if (it == saved_.end())
      continue;
    write(s, b, std::clamp(it->second, b.min, b.max));
    saved_.erase(it);
  }
}

}  // namespace platform::brightness
