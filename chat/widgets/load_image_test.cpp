#include "widgets/load_image.h"
#include "widgets/image_utils.h"

#include <gtest/gtest.h>

namespace {

using load_image::rewriteAddress;

TEST(ImageAddresses, TheImageServersSizeVariants) {
  const QString host = "img.example.com";
  const QString base = "https://img.example.com/a/b/pic";
  struct Case {
    const char* what;
    QString url;
    std::optional<double> w, h;
    bool thumb;
    QString want;
  };
  const Case cases[] = {
      {"large display", base + ".jpg", 300, 300, false, base + ".jpg_r_300x300_.webp"},
      {"fractions are cut", base, 300.9, 250.2, false, base + "_r_300x250_.webp"},
      {"one side small", base + ".jpg", 300, 150, false, base + ".jpg.webp"},
      {"small, no extension", base, 150, 150, false, base},
      {"small, .jpg", base + ".jpg", 150, 150, false, base + ".jpg.webp"},
      {"small, .JPG", base + ".JPG", 150, 150, false, base + ".JPG"},
      {"small, .PNG", base + ".PNG", 150, 150, false, base + ".PNG"},
      {"already webp", base + ".webp", 40, 40, false, base + ".webp"},
      {".gif whatever the size", base + ".gif", 300, 300, false, base + ".gif"},
      {".GIF", base + ".GIF", 300, 300, true, base + ".GIF"},
      {".heic", base + ".heic", 300, 300, false, base + ".heic"},
      {".WEBP", base + ".WEBP", 300, 300, false, base + ".WEBP"},
      {"thumbnail", base + ".png", 40, 40, true, base + ".png_r_100x100_.webp"},
      {"thumbnail without height", base + ".png", 40, std::nullopt, true, base + ".png.webp"},
      {"no size", base + ".png", std::nullopt, std::nullopt, false, base + ".png.webp"},
      {"dot only before the last slash", "https://img.example.com/v1.2/pic", 50, 50, false,
       "https://img.example.com/v1.2/pic"},
      {"another host", "https://cdn.other.org/pic.jpg", 300, 300, false,
       "https://cdn.other.org/pic.jpg"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rewriteAddress(c.url, c.w, c.h, c.thumb, host), c.want) << c.what;
  // No host set: nothing is rewritten (an empty name would match everything).
  EXPECT_EQ(rewriteAddress(base + ".jpg", 300, 300, false, ""), base + ".jpg");
  EXPECT_EQ(load_image::previewAddress(base, QSizeF(60.7, 40.2)), base + "_r_60x40_.webp");
}

TEST(ImageAddresses, AssetPathsAndCornerRadii) {
  EXPECT_EQ(ImageUtils::getImgPath("sort_up"), "assets/images/sort_up.png");
  EXPECT_EQ(ImageUtils::getImgPath("assets/raw/x.gif"), "assets/raw/x.gif");
  EXPECT_EQ(ImageFormatExtension::value(ImageFormat::png), "png");
  EXPECT_EQ(load_image::cornerRadius(true, std::nullopt, 48.0), 48);
  EXPECT_EQ(load_image::cornerRadius(true, 5.0, 48.0), 5);
  EXPECT_EQ(load_image::cornerRadius(true, std::nullopt, std::nullopt), 0);
  EXPECT_EQ(load_image::cornerRadius(false, 5.0, 48.0), 0);
}

}  // namespace
