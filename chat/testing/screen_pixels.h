// Reading what a screenshot shows, for the end-to-end tests that cannot ask
// the client's widgets: pixels of a colour in an area, and the bands of lines
// (rows of a list) in which such pixels stand.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <functional>
#include <vector>

namespace testing_support {

using PixelMatch = std::function<bool(const QColor&)>;

// The pixels of `area` (clipped to the image) that `match` holds for.
inline int countPixels(const QImage& img, const QRect& area, const PixelMatch& match) {
  int n = 0;
  const QRect a = area.intersected(img.rect());
  for (int y = a.top(); y <= a.bottom(); ++y)
    for (int x = a.left(); x <= a.right(); ++x)
      n += match(img.pixelColor(x, y));
  return n;
}

// The centre lines of the bands of `area` whose lines hold at least `perLine`
// matching pixels, each band at least `minHeight` lines tall (one per row of
// avatars, say), top to bottom.
inline std::vector<int> pixelBands(const QImage& img,
                                   const QRect& area,
                                   const PixelMatch& match,
                                   int perLine,
                                   int minHeight) {
  std::vector<int> out;
  int start = -1;
  const QRect a = area.intersected(img.rect());
  for (int y = a.top(); y <= a.bottom() + 1; ++y) {
    const bool on =
        y <= a.bottom() && countPixels(img, QRect(a.left(), y, a.width(), 1), match) >= perLine;
    if (on && start < 0)
      start = y;
    if (!on && start >= 0) {
      if (y - start >= minHeight)
        out.push_back((start + y - 1) / 2);
      start = -1;
    }
  }
  return out;
}

// A pixel of a colour emoji's face: the yellow of 😀 in the colour emoji font.
// The same emoji from a monochrome font is drawn in the text's own pen and has
// none of it.
inline bool colourEmojiPixel(const QColor& c) {
  return c.hsvHue() >= 30 && c.hsvHue() <= 60 && c.hsvSaturation() > 150 && c.value() > 150;
}

// Enough such pixels in `area` for one emoji at a text's size (a 13-pixel 😀
// has some 80 of them).
inline bool showsColourEmoji(const QImage& img, const QRect& area) {
  return countPixels(img, area, colourEmojiPixel) >= 20;
}

}  // namespace testing_support
