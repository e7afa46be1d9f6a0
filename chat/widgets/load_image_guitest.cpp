#include "widgets/load_image.h"
#include "widgets/water_mark_widget.h"

#include "manager/global_store.h"
#include "testing/widget_app.h"
#include "tools/one_shot.h"

#include "peers/harness/temp_dir.h"
#include "platform/pages/action.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>
#include "suite_test_path.h"

namespace {

QString fixture(const char* name) {
  return QString(SUITE_SOURCE_DIR) + "/chat/widgets/testdata/" + name;
}

// A network cache the test answers by hand: progress, then a file or a failure.
class HandCache : public ImageCacheManager {
 public:
  // A cache that goes ends every download still under way ("cannot be had"),
  // as the disk cache's downloads always end: a view's load never stays
  // suspended for good.
  ~HandCache() override {
    for (auto& [url, done] : waiting)
      done.set(QString());
  }
  std::optional<QString> cachedFile(const QString& url) const override {
    auto it = files.find(url);
    return it == files.end() ? std::nullopt : std::optional<QString>(it->second);
  }
  QCoro::Task<QString> getFile(QString url, Progress progress) override {
    asked << url;
    progressOf[url] = std::move(progress);
    OneShot<QString> done;
    waiting[url] = done;
    co_return co_await done;
  }
  std::map<QString, QString> files;
  std::map<QString, OneShot<QString>> waiting;
  std::map<QString, Progress> progressOf;
  QStringList asked;
};

// Options with the fields a case names; the rest at their defaults.
template <typename O, typename F>
O make(F&& set) {
  O o;
  set(o);
  return o;
}
using ImgO = LoadImage::Options;
using AssetO = LoadAssetImage::Options;

class Images : public ::testing::Test {
 protected:
  void SetUp() override {
    GlobalStore::reset();
    ImageSettings::setImageServerHost("img.example.com");
  }
  void TearDown() override { GlobalStore::reset(); }
  void setWindowShown(bool shown) {
    GlobalStore::dispatch(platform::pages::makeAction(GlobalAction::updateWindowShow, shown));
  }
  void pump() {
    for (int i = 0; i < 5; ++i)
      QApplication::processEvents();
  }
  // The process's one application object (a second one beside it breaks
  // the widget globals that Qt keeps in the first).
  QApplication& app = testing_support::widgetApp();
  peers::TempDir dir{"images"};
};

TEST_F(Images, NamesAndEmptyAddressesShowAssetsAndHiddenWindowsShowNothing) {
  LoadImage none(make<ImgO>([&](ImgO& o) {
    o.url = "";
    o.width = 40;
    o.height = 40;
    o.defaultImage = "default_photo";
  }));
  EXPECT_EQ(none.shown(), LoadImage::Shown::defaultImage);
  EXPECT_FALSE(none.currentImage().isNull());
  LoadImage null(make<ImgO>([&](ImgO& o) {
    o.url = "null";
    o.width = 40;
    o.height = 40;
    o.defaultImage = "singleHeaderDefault";
  }));
  EXPECT_EQ(null.shown(), LoadImage::Shown::defaultImage);
  LoadImage named(make<ImgO>([&](ImgO& o) {
    o.url = "link_default";
    o.width = 40;
    o.height = 40;
    o.defaultImage = "none";
  }));
  EXPECT_EQ(named.shown(), LoadImage::Shown::asset);
  auto* asset = named.findChild<LoadAssetImage*>();
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->shownSource(), "assets/images/link_default.png");
  EXPECT_EQ(named.size(), QSize(40, 40));

  setWindowShown(false);
  EXPECT_EQ(named.shown(), LoadImage::Shown::empty);
  EXPECT_TRUE(named.currentImage().isNull());
  EXPECT_EQ(named.size(), QSize(40, 40)) << "an empty box of its size";
  LoadImage whileHidden(make<ImgO>([&](ImgO& o) {
    o.url = "link_default";
    o.width = 20;
    o.height = 20;
  }));
  EXPECT_EQ(whileHidden.shown(), LoadImage::Shown::empty);
  setWindowShown(true);
  EXPECT_EQ(named.shown(), LoadImage::Shown::asset);
  EXPECT_EQ(whileHidden.shown(), LoadImage::Shown::asset);
  EXPECT_FALSE(named.currentImage().isNull());
}

// A search for the image widgets among a page's children finds only them: without
// meta-objects of their own, the search took any widget for one and read it as one.
TEST_F(Images, ASearchAmongChildrenFindsOnlyTheImageWidgets) {
  QWidget page;
  auto* other = new QWidget(&page);
  other->setObjectName("notAnImage");
  EXPECT_EQ(page.findChild<LoadImage*>(), nullptr);
  EXPECT_EQ(page.findChild<LoadAssetImage*>(), nullptr);
  auto* image = new LoadImage(make<ImgO>([&](ImgO& o) {
                                o.url = "link_default";
                                o.width = 20;
                                o.height = 20;
                              }),
                              &page);
  EXPECT_EQ(page.findChildren<LoadImage*>(), QList<LoadImage*>{image});
  EXPECT_EQ(qobject_cast<LoadImage*>(other), nullptr);
  const QList<LoadAssetImage*> assets = page.findChildren<LoadAssetImage*>();
  ASSERT_EQ(assets.size(), 1);
  EXPECT_EQ(assets.front()->parentWidget(), image) << "the one the image widget shows";
}

TEST_F(Images, LocalFilesFallBackToTheAssetOfTheSameNameThenTheDefaultPhoto) {
  LoadAssetImage good(make<AssetO>([&](AssetO& o) {
    o.path = fixture("red48.png");
    o.width = 48;
    o.height = 48;
    o.isFile = true;
  }));
  EXPECT_EQ(good.shownSource(), fixture("red48.png"));
  EXPECT_EQ(good.image().pixelColor(24, 24), QColor(Qt::red));
  // "link_default" is no file here, but an asset of that name exists.
  LoadAssetImage byName(make<AssetO>([&](AssetO& o) {
    o.path = "link_default";
    o.width = 48;
    o.height = 48;
    o.isFile = true;
  }));
  EXPECT_EQ(byName.shownSource(), "assets/images/link_default.png");
  LoadAssetImage neither(make<AssetO>([&](AssetO& o) {
    o.path = dir.file("gone.png").c_str();
    o.width = 48;
    o.height = 48;
    o.isFile = true;
  }));
  EXPECT_EQ(neither.shownSource(), "assets/images/default_photo.png");
  EXPECT_FALSE(neither.image().isNull());
  // A file that is not an image at all.
  const QString junk = QString::fromStdString(dir.file("junk.png"));
  QFile f(junk);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not an image");
  f.close();
  LoadAssetImage broken(make<AssetO>([&](AssetO& o) {
    o.path = junk;
    o.width = 10;
    o.height = 10;
    o.isFile = true;
  }));
  EXPECT_EQ(broken.shownSource(), "assets/images/default_photo.png");
}

TEST_F(Images, RoundedCornersClipToTheRadiusOrTheWidth) {
  const QImage red(fixture("red48.png"));
  ASSERT_FALSE(red.isNull());
  auto alpha = [](const QImage& i, int x, int y) { return i.pixelColor(x, y).alpha(); };
  // No radius: the width, clamped to a circle on a 48 box.
  LoadAssetImage circle(make<AssetO>([&](AssetO& o) {
    o.path = fixture("red48.png");
    o.width = 48;
    o.height = 48;
    o.rounded = true;
    o.isFile = true;
  }));
  EXPECT_EQ(alpha(circle.image(), 0, 0), 0);
  EXPECT_EQ(alpha(circle.image(), 6, 6), 0) << "outside the circle";
  EXPECT_EQ(alpha(circle.image(), 24, 1), 255) << "top centre";
  EXPECT_EQ(alpha(circle.image(), 24, 24), 255);
  LoadAssetImage corners(make<AssetO>([&](AssetO& o) {
    o.path = fixture("red48.png");
    o.width = 48;
    o.height = 48;
    o.rounded = true;
    o.isFile = true;
    o.radius = 5;
  }));
  EXPECT_EQ(alpha(corners.image(), 0, 0), 0);
  EXPECT_EQ(alpha(corners.image(), 6, 6), 255) << "inside 5-unit corners";
  EXPECT_EQ(alpha(corners.image(), 10, 0), 255);
  LoadAssetImage square(make<AssetO>([&](AssetO& o) {
    o.path = fixture("red48.png");
    o.width = 48;
    o.height = 48;
    o.isFile = true;
    o.radius = 5;
  }));
  EXPECT_EQ(alpha(square.image(), 0, 0), 255) << "not rounded";
  // Cover fit of a 12 x 8 webp into 24 x 24: it fills the box.
  const QImage webp = load_image::compose(ImageUtils::loadFile(fixture("two_halves.webp")),
                                          QSize(24, 24), BoxFit::cover, 0);
  EXPECT_EQ(webp.size(), QSize(24, 24));
  EXPECT_EQ(webp.pixelColor(2, 12), QColor("#3366CC"));
  EXPECT_EQ(webp.pixelColor(21, 12), QColor("#FFCC00"));
}

TEST_F(Images, NetworkImagesComeFromTheCacheOrShowTheDefaultWhileLoadingAndOnFailure) {
  HandCache cache;
  const QString url = "https://img.example.com/u/pic.png";
  const QString rewritten = url + "_r_300x300_.webp";
  cache.files[rewritten] = fixture("two_halves.webp");
  LoadImage hit(make<ImgO>([&](ImgO& o) {
    o.url = url;
    o.width = 300;
    o.height = 300;
    o.defaultImage = "default_photo";
    o.cacheManager = &cache;
  }));
  EXPECT_EQ(hit.requestedAddress(), rewritten);
  EXPECT_EQ(hit.shown(), LoadImage::Shown::network) << "a cache hit shows at once";
  EXPECT_TRUE(cache.asked.isEmpty());
  EXPECT_EQ(hit.currentImage().pixelColor(10, 150), QColor("#3366CC"));

  // A miss: the default image until the file comes, then the picture.
  LoadImage miss(make<ImgO>([&](ImgO& o) {
    o.url = "https://img.example.com/u/b.jpg";
    o.width = 60;
    o.height = 60;
    o.defaultImage = "singleHeaderDefault";
    o.rounded = true;
    o.cacheManager = &cache;
  }));
  EXPECT_EQ(miss.requestedAddress(), "https://img.example.com/u/b.jpg.webp");
  EXPECT_EQ(miss.shown(), LoadImage::Shown::defaultImage);
  ASSERT_EQ(cache.asked, QStringList{"https://img.example.com/u/b.jpg.webp"});
  cache.waiting.begin()->second.set(fixture("red48.png"));
  pump();
  EXPECT_EQ(miss.shown(), LoadImage::Shown::network);
  EXPECT_EQ(miss.currentImage().pixelColor(0, 0).alpha(), 0) << "rounded with the width";
  EXPECT_EQ(miss.currentImage().pixelColor(30, 30), QColor(Qt::red));

  // A failure: the default image.
  LoadImage fails(make<ImgO>([&](ImgO& o) {
    o.url = "https://other.org/c.jpg";
    o.width = 30;
    o.height = 30;
    o.defaultImage = "link_default";
    o.cacheManager = &cache;
  }));
  EXPECT_EQ(fails.requestedAddress(), "https://other.org/c.jpg") << "another host";
  cache.waiting["https://other.org/c.jpg"].set(QString());
  pump();
  EXPECT_EQ(fails.shown(), LoadImage::Shown::defaultImage);
  EXPECT_EQ(fails.findChild<LoadAssetImage*>()->shownSource(), "assets/images/link_default.png");
}

TEST_F(Images, TheProgressRingFollowsTheDownloadOrSpinsWithoutATotal) {
  HandCache cache;
  const QString url = "https://img.example.com/u/big.png";
  LoadImage view(make<ImgO>([&](ImgO& o) {
    o.url = url;
    o.width = 400;
    o.height = 300;
    o.defaultImage = "default_photo";
    o.showLoadingProgress = true;
    o.previewSize = QSizeF(40, 30);
    o.cacheManager = &cache;
  }));
  EXPECT_EQ(view.shown(), LoadImage::Shown::progress);
  EXPECT_EQ(view.previewRequested(), url + "_r_40x30_.webp");
  EXPECT_TRUE(cache.asked.contains(url + "_r_400x300_.webp"));
  EXPECT_TRUE(cache.asked.contains(url + "_r_40x30_.webp"));
  auto& progress = cache.progressOf[url + "_r_400x300_.webp"];
  ASSERT_TRUE(progress);
  progress(25, 100);
  EXPECT_EQ(view.progress(), 0.25);
  progress(50, -1);
  EXPECT_EQ(view.progress(), std::nullopt) << "unknown total: endless";
  progress(150, 100);
  EXPECT_EQ(view.progress(), std::nullopt) << "total below what came: endless";
  // The preview arrives under the ring.
  cache.waiting[url + "_r_40x30_.webp"].set(fixture("red48.png"));
  pump();
  EXPECT_NE(view.findChild<LoadAssetImage*>("progressPreview"), nullptr);
  cache.waiting[url + "_r_400x300_.webp"].set(fixture("two_halves.webp"));
  pump();
  EXPECT_EQ(view.shown(), LoadImage::Shown::network);
  // The same size as the preview: no preview at all.
  LoadImage same(make<ImgO>([&](ImgO& o) {
    o.url = url;
    o.width = 40;
    o.height = 30;
    o.showLoadingProgress = true;
    o.previewSize = QSizeF(40, 30);
    o.cacheManager = &cache;
  }));
  EXPECT_TRUE(same.previewRequested().isEmpty());
}

TEST_F(Images, WatermarkTilesFourRowsAndLetClicksThrough) {
  Watarmark mark(4, 4, "alice", TextStyle{});
  EXPECT_TRUE(mark.testAttribute(Qt::WA_TransparentForMouseEvents));
  const auto cells = Watarmark::cellCentres(QSizeF(400, 200), 2);
  ASSERT_EQ(cells.size(), 8u);
  EXPECT_EQ(cells[0], QPointF(100, 25));
  EXPECT_EQ(cells[1], QPointF(300, 25));
  EXPECT_EQ(cells[7], QPointF(300, 175));
  EXPECT_DOUBLE_EQ(Watarmark::kAngle * 8, -3.14159265358979323846);
}

}  // namespace
