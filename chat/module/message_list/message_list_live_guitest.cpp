// The message list mounted in a page over a real store: what it opens with and
// how revokes reach its rows.
#include "module/message_list/message_list_component.h"

#include "manager/im_usercard_manager.h"
#include "models/conversation.h"
#include "models/zv_message_model.h"
#include "module/message_list/message_list_view.h"
#include "provider/chat_convert.h"
#include "testing/message_list_harness.h"
#include "testing/store_fixture.h"
#include "testing/widget_app.h"
#include "tools/one_shot.h"
#include "utils/event_bus.h"

#include "platform/async/clock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QTest>

namespace {

using MllState = MessageListComponentState;

struct MllPageState {
  MllState list;
  std::shared_ptr<Conversation> current;
};

class MllPageView : public platform::pages::View<MllPageState> {
 public:
  void build() override {
    auto* v = new QVBoxLayout(this);
    v->addWidget(slot("messageList"));
  }
  void render(const MllPageState&) override {}
};

bool mllPump(const std::function<bool()>& done, int limitMs = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limitMs)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

class MessageListLive : public store_test::StoreTest {
 protected:
  void SetUp() override {
    testing_support::widgetApp();
    StoreTest::SetUp();
  }
  void TearDown() override {
    delete root_;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    StoreTest::TearDown();
  }

  // Opens the one-to-one conversation with `peer` (its title known, so no
  // card is asked for).
  void open(const QString& peer, const QString& recordAt = {}) {
    auto conv = std::make_shared<Conversation>();
    conv->isSelectRecoder = !recordAt.isEmpty();
    conv->msgId = recordAt;
    conv->id = peer;
    conv->realJid = peer;
    conv->title = QStringLiteral("Peer");
    conv->chatType = 0;
    conv->unreadCount = 0;
    open(conv);
  }
  void open(std::shared_ptr<Conversation> conv) {
    auto page = std::make_shared<platform::pages::Page<MllPageState>>();
    page->initState = [conv](const QVariantMap&) {
      MllPageState s;
      s.list.conversation = conv;
      s.list.isSelectRecoder = conv->isSelectRecoder;
      s.current = conv;
      return s;
    };
    page->addSlot<MllState>("messageList", MessageListComponent::create(),
                            {[](const MllPageState& p) {
                               MllState s = p.list;
                               s.currentDesktopConversation = p.current;
                               return s;
                             },
                             [](MllPageState& p, const MllState& s) { p.list = s; }});
    page->view = platform::pages::viewOf<MllPageState, MllPageView>();
    root_ = page->build();
    root_->resize(600, 800);
    list_ = root_->findChild<MessageListView*>(QStringLiteral("messageListView"));
    ASSERT_TRUE(list_);
  }
  // msgid, type and content of the rows shown.
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    for (int i = 0; i < list_->model()->rowCount(); ++i) {
      const DialogueProvider& r = *list_->model()->at(i);
      out.push_back(r.msgid.value_or("") + ":" + std::to_string(r.type.value_or(0)) + ":" +
                    r.content.value_or(""));
    }
    return out;
  }
  static ZVMessageModel revokeOf(const std::string& id,
                                 const std::string& sender,
                                 const std::string& conversation) {
    ZVMessageModel m;
    m.msgid = id;
    m.mFrom = sender;
    m.xmppid = conversation;
    m.type = -1;
    m.direction = 2;
    m.content = sender + " 撤回了一条消息";
    m.extendInfo = nlohmann::json{{"fromId", sender}, {"messageId", id}}.dump();
    return m;
  }

  // The row shown at the top of the list's viewport.
  int topRow() const {
    auto* view = list_->findChild<QListView*>();
    return view->indexAt(QPoint(4, 1)).row();
  }
  static std::string tallText(const std::string& head) {
    std::string t = head;
    for (int i = 0; i < 8; ++i)
      t += "\nline " + std::to_string(i);
    return t;
  }
  static constexpr const char* kGroup = "team@conference.d1";
  // Bob's message in the group; one that mentions me carries the mention block.
  static ZVMessageModel groupMessage(const std::string& id,
                                     std::int64_t time,
                                     std::int64_t readFlag,
                                     std::int64_t type,
                                     const std::string& content,
                                     bool mentionsMe) {
    ZVMessageModel m = received(id, kGroup, time, readFlag);
    m.mFrom = "bob@d1";
    m.type = type;
    m.content = content;
    if (mentionsMe)
      m.backupInfo = R"([{"type":10001,"data":[{"jid":"me@d1"}]}])";
    return m;
  }
  static std::shared_ptr<Conversation> groupConversation() {
    auto conv = std::make_shared<Conversation>();
    conv->id = conv->realJid = QString::fromLatin1(kGroup);
    conv->title = QStringLiteral("Team");
    conv->chatType = 1;
    conv->unreadCount = 0;
    return conv;
  }
  static void tap(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

  QWidget* root_ = nullptr;
  MessageListView* list_ = nullptr;
};

// A sender's card fetched from the server only when the test says, as a slow
// request would answer.
class HeldCards : public ImUsercardManager {
 public:
  HeldCards() { ImUsercardManager::install(this); }
  ~HeldCards() override {
    answerAll(CardInfo());
    ImUsercardManager::install(nullptr);
  }
  QCoro::Task<std::optional<CardInfo>> getUserInfoByUserIdFromLocal(QString) override {
    co_return std::nullopt;
  }
  QCoro::Task<CardInfo> getUserInfoByUserId(QString, bool) override {
    OneShot<CardInfo> answer;
    asked.push_back(answer);
    co_return co_await answer;
  }
  void answerAll(const CardInfo& card) {
    for (const auto& a : asked)
      a.set(card);
  }
  std::vector<OneShot<CardInfo>> asked;
};

// The card refresh of a row was started with the row as it was then: a change
// of the message in the meantime (a failed upload marks it failed) stays.
TEST_F(MessageListLive, ASendersCardArrivingLateKeepsTheRowsNewerStatus) {
  HeldCards cards;
  receive(received("b1", "bob@d1", 1000));
  open("bob@d1");
  ASSERT_TRUE(mllPump([&] { return list_->model()->rowCount() == 1 && !cards.asked.empty(); }));
  auto changed = std::make_shared<DialogueProvider>(*list_->model()->at(0));
  ASSERT_NE(changed->status, 0);
  changed->status = 0;
  static_cast<platform::pages::View<MllPageState>*>(root_)->dispatch(
      MessageListComponentActionCreator::updateMessage(changed));
  ASSERT_TRUE(mllPump([&] { return list_->model()->at(0)->status == 0; }));

  CardInfo bob;
  bob.name = "Bob B.";
  bob.headsrc = "https://127.0.0.1:9/bob.png";
  cards.answerAll(bob);
  ASSERT_TRUE(mllPump([&] { return list_->model()->at(0)->name == "Bob B."; }));
  EXPECT_EQ(list_->model()->at(0)->headsrc, "https://127.0.0.1:9/bob.png");
  EXPECT_EQ(list_->model()->at(0)->status, 0);
  settle();
}

TEST_F(MessageListLive, ARevokeChangesOnlyTheSendersOwnListedMessage) {
  receive(received("b1", "bob@d1", 1000));
  send(own("m1", "bob@d1", 2000));
  receive(received("c1", "carol@d1", 3000));  // another conversation
  open("bob@d1");
  ASSERT_TRUE(mllPump([&] { return list_->model()->rowCount() == 2; }));
  const std::vector<std::string> before = shown();

  struct Case {
    const char* what;
    ZVMessageModel revoke;
  };
  const std::vector<Case> ignored = {
      {"carol revokes bob's message", revokeOf("b1", "carol@d1", "bob@d1")},
      {"bob revokes the user's message", revokeOf("m1", "bob@d1", "bob@d1")},
      {"bob names his message in a group", revokeOf("b1", "bob@d1", "g@conference.d1")},
      {"a message not listed", revokeOf("c1", "carol@d1", "carol@d1")},
  };
  for (const Case& c : ignored) {
    EventBus::instance().commit(QStringLiteral("message_revoke"), c.revoke);
    for (int i = 0; i < 5; ++i)
      QCoreApplication::processEvents();
    settle();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown(), before) << c.what;
  }

  EventBus::instance().commit(QStringLiteral("message_revoke"), revokeOf("b1", "bob@d1", "bob@d1"));
  ASSERT_TRUE(mllPump([&] { return list_->model()->at(0)->type.value_or(0) == -1; }))
      << testing::PrintToString(shown());
  EXPECT_EQ(shown()[0], "b1:-1:bob@d1 撤回了一条消息");
  EXPECT_EQ(shown()[1], before[1]);
}

TEST_F(MessageListLive, ARecordWindowShowsItsTargetAndLoadsNewerRowsAtTheBottom) {
  for (std::int64_t t = 1000; t <= 1300; t += 10)
    receive(received("m" + std::to_string(t), "bob@d1", t));
  open("bob@d1", "m1020");
  root_->resize(600, 400);  // fewer rows than the window fit
  root_->show();
  ASSERT_TRUE(mllPump([&] { return list_->model()->rowCount() == 18; }));
  EXPECT_EQ(list_->model()->at(2)->msgid.value_or(""), "m1020");
  auto* view = list_->findChild<QListView*>();
  ASSERT_TRUE(view);
  // Near the bottom: the store's newer messages follow, oldest first.
  ASSERT_TRUE(mllPump([&] {
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    return list_->model()->rowCount() == 31;
  }));
  EXPECT_EQ(list_->model()->at(30)->msgid.value_or(""), "m1300");
  EXPECT_EQ(list_->model()->at(18)->msgid.value_or(""), "m1180");
  settle();
}

TEST_F(MessageListLive, ANewMessageScrollsTheListOnlyNearTheBottomOrWhenItIsOwn) {
  // Tall rows, so that the list is several thousand pixels high.
  std::string tall;
  for (int i = 0; i < 12; ++i)
    tall += "line " + std::to_string(i) + "\n";
  for (int i = 0; i < 20; ++i) {
    ZVMessageModel m = received("t" + std::to_string(i), "bob@d1", 1000 + i);
    m.content = tall;
    receive(m);
  }
  open("bob@d1");
  root_->show();
  ASSERT_TRUE(mllPump([&] { return list_->model()->rowCount() == 20; }));
  auto* view = list_->findChild<QListView*>();
  ASSERT_TRUE(view);
  QScrollBar* bar = view->verticalScrollBar();
  ASSERT_TRUE(mllPump([&] { return bar->maximum() > 3000 && bar->value() == bar->maximum(); }));

  struct Case {
    const char* what;
    int fromBottom;  // where the user has scrolled to
    bool own;
    bool follows;
  };
  const Case cases[] = {
      {"received, 1000 away", 1000, false, false},
      {"received, far away", 3000, false, false},
      {"received, 999 away", 999, false, true},
      {"own, far away", 3000, true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int rows = list_->model()->rowCount();
    bar->setValue(bar->maximum() - c.fromBottom);
    const int at = bar->value();
    ZVMessageModel m = c.own ? own("n" + std::to_string(n), "bob@d1", 5000 + n)
                             : received("n" + std::to_string(n), "bob@d1", 5000 + n);
    ++n;
    EventBus::instance().commit(QStringLiteral("chat_message_rec"), m);
    ASSERT_TRUE(mllPump([&] { return list_->model()->rowCount() == rows + 1; }));
    if (c.follows) {
      EXPECT_TRUE(mllPump([&] { return bar->value() == bar->maximum(); }));
    } else {
      for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
      EXPECT_EQ(bar->value(), at);
    }
  }
  settle();
}

TEST_F(MessageListLive, TheUnreadTipBringsTheBoundaryToTheTopAndGoes) {
  // 30 stored, the last 8 unread: the opening lists the newest 20 with the
  // boundary row above the unread ones, and the tip.
  for (int i = 0; i < 30; ++i) {
    ZVMessageModel m = received("u" + std::to_string(i), "bob@d1", 1000 + i, i >= 22 ? 1 : 2);
    m.content = tallText(*m.content);
    receive(m);
  }
  auto conv = std::make_shared<Conversation>();
  conv->id = conv->realJid = QStringLiteral("bob@d1");
  conv->title = QStringLiteral("Bob");
  conv->chatType = 0;
  conv->unreadCount = 8;
  open(conv);
  root_->show();
  ASSERT_TRUE(mllPump([&] { return list_->model()->rowCount() == 21; }));
  settle();
  auto* tip = list_->findChild<QLabel*>(QStringLiteral("unreadTip"));
  ASSERT_TRUE(tip);
  ASSERT_TRUE(mllPump([&] { return tip->isVisible(); }));
  EXPECT_TRUE(tip->text().endsWith(QStringLiteral("8条新消息"))) << tip->text().toStdString();
  EXPECT_EQ(tip->geometry().right(), list_->width() - 1);
  EXPECT_EQ(tip->y(), 10);
  ASSERT_TRUE(mllPump([&] { return topRow() > 12; }));

  platform::async::ManualClock clock;
  platform::async::Clock::setCurrent(&clock);
  tap(tip);
  // Row 21 - 8 - 1, the boundary, at the top; the spinner for a second.
  ASSERT_TRUE(mllPump([&] { return topRow() == 12; })) << topRow();
  EXPECT_TRUE(MessageListRules::isSynthetic(*list_->model()->at(12)));
  EXPECT_FALSE(tip->isVisible());
  auto* spinner = list_->findChild<QLabel*>(QStringLiteral("loadingSpinner"));
  ASSERT_TRUE(spinner);
  EXPECT_EQ(spinner->maximumHeight(), 24);
  clock.advance(999);
  QCoreApplication::processEvents();
  EXPECT_EQ(spinner->maximumHeight(), 24);
  clock.advance(1);
  EXPECT_TRUE(mllPump([&] { return spinner->maximumHeight() == 0; }));
  platform::async::Clock::setCurrent(nullptr);
  settle();
}

TEST_F(MessageListLive, TheAtMeTipWalksFromTheNewestMentionToTheOldest) {
  for (int i = 0; i < 30; ++i) {
    const bool mentions = i == 10 || i == 20;
    const std::string id = "g" + std::to_string(i);
    receive(groupMessage(id, 1000 + i, mentions ? 1 : 2, mentions ? 12 : 1,
                         tallText(mentions ? "@me look" : "hello " + id), mentions));
  }
  // As the conversation list gives it: its unread mentions, newest first.
  auto conv = groupConversation();
  conv->atMeMsgIds = {QStringLiteral("g20"), QStringLiteral("g10")};
  conv->isAtMe = true;
  open(conv);
  root_->show();
  ASSERT_TRUE(mllPump([&] { return list_->model()->rowCount() == 20; }));
  settle();
  auto* tip = list_->findChild<QLabel*>(QStringLiteral("atMeTip"));
  ASSERT_TRUE(tip);
  ASSERT_TRUE(mllPump([&] { return tip->isVisible(); }));
  EXPECT_TRUE(tip->text().contains(QStringLiteral("我被@2次"))) << tip->text().toStdString();
  EXPECT_EQ(tip->y(), 60);
  EXPECT_EQ(list_->findChild<QLabel*>(QStringLiteral("unreadTip"))->isVisible(), false);

  // The rows are g10 .. g29: the newest mention first, then the older one.
  tap(tip);
  ASSERT_TRUE(mllPump([&] { return topRow() == 10; })) << topRow();
  EXPECT_EQ(list_->model()->at(10)->msgid, "g20");
  EXPECT_TRUE(tip->isVisible());
  EXPECT_TRUE(tip->text().contains(QStringLiteral("我被@1次"))) << tip->text().toStdString();
  tap(tip);
  ASSERT_TRUE(mllPump([&] { return topRow() == 0; })) << topRow();
  EXPECT_EQ(list_->model()->at(0)->msgid, "g10");
  EXPECT_TRUE(mllPump([&] { return !tip->isVisible(); }));
  EXPECT_TRUE(conv->atMeMsgIds.empty());
  settle();
}

TEST_F(MessageListLive, OpeningReadsTheUnreadMentionsFromTheStore) {
  struct Row {
    const char* id;
    std::int64_t type;
    const char* content;
    bool mentionsMe;
    std::int64_t readFlag;
  };
  const Row rows[] = {
      {"h1", 12, "@me first", true, 1},  {"h2", 1, "@all meet", false, 1},
      {"h3", 12, "@me read", true, 2},   {"h4", 1, "plain", false, 1},
      {"h5", 12, "@me second", true, 1},
  };
  std::int64_t t = 1000;
  for (const Row& r : rows)
    receive(groupMessage(r.id, t++, r.readFlag, r.type, r.content, r.mentionsMe));
  auto conv = groupConversation();
  open(conv);
  ASSERT_TRUE(mllPump([&] { return conv->isAtMe; }));
  EXPECT_EQ(conv->atMeMsgIds, (std::vector<QString>{QStringLiteral("h5"), QStringLiteral("h1")}));
  EXPECT_EQ(conv->atAllMsgIds, (std::vector<QString>{QStringLiteral("h2")}));
  settle();
}

TEST(MessageListTips, WhereTheirTapsScroll) {
  auto rowsOf = [](int n) {
    DialogueRows rows;
    for (int i = 0; i < n; ++i) {
      auto r = std::make_shared<DialogueProvider>();
      r->msgid = "r" + std::to_string(i);
      rows.push_back(r);
    }
    return rows;
  };
  struct Unread {
    std::int64_t unread;
    int rows;
    int index;  // -1: nothing happens
  };
  for (const Unread& c : {Unread{8, 21, 12}, Unread{0, 21, 20}, Unread{20, 21, 0},
                          Unread{21, 21, -1}, Unread{30, 21, -1}, Unread{0, 0, -1}}) {
    SCOPED_TRACE(testing::Message() << c.unread << " of " << c.rows);
    testing_support::MessageListHarness list;
    auto conv = std::make_shared<Conversation>();
    conv->unreadCount = c.unread;
    list.show(conv);
    list.state.messages = rowsOf(c.rows);
    list.dispatch(platform::pages::makeAction(MessageListComponentAction::scrollToUnreadBoundary));
    const auto scrolls = list.of(MessageListComponentAction::scrollToIndex);
    if (c.index < 0) {
      EXPECT_TRUE(scrolls.empty());
      EXPECT_TRUE(list.of(MessageListComponentAction::onLoading).empty());
    } else {
      ASSERT_EQ(scrolls.size(), 1u);
      EXPECT_EQ(list.state.scrollIndex, c.index);
      EXPECT_TRUE(list.state.isLoading);
    }
  }
  struct AtMe {
    std::vector<QString> ids;
    int index;
    std::size_t left;
  };
  for (const AtMe& c : {AtMe{{"r5", "r2"}, 5, 1}, AtMe{{"gone", "r2"}, -1, 2}, AtMe{{}, -1, 0}}) {
    testing_support::MessageListHarness list;
    auto conv = std::make_shared<Conversation>();
    conv->chatType = 1;
    conv->atMeMsgIds = c.ids;
    list.show(conv);
    list.state.messages = rowsOf(8);
    list.state.isShowAtMeTips = true;
    list.dispatch(platform::pages::makeAction(MessageListComponentAction::scrollToLastAtMeMessage));
    EXPECT_EQ(list.of(MessageListComponentAction::scrollToIndex).size(), c.index < 0 ? 0u : 1u);
    if (c.index >= 0) {
      EXPECT_EQ(list.state.scrollIndex, c.index);
    }
    EXPECT_EQ(conv->atMeMsgIds.size(), c.left);
    EXPECT_TRUE(list.state.isShowAtMeTips);
  }
}

}  // namespace
