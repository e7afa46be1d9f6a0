// Image helpers over real files: the crop's refusals, and the resize into the
// temporary image folder with its cache (a key resized once, a resized file
// never replacing an earlier one, undecodable bytes giving nothing).
#include "tools/image_util.h"

#include "cache/cache_data.h"
#include "tools/file_util.h"

#include "testing/store_fixture.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>

namespace {

QByteArray iuPng(int w, int h, QColor colour) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

class ImageUtilFilesTest : public store_test::StoreFolderTest {
 protected:
  void TearDown() override {
    CacheData::resizeImage.clear();
    StoreFolderTest::TearDown();
  }
};

TEST(ImageUtilCrop, RefusalsAndClipping) {
  QByteArray rgba(4 * 3 * 4, char(0xFF));
  struct Case {
    const char* name;
    QByteArray pixels;
    int x, y, w, h;
    std::optional<QSize> size;
  };
  const Case cases[] = {
      {"whole image", rgba, 0, 0, 4, 3, QSize(4, 3)},
      {"short buffer", rgba.left(10), 0, 0, 4, 3, std::nullopt},
      {"outside", rgba, 10, 10, 2, 2, std::nullopt},
      {"empty rectangle", rgba, 0, 0, 0, 3, std::nullopt},
      {"partly outside", rgba, 2, 1, 5, 5, QSize(2, 2)},
      {"negative origin", rgba, -1, -1, 3, 3, QSize(2, 2)},
  };
  for (const Case& c : cases) {
    const auto jpeg = ImageUtil::crop(c.pixels, 4, 3, c.x, c.y, c.w, c.h);
    ASSERT_EQ(jpeg.has_value(), c.size.has_value()) << c.name;
    if (jpeg) {
      EXPECT_EQ(QImage::fromData(*jpeg, "JPG").size(), *c.size) << c.name;
    }
  }
}

TEST_F(ImageUtilFilesTest, AKeyIsResizedOnceAndFilesNeverReplaceEachOther) {
  const auto first = ImageUtil::resizeImage(iuPng(400, 300, Qt::red), 100.7, 50.2, "k1");
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(QFileInfo(*first).fileName().startsWith("resized_image_"));
  EXPECT_TRUE(first->endsWith(".jpg"));
  EXPECT_EQ(QFileInfo(*first).absolutePath(),
            QFileInfo(FileUtil::getTempImageFilePath()).absoluteFilePath());
  EXPECT_EQ(QImage(*first).size(), QSize(100, 50));
  // The same key: the first path, even for bytes that would not decode.
  EXPECT_EQ(ImageUtil::resizeImage(QByteArray("junk"), 10, 10, "k1"), first);
  // Undecodable bytes under a new key: nothing, and nothing cached.
  EXPECT_FALSE(ImageUtil::resizeImage(QByteArray("junk"), 10, 10, "k2").has_value());
  EXPECT_FALSE(CacheData::resizeImage.contains("k2"));
  // Many keys: as many files, each still there.
  QStringList paths;
  for (int i = 0; i < 40; ++i) {
    const auto p = ImageUtil::resizeImage(iuPng(20, 20, Qt::blue), 8, 8, QString("m%1").arg(i));
    ASSERT_TRUE(p.has_value());
    paths << *p;
  }
  paths.removeDuplicates();
  EXPECT_EQ(paths.size(), 40);
  for (const QString& p : paths)
    EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
  EXPECT_TRUE(QFileInfo::exists(*first));
}

// A picture with see-through parts (an emoticon) keeps its colours where it
// is opaque and shows white, not black, where it was see-through.
TEST_F(ImageUtilFilesTest, SeeThroughPartsBecomeWhiteInTheJpeg) {
  QImage image(40, 20, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  for (int y = 0; y < 20; ++y)
    for (int x = 20; x < 40; ++x)
      image.setPixelColor(x, y, QColor(0, 0, 200));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  const auto path = ImageUtil::resizeImage(png, 20, 10, "alpha");
  ASSERT_TRUE(path.has_value());
  const QImage out(*path);
  ASSERT_EQ(out.size(), QSize(20, 10));
  EXPECT_GT(QColor(out.pixel(3, 5)).lightness(), 240);  // was see-through
  const QColor blue(out.pixel(16, 5));
  EXPECT_GT(blue.blue(), 150);
  EXPECT_LT(blue.red(), 60);
}

}  // namespace
