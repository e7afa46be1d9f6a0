// Pixel buffers: reference-counted picture memory in one of a few four-character layouts, one
// or more planes, whose base address is reachable only between a lock and its unlock. A buffer
// either owns its memory or wraps memory of its producer, which gets it back through a release
// callback when the last reference goes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::pixelbuffer {

constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(d));
}

// The layouts a buffer can have. Two of them are plain numbers (bits per pixel), as usual.
constexpr uint32_t k32ARGB = 32;
constexpr uint32_t k24RGB = 24;
constexpr uint32_t k32BGRA = fourcc('B', 'G', 'R', 'A');
constexpr uint32_t k32ABGR = fourcc('A', 'B', 'G', 'R');
constexpr uint32_t k32RGBA = fourcc('R', 'G', 'B', 'A');
constexpr uint32_t k24BGR = fourcc('2', '4', 'B', 'G');
constexpr uint32_t k420Planar = fourcc('y', '4', '2', '0');
constexpr uint32_t k420BiPlanarVideo = fourcc('4', '2', '0', 'v');
constexpr uint32_t k420BiPlanarFull = fourcc('4', '2', '0', 'f');
constexpr uint32_t k420PlanarFull = fourcc('f', '4', '2', '0');
constexpr uint32_t k422YUYV = fourcc('y', 'u', 'v', 's');
constexpr uint32_t k422UYVY = fourcc('2', 'v', 'u', 'y');

// Creation attributes (hints for the renderers; they do not change the memory layout).
enum : uint32_t {
  kAttrOpenGLCompatible = 0x1,
  kAttrMetalCompatible = 0x2,
  kAttrSurfaceBacked = 0x4,
};

enum : uint32_t {
  kLockReadOnly = 0x1,
};

constexpr int kMaxPlanes = 3;

struct PixelBuffer;

// Called once with the producer's context and the first plane's address at the last release.
using ReleaseFn = void (*)(void* context, void* base_address);

// A buffer of its own memory (rows aligned to 64 bytes), or null for an unknown format or a
// zero or too large size.
PixelBuffer* create(uint32_t format, int32_t width, int32_t height, uint32_t attributes);

// Wraps the producer's planes without copying. `planes` may be 1 for packed layouts or the
// format's plane count; every plane needs an address, a row length in bytes and a row count.
// Null on a mismatch (and `release` is not called).
PixelBuffer* wrap(uint32_t format,
                  int32_t width,
                  int32_t height,
                  int planes,
                  void* const* base,
                  const size_t* bytes_per_row,
                  const int32_t* rows,
                  ReleaseFn release,
                  void* context);

PixelBuffer* retain(PixelBuffer* buffer);  // null-safe
void release(PixelBuffer* buffer);         // null-safe
int64_t retain_count(const PixelBuffer* buffer);

// 0, or -1 for a null buffer. Locks nest; each unlock must name the same read-only choice as
// a lock still held (-1 otherwise, also without any lock).
int lock_base_address(PixelBuffer* buffer, uint32_t flags);
int unlock_base_address(PixelBuffer* buffer, uint32_t flags);

uint32_t pixel_format(const PixelBuffer* buffer);  // 0 for null
int32_t width(const PixelBuffer* buffer);
int32_t height(const PixelBuffer* buffer);
uint32_t attributes(const PixelBuffer* buffer);
bool is_planar(const PixelBuffer* buffer);
int plane_count(const PixelBuffer* buffer);  // 0 for packed layouts

// The addresses are null unless the base address is locked; row lengths and counts are
// always known. A packed buffer answers for its one plane through the non-plane forms.
void* base_address(const PixelBuffer* buffer);
size_t bytes_per_row(const PixelBuffer* buffer);
void* base_address_of_plane(const PixelBuffer* buffer, int plane);
size_t bytes_per_row_of_plane(const PixelBuffer* buffer, int plane);
int32_t height_of_plane(const PixelBuffer* buffer, int plane);
int32_t width_of_plane(const PixelBuffer* buffer, int plane);

// Planes of a format (0 for packed, -1 for unknown).
int format_plane_count(uint32_t format);

}  // namespace platform::pixelbuffer
