// The decoding of barcodes in a picture's pixels, free of the toolkit so that
// it can run in a worker sharing nothing and under the fuzzer: a grey image of
// the RGBA bytes, reduced to at most 600 pixels a side, then every code found
// in it, and in its inverse when the plain image holds none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zxing_scanner {

inline constexpr int kLargestSide = 600;

struct GreyImage {
  std::vector<std::uint8_t> pixels;  // row-major, one byte a pixel
  int width = 0;
  int height = 0;
};

// grey = (R + 2G + B) / 4 per pixel; a pixel whose bytes lie beyond `rgba` is 255.
GreyImage greyOf(const std::vector<std::uint8_t>& rgba, int width, int height);
// At most `largest` pixels a side, each new pixel the rounded mean of its block.
GreyImage reduced(const GreyImage& grey, int largest = kLargestSide);
// The texts of every code in the picture, in the order found; empty for none.
std::vector<std::string> decodeRgba(const std::vector<std::uint8_t>& rgba, int width, int height);
// The same over a grey image as it is.
std::vector<std::string> decodeGrey(const GreyImage& grey);

}  // namespace zxing_scanner
