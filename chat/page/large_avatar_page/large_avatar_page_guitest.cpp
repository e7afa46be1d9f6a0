// The large avatar against the REST peer and the demo user's database: whose
// avatar shows which controls, the own avatar picked and uploaded, the empty
// file refused, an asset copied before its upload, a refusal of the new
// address, and the home's event that opens the dialog.
#include "manager/home_peers_fixture.h"

#include "models/card_model.h"
#include "page/large_avatar_page/large_avatar_page.h"
#include "page_pc/home_page_pc/home_page_pc.h"
#include "routers_config/route_config.h"
#include "utils/event_bus.h"
#include "utils/toast_utils.h"

#include "platform/navigator/navigator.h"

#include "suite_test_path.h"

#include "testing/widget_app.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

namespace nav_ns = platform::navigator;

class LargeAvatarTest : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  void SetUp() override {
    HomePeersTest::SetUp();
    ZorviBaseInfo::_instance().domain = "zorvi.local";
    registerLargeAvatarPage();
    nav = std::make_unique<nav_ns::Navigator>();
    nav->resize(1000, 700);
    nav->show();
    nav_ns::setRootNavigator(nav.get());
    platform::async::spawn(nav->push(new QWidget()));
    refreshed = &listenTo("REFRESH_PERSONAL_INFO");
    // The peer lives for the suite: its record holds the earlier tests' requests.
    for (const char* path : {kLavUpload, kLavProfile})
      lavBefore[path] = rest().requestsTo(path).size();
  }
  void TearDown() override {
    LargeAvatarPage::setImagePicker({});
    for (auto& [name, handle] : lavHandles)
      EventBus::instance().removeEvent(name, handle);
    lavHandles.clear();
    home.reset();
    nav_ns::setRootNavigator(nullptr);
    nav.reset();
    RouteConfig::detachAllForTest();
    testing_support::settle(10);
    HomePeersTest::TearDown();
  }

  std::vector<std::any>& listenTo(const QString& name) {
    auto& list = lavEvents[name];
    lavHandles.emplace_back(
        name, EventBus::instance().addEvent(name, [&list](const QString&, const std::any& p,
                                                          const std::any&) { list.push_back(p); }));
    return list;
  }
  void open(const QString& userId, const QString& url = QString()) {
    showAvatarDialog(nav.get(), {{"userId", userId}, {"AVATAR_URL", url}});
    testing_support::settle(10);
  }
  QWidget* dialog() const {
    QWidget* top = nav->currentWidget();
    return top && top->objectName() == "largeAvatarDialog" ? top : nullptr;
  }
  template <class W = QWidget>
  W* part(const char* name) const {
    return dialog() ? dialog()->findChild<W*>(name) : nullptr;
  }
  LargeAvatarState state() const {
    auto* v = dialog()->findChild<platform::pages::View<LargeAvatarState>*>();
    return v->context().state();
  }
  QStringList toasts() const {
    QStringList out;
    for (QWidget* t : ToastUtils::visibleToasts())
      out << ToastUtils::textOf(t);
    return out;
  }
  QString picture(const char* name, int side, QColor color) {
    const QString path = QString::fromStdString(dir.file(name));
    QImage img(side, side, QImage::Format_RGB32);
    img.fill(color);
    img.save(path);
    return path;
  }
  void pickWith(const QString& path) {
    LargeAvatarPage::setImagePicker([path]() -> std::optional<ZVFile> {
      if (path.isEmpty())
        return std::nullopt;
      return ZVFile{QFileInfo(path).fileName(), path, QFileInfo(path).size(), QString()};
    });
  }
  // This test's requests to `path`, once `count` of them are recorded (fewer
  // when the wait runs out); the client runs meanwhile.
  std::vector<nlohmann::json> sentHere(const char* path, std::size_t count = 0) {
    const std::size_t before = lavBefore[path];
    if (count)
      waitFor([&] { return rest().requestsTo(path).size() >= before + count; });
    auto all = rest().requestsTo(path);
    return std::vector<nlohmann::json>(all.begin() + std::min(before, all.size()), all.end());
  }
  static constexpr const char* kLavUpload = "/file/v3/upload/img";
  static constexpr const char* kLavProfile = "/package/newapi/profile/set_profile.belmo";
  std::map<std::string, std::size_t> lavBefore;

  std::unique_ptr<nav_ns::Navigator> nav;
  std::unique_ptr<QWidget> home;
  std::vector<std::any>* refreshed = nullptr;
  std::map<QString, std::vector<std::any>> lavEvents;
  std::vector<std::pair<QString, EventBus::Handle>> lavHandles;
};

TEST_F(LargeAvatarTest, TheTitleAndTheButtonsFollowWhoseAvatarItIs) {
  const struct {
    const char* userId;
    bool own;
  } cases[] = {
      {"demo", true},
      {"demo@zorvi.local", true},
      {"demo@elsewhere.org", true},  // only the part before "@" counts
      {"demo2", false},
      {"bob@zorvi.local", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userId);
    EXPECT_EQ(LargeAvatarPage::isOwn(c.userId), c.own);
    open(c.userId);
    ASSERT_TRUE(dialog());
    auto* title = part<QLabel>("largeAvatarTitle");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), c.own ? "修改头像" : "查看头像");
    EXPECT_EQ(part("largeAvatarPick") != nullptr, c.own);
    EXPECT_EQ(part("largeAvatarDone") != nullptr, c.own);
    EXPECT_EQ(part("largeAvatarImage")->size(), QSize(400, 400));
    // The close icon ends the dialog.
    QTest::mouseClick(part("largeAvatarClose"), Qt::LeftButton);
    testing_support::settle(5);
    EXPECT_FALSE(dialog());
  }
}

TEST_F(LargeAvatarTest, ThePickedImageIsUploadedAndTheOwnCardRefreshed) {
  const QString path = picture("mine.png", 64, QColor(0x36, 0x7D, 0x7E));
  open("demo@zorvi.local", "https://example.invalid/old.png");
  pickWith(path);
  part<QPushButton>("largeAvatarPick")->click();
  EXPECT_EQ(state().selectAvatarUrl.value_or(""), path);
  EXPECT_EQ(part("largeAvatarImage")->property("source").toString(), path);
  EXPECT_TRUE(sentHere(kLavUpload).empty()) << "a pick is only a preview";
  // The dialog with the preview, as the window shows it.
  const QString shots = QString(SUITE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(shots);
  EXPECT_TRUE(nav->grab().save(shots + "/large-avatar-own.png"));

  part<QPushButton>("largeAvatarDone")->click();
  ASSERT_TRUE(waitFor([&] { return !refreshed->empty(); }));
  EXPECT_FALSE(dialog());
  // The upload, then the new address set for the signed-in user.
  ASSERT_EQ(sentHere(kLavUpload, 1).size(), 1u);
  const auto profile = sentHere(kLavProfile, 1);
  ASSERT_EQ(profile.size(), 1u);
  const auto sent = nlohmann::json::parse(profile[0].value("body", std::string("null")));
  ASSERT_TRUE(sent.is_array() && sent.size() == 1) << sent.dump();
  EXPECT_EQ(sent[0].value("user", ""), "demo");
  const std::string url = sent[0].value("url", "");
  EXPECT_NE(url.find("/file/v2/download/"), std::string::npos) << url;
  EXPECT_NE(url.find(".png"), std::string::npos) << url;
  // The event carries the own card loaded again.
  const auto* card = std::any_cast<CardInfo>(&refreshed->back());
  ASSERT_TRUE(card);
  EXPECT_EQ(QString::fromStdString(card->userId.value_or("")).section('@', 0, 0), "demo");
  EXPECT_TRUE(waitFor([&] { return toasts().contains("更新头像成功"); }));
}

TEST_F(LargeAvatarTest, NothingOrAnEmptyFileIsRefusedWithAToast) {
  QFile empty(QString::fromStdString(dir.file("empty.png")));
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.close();
  const struct {
    const char* name;
    QString path;
  } cases[] = {
      {"the picker cancelled", QString()},
      {"an empty file", empty.fileName()},
      {"a file gone meanwhile", QString::fromStdString(dir.file("gone.png"))},
  };
  open("demo");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pickWith(c.path);
    part<QPushButton>("largeAvatarPick")->click();
    EXPECT_TRUE(toasts().contains("无效的空文件"));
    EXPECT_FALSE(state().selectAvatarUrl);
  }
  // "完成" without a picked image closes without a request.
  part<QPushButton>("largeAvatarDone")->click();
  testing_support::settle(10);
  EXPECT_FALSE(dialog());
  EXPECT_TRUE(sentHere(kLavUpload).empty());
}

TEST_F(LargeAvatarTest, AnAssetIsCopiedBeforeItsUploadAndNoToastWhenAskedSo) {
  const QString asset = "assets/images/singleHeaderDefault.png";
  QFile shipped(":/" + asset);
  ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
  const QByteArray bytes = shipped.readAll();
  testing_support::wait(uploadAvatarFile(asset, false));
  const QString copy = FileUtil::getTempImagePath() + "singleHeaderDefault.png";
  QFile copied(copy);
  ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
  EXPECT_EQ(copied.readAll(), bytes);
  ASSERT_TRUE(waitFor([&] { return !refreshed->empty(); }));
  const auto uploads = sentHere(kLavUpload, 1);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_NE(uploads[0].dump().find(".png"), std::string::npos);
  testing_support::settle(20);
  EXPECT_FALSE(toasts().contains("更新头像成功"));
  // An asset the application does not ship uploads nothing; nor does no path.
  testing_support::wait(uploadAvatarFile(QString("assets/images/no_such_picture.png"), false));
  testing_support::wait(uploadAvatarFile(std::nullopt));
  testing_support::wait(uploadAvatarFile(QString()));
  testing_support::settle(20);
  EXPECT_EQ(sentHere(kLavUpload).size(), 1u);
}

TEST_F(LargeAvatarTest, ARefusedAddressCommitsNothing) {
  const nlohmann::json refusal = {
      {"ret", true}, {"errcode", 0}, {"errmsg", ""}, {"data", nlohmann::json::array()}};
  rest().route(kLavProfile, {{"json", refusal}});
  testing_support::wait(uploadAvatarFile(picture("refused.png", 32, Qt::red), true));
  ASSERT_EQ(sentHere(kLavProfile, 1).size(), 1u);
  // The answer handled: a card reload would be under way by now.
  ASSERT_TRUE(waitFor([] { return DioManager::instance().pendingRequests() == 0; }));
  testing_support::settle(10);
  EXPECT_TRUE(refreshed->empty());
  EXPECT_FALSE(toasts().contains("更新头像成功"));
}

TEST_F(LargeAvatarTest, TheHomesEventShowsTheDialog) {
  home.reset(HomePagePc::create()->build());
  home->resize(900, 500);
  testing_support::settle(10);
  EventBus::instance().commit("PC_SHOW_AVATAR_DIALOG",
                              QVariantMap{{"userId", "bob@zorvi.local"}, {"AVATAR_URL", ""}});
  testing_support::settle(10);
  ASSERT_TRUE(dialog());
  EXPECT_EQ(part<QLabel>("largeAvatarTitle")->text(), "查看头像");
  EXPECT_FALSE(part("largeAvatarPick"));
}

}  // namespace
