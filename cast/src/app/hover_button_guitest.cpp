// The image button: hover images and titles, kinds, toggles off after a click, the tip panel.
#include "app/hover_button.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "app/lumora_style.h"

namespace lumora::app {
namespace {

QPixmap HbPix(QColor c) {
  QPixmap p(10, 10);
  p.fill(c);
  return p;
}

TEST(HoverButtonPointer, ImagesAndTitlesFollowThePointer) {
  VKMulStatusHoverButton b;
  const QPixmap before = HbPix(Qt::red);
  b.setShownImage(before);  // shown, but never set as the normal image
  const QPixmap hover = HbPix(Qt::green);
  b.setHoverImage(hover);
  b.setNormalTitle("normal");
  b.setHoverTitle("over");
  b.mouseEntered();
  EXPECT_EQ(b.shownImage().cacheKey(), hover.cacheKey());
  EXPECT_EQ(b.text(), "over");
  b.mouseExited();
  EXPECT_EQ(b.shownImage().cacheKey(), before.cacheKey());
  EXPECT_EQ(b.text(), "normal");

  VKMulStatusHoverButton plain;  // without a hover image the image stays
  const QPixmap n = HbPix(Qt::blue);
  plain.setNormalImage(n);
  plain.mouseEntered();
  EXPECT_EQ(plain.shownImage().cacheKey(), n.cacheKey());
  plain.setSelected(true);  // selected shows the hover image, even an empty one
  EXPECT_TRUE(plain.shownImage().isNull());
  plain.setSelected(false);
  EXPECT_EQ(plain.shownImage().cacheKey(), n.cacheKey());
}

TEST(HoverButtonKinds, KindAtOrAboveTheCountUsesKindZero) {
  VKMulStatusHoverButton b;
  b.resize(80, 30);
  const QVector<QMap<QString, QString>> kinds = {
      {{"NormalImagePath", "bottom_major_normal@2x.png"},
       {"HoverImagePath", "bottom_major_hover@2x.png"},
       {"AlternateImagePath", "bottom_major_hover@2x.png"}},
      {{"NormalImagePath", "bottom_secondry_normal@2x.png"},
       {"HoverImagePath", "bottom_secondry_hover@2x.png"},
       {"AlternateImagePath", "missing.png"}},
  };
  b.setImagePathArray(kinds, 2);
  const QImage major = BundleImage("bottom_major_normal@2x.png", {80, 30}).toImage();
  const QImage secondary = BundleImage("bottom_secondry_normal@2x.png", {80, 30}).toImage();
  b.setCurrentKind(1);
  EXPECT_EQ(b.currentKind(), 1u);
  EXPECT_EQ(b.normalImage().toImage(), secondary);
  EXPECT_TRUE(b.alternateImage().isNull());  // a missing image leaves that state without one
  for (quint64 k : {2u, 9u}) {
    b.setCurrentKind(k);
    EXPECT_EQ(b.currentKind(), 0u);
    EXPECT_EQ(b.normalImage().toImage(), major);
  }
}

TEST(HoverButtonClick, AToggleIsOffAfterEachClick) {
  VKMulStatusHoverButton b;
  b.setCheckable(true);
  b.resize(40, 20);
  int clicks = 0;
  QObject::connect(&b, &QPushButton::clicked, [&] { ++clicks; });
  for (int i = 0; i < 2; ++i) {
    QTest::mouseClick(&b, Qt::LeftButton);
    EXPECT_FALSE(b.isChecked());
  }
  EXPECT_EQ(clicks, 2);
}

TEST(HoverButtonTip, FortyTwoHighCentredUnderTheButton) {
  QWidget window;
  window.resize(400, 300);
  auto* super = new QWidget(&window);
  super->setGeometry(50, 100, 200, 60);
  auto* b = new VKMulStatusHoverButton(super);
  b->setGeometry(20, 10, 100, 40);
  window.show();
  b->mouseEntered();
  EXPECT_FALSE(b->tipShown());  // no tip text, no tip
  b->setHoverTips("投屏");
  b->mouseEntered();
  ASSERT_TRUE(b->tipShown());
  DKWHoverTipsView* tip = b->hoverTipsView();
  EXPECT_EQ(tip->parentWidget(), &window);
  const int w = tip->getViewWidth();
  EXPECT_GT(w, 6);
  EXPECT_EQ(tip->geometry(), QRect(50 + 20 + 50 - w / 2, 100 + 60 - 4, w, 42));
  EXPECT_EQ(tip->tipsString(), "投屏");
  b->mouseExited();
  EXPECT_FALSE(b->tipShown());
}

}  // namespace
}  // namespace lumora::app
