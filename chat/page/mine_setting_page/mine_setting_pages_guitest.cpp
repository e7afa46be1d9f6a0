// The settings page and the push switches offscreen against the REST peer and
// the demo user's database: the cache size and its clearing (the database and
// downloads untouched), the moments switch that moves only with its answer,
// the push bit set as the synchronisation stores it, single and quick double
// switches, and logout.
#include "page/mine_setting_page/mine_setting_page.h"

#include "manager/im_database_manager.h"
#include "manager/login_complete_manager.h"
#include "page/account_common/account_pages_fixture.h"
#include "page/mine_setting_notice_page/mine_setting_notice_page.h"
#include "tools/file_util.h"
#include "utils/storage_util.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

constexpr const char* kMsNotify = "/package/newapi/cricle_heron/notify_config/updateNotifyConfig";
constexpr const char* kMsSetPush = "/push/zvapi/token/setmsgsettings.belmo";

class MineSettingPagesTest : public account_test::AccountPagesTest {
 protected:
  void SetUp() override {
    AccountPagesTest::SetUp();
    ZorviBaseInfo::_instance().remoteKey = QStringLiteral("remote-key");
    exec("delete from IM_Cache_Data where cache_key in ('pushFlag', 'momentNotice')");
  }
  void writeFile(const QString& path, int bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'x'));
  }
  // The bit set as the synchronisation stores it: the push server's answer.
  void syncPushFlag(int flag) {
    rest().data("push_flag", flag);
    platform::async::testing::wait(LoginCompleteManager::getPushMsgSettings());
    ASSERT_EQ(platform::async::testing::wait(IMDbManager::instance().getPushState()), flag);
  }
  MineSettingNoticeState notice() const { return state<MineSettingNoticeState>(); }
  // A tap on a switch, as QAbstractButton::click() gives it.
  void tap(const char* name) {
    auto* box = part<QCheckBox>(name);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isVisible());
    EXPECT_TRUE(box->isEnabled()) << name;
    int n = 0;
    auto c = QObject::connect(box, &QCheckBox::clicked, [&n] { ++n; });
    box->click();
    QObject::disconnect(c);
    EXPECT_EQ(n, 1) << name;
    // No events run here: the answer cannot have come before the caller looks.
  }
  std::vector<bool> switches() const {
    std::vector<bool> out;
    for (const char* n :
         {"noticeOnline", "noticeSound", "noticeVibrate", "noticePushOpen", "noticeShowDetail"})
      out.push_back(part<QCheckBox>(n)->isChecked());
    return out;
  }
};

TEST_F(MineSettingPagesTest, TheCacheSizeThenZeroWithTheDatabaseAndDownloadsKept) {
  writeFile(FileUtil::getTempFilePath() + "/a.bin", 1536);
  writeFile(FileUtil::getTempImageFilePath() + "/b.bin", 512);
  // The download folder inside the test's own folder.
  StorageUtil::_ins().putString("file_dir", testing_support::q(dir.file("downloads")));
  const QString download = FileUtil::downloadFilePathWithName("kept-download.bin");
  writeFile(download, 100);
  const QString dbFolder = FileUtil::applicationSupportPath() + "/db";
  const QStringList dbBefore = QDir(dbFolder).entryList(QDir::Files);
  const QString expected = FileUtil::getTemporaryDirectoryFileSize();
  open(MineSettingPage::kRoute);
  ASSERT_TRUE(waitFor([&] { return state<MineSettingState>().cacheFileSize.has_value(); }));
  EXPECT_EQ(part<QLabel>("settingCacheSize")->text(), expected);
  EXPECT_NE(expected, "0B");
  click(part("settingClearCacheRow"));
  EXPECT_EQ(part<QLabel>("settingCacheSize")->text(), "0B");
  EXPECT_FALSE(QFile::exists(FileUtil::getTempFilePath() + "/a.bin"));
  EXPECT_TRUE(QFile::exists(download));
  EXPECT_EQ(QDir(dbFolder).entryList(QDir::Files), dbBefore);
  EXPECT_FALSE(dbBefore.isEmpty()) << "the open database lives there";
  // The database still answers.
  EXPECT_NO_THROW(platform::async::testing::wait(IMDbManager::instance().getPushState()));
}

// The value and the switch at the rows' right ends sit level with the rows'
// titles, not at the top of the rows.
TEST_F(MineSettingPagesTest, TheRowsValuesStayLevelWithTheirTitles) {
  open(MineSettingPage::kRoute);
  ASSERT_TRUE(waitFor([&] { return state<MineSettingState>().cacheFileSize.has_value(); }));
  drain();
  struct Row {
    const char* row;
    const char* value;
    const char* title;
  };
  for (const Row& r : {Row{"settingClearCacheRow", "settingCacheSize", "清除缓存"},
                       Row{"settingMomentRow", "settingMomentSwitch", "鹭圈提醒"}}) {
    QWidget* row = part(r.row);
    QWidget* value = part(r.value);
    ASSERT_TRUE(row->isVisible() && value->isVisible()) << r.row;
    QLabel* title = nullptr;
    for (auto* l : row->findChildren<QLabel*>())
      if (l->text() == QString::fromUtf8(r.title))
        title = l;
    ASSERT_NE(title, nullptr) << r.row;
    const int titleMiddle = title->mapTo(row, title->rect().center()).y();
    const int valueMiddle = value->mapTo(row, value->rect().center()).y();
    EXPECT_LE(std::abs(titleMiddle - valueMiddle), 1)
        << r.row << ": title at " << titleMiddle << ", value at " << valueMiddle;
  }
}

TEST_F(MineSettingPagesTest, TheMomentsSwitchMovesOnlyWithItsAnswer) {
  open(MineSettingPage::kRoute);
  ASSERT_TRUE(waitFor([&] { return state<MineSettingState>().cacheFileSize.has_value(); }));
  drain();
  auto* sw = part<QCheckBox>("settingMomentSwitch");
  EXPECT_FALSE(sw->isChecked()) << "no row: off";
  // Refused: the toast, and the switch stays off.
  rest().route(kMsNotify, {{"fail", 3}});
  tap("settingMomentSwitch");
  EXPECT_FALSE(sw->isChecked()) << "not before the answer";
  EXPECT_TRUE(toastShown("设置失败，请重新操作"));
  EXPECT_FALSE(sw->isChecked());
  clock.advance(3000);
  rest().clearRoutes();
  const std::size_t before = sentTo(kMsNotify);
  tap("settingMomentSwitch");
  EXPECT_FALSE(sw->isChecked()) << "not before the answer";
  ASSERT_TRUE(waitFor([&] { return state<MineSettingState>().momentNotice; }));
  EXPECT_TRUE(sw->isChecked());
  EXPECT_EQ(sentTo(kMsNotify), before + 1);
  EXPECT_TRUE(platform::async::testing::wait(IMDbManager::instance().selectMomentNoticeConfig()));
  // A fresh visit reads the row.
  nav->pop();
  open(MineSettingPage::kRoute);
  EXPECT_TRUE(waitFor([&] { return state<MineSettingState>().momentNotice; }));
}

TEST_F(MineSettingPagesTest, ThePushSwitchesShowTheStoredBitSet) {
  const struct {
    const char* name;
    int flag;                 // -1: no row
    std::vector<bool> shown;  // online, sound, vibrate, push, detail
  } cases[] = {
      {"no row", -1, {false, false, false, false, false}},
      {"31", 31, {true, true, true, true, true}},
      {"17", 17, {false, false, false, true, true}},
      {"6", 6, {true, true, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.flag >= 0)
      syncPushFlag(c.flag);
    open(MineSettingNoticePage::kRoute);
    ASSERT_TRUE(waitFor([&] { return notice().pushState == std::max(c.flag, 0); }));
    testing_support::settle(20);
    EXPECT_EQ(switches(), c.shown);
    nav->pop();
    testing_support::settle(20);
  }
}

TEST_F(MineSettingPagesTest, TurningPushOffInThirtyOneLeavesFifteen) {
  syncPushFlag(31);
  open(MineSettingNoticePage::kRoute);
  ASSERT_TRUE(waitFor([&] { return notice().pushState == 31; }));
  const std::size_t before = sentTo(kMsSetPush);
  tap("noticePushOpen");
  EXPECT_TRUE(part<QCheckBox>("noticePushOpen")->isChecked()) << "not before the answer";
  ASSERT_TRUE(waitFor([&] { return notice().pushState == 15; }))
      << (zoneErrors.empty() ? "" : zoneErrors.back());
  const auto sent = rest().requestsTo(kMsSetPush);
  ASSERT_EQ(sent.size(), before + 1);
  const std::string query = sent.back().value("rawQuery", "");
  EXPECT_NE(query.find("index=16"), std::string::npos) << query;
  EXPECT_NE(query.find("status=0"), std::string::npos) << query;
  EXPECT_FALSE(part<QCheckBox>("noticePushOpen")->isChecked());
  EXPECT_EQ(platform::async::testing::wait(IMDbManager::instance().getPushState()), 15);
  // Refused: the toast, state and row unchanged.
  rest().route(kMsSetPush, {{"fail", 2}});
  tap("noticeSound");
  EXPECT_TRUE(toastShown("设置失败，请重试"));
  EXPECT_EQ(notice().pushState, 15);
  EXPECT_TRUE(part<QCheckBox>("noticeSound")->isChecked());
  EXPECT_EQ(platform::async::testing::wait(IMDbManager::instance().getPushState()), 15);
}

TEST_F(MineSettingPagesTest, TwoQuickSwitchesEachKeepTheirBit) {
  syncPushFlag(0);
  open(MineSettingNoticePage::kRoute);
  ASSERT_TRUE(waitFor([&] { return notice().pushState == 0; }));
  testing_support::settle(20);
  // Both taps before either answer.
  tap("noticeOnline");
  tap("noticeShowDetail");
  ASSERT_TRUE(waitFor([&] { return notice().pushState == 3; }));
  EXPECT_EQ(switches(), (std::vector<bool>{true, false, false, false, true}));
  EXPECT_EQ(platform::async::testing::wait(IMDbManager::instance().getPushState()), 3);
}

TEST_F(MineSettingPagesTest, LogoutAsksFirstAndEndsOnTheLoginPage) {
  // A completed sign-in: the connection, then the synchronisation.
  loginDemo();
  bool synced = false;
  platform::async::spawn([&synced]() -> QCoro::Task<void> {
    co_await LoginCompleteManager::loginComplete();
    synced = true;
  });
  ASSERT_TRUE(advanceUntil([&] { return synced; }, 5000, 500));
  ASSERT_TRUE(LoginCompleteManager::loginCompleted());
  open(MineSettingPage::kRoute);
  click(part("settingLogout"));
  ASSERT_TRUE(waitFor([&] { return nav->currentWidget()->objectName() == "logoutDialog"; }));
  click(part("logoutCancel"));
  ASSERT_TRUE(waitFor([&] { return nav->currentWidget()->objectName() == "mineSettingPage"; }));
  drain();
  EXPECT_FALSE(home.calls.contains("showLoginPage"));
  click(part("settingLogout"));
  ASSERT_TRUE(waitFor([&] { return nav->currentWidget()->objectName() == "logoutDialog"; }));
  click(part("logoutOk"));
  ASSERT_TRUE(waitFor([&] { return home.calls.contains("showLoginPage"); }, 15000));
  EXPECT_TRUE(home.calls.contains("closeDB"));
  platform::async::testing::wait(IMDbManager::instance().initDB("demo"));  // for the teardown
}

}  // namespace
