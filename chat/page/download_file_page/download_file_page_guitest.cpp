// The file page on real files and the REST peer's file server: the local
// check as a table (matching digest in any case, none known, a wrong one, a
// "(n)" copy, the backup's record), a verified PDF previewed at once, a wrong
// digest downloading once and reopening without a download, a picture, a
// ".MOV" played as a video, and a failed download back at the button.
#include "page/download_file_page/download_file_page.h"

#include "provider/dialogue_provider.h"
#include "tools/file_util.h"
#include "utils/toast_utils.h"
#include "widgets/video_controller.h"
#include "widgets/video_stage.h"

#include "platform/navigator/navigator.h"
#include "platform/plaintext/testing/shown_text.h"

#include "testing/qt_test_support.h"
#include "testing/store_rest_fixture.h"
#include "testing/test_video.h"
#include "testing/widget_app.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfView>
#include <QPdfWriter>
#include <QStackedWidget>
#include <QTest>

namespace {

using testing_support::pumpUntil;

// Awaits a pushed route's result (a coroutine of its own: a lambda's
// captures would not outlive its first suspension).
QCoro::Task<void> dfpAwaitRoute(std::shared_ptr<QCoro::Task<QVariant>> route,
                                std::function<void(QVariant)> done) {
  QVariant result = co_await std::move(*route);
  done(std::move(result));
}

class DownloadFilePageTest : public store_test::StoreFileServerTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    StoreFileServerTest::SetUpTestSuite();
  }

 protected:
  void SetUp() override {
    StoreFileServerTest::SetUp();
    if (HasFatalFailure())
      return;
    nav_ = std::make_unique<platform::navigator::Navigator>();
    nav_->resize(480, 640);
    nav_->show();
    platform::navigator::setRootNavigator(nav_.get());
    // A first route under the pages: the only route cannot be popped.
    auto base = std::make_shared<QCoro::Task<QVariant>>(nav_->push(new QWidget));
    platform::async::spawn([base]() { return dfpAwaitRoute(base, [](QVariant) {}); });
    served_ = QString::fromStdString(peer_->filesDir()) + "/download";
  }
  void TearDown() override {
    while (nav_->canPop())
      nav_->pop();
    page_ = nullptr;
    platform::navigator::setRootNavigator(nullptr);
    nav_.reset();
    testing_support::settle(20);
    StoreFileServerTest::TearDown();
  }

  static QString pdf(const QString& path) {
    QPdfWriter w(path);
    QPainter p(&w);
    p.setFont(QFont("Sans", 40));
    p.drawText(QRect(0, 0, w.width(), w.height() / 4), Qt::AlignCenter, "zorvi");
    return path;
  }
  static QString picture(const QString& path) {
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(QColor(0x40, 0x80, 0xC0));
    EXPECT_TRUE(image.save(path));
    return path;
  }
  static QString md5(const QString& path) { return FileUtil::fileToMd5(path); }
  static void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  QVariantMap description(const QString& name, const QString& digest) const {
    return {{"FileName", name},
            {"FileSize", "12K"},
            {"HttpUrl", QString::fromStdString(peer_->base()) + "/files/" + name},
            {"FILEMD5", digest}};
  }
  std::shared_ptr<DialogueProvider> row(const QVariantMap& d, const QString& backup = {}) const {
    auto r = std::make_shared<DialogueProvider>();
    r->type = 5;
    r->msgid = "f1";
    const std::string text =
        QJsonDocument(QJsonObject::fromVariantMap(d)).toJson(QJsonDocument::Compact).toStdString();
    r->content = text;
    r->extendInfo = text;
    r->backupInfo = backup.toStdString();
    return r;
  }
  void open(const QVariantMap& d) { openArgs({{"msg", QVariant::fromValue(row(d))}}); }
  void openArgs(const QVariantMap& args) {
    while (nav_->canPop())
      nav_->pop();
    def_ = DownloadFilePage::create();
    page_ = def_->build(args);
    auto push = nav_->push(page_);
    auto t = std::make_shared<QCoro::Task<QVariant>>(std::move(push));
    platform::async::spawn([t]() { return dfpAwaitRoute(t, [](QVariant) {}); });
    testing_support::settle(10);
  }
  DownloadFileState state() const {
    return static_cast<platform::pages::View<DownloadFileState>*>(page_)->context().state();
  }
  QWidget* shown() const { return page_->findChild<QStackedWidget*>()->currentWidget(); }
  QWidget* child(const char* name) const { return page_->findChild<QWidget*>(name); }
  void tap(const char* name) {
    QWidget* w = child(name);
    ASSERT_NE(w, nullptr) << name;
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  }
  std::size_t requests(const QString& name) {
    return peer_->requestsTo("/files/" + name.toStdString()).size();
  }
  bool toastShown(const QString& text) {
    for (QWidget* t : ToastUtils::visibleToasts())
      if (ToastUtils::textOf(t) == text)
        return true;
    return false;
  }

  std::unique_ptr<platform::navigator::Navigator> nav_;
  std::shared_ptr<platform::pages::Page<DownloadFileState>> def_;
  QWidget* page_ = nullptr;
  QString served_;
};

TEST_F(DownloadFilePageTest, TheLocalCheckAsTable) {
  write(downloads_ + "/a.txt", "alpha");
  write(downloads_ + "/b.txt", "old");
  write(downloads_ + "/b(1).txt", "other");
  write(downloads_ + "/b(2).txt", "beta");
  write(downloads_ + "/kept.txt", "kept");
  const QString alpha = md5(downloads_ + "/a.txt");
  const QString beta = md5(downloads_ + "/b(2).txt");
  const QString keptBackup =
      QString(R"([{"type":10002,"data":{"filePath":"%1"}}])").arg(downloads_ + "/kept.txt");
  struct Case {
    QString name, digest, backup, expected;
  };
  const Case cases[] = {
      {"a.txt", alpha.toUpper(), "", downloads_ + "/a.txt"},
      {"a.txt", "", "", downloads_ + "/a.txt"},
      {"a.txt", beta, "", ""},
      {"b.txt", beta, "", downloads_ + "/b(2).txt"},
      {"missing.txt", "", "", ""},
      {"other.txt", md5(downloads_ + "/kept.txt"), keptBackup, downloads_ + "/kept.txt"},
      {"other.txt", "", R"([{"type":10002,"data":{"filePath":"/etc/passwd"}}])", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    const auto r = row(description(c.name, c.digest), c.backup);
    EXPECT_EQ(DownloadFilePage::verifiedLocalFile(description(c.name, c.digest), r.get()),
              c.expected)
        << c.name.toStdString() << " " << c.digest.toStdString();
  }
}

TEST_F(DownloadFilePageTest, TheArgumentsGiveTheDescription) {
  const QVariantMap d = description("x.pdf", "ab");
  const auto fromRow = DownloadFilePage::initState({{"msg", QVariant::fromValue(row(d))}});
  EXPECT_EQ(fromRow.contentMap.value("FileName").toString(), "x.pdf");
  const auto fromMap = DownloadFilePage::initState({{"msg", d}});
  ASSERT_TRUE(fromMap.msg);
  EXPECT_EQ(fromMap.msg->type.value_or(0), 5);
  EXPECT_EQ(fromMap.contentMap.value("HttpUrl").toString(), d.value("HttpUrl").toString());
  const auto fromSearch = DownloadFilePage::initState(
      {{"msg", QVariant::fromValue(row(d))}, {"searchExtendInfo", R"({"FileName":"s.txt"})"}});
  EXPECT_EQ(fromSearch.contentMap.value("FileName").toString(), "s.txt");
  EXPECT_EQ(fromSearch.msg->extendInfo.value_or(""), R"({"FileName":"s.txt"})");
  auto contentOnly = row(d);
  contentOnly->extendInfo = "";
  EXPECT_EQ(DownloadFilePage::initState({{"msg", QVariant::fromValue(contentOnly)}})
                .contentMap.value("FileName")
                .toString(),
            "x.pdf");
}

// A file's name comes with the message: the page shows it as the text it is.
TEST_F(DownloadFilePageTest, TheFileNameIsShownAsTheTextItIs) {
  namespace pt = platform::plaintext::testing;
  for (const QString& text : pt::markupTexts()) {
    SCOPED_TRACE(text.toStdString());
    open(description(text + ".txt", "ab"));
    ASSERT_TRUE(page_->isVisible());
    const pt::ShownText read = pt::shownText(page_, text);
    EXPECT_GE(read.labels, 1);
    EXPECT_TRUE(read.faults.isEmpty()) << read.faults.join(", ").toStdString();
  }
}

TEST_F(DownloadFilePageTest, AVerifiedPdfOpensInThePreview) {
  const QString path = pdf(downloads_ + "/doc.pdf");
  open(description("doc.pdf", md5(path).toUpper()));
  ASSERT_TRUE(pumpUntil([&] { return state().fileStatus; }));
  EXPECT_EQ(shown()->objectName(), "downloadFilePdf");
  EXPECT_EQ(state().fileType, ZV_FileType::Pdf);
  EXPECT_EQ(static_cast<QPdfView*>(shown())->document()->pageCount(), 1);
  EXPECT_EQ(requests("doc.pdf"), 0u);
}

TEST_F(DownloadFilePageTest, AWrongDigestDownloadsOnceAndReopeningDoesNot) {
  pdf(served_ + "/report.pdf");
  const QString digest = md5(served_ + "/report.pdf");
  write(downloads_ + "/report.pdf", "an older report");
  open(description("report.pdf", digest));
  testing_support::settle(20);
  EXPECT_FALSE(state().fileStatus);
  EXPECT_TRUE(child("downloadFileButton")->isVisible());
  EXPECT_EQ(shown()->findChild<QWidget*>("downloadFileName") != nullptr, true);
  tap("downloadFileButton");
  ASSERT_TRUE(pumpUntil([&] { return state().fileStatus; }));
  EXPECT_EQ(requests("report.pdf"), 1u);
  EXPECT_EQ(state().filePath, downloads_ + "/report(1).pdf");
  EXPECT_EQ(state().downloadProgress, -1);
  EXPECT_EQ(shown()->objectName(), "downloadFilePdf");

  open(description("report.pdf", digest));
  ASSERT_TRUE(pumpUntil([&] { return state().fileStatus; }));
  EXPECT_EQ(state().filePath, downloads_ + "/report(1).pdf");
  testing_support::settle(20);
  EXPECT_EQ(requests("report.pdf"), 1u);
  const QString shots = QString(SUITE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(shots);
  EXPECT_TRUE(nav_->grab().save(shots + "/download-file-pdf.png"));
}

TEST_F(DownloadFilePageTest, APictureAndAMovAreShown) {
  picture(served_ + "/photo.png");
  open(description("photo.png", md5(served_ + "/photo.png")));
  tap("downloadFileButton");
  ASSERT_TRUE(pumpUntil([&] { return state().fileStatus; }));
  EXPECT_EQ(shown()->objectName(), "downloadFileImage");
  EXPECT_EQ(static_cast<QLabel*>(shown())->pixmap().size(), QSize(320, 200));

  ASSERT_TRUE(testing_support::writeTestVideo((served_ + "/clip.MOV").toStdString()));
  open(description("clip.MOV", md5(served_ + "/clip.MOV")));
  tap("downloadFileButton");
  ASSERT_TRUE(pumpUntil([&] { return state().videoController != nullptr; }));
  EXPECT_EQ(state().fileType, ZV_FileType::Video);
  auto* stage = dynamic_cast<VideoStage*>(shown());
  ASSERT_NE(stage, nullptr);
  // It does not start by itself; a tap plays it.
  EXPECT_TRUE(stage->showsPlayMark());
  EXPECT_FALSE(state().videoController->value().isPlaying);
  QTest::mouseClick(stage, Qt::LeftButton, {}, stage->rect().center());
  ASSERT_TRUE(pumpUntil([&] { return state().videoController->value().isPlaying; }));
  EXPECT_FALSE(stage->showsPlayMark());
}

TEST_F(DownloadFilePageTest, AFailedDownloadGoesBackToTheButton) {
  open(description("absent.zip", "00"));
  tap("downloadFileButton");
  ASSERT_TRUE(pumpUntil([&] { return toastShown("下载失败"); }));
  EXPECT_EQ(requests("absent.zip"), 1u);
  EXPECT_FALSE(state().fileStatus);
  EXPECT_EQ(state().downloadProgress, -1);
  EXPECT_TRUE(child("downloadFileButton")->isVisible());
  EXPECT_FALSE(child("downloadFileProgress")->isVisible());
}

}  // namespace
