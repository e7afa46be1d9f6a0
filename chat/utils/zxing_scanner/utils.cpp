#include "utils/zxing_scanner/utils.h"

// Texts as UTF-8 (the library's coming form).
#define ZX_USE_UTF8 1
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zxing_scanner {

namespace {

// Sizes beyond this are no picture anyone sends: refused before any allocation.
constexpr long long kMaxPixels = 100LL * 1000 * 1000;

bool zxSaneSize(int width, int height) {
  return width > 0 && height > 0 && static_cast<long long>(width) * height <= kMaxPixels;
}

}  // namespace

GreyImage greyOf(const std::vector<std::uint8_t>& rgba, int width, int height) {
  GreyImage g;
  if (!zxSaneSize(width, height))
    return g;
  g.width = width;
  g.height = height;
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  g.pixels.assign(n, 255);
  const std::size_t whole = std::min(n, rgba.size() / 4);
  for (std::size_t i = 0; i < whole; ++i) {
    const std::uint8_t* p = rgba.data() + 4 * i;
    g.pixels[i] = static_cast<std::uint8_t>((p[0] + 2 * p[1] + p[2]) / 4);
  }
  return g;
}

GreyImage reduced(const GreyImage& grey, int largest) {
  if (largest <= 0 || (grey.width <= largest && grey.height <= largest))
    return grey;
  const double f = std::max(double(grey.width) / largest, double(grey.height) / largest);
  GreyImage out;
  out.width = static_cast<int>(std::ceil(grey.width / f));
  out.height = static_cast<int>(std::ceil(grey.height / f));
  out.pixels.assign(static_cast<std::size_t>(out.width) * out.height, 0);
  const int block = static_cast<int>(std::ceil(f));
  for (int i = 0; i < out.height; ++i) {
    const int r0 = static_cast<int>(std::round(i * f));
    for (int j = 0; j < out.width; ++j) {
      const int c0 = static_cast<int>(std::round(j * f));
      long long sum = 0;
      int count = 0;
      for (int r = r0; r < std::min(r0 + block, grey.height); ++r)
        for (int c = c0; c < std::min(c0 + block, grey.width); ++c) {
          sum += grey.pixels[static_cast<std::size_t>(r) * grey.width + c];
          ++count;
        }
      if (count == 0)
        break;  // the rest of the row stays 0
      out.pixels[static_cast<std::size_t>(i) * out.width + j] =
          static_cast<std::uint8_t>(std::lround(double(sum) / count));
    }
  }
  return out;
}

std::vector<std::string> decodeGrey(const GreyImage& grey) {
  std::vector<std::string> texts;
  if (!zxSaneSize(grey.width, grey.height) ||
      grey.pixels.size() < static_cast<std::size_t>(grey.width) * grey.height)
    return texts;
  ZXing::DecodeHints hints;
  hints.setTryHarder(true);
  auto read = [&](const std::vector<std::uint8_t>& pixels) {
    const ZXing::ImageView view(pixels.data(), grey.width, grey.height, ZXing::ImageFormat::Lum);
    for (const ZXing::Result& r : ZXing::ReadBarcodes(view, hints))
      if (r.isValid())
        texts.push_back(r.text());
  };
  read(grey.pixels);
  if (texts.empty()) {
    // This reader has no hint for inverted codes: the inverse is a second pass.
    std::vector<std::uint8_t> inverse(grey.pixels.size());
    std::transform(grey.pixels.begin(), grey.pixels.end(), inverse.begin(),
                   [](std::uint8_t v) { return static_cast<std::uint8_t>(255 - v); });
    read(inverse);
  }
  return texts;
}

std::vector<std::string> decodeRgba(const std::vector<std::uint8_t>& rgba, int width, int height) {
  return decodeGrey(reduced(greyOf(rgba, width, height)));
}

}  // namespace zxing_scanner
