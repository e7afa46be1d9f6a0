// The card, meeting-reminder and recall bubbles and the pictures and
// emoticons of text bubbles: what they read from a row, how they are sized
// and laid out in the painted cell, and what their clicks do.
#include "module/message_list/list_bubbles.h"

#include "common/zorvi_nav_config.h"
#include "generated/l10n.h"
#include "models/zorvi_base_info.h"
#include "module/message_list/bubble_text_object.h"
#include "module/message_list/message_list_view.h"
#include "testing/qt_test_support.h"
#include "utils/emotion/emotion_util.h"
#include "utils/url_utils.h"

#include "platform/async/clock.h"
#include "testing/widget_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>

namespace {

TextPart lbgPart(const QString& type,
                 const QString& value,
                 std::vector<std::pair<QString, QString>> more = {}) {
  TextPart p(type, value);
  for (auto& [k, v] : more)
    p.set(k, v);
  return p;
}

std::shared_ptr<DialogueProvider> lbgRow(std::int64_t type,
                                         const std::string& extend,
                                         const std::string& content = "") {
  auto r = std::make_shared<DialogueProvider>();
  r->msgid = "m" + std::to_string(type);
  r->type = type;
  r->extendInfo = extend;
  r->content = content;
  r->direction = type == -1 ? 2 : 0;
  return r;
}

class ListBubblesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::widgetApp();
    ZorviBaseInfo::_instance().reset();
    ZorviBaseInfo::_instance().userName = "me";
    ZorviBaseInfo::_instance().domain = "d1";
    ZorviNavConfig::fileurl = "https://files.test";
    platform::async::Clock::setCurrent(&clock_);
    EmotionUtil::resetForTest();
    ASSERT_TRUE(emo_.isValid());
    EmotionUtil::setEmotionFolderForTest(emo_.path());
    S::load({"zh", QString("CN")});
  }
  void TearDown() override {
    S::load({"en", std::nullopt});
    EmotionUtil::resetForTest();
    EmotionUtil::setEmotionFolderForTest(QString());
    ListBubbles::setWebViewOpenerForTest(nullptr);
    UrlUtils::setOpenerForTest(nullptr);
    platform::async::Clock::setCurrent(nullptr);
    ZorviNavConfig::fileurl.clear();
    ZorviBaseInfo::_instance().reset();
  }
  platform::async::ManualClock clock_{1'700'000'000'000};
  QTemporaryDir emo_;
};

TEST_F(ListBubblesTest, PicturesAreScaledToAtMost300) {
  struct Case {
    std::vector<std::pair<QString, QString>> size;
    QSize drawn;
  };
  const std::vector<Case> cases = {
      {{{"width", "600"}, {"height", "400"}}, {300, 200}},
      {{{"width", "200"}, {"height", "900"}}, {66, 300}},
      {{{"width", "300"}, {"height", "300"}}, {300, 300}},
      {{{"width", "900"}, {"height", "900"}}, {300, 300}},
      {{}, {150, 150}},                                       // absent: 150 each
      {{{"width", "120.6"}, {"height", "80.4"}}, {121, 80}},  // rounded
      {{{"width", "wide"}, {"height", "40"}}, {0, 40}},       // not a number
      {{{"width", "-5"}, {"height", "1e400"}}, {0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ListBubbles::pictureSize(lbgPart("image", "p.png", c.size)), c.drawn)
        << c.size.size();
}

TEST_F(ListBubblesTest, PicturesComeFromTheirAddressUnlessTheClientHoldsTheFile) {
  DialogueProvider row;
  row.type = 3;
  row.direction = 0;
  const QString outside = emo_.filePath("outside.png");
  QFile(outside).open(QIODevice::WriteOnly);
  // A path someone else wrote is not read: the picture comes from the server.
  EXPECT_EQ(ListBubbles::pictureSource(lbgPart("image", outside), row),
            "https://files.test" + outside);
  EXPECT_EQ(ListBubbles::pictureSource(lbgPart("image", "/file/a.png"), row),
            "https://files.test/file/a.png");
  EXPECT_EQ(ListBubbles::pictureSource(lbgPart("image", "https://cdn.test/b.png"), row),
            "https://cdn.test/b.png");
  // A file address is never fetched.
  EXPECT_EQ(ListBubbles::pictureSource(lbgPart("image", "file://" + outside), row), "");
  // A backup's local copy outside the client's folders is not used either.
  row.backupInfo =
      nlohmann::json::array(
          {{{"type", 10002},
            {"data",
             {{"localPaths", nlohmann::json{{"/file/a.png", outside.toStdString()}}.dump()}}}}})
          .dump();
  EXPECT_EQ(ListBubbles::pictureSource(lbgPart("image", "/file/a.png"), row),
            "https://files.test/file/a.png");
  row.backupInfo = "not json";
  EXPECT_EQ(ListBubbles::pictureSource(lbgPart("image", "/file/a.png"), row),
            "https://files.test/file/a.png");
}

TEST_F(ListBubblesTest, EmoticonsDrawOnlyFromAllowedPlaces) {
  auto package = std::make_shared<EmotionMap>();
  package->pkgId = "ext1";
  package->showAll = 0;
  auto entity = [](const QString& shortcut, const QString& file) {
    auto e = std::make_shared<EmotionEntity>();
    e->shortcut = shortcut;
    e->fileOrg = file;
    return e;
  };
  const QString inFolder = emo_.filePath("ext1/cat.gif");
  QDir().mkpath(emo_.filePath("ext1"));
  QFile(inFolder).open(QIODevice::WriteOnly);
  QTemporaryDir elsewhere;
  const QString outFolder = elsewhere.filePath("dog.gif");
  QFile(outFolder).open(QIODevice::WriteOnly);
  package->putEntity("cat", entity("cat", inFolder));
  package->putEntity("dog", entity("dog", outFolder));
  package->putEntity("web", entity("web", "https://evil.test/file/v2/emo/x.gif"));
  package->putEntity("srv", entity("srv", "https://files.test/file/v2/emo/d/e/ext1/srv/org"));
  package->putEntity("up", entity("up", "https://files.test/file/v2/emo/../../secret"));
  package->putEntity("none", entity("none", ""));
  EmotionUtil::extEmotions.push_back({"Ext", package});
  EmotionUtil::pkgIdToName["ext1"] = "Ext";
  auto builtIn = std::make_shared<EmotionMap>();
  builtIn->pkgId = "default";
  builtIn->putEntity("smile", entity("smile", "assets/emotion/emotions/e00.png"));
  builtIn->putEntity("[wink]", entity("[wink]", "assets/emotion/emotions/e01.png"));
  EmotionUtil::defaultEmotion = builtIn;

  using K = ListBubbles::Emoticon::Kind;
  struct Case {
    QString value, extra;
    K kind;
    QString source;
    bool big;
  };
  const QString q = "?u=me&d=d1&p=Mac&v=";
  const std::vector<Case> cases = {
      {"[smile]", "", K::picture, "assets/emotion/emotions/e00.png", false},
      {"[wink]", "", K::picture, "assets/emotion/emotions/e01.png", false},  // keyed bracketed
      {"[cat]", "ext1 width=100", K::picture, inFolder, true},
      {"[srv]", "ext1 width=100", K::picture, "https://files.test/file/v2/emo/d/e/ext1/srv/org",
       true},
      {"[dog]", "ext1 width=100", K::text, "", true},    // a file outside the emoticon folder
      {"[web]", "ext1 width=100", K::text, "", true},    // another host
      {"[up]", "ext1 width=100", K::text, "", true},     // leaves the emoticon address
      {"[none]", "ext1 width=100", K::none, "", false},  // known, without a picture
      {"", "", K::none, "", false},
      // Unknown: the file server draws it; small for the "newzx" packages.
      {"[zz]", "newzx9 width=60", K::picture, "https://files.test/file/v2/emo/d/e/newzx9/zz/org",
       false},
      {"[zz]", "", K::picture, "https://files.test/file/v2/emo/d/oe/zz/org", true},
      {"[a/b]", "", K::picture, "https://files.test/file/v2/emo/d/oe/a%2Fb/org", true},
  };
  for (const Case& c : cases) {
    const auto e = ListBubbles::emoticon(lbgPart("emoticon", c.value, {{"extra", c.extra}}));
    EXPECT_EQ(e.kind, c.kind) << c.value.toStdString();
    if (c.kind != K::picture)
      continue;
    EXPECT_EQ(e.big, c.big) << c.value.toStdString();
    if (c.value == "[zz]" || c.value == "[a/b]") {  // built here, with the base parameters
      EXPECT_TRUE(e.source.startsWith(c.source + q))
          << e.source.toStdString() << " " << c.source.toStdString();
    } else {
      EXPECT_EQ(e.source, c.source) << c.value.toStdString();
    }
  }
  // Without a file server nothing is fetched: the token stays text.
  ZorviNavConfig::fileurl.clear();
  EXPECT_EQ(ListBubbles::emoticon(lbgPart("emoticon", "[zz]")).kind, K::text);
}

TEST_F(ListBubblesTest, MeetingAddressesOpenOnlyOverHttpWithEncodedValues) {
  struct Case {
    QString url, user, id, address;
  };
  const std::vector<Case> cases = {
      {"https://m.test/join?", "me", "42", "https://m.test/join?username=me&meeting_id=42"},
      {"http://m.test/join", "me", "42", "http://m.test/joinusername=me&meeting_id=42"},
      {"https://m.test/j?a=1&", "a b&meeting_id=9", "7/8#x",
       "https://m.test/j?a=1&username=a%20b%26meeting_id%3D9&meeting_id=7%2F8%23x"},
      {"HTTPS://m.test/?", "me", "", "HTTPS://m.test/?username=me&meeting_id="},
      {"javascript:alert(1)//", "me", "1", ""},
      {"file:///etc/passwd?", "me", "1", ""},
      {"zorvi://group?id=", "me", "1", ""},
      {"https:///nohost?", "me", "1", ""},
      {"", "me", "1", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ListBubbles::meetingAddress(c.url, c.user, c.id), c.address) << c.url.toStdString();
}

TEST_F(ListBubblesTest, MeetingRemindersReadTheirDetailsAndOpenTheirPage) {
  EXPECT_FALSE(ListBubbles::meeting(*lbgRow(257, "")));  // drawn as text
  EXPECT_FALSE(ListBubbles::meeting(*lbgRow(257, "[1]")));
  EXPECT_FALSE(ListBubbles::meeting(*lbgRow(257, R"({"keyValues":{"a":"b"}})")));
  const auto row = lbgRow(257, R"({"title":"Weekly","url":"https://m.test/j?",
      "keyValues":[{"时间":"10:00","地点":"Room 1"},{"主持人":"Bob"}],"params":{"id":"77"}})");
  const auto m = ListBubbles::meeting(*row);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->title, "Weekly");
  EXPECT_EQ(m->details, QStringList({"时间: 10:00", "地点: Room 1", "主持人: Bob"}));

  QStringList opened;
  ListBubbles::setWebViewOpenerForTest([&](const QString& a) { opened << a; });
  const QSize size = *ListBubbles::contentSize(*row, 400);
  const QRect content(QPoint(10, 10), size);
  int dispatched = 0;
  auto dispatch = [&](platform::pages::Action) { ++dispatched; };
  EXPECT_FALSE(ListBubbles::click(*row, content, QPoint(5, 5), dispatch));  // outside
  EXPECT_TRUE(ListBubbles::click(*row, content, content.center(), dispatch));
  EXPECT_EQ(opened, QStringList({"https://m.test/j?username=me&meeting_id=77"}));
  // An empty address or one of another scheme opens nothing.
  const auto noUrl = lbgRow(257, R"({"title":"T","url":""})");
  ListBubbles::click(*noUrl, content, content.center(), dispatch);
  const auto script = lbgRow(257, R"({"title":"T","url":"javascript:x//"})");
  ListBubbles::click(*script, content, content.center(), dispatch);
  EXPECT_EQ(opened.size(), 1);
  EXPECT_EQ(dispatched, 0);
}

TEST_F(ListBubblesTest, RecallLinesOfferReEditingOwnRecentTextsOnly) {
  const QString me = ZorviBaseInfo::_instance().getFullJid();
  const std::int64_t recalled = clock_.wallMs() - 119000;
  auto recall = [&](nlohmann::json info, const std::string& content = "row content") {
    auto r = lbgRow(-1, info.is_null() ? "" : info.dump(), content);
    r->lastUpdateTime = recalled;
    return r;
  };
  const nlohmann::json mine = {{"fromId", me.toStdString()},
                               {"fromPlat", 1},
                               {"msgType", 1},
                               {"originalMessage", "draft text"}};
  struct Case {
    const char* what;
    std::shared_ptr<DialogueProvider> row;
    std::int64_t drawnAfter;  // ms after the recall
    QString text;
    bool reEdit;
  };
  nlohmann::json picture = mine;
  picture["msgType"] = 3;
  nlohmann::json otherPlatform = mine;
  otherPlatform["fromPlat"] = 2;
  const std::vector<Case> cases = {
      {"own text at 119 s", recall(mine), 119000, "你撤回了一条消息", true},
      {"own text at 120 s", recall(mine), 120000, "你撤回了一条消息", true},
      {"own text at 121 s", recall(mine), 121000, "你撤回了一条消息", false},
      {"own picture", recall(picture), 1000, "你撤回了一条消息", false},
      {"own text from another platform", recall(otherPlatform), 1000, "你撤回了一条消息", false},
      {"someone else's", recall({{"fromId", "bob@d1"}, {"message", "Bob 撤回了一条消息"}}), 1000,
       "Bob 撤回了一条消息", false},
      {"someone else's without a line", recall({{"fromId", "bob@d1"}}), 1000, "row content", false},
      {"without a record", recall(nullptr), 1000, "row content", false},
      {"a record that is not JSON", lbgRow(-1, "{oops", "row content"), 1000, "row content", false},
  };
  for (const Case& c : cases) {
    const auto line = ListBubbles::recallLine(*c.row, me, recalled + c.drawnAfter);
    EXPECT_EQ(line.text, c.text) << c.what;
    EXPECT_EQ(line.reEdit, c.reEdit) << c.what;
  }

  // The link, drawn while it is offered, hands the text back to the composer.
  const auto row = recall(mine);
  const QRect line(0, 0, 600, 24);
  const QRect link = ListBubbles::recallLinkRect(*row, line);
  ASSERT_FALSE(link.isEmpty());
  std::vector<platform::pages::Action> sent;
  auto dispatch = [&](platform::pages::Action a) { sent.push_back(std::move(a)); };
  EXPECT_FALSE(ListBubbles::click(*row, line, QPoint(2, 12), dispatch));  // beside the link
  EXPECT_TRUE(ListBubbles::click(*row, line, link.center(), dispatch));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, ListBubbleAction::reEditRevoke);
  EXPECT_EQ(sent[0].as<QString>(), "draft text");
  clock_.advance(2000);  // now 121 s after the recall: the link is gone
  EXPECT_TRUE(ListBubbles::recallLinkRect(*row, line).isEmpty());
  EXPECT_FALSE(ListBubbles::click(*row, line, link.center(), dispatch));

  // In English the two words of one's own notice stand apart; in Chinese they join.
  S::load({"en", std::nullopt});
  EXPECT_EQ(ListBubbles::recallLine(*recall(mine), me, recalled).text, "you revoke a message");
}

TEST_F(ListBubblesTest, CardsReadTheirLayoutAndSummary) {
  struct Case {
    const char* what;
    std::int64_t type;
    std::string extend, content;
    bool parsed, full, newForward;
    QStringList summary;
  };
  const std::vector<Case> cases = {
      {"a link card",
       666,
       R"({"title":"T","desc":"one\ntwo","linkurl":"https://x.test"})",
       "",
       true,
       false,
       false,
       {"one", "two"}},
      {"668 as 666", 668, R"({"title":"T","desc":"d"})", "", true, false, false, {"d"}},
      {"668 shown in full", 668, R"({"showas667":true})", "", true, true, false, {}},
      {"667", 667, R"({"desc":"d"})", "", true, true, false, {"d"}},
      {"from the content", 666, "", R"({"title":"C"})", true, false, false, {}},
      {"a combined forward",
       666,
       R"({"isNewTranspond":true,"descTranspond":"[\"a: 1\",\"b: 2\"]"})",
       "",
       true,
       false,
       true,
       {"a: 1", "b: 2"}},
      {"a combined forward's list",
       666,
       R"({"isNewTranspond":true,"descTranspond":["x"]})",
       "",
       true,
       false,
       true,
       {"x"}},
      {"a combined forward without lines",
       666,
       R"({"isNewTranspond":true})",
       "",
       true,
       false,
       true,
       {}},
      {"not JSON", 666, "{title", "", false, false, false, {}},
      {"a list", 666, "[]", "", false, false, false, {}},
      {"a title that is a number", 666, R"({"title":5})", "", false, false, false, {}},
      {"summary lines that are no list",
       666,
       R"({"isNewTranspond":true,"descTranspond":"{}"})",
       "",
       false,
       false,
       false,
       {}},
  };
  for (const Case& c : cases) {
    const auto card = ListBubbles::card(*lbgRow(c.type, c.extend, c.content));
    ASSERT_EQ(bool(card), c.parsed) << c.what;
    if (!card)
      continue;
    EXPECT_EQ(card->fullLayout, c.full) << c.what;
    EXPECT_EQ(card->newTranspond, c.newForward) << c.what;
    if (!c.full) {
      EXPECT_EQ(card->summary, c.summary) << c.what;
    }
  }
  EXPECT_TRUE(ListBubbles::card(*lbgRow(666, "{}"))->auth);  // absent: true
  EXPECT_FALSE(ListBubbles::card(*lbgRow(666, R"({"auth":false})"))->auth);
}

TEST_F(ListBubblesTest, CardClicksOpenTheRecordOrTheLink) {
  std::vector<platform::pages::Action> sent;
  auto dispatch = [&](platform::pages::Action a) { sent.push_back(std::move(a)); };
  QStringList opened;
  UrlUtils::setOpenerForTest([&](const QUrl& u) {
    opened << u.toString();
    return true;
  });
  const QRect content(0, 0, 380, 80);
  // A combined forward that carries its messages opens them in the viewer.
  const auto carried = lbgRow(666, R"({"title":"Chat","isNewTranspond":true,"viewId":"v1",
      "linkurl":"https://x.test/a","extendInfo":[{"content":"hi"}]})");
  EXPECT_TRUE(ListBubbles::click(*carried, content, {5, 5}, dispatch));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, ListBubbleAction::addTranspondViewContent);
  const auto record = sent[0].as<ListBubbles::Record>();
  EXPECT_EQ(record.title, "Chat");
  EXPECT_EQ(record.viewId, "v1");
  EXPECT_EQ(record.messages, nlohmann::ordered_json::parse(R"([{"content":"hi"}])"));
  // One with neither carried messages nor a record file opens nothing.
  EXPECT_TRUE(
      ListBubbles::click(*lbgRow(666, R"({"isNewTranspond":true})"), content, {5, 5}, dispatch));
  EXPECT_EQ(sent.size(), 1u);
  // In the full layout a combined forward opens its link, as a plain card does.
  const auto full = lbgRow(667, R"({"isNewTranspond":true,"linkurl":"https://x.test/full",
      "extendInfo":[]})");
  EXPECT_TRUE(ListBubbles::click(*full, content, {5, 5}, dispatch));
  EXPECT_TRUE(ListBubbles::click(*lbgRow(666, R"({"linkurl":"https://x.test/plain"})"), content,
                                 {5, 5}, dispatch));
  EXPECT_TRUE(testing_support::pumpUntil([&] { return opened.size() == 2; }));
  EXPECT_EQ(opened, QStringList({"https://x.test/full", "https://x.test/plain"}));
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(ListBubblesTest, CellsGiveEachBubbleItsSize) {
  MessageCellDelegate cells;
  auto picture = [](std::int64_t type, const QString& w, const QString& h) {
    auto r = lbgRow(type, "");
    r->mixContent = std::make_shared<const TextParts>(
        TextParts{lbgPart("image", "/file/p.png", {{"width", w}, {"height", h}})});
    return r;
  };
  struct Case {
    const char* what;
    std::shared_ptr<DialogueProvider> row;
    QSize text;
  };
  const std::vector<Case> cases = {
      {"a photo", picture(3, "600", "400"), {300, 200}},
      {"a tall photo", picture(3, "200", "900"), {66, 300}},
      {"a text of one picture", picture(1, "300", "300"), {300, 300}},
  };
  for (const Case& c : cases) {
    const MessageCellLayout L = cells.layout(*c.row, 800);
    EXPECT_TRUE(L.bare) << c.what;
    EXPECT_EQ(L.text.size(), c.text) << c.what;
    EXPECT_EQ(L.bubble, L.text) << c.what;  // no padding
  }

  // A card is at most 400 wide with its padding; a reminder as wide as its
  // longest line; both sized as they are drawn.
  const auto card = lbgRow(666, R"({"title":"A title long enough to wrap onto a second line, )"
                                R"(and then some more words that must be cut","desc":"one",)"
                                R"("img":"https://x.test/i.png"})");
  MessageCellLayout L = cells.layout(*card, 1200);
  EXPECT_FALSE(L.bare);
  EXPECT_LE(L.bubble.width(), 400);
  EXPECT_GE(L.text.height(), 48);  // the picture
  EXPECT_EQ(L.text.size(), *ListBubbles::contentSize(*card, L.text.width()));
  const auto meeting = lbgRow(257, R"({"title":"Weekly","url":"https://m.test/j?",
      "keyValues":[{"时间":"10:00"}]})");
  L = cells.layout(*meeting, 800);
  EXPECT_EQ(L.text.size(), *ListBubbles::contentSize(*meeting, 800));
  // A reminder without details is drawn as text.
  EXPECT_FALSE(ListBubbles::contentSize(*lbgRow(257, ""), 800));
  // A recall line sits in the middle.
  EXPECT_TRUE(cells.layout(*lbgRow(-1, ""), 800).middle);

  // A text's document: the link, an emoticon and a picture as objects of their own.
  auto text = lbgRow(1, "");
  text->mixContent = std::make_shared<const TextParts>(TextParts{
      lbgPart("text", "see "), lbgPart("url", "https://x.test"), lbgPart("emoticon", "[zz]"),
      lbgPart("image", "/file/q.png", {{"width", "600"}, {"height", "400"}})});
  QTextDocument* doc = cells.document(*text);
  std::vector<std::pair<int, QSize>> objects;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat f = it.fragment().charFormat();
      if (f.objectType() != QTextFormat::NoObject)
        objects.emplace_back(f.objectType(), f.property(BubbleTextObject::kSizeProperty).toSize());
    }
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].first, BubbleTextObject::kEmoticonType);
  EXPECT_EQ(objects[0].second, QSize(BubbleTextObject::kBigSize, BubbleTextObject::kBigSize));
  EXPECT_EQ(objects[1].first, BubbleTextObject::kPictureType);
  EXPECT_EQ(objects[1].second, QSize(300, 200));
  EXPECT_TRUE(doc->toPlainText().startsWith("see https://x.test "));
}

}  // namespace
