// The drawn prompts: the big-title notice's types, the common prompt's heights and callbacks.
#include "app/alert_views.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "app/hover_button.h"
#include "app/lumora_style.h"

namespace lumora::app {
namespace {

TEST(DKWAlertViewTypes, ButtonsAndLabelsByType) {
  struct Row {
    const char* name;
    std::vector<int> types;  // set in order, with the row's title and tips
    const char* title;
    const char* tips;
    bool cancel, confirm, close, tips_shown;
    QRectF confirm_frame, title_frame;
  };
  const Row rows[] = {
      {"question without tips",
       {0},
       "要切换企业吗？",
       "",
       true,
       true,
       false,
       false,
       {278, 34, 160, 50},
       {0, 122, 492, 40}},
      {"question with tips",
       {0},
       "要切换企业吗？",
       "切换后需重新绑定",
       true,
       true,
       false,
       true,
       {278, 34, 160, 50},
       {0, 152, 492, 40}},
      {"notice after a question",
       {0, 1},
       "已更新",
       "",
       false,
       true,
       false,
       false,
       {166, 34, 160, 50},
       {0, 122, 492, 40}},
      {"notice first adds the close button",
       {1},
       "当前的版本过低，请升级到最新版本和更多说明",
       "",
       false,
       true,
       true,
       false,
       {166, 34, 160, 50},
       {0, 122, 492, 40}},
      {"another type changes no button",
       {7},
       "x",
       "",
       false,
       false,
       false,
       false,
       {390, 9, 160, 50},
       {0, 122, 492, 40}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    DKWAlertView v;
    for (int t : r.types)
      v.setAlertType(t, r.title, r.tips);
    EXPECT_EQ(v.currentType(), r.types.back());
    EXPECT_EQ(!v.cancelButton()->isHidden(), r.cancel);
    EXPECT_EQ(!v.confirmButton()->isHidden(), r.confirm);
    EXPECT_EQ(!v.closeButton()->isHidden(), r.close);
    EXPECT_EQ(!v.smallTipsLabel()->isHidden(), r.tips_shown);
    EXPECT_EQ(v.partFrame(v.confirmButton()), r.confirm_frame);
    EXPECT_EQ(v.partFrame(v.alertTitleLabel()), r.title_frame);
    if (r.types.back() <= 1) {
      EXPECT_EQ(v.alertTitleLabel()->text(), r.title);
    }
  }
  DKWAlertView absent;
  absent.setAlertType(0, QString(), "tips");
  EXPECT_EQ(absent.alertTitleLabel()->text(), "");
  // Qt's form of the bottom-left frames: the title of a view 216 high.
  EXPECT_EQ(absent.alertTitleLabel()->geometry(), QRect(0, 24, 492, 40));
  const bool face = HasFontFamily("PingFangSC-Regular");
  EXPECT_EQ(absent.confirmButton()->textPoint(), QPointF(57, face ? 2 : 10));
  EXPECT_EQ(absent.cancelButton()->textPoint(), QPointF(70, face ? 2 : 10));
  EXPECT_EQ(BigButtonTextPoint("立即升级", true), QPointF(27, 2));
}

// The company-switch confirmation quotes a bind link's company name: shown as written.
TEST(DKWAlertViewTypes, OutsideTextIsShownAsPlainText) {
  const QString name = QStringLiteral("<b>可信企业</b><img src='x'>");
  DKWAlertView alert;
  alert.setAlertType(0, QStringLiteral("切换绑定的企业"),
                     QStringLiteral("当前绑定\"%1\"，是否切换为绑定\"%2\"").arg(name, name));
  EXPECT_EQ(alert.smallTipsLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(alert.alertTitleLabel()->textFormat(), Qt::PlainText);
  DKWCommonAlertView common;
  common.setTitleString(name, name, QStringLiteral("取消"), {});
  EXPECT_EQ(common.titleLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(common.alertContentLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(common.alertContentLabel()->text(), name);
}

TEST(DKWCommonAlertViewLayout, HeightsLiftTitleAndCloseButton) {
  const QString one = "网络不可用";
  const QString three =
      "检测到与会议室意外断开连接，是否重新连接？检测到与会议室意外断开连接，是否重新连接？"
      "检测到与会议室意外断开连接，是否重新连接？检测到与会议室意外断开连接";
  for (const QString& msg : {one, three}) {
    SCOPED_TRACE(msg.toStdString());
    DKWCommonAlertView v;
    const qint64 h = v.calculateTextFieldHeightWithContent(msg);
    if (msg == one) {
      EXPECT_EQ(h, 27);
    } else {
      EXPECT_GT(h, 27);
    }
    v.resize(460, static_cast<int>(h) + 237);
    int confirmed = 0, cancelled = 0;
    v.setTitleString(
        "重新连接", msg, "重连", [&] { ++confirmed; }, "取消", [&] { ++cancelled; });
    EXPECT_EQ(v.partFrame(v.titleLabel()), QRectF(0, h + 153, 460, 40));
    EXPECT_EQ(v.partFrame(v.alertContentLabel()), QRectF(30, 135, 400, h));
    EXPECT_EQ(v.partFrame(v.closeButton()), QRectF(22, 230 + h - 27, 13, 13));
    EXPECT_EQ(v.partFrame(v.cancelButton()), QRectF(60, 48, 160, 50));
    EXPECT_EQ(v.partFrame(v.confirmButton()), QRectF(240, 48, 160, 50));
    // In Qt's form the close button keeps 21 points from the top whatever the height.
    EXPECT_EQ(v.closeButton()->geometry().top(), 21);
    QTest::mouseClick(v.closeButton(), Qt::LeftButton);
    EXPECT_EQ(confirmed, 0);
    EXPECT_EQ(cancelled, 1);
    EXPECT_FALSE(v.closeButton()->isChecked());
    QTest::mouseClick(v.confirmButton(), Qt::LeftButton);
    EXPECT_EQ(confirmed, 1);
  }
}

TEST(DKWCommonAlertViewLayout, OneButtonAndUnsetCallbacks) {
  DKWCommonAlertView v;
  v.resize(460, 264);
  v.show();
  v.setTitleString("网络不可用", "请检查网络", "知道了", nullptr);
  EXPECT_EQ(v.partFrame(v.cancelButton()), QRectF(150, 48, 160, 50));
  EXPECT_TRUE(v.confirmButton()->isHidden());
  EXPECT_EQ(v.partFrame(v.titleLabel()), QRectF(0, 180, 460, 40));
  EXPECT_EQ(v.cancelButton()->getDrawText(), "知道了");
  QTest::mouseClick(v.cancelButton(), Qt::LeftButton);  // no callback: nothing happens
  v.confirmBtnDidClick();
}

}  // namespace
}  // namespace lumora::app
