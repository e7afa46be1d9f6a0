#include "ctu_work_area.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "LibCommon/yuv_buffer.h"
#include "LibUtil/mem_pool.h"

namespace h265_codec {

namespace {

constexpr size_t kPlaneBytes[3] = {64 * 64, 32 * 32, 32 * 32};
// Corner, above and above-right, rounded up to whole 32-byte lines.
constexpr size_t kAboveBytes[3] = {160, 96, 96};
constexpr size_t kLeftBytes[3] = {64, 32, 32};
constexpr size_t kUnitCount = 17 * CtuWorkArea::kUnitStride;

size_t RoundUp32(size_t n) {
  return (n + 31) & ~size_t{31};
}

}  // namespace

CtuLineBuffers::~CtuLineBuffers() {
  Release();
}

void CtuLineBuffers::Release() {
  if (m_block)
    H265_MEM_FREE(m_block, m_pool);
  m_block = nullptr;
  m_units = nullptr;
  for (uint8_t*& l : m_line)
    l = nullptr;
}

bool CtuLineBuffers::Create(int width, int height, MemPool* pool) {
  Release();
  if (width <= 0 || height <= 0)
    return false;
  m_pool = pool;
  m_width = width;
  m_height = height;
  m_ctuCols = (width + 63) / 64;
  const size_t cols = static_cast<size_t>(m_ctuCols) + 1;
  const size_t luma = RoundUp32(cols * 64), chroma = RoundUp32(cols * 32);
  const size_t units = cols * 16 * sizeof(MinUnitInfo);
  m_block = static_cast<uint8_t*>(H265_MEM_ALLOC(luma + 2 * chroma + units, pool));
  if (!m_block)
    return false;
  std::memset(m_block, 0, luma + 2 * chroma);
  m_line[0] = m_block;
  m_line[1] = m_block + luma;
  m_line[2] = m_block + luma + chroma;
  m_units = reinterpret_cast<MinUnitInfo*>(m_block + luma + 2 * chroma);
  for (size_t i = 0; i < cols * 16; ++i)
    new (&m_units[i]) MinUnitInfo();
  return true;
}

CtuWorkArea::~CtuWorkArea() {
  if (m_block)
    H265_MEM_FREE(m_block, m_pool);
}

size_t CtuWorkArea::BlockSize() {
  size_t n = 0;
  for (int c = 0; c < 3; ++c)
    n += 2 * kPlaneBytes[c] + kAboveBytes[c] + kLeftBytes[c];
  return n + RoundUp32(kUnitCount * sizeof(MinUnitInfo));
}

bool CtuWorkArea::Attach(MemPool* pool) {
  if (m_block)
    H265_MEM_FREE(m_block, m_pool);
  m_pool = pool;
  m_block = static_cast<uint8_t*>(H265_MEM_ALLOC(BlockSize(), pool));
  if (!m_block)
    return false;
  std::memset(m_block, 0, BlockSize());
  uint8_t* p = m_block;
  for (int c = 0; c < 3; ++c) {
    m_src[c] = p;
    p += kPlaneBytes[c];
    m_rec[c] = p;
    p += kPlaneBytes[c];
    m_above[c] = p;
    p += kAboveBytes[c];
    m_left[c] = p;
    p += kLeftBytes[c];
  }
  m_units = reinterpret_cast<MinUnitInfo*>(p);
  for (size_t i = 0; i < kUnitCount; ++i)
    new (&m_units[i]) MinUnitInfo();
  return true;
}

void CtuWorkArea::LoadSource(const YuvBuffer& source, int cx, int cy) {
  m_ctuX = cx;
  m_ctuY = cy;
  // Only what lies inside the picture: the last CTU row and column may be partial.
  m_rows = std::clamp(source.Height() - 64 * cy, 0, 64);
  m_cols = std::clamp(source.Width() - 64 * cx, 0, 64);
  for (int c = 0; c < 3; ++c) {
    const int s = c ? 1 : 0;
    const int w = m_cols >> s, h = m_rows >> s;
    for (int y = 0; y < h; ++y)
      std::memcpy(m_src[c] + y * kStride[c], source.Row(c, (64 * cy >> s) + y) + (64 * cx >> s),
                  static_cast<size_t>(w));
  }
}

void CtuWorkArea::LoadLeft() {
  for (int c = 0; c < 3; ++c) {
    const int size = kStride[c];
    // The corner of this CTU is the last above sample of the previous one.
    Above(c)[-1] = Above(c)[size - 1];
    for (int y = 0; y < size; ++y)
      m_left[c][y] = m_rec[c][y * size + size - 1];
  }
}

void CtuWorkArea::LoadAbove(const CtuLineBuffers& lines, int cx, int cy) {
  if (cy > 0) {
    for (int c = 0; c < 3; ++c) {
      const int size = kStride[c];
      std::memcpy(Above(c), lines.Line(c) + static_cast<size_t>(cx) * size,
                  static_cast<size_t>(2 * size));
    }
  }
  // Left units: the previous CTU's right column, nothing at the picture's left edge.
  for (int uy = -1; uy < 16; ++uy) {
    if (cx > 0) {
      Unit(-1, uy) = Unit(15, uy);
    } else {
      Unit(-1, uy) = MinUnitInfo();
      Unit(-1, uy).word = MinUnitInfo::kUnknown;
    }
  }
  if (cy > 0) {
    const bool lastCol = cx == lines.CtuCols() - 1;
    const MinUnitInfo* line = lines.Units() + static_cast<size_t>(cx) * 16;
    const int count = lastCol ? 16 : 17;
    for (int ux = 0; ux < count; ++ux) {
      MinUnitInfo u = line[ux];
      // An above neighbour in another CTU row counts as DC for the MPM list.
      u.word = static_cast<uint16_t>((u.word & ((1u << MinUnitInfo::kModeShift) - 1)) |
                                     MinUnitInfo::kUnknown);
      Unit(ux, -1) = u;
    }
    if (lastCol) {
      Unit(16, -1) = MinUnitInfo();
      Unit(16, -1).word = MinUnitInfo::kUnknown;
    }
  } else if (cx == 0) {
    for (int ux = 0; ux < 17; ++ux) {
      Unit(ux, -1) = MinUnitInfo();
      Unit(ux, -1).word = MinUnitInfo::kUnknown;
    }
  }
}

void CtuWorkArea::SaveBottom(CtuLineBuffers* lines, int cx) const {
  const int cols = std::clamp(lines->Width() - 64 * cx, 0, 64);
  for (int c = 0; c < 3; ++c) {
    const int size = kStride[c], s = c ? 1 : 0;
    std::memcpy(lines->Line(c) + static_cast<size_t>(cx) * size, m_rec[c] + (size - 1) * size,
                static_cast<size_t>(cols >> s));
  }
  MinUnitInfo* line = lines->Units() + static_cast<size_t>(cx) * 16;
  for (int ux = 0; ux < (cols + 3) / 4; ++ux)
    line[ux] = Unit(ux, 15);
}

void CtuWorkArea::StoreRecon(YuvBuffer* recon, int cx, int cy) const {
  const int rows = std::clamp(recon->Height() - 64 * cy, 0, 64);
  const int cols = std::clamp(recon->Width() - 64 * cx, 0, 64);
  for (int c = 0; c < 3; ++c) {
    const int s = c ? 1 : 0;
    for (int y = 0; y < (rows >> s); ++y)
      std::memcpy(recon->Row(c, (64 * cy >> s) + y) + (64 * cx >> s), m_rec[c] + y * kStride[c],
                  static_cast<size_t>(cols >> s));
  }
}

void CtuWorkArea::StoreMotionField(MinUnitInfo* field, int ctuCols, int cx, int cy) const {
  const size_t pitch = static_cast<size_t>(ctuCols) * 16;
  MinUnitInfo* dst = field + static_cast<size_t>(cy) * pitch * 16 + static_cast<size_t>(cx) * 16;
  for (int uy = 0; uy < 16; ++uy)
    for (int ux = 0; ux < 16; ++ux)
      dst[uy * pitch + ux] = Unit(ux, uy);
}

}  // namespace h265_codec
