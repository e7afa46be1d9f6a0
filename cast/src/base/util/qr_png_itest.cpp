#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "base/util/base_util.h"
#include "peers/harness/temp_dir.h"

#ifdef DKW_HAVE_ZXING
#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>
#endif

namespace lumora::base {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

uint32_t Be32(const std::string& s, size_t at) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// An independent reader: checks every chunk's CRC with zlib and inflates the image data.
struct Png {
  uint32_t width = 0, height = 0;
  int colour = -1;
  std::string idat;
  std::string pixels;  // rows without their filter bytes
  bool ok = false;
};

Png ReadPng(const std::string& file) {
  Png png;
  static const char kSig[] = "\x89PNG\r\n\x1a\n";
  if (file.size() < 8 || file.compare(0, 8, kSig, 8) != 0)
    return png;
  size_t at = 8;
  bool ended = false;
  while (at + 12 <= file.size() && !ended) {
    uint32_t len = Be32(file, at);
    std::string type = file.substr(at + 4, 4);
    if (at + 12 + len > file.size())
      return png;
    const auto* crc_from = reinterpret_cast<const Bytef*>(file.data() + at + 4);
    if (crc32(0, crc_from, len + 4) != Be32(file, at + 8 + len))
      return png;
    std::string data = file.substr(at + 8, len);
    if (type == "IHDR") {
      png.width = Be32(data, 0);
      png.height = Be32(data, 4);
      png.colour = static_cast<unsigned char>(data[9]);
    } else if (type == "IDAT") {
      png.idat += data;
    } else if (type == "IEND") {
      ended = true;
    }
    at += 12 + len;
  }
  if (!ended || at != file.size())
    return png;
  const size_t channels = png.colour == 6 ? 4 : 3;
  const size_t row = png.width * channels + 1;
  std::string raw(row * png.height, '\0');
  uLongf raw_len = raw.size();
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_len,
                 reinterpret_cast<const Bytef*>(png.idat.data()), png.idat.size()) != Z_OK ||
      raw_len != raw.size())
    return png;
  for (size_t y = 0; y < png.height; ++y) {
    if (raw[y * row] != 0)
      return png;  // filter type "none" everywhere
    png.pixels += raw.substr(y * row + 1, row - 1);
  }
  png.ok = true;
  return png;
}

#ifdef DKW_HAVE_ZXING
std::string DecodeQr(const Png& png) {
  std::vector<uint8_t> lum(png.width * png.height);
  for (size_t i = 0; i < lum.size(); ++i)
    lum[i] = static_cast<uint8_t>(png.pixels[i * 3]);
  ZXing::ImageView view(lum.data(), static_cast<int>(png.width), static_cast<int>(png.height),
                        ZXing::ImageFormat::Lum);
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  auto result = ZXing::ReadBarcode(view, hints);
  return result.isValid() ? result.text() : std::string();
}
#endif

TEST(QrPngTest, TextsComeBackFromTheirPictures) {
  peers::TempDir tmp("qr-test");
  const struct {
    std::string text;
    int size;
  } cases[] = {
      {"hello", 100},
      {"https://cast.example/bind?ct=abc&cn=%E5%85%AC%E5%8F%B8&pf=1&tk=0123456789abcdef", 300},
      {"\xe6\x8a\x95\xe5\xb1\x8f \xe7\xa0\x81 1234", 250},
      {std::string(1200, 'Q'), 600},  // a large symbol whose picture is wider than 500
  };
  for (const auto& c : cases) {
    std::string path = tmp.file("qr.png");
    ASSERT_TRUE(GenerateQrCodeByText(c.text, path, c.size)) << c.text;
    std::string file = ReadFile(path);
    Png png = ReadPng(file);
    ASSERT_TRUE(png.ok) << c.text;
    EXPECT_EQ(png.width, png.height);
    EXPECT_EQ(png.colour, 2);
    EXPECT_EQ(file.size(), png.height * (png.width * 3 + 1 + 5) + 63);
#ifdef DKW_HAVE_ZXING
    EXPECT_EQ(DecodeQr(png), c.text);
#endif
    // Same text, same bytes.
    ASSERT_TRUE(GenerateQrCodeByText(c.text, path, c.size));
    EXPECT_EQ(ReadFile(path), file);
  }
}

TEST(QrPngTest, VersionOneGeometryHasAQuietZoneOfTwoModules) {
  peers::TempDir tmp("qr-test");
  std::string path = tmp.file("v1.png");
  ASSERT_TRUE(GenerateQrCodeByText("hello", path, 100));  // 21 modules: scale 4, border 8
  Png png = ReadPng(ReadFile(path));
  ASSERT_TRUE(png.ok);
  ASSERT_EQ(png.width, 100u);
  auto dark = [&](size_t x, size_t y) { return png.pixels[(y * 100 + x) * 3] == 0; };
  for (size_t i = 0; i < 100; ++i)
    for (size_t k : {size_t{0}, size_t{7}, size_t{92}, size_t{99}}) {
      EXPECT_FALSE(dark(i, k));
      EXPECT_FALSE(dark(k, i));
    }
  // The finder pattern's corner module starts at (8, 8) and spans 4 pixels.
  EXPECT_TRUE(dark(8, 8));
  EXPECT_TRUE(dark(11, 11));
  EXPECT_TRUE(dark(91 - 3, 8));
  for (size_t i = 0; i < png.pixels.size(); ++i)
    ASSERT_TRUE(png.pixels[i] == 0 || static_cast<unsigned char>(png.pixels[i]) == 255);
}

TEST(QrPngTest, EmptyPicturesTooLongTextsAndBadPaths) {
  peers::TempDir tmp("qr-test");
  // A size below the module count gives a 0 x 0 picture.
  std::string path = tmp.file("zero.png");
  ASSERT_TRUE(GenerateQrCodeByText("hello", path, 10));
  std::string zero = ReadFile(path);
  ASSERT_EQ(zero.size(), 63u);
  EXPECT_EQ(Be32(zero, 16), 0u);
  EXPECT_EQ(Be32(zero, 33), 6u);
  EXPECT_EQ(zero.substr(41, 6), std::string("\x78\x01\x00\x00\x00\x01", 6));
  EXPECT_EQ(zero.substr(55, 8), std::string("IEND\xAE\x42\x60\x82", 8));

  EXPECT_FALSE(GenerateQrCodeByText(std::string(8000, '\x01'), tmp.file("long.png"), 200));
  EXPECT_FALSE(GenerateQrCodeByText("hello", tmp.file("huge.png"), 1000000));
  EXPECT_FALSE(GenerateQrCodeByText("hello", tmp.path() + "/no/such/dir/x.png", 100));
}

TEST(QrPngTest, SvpngWritesStoredBlocksExactly) {
  peers::TempDir tmp("qr-test");
  std::string path = tmp.file("one.png");
  const unsigned char rgb[3] = {0x10, 0x20, 0x30};
  FILE* fp = std::fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  svpng(fp, 1, 1, rgb, 0);
  std::fclose(fp);
  std::string f = ReadFile(path);
  ASSERT_EQ(f.size(), 1u * (4 + 5) + 63);
  EXPECT_EQ(Be32(f, 33), 15u);
  EXPECT_EQ(f.substr(37, 4), "IDAT");
  // zlib header, final stored block of LEN 4 / NLEN ~4, filter byte, pixel, Adler-32.
  uint32_t adler =
      adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>("\0\x10\x20\x30"), 4);
  std::string expected("\x78\x01\x01\x04\x00\xFB\xFF\x00\x10\x20\x30", 11);
  EXPECT_EQ(f.substr(41, 11), expected);
  EXPECT_EQ(Be32(f, 52), adler);
  EXPECT_TRUE(ReadPng(f).ok);

  // RGBA, two rows: colour type 6, first block not final.
  const unsigned char rgba[2 * 2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  fp = std::fopen(path.c_str(), "wb");
  svpng(fp, 2, 2, rgba, 1);
  std::fclose(fp);
  f = ReadFile(path);
  Png png = ReadPng(f);
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.colour, 6);
  EXPECT_EQ(png.pixels, std::string(reinterpret_cast<const char*>(rgba), sizeof rgba));
  EXPECT_EQ(f[43], 0x00);
  EXPECT_EQ(f[43 + 5 + 9], 0x01);
}

}  // namespace
}  // namespace lumora::base
