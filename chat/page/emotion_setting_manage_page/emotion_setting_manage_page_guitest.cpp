// The sticker management page against the REST peer and the user's real
// database: the server's packs without the built-in ones, a download that
// installs the pack (and a removal that offers it again), downloads that fail,
// and ticked favourites deleted through the user configuration.
#include "manager/home_peers_fixture.h"

#include "generated/l10n.h"
#include "page/emotion_setting_manage_page/emotion_setting_manage_page.h"
#include "page_pc/emotion_page/emotion_page.h"
#include "routers_config/route_config.h"
#include "tools/file_util.h"
#include "utils/emotion/emotion_util.h"
#include "utils/toast_utils.h"

#include "platform/navigator/navigator.h"
#include "platform/pages/page.h"

#include "testing/widget_app.h"

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

#include <zip.h>

namespace {

using EsmJ = nlohmann::json;

// A pack archive: its folder, the package file and two pictures.
void esmTestArchive(const QString& path, const QString& folder) {
  zipFile z = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
  ASSERT_NE(z, nullptr);
  const QByteArray xml = "<FACESETTING><DEFAULTFACE package=\"" + folder.toUtf8() +
                         "\" emotionName=\"Cats\" count=\"2\">"
                         "<FACE shortcut=\"[c1]\" id=\"c1\"><FILE_ORG>c1.png</FILE_ORG>"
                         "<FILE_FIXED>c1.png</FILE_FIXED></FACE>"
                         "<FACE shortcut=\"[c2]\" id=\"c2\"><FILE_ORG>c2.png</FILE_ORG>"
                         "<FILE_FIXED>c2.png</FILE_FIXED></FACE></DEFAULTFACE></FACESETTING>";
  QImage image(24, 24, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  const std::vector<std::pair<QString, QByteArray>> entries = {
      {folder + "/", {}},
      {folder + "/" + folder + ".xml", xml},
      {folder + "/c1.png", png},
      {folder + "/c2.png", png}};
  for (const auto& [name, data] : entries) {
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip(z, name.toUtf8().constData(), &info, nullptr, 0, nullptr, 0,
                                  nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION),
              ZIP_OK);
    if (!data.isEmpty()) {
      ASSERT_EQ(zipWriteInFileInZip(z, data.constData(), unsigned(data.size())), ZIP_OK);
    }
    zipCloseFileInZip(z);
  }
  zipClose(z, nullptr);
}

QString esmMd5(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return QString::fromLatin1(
      QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex());
}

class EmotionSettingManagePageTest : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  void SetUp() override {
    HomePeersTest::SetUp();
    folder = testing_support::q(dir.file("data/stickers"));
    ASSERT_TRUE(QDir().mkpath(folder));
    EmotionUtil::setEmotionFolderForTest(folder);
    served = testing_support::q(rest().filesDir()) + "/download";
    ASSERT_TRUE(QDir().mkpath(served));
    openRootNavigator(540, 540);
  }
  void TearDown() override {
    closeRootNavigator();
    rootTask.reset();
    EmotionUtil::setEmotionFolderForTest(QString());
    EmotionUtil::resetForTest();
    HomePeersTest::TearDown();
  }

  void open() {
    root = EmotionSettingManagePage::create()->build();
    rootTask = std::make_unique<QCoro::Task<QVariant>>(nav->push(root));
    nav->show();
  }
  platform::pages::View<EmotionSettingManageState>* view() {
    return static_cast<platform::pages::View<EmotionSettingManageState>*>(root.data());
  }
  EmotionSettingManageState state() { return view()->context().state(); }
  void dispatch(const platform::pages::Action& a) { view()->context().dispatch(a); }
  bool until(const std::function<bool()>& f) { return testing_support::pumpUntil(f, 8000); }
  QString base() const { return testing_support::q(rest().base()); }
  // A served pack: its entry in the server's list.
  EsmJ servedPack(const QString& id, const QString& md5 = QString()) {
    const QString path = served + "/" + id + ".zip";
    QFile::remove(path);
    esmTestArchive(path, id);
    return {{"pkgid", id.toStdString()},
            {"name", "Pack " + id.toStdString()},
            {"file", (base() + "/files/" + id + ".zip").toStdString()},
            {"md5", (md5.isNull() ? esmMd5(path) : md5).toStdString()},
            {"file_size", QFileInfo(path).size()},
            {"thumb", ""},
            {"desc", ""}};
  }
  QPushButton* serviceButton() {
    return root->findChild<QPushButton*>(QStringLiteral("serviceEmotionButton"));
  }
  static bool toastShown(const QString& text) {
    for (QWidget* t : ToastUtils::visibleToasts())
      if (ToastUtils::textOf(t) == text)
        return true;
    return false;
  }
  std::vector<std::string> offeredIds() {
    std::vector<std::string> out;
    for (const auto& e : state().serviceEmotionState.serviceEmotions)
      out.push_back(e->pkgid.value_or(""));
    return out;
  }

  QString folder, served;
  QPointer<QWidget> root;
  std::unique_ptr<QCoro::Task<QVariant>> rootTask;
};

TEST(EmotionSettingManageSteps, ProgressMovesInStepsOfMoreThanFivePoints) {
  // 3 %, 5 % and 7 % of a download give one update, at 7 %.
  std::int64_t shown = 0;
  std::vector<std::int64_t> updates;
  for (std::int64_t got : {3, 5, 7, 12, 13, 100})
    if (auto p = EmotionSettingManagePage::progressStep(got, 100, shown)) {
      shown = *p;
      updates.push_back(*p);
    }
  EXPECT_EQ(updates, (std::vector<std::int64_t>{7, 13, 100}));
  EXPECT_FALSE(EmotionSettingManagePage::progressStep(5, 0, 0)) << "no total, no step";
  EXPECT_EQ(EmotionSettingManagePage::deleteButtonText(0), S::current().delete_());
  EXPECT_EQ(EmotionSettingManagePage::deleteButtonText(3), S::current().delete_() + "(3)");
  EXPECT_EQ(EmotionSettingManagePage::deleteConfirmText(3), "确认要删除3个收藏的表情吗？");
}

TEST_F(EmotionSettingManagePageTest, InstallsAServerPackAndOffersItAgainOnceRemoved) {
  // The built-in packages are never offered.
  rest().data("emoticons", EsmJ::array({EsmJ{{"pkgid", "zx"}, {"name", "default"}},
                                        EsmJ{{"pkgid", "NewBelmoIP"}}, servedPack("cats")}));
  open();
  ASSERT_TRUE(until([&] { return state().tabController != nullptr; }));
  auto* tabs = root->findChild<QTabBar*>(QStringLiteral("emotionSettingManageTabs"));
  ASSERT_TRUE(tabs);
  EXPECT_EQ(tabs->count(), 2);
  // The Local tab has its list before anything is downloaded.
  ASSERT_TRUE(until([&] { return !state().localEmotionState.localEmotions.empty(); }));
  ASSERT_TRUE(until([&] { return !offeredIds().empty(); }));
  EXPECT_EQ(offeredIds(), std::vector<std::string>{"cats"});
  tabs->setCurrentIndex(1);
  ASSERT_TRUE(serviceButton());
  EXPECT_EQ(serviceButton()->text(), "文件下载");

  QTest::mouseClick(serviceButton(), Qt::LeftButton);
  ASSERT_TRUE(
      until([&] { return state().serviceEmotionState.currentEmotion->exist.value_or(false); }));
  EXPECT_TRUE(toastShown("Pack cats 表情下载完成"));
  EXPECT_EQ(serviceButton()->text(), "已下载");
  EXPECT_EQ(state().serviceEmotionState.currentEmotion->progress.value_or(-1), 0);
  EXPECT_TRUE(QFileInfo(folder + "/cats/cats.xml").isFile());
  EXPECT_FALSE(QFile::exists(folder + "/cats.zip")) << "the archive is deleted";
  ASSERT_TRUE(until([] {
    for (const auto& e : EmotionUtil::getEmotions())
      if (e.count("pkgid") && e.at("pkgid") == "cats")
        return true;
    return false;
  }));
  QPixmap shot = nav->grab();
  shot.save(QString::fromStdString(testing::TempDir()) + "/sticker_page_service.png");

  // Back in the Local tab, the downloaded package is listed; removed there, the Service tab
  // offers it again.
  tabs->setCurrentIndex(0);
  ASSERT_TRUE(until([&] {
    for (const auto& p : state().localEmotionState.localEmotions)
      if (p->pkgId == "cats")
        return true;
    return false;
  }));
  std::shared_ptr<EmotionMap> cats;
  for (const auto& p : state().localEmotionState.localEmotions)
    if (p->pkgId == "cats")
      cats = p;
  dispatch(LocalEmotionActionCreator::deleteEmotionFromLocal(cats));
  ASSERT_TRUE(until([&] {
    return !state().serviceEmotionState.serviceEmotions.empty() &&
           !state().serviceEmotionState.serviceEmotions[0]->exist.value_or(false);
  }));
  EXPECT_FALSE(QFileInfo(folder + "/cats").exists());
  ASSERT_TRUE(until([&] { return serviceButton() && serviceButton()->text() == "文件下载"; }));
}

TEST_F(EmotionSettingManagePageTest, FailedDownloadsToastAndWriteNothing) {
  struct Case {
    const char* what;
    std::function<EsmJ()> pack;
  };
  const std::vector<Case> cases = {
      {"wrong md5", [&] { return servedPack("bad1", "00000000000000000000000000000000"); }},
      {"missing on the server",
       [&] {
         EsmJ p = servedPack("bad2");
         QFile::remove(served + "/bad2.zip");
         return p;
       }},
      {"an archive with a parent entry",
       [&] {
         EsmJ p = servedPack("bad3");
         const QString path = served + "/bad3.zip";
         QFile::remove(path);
         zipFile z = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
         zip_fileinfo info{};
         zipOpenNewFileInZip(z, "bad3/", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6);
         zipCloseFileInZip(z);
         zipOpenNewFileInZip(z, "bad3/../../escaped.txt", &info, nullptr, 0, nullptr, 0, nullptr,
                             Z_DEFLATED, 6);
         zipWriteInFileInZip(z, "x", 1);
         zipCloseFileInZip(z);
         zipClose(z, nullptr);
         p["md5"] = esmMd5(path).toStdString();
         return p;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EsmJ pack = c.pack();
    rest().data("emoticons", EsmJ::array({pack}));
    open();
    ASSERT_TRUE(until([&] { return !offeredIds().empty() && serviceButton(); }));
    dispatch(
        ServiceEmotionActionCreator::downloadEmotion(state().serviceEmotionState.currentEmotion));
    const QString toast = QString::fromStdString(pack["name"].get<std::string>()) + " 表情下载失败";
    ASSERT_TRUE(until([&] { return toastShown(toast); }));
    const auto e = state().serviceEmotionState.currentEmotion;
    EXPECT_EQ(e->progress.value_or(-1), 0);
    EXPECT_FALSE(e->exist.value_or(false));
    EXPECT_EQ(serviceButton()->text(), "文件下载");
    EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_FALSE(QFile::exists(testing_support::q(dir.file("data")) + "/escaped.txt"));
    nav->popRoute(root);
    testing_support::settle(10);
  }
}

TEST_F(EmotionSettingManagePageTest, DeletesTickedFavouritesThroughTheUserConfiguration) {
  for (const char* key : {"s1", "s2", "s3"})
    exec(
        "insert or replace into IM_USER_CONFIG (pkey, subkey, value, version, isdel) "
        "values ('kCollectionCacheKey', ?, ?, 0, 0)",
        {key, (base() + "/files/" + key + ".png").toStdString()});
  open();
  ASSERT_TRUE(until([&] {
    const auto& c = state().localEmotionState.currentEmotion;
    return c && EmotionUtil::isFavoriteEmotion(c->pkgId) && c->count == 3;
  }));
  auto* del = root->findChild<QPushButton*>(QStringLiteral("localEmotionDelete"));
  ASSERT_TRUE(del);
  EXPECT_FALSE(del->isEnabled());
  dispatch(LocalEmotionActionCreator::updatedeleteEmotion("s1"));
  dispatch(LocalEmotionActionCreator::updatedeleteEmotion("s3"));
  dispatch(LocalEmotionActionCreator::updatedeleteEmotion("s2"));
  dispatch(LocalEmotionActionCreator::updatedeleteEmotion("s2"));  // ticked off again
  del = root->findChild<QPushButton*>(QStringLiteral("localEmotionDelete"));
  EXPECT_EQ(del->text(), S::current().delete_() + "(2)");
  EXPECT_TRUE(del->isEnabled());

  // A failed answer keeps the ticks and the favourites.
  const std::string path = "/package/newapi/configuration/setclientconfig.belmo";
  rest().route(path, {{"fail", 3}});
  dispatch(LocalEmotionActionCreator::deleteEmotionsFromService());
  ASSERT_TRUE(until([] { return toastShown("删除表情失败"); }));
  EXPECT_EQ(state().localEmotionState.deleteEmotions, QStringList({"s1", "s3"}));
  rest().clearRoutes();

  // Through the button and the dialog's OK (the preview is rebuilt on every change).
  del = root->findChild<QPushButton*>(QStringLiteral("localEmotionDelete"));
  ASSERT_TRUE(del);
  QTest::mouseClick(del, Qt::LeftButton);
  QPushButton* ok = nullptr;
  ASSERT_TRUE(until([&] {
    ok = nav->findChild<QPushButton*>(QStringLiteral("emotionDeleteOk"));
    return ok && ok->isVisible();
  }));
  QTest::mouseClick(ok, Qt::LeftButton);
  ASSERT_TRUE(until([] { return toastShown("表情已删除"); }));
  const auto sent = rest().requestsTo(path);
  ASSERT_FALSE(sent.empty());
  const EsmJ body = EsmJ::parse(sent.back().value("body", std::string("null")), nullptr, false);
  EXPECT_EQ(body.value("key", ""), "kCollectionCacheKey");
  EXPECT_EQ(body.value("type", 0), 2);
  EXPECT_EQ(body.value("username", ""), "demo");
  ASSERT_TRUE(body.contains("batchProcess"));
  std::vector<std::string> subkeys;
  for (const auto& b : body["batchProcess"]) {
    EXPECT_EQ(b.value("key", ""), "kCollectionCacheKey");
    subkeys.push_back(b.value("subkey", ""));
  }
  EXPECT_EQ(subkeys, (std::vector<std::string>{"s1", "s3"}));
  EXPECT_TRUE(state().localEmotionState.deleteEmotions.isEmpty());
  // The favourites are rebuilt from the rows the answer wrote.
  ASSERT_TRUE(until([&] {
    const auto& c = state().localEmotionState.currentEmotion;
    return c && EmotionUtil::isFavoriteEmotion(c->pkgId) && c->count == 1;
  }));
  EXPECT_EQ(state().localEmotionState.currentEmotion->shortcuts, QStringList({"s2"}));
  nav->grab().save(QString::fromStdString(testing::TempDir()) + "/sticker_page_local.png");
}

TEST_F(EmotionSettingManagePageTest, ThePanelsSettingsButtonOpensThePageInADialog) {
  rest().data("emoticons", EsmJ::array({servedPack("cats")}));
  registerEmotionSettingManagePage();
  nav->resize(800, 600);
  root = EmotionPage::create()->build();
  rootTask = std::make_unique<QCoro::Task<QVariant>>(nav->push(root));
  nav->show();
  QWidget* settings = nullptr;
  ASSERT_TRUE(until([&] {
    settings = root->findChild<QWidget*>(QStringLiteral("emotionSettings"));
    return settings && settings->isVisible();
  }));
  nav->grab().save(QString::fromStdString(testing::TempDir()) + "/sticker_popup.png");
  QTest::mouseClick(settings, Qt::LeftButton);
  QWidget* page = nullptr;
  ASSERT_TRUE(until([&] {
    page = nav->findChild<QWidget*>(QStringLiteral("emotionSettingManagePage"));
    return page && page->isVisible();
  }));
  EXPECT_EQ(page->size(), QSize(540, 540));
  testing_support::settle(50);
  nav->grab().save(QString::fromStdString(testing::TempDir()) + "/sticker_page_dialog.png");
  // The page fetched the server's packs: the panel's button is the list's caller.
  ASSERT_TRUE(until([&] { return !rest().requestsTo("/file/v1/emo/d/e/config").empty(); }));
  RouteConfig::detachAllForTest();
}

TEST_F(EmotionSettingManagePageTest, TheDemoPacksInstallAndShowInThePopUp) {
  rest().data("emoticons", nullptr);  // the demo's own packs
  open();
  ASSERT_TRUE(until([&] { return offeredIds().size() == 2; }));
  EXPECT_EQ(offeredIds(), (std::vector<std::string>{"demo_cats", "demo_dogs"}));
  dispatch(
      ServiceEmotionActionCreator::downloadEmotion(state().serviceEmotionState.serviceEmotions[0]));
  ASSERT_TRUE(until([&] {
    return state().serviceEmotionState.serviceEmotions[0]->exist.value_or(false) &&
           EmotionUtil::extEmotions.size() == 1;
  }));
  EXPECT_EQ(EmotionUtil::extEmotions[0].second->count, 4);
  nav->popRoute(root);
  testing_support::settle(10);

  root = EmotionPage::create()->build();
  rootTask = std::make_unique<QCoro::Task<QVariant>>(nav->push(root));
  nav->show();
  QWidget* tab = nullptr;
  ASSERT_TRUE(until([&] {
    for (QWidget* w : root->findChildren<QWidget*>(QStringLiteral("emotionTab")))
      if (w->property("pkgId").toString() == "demo_cats" && w->isVisible())
        tab = w;
    return tab != nullptr;
  }));
  QTest::mouseClick(tab, Qt::LeftButton);
  testing_support::settle(50);
  nav->grab().save(QString::fromStdString(testing::TempDir()) + "/sticker_popup_demo_pack.png");
}

}  // namespace
