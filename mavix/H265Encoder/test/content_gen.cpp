// Seeded generators of screen content and natural content at any size.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstring>
#include <memory>

#include "hevc_harness.h"

namespace h265_harness {

namespace {

// The font of the text content; DejaVu comes with Debian's fonts-dejavu-core.
constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class Rng {
 public:
  explicit Rng(uint32_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  uint32_t Next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return static_cast<uint32_t>(s_ >> 16);
  }
  int Range(int lo, int hi) { return lo + static_cast<int>(Next() % (hi - lo + 1)); }

 private:
  uint64_t s_;
};

struct Rgb {
  uint8_t r, g, b;
};

class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h), px_(static_cast<size_t>(w) * h, Rgb{0, 0, 0}) {}
  int width() const { return w_; }
  int height() const { return h_; }
  Rgb& At(int x, int y) { return px_[static_cast<size_t>(y) * w_ + x]; }
  const Rgb& At(int x, int y) const { return px_[static_cast<size_t>(y) * w_ + x]; }
  void Fill(int x0, int y0, int w, int h, Rgb c) {
    for (int y = std::max(0, y0); y < std::min(h_, y0 + h); ++y)
      for (int x = std::max(0, x0); x < std::min(w_, x0 + w); ++x)
        At(x, y) = c;
  }
  void Blend(int x, int y, Rgb c, int alpha) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_)
      return;
    Rgb& p = At(x, y);
    p.r = static_cast<uint8_t>((p.r * (255 - alpha) + c.r * alpha + 127) / 255);
    p.g = static_cast<uint8_t>((p.g * (255 - alpha) + c.g * alpha + 127) / 255);
    p.b = static_cast<uint8_t>((p.b * (255 - alpha) + c.b * alpha + 127) / 255);
  }

 private:
  int w_, h_;
  std::vector<Rgb> px_;
};

class Font {
 public:
  bool Open(std::string* error) {
    if (FT_Init_FreeType(&lib_) != 0) {
      *error = "FreeType cannot start";
      return false;
    }
    if (FT_New_Face(lib_, kFontPath, 0, &face_) != 0) {
      *error = std::string("cannot open the font ") + kFontPath;
      return false;
    }
    return true;
  }
  ~Font() {
    if (face_)
      FT_Done_Face(face_);
    if (lib_)
      FT_Done_FreeType(lib_);
  }
  // Draws ASCII text with its baseline at y; returns the advance.
  int Draw(Canvas* c, int x, int y, int pixelSize, const std::string& text, Rgb color) {
    FT_Set_Pixel_Sizes(face_, 0, pixelSize);
    const int x0 = x;
    for (char ch : text) {
      if (FT_Load_Char(face_, static_cast<unsigned char>(ch), FT_LOAD_RENDER) != 0)
        continue;
      const FT_GlyphSlot g = face_->glyph;
      for (unsigned row = 0; row < g->bitmap.rows; ++row)
        for (unsigned col = 0; col < g->bitmap.width; ++col)
          c->Blend(x + g->bitmap_left + static_cast<int>(col),
                   y - g->bitmap_top + static_cast<int>(row), color,
                   g->bitmap.buffer[row * g->bitmap.pitch + col]);
      x += static_cast<int>(g->advance.x >> 6);
    }
    return x - x0;
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

// BT.601 limited range; chroma from the average of each 2x2 group (edge groups of odd sizes
// average what exists).
Picture ToYuv(const Canvas& c) {
  Picture p(c.width(), c.height());
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x) {
      const Rgb& v = c.At(x, y);
      p.At(0, x, y) = static_cast<uint8_t>((66 * v.r + 129 * v.g + 25 * v.b + 128) / 256 + 16);
    }
  for (int y = 0; y < p.PlaneHeight(1); ++y)
    for (int x = 0; x < p.PlaneWidth(1); ++x) {
      int r = 0, g = 0, b = 0, n = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const int sx = 2 * x + dx, sy = 2 * y + dy;
          if (sx >= c.width() || sy >= c.height())
            continue;
          const Rgb& v = c.At(sx, sy);
          r += v.r, g += v.g, b += v.b, ++n;
        }
      r /= n, g /= n, b /= n;
      p.At(1, x, y) = static_cast<uint8_t>((-38 * r - 74 * g + 112 * b + 128) / 256 + 128);
      p.At(2, x, y) = static_cast<uint8_t>((112 * r - 94 * g - 18 * b + 128) / 256 + 128);
    }
  return p;
}

std::string Words(Rng& rng, int count) {
  static const char* kWords[] = {"screen", "cast",    "meeting", "window", "share", "slide",
                                 "report", "quarter", "budget",  "team",   "notes", "review",
                                 "Q3",     "2026",    "(draft)", "link",   "file",  "OK"};
  std::string s;
  for (int i = 0; i < count; ++i) {
    if (i)
      s += ' ';
    s += kWords[rng.Next() % (sizeof(kWords) / sizeof(kWords[0]))];
  }
  return s;
}

// A page of text lines; lineHeight apart starting at top.
void DrawPage(Canvas* c, Font* font, Rng& rng, int top, int lineHeight, int lines) {
  for (int i = 0; i < lines; ++i) {
    const Rgb color = i % 7 == 0 ? Rgb{20, 60, 200} : Rgb{25, 25, 25};
    font->Draw(c, 8 + (i % 3) * 4, top + (i + 1) * lineHeight - 4, i % 7 == 0 ? 14 : 12,
               Words(rng, 4 + static_cast<int>(rng.Next() % 6)), color);
  }
}

// Smooth noise: random lattice values, bilinear between lattice points.
class ValueNoise {
 public:
  ValueNoise(uint32_t seed, int cells) : cells_(cells), v_(cells * cells) {
    Rng rng(seed);
    for (auto& x : v_)
      x = static_cast<float>(rng.Next() % 256);
  }
  float At(double x, double y) const {
    const double fx = std::floor(x), fy = std::floor(y);
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    const double tx = x - fx, ty = y - fy;
    auto v = [&](int a, int b) {
      return v_[((b % cells_ + cells_) % cells_) * cells_ + (a % cells_ + cells_) % cells_];
    };
    return static_cast<float>((v(ix, iy) * (1 - tx) + v(ix + 1, iy) * tx) * (1 - ty) +
                              (v(ix, iy + 1) * (1 - tx) + v(ix + 1, iy + 1) * tx) * ty);
  }

 private:
  int cells_;
  std::vector<float> v_;
};

uint8_t ClampByte(double v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : std::lround(v)));
}

}  // namespace

const char* ContentName(Content c) {
  switch (c) {
    case Content::kText:
      return "text";
    case Content::kPanels:
      return "panels";
    case Content::kGradient:
      return "gradient";
    case Content::kScrollWhole:
      return "scroll-whole";
    case Content::kScrollOdd:
      return "scroll-odd";
    case Content::kNoise:
      return "noise";
    case Content::kTexture:
      return "texture";
    case Content::kPan:
      return "pan";
  }
  return "?";
}

bool ParseContent(const std::string& name, Content* out) {
  for (Content c : kAllContent)
    if (name == ContentName(c)) {
      *out = c;
      return true;
    }
  return false;
}

bool GenerateContent(Content content,
                     int width,
                     int height,
                     int frames,
                     uint32_t seed,
                     std::vector<Picture>* out,
                     std::string* error) {
  out->clear();
  if (width < 1 || height < 1 || frames < 1) {
    *error = "bad size or frame count";
    return false;
  }
  Rng rng(seed);
  std::unique_ptr<Font> font;
  const bool needsFont = content == Content::kText || content == Content::kPanels ||
                         content == Content::kScrollWhole || content == Content::kScrollOdd;
  if (needsFont) {
    font = std::make_unique<Font>();
    if (!font->Open(error))
      return false;
  }
  switch (content) {
    case Content::kText: {
      // Typing: each picture adds one line of text to the page.
      Canvas c(width, height);
      c.Fill(0, 0, width, height, Rgb{250, 250, 246});
      for (int f = 0; f < frames; ++f) {
        font->Draw(&c, 10, 18 + f * 17, 13 + f % 3, Words(rng, 6), Rgb{30, 30, 30});
        out->push_back(ToYuv(c));
      }
      return true;
    }
    case Content::kPanels: {
      for (int f = 0; f < frames; ++f) {
        Rng layout(seed);  // the same desktop every picture; only the window moves
        Canvas c(width, height);
        c.Fill(0, 0, width, height, Rgb{58, 110, 165});
        c.Fill(0, 0, width, 24, Rgb{236, 236, 236});
        font->Draw(&c, 6, 17, 12, "File  Edit  View  Window  Help", Rgb{0, 0, 0});
        for (int i = 0; i < 6; ++i) {
          const int x = layout.Range(0, width), y = layout.Range(24, height);
          c.Fill(x, y, 90, 60, Rgb{200, 200, 200});
          c.Fill(x + 1, y + 1, 88, 58, Rgb{245, 245, 245});
          font->Draw(&c, x + 6, y + 20, 11, "Panel", Rgb{10, 10, 10});
          c.Fill(x + 8, y + 34, 40, 16, Rgb{0, 120, 215});
          font->Draw(&c, x + 14, y + 46, 10, "OK", Rgb{255, 255, 255});
        }
        const int wx = 20 + f * 7, wy = 40 + f * 5;
        c.Fill(wx, wy, width / 2, height / 2, Rgb{90, 90, 90});
        c.Fill(wx + 1, wy + 1, width / 2 - 2, 20, Rgb{0, 90, 160});
        font->Draw(&c, wx + 6, wy + 15, 11, "Document - Editor", Rgb{255, 255, 255});
        c.Fill(wx + 1, wy + 21, width / 2 - 2, height / 2 - 22, Rgb{255, 255, 255});
        out->push_back(ToYuv(c));
      }
      return true;
    }
    case Content::kGradient: {
      for (int f = 0; f < frames; ++f) {
        Canvas c(width, height);
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x)
            c.At(x, y) = Rgb{static_cast<uint8_t>((x * 255 + f * 3 * width) / width % 256),
                             static_cast<uint8_t>(y * 255 / height),
                             static_cast<uint8_t>(255 - (x + y) * 255 / (width + height))};
        out->push_back(ToYuv(c));
      }
      return true;
    }
    case Content::kScrollWhole:
    case Content::kScrollOdd: {
      const int lineHeight = 16;
      const int step = content == Content::kScrollWhole ? lineHeight : 3;
      const int pageHeight = height + step * frames + lineHeight;
      Canvas page(width, pageHeight);
      page.Fill(0, 0, width, pageHeight, Rgb{255, 255, 255});
      DrawPage(&page, font.get(), rng, 0, lineHeight, pageHeight / lineHeight);
      for (int f = 0; f < frames; ++f) {
        Canvas c(width, height);
        for (int y = 0; y < height; ++y)
          std::memcpy(&c.At(0, y), &page.At(0, y + f * step), sizeof(Rgb) * width);
        out->push_back(ToYuv(c));
      }
      return true;
    }
    case Content::kNoise: {
      // Filtered noise: a 5x5 box filter of white noise, with a share redrawn per picture.
      std::vector<int> noise(static_cast<size_t>(width + 4) * (height + 4) * 3);
      for (auto& v : noise)
        v = static_cast<int>(rng.Next() % 256);
      for (int f = 0; f < frames; ++f) {
        for (size_t i = 0; i < noise.size(); i += 9)
          noise[i] = static_cast<int>(rng.Next() % 256);
        Canvas c(width, height);
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x) {
            int s[3] = {0, 0, 0};
            for (int dy = 0; dy < 5; ++dy)
              for (int dx = 0; dx < 5; ++dx)
                for (int k = 0; k < 3; ++k)
                  s[k] += noise[(static_cast<size_t>(y + dy) * (width + 4) + x + dx) * 3 + k];
            c.At(x, y) = Rgb{static_cast<uint8_t>(s[0] / 25), static_cast<uint8_t>(s[1] / 25),
                             static_cast<uint8_t>(s[2] / 25)};
          }
        out->push_back(ToYuv(c));
      }
      return true;
    }
    case Content::kTexture:
    case Content::kPan: {
      // Texture: fine detail moving a quarter sample right and a third down per picture.
      // Pan: a coarse landscape moving 2.5 samples left and 1.5 up per picture.
      const bool pan = content == Content::kPan;
      ValueNoise base(seed, pan ? 64 : 256), detail(seed + 1, 256);
      const double scale = pan ? 1.0 / 24 : 1.0 / 5;
      const double vx = pan ? 2.5 : 0.25, vy = pan ? 1.5 : 1.0 / 3;
      for (int f = 0; f < frames; ++f) {
        Canvas c(width, height);
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x) {
            const double sx = (x + f * vx) * scale, sy = (y + f * vy) * scale;
            const double l = 0.7 * base.At(sx, sy) + 0.3 * detail.At(sx * 4, sy * 4);
            c.At(x, y) = Rgb{ClampByte(l * 0.9 + 20), ClampByte(l), ClampByte(l * 0.6 + 40)};
          }
        out->push_back(ToYuv(c));
      }
      return true;
    }
  }
  *error = "unknown content";
  return false;
}

}  // namespace h265_harness
