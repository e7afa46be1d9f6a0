// Small geometry values.
#pragma once

#include <cstdint>

struct mx_size {
  int32_t width;
  int32_t height;
};
struct mx_point {
  int32_t x;
  int32_t y;
};
struct mx_rect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

inline mx_size mx_size_make(int32_t width, int32_t height) {
  return {width, height};
}
inline mx_rect mx_rect_make(int32_t x, int32_t y, int32_t width, int32_t height) {
  return {x, y, width, height};
}
inline bool mx_size_equal(mx_size a, mx_size b) {
  return a.width == b.width && a.height == b.height;
}
inline bool mx_point_equal(mx_point a, mx_point b) {
  return a.x == b.x && a.y == b.y;
}
inline bool mx_rect_equal(mx_rect a, mx_rect b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
inline bool mx_size_is_zero(mx_size s) {
  return s.width == 0 && s.height == 0;
}
