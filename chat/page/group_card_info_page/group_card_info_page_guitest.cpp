// The group card page in the main window (its window methods answered in
// place) against the demo user's database and the REST peer: the destroy
// button by level, the notification switch keeps typed text, the QR code
// reads back as the group link, a card save sends the whole card, and
// nothing is saved without a local card.
#include "manager/home_peers_fixture.h"
#include "testing/widget_app.h"

#include "page/group_card_info_page/group_card_info_page.h"
#include "utils/multiple_windows.h"
#include "utils/zxing_scanner/scan_image.h"
#include "widgets/qr_code_view.h"
#include "window/desktop_window.h"

#include "platform/plaintext/testing/shown_text.h"
#include "platform/windows/window_hub.h"
#include "platform/windows/window_shell.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFocusEvent>
#include <QLineEdit>
#include <QLocalSocket>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "suite_test_path.h"

#include <initializer_list>
#include <map>

namespace {

const char* const kGciGroup = "aurora@conference.zorvi.local";
const char* const kGciVcard = "/package/newapi/muc/set_muc_vcard.belmo";
const char* const kGciConfig = "/package/newapi/configuration/setclientconfig.belmo";

class GroupCardPageTest : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    home_test::HomePeersTest::SetUpTestSuite();
  }

 protected:
  void SetUp() override {
    HomePeersTest::SetUp();
    ZorviBaseInfo::_instance().domain = "zorvi.local";
    loginDemo();  // the card and config calls need the session's key
    markRequests({kGciVcard, kGciConfig});
    openRootNavigator(400, 700);
  }
  void TearDown() override {
    closeRootNavigator();
    HomePeersTest::TearDown();
  }
  void storeCard() {
    exec(
        "insert or replace into IM_Group (groupid, name, introduce, headsrc, topic) values "
        "(?, 'Aurora 项目组', 'Aurora 客户端的日常沟通', '', '周五发布候选版本')",
        {std::string(kGciGroup)});
  }
  void storeLevel(const std::string& level) {
    exec(
        "insert or replace into IM_Group_Member (memberid, groupid, name, affiliation) values "
        "('demo@zorvi.local', ?, '演示用户', ?)",
        {std::string(kGciGroup), level});
  }
  // The page for the group, shown; waits for the level to arrive.
  platform::pages::View<GroupCardInfoState>* open(const QString& group = kGciGroup) {
    auto* v = static_cast<platform::pages::View<GroupCardInfoState>*>(
        GroupCardInfoPage::create()->buildWidget(
            QVariantMap{{"groupId", group}, {"userId", "demo@zorvi.local"}}, nullptr));
    route_ = std::make_unique<QCoro::Task<QVariant>>(nav->push(v));
    nav->show();
    EXPECT_TRUE(
        testing_support::pumpUntil([&] { return v->context().state().myAffiliation != 4; }, 8000));
    return v;
  }
  // The requests to `path` since the test began, once at least `n` arrived
  // (the event loop runs meanwhile: the client's calls go on).
  std::vector<nlohmann::json> fresh(const std::string& path, std::size_t n) {
    if (!bases_.count(path))
      bases_[path] = 0;
    const std::size_t base = bases_[path];
    testing_support::pumpUntil([&] { return rest().requestsTo(path).size() >= base + n; }, 8000);
    const auto all = rest().requestsTo(path);
    return std::vector<nlohmann::json>(all.begin() + std::ptrdiff_t(base), all.end());
  }
  void markRequests(std::initializer_list<const char*> paths) {
    for (const char* p : paths)
      bases_[p] = rest().requestsTo(p).size();
  }
  std::map<std::string, std::size_t> bases_;
  std::unique_ptr<QCoro::Task<QVariant>> route_;
};

// The card shows the whole group number, also a long one, inside the
// window's width; a picture of it goes to <build>/screenshots/.
TEST_F(GroupCardPageTest, TheGroupNumberShowsWhole) {
  storeCard();
  storeLevel("1");
  for (const QString& group :
       {QString(kGciGroup),
        QString("release-candidate-2026-aurora-client@conference.zorvi.local")}) {
    SCOPED_TRACE(group.toStdString());
    auto* v = open(group);
    testing_support::settle(20);
    auto* id = v->findChild<QWidget*>("groupCardId");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->property("plainText").toString(), group);
    // Every character lies inside the field and the field inside the card.
    const QFontMetrics fm(id->font());
    const QRect needed =
        fm.boundingRect(QRect(0, 0, id->width(), 10000), Qt::TextWrapAnywhere, group);
    EXPECT_LE(needed.height(), id->height());
    EXPECT_LE(id->mapTo(v, QPoint(id->width(), 0)).x(), v->width());
    const QString out = QString(SUITE_BINARY_DIR) + "/screenshots";
    QDir().mkpath(out);
    v->grab().save(out + (group == kGciGroup ? "/group-card.png" : "/group-card-long-id.png"));
    nav->pop();
    testing_support::settle(20);
  }
}

// A group's name is anyone's to choose: the card shows it as the text it is.
TEST_F(GroupCardPageTest, TheGroupsNameIsShownAsTheTextItIs) {
  namespace pt = platform::plaintext::testing;
  rest().route("/package/newapi/muc/get_muc_vcard.belmo", {{"fail", 1}});  // the stored card stays
  int round = 0;
  for (const QString& text : pt::markupTexts()) {
    SCOPED_TRACE(text.toStdString());
    // A group of its own each round: the card manager keeps the cards it has read.
    const std::string group = "markup" + std::to_string(++round) + "@conference.zorvi.local";
    exec(
        "insert or replace into IM_Group (groupid, name, introduce, headsrc, topic) values "
        "(?, ?, ?, '', ?)",
        {group, text.toStdString(), text.toStdString(), text.toStdString()});
    exec(
        "insert or replace into IM_Group_Member (memberid, groupid, name, affiliation) values "
        "('demo@zorvi.local', ?, '演示用户', '1')",
        {group});
    auto* v = open(QString::fromStdString(group));
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] {
          auto* name = v->findChild<QLabel*>("groupCardName");
          return name && name->isVisible() && name->text() == text;
        },
        8000));
    const pt::ShownText read = pt::shownText(v, text);
    EXPECT_GE(read.labels, 1);
    EXPECT_TRUE(read.faults.isEmpty()) << read.faults.join(", ").toStdString();
    nav->pop();
    testing_support::settle(20);
  }
  rest().clearRoutes();
}

// A card window has no title bar: in its own window the group's card has a ×
// in the top right corner, clear of the header's buttons, that closes the
// window, as the person's card does; in the main window it has none.
TEST_F(GroupCardPageTest, InAWindowOfItsOwnTheCardClosesByItsControl) {
  storeCard();
  storeLevel("0");  // the owner: all three header buttons show
  auto* inMain = open();
  EXPECT_EQ(inMain->findChild<QPushButton*>("groupCardClose"), nullptr);
  nav->pop();
  testing_support::settle(20);

  // A card window's process: a link to its hub (here never connected) and its own shell.
  platform::windows::HubLink link(std::make_unique<QLocalSocket>());
  MultipleWindowUtils::setLinkForTest(&link);
  QWidget window;
  window.resize(400, 700);
  new QVBoxLayout(&window);
  platform::windows::WidgetWindowShell shell(&window);
  desktop_window::setShellForTest(&shell);
  QWidget* card = GroupCardInfoPage::create()->buildWidget(
      QVariantMap{{"groupId", kGciGroup}, {"userId", "demo@zorvi.local"}}, &window);
  window.layout()->setContentsMargins(0, 0, 0, 0);
  window.layout()->addWidget(card);
  window.show();
  ASSERT_TRUE(testing_support::pumpUntil([&] { return window.isVisible(); }));
  testing_support::settle(20);
  auto* close = card->findChild<QPushButton*>("groupCardClose");
  ASSERT_NE(close, nullptr);
  EXPECT_TRUE(close->isVisible());
  EXPECT_EQ(close->accessibleName(), "关闭");
  const QRect at(close->mapTo(card, QPoint(0, 0)), close->size());
  EXPECT_TRUE(card->rect().contains(at));
  EXPECT_GT(at.left(), card->width() / 2);
  EXPECT_LT(at.top(), 40);
  for (const char* name : {"groupCardNotification", "groupCardLeave", "groupCardDestroy"}) {
    const QWidget* b = card->findChild<QWidget*>(name);
    ASSERT_NE(b, nullptr) << name;
    EXPECT_FALSE(QRect(b->mapTo(card, QPoint(0, 0)), b->size()).intersects(at)) << name;
  }
  const QString out = QString(SUITE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(out);
  EXPECT_TRUE(window.grab().save(out + "/group-card-window.png"));
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_TRUE(testing_support::pumpUntil([&] { return !window.isVisible(); }, 5000));
  desktop_window::setShellForTest(nullptr);
  MultipleWindowUtils::resetForTest();
}

TEST_F(GroupCardPageTest, OnlyTheOwnerSeesDestroy) {
  storeCard();
  struct Case {
    const char* level;  // empty: no member row
    bool destroy;
  };
  const Case cases[] = {{"0", true}, {"1", false}, {"2", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    exec("delete from IM_Group_Member");
    if (*c.level)
      storeLevel(c.level);
    auto* v = open();
    EXPECT_EQ(v->context().state().myAffiliation, *c.level ? std::stoi(c.level) : -1);
    auto* destroy = v->findChild<QToolButton*>("groupCardDestroy");
    ASSERT_TRUE(destroy);
    EXPECT_EQ(destroy->isVisible(), c.destroy);
    nav->pop();
    testing_support::settle(20);
  }
}

TEST_F(GroupCardPageTest, TheBellKeepsTypedTextAndTheQrCodeIsTheGroupLink) {
  storeCard();
  storeLevel("0");
  auto* v = open();
  auto* name = v->findChild<QLineEdit*>("groupCardNameField");
  ASSERT_TRUE(testing_support::pumpUntil([&] { return name->text() == "Aurora 项目组"; }));
  name->setText("Aurora 新名字");
  auto* bell = v->findChild<QToolButton*>("groupCardNotification");
  bell->click();
  ASSERT_TRUE(
      testing_support::pumpUntil([&] { return !v->context().state().isNotificationOpen; }, 8000));
  const auto sent = fresh(kGciConfig, 1);
  ASSERT_EQ(sent.size(), 1u);
  const auto body = nlohmann::json::parse(sent[0].value("body", std::string("{}")));
  EXPECT_EQ(body.value("key", ""), "kNoticeStickJidDic");
  EXPECT_EQ(body.value("subkey", ""), kGciGroup);
  EXPECT_EQ(body.value("value", ""), "1");
  EXPECT_EQ(name->text(), "Aurora 新名字") << "a toggle keeps what is typed";

  auto* qr = v->findChild<QrCodeView*>("groupCardQrCode");
  ASSERT_TRUE(qr);
  EXPECT_EQ(qr->size(), QSize(120, 120));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  // The widget's own pixels, on a white border as paper would give it.
  QImage framed(180, 180, QImage::Format_RGB32);
  framed.fill(Qt::white);
  {
    QPainter p(&framed);
    p.drawPixmap(30, 30, qr->grab());
  }
  framed.save(&buffer, "PNG");
  const auto read = zxing_scanner::scanImageNow(png);
  ASSERT_TRUE(read && !read->isEmpty());
  EXPECT_EQ(read->front(), QString("zorvi://group?id=") + kGciGroup);

  // Leaving the field saves the whole card: the typed name, the rest from the card.
  QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
  QApplication::sendEvent(name, &out);
  const auto cards = fresh(kGciVcard, 1);
  ASSERT_EQ(cards.size(), 1u);
  const auto card = nlohmann::json::parse(cards[0].value("body", std::string("[]")));
  ASSERT_TRUE(card.is_array() && card.size() == 1u);
  EXPECT_EQ(card[0].value("muc_name", ""), kGciGroup);
  EXPECT_EQ(card[0].value("nick", ""), "Aurora 新名字");
  EXPECT_EQ(card[0].value("desc", ""), "Aurora 客户端的日常沟通");
  EXPECT_EQ(card[0].value("title", ""), "周五发布候选版本");
}

TEST_F(GroupCardPageTest, WithoutALocalCardNothingIsSaved) {
  auto* v = open("nocard@conference.zorvi.local");
  auto* intro = v->findChild<QLineEdit*>("groupCardIntroduceField");
  intro->setText("typed");
  QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
  QApplication::sendEvent(intro, &out);
  testing_support::settle(300);
  EXPECT_TRUE(fresh(kGciVcard, 0).empty());
  EXPECT_EQ(intro->text(), "typed");
}

}  // namespace
