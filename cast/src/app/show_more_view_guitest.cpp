// The more menu's four modes and the company name's ellipsis.
#include "app/show_more_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "app/hover_button.h"

namespace lumora::app {
namespace {

TEST(ShowMoreViewModes, RowsAndPlacesByMode) {
  struct Row {
    const char* name;
    bool sw, bind, qov;
    int height;
    bool corp, corp_switch, network;
    QRectF about, feedback;
  };
  const Row rows[] = {
      {"normal", false, false, false, 188, true, true, true, {15, 84, 60, 14}, {15, 48, 60, 14}},
      {"switch", true, false, false, 150, true, false, true, {15, 84, 60, 14}, {15, 48, 60, 14}},
      {"qov", false, false, true, 116, false, false, true, {15, 84, 60, 14}, {15, 48, 60, 14}},
      {"bind", false, true, false, 80, false, false, false, {15, 48, 60, 14}, {15, 12, 60, 14}},
      {"bind wins over switch",
       true,
       true,
       false,
       80,
       false,
       false,
       false,
       {15, 48, 60, 14},
       {15, 12, 60, 14}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ShowMoreView v(QRect(0, 0, 90, r.height), r.sw, r.bind, r.qov, nullptr);
    EXPECT_EQ(v.corpName() != nullptr, r.corp);
    EXPECT_EQ(v.splitLineSpecial() != nullptr, r.corp);
    EXPECT_EQ(v.corpSwitchBtn() != nullptr, r.corp_switch);
    EXPECT_EQ(v.splitLineOne() != nullptr, r.corp_switch);
    EXPECT_EQ(v.networkDetectBtn() != nullptr, r.network);
    EXPECT_EQ(v.splitLineThree() != nullptr, r.network);
    ASSERT_TRUE(v.aboutBtn() && v.feedbackBtn() && v.splitLineTwo());
    EXPECT_EQ(v.partFrame(v.aboutBtn()), r.about);
    EXPECT_EQ(v.partFrame(v.feedbackBtn()), r.feedback);
    EXPECT_EQ(v.partFrame(v.arrowImageView()), QRectF(0, r.height - 8, 90, 8));
    EXPECT_EQ(v.partFrame(v.bgImageView()), QRectF(0, 0, 90, r.height - 7));
    EXPECT_EQ(v.aboutBtn()->text(), "关于我们");
    EXPECT_EQ(v.aboutBtn()->accessibleName(), "AboutButton");
  }
  std::unique_ptr<ShowMoreView> sw(ShowMoreView::initSwitchModeWithRect(QRect(0, 0, 90, 150)));
  EXPECT_TRUE(sw->switchMode());
  EXPECT_EQ(sw->partFrame(sw->corpName()), QRectF(5, 115, 80, 20));
  EXPECT_EQ(sw->mode(), ShowMoreView::Mode::switching);
  std::unique_ptr<ShowMoreView> bind(ShowMoreView::initBindModeWithRect(QRect(0, 0, 90, 80)));
  EXPECT_EQ(bind->partFrame(bind->splitLineTwo()), QRectF(11, 36, 67, 1));
}

TEST(ShowMoreViewName, AWideNameEndsInAnEllipsis) {
  ShowMoreView v(QRect(0, 0, 90, 188));
  EXPECT_EQ(v.corpName()->text(), "Varnisk");
  v.setCorpName("短名");
  EXPECT_EQ(v.corpName()->text(), "短名");
  v.setCorpName("一个名字非常非常长的投屏企业有限公司");
  EXPECT_TRUE(v.corpName()->text().endsWith(QChar(0x2026)));
  EXPECT_LE(QFontMetrics(v.corpName()->font()).horizontalAdvance(v.corpName()->text()), 80);
}

}  // namespace
}  // namespace lumora::app
