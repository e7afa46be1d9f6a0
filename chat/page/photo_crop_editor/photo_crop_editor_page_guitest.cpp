// The crop page off-screen: the frame starts as the picture's largest square,
// stays square while a corner is dragged, moves inside the picture, zooms up
// to 8 times; save stores a square JPEG in the photo library and gives its
// path as the route's result; a rotation is applied after the clip.
#include "page/photo_crop_editor/photo_crop_editor_page.h"

#include "page/photo_crop_editor/crop_editor_view.h"
#include "utils/crop_editor_helper.h"
#include "utils/photo_library.h"

#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"

#include "testing/qt_test_support.h"
#include "testing/widget_app.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

namespace {

using testing_support::pumpUntil;

// Awaits a pushed route's result (a coroutine of its own: a lambda's
// captures would not outlive its first suspension).
QCoro::Task<void> pceAwaitRoute(std::shared_ptr<QCoro::Task<QVariant>> route,
                                std::function<void(QVariant)> done) {
  QVariant result = co_await std::move(*route);
  done(std::move(result));
}

class PhotoCropEditorTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { testing_support::widgetApp(); }

 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    PhotoLibrary::setFolderForTest(dir_.filePath("Pictures"));
    // A 400 x 200 picture: red left half, blue right half.
    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(Qt::red);
    for (int y = 0; y < 200; ++y)
      for (int x = 200; x < 400; ++x)
        image.setPixelColor(x, y, Qt::blue);
    path_ = dir_.filePath("pick.png");
    ASSERT_TRUE(image.save(path_));
    nav_ = std::make_unique<platform::navigator::Navigator>();
    nav_->resize(480, 420);
    nav_->show();
    platform::navigator::setRootNavigator(nav_.get());
    // A first route under the pages: the only route cannot be popped.
    auto base = std::make_shared<QCoro::Task<QVariant>>(nav_->push(new QWidget));
    platform::async::spawn([base]() { return pceAwaitRoute(base, [](QVariant) {}); });
  }
  void TearDown() override {
    PhotoLibrary::setFolderForTest(QString());
    platform::navigator::setRootNavigator(nullptr);
    nav_.reset();
    testing_support::settle(10);
  }
  CropEditorView* open() {
    def_ = PhotoCropEditorPage::create();
    page_ = def_->build({{"clickImgPath", path_}});
    auto push = nav_->push(page_);
    auto t = std::make_shared<QCoro::Task<QVariant>>(std::move(push));
    platform::async::spawn([this, t]() {
      return pceAwaitRoute(t, [this](QVariant r) {
        result_ = std::move(r);
        done_ = true;
      });
    });
    testing_support::settle(10);
    // No meta-object of its own: found by its name.
    return static_cast<CropEditorView*>(page_->findChild<QWidget*>("photoCropEditorView"));
  }
  void drag(CropEditorView* v, QPointF from, QPointF to) {
    QTest::mousePress(v, Qt::LeftButton, {}, from.toPoint());
    QMouseEvent move(QEvent::MouseMove, to, v->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(v, &move);
    QTest::mouseRelease(v, Qt::LeftButton, {}, to.toPoint());
  }

  QTemporaryDir dir_;
  QString path_;
  std::unique_ptr<platform::navigator::Navigator> nav_;
  std::shared_ptr<platform::pages::Page<PhotoCropEditorState>> def_;
  QWidget* page_ = nullptr;
  QVariant result_;
  bool done_ = false;
};

TEST_F(PhotoCropEditorTest, TheFrameStaysSquareAndSaveGivesASquarePicture) {
  CropEditorView* v = open();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->cropRect(), QRectF(100, 0, 200, 200));
  // The bottom-right corner dragged up and left: still square, the top-left fixed.
  drag(v, v->toView(QPointF(300, 200)), v->toView(QPointF(250, 120)));
  EXPECT_DOUBLE_EQ(v->cropRect().width(), v->cropRect().height());
  EXPECT_EQ(v->cropRect().topLeft(), QPointF(100, 0));
  EXPECT_NEAR(v->cropRect().width(), 150, 1.5);
  // Moved inside: kept inside the picture.
  drag(v, v->toView(QPointF(150, 60)), v->toView(QPointF(-500, 60)));
  EXPECT_EQ(v->cropRect().left(), 0);
  EXPECT_DOUBLE_EQ(v->cropRect().width(), v->cropRect().height());
  v->setZoom(20);
  EXPECT_EQ(v->zoom(), CropEditorView::kMaxZoom);
  v->setZoom(1);

  QTest::mouseClick(page_->findChild<QWidget*>("photoCropSave"), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return done_; }));
  const QString saved = result_.toString();
  ASSERT_FALSE(saved.isEmpty());
  EXPECT_TRUE(saved.startsWith(dir_.filePath("Pictures") + "/photo_crop_"));
  const QImage out(saved);
  ASSERT_FALSE(out.isNull());
  EXPECT_EQ(out.width(), out.height());
  EXPECT_NEAR(out.width(), 150, 2);
  // The left part of the picture: red.
  EXPECT_GT(out.pixelColor(out.width() / 2, out.height() / 2).red(), 200);
}

TEST(CropEditorHelper, ClipThenRotation) {
  QImage image(40, 20, QImage::Format_RGB32);
  image.fill(Qt::white);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x)
      image.setPixelColor(x, y, Qt::black);  // the top-left quarter
  QByteArray png;
  QBuffer b(&png);
  b.open(QIODevice::WriteOnly);
  image.save(&b, "PNG");
  CropEditorState s;
  s.rawImageData = png;
  s.imageSize = image.size();
  s.cropRect = QRect(0, 0, 20, 20);
  s.rotateAngle = 90;
  const auto bytes = cropImageDataWithNativeLibrary(s);
  ASSERT_TRUE(bytes);
  const QImage out = QImage::fromData(*bytes);
  ASSERT_EQ(out.size(), QSize(20, 20));
  // Black was the top half; turned a quarter clockwise it is the right half.
  EXPECT_LT(out.pixelColor(15, 10).lightness(), 60);
  EXPECT_GT(out.pixelColor(4, 10).lightness(), 200);

  s.cropRect = QRect(100, 100, 10, 10);
  EXPECT_FALSE(cropImageDataWithNativeLibrary(s));
  s.rawImageData = "not a picture";
  EXPECT_FALSE(cropImageDataWithNativeLibrary(s));
}

}  // namespace
