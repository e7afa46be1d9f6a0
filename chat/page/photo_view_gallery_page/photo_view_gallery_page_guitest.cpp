// The photo gallery off-screen: the photo window's frame, the start from the
// arguments, paging and its buttons, rotation, zoom limits, saving to a chosen
// file, the QR entry only for a picture that holds a code, and a large picture
// decoded at the size it is shown.
#include "page/photo_view_gallery_page/gallery_photo_view.h"
#include "page/photo_view_gallery_page/photo_view_gallery_page.h"

#include "utils/toast_utils.h"

#include "platform/filedialogs/file_dialogs.h"
#include "platform/navigator/navigator.h"

#include "testing/qt_test_support.h"
#include "testing/widget_app.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <qrcodegen.hpp>

#include <cmath>
#include <memory>

namespace {

using testing_support::pumpUntil;

QImage pvgQrPicture(const std::string& text) {
  const auto code = qrcodegen::QrCode::encodeText(text.c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
  const int module = 8;
  QImage image((code.getSize() + 8) * module, (code.getSize() + 8) * module, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  for (int y = 0; y < code.getSize(); ++y)
    for (int x = 0; x < code.getSize(); ++x)
      if (code.getModule(x, y))
        p.fillRect((x + 4) * module, (y + 4) * module, module, module, Qt::black);
  return image;
}

class PhotoViewGalleryTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { testing_support::widgetApp(); }

 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // Toasts show on the root navigator.
    nav = std::make_unique<platform::navigator::Navigator>();
    nav->resize(300, 200);
    nav->show();
    platform::navigator::setRootNavigator(nav.get());
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
    for (int i = 0; i < 3; ++i) {
      QImage image(300, 200, QImage::Format_RGB32);
      image.fill(colours[i]);
      const QString path = dir.filePath(QStringLiteral("p%1.png").arg(i));
      ASSERT_TRUE(image.save(path));
      photos << path;
    }
    PhotoViewGalleryPage::setActionSheet(
        [this](QWidget*, const std::vector<std::pair<QString, QString>>& items,
               std::function<void(QString)> chosen) {
          sheetItems = items;
          sheetChoose = std::move(chosen);
        });
  }
  void TearDown() override {
    PhotoViewGalleryPage::setActionSheet({});
    platform::filedialogs::install({});
    page.reset();
    platform::navigator::setRootNavigator(nullptr);
    nav.reset();
    testing_support::settle(10);
  }

  void open(const QVariantMap& args) {
    gallery = PhotoViewGalleryPage::create();
    page.reset(gallery->build(args));
    page->resize(800, 575);
    page->show();
    testing_support::settle(10);
  }
  GalleryPhotoView* photo() const {
    return page->findChild<GalleryPhotoView*>(QStringLiteral("photoViewGalleryImage"));
  }
  QWidget* button(const char* name) const { return page->findChild<QWidget*>(name); }
  void tap(const char* name) {
    QWidget* b = button(name);
    ASSERT_NE(b, nullptr) << name;
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    testing_support::settle(5);
  }
  PhotoViewGalleryState state() const {
    return static_cast<platform::pages::View<PhotoViewGalleryState>*>(page.get())
        ->context()
        .state();
  }
  // The shown picture's centre pixel colour, as painted.
  QColor centreColour() {
    const QImage shot = photo()->grab().toImage();
    return shot.pixelColor(shot.width() / 2, shot.height() / 2);
  }

  std::unique_ptr<platform::navigator::Navigator> nav;
  QTemporaryDir dir;
  QStringList photos;
  std::shared_ptr<platform::pages::Page<PhotoViewGalleryState>> gallery;
  std::unique_ptr<QWidget> page;
  std::vector<std::pair<QString, QString>> sheetItems;
  std::function<void(QString)> sheetChoose;
};

TEST(PhotoViewGalleryFrame, WindowFramesForPictures) {
  testing_support::widgetApp();
  struct Case {
    double w, h;
    QRectF expected;
  };
  const QRectF work(0, 25, 1440, 875);
  const Case cases[] = {
      {300, 200, QRectF((1440 - 500) / 2.0, 25 + (875 - 275) / 2.0, 500, 275)},
      {3000, 2000, QRectF(0, 25, 1440, 875)},
      {0, 200, QRectF(220, 25 + 137.5, 1000, 600)},
      {800, 100, QRectF(320, 25 + (875 - 175) / 2.0, 800, 175)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PhotoViewGalleryPage::windowFrameForImage(work, c.w, c.h), c.expected)
        << c.w << "x" << c.h;
  EXPECT_EQ(PhotoViewGalleryPage::windowFrameForImage(std::nullopt, 300, 200), QRectF(0, 0, 0, 0));
  // The photo window's initial data carries the frame as doubles.
  const QVariantMap data = photoWindowInitData("conv@zorvi.local", "/tmp/a.png", 300, 200);
  EXPECT_EQ(data.value("class").toString(), "PhotoViewWindow");
  for (const char* key :
       {"newWindowOriginX", "newWindowOriginY", "newWindowWidth", "newWindowHeight"})
    EXPECT_EQ(data.value(key).typeId(), QMetaType::Double) << key;
  EXPECT_EQ(data.value("newWindowWidth").toDouble(), 500);
  EXPECT_EQ(data.value("photoList").toList(), QVariantList{"/tmp/a.png"});
}

TEST(PhotoViewGalleryStart, ArgumentsAsTable) {
  struct Case {
    const char* name;
    QVariantMap args;
    int index;
    bool controller;
    QString click;
  };
  const QVariantList three{"a", "b", "c"};
  const Case cases[] = {
      {"index", {{"photoList", three}, {"currentIndex", 2}}, 2, true, ""},
      {"click in list", {{"photoList", three}, {"clickImgPath", "b"}}, 1, true, "b"},
      {"click not in list", {{"photoList", three}, {"clickImgPath", "z"}}, -1, false, "z"},
      {"index wins",
       {{"photoList", three}, {"currentIndex", 0}, {"clickImgPath", "c"}},
       0,
       true,
       ""},
      {"empty list", {{"clickImgPath", "c"}}, -1, false, ""},
      {"nothing", {}, -1, false, ""},
  };
  for (const Case& c : cases) {
    const PhotoViewGalleryState s = PhotoViewGalleryPage::initState(c.args);
    EXPECT_EQ(s.currentIndex, c.index) << c.name;
    EXPECT_EQ(bool(s.pageController), c.controller) << c.name;
    EXPECT_EQ(s.clickImgPath, c.click) << c.name;
  }
  const auto placeholder = PhotoViewGalleryPage::initState(
      {{"gallery_placeholder_width", 120.0}, {"gallery_placeholder_height", 80.0}});
  EXPECT_EQ(placeholder.placeholderSize, QSizeF(120, 80));
  EXPECT_FALSE(PhotoViewGalleryPage::initState({{"gallery_placeholder_width", 120.0}})
                   .placeholderSize.has_value());
}

TEST_F(PhotoViewGalleryTest, PagingFromTheLastPictureAndRotationReset) {
  open({{"photoList", QVariantList{photos[0], photos[1], photos[2]}}, {"currentIndex", 2}});
  ASSERT_TRUE(pumpUntil([&] { return photo()->hasImage(); }));
  EXPECT_EQ(centreColour(), QColor(Qt::blue));
  EXPECT_TRUE(button("photoNext")->property("dimmed").toBool());
  EXPECT_FALSE(button("photoPrevious")->property("dimmed").toBool());
  tap("photoNext");
  EXPECT_EQ(state().currentIndex, 2);

  // Four quarter turns to the left bring the picture upright again.
  const auto controller = state().photoViewController;
  const double turns[] = {M_PI / 2, M_PI, 3 * M_PI / 2, 0};
  for (double expected : turns) {
    tap("photoRotate");
    EXPECT_NEAR(controller->rotation, expected, 1e-9);
  }
  tap("photoRotate");
  tap("photoZoomIn");
  EXPECT_NEAR(*controller->scale, 1.2, 1e-9);
  tap("photoPrevious");
  EXPECT_EQ(state().currentIndex, 1);
  EXPECT_EQ(state().pageController->page, 1);
  EXPECT_EQ(*state().rotateTurns, 0);
  EXPECT_EQ(controller->rotation, 0);
  EXPECT_FALSE(controller->scale.has_value());
  ASSERT_TRUE(pumpUntil([&] { return photo()->hasImage(); }));
  EXPECT_EQ(centreColour(), QColor(Qt::green));
  EXPECT_FALSE(button("photoNext")->property("dimmed").toBool());
}

TEST_F(PhotoViewGalleryTest, AClickedPictureOutsideTheListShowsTheFirst) {
  open({{"photoList", QVariantList{photos[0], photos[1]}}, {"clickImgPath", "/elsewhere.png"}});
  ASSERT_TRUE(pumpUntil([&] { return photo()->hasImage(); }));
  EXPECT_EQ(state().currentIndex, -1);
  EXPECT_EQ(photo()->source(), photos[0]);
  EXPECT_EQ(centreColour(), QColor(Qt::red));
  // A swipe to the left shows the next picture.
  QTest::mousePress(photo(), Qt::LeftButton, {}, QPoint(500, 200));
  QTest::mouseRelease(photo(), Qt::LeftButton, {}, QPoint(300, 210));
  testing_support::settle(5);
  EXPECT_EQ(state().currentIndex, 1);
}

TEST_F(PhotoViewGalleryTest, ZoomStaysInsideThePagesLimits) {
  open({{"photoList", QVariantList{photos[0]}}, {"currentIndex", 0}});
  ASSERT_TRUE(pumpUntil([&] { return photo()->hasImage(); }));
  const auto controller = state().photoViewController;
  for (int i = 0; i < 40; ++i)
    tap("photoZoomIn");
  EXPECT_NEAR(*controller->scale, photo()->coveredScale() * 4, 1e-9);
  EXPECT_EQ(state().scaleStateController->value, PhotoScaleState::zoomedIn);
  for (int i = 0; i < 80; ++i)
    tap("photoZoomOut");
  EXPECT_NEAR(*controller->scale, photo()->containedScale() * 0.2, 1e-9);
  EXPECT_EQ(state().scaleStateController->value, PhotoScaleState::zoomedOut);
}

TEST_F(PhotoViewGalleryTest, SaveWritesTheBytesToTheChosenPath) {
  open({{"photoList", QVariantList{photos[1], dir.filePath("gone.png")}}, {"currentIndex", 0}});
  const QString target = dir.filePath("Volumes/elsewhere/saved.png");
  QDir().mkpath(QFileInfo(target).absolutePath());
  QString proposed;
  QString chooserAnswer = target;
  platform::filedialogs::Chooser chooser;
  chooser.saveFile = [&](QWidget*, const QString& prompt, const QString& name) {
    EXPECT_EQ(prompt, "请选择文件保存路径");
    proposed = name;
    return chooserAnswer;
  };
  platform::filedialogs::install(chooser);
  tap("photoSave");
  ASSERT_TRUE(pumpUntil([&] { return QFile::exists(target); }));
  EXPECT_EQ(proposed, "p1.png");
  QFile a(photos[1]), b(target);
  ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
  EXPECT_EQ(a.readAll(), b.readAll());

  // A cancelled dialog writes nothing; a missing file says so.
  chooserAnswer.clear();
  const auto before = QDir(dir.path()).entryList(QDir::Files).size();
  tap("photoSave");
  testing_support::settle(20);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), before);
  tap("photoNext");
  tap("photoSave");
  ASSERT_TRUE(pumpUntil([] {
    for (QWidget* t : ToastUtils::visibleToasts())
      if (ToastUtils::textOf(t) == "图片保存相册失败")
        return true;
    return false;
  }));
}

TEST_F(PhotoViewGalleryTest, TheQrEntryOnlyForAPictureWithACode) {
  const QString coded = dir.filePath("code.png");
  ASSERT_TRUE(pvgQrPicture("gallery test code").save(coded));
  open({{"photoList", QVariantList{photos[0], coded}}, {"currentIndex", 0}});
  ASSERT_TRUE(pumpUntil([&] { return photo()->hasImage(); }));
  QTest::mouseClick(photo(), Qt::RightButton, {}, photo()->rect().center());
  ASSERT_TRUE(pumpUntil([&] { return !sheetItems.empty(); }));
  ASSERT_EQ(sheetItems.size(), 1u);
  EXPECT_EQ(sheetItems[0].first, "save_image");
  EXPECT_EQ(state().hasQRCode.at(photos[0]), false);

  sheetItems.clear();
  tap("photoNext");
  ASSERT_TRUE(pumpUntil([&] { return photo()->hasImage(); }));
  QTest::mouseClick(photo(), Qt::RightButton, {}, photo()->rect().center());
  ASSERT_TRUE(pumpUntil([&] { return !sheetItems.empty(); }));
  ASSERT_EQ(sheetItems.size(), 2u);
  EXPECT_EQ(sheetItems[0].first, "qr_code");
  EXPECT_EQ(sheetItems[1].first, "save_image");
  EXPECT_TRUE(state().hasQRCode.at(coded));
  // The entry recognises the code again and shows its text.
  sheetChoose("qr_code");
  ASSERT_TRUE(pumpUntil([] {
    for (QWidget* t : ToastUtils::visibleToasts())
      if (ToastUtils::textOf(t) == "gallery test code")
        return true;
    return false;
  }));
}

TEST_F(PhotoViewGalleryTest, ALargePictureIsDecodedAtTheShownSize) {
  const QString large = dir.filePath("large.jpg");
  QImage image(4000, 3000, QImage::Format_RGB32);
  image.fill(QColor(30, 90, 160));
  ASSERT_TRUE(image.save(large, "JPG", 90));
  open({{"photoList", QVariantList{large}}, {"currentIndex", 0}});
  ASSERT_TRUE(pumpUntil([&] { return photo()->hasImage(); }));
  EXPECT_EQ(photo()->naturalSize(), QSize(4000, 3000));
  const double dpr = photo()->devicePixelRatioF();
  EXPECT_LE(photo()->decodedSize().width(), int(std::ceil(photo()->width() * dpr)) + 1);
  EXPECT_LE(photo()->decodedSize().height(), int(std::ceil(photo()->height() * dpr)) + 1);
  // Zooming in asks for a sharper decode, never above the file's own size.
  for (int i = 0; i < 6; ++i)
    tap("photoZoomIn");
  ASSERT_TRUE(pumpUntil([&] { return photo()->decodedSize().width() > 1000; }));
  EXPECT_LE(photo()->decodedSize().width(), 4000);
}

}  // namespace

namespace {

TEST_F(PhotoViewGalleryTest, PushedAsARouteItClosesItself) {
  platform::async::spawn(nav->push(new QWidget()));
  gallery = PhotoViewGalleryPage::create();
  QWidget* routed = gallery->build({{"photoList", QVariantList{photos[0]}}, {"currentIndex", 0}});
  platform::async::spawn(nav->push(routed));
  testing_support::settle(10);
  ASSERT_EQ(nav->depth(), 2);
  auto* close = routed->findChild<QWidget*>("photoClose");
  ASSERT_NE(close, nullptr);
  ASSERT_TRUE(close->isVisible());
  QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
  EXPECT_TRUE(pumpUntil([&] { return nav->depth() == 1; }));
  // In a window of its own there is nothing to close it into.
  open({{"photoList", QVariantList{photos[0]}}, {"currentIndex", 0}});
  EXPECT_FALSE(page->findChild<QWidget*>("photoClose")->isVisible());
}

}  // namespace
