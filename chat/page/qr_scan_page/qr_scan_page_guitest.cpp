// The QR scan page fed a video of codes through its frame source: the first
// code is the route's result and the page closes once; later codes are
// ignored; a picked picture's code is acted on, one without a code says
// "识别失败"; the cut-out's size follows the window.
#include "page/qr_scan_page/qr_scan_page.h"

#include "utils/toast_utils.h"

#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"

#include "testing/qt_test_support.h"
#include "testing/test_video.h"
#include "testing/widget_app.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QMediaPlayer>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoSink>

#include <qrcodegen.hpp>

namespace {

using testing_support::pumpUntil;

// Awaits a pushed route's result (a coroutine of its own: a lambda's
// captures would not outlive its first suspension).
QCoro::Task<void> qspAwaitRoute(std::shared_ptr<QCoro::Task<QVariant>> route,
                                std::function<void(QVariant)> done) {
  QVariant result = co_await std::move(*route);
  done(std::move(result));
}

QImage qspTestCode(const std::string& text, int side) {
  const auto code = qrcodegen::QrCode::encodeText(text.c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
  QImage image(side, side, QImage::Format_RGB888);
  image.fill(Qt::white);
  QPainter p(&image);
  const double module = double(side) / (code.getSize() + 8);
  for (int y = 0; y < code.getSize(); ++y)
    for (int x = 0; x < code.getSize(); ++x)
      if (code.getModule(x, y))
        p.fillRect(QRectF((x + 4) * module, (y + 4) * module, module, module), Qt::black);
  return image;
}

// A video file played into the page's sink.
class QspVideoSource : public QrFrameSource {
 public:
  explicit QspVideoSource(QString path) : path_(std::move(path)) {}
  bool start(QVideoSink* sink) override {
    player_ = std::make_unique<QMediaPlayer>();
    player_->setVideoOutput(sink);
    player_->setSource(QUrl::fromLocalFile(path_));
    player_->play();
    return true;
  }
  void stop() override {
    if (player_)
      player_->stop();
  }
  bool toggleFlash() override { return false; }
  std::optional<bool> flashState() const override { return std::nullopt; }

 private:
  QString path_;
  std::unique_ptr<QMediaPlayer> player_;
};

class QrScanPageTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { testing_support::widgetApp(); }

 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    nav_ = std::make_unique<platform::navigator::Navigator>();
    nav_->resize(480, 480);
    nav_->show();
    platform::navigator::setRootNavigator(nav_.get());
    // A first route under the pages: the only route cannot be popped.
    auto base = std::make_shared<QCoro::Task<QVariant>>(nav_->push(new QWidget));
    platform::async::spawn([base]() { return qspAwaitRoute(base, [](QVariant) {}); });
  }
  void TearDown() override {
    QrScanPage::setFrameSourceFactory({});
    while (nav_->canPop())
      nav_->pop();
    platform::navigator::setRootNavigator(nullptr);
    nav_.reset();
    testing_support::settle(20);
  }
  // Two seconds of code A, then two of code B.
  QString twoCodes() {
    const QImage a = qspTestCode("first-code", 240);
    const QImage b = qspTestCode("second-code", 240);
    const QString path = dir_.filePath("codes.mp4");
    EXPECT_TRUE(testing_support::writeTestVideo(
        path.toStdString(), 240, 240, 4, 10, [&](int i) { return (i < 20 ? a : b).constBits(); }));
    return path;
  }
  void open() {
    def_ = QrScanPage::create();
    QWidget* page = def_->build({});
    auto push = nav_->push(page);
    auto t = std::make_shared<QCoro::Task<QVariant>>(std::move(push));
    platform::async::spawn([this, t]() {
      return qspAwaitRoute(t, [this](QVariant r) { results_.push_back(std::move(r)); });
    });
    page_ = page;
  }

  QTemporaryDir dir_;
  std::unique_ptr<platform::navigator::Navigator> nav_;
  std::shared_ptr<platform::pages::Page<QrScanState>> def_;
  QWidget* page_ = nullptr;
  std::vector<QVariant> results_;
};

TEST_F(QrScanPageTest, TheFirstCodeIsTheResultAndThePageClosesOnce) {
  const QString video = twoCodes();
  QrScanPage::setFrameSourceFactory([video] { return std::make_unique<QspVideoSource>(video); });
  open();
  ASSERT_TRUE(pumpUntil([&] { return !results_.empty(); }, 15000));
  testing_support::settle(300);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].toString(), "first-code");
  EXPECT_FALSE(nav_->canPop());
}

TEST_F(QrScanPageTest, LaterResultsAreIgnored) {
  QrScanPage::setFrameSourceFactory(
      [] { return std::make_unique<QspVideoSource>(QStringLiteral("/nowhere.mp4")); });
  open();
  testing_support::settle(20);
  auto* view = static_cast<platform::pages::View<QrScanState>*>(page_);
  view->dispatch(QrScanActionCreator::onResult("one"));
  view->dispatch(QrScanActionCreator::onResult("two"));
  ASSERT_TRUE(pumpUntil([&] { return !results_.empty(); }));
  testing_support::settle(50);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].toString(), "one");
}

TEST_F(QrScanPageTest, CancelGivesNoResult) {
  QrScanPage::setFrameSourceFactory(
      [] { return std::make_unique<QspVideoSource>(QStringLiteral("/nowhere.mp4")); });
  open();
  testing_support::settle(20);
  auto* cancel = page_->findChild<QWidget*>("qrScanCancel");
  ASSERT_NE(cancel, nullptr);
  QTest::mouseClick(cancel, Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return !results_.empty(); }));
  EXPECT_FALSE(results_[0].isValid());
}

TEST_F(QrScanPageTest, APickedPictureIsActedOn) {
  const QString code = dir_.filePath("code.png");
  ASSERT_TRUE(qspTestCode("plain words", 300).save(code));
  const QString blank = dir_.filePath("blank.png");
  QImage white(300, 300, QImage::Format_RGB32);
  white.fill(Qt::white);
  ASSERT_TRUE(white.save(blank));
  const auto toast = [] {
    const auto shown = ToastUtils::visibleToasts();
    return shown.empty() ? QString() : ToastUtils::textOf(shown.back());
  };
  platform::async::testing::wait(QrScanPage::actOnPicture(code));
  EXPECT_EQ(toast(), "plain words");
  platform::async::testing::wait(QrScanPage::actOnPicture(blank));
  EXPECT_EQ(toast(), "识别失败");
}

TEST(QrScanCutOut, TheCutOutFollowsTheWindow) {
  EXPECT_EQ(QrScanPage::cutOutSize(400, 400), 300);
  EXPECT_EQ(QrScanPage::cutOutSize(1200, 800), 300);
  EXPECT_EQ(QrScanPage::cutOutSize(399, 800), 200);
  EXPECT_EQ(QrScanPage::cutOutSize(800, 399), 200);
}

}  // namespace
