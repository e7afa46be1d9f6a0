// Decode-and-compare harness of the H.265 encoder: generated screen and natural content,
// decoding of Annex B streams with two independent decoders, comparison with a reconstruction
// dump (raw planar 8-bit 4:2:0 in picture order) and PSNR-Y.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace h265_harness {

// A planar 8-bit 4:2:0 picture without padding; chroma planes are (w + 1) / 2 x (h + 1) / 2.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> planes[3];

  Picture() = default;
  Picture(int w, int h);
  int PlaneWidth(int c) const { return c ? (width + 1) / 2 : width; }
  int PlaneHeight(int c) const { return c ? (height + 1) / 2 : height; }
  uint8_t& At(int c, int x, int y) { return planes[c][static_cast<size_t>(y) * PlaneWidth(c) + x]; }
  uint8_t At(int c, int x, int y) const {
    return planes[c][static_cast<size_t>(y) * PlaneWidth(c) + x];
  }
  bool operator==(const Picture& o) const;
};

size_t FrameBytes(int width, int height);

// Raw 4:2:0 files. Reading fails on a size that is not a whole number of pictures.
bool ReadYuvFile(const std::string& path,
                 int width,
                 int height,
                 std::vector<Picture>* out,
                 std::string* error);
bool WriteYuvFile(const std::string& path,
                  const std::vector<Picture>& pictures,
                  std::string* error);

// Extends a picture to a larger size by repeating its last column and row.
Picture PadTo(const Picture& p, int width, int height);

// ---- Content ----

enum class Content {
  kText,         // text drawn with FreeType, typed line by line
  kPanels,       // UI panels, buttons and a window moving over them
  kGradient,     // gradients shifting slowly
  kScrollWhole,  // a page of text scrolling by whole text lines
  kScrollOdd,    // the same page scrolling by an odd number of sample rows
  kNoise,        // filtered noise, slowly changing
  kTexture,      // a texture moving with sub-sample motion
  kPan,          // a natural-like picture panned diagonally
};
constexpr Content kAllContent[] = {Content::kText,        Content::kPanels,    Content::kGradient,
                                   Content::kScrollWhole, Content::kScrollOdd, Content::kNoise,
                                   Content::kTexture,     Content::kPan};
const char* ContentName(Content c);
bool ParseContent(const std::string& name, Content* out);

// Seeded: the same arguments give the same pictures. Fails only when the font cannot be used.
bool GenerateContent(Content content,
                     int width,
                     int height,
                     int frames,
                     uint32_t seed,
                     std::vector<Picture>* out,
                     std::string* error);

// ---- Decoding ----

enum class Decoder { kAvcodec, kLibde265 };
const char* DecoderName(Decoder d);

// Decodes a whole Annex B stream; pictures come out in output (picture) order.
bool DecodeStream(Decoder decoder,
                  const std::vector<uint8_t>& stream,
                  std::vector<Picture>* out,
                  std::string* error);

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* out, std::string* error);

// ---- Comparison ----

struct Difference {
  int picture = 0;  // index in picture order
  int plane = -1;   // 0 Y, 1 Cb, 2 Cr; -1 when the picture counts or sizes differ
  int ctuX = 0, ctuY = 0;
  int x = 0, y = 0;  // sample position in the plane
  int expected = 0, actual = 0;
  std::string Describe() const;
};

// The first differing sample in picture order, then plane, then raster order; CTUs are
// ctuSize luma samples (ctuSize / 2 in chroma).
std::optional<Difference> FirstDifference(const std::vector<Picture>& expected,
                                          const std::vector<Picture>& actual,
                                          int ctuSize = 64);

// Writes the two pictures of a difference as raw 4:2:0 files; returns their paths.
bool WriteDifferencePictures(const std::string& prefix,
                             const Difference& d,
                             const std::vector<Picture>& expected,
                             const std::vector<Picture>& actual,
                             std::vector<std::string>* paths,
                             std::string* error);

// PSNR of the luma planes; +infinity for identical planes.
double PsnrY(const Picture& a, const Picture& b);

// Parses "WxH" (1..16384 each, nothing else).
bool ParseSize(const std::string& text, int* width, int* height);

}  // namespace h265_harness
