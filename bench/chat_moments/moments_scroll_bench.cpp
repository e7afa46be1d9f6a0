// The feed list scrolled from its top to its bottom, 40 logical pixels a frame,
// one figure a line:
//   pictures_frame_max_ms / pictures_frame_p99_ms   1,000 posts, every other one with
//                                                    two to six pictures (decoded before)
//   text_frame_max_ms / text_frame_p99_ms            the same over 1,000 text-only posts
//   detail_frame_max_ms / detail_frame_p99_ms        a post's detail with 1,000 comments,
//                                                    every fourth with two replies
// A frame is the scroll step and the synchronous repaint of the list. Run under
// Xvfb (xvfb-run -a bench_chat_moments) or offscreen.
#include "common/zorvi_nav_config.h"
#include "manager/im_database_manager.h"
#include "models/zorvi_base_info.h"
#include "page/moment_circle_detail_page/moment_circle_detail_view.h"
#include "page/moment_home_list_page/moment_home_list_page.h"
#include "page/moment_home_list_page/moment_list_component/moment_list_view.h"
#include "utils/preference_store.h"
#include "utils/storage_util.h"
#include "widgets/cell_image_cache.h"

#include "platform/async/test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QListView>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double mbPercentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

MomentPostsPtr mbPosts(bool pictures, const QStringList& files) {
  auto posts = std::make_shared<MomentPosts>();
  for (int i = 0; i < 1000; ++i) {
    MomentCircleNewPost p;
    p.uuid = "b" + std::to_string(i);
    p.owner = i % 2 ? "bob" : "carol";
    p.isAnonymous = 0;
    p.createTime = 1'700'000'000'000 - i * 60000LL;
    p.likeNum = i % 7;
    p.commentsNum = i % 9;
    MomentCircleNewPostContent c;
    c.content = "第" + std::to_string(i) + "条动态：今天的发布很顺利，大家辛苦了。" +
                std::string(i % 3 ? "" : "\n附上发布说明 https://zorvi.local/notes");
    if (pictures && i % 2 == 0) {
      c.type = 1;
      std::vector<MomentCircleNewPostContentImgList> imgs;
      for (int k = 0; k < 2 + i % 5; ++k) {
        MomentCircleNewPostContentImgList img;
        img.data = files[(i + k) % files.size()].toStdString();
        imgs.push_back(img);
      }
      c.imgList = imgs;
    }
    p.content = c;
    if (i % 4 == 0) {
      std::vector<MomentCommentEntity> comments(3);
      for (int k = 0; k < 3; ++k) {
        comments[k].commentUUID = "c" + std::to_string(i) + "-" + std::to_string(k);
        comments[k].content = "评论 " + std::to_string(k);
        comments[k].fromUser = "bob";
      }
      p.attachCommentList = comments;
    }
    posts->push_back(std::move(p));
  }
  return posts;
}

struct MbFigures {
  double max = 0, p99 = 0;
};

MomentCommentsPtr mbComments() {
  auto list = std::make_shared<MomentComments>();
  for (int i = 0; i < 1000; ++i) {
    MomentCommentEntity c;
    c.commentUUID = "d" + std::to_string(i);
    c.id = 1000 - i;
    c.postUUID = "b0";
    c.fromUser = i % 2 ? "bob" : "carol";
    c.content = "第" + std::to_string(i) + "条评论：说得对，" +
                std::string(i % 3 ? "我也这么觉得。" : "详见 https://zorvi.local/notes 的第二节。");
    c.likeNum = i % 5;
    if (i % 4 == 0) {
      std::vector<MomentCommentEntity> replies(2);
      for (int k = 0; k < 2; ++k) {
        replies[k].commentUUID = c.commentUUID.value() + "-" + std::to_string(k);
        replies[k].fromUser = "bob";
        replies[k].toUser = "carol";
        replies[k].content = "回复内容 " + std::to_string(k);
      }
      c.newChild = replies;
    }
    list->push_back(std::move(c));
  }
  return list;
}

MbFigures mbScroll(QListView* list) {
  QScrollBar* bar = list->verticalScrollBar();
  bar->setValue(0);
  QApplication::processEvents();
  std::vector<double> frames;
  QElapsedTimer t;
  for (int value = 0; value <= bar->maximum(); value += 40) {
    t.start();
    bar->setValue(value);
    list->viewport()->repaint();
    frames.push_back(double(t.nsecsElapsed()) / 1e6);
    QApplication::processEvents();
  }
  return {*std::max_element(frames.begin(), frames.end()), mbPercentile(frames, 0.99)};
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QTemporaryDir dir;
  qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
  StorageUtil::_ins().init(PreferenceStore::open(dir.filePath("prefs.json")));
  ZorviNavConfig::domain = QStringLiteral("d1");
  ZorviBaseInfo::_instance().userName = QStringLiteral("me");
  ZorviBaseInfo::_instance().domain = QStringLiteral("d1");
  platform::async::testing::wait(IMDbManager::instance().initDB(QStringLiteral("me")));
  // Pictures on disk, decoded at their cell size before the scroll.
  QStringList files;
  for (int i = 0; i < 12; ++i) {
    QImage img(1200, 900, QImage::Format_RGB32);
    img.fill(QColor::fromHsv(i * 30, 160, 220));
    const QString path = dir.filePath(QStringLiteral("p%1.jpg").arg(i));
    img.save(path, "JPEG", 85);
    files << path;
  }
  registerMomentHomeListPage();
  std::vector<MbFigures> results;
  for (bool pictures : {true, false}) {
    auto page = MomentHomeListPage::create();
    QWidget* w = page->build({});
    w->resize(700, 900);
    w->show();
    auto* v = w->findChild<MomentListView*>(QStringLiteral("momentList"));
    // The list's own start (the cache read, a refresh without a session) ends first.
    QElapsedTimer start;
    start.start();
    while (start.elapsed() < 5000 && !v->context().state().isNoDatas)
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    v->dispatch(MomentListActionCreator::updateCircleData(mbPosts(pictures, files)));
    QApplication::processEvents();
    // Warm: every card laid out and every picture decoded once.
    QScrollBar* bar = v->list()->verticalScrollBar();
    for (int value = 0; value <= bar->maximum(); value += 300) {
      bar->setValue(value);
      v->list()->viewport()->repaint();
      QApplication::processEvents();
    }
    QElapsedTimer wait;
    wait.start();
    int last = -1;
    while (wait.elapsed() < 20000 && CellImageCache::instance().decodes() != last) {
      last = CellImageCache::instance().decodes();
      for (int i = 0; i < 50; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
      }
    }
    for (int value = 0; value <= bar->maximum(); value += 300) {
      bar->setValue(value);
      v->list()->viewport()->repaint();
    }
    results.push_back(mbScroll(v->list()));
    delete w;
    QApplication::processEvents();
  }
  {
    // The detail view over the same session-less store: its own start ends at once.
    auto page = MomentCircleDetailPage::create();
    auto post = std::make_shared<MomentCircleNewPost>(mbPosts(false, files)->front());
    QWidget* w = page->build({{QStringLiteral("momentData"), QVariant::fromValue(post)}});
    w->resize(700, 900);
    w->show();
    auto* v = dynamic_cast<MomentCircleDetailView*>(w);
    for (int i = 0; i < 50; ++i)
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    v->dispatch(MomentCircleDetailActionCreator::updateNewComment(mbComments()));
    QApplication::processEvents();
    QScrollBar* bar = v->list()->verticalScrollBar();
    for (int value = 0; value <= bar->maximum(); value += 300) {
      bar->setValue(value);
      v->list()->viewport()->repaint();
      QApplication::processEvents();
    }
    results.push_back(mbScroll(v->list()));
    delete w;
    QApplication::processEvents();
  }
  std::printf("pictures_frame_max_ms %.2f\n", results[0].max);
  std::printf("pictures_frame_p99_ms %.2f\n", results[0].p99);
  std::printf("text_frame_max_ms %.2f\n", results[1].max);
  std::printf("text_frame_p99_ms %.2f\n", results[1].p99);
  std::printf("detail_frame_max_ms %.2f\n", results[2].max);
  std::printf("detail_frame_p99_ms %.2f\n", results[2].p99);
  platform::async::testing::wait(IMDbManager::instance().closeDB());
  return 0;
}
