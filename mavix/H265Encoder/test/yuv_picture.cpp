// Pictures, raw files, comparison and PSNR.
#include <cmath>
#include <cstdio>
#include <limits>

#include "hevc_harness.h"

namespace h265_harness {

Picture::Picture(int w, int h) : width(w), height(h) {
  for (int c = 0; c < 3; ++c)
    planes[c].assign(static_cast<size_t>(PlaneWidth(c)) * PlaneHeight(c), 0);
}

bool Picture::operator==(const Picture& o) const {
  return width == o.width && height == o.height && planes[0] == o.planes[0] &&
         planes[1] == o.planes[1] && planes[2] == o.planes[2];
}

size_t FrameBytes(int width, int height) {
  const size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  return static_cast<size_t>(width) * height + 2 * cw * ch;
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = "cannot open " + path;
    return false;
  }
  out->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
    out->insert(out->end(), buf, buf + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok)
    *error = "cannot read " + path;
  return ok;
}

bool ReadYuvFile(const std::string& path,
                 int width,
                 int height,
                 std::vector<Picture>* out,
                 std::string* error) {
  if (width <= 0 || height <= 0) {
    *error = "bad picture size";
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, &bytes, error))
    return false;
  const size_t frame = FrameBytes(width, height);
  if (bytes.size() % frame != 0) {
    *error = path + ": " + std::to_string(bytes.size()) + " bytes is not a whole number of " +
             std::to_string(width) + "x" + std::to_string(height) + " pictures";
    return false;
  }
  out->clear();
  for (size_t off = 0; off < bytes.size(); off += frame) {
    Picture p(width, height);
    size_t pos = off;
    for (int c = 0; c < 3; ++c) {
      std::copy(bytes.begin() + pos, bytes.begin() + pos + p.planes[c].size(), p.planes[c].begin());
      pos += p.planes[c].size();
    }
    out->push_back(std::move(p));
  }
  return true;
}

bool WriteYuvFile(const std::string& path,
                  const std::vector<Picture>& pictures,
                  std::string* error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    *error = "cannot create " + path;
    return false;
  }
  bool ok = true;
  for (const Picture& p : pictures)
    for (int c = 0; c < 3; ++c)
      ok = ok && std::fwrite(p.planes[c].data(), 1, p.planes[c].size(), f) == p.planes[c].size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok)
    *error = "cannot write " + path;
  return ok;
}

Picture PadTo(const Picture& p, int width, int height) {
  Picture out(width, height);
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < out.PlaneHeight(c); ++y)
      for (int x = 0; x < out.PlaneWidth(c); ++x)
        out.At(c, x, y) = p.At(c, x < p.PlaneWidth(c) ? x : p.PlaneWidth(c) - 1,
                               y < p.PlaneHeight(c) ? y : p.PlaneHeight(c) - 1);
  return out;
}

std::string Difference::Describe() const {
  static const char* kPlanes[] = {"Y", "Cb", "Cr"};
  char buf[256];
  if (plane < 0)
    std::snprintf(buf, sizeof(buf), "picture %d: picture count or size differs", picture);
  else
    std::snprintf(buf, sizeof(buf),
                  "picture %d plane %s CTU (%d,%d) sample (%d,%d): expected %d, got %d", picture,
                  kPlanes[plane], ctuX, ctuY, x, y, expected, actual);
  return buf;
}

std::optional<Difference> FirstDifference(const std::vector<Picture>& expected,
                                          const std::vector<Picture>& actual,
                                          int ctuSize) {
  const size_t n = std::min(expected.size(), actual.size());
  for (size_t i = 0; i < n; ++i) {
    const Picture& a = expected[i];
    const Picture& b = actual[i];
    if (a.width != b.width || a.height != b.height) {
      Difference d;
      d.picture = static_cast<int>(i);
      return d;
    }
    for (int c = 0; c < 3; ++c) {
      for (int y = 0; y < a.PlaneHeight(c); ++y) {
        for (int x = 0; x < a.PlaneWidth(c); ++x) {
          if (a.At(c, x, y) != b.At(c, x, y)) {
            const int ctu = c ? ctuSize / 2 : ctuSize;
            Difference d;
            d.picture = static_cast<int>(i);
            d.plane = c;
            d.x = x;
            d.y = y;
            d.ctuX = x / ctu;
            d.ctuY = y / ctu;
            d.expected = a.At(c, x, y);
            d.actual = b.At(c, x, y);
            return d;
          }
        }
      }
    }
  }
  if (expected.size() != actual.size()) {
    Difference d;
    d.picture = static_cast<int>(n);
    return d;
  }
  return std::nullopt;
}

bool WriteDifferencePictures(const std::string& prefix,
                             const Difference& d,
                             const std::vector<Picture>& expected,
                             const std::vector<Picture>& actual,
                             std::vector<std::string>* paths,
                             std::string* error) {
  paths->clear();
  const std::vector<Picture>* sets[2] = {&expected, &actual};
  const char* names[2] = {"expected", "actual"};
  for (int k = 0; k < 2; ++k) {
    if (d.picture >= static_cast<int>(sets[k]->size()))
      continue;
    const std::string path =
        prefix + "_picture" + std::to_string(d.picture) + "_" + names[k] + ".yuv";
    if (!WriteYuvFile(path, {(*sets[k])[d.picture]}, error))
      return false;
    paths->push_back(path);
  }
  return true;
}

double PsnrY(const Picture& a, const Picture& b) {
  if (a.planes[0].size() != b.planes[0].size() || a.planes[0].empty())
    return 0.0;
  double sse = 0;
  for (size_t i = 0; i < a.planes[0].size(); ++i) {
    const double d = static_cast<double>(a.planes[0][i]) - b.planes[0][i];
    sse += d * d;
  }
  if (sse == 0)
    return std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(255.0 * 255.0 * a.planes[0].size() / sse);
}

bool ParseSize(const std::string& text, int* width, int* height) {
  const size_t x = text.find('x');
  if (x == std::string::npos || x == 0 || x + 1 >= text.size() || x > 5 || text.size() - x - 1 > 5)
    return false;
  int v[2] = {0, 0};
  const std::string parts[2] = {text.substr(0, x), text.substr(x + 1)};
  for (int k = 0; k < 2; ++k) {
    for (char ch : parts[k]) {
      if (ch < '0' || ch > '9')
        return false;
      v[k] = v[k] * 10 + (ch - '0');
    }
    if (v[k] < 1 || v[k] > 16384)
      return false;
  }
  *width = v[0];
  *height = v[1];
  return true;
}

}  // namespace h265_harness
