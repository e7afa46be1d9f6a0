// Emoji runs in text and the font they are drawn with: the colour emoji font
// at the text's size, never the first font that happens to hold the code point.
#include "widgets/emoji_runs.h"

#include "testing/widget_app.h"

#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QRawFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

namespace {

QString erQ(const char* utf8) {
  return QString::fromUtf8(utf8);
}

TEST(EmojiRuns, CutsTextIntoEmojiAndOtherRuns) {
  const struct {
    const char* text;
    std::vector<std::pair<const char*, bool>> runs;
  } cases[] = {
      {"plain text", {{"plain text", false}}},
      {"hi 😀 there", {{"hi ", false}, {"😀", true}, {" there", false}}},
      {"😀😂", {{"😀😂", true}}},
      // Skin tone, joiners and a selector stay with their emoji.
      {"a👍🏽b", {{"a", false}, {"👍🏽", true}, {"b", false}}},
      {"👨‍👩‍👧 family", {{"👨‍👩‍👧", true}, {" family", false}}},
      {"👩‍⚕️!", {{"👩‍⚕️", true}, {"!", false}}},
      {"🇨🇳", {{"🇨🇳", true}}},
      // A symbol is emoji only when its selector asks; a keycap with its cap.
      {"❤️ ❤", {{"❤️", true}, {" ❤", false}}},
      {"1️⃣ 1", {{"1️⃣", true}, {" 1", false}}},
      {"中文😀", {{"中文", false}, {"😀", true}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<emoji_runs::Run> runs = emoji_runs::split(erQ(c.text));
    ASSERT_EQ(runs.size(), c.runs.size());
    QString joined;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].text, erQ(c.runs[i].first)) << i;
      EXPECT_EQ(runs[i].emoji, c.runs[i].second) << i;
      joined += runs[i].text;
    }
    EXPECT_EQ(joined, erQ(c.text));
  }
}

TEST(EmojiRuns, AnEmojiIsDrawnFromTheColourFontAtTheTextsSize) {
  testing_support::widgetApp();
  QTextDocument doc;
  QFont f;
  f.setPixelSize(14);
  doc.setDefaultFont(f);
  QTextCursor cur(&doc);
  emoji_runs::insert(cur, erQ("Good 😀 news"), QTextCharFormat());
  // The block laid out with the document's formats, as a bubble draws it.
  const QTextBlock block = doc.begin();
  QList<QTextLayout::FormatRange> ranges;
  for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it)
    ranges.append({it.fragment().position() - block.position(), it.fragment().length(),
                   it.fragment().charFormat()});
  QTextLayout own(block.text(), f);
  own.setFormats(ranges);
  own.beginLayout();
  own.createLine().setLineWidth(400);
  own.endLayout();
  const QTextLayout* layout = &own;
  ASSERT_FALSE(layout->glyphRuns().isEmpty());
  bool sawEmoji = false;
  for (const QGlyphRun& run : layout->glyphRuns()) {
    const QString family = run.rawFont().familyName();
    if (family == QLatin1String(emoji_runs::kEmojiFamily)) {
      sawEmoji = true;
      EXPECT_EQ(run.glyphIndexes().size(), 1);
      EXPECT_DOUBLE_EQ(run.rawFont().pixelSize(), 14) << "the emoji keeps the text's size";
    }
  }
  QStringList families;
  for (const QGlyphRun& run : layout->glyphRuns())
    families << run.rawFont().familyName();
  EXPECT_TRUE(sawEmoji) << "😀 came from another font: " << families.join(", ").toStdString();
  // The words around it keep the document's own font.
  for (QTextBlock::iterator it = doc.begin().begin(); !it.atEnd(); ++it) {
    const QTextFragment frag = it.fragment();
    const bool emoji = frag.text().contains(erQ("😀"));
    EXPECT_EQ(frag.charFormat().fontFamilies().toStringList().contains(emoji_runs::kEmojiFamily),
              emoji)
        << frag.text().toStdString();
  }
}

}  // namespace
