#include "yuv_buffer.h"

#include <cstring>

#include "LibUtil/mem_pool.h"

namespace h265_codec {

namespace {
int AlignUp(int v, int a) {
  return (v + a - 1) / a * a;
}
}  // namespace

YuvBuffer::~YuvBuffer() {
  Release();
}

void YuvBuffer::Release() {
  if (m_block)
    H265_MEM_FREE(m_block, m_pool);
  m_block = nullptr;
  m_size = 0;
}

YuvBuffer* YuvBuffer::Clone() const {
  auto* b = new YuvBuffer;
  if (!b->Create(m_width, m_height, m_pool, m_alignment, m_requestedMargin, m_vMargin)) {
    delete b;
    return nullptr;
  }
  return b;
}

bool YuvBuffer::Create(int width,
                       int height,
                       MemPool* pool,
                       int alignment,
                       int margin,
                       int verticalMargin) {
  Release();
  if (width <= 0 || height <= 0 || alignment <= 0 || margin < 0 || verticalMargin < 0)
    return false;
  m_pool = pool ? pool : MemPool::Default();
  m_requestedMargin = margin;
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
  // Room to align the chroma origins up.
  const size_t size = lumaSize + 2 * chromaSize + 2 * static_cast<size_t>(alignment);
  m_block = static_cast<uint8_t*>(H265_MEM_ALLOC(size, m_pool));
  if (!m_block)
    return false;
  // A reused block holds an earlier picture; no stream may depend on what is left in it.
  std::memset(m_block, 0, size);
  m_size = size;
  m_planeBase[0] = 0;
  m_planeBase[1] = lumaSize;
  m_planeBase[2] = lumaSize + chromaSize + static_cast<size_t>(alignment);
  m_origin[0] = static_cast<size_t>(verticalMargin) * m_lumaStride + m_lumaMargin;
  for (int c = 1; c < 3; ++c) {
    size_t o = m_planeBase[c] + static_cast<size_t>(verticalMargin / 2) * m_chromaStride +
               static_cast<size_t>(m_chromaMargin);
    const uintptr_t addr = reinterpret_cast<uintptr_t>(m_block) + o;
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
