// The small account pages offscreen: the QR card's parts and the code it
// shows, the about page's version-check dialog (digits only, the build asked
// for), the signed-in-on-computer page's conversation, and the my-files rows
// and their detail.
#include "page/mine_about_us_page/mine_about_us_page.h"

#include "manager/update_manager.h"
#include "page/account_common/account_pages_fixture.h"
#include "page/mine_myfile_page/mine_myfile_page.h"
#include "page/mine_qrcode_card_page/mine_qrcode_card_page.h"
#include "page/pc_logined_in_page/pc_logined_in_page.h"
#include "tools/vantle_device_info.h"
#include "utils/zxing_scanner/scan_image.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

constexpr const char* kSpVersion = "/package/newapi/nck/client/get_version.belmo";

// The update dialogs, recorded instead of shown.
class SpUpdateUi : public UpdateUi {
 public:
  void showNotice(const QString&, const QString&, bool, std::function<void()>) override {
    shown << "notice";
  }
  void showDownload(const UpdateDownloadState&, std::function<void()>) override {}
  void refreshDownload(const UpdateDownloadState&) override {}
  void showLatestOrFail(int kind) override { shown << QString("latest%1").arg(kind); }
  void closeTopDialog() override {}
  void toast(const QString&) override {}
  QStringList shown;
};

class AccountSmallPagesTest : public account_test::AccountPagesTest {
 protected:
  void SetUp() override {
    AccountPagesTest::SetUp();
    UpdateManager::setUi(&ui);
  }
  void TearDown() override {
    UpdateManager::setUi(nullptr);
    AccountPagesTest::TearDown();
  }
  SpUpdateUi ui;
};

TEST_F(AccountSmallPagesTest, TheQrCardShowsItsArgumentsAndTheCode) {
  open(MineQrcodeCardPage::kRoute,
       {{"headUrl", ""}, {"name", "Demo User"}, {"xmppId", "demo@zorvi.local"}});
  EXPECT_EQ(part<QLabel>("qrcodeName")->text(), "Demo User");
  QWidget* code = part("qrcodeImage");
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->property("text").toString(), "zorvi://user?id=demo@zorvi.local");
  // What the page paints reads back as that text.
  QImage shot(code->size(), QImage::Format_RGB32);
  shot.fill(Qt::white);
  code->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
  EXPECT_EQ(zxing_scanner::scanPictureNow(shot).value_or(QStringList()),
            QStringList{"zorvi://user?id=demo@zorvi.local"});
  // Missing arguments leave their fields empty.
  open(MineQrcodeCardPage::kRoute);
  EXPECT_TRUE(part<QLabel>("qrcodeName")->text().isEmpty());
}

TEST_F(AccountSmallPagesTest, TheAboutDialogTakesDigitsAndChecksThatBuild) {
  open(MineAboutUsPage::kRoute);
  EXPECT_TRUE(part<QLabel>("aboutBuildVersion")
                  ->text()
                  .endsWith(VantleDeviceInfo::instance().buildVersion));
  EXPECT_TRUE(
      part<QLabel>("aboutAppVersion")->text().endsWith(VantleDeviceInfo::instance().version));
  // A tap: the manual check with the running build.
  std::size_t before = sentTo(kSpVersion);
  click(part("aboutCheckUpdate"));
  ASSERT_TRUE(waitFor([&] { return sentTo(kSpVersion) == before + 1; }));
  EXPECT_NE(rest()
                .requestsTo(kSpVersion)
                .back()
                .value("rawQuery", "")
                .find("ver=" + VantleDeviceInfo::instance().buildVersion.toStdString()),
            std::string::npos);
  // A long press: the dialog.
  QWidget* row = part("aboutCheckUpdate");
  QTest::mousePress(row, Qt::LeftButton, {}, row->rect().center());
  clock.advance(600);
  QTest::mouseRelease(row, Qt::LeftButton, {}, row->rect().center());
  ASSERT_TRUE(waitFor([&] { return nav->currentWidget()->objectName() == "aboutVersionDialog"; }));
  auto* field = part<QLineEdit>("aboutVersionField");
  EXPECT_EQ(field->text(), VantleDeviceInfo::instance().buildVersion);
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClicks(field, "20a2b4-01x");
  EXPECT_EQ(field->text(), "202401");
  before = sentTo(kSpVersion);
  click(part("aboutDialogOk"));
  ASSERT_TRUE(waitFor([&] { return sentTo(kSpVersion) == before + 1; }));
  EXPECT_NE(rest().requestsTo(kSpVersion).back().value("rawQuery", "").find("ver=202401"),
            std::string::npos);
  EXPECT_EQ(nav->currentWidget()->objectName(), "mineAboutUsPage");
  // Opened again, the field holds the last number; emptied, "确定" only closes.
  QTest::mousePress(row, Qt::LeftButton, {}, row->rect().center());
  clock.advance(600);
  QTest::mouseRelease(row, Qt::LeftButton, {}, row->rect().center());
  ASSERT_TRUE(waitFor([&] { return nav->currentWidget()->objectName() == "aboutVersionDialog"; }));
  field = part<QLineEdit>("aboutVersionField");
  EXPECT_EQ(field->text(), "202401");
  field->clear();
  before = sentTo(kSpVersion);
  click(part("aboutDialogOk"));
  ASSERT_TRUE(waitFor([&] { return nav->currentWidget()->objectName() == "mineAboutUsPage"; }));
  drain();
  EXPECT_EQ(sentTo(kSpVersion), before);
}

TEST_F(AccountSmallPagesTest, TheSignedInPageOpensTheOwnDomainsFileTransfer) {
  attachStandIn("page/conversationPage");
  for (const char* user : {"demo", "someone.else"}) {
    SCOPED_TRACE(user);
    ZorviBaseInfo::_instance().userName = user;
    open(PcLoginedInPage::kRoute);
    EXPECT_NE(part<QLabel>("fileSharingPicture")->pixmap().isNull(), true);
    click(part("sendFileButton"));
    ASSERT_TRUE(waitFor([&] { return view<RouteStandIn>() != nullptr; }));
    const auto c = state<RouteStandIn>().args.value("conversation").value<Conversation>();
    EXPECT_EQ(c.id, "file-transfer@zorvi.local");
    EXPECT_EQ(c.realJid, "file-transfer@zorvi.local");
    EXPECT_EQ(c.chatType, std::optional<std::int64_t>(0));
    EXPECT_EQ(c.unreadCount, std::optional<std::int64_t>(0));
    nav->pop();
    nav->pop();
    testing_support::settle(20);
  }
}

TEST_F(AccountSmallPagesTest, MyFilesShowsTheSampleRowsAndTheDetail) {
  open(MineMyfilePage::kRoute);
  const auto rows = nav->currentWidget()->findChildren<QPushButton*>("myfileRow");
  ASSERT_EQ(rows.size(), 4);
  EXPECT_EQ(nav->currentWidget()->findChildren<QLabel*>("myfileDate").size(), 2);
  click(rows[2]);
  ASSERT_TRUE(
      waitFor([&] { return nav->currentWidget()->objectName() == "mineMyfileDetailPage"; }));
  EXPECT_EQ(part<QLabel>("detailName")->text(), "file_name.zip");
  EXPECT_EQ(part<QLabel>("detailSize")->text(), "33.21MB");
  click(part("detailOpenWith"));
  EXPECT_TRUE(toastShown("用其他应用打开"));
  EXPECT_NE(part("detailForward"), nullptr);
  EXPECT_NE(part("detailDownload"), nullptr);
}

}  // namespace
