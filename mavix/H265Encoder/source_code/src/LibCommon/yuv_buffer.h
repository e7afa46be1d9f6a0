// A planar 8-bit 4:2:0 picture with optional margins around each plane. Reference pictures get
// margins of 80 samples across and 72 rows down, filled by border extension, so that motion
// compensation may read beyond the picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace h265_codec {

class MemPool;

class YuvBuffer {
 public:
  YuvBuffer() = default;
  ~YuvBuffer();
  YuvBuffer(const YuvBuffer&) = delete;
  YuvBuffer& operator=(const YuvBuffer&) = delete;

  // Takes the block from the pool (the default pool when null); the samples start at zero.
  // Returns false when the sizes are not positive or the block cannot be allocated; a buffer
  // created before gives its block back first.
  bool Create(int width, int height, MemPool* pool, int alignment, int margin, int verticalMargin);
  // A buffer of the same geometry from the same pool (samples not copied), or null.
  YuvBuffer* Clone() const;

  int Width() const { return m_width; }
  int Height() const { return m_height; }
  int Stride(int c) const { return c ? m_chromaStride : m_lumaStride; }
  int LumaMargin() const { return m_lumaMargin; }
  int ChromaMargin() const { return m_chromaMargin; }
  int VerticalMargin() const { return m_vMargin; }
  size_t TotalSize() const { return m_size; }
  uint8_t* Origin(int c) { return m_block + m_origin[c]; }
  const uint8_t* Origin(int c) const { return m_block + m_origin[c]; }
  uint8_t* Row(int c, int y) { return Origin(c) + static_cast<ptrdiff_t>(y) * Stride(c); }
  const uint8_t* Row(int c, int y) const {
    return Origin(c) + static_cast<ptrdiff_t>(y) * Stride(c);
  }

  // Border extension; each does nothing unless the vertical margin is 72.
  void ExtendSides(int firstRow, int rowCount);
  void ExtendTop();
  void ExtendBottom();
  void ExtendAll() {
    ExtendSides(0, m_height);
    ExtendTop();
    ExtendBottom();
  }

  // Writes width x height luma, then both chroma planes of width / 2 x height / 2.
  bool Write(FILE* f) const;

 private:
  void Release();

  int m_width = 0, m_height = 0, m_alignment = 1;
  int m_lumaMargin = 0, m_chromaMargin = 0, m_vMargin = 0;
  int m_lumaStride = 0, m_chromaStride = 0, m_paddedHeight = 0;
  size_t m_origin[3] = {0, 0, 0};
  size_t m_planeBase[3] = {0, 0, 0};
  int m_requestedMargin = 0;
  MemPool* m_pool = nullptr;
  uint8_t* m_block = nullptr;
  size_t m_size = 0;
};

}  // namespace h265_codec
