// The business card's code read back with the client's ZXing scanner: the text
// it carries, version 3 at level L, and the jid lengths that fit.
#include "page/mine_qrcode_card_page/mine_qrcode_card_page.h"

#include "utils/zxing_scanner/scan_image.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace {

// The code on white, as a camera or screenshot would see it.
QStringList qcRead(const QString& jid) {
  const QImage code = MineQrcodeCardPage::render(jid, 400);
  if (code.isNull())
    return {};
  QImage white(code.size(), QImage::Format_RGB32);
  white.fill(Qt::white);
  QPainter(&white).drawImage(0, 0, code);
  return zxing_scanner::scanPictureNow(white).value_or(QStringList());
}

TEST(MineQrcodeCard, TheCodeCarriesTheUserSchemeAndTheJid) {
  const std::vector<QString> jids = {"demo@zorvi.local", "a@b", "", "张三@zorvi.local"};
  for (const QString& jid : jids) {
    SCOPED_TRACE(jid.toStdString());
    const auto m = MineQrcodeCardPage::modules(jid);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->size(), 29u) << "version 3";
    EXPECT_EQ(qcRead(jid), QStringList{"zorvi://user?id=" + jid});
  }
}

TEST(MineQrcodeCard, ThirtySevenBytesFitAndThirtyEightLeaveTheAreaEmpty) {
  const QString fits = QString(27, 'u') + "@zorvi.org";  // 37 bytes
  const QString tooLong = fits + "x";                    // 38 bytes
  ASSERT_EQ(fits.toUtf8().size(), 37);
  EXPECT_EQ(qcRead(fits), QStringList{"zorvi://user?id=" + fits});
  EXPECT_FALSE(MineQrcodeCardPage::modules(tooLong).has_value());
  EXPECT_TRUE(MineQrcodeCardPage::render(tooLong, 400).isNull());
  // Counted in UTF-8 bytes: 12 three-byte characters and one more byte are 37.
  const QString wide = QString(12, QChar(0x5F20)) + "a";
  EXPECT_TRUE(MineQrcodeCardPage::modules(wide).has_value());
  EXPECT_FALSE(MineQrcodeCardPage::modules(wide + "b").has_value());
}

TEST(MineQrcodeCard, TheGroundIsTransparentWithTheQuietZone) {
  const QImage code = MineQrcodeCardPage::render("demo@zorvi.local", 400);
  ASSERT_FALSE(code.isNull());
  EXPECT_EQ(code.pixelColor(5, 5).alpha(), 0);
  EXPECT_EQ(code.pixelColor(34, 34).alpha(), 0) << "35 of quiet zone";
  // The finder pattern's corner module is black.
  EXPECT_EQ(code.pixelColor(37, 37), QColor(Qt::black));
}

}  // namespace
