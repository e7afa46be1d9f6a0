// Test helper: raw 4:2:0 pictures made here and coded at test time by Debian's x264 and x265
// command lines, so tests compare decoded pictures with their source.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace codec_test {

// Frame `index` of a moving pattern: smooth gradients and a bright moving box, so the coders
// keep it at a good PSNR and any misplaced plane shows.
inline std::vector<uint8_t> pattern_picture(int w, int h, int index) {
  std::vector<uint8_t> p(static_cast<size_t>(w * h + 2 * (w / 2) * (h / 2)));
  uint8_t* y = p.data();
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      int v = 40 + (c * 120) / w + (r * 60) / h;
      int bx = (index * 4) % (w > 32 ? w - 32 : 1);
      if (c >= bx && c < bx + 32 && r >= h / 4 && r < h / 4 + 32)
        v = 220;
      y[r * w + c] = static_cast<uint8_t>(v);
    }
  }
  uint8_t* u = y + w * h;
  uint8_t* v = u + (w / 2) * (h / 2);
  for (int r = 0; r < h / 2; ++r) {
    for (int c = 0; c < w / 2; ++c) {
      u[r * (w / 2) + c] = static_cast<uint8_t>(90 + (c * 60) / (w / 2));
      v[r * (w / 2) + c] = static_cast<uint8_t>(160 - (r * 50) / (h / 2));
    }
  }
  return p;
}

inline bool write_yuv(const std::string& path, int w, int h, int frames, int first = 0) {
  std::ofstream f(path, std::ios::binary);
  for (int i = 0; i < frames; ++i) {
    std::vector<uint8_t> p = pattern_picture(w, h, first + i);
    f.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
  }
  return static_cast<bool>(f);
}

inline std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

inline bool tool_present(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Codes `frames` pattern pictures of w x h with x264 (`options` added) into `out`.
inline bool x264_stream(const std::string& dir,
                        const std::string& out,
                        int w,
                        int h,
                        int frames,
                        const std::string& options,
                        int first = 0) {
  std::string yuv = dir + "/src_" + std::to_string(w) + "x" + std::to_string(h) + ".yuv";
  if (!write_yuv(yuv, w, h, frames, first))
    return false;
  std::string cmd = "x264 --quiet --no-progress --input-res " + std::to_string(w) + "x" +
                    std::to_string(h) + " --fps 30 " + options + " -o '" + out + "' '" + yuv +
                    "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

inline bool x265_stream(const std::string& dir,
                        const std::string& out,
                        int w,
                        int h,
                        int frames,
                        const std::string& options,
                        int first = 0) {
  std::string yuv = dir + "/src_" + std::to_string(w) + "x" + std::to_string(h) + ".yuv";
  if (!write_yuv(yuv, w, h, frames, first))
    return false;
  std::string cmd = "x265 --log-level none --no-progress --input-res " + std::to_string(w) + "x" +
                    std::to_string(h) + " --fps 30 " + options + " --input '" + yuv +
                    "' --output '" + out + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// PSNR of two 8-bit planes of w x h (rows `stride` apart in `b`).
inline double psnr(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, int w, int h) {
  double sum = 0;
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      double d = double(a[r * a_stride + c]) - double(b[r * b_stride + c]);
      sum += d * d;
    }
  }
  double mse = sum / (double(w) * h);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace codec_test
