// The record viewer in the home's slot: records pushed from cards (a nested
// one included, a duplicate view id not pushed), close falling back to the
// previous record and hiding the panel after the last, "ALL" emptying the
// stack, and the 420-wide panel along the host's right edge showing the top
// record's messages. Also the standalone route with and without parameters.
#include "page/conversation_transpond_page/conversation_transpond_page.h"

#include "module/message_list/list_bubbles.h"
#include "page_pc/home_page_pc/home_page_pc.h"
#include "page_pc/home_page_pc/home_page_pc_action.h"

#include "testing/qt_test_support.h"
#include "testing/screen_pixels.h"
#include "testing/widget_app.h"

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class CtHostView : public platform::pages::View<HomePagePcState> {
 public:
  void render(const HomePagePcState&) override {}
};

Json ctMessages(std::initializer_list<const char*> ids) {
  Json list = Json::array();
  std::int64_t t = 1'700'000'000'000;
  for (const char* id : ids) {
    list.push_back({{"type", 1},
                    {"direction", 0},
                    {"status", 2},
                    {"read_flag", 2},
                    {"msgid", id},
                    {"xmppid", "bob@zorvi.local"},
                    {"m_from", "bob@zorvi.local"},
                    {"name", "Bob"},
                    {"headsrc", ""},
                    {"last_update_time", t++},
                    {"platform", nullptr},
                    {"content", std::string("text ") + id},
                    {"extend_info", ""},
                    {"backup_info", ""},
                    {"fromRecordSearch", false}});
  }
  return list;
}

class TranspondViewerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing_support::widgetApp(); }
  void SetUp() override {
    page_ = std::make_shared<platform::pages::Page<HomePagePcState>>();
    ConversationTranspondComponent::installOnHome(*page_);
    page_->view = platform::pages::viewOf<HomePagePcState, CtHostView>();
    root_ = page_->build();
    root_->resize(1200, 800);
    root_->show();
    testing_support::settle(20);
  }
  void TearDown() override { delete root_; }

  HomePagePcState state() { return root_->context().state(); }
  void push(const QString& title, const QString& viewId, Json messages) {
    root_->dispatch(platform::pages::makeAction(
        ListBubbleAction::addTranspondViewContent,
        ListBubbles::Record{title, viewId, std::move(messages), std::nullopt, std::nullopt}));
    testing_support::settle(10);
  }
  QWidget* panel() { return root_->findChild<QWidget*>("conversationTranspond"); }
  QStringList shownRows() {
    QStringList out;
    auto* list = panel()->findChild<QListView*>("transpondList");
    for (int i = 0; i < list->model()->rowCount(); ++i)
      out << list->model()->index(i, 0).data().toString();
    return out;
  }
  QString shownTitle() { return panel()->findChild<QLabel*>("transpondTitle")->toolTip(); }

  std::shared_ptr<platform::pages::Page<HomePagePcState>> page_;
  platform::pages::View<HomePagePcState>* root_ = nullptr;
};

TEST_F(TranspondViewerTest, StackPushesOnceFallsBackOnCloseAndHidesAfterTheLast) {
  ASSERT_TRUE(panel());
  EXPECT_FALSE(panel()->isVisible());
  push("Bob的聊天记录", "v1", ctMessages({"a", "b"}));
  ASSERT_TRUE(panel()->isVisible());
  EXPECT_EQ(panel()->geometry(), QRect(1200 - 420, 0, 420, 800));
  EXPECT_EQ(shownTitle(), "Bob的聊天记录");
  EXPECT_EQ(shownRows().size(), 2);
  // A nested record goes on top; the same view id again is not pushed.
  push("Nested", "v2", ctMessages({"c"}));
  push("Nested again", "v2", ctMessages({"d", "e", "f"}));
  ASSERT_EQ(state().transpond.transpondContentList.size(), 2u);
  EXPECT_EQ(shownTitle(), "Nested");
  EXPECT_EQ(shownRows().size(), 1);
  // The panel follows the host's size.
  root_->resize(1000, 700);
  testing_support::settle(10);
  EXPECT_EQ(panel()->geometry(), QRect(1000 - 420, 0, 420, 700));
  // Close: back to the first record, then hidden.
  QTest::mouseClick(panel()->findChild<QPushButton*>("transpondClose"), Qt::LeftButton);
  testing_support::settle(10);
  EXPECT_EQ(shownTitle(), "Bob的聊天记录");
  EXPECT_TRUE(panel()->isVisible());
  QTest::mouseClick(panel()->findChild<QPushButton*>("transpondClose"), Qt::LeftButton);
  testing_support::settle(10);
  EXPECT_TRUE(state().transpond.transpondContentList.empty());
  EXPECT_FALSE(panel()->isVisible());
}

TEST_F(TranspondViewerTest, AllEmptiesTheStackAndMalformedRecordsShowNoMessages) {
  push("One", "v1", ctMessages({"a"}));
  push("Broken", "v2", Json::array({{{"msgid", "only an id"}}}));
  ASSERT_EQ(state().transpond.transpondContentList.size(), 2u);
  EXPECT_EQ(shownTitle(), "Broken");
  EXPECT_TRUE(shownRows().isEmpty());
  root_->dispatch(HomePagePcActionCreator::reduceTranspondViewContent("ALL"));
  testing_support::settle(10);
  EXPECT_TRUE(state().transpond.transpondContentList.empty());
  EXPECT_FALSE(state().transpond.needShowTranspondView);
  EXPECT_FALSE(panel()->isVisible());
}

// A forwarded record's messages and a merged record among them show their
// emoji in colour, as the conversation's bubbles do.
TEST_F(TranspondViewerTest, EmojiInTheRecordsMessagesAndItsMergedRecordAreInColour) {
  Json messages = ctMessages({"text", "merged"});
  messages[0]["content"] = "好的 😀";
  messages[1]["type"] = 666;
  messages[1]["content"] = "[聊天记录]";
  messages[1]["extend_info"] = Json{{"title", "Bob的聊天记录"},
                                    {"desc", ""},
                                    {"img", ""},
                                    {"linkurl", ""},
                                    {"auth", false},
                                    {"showas667", false},
                                    {"isNewTranspond", true},
                                    {"descTranspond", Json::array({"Bob: 周五见 😀"}).dump()}}
                                   .dump();
  push("Bob的聊天记录", "v1", messages);
  ASSERT_TRUE(panel()->isVisible());
  auto* list = panel()->findChild<QListView*>("transpondList");
  ASSERT_EQ(list->model()->rowCount(), 2);
  testing_support::settle(20);
  const QImage shot = list->viewport()->grab().toImage();
  shot.save(QStringLiteral("transpond-emoji.png"));
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row == 0 ? "the text message" : "the merged record's line");
    EXPECT_TRUE(
        testing_support::showsColourEmoji(shot, list->visualRect(list->model()->index(row, 0))));
  }
}

TEST(TranspondViewerPage, ParametersOrNoneAndChangeMessageReplacesTheFirstMatch) {
  testing_support::widgetApp();
  auto page = ConversationTranspondPage::create();
  auto* empty = page->build({});
  EXPECT_TRUE(empty->context().state().title.isEmpty());
  EXPECT_TRUE(empty->context().state().transpondContent.empty());
  delete empty;
  TranspondRows rows = ConversationTranspondPage::rowsOf(ctMessages({"x", "y"}));
  rows.push_back(std::make_shared<DialogueProvider>(*rows[0]));
  auto* view =
      page->build({{"title", "T"}, {"viewId", "vv"}, {"content", QVariant::fromValue(rows)}});
  ASSERT_EQ(view->context().state().transpondContent.size(), 3u);
  auto changed = std::make_shared<DialogueProvider>(*rows[0]);
  changed->content = std::string("changed");
  view->dispatch(ConversationTranspondActionCreator::changeMessage(changed));
  const auto after = view->context().state().transpondContent;
  EXPECT_EQ(after[0]->content, std::optional<std::string>("changed"));
  EXPECT_EQ(after[2]->content, std::optional<std::string>("text x"));
  view->dispatch(ConversationTranspondActionCreator::setTranspondTitle(std::nullopt));
  EXPECT_TRUE(view->context().state().title.isEmpty());
  delete view;
}

}  // namespace
