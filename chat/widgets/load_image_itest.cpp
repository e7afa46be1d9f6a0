// The disk cache of network images against the local HTTPS peer (test CA).
#include "widgets/load_image.h"

#include "peers/chat_rest/rest_peer.h"
#include "testing/qt_test_support.h"
#include "testing/rest_calls_fixture.h"
#include "tools/dio_manager.h"
#include "tools/net_settings.h"

#include "peers/harness/temp_dir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <filesystem>
#include "suite_test_path.h"

using namespace testing_support;

namespace {

class ImageCache : public RestCallsTest {
 protected:
  void SetUp() override {
    RestCallsTest::SetUp();
    DioManager::instance().closeDio();
    std::filesystem::create_directories(peer_->filesDir() + "/download");
  }
  // Puts a fixture into the peer's download folder under `name`.
  QString serve(const QString& fixture, const QString& name) {
    const QString target = QString::fromStdString(peer_->filesDir()) + "/download/" + name;
    QFile::remove(target);
    EXPECT_TRUE(
        QFile::copy(QString(SUITE_SOURCE_DIR) + "/chat/widgets/testdata/" + fixture, target));
    return QString::fromStdString(peer_->base()) + "/files/" + name;
  }
  int requestsFor(const QString& name) const {
    int n = 0;
    for (const auto& r : peer_->requests())
      if (QString::fromStdString(r.value("path", "")).endsWith(name))
        ++n;
    return n;
  }

  peers::TempDir dir{"image-cache"};
};

TEST_F(ImageCache, AMissDownloadsOnceAndEveryLaterAskIsAHit) {
  DiskImageCache cache(QString::fromStdString(dir.file("images")));
  const QString url = serve("two_halves.webp", "pic.png_r_300x300_.webp");
  EXPECT_EQ(cache.cachedFile(url), std::nullopt);

  // Two views ask at once: one download.
  QString a, b;
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  auto first = [&]() -> QCoro::Task<void> {
    a = co_await cache.getFile(
        url, [&](std::int64_t r, std::int64_t t) { progress.emplace_back(r, t); });
  };
  auto second = [&]() -> QCoro::Task<void> { b = co_await cache.getFile(url, {}); };
  auto ta = first();
  auto tb = second();
  ASSERT_TRUE(pumpUntil([&] { return !a.isEmpty() && !b.isEmpty(); }));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, cache.pathFor(url));
  EXPECT_EQ(cache.downloads(), 1);
  EXPECT_EQ(requestsFor("pic.png_r_300x300_.webp"), 1);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().first, QFileInfo(a).size());

  // The file is the webp as served, and it decodes through Qt's plug-in.
  const QImage img = ImageUtils::loadFile(a);
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.size(), QSize(12, 8));
  EXPECT_EQ(img.pixelColor(1, 1), QColor("#3366CC"));
  EXPECT_EQ(img.pixelColor(10, 6), QColor("#FFCC00"));

  // A hit does not touch the network.
  QString c;
  auto third = [&]() -> QCoro::Task<void> { c = co_await cache.getFile(url, {}); };
  auto tc = third();
  ASSERT_TRUE(pumpUntil([&] { return !c.isEmpty(); }));
  EXPECT_EQ(cache.downloads(), 1);
  EXPECT_EQ(requestsFor("pic.png_r_300x300_.webp"), 1);
  // The key is the whole address: another address is another entry.
  EXPECT_NE(cache.pathFor(url), cache.pathFor(url + "?v=2"));
}

TEST_F(ImageCache, AFailedDownloadLeavesNoEntryIsHeldAWhileAndIsTriedAgain) {
  DiskImageCache cache(QString::fromStdString(dir.file("images")));
  const QString url = QString::fromStdString(peer_->base()) + "/files/absent.png";
  bool done = false;
  QString got = "unset";
  auto ask = [&]() -> QCoro::Task<void> {
    got = co_await cache.getFile(url, {});
    done = true;
  };
  auto t1 = ask();
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  EXPECT_TRUE(got.isEmpty());
  EXPECT_EQ(cache.cachedFile(url), std::nullopt);
  EXPECT_FALSE(QFileInfo::exists(cache.pathFor(url)));

  // The rows of a list that show the one missing picture, one after the other: no
  // further request while the failure is held, though the server has it by now.
  serve("red48.png", "absent.png");
  for (int row = 0; row < 31; ++row) {
    done = false;
    got = "unset";
    auto again = ask();
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_TRUE(got.isEmpty()) << row;
  }
  EXPECT_EQ(cache.downloads(), 1);
  EXPECT_EQ(requestsFor("absent.png"), 1);

  // Once the hold is over, the next ask downloads it.
  clock_.advance(DiskImageCache::kFailureHoldMs);
  done = false;
  auto t2 = ask();
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  EXPECT_EQ(got, cache.pathFor(url));
  EXPECT_EQ(cache.downloads(), 2);
  EXPECT_EQ(ImageUtils::loadFile(got).size(), QSize(48, 48));
}

}  // namespace
