// The @-member picker, offscreen, opened by its route on the user's real database: the list with
// "全体成员" first and the signed-in user left out, the search by JID, name, the name's pinyin form
// and search text (case-sensitive), and the route's result for a tap and for the back button.
#include "manager/home_peers_fixture.h"

#include "generated/l10n.h"
#include "main/app_navigator.h"
#include "page/group_at_page/group_at_page.h"
#include "routers_config/route_config.h"
#include "testing/widget_app.h"
#include "widgets/elided_text.h"
#include "widgets/load_image.h"

#include "platform/async/spawn.h"
#include "platform/async/test_support.h"
#include "platform/navigator/navigator.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QTest>

namespace {

constexpr const char* kGroup = "g1@conference.d1";

class GroupAtPageTest : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    if (!RouteConfig::isBuilt(QString::fromLatin1(GroupAtPage::kRoute)))
      registerGroupAtPage();
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  void SetUp() override {
    HomePeersTest::SetUp();
    S::load({"zh", QString("CN")});
    ZorviBaseInfo::_instance().domain = "d1";
    // userid, xmppid, name, search_index
    const std::vector<std::vector<std::string>> users = {{"demo", "demo@d1", "Demo Me", "demo"},
                                                         {"u1001", "u1001@d1", "张三", "zs"},
                                                         {"u1002", "u1002@d1", "王五", "ww-team"},
                                                         {"bob", "bob@d1", "Bob", "bob"}};
    for (const auto& u : users)
      exec(
          "insert or replace into IM_User (userid, xmppid, name, descinfo, headsrc, search_index) "
          "values (?, ?, ?, '/Zorvi/Team', '', ?)",
          {u[0], u[1], u[2], u[3]});
    // memberid, groupid, affiliation; ghost@d1 is not in the user table.
    const std::vector<std::vector<std::string>> members = {
        {"bob@d1", kGroup, "4"},      {"demo@d1", kGroup, "1"},  {"u1001@d1", kGroup, "2"},
        {"ghost@d1", kGroup, "5"},    {"u1002@d1", kGroup, "3"}, {"demo@d1", "alone@d1", "1"},
        {"u1001@d1", "other@d1", "1"}};
    for (const auto& m : members)
      exec(
          "insert or replace into IM_Group_Member (memberid, groupid, name, affiliation) "
          "values (?, ?, '', ?)",
          {m[0], m[1], m[2]});
    openRootNavigator(400, 700);
    tasks.push_back(std::make_unique<QCoro::Task<QVariant>>(nav->push(new QWidget)));
    nav->show();
  }
  void TearDown() override {
    closeRootNavigator();
    tasks.clear();
    HomePeersTest::TearDown();
  }

  // Opens the picker for `groupId` by its route and waits for its first list; `result` gets the
  // route's result when the page closes.
  platform::pages::View<GroupAtState>* open(const QString& groupId) {
    result = std::make_shared<std::optional<QVariant>>();
    const QString route = QString::fromLatin1(GroupAtPage::kRoute);
    const QVariantMap args{{QStringLiteral("groupId"), groupId}};
    platform::async::spawn([r = result, route, args]() -> QCoro::Task<void> {
      *r = co_await AppNavigator::pushNamed(route, args);
    });
    auto* view = dynamic_cast<platform::pages::View<GroupAtState>*>(nav->currentWidget());
    if (!view)
      view = nav->currentWidget()->findChild<platform::pages::View<GroupAtState>*>();
    EXPECT_NE(view, nullptr);
    if (!view)
      return nullptr;
    EXPECT_EQ(nav->currentName(), GroupAtPage::kRoute);
    list = view->findChild<QListWidget*>("groupAtList");
    search = view->findChild<QLineEdit*>("groupAtSearch");
    EXPECT_TRUE(testing_support::pumpUntil([&] { return list->count() > 0; }, 5000));
    return view;
  }
  QStringList titles() const {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
      out << list->itemWidget(list->item(i))->findChild<QLabel*>("groupAtRowTitle")->text();
    return out;
  }
  static QStringList idsOf(const std::vector<GroupMember>& members) {
    QStringList out;
    for (const GroupMember& m : members)
      out << QString::fromStdString(m.memberId.value_or("-"));
    return out;
  }
  bool closed() const { return result && result->has_value(); }

  std::vector<std::unique_ptr<QCoro::Task<QVariant>>> tasks;
  std::shared_ptr<std::optional<QVariant>> result;
  QListWidget* list = nullptr;
  QLineEdit* search = nullptr;
};

TEST_F(GroupAtPageTest, ListsTheMembersWithEverybodyFirstAndWithoutOneself) {
  auto* view = open(QString::fromLatin1(kGroup));
  ASSERT_NE(view, nullptr);
  const GroupAtState s = view->context().state();
  EXPECT_EQ(s.groupId, kGroup);
  // In affiliation order; the member missing from the user table has no name.
  EXPECT_EQ(idsOf(s.groupMember),
            (QStringList{"all", "u1001@d1", "u1002@d1", "bob@d1", "ghost@d1"}));
  EXPECT_EQ(idsOf(s.groupMemberShow), idsOf(s.groupMember));
  EXPECT_EQ(titles(), (QStringList{"全体成员", "张三", "王五", "Bob", ""}));
  const GroupMember& all = s.groupMember.front();
  EXPECT_EQ(all.name.value_or(""), "all");
  EXPECT_EQ(all.headsrc.value_or(""), "group_default");
  EXPECT_EQ(all.isInGroup.value_or(-1), 0);
  EXPECT_FALSE(s.groupMember.back().name.has_value());
  // Avatars of 36 by 36: the pseudo-member's image of the app, the placeholder without an address.
  const auto avatar = [&](int row) {
    return list->itemWidget(list->item(row))->findChild<LoadImage*>("groupAtRowAvatar");
  };
  for (int row = 0; row < list->count(); ++row) {
    SCOPED_TRACE(row);
    ASSERT_NE(avatar(row), nullptr);
    EXPECT_EQ(avatar(row)->size(), QSize(36, 36));
  }
  EXPECT_EQ(avatar(0)->shown(), LoadImage::Shown::asset);
  // ...which the app's resources hold, so the row shows a picture rather than a blank.
  EXPECT_FALSE(QPixmap(QStringLiteral(":/assets/images/group_default.png")).isNull());
  EXPECT_EQ(avatar(3)->shown(), LoadImage::Shown::defaultImage);
  EXPECT_FALSE(s.groupMember.back().fuzzy.has_value());
}

TEST_F(GroupAtPageTest, TheBarAndTheSearchFieldSpeakTheWindowsLanguage) {
  struct Case {
    AppLocale locale;
    const char* title;
    const char* hint;
  };
  const Case cases[] = {
      {{"zh", QString("CN")}, "选择提醒的人", "搜索"},
      {{"en", std::nullopt}, "Choose the person to remind", "Search"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    S::load(c.locale);
    auto* view = open(QString::fromLatin1(kGroup));
    ASSERT_NE(view, nullptr);
    auto* title = dynamic_cast<ElidedText*>(view->findChild<QWidget*>("appBarTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), c.title);
    EXPECT_EQ(search->placeholderText(), c.hint);
    EXPECT_EQ(search->inputMethodQuery(Qt::ImEnterKeyType).toInt(), int(Qt::EnterKeySearch));
    nav->pop();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return closed(); }, 3000));
  }
}

TEST_F(GroupAtPageTest, AGroupWithOnlyOneselfOffersEverybodyAlone) {
  for (const char* group : {"alone@d1", "empty@d1"}) {
    SCOPED_TRACE(group);
    auto* view = open(QString::fromLatin1(group));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(titles(), QStringList{"全体成员"});
    EXPECT_EQ(idsOf(view->context().state().groupMember), QStringList{"all"});
    nav->pop();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return closed(); }, 3000));
  }
}

TEST_F(GroupAtPageTest, SearchesByIdNameThePinyinFormAndSearchText) {
  auto* view = open(QString::fromLatin1(kGroup));
  ASSERT_NE(view, nullptr);
  struct Case {
    const char* text;
    QStringList shown;
  };
  const Case cases[] = {
      {"al", {"全体成员"}},  // the pseudo-member's id and name
      {"all", {"全体成员"}},
      {"zhang", {"张三"}},  // the pinyin form "zhang san"
      {"zhang san", {"张三"}},
      {"zhangsan", {}},   // the syllables are separated
      {"Zhang", {}},      // case-sensitive
      {"g s", {"张三"}},  // across the separator of the form
      {"wu", {"王五"}},
      {"王", {"王五"}},   // the name
      {"ww-", {"王五"}},  // the search text
      {"zs", {"张三"}},
      {"B o", {"Bob"}},                      // unchanged characters are separated too
      {"ob", {"Bob"}},                       // the name (and the id)
      {"ghost", {""}},                       // not in the user table: by JID, no title
      {"@d1", {"张三", "王五", "Bob", ""}},  // the members' order is kept
      {"u100", {"张三", "王五"}},
      {"demo", {}},  // oneself is not offered
      {"Demo", {}},
      {"nobody", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    search->setText(QString::fromUtf8(c.text));
    EXPECT_EQ(titles(), c.shown);
    EXPECT_EQ(view->context().state().searchController->text, QString::fromUtf8(c.text));
  }
  // The full list keeps its members whatever was shown.
  EXPECT_EQ(view->context().state().groupMember.size(), 5u);

  // Clearing shows the whole list again, everybody first.
  search->clear();
  EXPECT_EQ(titles(), (QStringList{"全体成员", "张三", "王五", "Bob", ""}));

  // The keyboard's search key searches the field's text as well.
  search->setText("zhang");
  view->dispatch(GroupAtActionCreator::setGroupMemberShow(std::vector<GroupMember>{}));
  EXPECT_TRUE(titles().isEmpty());
  QTest::keyClick(search, Qt::Key_Return);
  EXPECT_EQ(titles(), QStringList{"张三"});

  // A missing payload shows nothing; a missing text shows everybody.
  view->dispatch(GroupAtActionCreator::setGroupMemberShow(std::nullopt));
  EXPECT_TRUE(titles().isEmpty());
  view->dispatch(GroupAtActionCreator::onSearchName(QString()));
  EXPECT_EQ(titles().size(), 5);
}

TEST_F(GroupAtPageTest, ATapReturnsThatRowsMemberAndBackReturnsNothing) {
  struct Case {
    const char* filter;
    int row;
    const char* memberId;
    const char* name;
  };
  const Case cases[] = {
      {"", 0, "all", "all"},
      {"", 1, "u1001@d1", "张三"},
      {"wang", 0, "u1002@d1", "王五"},  // the row of the shown list, not of the full one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.memberId);
    ASSERT_NE(open(QString::fromLatin1(kGroup)), nullptr);
    search->setText(QString::fromUtf8(c.filter));
    QWidget* row = list->itemWidget(list->item(c.row));
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    ASSERT_TRUE(testing_support::pumpUntil([&] { return closed(); }, 3000));
    ASSERT_TRUE(result->value().canConvert<GroupMember>());
    const auto chosen = result->value().value<GroupMember>();
    EXPECT_EQ(chosen.memberId.value_or(""), c.memberId);
    EXPECT_EQ(chosen.name.value_or(""), c.name);
    EXPECT_EQ(nav->depth(), 1);
  }

  auto* view = open(QString::fromLatin1(kGroup));
  ASSERT_NE(view, nullptr);
  auto* back = view->findChild<QAbstractButton*>("appBarBack");
  ASSERT_NE(back, nullptr);
  QTest::mouseClick(back, Qt::LeftButton);
  ASSERT_TRUE(testing_support::pumpUntil([&] { return closed(); }, 3000));
  EXPECT_FALSE(result->value().isValid());
  EXPECT_EQ(nav->depth(), 1);
}

}  // namespace
