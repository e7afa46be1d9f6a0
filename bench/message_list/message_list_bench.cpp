// The message list, one figure a line (medians or percentiles of --runs runs):
//   first_screen_query_ms    the store's newest page of the 300,000-message group (reference)
//   open_first_paint_ms      from mounting the list on that group to its first painted rows
//   open_store_busy_ms       after that frame, until the store has ended the work the opening
//                            left to it (the read mark of the group, which nothing waits for):
//                            a query issued meanwhile, such as the next first screen, waits so long
//   scroll_frame_p50_ms / scroll_frame_p99_ms
//                            one fixed scroll step over 10,000 loaded rows of mixed bubbles
//                            (text, links, emoticons, pictures, mentions, cards, reminders,
//                            files, videos, code, recall lines): layout and paint of the frame
//   reference_frame_p50_ms / reference_frame_p99_ms
//                            the same scroll over one-line rows of Qt's standard delegate
// Options: --scale S (default 1), --runs N (default 5), --cache DIR.
#include "heavy_user.h"

#include "database/database_helper.h"
#include "manager/im_database_manager.h"
#include "models/conversation.h"
#include "module/message_list/message_list_component.h"
#include "module/message_list/message_list_view.h"
#include "utils/emotion/emotion_util.h"
#include "utils/log.h"

#include "platform/async/test_support.h"

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "suite_test_path.h"

namespace {

using MlbClock = std::chrono::steady_clock;

double mlbMs(MlbClock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double mlbPercentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

struct MlbPage {
  MessageListComponentState list;
  std::shared_ptr<Conversation> current;
};

class MlbPageView : public platform::pages::View<MlbPage> {
 public:
  void build() override {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(slot("messageList"));
  }
  void render(const MlbPage&) override {}
};

// Rounds of a store round trip: each lets work that the list started and nobody waits for
// (the read mark: a check, then an update) take its next step, so that it neither lands in
// the next figure nor runs into the closed store.
void mlbQuietStore() {
  for (int i = 0; i < 3; ++i) {
    auto db = platform::async::testing::wait(IMDbManager::instance().getDatabase());
    platform::async::testing::wait(db.rawQuery("select 1"));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
}

struct MlbOpened {
  double firstPaintMs = 0;
  double storeBusyMs = 0;
};

// Mounts the list on `group`, waits for its first rows, painted, then for the store to end
// what the opening left to it.
MlbOpened mlbOpen(const std::string& group) {
  auto conv = std::make_shared<Conversation>();
  conv->id = QString::fromStdString(group);
  conv->realJid = conv->id;
  conv->title = QStringLiteral("Big group");
  conv->chatType = 1;
  conv->unreadCount = 0;
  auto page = std::make_shared<platform::pages::Page<MlbPage>>();
  page->initState = [conv](const QVariantMap&) {
    MlbPage s;
    s.list.conversation = conv;
    s.current = conv;
    return s;
  };
  page->addSlot<MessageListComponentState>(
      "messageList", MessageListComponent::create(),
      {[](const MlbPage& p) {
         MessageListComponentState s = p.list;
         s.currentDesktopConversation = p.current;
         return s;
       },
       [](MlbPage& p, const MessageListComponentState& s) { p.list = s; }});
  page->view = platform::pages::viewOf<MlbPage, MlbPageView>();
  const auto t0 = MlbClock::now();
  QWidget* root = page->build();
  root->resize(760, 900);
  root->show();
  auto* view = root->findChild<MessageListView*>(QStringLiteral("messageListView"));
  while (view->model()->rowCount() == 0)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  view->list()->viewport()->grab();  // the first frame with rows
  MlbOpened took;
  const auto painted = MlbClock::now();
  took.firstPaintMs = mlbMs(painted - t0);
  mlbQuietStore();
  took.storeBusyMs = mlbMs(MlbClock::now() - painted);
  delete root;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return took;
}

TextPart mlbPart(const QString& type,
                 const QString& value,
                 std::vector<std::pair<QString, QString>> more = {}) {
  TextPart p(type, value);
  for (auto& [k, v] : more)
    p.set(k, v);
  return p;
}

// 10,000 rows of the mixed kinds a busy group holds.
DialogueRows mlbMixedRows(const QString& picture) {
  DialogueRows rows;
  const std::int64_t t0 = 1'765'000'000'000;
  const std::string backup =
      nlohmann::json::array(
          {{{"type", 10002},
            {"data",
             {{"localPaths",
               nlohmann::json{{picture.toStdString(), picture.toStdString()}}.dump()}}}}})
          .dump();
  for (int i = 0; i < 10000; ++i) {
    auto r = std::make_shared<DialogueProvider>();
    r->msgid = "row" + std::to_string(i);
    r->lastUpdateTime = t0 + std::int64_t(i) * 45000;
    r->direction = i % 3 == 0 ? 1 : 0;
    r->name = "Member " + std::to_string(i % 40);
    r->type = 1;
    TextParts parts;
    switch (i % 11) {
      case 0:
        parts = {mlbPart(
            "text", "A line of ordinary text about the release, number " + QString::number(i))};
        break;
      case 1:
        parts = {mlbPart("text", "Look at "),
                 mlbPart("url", "https://example.test/doc/" + QString::number(i)),
                 mlbPart("text", "when you can")};
        break;
      case 2:
        parts = {mlbPart("text", "Thanks "), mlbPart("emoticon", "[微笑]"),
                 mlbPart("emoticon", "[难过]"), mlbPart("text", " see you")};
        break;
      case 3:
        r->type = 3;
        r->direction = 1;
        r->backupInfo = backup;
        parts = {mlbPart("image", picture, {{"width", "600"}, {"height", "400"}})};
        break;
      case 4:
        parts = {mlbPart("text",
                         "@Member 7 could you review the second part of the plan "
                         "before Friday? It is longer than one line on purpose.")};
        break;
      case 5:
        r->type = 666;
        r->extendInfo = nlohmann::json{{"title", "Release notes " + std::to_string(i)},
                                       {"desc", "What changed\nand why"},
                                       {"linkurl", "https://example.test/notes"}}
                            .dump();
        break;
      case 6:
        r->type = 257;
        r->extendInfo = nlohmann::json{{"title", "Weekly sync"},
                                       {"url", "https://meet.example.test/j?"},
                                       {"keyValues", {{{"时间", "10:00"}}, {{"地点", "Room 3"}}}}}
                            .dump();
        break;
      case 7:
        r->type = 5;
        r->content = "[文件]";
        r->extendInfo = nlohmann::json{{"FileName", "report " + std::to_string(i) + ".pdf"},
                                       {"FileSize", "1.20M"},
                                       {"FILEMD5", "0123456789abcdef0123456789abcdef"},
                                       {"HttpUrl", "https://files.example.test/r.pdf"}}
                            .dump();
        r->downloadProgress = i % 2 == 0 ? 0 : 40;
        break;
      case 8: {
        // No thumbnail address: the placeholder, so no frame waits for the network.
        r->type = 32;
        r->content = "[视频]";
        r->extendInfo = nlohmann::json{{"FileName", "clip.mp4"},
                                       {"Width", "640"},
                                       {"Height", "480"},
                                       {"FileUrl", "https://files.example.test/clip.mp4"}}
                            .dump();
        MessageVideoModel video;
        video.fromJson(nlohmann::ordered_json::parse(*r->extendInfo));
        r->videoModel = video;
        break;
      }
      case 9:
        r->type = 64;
        r->content = "for (int i = 0; i < n; ++i) {\n  total += rows[i].size();\n}";
        break;
      default:
        r->type = -1;
        r->direction = 2;
        r->content = "Member 3 撤回了一条消息";
        break;
    }
    if (!parts.empty())
      r->mixContent = std::make_shared<const TextParts>(std::move(parts));
    rows.push_back(r);
  }
  return rows;
}

// Frame times of scrolling `view` from top to bottom in fixed steps.
std::vector<double> mlbScroll(QListView& view, int step) {
  std::vector<double> frames;
  QScrollBar* bar = view.verticalScrollBar();
  QImage frame(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  bar->setValue(0);
  view.viewport()->render(&frame);
  for (int v = step; v <= bar->maximum(); v += step) {
    const auto t0 = MlbClock::now();
    bar->setValue(v);
    view.viewport()->render(&frame);  // layout and paint of this frame, now
    frames.push_back(mlbMs(MlbClock::now() - t0));
  }
  return frames;
}

}  // namespace

int main(int argc, char** argv) {
  const heavy_user::BenchOptions options = heavy_user::benchOptions(argc, argv, 5);
  const heavy_user::Params& params = options.params;
  const int runs = options.runs;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qargc = 1;
  char name[] = "bench_chat_message_list";
  char* qargv[] = {name, nullptr};
  QApplication app(qargc, qargv);
  Log::setLogLevel(800);
  QTemporaryDir home;
  const auto summary = heavy_user::openForBench(options, home.path().toStdString());
  platform::async::testing::wait(EmotionUtil::getDefaultEmotion());
  std::printf("big_group_messages %lld\n", static_cast<long long>(params.bigGroupMessages()));

  std::vector<double> query, open, busy;
  mlbOpen(summary.bigGroup);  // warms the connection and the caches, as a running client has them
  for (int r = 0; r < runs; ++r) {
    std::vector<bool> more;
    const auto t0 = MlbClock::now();
    platform::async::testing::wait(IMDbManager::instance().selectGroupHistoryMessagesFirstTime(
        summary.bigGroup, summary.bigGroup, 20, more));
    query.push_back(mlbMs(MlbClock::now() - t0));
    const MlbOpened opened = mlbOpen(summary.bigGroup);
    open.push_back(opened.firstPaintMs);
    busy.push_back(opened.storeBusyMs);
  }
  std::printf("first_screen_query_ms %.2f\n", mlbPercentile(query, 0.5));
  std::printf("open_first_paint_ms %.2f\n", mlbPercentile(open, 0.5));
  std::printf("open_store_busy_ms %.2f\n", mlbPercentile(busy, 0.5));

  // The pictures are local copies of the user's own, so no frame waits for the network.
  const QString picture = home.filePath("photo.png");
  QImage img(600, 400, QImage::Format_RGB32);
  img.fill(QColor(0x36, 0x7D, 0x7E));
  img.save(picture);
  const DialogueRows rows = mlbMixedRows(picture);
  MessageListRules::updateTimeHiddenState(rows);
  QListView mixed;
  mixed.resize(760, 900);
  mixed.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  mixed.setUniformItemSizes(false);
  auto* model = new MessageRowModel(&mixed);
  auto* cells = new MessageCellDelegate(&mixed);
  mixed.setModel(model);
  mixed.setItemDelegate(cells);
  model->setRows(rows);
  mixed.show();
  mixed.doItemsLayout();
  std::vector<double> frames;
  for (int r = 0; r < runs; ++r) {
    const auto f = mlbScroll(mixed, 120);
    frames.insert(frames.end(), f.begin(), f.end());
  }
  std::printf("scroll_frames %zu\n", frames.size());
  std::printf("scroll_frame_p50_ms %.3f\n", mlbPercentile(frames, 0.5));
  std::printf("scroll_frame_p99_ms %.3f\n", mlbPercentile(frames, 0.99));

  QListView plain;
  plain.resize(760, 900);
  plain.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  auto* lines = new QStandardItemModel(&plain);
  for (int i = 0; i < 10000; ++i)
    lines->appendRow(new QStandardItem(QStringLiteral("A one-line row number %1").arg(i)));
  plain.setModel(lines);
  plain.show();
  plain.doItemsLayout();
  std::vector<double> reference;
  for (int r = 0; r < runs; ++r) {
    const auto f = mlbScroll(plain, 120);
    reference.insert(reference.end(), f.begin(), f.end());
  }
  std::printf("reference_frame_p50_ms %.3f\n", mlbPercentile(reference, 0.5));
  std::printf("reference_frame_p99_ms %.3f\n", mlbPercentile(reference, 0.99));
  platform::async::testing::wait(IMDbManager::instance().closeDB());
  return 0;
}
