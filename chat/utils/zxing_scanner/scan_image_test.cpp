// QR decoding of pictures as a table: codes made by qrcodegen, drawn into
// pictures of several kinds, encoded as PNG and read back.
#include "utils/zxing_scanner/scan_image.h"
#include "utils/zxing_scanner/utils.h"

#include "module/message_list/processors/message_menu_actions.h"
#include "testing/qt_test_support.h"

#include "peers/harness/temp_dir.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <qrcodegen.hpp>

namespace {

// Code `text` drawn at `at` with modules of `module` pixels and a quiet zone of four.
void qrDraw(QImage& image, const std::string& text, QPoint at, int module, bool inverted = false) {
  const auto code = qrcodegen::QrCode::encodeText(text.c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
  const int side = (code.getSize() + 8) * module;
  QPainter p(&image);
  p.fillRect(QRect(at, QSize(side, side)), inverted ? Qt::black : Qt::white);
  for (int y = 0; y < code.getSize(); ++y)
    for (int x = 0; x < code.getSize(); ++x)
      if (code.getModule(x, y))
        p.fillRect(at.x() + (x + 4) * module, at.y() + (y + 4) * module, module, module,
                   inverted ? Qt::white : Qt::black);
}

QByteArray qrPng(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

QImage qrCanvas(int w, int h, QColor fill = Qt::white) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(fill);
  return image;
}

TEST(ZxingScanner, PicturesAsTable) {
  QImage one = qrCanvas(300, 300);
  qrDraw(one, "zorvi://group?id=aurora@conference.zorvi.local", {20, 20}, 6);
  QImage two = qrCanvas(700, 360);
  qrDraw(two, "first code", {10, 10}, 8);
  qrDraw(two, "second code", {370, 10}, 8);
  QImage inverted = qrCanvas(300, 300, Qt::black);
  qrDraw(inverted, "inverted code", {20, 20}, 6, true);
  QImage large = qrCanvas(1200, 900);
  qrDraw(large, "https://127.0.0.1/large", {300, 150}, 16);
  const QImage none = qrCanvas(200, 120, QColor(200, 180, 160));
  const QByteArray onePng = qrPng(one);
  QByteArray random(4096, '\0');
  QRandomGenerator seeded(68);
  for (char& c : random)
    c = char(seeded.bounded(256));

  struct Case {
    const char* name;
    QByteArray bytes;
    std::optional<QStringList> texts;
  } cases[] = {
      {"one code", onePng, QStringList{"zorvi://group?id=aurora@conference.zorvi.local"}},
      {"two codes", qrPng(two), QStringList{"first code", "second code"}},
      {"inverted", qrPng(inverted), QStringList{"inverted code"}},
      {"1200 x 900", qrPng(large), QStringList{"https://127.0.0.1/large"}},
      {"no code", qrPng(none), std::nullopt},
      {"truncated", onePng.left(onePng.size() / 3), std::nullopt},
      {"random bytes", random, std::nullopt},
      {"empty", QByteArray(), std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<QStringList> got = zxing_scanner::scanImageNow(c.bytes);
    if (got)
      got->sort();
    EXPECT_EQ(got, c.texts) << c.name;
  }
}

TEST(ZxingScanner, GreyAndReductionFollowTheirRules) {
  // Two pixels given, the third beyond the bytes.
  const std::vector<std::uint8_t> rgba = {10, 20, 30, 255, 255, 255, 255, 0, 7};
  const auto grey = zxing_scanner::greyOf(rgba, 3, 1);
  EXPECT_EQ(grey.pixels, (std::vector<std::uint8_t>{(10 + 40 + 30) / 4, 255, 255}));
  EXPECT_TRUE(zxing_scanner::greyOf(rgba, 0, 5).pixels.empty());
  EXPECT_TRUE(zxing_scanner::greyOf(rgba, -3, 5).pixels.empty());

  zxing_scanner::GreyImage big;
  big.width = 1200;
  big.height = 900;
  big.pixels.assign(1200 * 900, 0);
  for (int y = 0; y < 900; ++y)
    for (int x = 0; x < 1200; ++x)
      big.pixels[y * 1200 + x] = (x / 2 + y / 2) % 2 ? 200 : 100;
  const auto small = zxing_scanner::reduced(big);
  EXPECT_EQ(small.width, 600);
  EXPECT_EQ(small.height, 450);
  // Each 2 x 2 block holds one shade: its mean is that shade.
  EXPECT_EQ(small.pixels[0], 100);
  EXPECT_EQ(small.pixels[1], 200);
  EXPECT_EQ(small.pixels[600], 200);
  // Small pictures pass as they are.
  const auto kept = zxing_scanner::reduced(grey);
  EXPECT_EQ(kept.pixels, grey.pixels);
}

// The menu's entry over real files, quietly (no toast, nothing opened): the
// worker's answer comes back to the loop.
TEST(ZxingScanner, RecognisingAPictureFileTellsWhetherItHoldsACode) {
  testing_support::app();
  peers::TempDir dir("qr-files");
  QImage code = qrCanvas(300, 300);
  qrDraw(code, "zorvi://group?id=aurora@conference.zorvi.local", {20, 20}, 6);
  const QString withCode = QString::fromStdString(dir.file("code.png"));
  ASSERT_TRUE(code.save(withCode));
  const QString plain = QString::fromStdString(dir.file("plain.png"));
  ASSERT_TRUE(qrCanvas(200, 200).save(plain));
  // A download kept under its content type takes the address's ending.
  const QString typed = QString::fromStdString(dir.file("pic-octet-stream"));
  ASSERT_TRUE(code.save(typed, "PNG"));
  struct Case {
    const char* name;
    std::optional<QString> url;
    bool found;
  } cases[] = {
      {"a code", withCode, true},
      {"no code", plain, false},
      {"missing file", QString::fromStdString(dir.file("gone.png")), false},
      {"empty", QString(), false},
      {"none", std::nullopt, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(testing_support::wait(MessageMenuActions::handleRecognizeQRCode(c.url, false, false)),
              c.found)
        << c.name;
  EXPECT_TRUE(
      testing_support::wait(MessageMenuActions::handleRecognizeQRCode(typed, false, false)));
}

}  // namespace
