#include "utils/chat_text_helper.h"
#include "utils/emotion/emotion_util.h"
#include "utils/message_util.h"
#include "utils/rich_editor_markers.h"

#include "cache/cache_data.h"
#include "generated/l10n.h"
#include "models/zv_message_model.h"
#include "platform/async/clock.h"
#include "testing/link_cases.h"
#include "utils/log.h"
#include "utils/message_catalogue.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <set>
#include <utility>

namespace {

using MarkupEntries = std::vector<std::pair<QString, QString>>;

TextPart markupPart(const MarkupEntries& entries) {
  TextPart p;
  for (const auto& [k, v] : entries)
    p.set(k, v);
  return p;
}

TextPart textPart(const QString& v) {
  return TextPart(QStringLiteral("text"), v);
}

std::string dumpParts(const TextParts& parts) {
  std::string out;
  for (const TextPart& p : parts) {
    out += "{";
    for (const auto& [k, v] : p.entries())
      out += k.toStdString() + ":" + v.toStdString() + ";";
    out += "}";
  }
  return out;
}

class MarkupChineseTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    MessageCatalogue::instance().reset();
    S::load({"zh", QString("CN")});
    ChatTextHelper::defalutMsg.clear();
    // The card failures' debug lines would wait for a log file nobody writes here.
    Log::setLogLevel(900);
  }
  void TearDown() override {
    Log::setLogLevel(800);
    ChatTextHelper::defalutMsg.clear();
    MessageCatalogue::instance().reset();
  }
};

TEST(ChatTextHelperAnalysis, PartsInTextOrder) {
  const QString longAttr = QString(5000, QLatin1Char('a'));
  const QString family = QString::fromUtf8("👨‍👩‍👧");
  const struct {
    const char* what;
    QString in;
    TextParts out;
  } cases[] = {
      {"empty text", "", {textPart("")}},
      {"20 characters: no search", "[obj type=\"url\" valu", {textPart("[obj type=\"url\" valu")}},
      {"21 characters without an element",
       "abcdefghijklmnopqrstu",
       {textPart("abcdefghijklmnopqrstu")}},
      {"a minimal element alone: no empty text parts",
       "[obj type=\"\" value=\"\"]",
       {TextPart("", "")}},
      {"text, url, trailing line feed gets a space",
       "see [obj type=\"url\" value=\"x\"]\n",
       {textPart("see "), TextPart("url", "x"), textPart("\n ")}},
      {"attributes after type, value and extra",
       "[obj type=\"image\" value=\"p.png\" width=120 height=80]",
       {markupPart({{"type", "image"},
                    {"value", "p.png"},
                    {"extra", " width=120 height=80"},
                    {"width", "120"},
                    {"height", "80"}})}},
      {"an attribute ending with = is ignored",
       "[obj type=\"image\" value=\"p.png\" width= height=80]",
       {markupPart({{"type", "image"},
                    {"value", "p.png"},
                    {"extra", " width= height=80"},
                    {"height", "80"}})}},
      {"value after the first =, bare words ignored",
       "[obj type=\"image\" value=\"p\" k=a=b flag]",
       {markupPart({{"type", "image"}, {"value", "p"}, {"extra", " k=a=b flag"}, {"k", "a=b"}})}},
      {"escaped quotes read like the plain form",
       "[obj type=\\\"image\\\" value=\\\"p.png\\\" width=1]",
       {markupPart(
           {{"type", "image"}, {"value", "p.png"}, {"extra", " width=1"}, {"width", "1"}})}},
      {"two elements side by side",
       "[obj type=\"url\" value=\"a\"][obj type=\"url\" value=\"b\"] end",
       {TextPart("url", "a"), TextPart("url", "b"), textPart(" end")}},
      {"unknown type kept as a part",
       "x [obj type=\"card\" value=\"7\"]",
       {textPart("x "), TextPart("card", "7")}},
      {"no element and a line feed: no space",
       "plain text that is long\n",
       {textPart("plain text that is long\n")}},
      {"unclosed element stays text",
       "look [obj type=\"image\" value=\"p.png\" width=1",
       {textPart("look [obj type=\"image\" value=\"p.png\" width=1")}},
      {"stray quote in the type stays text",
       "look [obj type=\"ima\"ge\" value=\"p\"]",
       {textPart("look [obj type=\"ima\"ge\" value=\"p\"]")}},
      {"attributes do not cross a line",
       "look [obj type=\"image\" value=\"p\" width=1\n]",
       {textPart("look [obj type=\"image\" value=\"p\" width=1\n]")}},
      {"a grapheme cluster before and after an element",
       family + "[obj type=\"url\" value=\"u\"]" + family,
       {textPart(family), TextPart("url", "u"), textPart(family)}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dumpParts(ChatTextHelper::analysis(c.in)), dumpParts(c.out)) << c.what;

  const TextParts big =
      ChatTextHelper::analysis("[obj type=\"image\" value=\"p\" data=" + longAttr + "]");
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0].value("data"), longAttr);
  EXPECT_EQ(big[0].value("extra"), " data=" + longAttr);
}

TEST_F(MarkupChineseTexts, ShowContentByMsgType) {
  const QString img = "[obj type=\"image\" value=\"https://h/p.png\" width=1 height=2]";
  const struct {
    const char* what;
    QString content, extendInfo;
    std::int64_t type;
    QString out;
  } cases[] = {
      {"type 15 as it is", img, "", 15, img},
      {"picture", "x", "", 3, "[图片]"},
      {"sticker", "x", "", 30, "[表情]"},
      {"file", "x", "", 5, "[文件]"},
      {"video", "x", "", 32, "[视频]"},
      {"voice", "x", "", 2, "[语音]"},
      {"shake", "x", "", 10, "[窗口抖动]"},
      {"location", "x", "", 16, "[位置]"},
      {"recalled", "x", "", -1, "[撤销消息]"},
      {"meeting", "x", "", 257, "[行程邀请]"},
      {"code", "x", "", 64, "[代码段]"},
      {"unknown type: the content", "raw", "", 4242, "raw"},
      {"mention text with a picture", "hello " + img, "", 12, "hello [图片]"},
      {"short text unchanged", "ab", "", 1, "ab"},
      {"667 record", "c", R"({"showas667": false, "reacturl": "", "title": "x"})", 667,
       "[聊天记录]"},
      {"667 shown as card", "c", R"({"showas667": true, "reacturl": "", "title": "x"})", 667, "x"},
      {"667 card without title", "c", R"({"showas667": true, "reacturl": "", "title": ""})", 667,
       "c"},
      {"666 with a react address", "c", R"({"showas667": false, "reacturl": "r", "title": "t"})",
       666, "t"},
      {"showas667 as the text 667", "c", R"({"showas667": "667", "reacturl": "", "title": "t"})",
       667, "t"},
      {"showas667 a number", "c", R"({"showas667": 1, "reacturl": "", "title": "t"})", 667, "c"},
      {"title missing", "c", R"({"showas667": true, "reacturl": ""})", 667, "c"},
      {"reacturl missing", "c", R"({"showas667": true, "title": "t"})", 667, "c"},
      {"not JSON", "c", "{oops", 667, "c"},
      {"a JSON list", "c", "[1]", 666, "c"},
      {"empty extendInfo", "c", "", 667, "c"},
      {"cards only for 666 and 667", "c", R"({"showas667": false, "reacturl": "", "title": "x"})",
       668, "c"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChatTextHelper::showContentByMsgType(c.content, c.extendInfo, c.type), c.out)
        << c.what;
}

TEST_F(MarkupChineseTexts, DefaultTextsKeepTheFirstLanguage) {
  S::load({"en", std::nullopt});
  EXPECT_EQ(ChatTextHelper::showContentByMsgType("x", "", 3), "[Photo]");
  S::load({"zh", QString("CN")});
  EXPECT_EQ(ChatTextHelper::showContentByMsgType("x", "", 3), "[Photo]");
}

TEST_F(MarkupChineseTexts, ReplaceSpecialChar) {
  const QString emo = "[obj type=\"emoticon\" value=\"[ab]\" width=1 height=0]";
  const QString img = "[obj type=\"image\" value=\"p.png\" width=1 height=2]";
  const struct {
    const char* what;
    QString in, out;
  } cases[] = {
      {"short text unchanged", "[x]", "[x]"},
      {"sticker, link", "a " + emo + " b [obj type=\"url\" value=\"http://x.cn\"]",
       "a [表情] b http://x.cn"},
      {"every copy of an element", img + " and " + img, "[图片] and [图片]"},
      {"empty url stays", "go [obj type=\"url\" value=\"\"] now",
       "go [obj type=\"url\" value=\"\"] now"},
      {"other types stay", "go [obj type=\"card\" value=\"7\"] now",
       "go [obj type=\"card\" value=\"7\"] now"},
      {"escaped element", "see [obj type=\\\"image\\\" value=\\\"p\\\"]", "see [图片]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChatTextHelper::replaceSpecialChar(c.in), c.out) << c.what;
}

TEST(ChatTextHelperWriting, TextToImgHtml) {
  EXPECT_EQ(ChatTextHelper::textToImgHtml("", 1, 2), "");
  const QString e = ChatTextHelper::textToImgHtml("p.png", 120, 80);
  EXPECT_EQ(e, "[obj type=\"image\" value=\"p.png\" width=120 height=80]");
  const TextParts parts = ChatTextHelper::analysis(e);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].value("width"), "120");
  EXPECT_EQ(parts[0].value("height"), "80");
}

class MarkupPackages : public EmotionUtil::Registry {
 public:
  std::set<std::pair<QString, QString>> known;  // (package, short-cut)
  bool isExistsEmotion(const QString& shortCut,
                       const std::optional<QString>& packageId) const override {
    return packageId && known.count({*packageId, shortCut});
  }
};

class MarkupTextToHtml : public ::testing::Test {
 protected:
  void SetUp() override {
    packages_.known = {{"1", "ab"},
                       {"1", "a"},
                       {"1", QString(127, QLatin1Char('q'))},
                       {"1", QString(128, QLatin1Char('q'))},
                       {QString(127, QLatin1Char('p')), "ab"},
                       {QString(128, QLatin1Char('p')), "ab"}};
    EmotionUtil::install(&packages_);
    ASSERT_TRUE(dir_.isValid());
    localFile_ = dir_.filePath("pasted.png");
    QFile f(localFile_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("png");
    f.close();
    CacheData::pasteImageCache = {
        {key("k1", "10x20"), "https://h/a.png"},       {key("k2", "30x40"), "file://" + localFile_},
        {key("k3", "5x5"), dir_.filePath("gone.png")}, {"k4", "http://h/b.png"},
        {key("k5", "axb"), "http://h/c.png"},          {key("k6", "7"), "http://h/d.png"},
    };
  }
  void TearDown() override {
    EmotionUtil::install(nullptr);
    CacheData::pasteImageCache.clear();
  }
  static QString key(const QString& md5, const QString& size) {
    return md5 + QChar(RichEditorMarkers::imageSeparator) + size;
  }
  static QString image(const QString& k) {
    return QChar(RichEditorMarkers::imageStartFlag) + k + QChar(RichEditorMarkers::imageEndFlag);
  }
  static QString emoticon(const QString& pkg, const QString& sc) {
    return QChar(RichEditorMarkers::emotionStartFlag) + pkg +
           QChar(RichEditorMarkers::emotionSeparator) + sc +
           QChar(RichEditorMarkers::emotionEndFlag);
  }
  static QString emoElement(const QString& pkg, const QString& sc) {
    return "[obj type=\"emoticon\" value=\"[" + sc + "]\" width=" + pkg + " height=0]";
  }

  MarkupPackages packages_;
  QTemporaryDir dir_;
  QString localFile_;
};

TEST_F(MarkupTextToHtml, LinksEmoticonsImagesAndEscapes) {
  const QString ge{QChar(RichEditorMarkers::emotionEndFlag)};
  const QString le{QChar(RichEditorMarkers::emotionStartFlag)};
  const QString q127(127, QLatin1Char('q')), q128(128, QLatin1Char('q'));
  const QString p127(127, QLatin1Char('p')), p128(128, QLatin1Char('p'));
  const QString thumbs = QString::fromUtf8("👍🏽"),
                family = QString::fromUtf8("👨‍👩‍👧");
  const struct {
    const char* what;
    QString in, out;
  } cases[] = {
      {"https link with a query", "see https://a.b.com/x?y=1 now",
       "see [obj type=\"url\" value=\"https://a.b.com/x?y=1\"] now"},
      {"ftp link", "ftp://files.example.org/a.txt",
       "[obj type=\"url\" value=\"ftp://files.example.org/a.txt\"]"},
      {"www without a scheme", "go www.example.com/path ok",
       "go [obj type=\"url\" value=\"www.example.com/path\"] ok"},
      {"a host without a dot is no link", "http://localhost/x", "http://localhost/x"},
      {"known emoticon", "hi " + emoticon("1", "ab") + "!", "hi " + emoElement("1", "ab") + "!"},
      {"unknown emoticon stays", emoticon("1", "zz") + " x", emoticon("1", "zz") + " x"},
      {"one-character short-cut never converts", emoticon("1", "a"), emoticon("1", "a")},
      {"a failed token does not swallow the next", emoticon("1", "a") + emoticon("1", "ab"),
       emoticon("1", "a") + emoElement("1", "ab")},
      {"127-character short-cut converts", emoticon("1", q127), emoElement("1", q127)},
      {"128-character short-cut is abandoned", emoticon("1", q128), emoticon("1", q128)},
      {"127-character package converts", emoticon(p127, "ab"), emoElement(p127, "ab")},
      {"128-character package is abandoned", emoticon(p128, "ab"), emoticon(p128, "ab")},
      {"image at an address", "a" + image(key("k1", "10x20")) + "b",
       "a[obj type=\"image\" value=\"https://h/a.png\" width=10 height=20]b"},
      {"image in a local file", image(key("k2", "30x40")),
       "[obj type=\"image\" value=\"" + localFile_ + "\" width=30 height=40]"},
      {"missing local file stays", image(key("k3", "5x5")), image(key("k3", "5x5"))},
      {"key without separator: size 0", image("k4"),
       "[obj type=\"image\" value=\"http://h/b.png\" width=0 height=0]"},
      {"size not decimal: 0", image(key("k5", "axb")),
       "[obj type=\"image\" value=\"http://h/c.png\" width=0 height=0]"},
      {"size without x: 0", image(key("k6", "7")),
       "[obj type=\"image\" value=\"http://h/d.png\" width=0 height=0]"},
      {"key not cached stays", image("nope"), image("nope")},
      {"doubled start marker is one character",
       "a" + le + le + "1" + QChar(RichEditorMarkers::emotionSeparator) + "ab" + ge + ge + "b",
       "a" + le + "1" + QChar(RichEditorMarkers::emotionSeparator) + "ab" + ge + "b"},
      {"doubled image markers",
       QString(2, QChar(RichEditorMarkers::imageStartFlag)) + key("k1", "10x20") +
           QString(2, QChar(RichEditorMarkers::imageEndFlag)),
       QChar(RichEditorMarkers::imageStartFlag) + key("k1", "10x20") +
           QChar(RichEditorMarkers::imageEndFlag)},
      {"token then a doubled end marker", emoticon("1", "ab") + ge + ge,
       emoElement("1", "ab") + ge},
      {"a marker with a combining mark is no marker",
       le + QChar(0x0301) + "1" + QChar(RichEditorMarkers::emotionSeparator) + "ab" + ge,
       le + QChar(0x0301) + "1" + QChar(RichEditorMarkers::emotionSeparator) + "ab" + ge},
      {"grapheme clusters around a token", thumbs + emoticon("1", "ab") + family,
       thumbs + emoElement("1", "ab") + family},
      {"link and emoticon", "www.a.com " + emoticon("1", "ab"),
       "[obj type=\"url\" value=\"www.a.com\"] " + emoElement("1", "ab")},
      {"unterminated emoticon stays", "x" + le + "1", "x" + le + "1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChatTextHelper::textToHtml(c.in).toStdString(), c.out.toStdString()) << c.what;
}

// The composer's text with each link whole in its element, whatever the host's
// last label, and the text around it as typed.
TEST(ChatTextHelperWriting, TextToHtmlKeepsEveryLinkWhole) {
  for (const auto& c : testing_support::linkCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChatTextHelper::textToHtml(QString::fromUtf8(c.typed)).toStdString(),
              testing_support::linkCaseMarkup(c).toStdString());
  }
}

// A message sent with a cut link element keeps its parts: the element's link,
// then the rest of the address as text.
TEST(ChatTextHelperAnalysis, AnOldCutLinkElementKeepsItsParts) {
  const QString sent = QStringLiteral(
      "看这个 [obj type=\"url\" value=\"https://wiki.zorvi.loca\"]l/guide?id=7 链接");
  const TextParts parts = ChatTextHelper::analysis(sent);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].type(), "text");
  EXPECT_EQ(parts[0].value(), QStringLiteral("看这个 "));
  EXPECT_EQ(parts[1].type(), "url");
  EXPECT_EQ(parts[1].value(), "https://wiki.zorvi.loca");
  EXPECT_EQ(parts[2].type(), "text");
  EXPECT_EQ(parts[2].value(), QStringLiteral("l/guide?id=7 链接"));
}

TEST_F(MarkupTextToHtml, EscapedLiteralRoundTripsThroughTheMarkup) {
  // A received text full of marker characters, escaped into token text and
  // written back as message text, comes out as it went in.
  const QString literal = QString::fromUtf8("≤1≠ab≥ ≮k1≠10x20≯ ≥≥ ≠");
  EXPECT_EQ(ChatTextHelper::textToHtml(RichEditorMarkers::escape(literal)), literal);
}

TEST(RichEditorMarkers, SplitsTokenText) {
  using K = RichEditorMarkers::Segment::Kind;
  const struct {
    const char* what;
    QString in;
    std::vector<std::pair<K, QString>> out;
  } cases[] = {
      {"plain", "abc", {{K::Text, "abc"}}},
      {"emoticon and image",
       QString::fromUtf8("a≤1≠x≥b≮k≠1x2≯"),
       {{K::Text, "a"},
        {K::Emoticon, QString::fromUtf8("1≠x")},
        {K::Text, "b"},
        {K::Image, QString::fromUtf8("k≠1x2")}}},
      {"doubled markers are literal",
       QString::fromUtf8("≤≤1≠x≥≥"),
       {{K::Text, QString::fromUtf8("≤1≠x≥")}}},
      {"start directly followed by end",
       QString::fromUtf8("≤≥ x"),
       {{K::Text, QString::fromUtf8("≤≥ x")}}},
      {"end marker as the one content character",
       QString::fromUtf8("≤≥≥"),
       {{K::Emoticon, QString::fromUtf8("≥")}}},
      {"a token does not cross a line",
       QString::fromUtf8("≤1\n≥"),
       {{K::Text, QString::fromUtf8("≤1\n≥")}}},
      {"unclosed", QString::fromUtf8("≮abc"), {{K::Text, QString::fromUtf8("≮abc")}}},
  };
  for (const auto& c : cases) {
    const auto segments = RichEditorMarkers::split(c.in);
    std::vector<std::pair<K, QString>> got;
    QString raw;
    for (const auto& s : segments) {
      got.emplace_back(s.kind, s.text);
      raw += s.raw;
    }
    EXPECT_EQ(got, c.out) << c.what;
    EXPECT_EQ(raw, c.in) << c.what;
  }
  EXPECT_EQ(RichEditorMarkers::escape(QString::fromUtf8("a≤b≯")), QString::fromUtf8("a≤≤b≯≯"));
}

TEST(MessageUtil, GenerateMessage) {
  platform::async::ManualClock clock(1'712'345'678'901);
  platform::async::Clock::setCurrent(&clock);
  const ZVMessageModel m = MessageUtil::generateMessage(1, "me@d", "g1@conference.d", "me@d");
  const ZVMessageModel n = MessageUtil::generateMessage(0, "me@d", "you@d", "you@d");
  platform::async::Clock::setCurrent(nullptr);

  ASSERT_TRUE(m.msgid);
  const QString id = QString::fromStdString(*m.msgid);
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(id).hasMatch()) << *m.msgid;
  EXPECT_EQ(id[12], QLatin1Char('1')) << "version 1";
  EXPECT_TRUE(QStringLiteral("89ab").contains(id[16])) << "RFC 4122 variant";
  EXPECT_NE(m.msgid, n.msgid);
  EXPECT_EQ(m.xmppid, "g1@conference.d");
  EXPECT_EQ(m.mTo, "g1@conference.d");
  EXPECT_EQ(m.mFrom, "me@d");
  EXPECT_EQ(m.realjid, "me@d");
  EXPECT_EQ(m.conversationType, 1);
  EXPECT_EQ(n.conversationType, 0);
  EXPECT_EQ(m.platform, 1);
  EXPECT_EQ(m.status, 1);
  EXPECT_EQ(m.direction, 1);
  EXPECT_EQ(m.readFlag, 0);
  EXPECT_EQ(m.time, 1'712'345'678'901);
  EXPECT_FALSE(m.isCarbon);
  EXPECT_FALSE(m.isAutoReply);
  EXPECT_FALSE(m.content);
  EXPECT_FALSE(m.type);
  EXPECT_FALSE(m.extendInfo);
  EXPECT_FALSE(m.backupInfo);
}

}  // namespace
