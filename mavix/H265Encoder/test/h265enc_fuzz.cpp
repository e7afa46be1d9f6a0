// Fuzz target of the public encoder: the open record, the controls (sizes changing between
// pictures), the picture kinds and the buffer lengths all come from the input. Pictures stay
// small so that every input runs quickly, yet may span CTU rows and columns (wavefront rows,
// line buffers and partial CTUs at both edges).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "LibEncoder/h265_enc.h"

namespace {

constexpr int kMaxSide = 136;
// At most 72 x 72 samples: still two CTU rows or columns, or three of one 8-sample line.
constexpr int kMaxArea = 72 * 72;

int FuzzBoundedHeight(int w, int h) {
  return w > 0 && w * h > kMaxArea ? std::max(1, kMaxArea / w) : h;
}

struct FuzzInput {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint8_t Next() { return pos < size ? data[pos++] : 0; }
  bool Done() const { return pos >= size; }
};

void CheckOutput(void*, const uint8_t* data, uint32_t size, uint32_t, float qp) {
  // Every access unit is Annex B and starts with a start code.
  if (size < 6 || data[0] != 0 || data[1] != 0 || data[2] != 0 || data[3] != 1)
    __builtin_trap();
  if (qp < 0 || qp > 51)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  VCodecParams p;
  p.width = 1 + in.Next() % kMaxSide;
  p.height = FuzzBoundedHeight(p.width, 1 + in.Next() % kMaxSide);
  p.qpMin = static_cast<int8_t>(in.Next()) % 60;
  p.qpMax = static_cast<int8_t>(in.Next()) % 60;
  p.preset = in.Next() % 10;
  p.complexity = in.Next() % 4;
  p.threads = in.Next() % 4;
  p.profile = in.Next() % 8;
  p.gop = in.Next() % 4;
  p.frameRate = 1 + in.Next() % 120;
  p.bitrate = in.Next() * 10;
  H265Enc enc;
  if (enc.Open(p) != 1)
    return 0;
  enc.SetOutputCallback(nullptr, CheckOutput, nullptr);
  int w = p.width, h = p.height;
  std::vector<uint8_t> picture;
  int encodes = 0;
  while (!in.Done() && encodes < 4) {
    const uint8_t op = in.Next();
    switch (op % 6) {
      case 0: {
        // Length: exact, one short, longer, or empty.
        const size_t need = static_cast<size_t>(w) * h * 3 / 2;
        const uint8_t lenKind = in.Next() % 4;
        const size_t len = lenKind == 0   ? need
                           : lenKind == 1 ? need - 1
                           : lenKind == 2 ? need + 7
                                          : 0;
        picture.assign(len ? len : 1, 0);
        for (size_t i = 0; i < len; ++i)
          picture[i] = static_cast<uint8_t>(data[(i * 31) % size] + i);
        enc.Encode(picture.data(), static_cast<uint32_t>(len), static_cast<uint32_t>(encodes));
        ++encodes;
        break;
      }
      case 1: {
        int32_t kind = static_cast<int32_t>(in.Next() % 8) - 1;
        enc.Control(kCtlFrameType, &kind);
        break;
      }
      case 2: {
        int32_t wh[2] = {static_cast<int32_t>(in.Next() % (kMaxSide + 1)), 0};
        wh[1] = FuzzBoundedHeight(wh[0], in.Next() % (kMaxSide + 1));
        if (enc.Control(kCtlSize, wh) == 1) {
          w = wh[0];
          h = wh[1];
        }
        break;
      }
      case 3: {
        int32_t v = static_cast<int8_t>(in.Next());
        const int32_t types[] = {kCtlQpMin, kCtlQpMax, kCtlFrameRate,  kCtlBitrate,
                                 kCtlIGop,  kCtlRcGop, kCtlSkipPalette};
        enc.Control(types[in.Next() % 7], &v);
        break;
      }
      case 4:
        enc.Encode(nullptr, static_cast<uint32_t>(in.Next()), 0);
        break;
      default: {
        // Any other control, except the dump path (it names a file).
        int32_t type = in.Next() % 64;
        if (type == kCtlDumpPath || type == kCtlSize)
          break;
        alignas(8) uint8_t value[8] = {};
        enc.Control(type, value);
        break;
      }
    }
  }
  return 0;
}
