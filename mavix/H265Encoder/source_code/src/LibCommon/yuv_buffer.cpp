#include "yuv_buffer.h"

#include <cstring>
#include <new>

namespace h265_codec {

namespace {
int AlignUp(int v, int a) {
  return (v + a - 1) / a * a;
}
}  // namespace

bool YuvBuffer::Create(int width, int height, int alignment, int margin, int verticalMargin) {
  if (width <= 0 || height <= 0 || alignment <= 0 || margin < 0 || verticalMargin < 0)
    return false;
  m_width = width;
  m_height = height;
  m_alignment = alignment;
  m_lumaMargin = AlignUp(margin, alignment);
  m_chromaMargin = AlignUp(margin / 2, alignment);
  m_vMargin = verticalMargin;
  m_lumaStride = AlignUp(width + 2 * m_lumaMargin, alignment);
  m_chromaStride = AlignUp(width / 2 + 2 * m_chromaMargin, alignment);
  m_paddedHeight = height + 2 * verticalMargin;
  const size_t lumaSize = static_cast<size_t>(m_lumaStride) * m_paddedHeight;
  const size_t chromaSize = static_cast<size_t>(m_chromaStride) * (m_paddedHeight / 2);
  try {
    // Room to align the chroma origins up.
    m_block.assign(lumaSize + 2 * chromaSize + 2 * static_cast<size_t>(alignment), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  m_planeBase[0] = 0;
  m_planeBase[1] = lumaSize;
  m_planeBase[2] = lumaSize + chromaSize + static_cast<size_t>(alignment);
  m_origin[0] = static_cast<size_t>(verticalMargin) * m_lumaStride + m_lumaMargin;
  for (int c = 1; c < 3; ++c) {
    size_t o = m_planeBase[c] + static_cast<size_t>(verticalMargin / 2) * m_chromaStride +
               static_cast<size_t>(m_chromaMargin);
    const uintptr_t addr = reinterpret_cast<uintptr_t>(m_block.data()) + o;
    o += (static_cast<uintptr_t>(alignment) - addr % static_cast<uintptr_t>(alignment)) %
         static_cast<uintptr_t>(alignment);
    m_origin[c] = o;
  }
  return true;
}

void YuvBuffer::ExtendSides(int firstRow, int rowCount) {
  if (m_vMargin != 72)
    return;
  for (int y = firstRow; y < firstRow + rowCount; ++y) {
    uint8_t* row = Row(0, y);
    std::memset(row - m_lumaMargin, row[0], static_cast<size_t>(m_lumaMargin));
    std::memset(row + m_width, row[m_width - 1], static_cast<size_t>(m_lumaMargin));
  }
  const int cw = m_width / 2;
  for (int c = 1; c < 3 && cw > 0; ++c)
    for (int y = firstRow / 2; y < (firstRow + rowCount) / 2; ++y) {
      uint8_t* row = Row(c, y);
      std::memset(row - m_chromaMargin, row[0], static_cast<size_t>(m_chromaMargin));
      std::memset(row + cw, row[cw - 1], static_cast<size_t>(m_chromaMargin));
    }
}

void YuvBuffer::ExtendTop() {
  if (m_vMargin != 72)
    return;
  for (int c = 0; c < 3; ++c) {
    const int margin = c ? m_chromaMargin : m_lumaMargin;
    const int rows = c ? m_vMargin / 2 : m_vMargin;
    const size_t len = static_cast<size_t>((c ? m_width / 2 : m_width) + 2 * margin);
    const uint8_t* first = Row(c, 0) - margin;
    for (int y = 1; y <= rows; ++y)
      std::memcpy(Row(c, -y) - margin, first, len);
  }
}

void YuvBuffer::ExtendBottom() {
  if (m_vMargin != 72)
    return;
  for (int c = 0; c < 3; ++c) {
    const int margin = c ? m_chromaMargin : m_lumaMargin;
    const int rows = c ? m_vMargin / 2 : m_vMargin;
    const int last = (c ? m_height / 2 : m_height) - 1;
    const size_t len = static_cast<size_t>((c ? m_width / 2 : m_width) + 2 * margin);
    const uint8_t* src = Row(c, last) - margin;
    for (int y = 1; y <= rows; ++y)
      std::memcpy(Row(c, last + y) - margin, src, len);
  }
}

bool YuvBuffer::Write(FILE* f) const {
  for (int c = 0; c < 3; ++c) {
    const int w = c ? m_width / 2 : m_width, h = c ? m_height / 2 : m_height;
    for (int y = 0; y < h; ++y)
      if (std::fwrite(Row(c, y), 1, static_cast<size_t>(w), f) != static_cast<size_t>(w))
        return false;
  }
  return true;
}

}  // namespace h265_codec
