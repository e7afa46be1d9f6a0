// The Me page, the personal information page and the signature editor
// offscreen against the REST peer and the demo user's database: the card's
// local and server sources, the entries and their fallback, the refusal of the
// client's own links, the rows, the avatar's square and cropped roads, and the
// quick signatures, "清空" and the save.
#include "page/mine_page/mine_page.h"

#include "cache/cache_data.h"
#include "generated/l10n.h"
#include "page/account_common/account_pages_fixture.h"
#include "page/account_common/avatar_change.h"
#include "page/media_page_support.h"
#include "page/personal_info_mood_page/personal_info_mood_page.h"
#include "page/personal_info_page/personal_info_page.h"
#include "page/photo_crop_editor/photo_crop_editor_page.h"
#include "utils/storage_util.h"
#include "utils/url_utils.h"
#include "views/full_with_button.h"

#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

constexpr const char* kMpVcard = "/package/newapi/domain/get_vcard_info.belmo";
constexpr const char* kMpConfigs = "/package/newapi/workplatform/mine/get_configs.belmo";
constexpr const char* kMpUpload = "/file/v3/upload/img";
constexpr const char* kMpProfile = "/package/newapi/profile/set_profile.belmo";
const QString kMpJid = QStringLiteral("demo@zorvi.local");

class MinePagesTest : public account_test::AccountPagesTest {
 protected:
  void SetUp() override {
    AccountPagesTest::SetUp();
    registerPhotoCropEditorPage();
    CacheData::nickCache.clear();
    UrlUtils::setOpenerForTest([this](const QUrl& u) {
      opened << u.toString();
      return true;
    });
  }
  void TearDown() override {
    UrlUtils::setOpenerForTest({});
    account_avatar::setImagePicker({});
    media_pages::setActionSheet({});
    AccountPagesTest::TearDown();
  }
  void localCard(std::optional<std::string> headsrc, std::optional<std::string> mood = {}) {
    CardInfo c;
    c.name = "Demo Local";
    c.userId = "demo";
    c.headsrc = std::move(headsrc);
    c.mood = std::move(mood);
    CacheData::nickCache.put(kMpJid, std::make_shared<const CardInfo>(c));
  }
  QString picture(const char* name, int w, int h) {
    const QString path = QString::fromStdString(dir.file(name));
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    img.save(path);
    return path;
  }
  void pickWith(const QString& path) {
    account_avatar::setImagePicker([path]() -> std::optional<ZVFile> {
      return ZVFile{QFileInfo(path).fileName(), path, QFileInfo(path).size(), QString()};
    });
  }
  QStringList opened;
};

TEST_F(MinePagesTest, ALocalCardWithAnAvatarNeedsNoServer) {
  localCard(std::string("https://127.0.0.1:1/none.png"), std::string("在忙"));
  const std::size_t before = sentTo(kMpVcard);
  open(MinePage::kRoute);
  ASSERT_TRUE(waitFor([&] { return state<MineState>().userInfo.has_value(); }));
  drain();
  EXPECT_EQ(sentTo(kMpVcard), before);
  EXPECT_EQ(part<QLabel>("mineName")->text(), "Demo Local");
  EXPECT_EQ(part<QLabel>("mineUserId")->text(), S::current().user_id() + "：demo");
  EXPECT_EQ(part<QLabel>("mineMood")->property("mood").toString(), "在忙");
}

TEST_F(MinePagesTest, ACardWithoutAnAvatarMakesOneLookup) {
  // The server's card of the user, from the peer's own data rather than the demo's.
  rest().data("cards", nlohmann::json::array({{{"domain", "zorvi.local"},
                                               {"username", "demo"},
                                               {"name", "Demo Server"},
                                               {"avatar", "demo-face.png"}}}));
  localCard(std::nullopt);
  const std::size_t before = sentTo(kMpVcard);
  open(MinePage::kRoute);
  ASSERT_TRUE(waitFor([&] { return sentTo(kMpVcard) == before + 1; }));
  ASSERT_TRUE(waitFor([&] { return state<MineState>().userInfo.has_value(); }));
  drain();
  EXPECT_EQ(sentTo(kMpVcard), before + 1);
  const auto card = state<MineState>().userInfo;
  EXPECT_EQ(card->name.value_or(""), "Demo Server");
  EXPECT_TRUE(card->headsrc.value_or("").ends_with("/files/demo-face.png"));
  EXPECT_EQ(part<QLabel>("mineName")->text(), "Demo Server");
  // No signature: the prompt.
  EXPECT_TRUE(!card->mood || card->mood->empty());
  EXPECT_TRUE(part<QLabel>("mineMood")->text().endsWith(S::current().empty_setting_mood()));
}

TEST_F(MinePagesTest, EntriesComeFromTheServerThenTheCacheThenNothing) {
  localCard(std::string(""));
  StorageUtil::_ins().removeValue("my_config_data");
  const struct {
    const char* name;
    std::function<void()> prepare;
    std::size_t rows;
  } cases[] = {
      {"the server's list", [] {}, 2},
      {"the server fails: the cached list",
       [] {
         rest().route(kMpConfigs, {{"mode", "close"}});
       },
       2},
      {"no cache either: only the settings row",
       [] { StorageUtil::_ins().removeValue("my_config_data"); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    open(MinePage::kRoute);
    ASSERT_TRUE(waitFor([&] { return state<MineState>().userInfo.has_value(); }));
    drain();
    EXPECT_EQ(
        part("mineEntries")->findChildren<QWidget*>("mineEntry", Qt::FindDirectChildrenOnly).size(),
        int(c.rows));
    EXPECT_NE(part("mineSettingRow"), nullptr);
    nav->pop();
    testing_support::settle(20);
  }
}

TEST_F(MinePagesTest, WebEntriesOpenAndTheClientsOwnLinksDoNot) {
  localCard(std::string(""));
  // One web page of the peer and one of the client's own links.
  const nlohmann::json entries =
      nlohmann::json::array({{{"id", 1},
                              {"entranceName", "我的文件"},
                              {"sortNum", 1},
                              {"showIcon", ""},
                              {"linkUrl", rest().base() + "/apps/myfile"},
                              {"status", true}},
                             {{"id", 2},
                              {"entranceName", "设置"},
                              {"sortNum", 2},
                              {"showIcon", ""},
                              {"linkUrl", "zorvi://setting"},
                              {"status", true}}});
  rest().route(kMpConfigs, {{"json", {{"ret", true}, {"errcode", 0}, {"data", entries}}}});
  open(MinePage::kRoute);
  ASSERT_TRUE(waitFor([&] { return state<MineState>().myInformationList.size() == 2; }));
  testing_support::settle(20);
  const auto rows =
      part("mineEntries")->findChildren<QWidget*>("mineEntry", Qt::FindDirectChildrenOnly);
  ASSERT_EQ(rows.size(), 2);
  click(rows[0]);  // the peer's web page
  ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); }));
  EXPECT_TRUE(opened.back().startsWith(testing_support::q(rest().base()) + "/apps/myfile"))
      << opened.back().toStdString();
  opened.clear();
  click(rows[1]);  // "zorvi://setting"
  drain(200);
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_EQ(part<QLabel>("mineName") != nullptr, true) << "the page stays";
  // The settings row leads to the settings page.
  click(part("mineSettingRow"));
  EXPECT_TRUE(waitFor([&] { return nav->currentWidget()->objectName() == "mineSettingPage"; }));
}

TEST_F(MinePagesTest, ThePersonalInformationRows) {
  localCard(std::string(""));
  open(PersonalInfoPage::kRoute);
  ASSERT_TRUE(waitFor([&] { return state<PersonalInfoState>().userInfo.has_value(); }));
  drain();
  const PersonalInfoState s = state<PersonalInfoState>();
  EXPECT_EQ(part<QLabel>("rowNameValue")->text(),
            QString::fromStdString(s.userInfo->name.value_or("")));
  EXPECT_EQ(part<QLabel>("rowUserIdValue")->text(),
            QString::fromStdString(s.userInfo->userId.value_or("")));
  EXPECT_EQ(part<QLabel>("rowEmployeeNumberValue")->text(),
            s.opsUserInfo ? QString::fromStdString(s.opsUserInfo->sn.value_or("")) : QString());
  const QString mood = QString::fromStdString(s.userInfo->mood.value_or(""));
  EXPECT_EQ(part<QLabel>("personalInfoMood")->text(),
            mood.isEmpty() ? S::current().mood_placeholder() : mood);
  // The signature row opens the editor with the signature.
  click(part("rowSign"));
  ASSERT_TRUE(waitFor([&] { return view<PersonalInfoMoodState>() != nullptr; }));
  EXPECT_EQ(part<QPlainTextEdit>("moodField")->toPlainText(), mood);
}

TEST_F(MinePagesTest, ASquarePictureUploadsAtOnceAndAnotherIsCroppedFirst) {
  localCard(std::string(""));
  open(PersonalInfoPage::kRoute);
  ASSERT_TRUE(waitFor([&] { return state<PersonalInfoState>().userInfo.has_value(); }));
  auto& refreshed = listenTo("REFRESH_PERSONAL_INFO");
  // The sheet's choice is made here as the user would.
  media_pages::setActionSheet(
      [](QWidget*, const media_pages::SheetItems& items, std::function<void(QString)> chosen) {
        ASSERT_EQ(items.size(), 3u);
        chosen("choose_from_album");
      });
  const std::size_t uploads = sentTo(kMpUpload), profiles = sentTo(kMpProfile);
  pickWith(picture("square.png", 60, 60));
  click(part("rowPhoto"));
  ASSERT_TRUE(waitFor([&] { return sentTo(kMpProfile) == profiles + 1; }, 8000));
  EXPECT_EQ(sentTo(kMpUpload), uploads + 1);
  EXPECT_TRUE(waitFor([&] { return refreshed.size() == 1; }));
  EXPECT_TRUE(toastShown("更新头像成功"));

  // 3:4 goes to the crop route with the path, and nothing is uploaded before.
  const QString tall = picture("tall.png", 60, 80);
  pickWith(tall);
  click(part("rowPhoto"));
  ASSERT_TRUE(waitFor([&] { return nav->currentWidget()->objectName() != "personalInfoPage"; }));
  drain();
  EXPECT_EQ(sentTo(kMpUpload), uploads + 1);
  // Leaving the crop page without a result uploads nothing.
  nav->pop();
  drain();
  EXPECT_EQ(sentTo(kMpUpload), uploads + 1);
}

TEST_F(MinePagesTest, QuickSignaturesAppendAndClearShowsWhileThereIsText) {
  open(PersonalInfoMoodPage::kRoute);
  ASSERT_TRUE(waitFor([&] { return !state<PersonalInfoMoodState>().moodOptionalEnum.empty(); }));
  testing_support::settle(20);
  auto* field = part<QPlainTextEdit>("moodField");
  EXPECT_TRUE(field->toPlainText().isEmpty());
  EXPECT_FALSE(part("moodClear")->isVisible());
  EXPECT_TRUE(part("moodHeading")->isVisible());
  const auto cells = part("moodGrid")->findChildren<QPushButton*>("moodOption");
  ASSERT_FALSE(cells.isEmpty());
  const QString add =
      PersonalInfoMoodPage::optionalText(state<PersonalInfoMoodState>().moodOptionalEnum[0]);
  click(cells[0]);
  click(cells[0]);
  EXPECT_EQ(field->toPlainText(), add + add);
  EXPECT_EQ(state<PersonalInfoMoodState>().mood, add + add);
  EXPECT_EQ(field->textCursor().position(), (add + add).size()) << "the cursor at the end";
  EXPECT_TRUE(part("moodClear")->isVisible());
  click(part("moodClear"));
  EXPECT_TRUE(field->toPlainText().isEmpty());
  EXPECT_FALSE(part("moodClear")->isVisible());
  // Typed by hand, then emptied by hand.
  field->setFocus();
  QTest::keyClicks(field, "ab");
  EXPECT_TRUE(part("moodClear")->isVisible());
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_FALSE(part("moodClear")->isVisible());
}

TEST_F(MinePagesTest, SavingCommitsTheRefreshAndCloses) {
  loginDemo();  // the server keeps a signature for its session's own user only
  // Whose session the digest proves only when it is dated in the session's time: this
  // machine's, as the client runs outside the tests, not the test clock's start years before.
  clock.setWallMs(QDateTime::currentMSecsSinceEpoch());
  open(PersonalInfoMoodPage::kRoute, {{"mood", "旧签名"}});
  auto* field = part<QPlainTextEdit>("moodField");
  EXPECT_EQ(field->toPlainText(), "旧签名");
  field->setFocus();
  field->moveCursor(QTextCursor::End);
  field->insertPlainText("\n第二行");
  auto& refreshed = listenTo("REFRESH_PERSONAL_INFO");
  const std::size_t before = sentTo(kMpProfile);
  QWidget* page = nav->currentWidget();
  click(part("moodSave"));
  ASSERT_TRUE(waitFor([&] { return refreshed.size() == 1; }, 8000));
  const auto body = nlohmann::json::parse(rest().requestsTo(kMpProfile).back().value("body", "[]"));
  ASSERT_TRUE(body.is_array() && !body.empty());
  EXPECT_EQ(body[0].value("mood", ""), "旧签名\n第二行");
  EXPECT_EQ(sentTo(kMpProfile), before + 1);
  EXPECT_TRUE(waitFor([&] { return nav->currentWidget() != page; })) << "the page closes";
}

TEST_F(MinePagesTest, ARefusedSaveKeepsThePageOpen) {
  rest().route(kMpProfile,
               {{"json", {{"ret", true}, {"errcode", 0}, {"data", nlohmann::json::array()}}}});
  open(PersonalInfoMoodPage::kRoute, {{"mood", "x"}});
  QWidget* page = nav->currentWidget();
  auto& refreshed = listenTo("REFRESH_PERSONAL_INFO");
  const std::size_t before = sentTo(kMpProfile);
  click(part("moodSave"));
  ASSERT_TRUE(waitFor([&] { return sentTo(kMpProfile) == before + 1; }));
  drain();
  EXPECT_TRUE(refreshed.empty());
  EXPECT_EQ(nav->currentWidget(), page);
  EXPECT_EQ(part<QPlainTextEdit>("moodField")->toPlainText(), "x");
}

}  // namespace
