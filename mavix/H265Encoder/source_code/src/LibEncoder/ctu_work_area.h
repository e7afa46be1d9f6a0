// A CTU coder's work area and the picture's line buffers: the CTU is coded from and into the
// work area alone; its neighbours come in from the previous CTU of the row and from the line
// buffers the row above left behind, and the result goes out to the pictures afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

namespace h265_codec {

class MemPool;
class YuvBuffer;

// What is kept of one 4x4 luma unit: the first word carries the CU depth (bits 0-2) and the
// intra luma mode (bits 10-15); the marks what the deblocking needs (coded residual, the
// transform and prediction edges on the unit's left and top, inter, palette, the CU QP); the
// rest is its motion (zero for intra units).
struct MinUnitInfo {
  uint16_t word = 0;
  uint16_t marks = 0;
  int16_t mv[2] = {0, 0};
  int8_t refIdx = -1;
  uint8_t interDir = 0;
  uint8_t pad[2] = {0, 0};

  static constexpr uint16_t kModeShift = 10;
  // An entry nothing is known of: depth 0, DC mode (what the MPM and context rules assume of a
  // neighbour that is not available).
  static constexpr uint16_t kUnknown = 1u << kModeShift;
  // The marks.
  static constexpr uint16_t kCoded = 1u << 0;  // its luma transform block has coefficients
  static constexpr uint16_t kTransformLeft = 1u << 1;
  static constexpr uint16_t kTransformTop = 1u << 2;
  static constexpr uint16_t kPredictionLeft = 1u << 3;
  static constexpr uint16_t kPredictionTop = 1u << 4;
  static constexpr uint16_t kInter = 1u << 5;
  static constexpr uint16_t kPalette = 1u << 6;
  static constexpr uint16_t kSkip = 1u << 7;  // its CU is skipped (the skip flag's context)
  static constexpr uint16_t kQpShift = 8;
  int Depth() const { return word & 7; }
  int Mode() const { return word >> kModeShift; }
  bool Coded() const { return marks & kCoded; }
  bool TransformLeft() const { return marks & kTransformLeft; }
  bool TransformTop() const { return marks & kTransformTop; }
  bool EdgeLeft() const { return marks & (kTransformLeft | kPredictionLeft); }
  bool EdgeTop() const { return marks & (kTransformTop | kPredictionTop); }
  bool Inter() const { return marks & kInter; }
  bool Palette() const { return marks & kPalette; }
  bool Skip() const { return marks & kSkip; }
  int Qp() const { return marks >> kQpShift; }
  void SetMarks(uint16_t flags, int qp) { marks = static_cast<uint16_t>(flags | (qp << kQpShift)); }
  void Set(int depth, int mode) {
    word = static_cast<uint16_t>((depth & 7) | (mode << kModeShift));
    marks = 0;
    mv[0] = mv[1] = 0;
    refIdx = -1;
    interDir = 0;
  }
};
static_assert(sizeof(MinUnitInfo) == 12, "a unit entry is 12 bytes");

// The last reconstructed rows of every CTU column of the row above, and their 4x4 units. One
// set per picture size, shared by all rows (each CTU column is rewritten only after the row
// below has read it, the wavefront order guarantees that).
class CtuLineBuffers {
 public:
  CtuLineBuffers() = default;
  ~CtuLineBuffers();
  CtuLineBuffers(const CtuLineBuffers&) = delete;
  CtuLineBuffers& operator=(const CtuLineBuffers&) = delete;
  // For a picture of the given size; one spare CTU column so that the above-right samples of
  // the last column can always be read. False when the pool has no room.
  bool Create(int width, int height, MemPool* pool);
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  int CtuCols() const { return m_ctuCols; }
  uint8_t* Line(int c) { return m_line[c]; }
  const uint8_t* Line(int c) const { return m_line[c]; }
  MinUnitInfo* Units() { return m_units; }
  const MinUnitInfo* Units() const { return m_units; }

 private:
  void Release();
  MemPool* m_pool = nullptr;
  uint8_t* m_block = nullptr;
  int m_width = 0, m_height = 0, m_ctuCols = 0;
  uint8_t* m_line[3] = {nullptr, nullptr, nullptr};
  MinUnitInfo* m_units = nullptr;
};

class CtuWorkArea {
 public:
  static constexpr int kStride[3] = {64, 32, 32};
  // Units of the CTU: 16 x 16, with the above row (16 plus the above-right one) at row 0 and
  // the left column at column 0.
  static constexpr int kUnitStride = 18;

  CtuWorkArea() = default;
  ~CtuWorkArea();
  CtuWorkArea(const CtuWorkArea&) = delete;
  CtuWorkArea& operator=(const CtuWorkArea&) = delete;
  bool Attach(MemPool* pool);
  bool Attached() const { return m_block != nullptr; }
  MemPool* Pool() const { return m_pool; }
  static size_t BlockSize();

  // Source CTU (cx, cy): as many rows and columns as the picture has there.
  void LoadSource(const YuvBuffer& source, int cx, int cy);
  // With a CTU on the left (cx > 0): its last reconstructed column, the corner above it and its
  // right column of units. Reads what the previous CTU left in this work area.
  void LoadLeft();
  // The samples above and above-right of the CTU and the units around it: from the line buffers
  // below the first CTU row, left units from the previous CTU (cleared at the left edge).
  void LoadAbove(const CtuLineBuffers& lines, int cx, int cy);
  // Not in the last CTU row: the CTU's last reconstructed rows and its bottom units go to the
  // line buffers at its column (only the columns inside the picture).
  void SaveBottom(CtuLineBuffers* lines, int cx) const;
  // The CTU's reconstruction goes to the picture: only rows and columns inside it.
  void StoreRecon(YuvBuffer* recon, int cx, int cy) const;
  // The CTU's units go to a picture's motion field of ctuCols x 16 units per row.
  void StoreMotionField(MinUnitInfo* field, int ctuCols, int cx, int cy) const;

  // Offsets within the CTU (luma units for Unit, plane samples for the others).
  uint8_t* Src(int c) { return m_src[c]; }
  const uint8_t* Src(int c) const { return m_src[c]; }
  uint8_t* Rec(int c) { return m_rec[c]; }
  const uint8_t* Rec(int c) const { return m_rec[c]; }
  // Row above the CTU: index -1 is the corner, 0 .. 2 x size - 1 above and above-right.
  uint8_t* Above(int c) { return m_above[c] + 1; }
  const uint8_t* Above(int c) const { return m_above[c] + 1; }
  // Column left of the CTU, top to bottom.
  const uint8_t* Left(int c) const { return m_left[c]; }
  // Unit (ux, uy) of the CTU, ux and uy from -1 (the left column and above row) to 15 (16 for
  // the above-right unit).
  MinUnitInfo& Unit(int ux, int uy) { return m_units[(uy + 1) * kUnitStride + ux + 1]; }
  const MinUnitInfo& Unit(int ux, int uy) const { return m_units[(uy + 1) * kUnitStride + ux + 1]; }
  int CtuX() const { return m_ctuX; }
  int CtuY() const { return m_ctuY; }
  // Luma rows and columns of the current CTU inside the picture.
  int Cols() const { return m_cols; }
  int Rows() const { return m_rows; }

 private:
  MemPool* m_pool = nullptr;
  uint8_t* m_block = nullptr;
  uint8_t* m_src[3] = {nullptr, nullptr, nullptr};
  uint8_t* m_rec[3] = {nullptr, nullptr, nullptr};
  uint8_t* m_above[3] = {nullptr, nullptr, nullptr};
  uint8_t* m_left[3] = {nullptr, nullptr, nullptr};
  MinUnitInfo* m_units = nullptr;
  int m_ctuX = 0, m_ctuY = 0, m_cols = 64, m_rows = 64;
};

}  // namespace h265_codec
