// The image editor off-screen: the reducer as a table (undo, colours and
// widths clamped, points only while a stroke runs), the stroke painter, and
// the page: strokes drawn with the brush are in the saved PNG, drags with the
// brush off add nothing, "recoderImage" false hands back a library picture,
// and a send stores the message, uploads to the REST peer and sends it with
// the address, while a failed upload marks it failed.
#include "page/image_editor_page/image_editor_page.h"

#include "models/conversation.h"
#include "page/image_editor_page/line_paint.h"
#include "page/media_page_support.h"
#include "tools/file_util.h"
#include "utils/photo_library.h"

#include "platform/navigator/navigator.h"

#include "testing/qt_test_support.h"
#include "testing/store_rest_fixture.h"
#include "testing/widget_app.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTest>

namespace {

using testing_support::pumpUntil;

// Awaits a pushed route's result (a coroutine of its own: a lambda's
// captures would not outlive its first suspension).
QCoro::Task<void> iepAwaitRoute(std::shared_ptr<QCoro::Task<QVariant>> route,
                                std::function<void(QVariant)> done) {
  QVariant result = co_await std::move(*route);
  done(std::move(result));
}

namespace IEA = ImageEditorAction;
using platform::pages::makeAction;

ImageEditorState iepApply(ImageEditorState s, const std::vector<platform::pages::Action>& as) {
  for (const auto& a : as)
    s = ImageEditorPage::reduce(s, a);
  return s;
}

TEST(ImageEditorReducer, TheActionsAsTable) {
  using C = ImageEditorActionCreator;
  const ImageEditorState start;
  EXPECT_EQ(start.paintColor, 0xFFFF5252u);
  EXPECT_EQ(start.lineWidth, 5.0);
  EXPECT_TRUE(iepApply(start, {C::revokeOpreation()}).lines.empty());
  const auto three = iepApply(start, {C::addOffset({{"downOffset", QPointF(1, 1)}}),
                                      C::addOffset({{"upDateOffset", QPointF(2, 2)}}),
                                      C::addOffset({{"downOffset", QPointF(3, 3)}}),
                                      C::addOffset({{"downOffset", QPointF(4, 4)}})});
  ASSERT_EQ(three.lines.size(), 3u);
  EXPECT_EQ(three.lines[0].size(), 2u);
  EXPECT_EQ(three.lines[0][1].offset, QPointF(2, 2));
  EXPECT_EQ(three.lines[0][1].color, 0xFFFF5252u);
  EXPECT_EQ(iepApply(three, {C::revokeOpreation()}).lines.size(), 2u);
  EXPECT_TRUE(iepApply(three, {C::cleanAllLine()}).lines.empty());
  // No payload, neither key, or a point with no stroke started: unchanged.
  EXPECT_EQ(iepApply(three, {makeAction(IEA::addOffset)}).lines, three.lines);
  EXPECT_EQ(iepApply(three, {C::addOffset({{"other", QPointF(1, 1)}})}).lines, three.lines);
  EXPECT_TRUE(iepApply(start, {C::addOffset({{"upDateOffset", QPointF(1, 1)}})}).lines.empty());
  const std::pair<int, QRgb> colours[] = {
      {9, 0xFFE040FB}, {-1, 0xFFFFFFFF}, {1, 0xFF000000}, {4, 0xFF69F0AE}};
  for (const auto& [index, colour] : colours)
    EXPECT_EQ(iepApply(start, {C::selectPaintColor(index)}).paintColor, colour) << index;
  const std::pair<int, double> widths[] = {{-3, 5.0}, {1, 8.0}, {2, 10.0}, {7, 10.0}};
  for (const auto& [index, width] : widths)
    EXPECT_EQ(iepApply(start, {C::selectStrokeWidth(index)}).lineWidth, width) << index;
  const auto reset = iepApply(three, {C::selectStrokeWidth(2), C::resetAll()});
  EXPECT_TRUE(reset.lines.empty());
  EXPECT_EQ(reset.lineWidth, 5.0);
  EXPECT_EQ(reset.paintColor, 0xFFFFFFFFu);
  EXPECT_TRUE(iepApply(start, {C::changeEditorState()}).isEditing);
  EXPECT_FALSE(iepApply(start, {C::changeEditorState(), C::changeEditorState()}).isEditing);
}

TEST(ImageEditorLinePaint, OnePointAndOutsidePointsDrawNothing) {
  const auto drawn = [](const std::vector<LinePaint::Stroke>& lines) {
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    LinePaint::paint(p, lines, QSizeF(40, 40));
    p.end();
    int painted = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x)
        painted += qAlpha(image.pixel(x, y)) > 0;
    return painted;
  };
  const QRgb red = 0xFFFF0000;
  EXPECT_EQ(drawn({{{red, QPointF(10, 10), 5}}}), 0);
  EXPECT_GT(drawn({{{red, QPointF(5, 20), 5}, {red, QPointF(35, 20), 5}}}), 100);
  // From a point outside the area no segment starts.
  EXPECT_EQ(drawn({{{red, QPointF(-5, 20), 5}, {red, QPointF(35, 20), 5}}}), 0);
  EXPECT_EQ(drawn({{{red, QPointF(45, 20), 5}, {red, QPointF(5, 20), 5}}}), 0);
}

class ImageEditorPageTest : public store_test::StoreFileServerTest {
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
    nav_->resize(400, 400);
    nav_->show();
    platform::navigator::setRootNavigator(nav_.get());
    // A first route under the pages: the only route cannot be popped.
    auto base = std::make_shared<QCoro::Task<QVariant>>(nav_->push(new QWidget));
    platform::async::spawn([base]() { return iepAwaitRoute(base, [](QVariant) {}); });
    QImage image(200, 200, QImage::Format_RGB32);
    image.fill(QColor(0x30, 0x30, 0x30));
    picture_ = dir_.filePath("pick.png");
    ASSERT_TRUE(image.save(picture_));
    PhotoLibrary::setFolderForTest(dir_.filePath("Pictures"));
    media_pages::setActionSheet(
        [this](QWidget*, const media_pages::SheetItems& items, std::function<void(QString)> c) {
          sheet_ = items;
          choose_ = std::move(c);
        });
  }
  void TearDown() override {
    media_pages::setActionSheet({});
    PhotoLibrary::setFolderForTest(QString());
    while (nav_->canPop())
      nav_->pop();
    platform::navigator::setRootNavigator(nullptr);
    nav_.reset();
    testing_support::settle(20);
    StoreFileServerTest::TearDown();
  }
  void open(QVariantMap args) {
    args.insert("imageFile", picture_);
    def_ = ImageEditorPage::create();
    page_ = def_->build(args);
    auto push = nav_->push(page_);
    auto t = std::make_shared<QCoro::Task<QVariant>>(std::move(push));
    platform::async::spawn([this, t]() {
      return iepAwaitRoute(t, [this](QVariant r) {
        result_ = std::move(r);
        closed_ = true;
      });
    });
    testing_support::settle(20);
  }
  ImageEditorState state() const {
    return static_cast<platform::pages::View<ImageEditorState>*>(page_)->context().state();
  }
  QWidget* child(const char* name) const { return page_->findChild<QWidget*>(name); }
  void tap(const char* name) {
    QWidget* w = child(name);
    ASSERT_NE(w, nullptr) << name;
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    testing_support::settle(5);
  }
  // A horizontal stroke across the middle of the box.
  void stroke() {
    QWidget* box = child("imageEditorBoundary");
    const int y = box->height() / 2;
    QTest::mousePress(box, Qt::LeftButton, {}, QPoint(10, y));
    for (int x = 20; x <= box->width() - 10; x += 10) {
      QMouseEvent move(QEvent::MouseMove, QPointF(x, y), box->mapToGlobal(QPointF(x, y)),
                       Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(box, &move);
    }
    QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(box->width() - 10, y));
    testing_support::settle(5);
  }

  std::unique_ptr<platform::navigator::Navigator> nav_;
  std::shared_ptr<platform::pages::Page<ImageEditorState>> def_;
  QWidget* page_ = nullptr;
  QString picture_;
  media_pages::SheetItems sheet_;
  std::function<void(QString)> choose_;
  QVariant result_;
  bool closed_ = false;
};

TEST_F(ImageEditorPageTest, StrokesAreInTheSavedPicture) {
  open({});
  EXPECT_EQ(state().aspectRatio, 1.0);
  stroke();  // the brush is off
  EXPECT_TRUE(state().lines.empty());
  tap("imageEditorBrush");
  EXPECT_TRUE(state().isEditing);
  EXPECT_TRUE(child("imageEditorColour0")->isVisible());
  stroke();
  ASSERT_EQ(state().lines.size(), 1u);
  EXPECT_GT(state().lines[0].size(), 10u);
  tap("imageEditorDone");
  ASSERT_EQ(sheet_.size(), 2u);
  EXPECT_EQ(sheet_[0].first, "sendToUser");
  EXPECT_EQ(sheet_[1].first, "saveImage");
  choose_("saveImage");
  ASSERT_TRUE(pumpUntil([&] { return closed_; }));
  const QStringList saved = QDir(FileUtil::getTempFilePath()).entryList({"*.png"}, QDir::Files);
  ASSERT_EQ(saved.size(), 1);
  const QImage out(FileUtil::getTempFilePath() + "/" + saved[0]);
  ASSERT_FALSE(out.isNull());
  EXPECT_EQ(out.width(), out.height());
  // Red (the first colour) along the middle, the picture's grey elsewhere.
  const QColor mid = out.pixelColor(out.width() / 2, out.height() / 2);
  EXPECT_GT(mid.red(), 200);
  EXPECT_LT(mid.green(), 120);
  const QColor top = out.pixelColor(out.width() / 2, out.height() / 5);
  EXPECT_EQ(top.red(), 0x30);
  const QString shots = QString(SUITE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(shots);
  out.save(shots + "/image-editor-saved.png");
}

TEST_F(ImageEditorPageTest, WithoutRecordingTheDoneButtonGivesALibraryPicture) {
  open({{"recoderImage", false}});
  tap("imageEditorBrush");
  stroke();
  tap("imageEditorDone");
  ASSERT_TRUE(pumpUntil([&] { return closed_; }));
  EXPECT_TRUE(sheet_.empty());
  const QString asset = result_.toString();
  EXPECT_TRUE(QFileInfo(asset).fileName().startsWith("zv_save_")) << asset.toStdString();
  EXPECT_FALSE(QImage(asset).isNull());
}

TEST_F(ImageEditorPageTest, SendUploadsAndSendsWithTheAddressAndAFailureMarksIt) {
  const Conversation bob("bob@d1", "", 0, "Bob", "", "bob@d1", 0, 0);
  open({});
  tap("imageEditorBrush");
  stroke();
  const QByteArray png = ImageEditorPage::renderBoundary(child("imageEditorBoundary"));
  const QString path = dir_.filePath("edited.png");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(png);
  }
  auto* view = static_cast<platform::pages::View<ImageEditorState>*>(page_);
  view->dispatch(ImageEditorActionCreator::sendEditorImageToConversation(
      {{"filePath", path},
       {"fileWidth", 400},
       {"fileHeight", 400},
       {"converstion", QVariant::fromValue(bob)}}));
  ASSERT_TRUE(pumpUntil([&] { return closed_; }));
  settle();
  const auto rows = query("select content, type, backup_info from IM_Message where xmppid = ?",
                          {std::string("bob@d1")});
  ASSERT_EQ(rows.size(), 1u);
  const std::string content = rows[0]["content"].get<std::string>();
  EXPECT_NE(content.find(peer_->base() + "/file/v2/download/"), std::string::npos) << content;
  EXPECT_NE(content.find("width=400"), std::string::npos);
  EXPECT_EQ(rows[0]["type"].get<std::int64_t>(), 3);
  const Json backup = Json::parse(rows[0]["backup_info"].get<std::string>());
  EXPECT_EQ(backup[0]["type"], 10002);
  EXPECT_EQ(backup[0]["data"]["localPath"], path.toStdString());
  const QStringList uploaded =
      QDir(QString::fromStdString(peer_->filesDir()) + "/upload").entryList(QDir::Files);
  ASSERT_EQ(uploaded.size(), 1);
  EXPECT_EQ(
      FileUtil::fileToMd5(QString::fromStdString(peer_->filesDir()) + "/upload/" + uploaded[0]),
      FileUtil::fileToMd5(path));

  // The upload refused: the editor stays, the stored message is failed.
  closed_ = false;
  open({});
  peer_->route("/file/v3/upload/img", {{"mode", "close"}});
  view = static_cast<platform::pages::View<ImageEditorState>*>(page_);
  const Conversation carol("carol@d1", "", 0, "Carol", "", "carol@d1", 0, 0);
  view->dispatch(ImageEditorActionCreator::sendEditorImageToConversation(
      {{"filePath", path},
       {"fileWidth", 400},
       {"fileHeight", 400},
       {"converstion", QVariant::fromValue(carol)}}));
  ASSERT_TRUE(pumpUntil([&] { return linesWith("上传图片异常 filePath:") >= 1; }));
  platform::sql::Rows failed;
  const auto readFailed = [&] {
    settle();
    const auto rows =
        query("select status, content from IM_Message where xmppid = ?", {std::string("carol@d1")});
    failed = rows;
    return failed.size() == 1 && failed[0]["status"].get<std::int64_t>() == 0;
  };
  ASSERT_TRUE(pumpUntil(readFailed)) << (failed.empty() ? "no row" : failed[0].dump());
  EXPECT_NE(failed[0]["content"].get<std::string>().find(path.toStdString()), std::string::npos);
  EXPECT_FALSE(closed_);
}

}  // namespace
