#include "page_pc/home_page_pc/pc_bottom_editor_component/quill_controller.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/quill_util.h"

#include "cache/cache_data.h"
#include "testing/qt_test_support.h"
#include "utils/emotion/emotion_util.h"
#include "utils/rich_editor_markers.h"

#include "peers/harness/temp_dir.h"
#include "testing/widget_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QTextDocument>

#include <nlohmann/json.hpp>

namespace {

const QString kQuObj = QString(QChar(0xFFFC));

QString quImageToken(const QString& key) {
  return QChar(RichEditorMarkers::imageStartFlag) + key + QChar(RichEditorMarkers::imageEndFlag);
}

QString quEmoticonToken(const QString& pkg, const QString& shortcut) {
  return QChar(RichEditorMarkers::emotionStartFlag) + pkg +
         QChar(RichEditorMarkers::emotionSeparator) + shortcut +
         QChar(RichEditorMarkers::emotionEndFlag);
}

class QuillUtilTest : public ::testing::Test {
 protected:
  peers::TempDir dir{"quill"};

  static void SetUpTestSuite() {
    testing_support::widgetApp(testing_support::Display::kEnvironment);
    EmotionUtil::resetForTest();
    testing_support::wait(EmotionUtil::getDefaultEmotion());
  }
  void SetUp() override {
    // The emoticons' resized copies go to this test's folder.
    savedDataHome_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir.file("data")));
    CacheData::pasteImageCache.clear();
    CacheData::resizeImageOriginPath.clear();
    CacheData::resizeImage.clear();
  }
  void TearDown() override {
    if (savedDataHome_.isEmpty())
      qunsetenv("XDG_DATA_HOME");
    else
      qputenv("XDG_DATA_HOME", savedDataHome_);
  }
  QByteArray savedDataHome_;

  // A real picture file of the given size; its key registered as a paste.
  QString picture(const QString& name, int w, int h, bool keyWithSize = true) {
    const QString path = QString::fromStdString(dir.file(name.toStdString()));
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::red);
    EXPECT_TRUE(img.save(path, "PNG"));
    QString key = QuillUtil::imageKey(path, w, h);
    if (!keyWithSize)
      key = key.section(QChar(RichEditorMarkers::imageSeparator), 0, 0);
    CacheData::pasteImageCache[key] = path;
    return key;
  }
};

TEST_F(QuillUtilTest, PictureSizeAndStyleFollowTheKeyAndTheFile) {
  struct Case {
    const char* name;
    int w, h;
    bool cached, keyWithSize;
    double wantW, wantH;
    QString wantStyle;
  };
  const Case cases[] = {
      {"small.png", 100, 80, true, true, 100, 80, QString()},
      {"tall.png", 300, 200, true, true, 180, 120,
       "quillImageWidth: 180.0; quillImageHeight: 120.0; quillImageMargin: 0; "
       "quillImageAlignment: bottomCenter"},
      // Without a size in the key the file is decoded for its ratio.
      {"nosize.png", 40, 20, true, false, 240, 120, QString()},
      // Unknown after a restart: an empty object without style.
      {"gone.png", 300, 200, false, true, 0, 0, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString key = picture(c.name, c.w, c.h, c.keyWithSize);
    const QString path = CacheData::pasteImageCache[key];
    if (!c.cached)
      CacheData::pasteImageCache.erase(key);
    const EditorObject o = QuillUtil::imageObject(key, quImageToken(key));
    EXPECT_DOUBLE_EQ(o.width, c.wantW);
    EXPECT_DOUBLE_EQ(o.height, c.wantH);
    EXPECT_EQ(o.style, c.wantStyle);
    EXPECT_EQ(o.source, c.cached ? path : QString());
  }
}

TEST_F(QuillUtilTest, RealNumbersAreWrittenInShortestFormWithAPointZero) {
  EXPECT_EQ(QuillUtil::formatReal(120), "120.0");
  EXPECT_EQ(QuillUtil::formatReal(180.5), "180.5");
  EXPECT_EQ(QuillUtil::formatReal(0.1), "0.1");
  EXPECT_EQ(QuillUtil::formatReal(1.0 / 3.0), "0.3333333333333333");
}

TEST_F(QuillUtilTest, TokensBecomeObjectsAndComeBackInOrder) {
  const QString pic = quImageToken(picture("p.png", 50, 50));
  const QString emo = quEmoticonToken("zx", "[微笑]");
  QuillController c;
  QuillUtil::insertContent(c, "a" + pic + "b" + emo);
  EXPECT_EQ(c.plainText(), "a" + kQuObj + "b" + kQuObj + "\n");
  EditorObject first, second;
  ASSERT_TRUE(c.objectAt(1, &first));
  ASSERT_TRUE(c.objectAt(3, &second));
  EXPECT_EQ(first.kind, EditorObjectKind::image);
  EXPECT_EQ(second.kind, EditorObjectKind::emoticon);
  EXPECT_DOUBLE_EQ(second.width, 24);
  // The emoticon is shown from a 24 x 24 copy of its picture, made once.
  EXPECT_TRUE(QFileInfo(second.source).fileName().startsWith("resized_image_"))
      << second.source.toStdString();
  EXPECT_EQ(QImage(second.source).size(), QSize(24, 24));
  EXPECT_EQ(CacheData::resizeImage.get("zx" + QString(QChar(RichEditorMarkers::emotionSeparator)) +
                                       "[微笑]"),
            second.source);
  EXPECT_EQ(QuillUtil::getSendText(c), "a" + pic + "b" + emo + "\n");
  EXPECT_EQ(c.extentOffset(), 4);  // after the inserted content, a token counting one
}

TEST_F(QuillUtilTest, TokensThatCannotBeShownAndDoubledMarkersStayLiteral) {
  const QString unknown = quEmoticonToken("zx", "[没有]");
  const QString noPackage = QChar(RichEditorMarkers::emotionStartFlag) + QString("abc") +
                            QChar(RichEditorMarkers::emotionEndFlag);
  const QString doubled = QString("x") + QChar(RichEditorMarkers::imageStartFlag) +
                          QChar(RichEditorMarkers::imageStartFlag) + "y";
  const struct {
    QString in;
    QString plain;
  } cases[] = {
      {unknown, unknown},
      {noPackage, noPackage},
      {doubled, QString("x") + QChar(RichEditorMarkers::imageStartFlag) + "y"},
      // A start marker without its end stays a character.
      {QString(QChar(RichEditorMarkers::imageStartFlag)) + "z",
       QString(QChar(RichEditorMarkers::imageStartFlag)) + "z"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.in.toStdString());
    QuillController c;
    QuillUtil::insertContent(c, tc.in);
    EXPECT_EQ(QuillUtil::getExclueEndReturnString(c), tc.plain);
    EXPECT_FALSE(c.objectAt(0, nullptr));
    // Literal again on the way out: every marker doubled, so no token forms.
    EXPECT_EQ(QuillUtil::getSendText(c), RichEditorMarkers::escape(tc.plain) + "\n");
  }
}

TEST_F(QuillUtilTest, EveryObjectKeepsItsOwnToken) {
  // Two keys of one file, and two keys that name no file.
  const QString k1 = picture("same.png", 10, 10);
  const QString path = CacheData::pasteImageCache[k1];
  const QString k2 = QuillUtil::imageKey(path, 20, 20);
  CacheData::pasteImageCache[k2] = path;
  const QString u1 = QuillUtil::imageKey("/nowhere/a", 1, 1);
  const QString u2 = QuillUtil::imageKey("/nowhere/b", 2, 2);
  const QString text = quImageToken(k1) + quImageToken(k2) + quImageToken(u1) + quImageToken(u2);
  QuillController c;
  QuillUtil::insertContent(c, text);
  EXPECT_EQ(c.plainText(), kQuObj + kQuObj + kQuObj + kQuObj + "\n");
  EXPECT_EQ(QuillUtil::getSendText(c), text + "\n");
}

TEST_F(QuillUtilTest, SelectionTextAfterTwoObjects) {
  const QString pic = quImageToken(picture("s.png", 8, 8));
  const QString emo = quEmoticonToken("zx", "[微笑]");
  QuillController c;
  QuillUtil::insertContent(c, pic + emo + "hello" + pic + "!\nend");
  // Objects at 0, 1 and 7; select "llo", the third object and "!".
  c.setSelection(4, 9);
  EXPECT_EQ(QuillUtil::getSelectionText(c), "llo" + pic + "!");
  c.setSelection(9, 1);  // backwards: the same range order
  EXPECT_EQ(QuillUtil::getSelectionText(c), emo + "hello" + pic + "!");
  c.setSelection(3, 3);
  EXPECT_EQ(QuillUtil::getSelectionText(c), "");
}

TEST_F(QuillUtilTest, EmptyUntilOneCharacterOrOneObject) {
  QuillController c;
  EXPECT_TRUE(QuillUtil::textfieldisEmpty(c));
  EXPECT_EQ(c.plainText(), "\n");
  c.insertText(0, "x");
  EXPECT_FALSE(QuillUtil::textfieldisEmpty(c));
  c.clear();
  EXPECT_TRUE(QuillUtil::textfieldisEmpty(c));
  QuillUtil::insertContent(c, quImageToken("unknown"));
  EXPECT_FALSE(QuillUtil::textfieldisEmpty(c));
}

TEST_F(QuillUtilTest, InsertingOverASelectionReplacesItWithTheCaretAfter) {
  QuillController c;
  c.insertText(0, "hello world");
  c.setSelection(6, 11);
  const QString pic = quImageToken(picture("r.png", 4, 4));
  QuillUtil::insertContent(c, "big " + pic);
  EXPECT_EQ(QuillUtil::getExclueEndReturnString(c), "hello big " + kQuObj);
  EXPECT_EQ(c.baseOffset(), 11);
  EXPECT_TRUE(c.collapsed());
  // An empty insert over a selection deletes it.
  c.setSelection(0, 6);
  QuillUtil::insertContent(c, "");
  EXPECT_EQ(QuillUtil::getExclueEndReturnString(c), "big " + kQuObj);
  EXPECT_EQ(c.baseOffset(), 0);
}

TEST_F(QuillUtilTest, LineOffsetsCountCrLfOnceAndLineSeparators) {
  const QString t = QString("ab\r\ncd") + QChar(0x2028) + "e\rfg\n";
  // Breaks end at 4, 7, 9 and 12.
  struct Case {
    int line;
    std::optional<int> start;
    int end;
    std::optional<int> length;
  };
  const Case cases[] = {
      {0, 0, 4, 4},
      {1, 4, 7, 3},
      {2, 7, 9, 2},
      {3, 9, 12, 3},
      {4, 12, 12, 0},
      {5, std::nullopt, 12, std::nullopt},
      {-1, std::nullopt, 12, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(QuillUtil::_getLineStartOffset(c.line, t), c.start);
    EXPECT_EQ(QuillUtil::_getLineEndOffset(c.line, t), c.end);
    EXPECT_EQ(QuillUtil::_getLineLength(c.line, t), c.length);
  }
  EXPECT_EQ(QuillUtil::_getTotalLineCount(t), 3);
  const std::pair<int, int> at[] = {{0, 0}, {3, 0}, {4, 1}, {6, 1}, {7, 2}, {11, 3}, {12, 4}};
  for (auto [offset, line] : at)
    EXPECT_EQ(QuillUtil::_getLineAtOffset(offset, t), line) << offset;
}

TEST_F(QuillUtilTest, CaretMovesBetweenLinesKeepingItsColumn) {
  QuillController c;
  c.insertText(0, "ab\nhello world\nxyz");
  struct Case {
    int from, delta, to;
  };
  const Case cases[] = {
      {8, -1, 2},   // column 5 under a two-character line: after its characters
      {1, -1, 1},   // up on the first line: nothing
      {17, 1, 17},  // down on the last line: nothing
      {4, 1, 16},   // column 1 of line 1 to column 1 of line 2
      {14, 1, 18},  // past the end of the shorter last line: its end
      {16, -1, 4},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.from);
    c.setCursor(tc.from);
    QuillUtil::moveCursorToOffsetLine(tc.delta, c);
    EXPECT_EQ(c.extentOffset(), tc.to);
    EXPECT_TRUE(c.collapsed());
  }
}

TEST_F(QuillUtilTest, ReturnReplacesTheSelection) {
  QuillController c;
  c.insertText(0, "abcdef");
  c.setSelection(4, 2);
  QuillUtil::insertReturnStringAtSelection(c);
  EXPECT_EQ(c.plainText(), "ab\nef\n");
  EXPECT_EQ(c.baseOffset(), 3);
}

TEST_F(QuillUtilTest, DraftOperationsRoundTrip) {
  const QString tall = quImageToken(picture("t.png", 300, 200));
  const QString emo = quEmoticonToken("zx", "[微笑]");
  QuillController c;
  const QString literal = QString("q") + QChar(RichEditorMarkers::emotionEndFlag);
  QuillUtil::insertContent(c, "one\n" + tall + RichEditorMarkers::escape(literal) + emo + "\n");
  const Json delta = QuillUtil::toDelta(c);
  ASSERT_TRUE(delta.is_array());
  ASSERT_EQ(delta.size(), 5u);
  EXPECT_EQ(delta[0]["insert"], "one\n");
  EXPECT_EQ(delta[1]["insert"]["image"], CacheData::pasteImageCache.begin()->second.toStdString());
  EXPECT_EQ(delta[1]["attributes"]["style"], QuillUtil::imageStyle(180, 120).toStdString());
  EXPECT_EQ(delta.back()["insert"], "\n\n");
  QuillController back;
  QuillUtil::fromDelta(back, delta);
  EXPECT_EQ(back.plainText(), c.plainText());
  EXPECT_EQ(QuillUtil::getSendText(back), QuillUtil::getSendText(c));
}

TEST_F(QuillUtilTest, MalformedDraftOperationsAreSkipped) {
  const Json cases[] = {
      Json::object(),
      Json("text"),
      Json::parse(R"([1, "x", {"no": "insert"}, {"insert": 5}, {"insert": {"video": "v"}},
                     {"insert": {"image": 7}}, {"insert": "ok\n"}])"),
      Json::parse(R"([{"insert": {"image": "/a.png"}, "attributes": "bad"}, {"insert": "\n"}])"),
  };
  const QString wants[] = {"\n", "\n", "ok\n", kQuObj + "\n"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    QuillController c;
    c.insertText(0, "old");
    QuillUtil::fromDelta(c, cases[i]);
    EXPECT_EQ(c.plainText(), wants[i]);
  }
}

}  // namespace
