#include "manager/at_manager/at_manager.h"

#include "models/conversation.h"
#include "utils/log.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A composer's text field that reports every change to the handler at once,
// the mention callbacks' own changes included.
class MentionComposer : public AtManager::TextController {
 public:
  QString text;
  int cursor = 0;
  std::shared_ptr<AtInfoHandler> handler;
  std::vector<std::string> actions;  // "start@3", "stop"
  int focusRequests = 0;

  void replace(int start, int end, const QString& t) override { apply(start, end, t); }
  void setCursor(int position) override { cursor = position; }

  void apply(int start, int end, const QString& t) {
    const QString old = text;
    text.replace(start, end - start, t);
    cursor = start + static_cast<int>(t.size());
    handler->textChanged({cursor, cursor}, text, old);
  }
  void type(int at, const QString& t) { apply(at, at, t); }
  void erase(int at, int n) { apply(at, at + n, QString()); }
  void pick(const QString& account, const QString& name) {
    handler->onActivityResult(account, name);
  }
};

class AtMentions : public ::testing::Test {
 protected:
  void SetUp() override {
    AtManager::instance().clear();
    group_ = Conversation::temporary("g1@conference.d", 1);
    register_();
  }
  void TearDown() override { AtManager::instance().clear(); }
  void register_() {
    AtManager::instance().intAtInfoHander(
        &composer_, &group_, [this] { ++composer_.focusRequests; },
        [this](platform::pages::Action a) {
          if (a.type == PcBottomEditorComponentAction::startAtListTimer)
            composer_.actions.push_back("start@" + std::to_string(a.as<int>()));
          else if (a.type == PcBottomEditorComponentAction::stopAtListTimer)
            composer_.actions.push_back("stop");
          else
            composer_.actions.push_back(a.type);
        });
    composer_.handler = AtManager::instance().getAtInfoHandler(group_.id);
    ASSERT_TRUE(composer_.handler);
  }
  // "hi " and then the member bob (b1) picked after a typed "@".
  void mentionBobAfterHi() {
    composer_.text = "hi ";
    composer_.type(3, "@");
    composer_.pick("b1", "bob");
  }
  std::vector<std::pair<QString, QString>> blocks() const {
    return composer_.handler->getAtBlocks();
  }
  std::vector<AtSegment> segmentsOf(const QString& account) const {
    const AtBlock* b = composer_.handler->contacts().block(account);
    return b ? b->segments() : std::vector<AtSegment>{};
  }

  Conversation group_;
  MentionComposer composer_;
};

using AtBlockList = std::vector<std::pair<QString, QString>>;

TEST_F(AtMentions, PickingAMemberAfterTypedAt) {
  composer_.text = "hi ";
  composer_.type(3, "@");
  EXPECT_EQ(composer_.handler->atPosition(), 3);
  EXPECT_EQ(composer_.actions, (std::vector<std::string>{"start@3"}));
  EXPECT_EQ(composer_.cursor, 4);
  composer_.pick("b1", "bob");
  EXPECT_EQ(composer_.text, "hi @bob ");
  EXPECT_EQ(composer_.cursor, 8);
  EXPECT_EQ(blocks(), (AtBlockList{{"b1", "bob "}}));
  const auto segments = segmentsOf("b1");
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].start, 3);
  EXPECT_EQ(segments[0].end, 6);
  EXPECT_FALSE(segments[0].broken);
  EXPECT_EQ(composer_.actions.back(), "stop");
  EXPECT_GE(composer_.focusRequests, 1);
}

TEST_F(AtMentions, EditsAroundAMention) {
  const QString grin = QString::fromUtf8("😀");  // two UTF-16 units
  const struct {
    const char* what;
    std::function<void(MentionComposer&)> edit;
    QString text;
    AtBlockList blocks;
    int segmentStart;  // of b1's first segment; -1 when it has none
  } cases[] = {
      {"typing before the mention moves it",
       [](MentionComposer& c) { c.type(0, "yo "); },
       "yo hi @bob ",
       {{"b1", "bob "}},
       6},
      {"typing inside the name breaks it",
       [](MentionComposer& c) { c.type(5, "x"); },
       "hi @bxob ",
       {},
       -1},
      {"typing between @ and the name breaks it",
       [](MentionComposer& c) { c.type(4, "x"); },
       "hi @xbob ",
       {},
       -1},
      {"typing after the text leaves it",
       [](MentionComposer& c) { c.type(8, "ok"); },
       "hi @bob ok",
       {{"b1", "bob "}},
       3},
      {"deleting the space deletes the whole mention",
       [](MentionComposer& c) { c.erase(7, 1); },
       "hi ",
       {},
       -1},
      {"deleting the space after moving it",
       [](MentionComposer& c) {
         c.type(0, "yo ");
         c.erase(10, 1);
       },
       "yo hi ",
       {},
       -1},
      {"deleting a name character breaks it",
       [](MentionComposer& c) { c.erase(6, 1); },
       "hi @bo ",
       {},
       -1},
      {"deleting the @ breaks it", [](MentionComposer& c) { c.erase(3, 1); }, "hi bob ", {}, -1},
      {"deleting before the mention moves it",
       [](MentionComposer& c) { c.erase(0, 2); },
       " @bob ",
       {{"b1", "bob "}},
       1},
      {"deleting two characters after it leaves it",
       [](MentionComposer& c) {
         c.type(8, "xy");
         c.erase(8, 2);
       },
       "hi @bob ",
       {{"b1", "bob "}},
       3},
      {"deleting across the whole mention removes it",
       [](MentionComposer& c) { c.erase(2, 6); },
       "hi",
       {},
       -1},
      {"after a broken mention a deletion takes one character",
       [](MentionComposer& c) {
         c.type(5, "x");
         c.erase(8, 1);
       },
       "hi @bxob",
       {},
       -1},
      {"same-length replacement moves nothing",
       [](MentionComposer& c) { c.apply(0, 2, "yo"); },
       "yo @bob ",
       {{"b1", "bob "}},
       3},
      {"non-BMP text before the mention moves it by two units",
       [grin](MentionComposer& c) { c.type(0, grin); },
       grin + "hi @bob ",
       {{"b1", "bob "}},
       5},
      {"and its space still deletes the mention",
       [grin](MentionComposer& c) {
         c.type(0, grin);
         c.erase(9, 1);
       },
       grin + "hi ",
       {},
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    composer_.handler->reset();
    mentionBobAfterHi();
    ASSERT_EQ(composer_.text, "hi @bob ");
    c.edit(composer_);
    EXPECT_EQ(composer_.text, c.text);
    EXPECT_EQ(blocks(), c.blocks);
    const auto segments = segmentsOf("b1");
    if (c.segmentStart < 0) {
      EXPECT_TRUE(segments.empty() || segments[0].broken);
    } else {
      ASSERT_FALSE(segments.empty());
      EXPECT_EQ(segments[0].start, c.segmentStart);
      EXPECT_EQ(segments[0].end, c.segmentStart + 3);
    }
  }
}

TEST_F(AtMentions, NonBmpTextBeforeTheAt) {
  const QString grin = QString::fromUtf8("😀");
  composer_.text = grin + " ";
  composer_.type(3, "@");
  EXPECT_EQ(composer_.actions, (std::vector<std::string>{"start@3"}));
  composer_.pick("b1", "bob");
  EXPECT_EQ(composer_.text, grin + " @bob ");
  ASSERT_EQ(segmentsOf("b1").size(), 1u);
  EXPECT_EQ(segmentsOf("b1")[0].start, 3);
  composer_.erase(7, 1);
  EXPECT_EQ(composer_.text, grin + " ");
  EXPECT_TRUE(blocks().empty());
}

TEST_F(AtMentions, TwoMentionsKeepTheirPlaces) {
  // From outside the editor (with the "@"): amy first, then bob before her.
  composer_.handler->insertAitMemberInner("a1", "amy", 0, 0, true);
  composer_.handler->insertAitMemberInner("b1", "bob", 0, 0, true);
  EXPECT_EQ(composer_.text, "@bob @amy ");
  EXPECT_EQ(blocks(), (AtBlockList{{"a1", "amy "}, {"b1", "bob "}}));
  ASSERT_EQ(segmentsOf("a1").size(), 1u);
  EXPECT_EQ(segmentsOf("a1")[0].start, 5);
  // Removing bob's mention leaves amy's whole and in place.
  composer_.erase(4, 1);
  EXPECT_EQ(composer_.text, "@amy ");
  EXPECT_EQ(blocks(), (AtBlockList{{"a1", "amy "}}));
  composer_.erase(4, 1);
  EXPECT_EQ(composer_.text, "");
  EXPECT_TRUE(blocks().empty());
}

TEST_F(AtMentions, PickingReplacesTheTypedFilter) {
  composer_.text = "hi ";
  composer_.type(3, "@");
  composer_.type(4, "b");
  composer_.type(5, "o");
  composer_.pick("b1", "bob");
  EXPECT_EQ(composer_.text, "hi @bob ");
  ASSERT_EQ(segmentsOf("b1").size(), 1u);
  EXPECT_EQ(segmentsOf("b1")[0].start, 3);
  EXPECT_EQ(segmentsOf("b1")[0].end, 6);
}

TEST_F(AtMentions, OneAccountTwiceStaysValidWhileOneMentionIsIntact) {
  mentionBobAfterHi();
  composer_.handler->insertAitMemberInner("b1", "bobby", 8, 8, true);
  EXPECT_EQ(composer_.text, "hi @bob @bobby ");
  EXPECT_EQ(segmentsOf("b1").size(), 2u);
  EXPECT_EQ(blocks(), (AtBlockList{{"b1", "bob "}})) << "the block keeps its first text";
  composer_.type(5, "x");
  EXPECT_EQ(blocks(), (AtBlockList{{"b1", "bob "}}));
}

TEST_F(AtMentions, DeletingTheAtHidesThePicker) {
  composer_.text = "hi ";
  composer_.type(3, "@");
  composer_.actions.clear();
  composer_.erase(3, 1);
  EXPECT_EQ(composer_.actions, (std::vector<std::string>{"stop"}));
}

TEST_F(AtMentions, ResetEmpties) {
  EXPECT_TRUE(blocks().empty());
  mentionBobAfterHi();
  EXPECT_EQ(blocks(), (AtBlockList{{"b1", "bob "}}));
  composer_.handler->reset();
  EXPECT_TRUE(blocks().empty());
  EXPECT_EQ(composer_.handler->atPosition(), -1);
  EXPECT_EQ(composer_.handler->cursorPosition(), 0);
}

TEST_F(AtMentions, RegistrationOnlyForGroupsAndKeepsTheHandler) {
  const Conversation single = Conversation::temporary("you@d", 0);
  AtManager::instance().intAtInfoHander(&composer_, &single, {}, {});
  EXPECT_FALSE(AtManager::instance().getAtInfoHandler(single.id));
  AtManager::instance().intAtInfoHander(&composer_, nullptr, {}, {});

  mentionBobAfterHi();
  const auto before = composer_.handler;
  register_();
  EXPECT_EQ(composer_.handler, before);
  EXPECT_EQ(blocks(), (AtBlockList{{"b1", "bob "}}));
}

TEST(AtInfoHandler, WithoutCallbacksNoPickerOpens) {
  AtInfoHandler h("g");
  h.textChanged({1, 1}, "@", "");
  EXPECT_EQ(h.atPosition(), -1);
  // The mention is still kept, and its whole deletion still reported.
  h.insertAitMemberInner("b1", "bob", 0, 0, true);
  EXPECT_EQ(h.getAtBlocks(), (AtBlockList{{"b1", "bob "}}));
  EXPECT_TRUE(h.deleteSegment(4, 1));
  EXPECT_TRUE(h.getAtBlocks().empty());
}

}  // namespace
