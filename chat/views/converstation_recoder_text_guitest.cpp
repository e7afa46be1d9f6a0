// The search-hit line measured with real fonts, in Chinese and Latin text.
#include "views/converstation_recoder_text.h"

#include "testing/widget_app.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>

namespace {

QFont crtFont() {
  testing_support::widgetApp();
  QFont f(QStringLiteral("Noto Sans CJK SC"));
  f.setPixelSize(14);
  return f;
}

double crtWidth(const QString& s) {
  return QFontMetricsF(crtFont()).horizontalAdvance(s);
}

struct CrtCase {
  const char* name;
  QString text;
  QString keyword;
  double width;  // 0: wide enough for everything
  QString before, keyword_, after;
  bool highlighted;
};

TEST(ConverstationRecoderText, EdgeCases) {
  const QFont font = crtFont();
  const double wide = 10000;
  const CrtCase cases[] = {
      {"breaks and tabs removed", QStringLiteral("a\nb\tc"), QStringLiteral("b"), wide,
       QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), true},
      {"lower-case form", QStringLiteral("hello world"), QStringLiteral("WORLD"), wide,
       QStringLiteral("hello "), QStringLiteral("world"), QString(), true},
      {"upper-case form", QStringLiteral("HELLO WORLD"), QStringLiteral("wor"), wide,
       QStringLiteral("HELLO "), QStringLiteral("WOR"), QStringLiteral("LD"), true},
      {"mixed case matches none", QStringLiteral("Hello World"), QStringLiteral("wOr"), wide,
       QStringLiteral("Hello World"), QString(), QString(), false},
      {"blank keyword", QStringLiteral("plain text"), QStringLiteral(" \n\t "), wide,
       QStringLiteral("plain text"), QString(), QString(), false},
      {"fits unchanged", QStringLiteral("我们明天开会讨论方案"), QStringLiteral("开会"), wide,
       QStringLiteral("我们明天"), QStringLiteral("开会"), QStringLiteral("讨论方案"), true},
      {"nothing fits", QStringLiteral("前面的文字关键词后面的文字"), QStringLiteral("关键词"), 1,
       QStringLiteral("...字"), QStringLiteral("关键词"), QStringLiteral("后..."), true},
      {"one character each side stays", QStringLiteral("x关键词y"), QStringLiteral("关键词"), 1,
       QStringLiteral("x"), QStringLiteral("关键词"), QStringLiteral("y"), true},
      {"empty text", QString(), QStringLiteral("a"), wide, QString(), QString(), QString(), false},
  };
  for (const CrtCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ConverstationRecoderText line(c.text, c.keyword, font, c.width);
    const auto parts = line.parts();
    EXPECT_EQ(parts.highlighted, c.highlighted);
    EXPECT_EQ(parts.before, c.before);
    EXPECT_EQ(parts.keyword, c.keyword_);
    EXPECT_EQ(parts.after, c.after);
  }
}

// A long line shortened around the keyword: "..." on each side, the kept text
// within the width, the keyword whole.
TEST(ConverstationRecoderText, ShortensAroundTheKeywordWithinTheWidth) {
  const QFont font = crtFont();
  const QString text = QStringLiteral(
      "The quarterly report for the northern region arrives next week, 北区季度报告 "
      "and the budget review follows on Friday afternoon in the large meeting room");
  const double width =
      crtWidth(QStringLiteral("......")) * 5 + crtWidth(QStringLiteral("季度报告")) + 120;
  const ConverstationRecoderText line(text, QStringLiteral("季度报告"), font, width);
  const auto parts = line.parts();
  ASSERT_TRUE(parts.highlighted);
  EXPECT_EQ(parts.keyword, QStringLiteral("季度报告"));
  EXPECT_TRUE(parts.before.startsWith(QStringLiteral("...")));
  EXPECT_TRUE(parts.after.endsWith(QStringLiteral("...")));
  EXPECT_TRUE(text.contains(parts.before.mid(3) + parts.keyword + parts.after.chopped(3)));
  // Grown until the measured text and the slack reach the width, one step over at most.
  const double kept = crtWidth(parts.before.mid(3) + parts.keyword + parts.after.chopped(3));
  EXPECT_LT(kept, width);
  EXPECT_GT(kept + 5 * crtWidth(QStringLiteral("...")) + crtWidth(QStringLiteral("W")) * 2, width);
}

TEST(ConverstationRecoderText, KeywordAtTheEdges) {
  const QFont font = crtFont();
  const QString tail = QStringLiteral("这是一段很长很长的消息内容用来测试截断效果");
  const double width = crtWidth(QStringLiteral("开头")) + 5 * crtWidth(QStringLiteral("...")) + 60;
  // At the start: grows only to the right.
  const auto start =
      ConverstationRecoderText(QStringLiteral("开头") + tail, QStringLiteral("开头"), font, width)
          .parts();
  EXPECT_TRUE(start.before.isEmpty());
  EXPECT_TRUE(start.after.endsWith(QStringLiteral("...")));
  // At the end: grows only to the left, never a trailing "...".
  const auto end =
      ConverstationRecoderText(tail + QStringLiteral("结尾"), QStringLiteral("结尾"), font, width)
          .parts();
  EXPECT_TRUE(end.after.isEmpty());
  EXPECT_TRUE(end.before.startsWith(QStringLiteral("...")));
  EXPECT_TRUE(tail.endsWith(end.before.mid(3)));
}

}  // namespace
