// Opening a combined-forward record off-screen: the time from building the
// screen to the end of its first paint, in the record viewer and in the
// favourite detail's list, for a record of 500 messages (texts, files and
// pictures) beside one of 10 in the same run. Debug logging off. One figure a
// line; the target is 200 ms for the 500-message record.
#include "models/collection_message.h"
#include "models/transpond_message/transpond_extendInfo_entity.h"
#include "page/collection_message_detail_page/collection_message_detail_page.h"
#include "page/conversation_transpond_page/conversation_transpond_page.h"
#include "utils/log.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QListView>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The record's rows: two texts, a file and a picture in turn.
Json rbRows(int n) {
  Json rows = Json::array();
  for (int i = 0; i < n; ++i) {
    std::int64_t type = 1;
    std::string content = "第 " + std::to_string(i) +
                          " 条 message text that wraps a little "
                          "when it is long enough to need a second line in the list";
    std::string ext;
    if (i % 4 == 2) {
      type = 5;
      content = "[文件]";
      ext = Json{{"FILEID", "f" + std::to_string(i)},
                 {"FILEMD5", "0cc175b9c0f1b6a831c399e269772661"},
                 {"FileName", "plan-" + std::to_string(i) + ".pdf"},
                 {"FileSize", "1.2MB"},
                 {"HttpUrl", "https://127.0.0.1:9/files/plan.pdf"}}
                .dump();
    } else if (i % 4 == 3) {
      type = 3;
      content = "[obj type=\"image\" value=\"https://127.0.0.1:9/files/p" + std::to_string(i) +
                ".png\" width=320 height=240]";
    }
    rows.push_back({{"type", type},
                    {"direction", 0},
                    {"status", 2},
                    {"read_flag", 2},
                    {"msgid", "r" + std::to_string(i)},
                    {"xmppid", "g@conference.d"},
                    {"m_from", "u@d"},
                    {"name", "同事 " + std::to_string(i % 7)},
                    {"headsrc", ""},
                    {"last_update_time", 1718000000000 + i * 60000},
                    {"content", content},
                    {"extend_info", ext},
                    {"backup_info", ""}});
  }
  return rows;
}

// Waits for the end of the first paint of `list`'s viewport.
class RbPainted : public QObject {
 public:
  bool done = false;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      // The paint runs after the filter: let it, then count it.
      static_cast<QWidget*>(o)->removeEventFilter(this);
      o->event(e);
      done = true;
      return true;
    }
    return false;
  }
};

double rbOpen(const std::function<QWidget*()>& build, const char* listName) {
  QElapsedTimer t;
  t.start();
  std::unique_ptr<QWidget> view(build());
  view->resize(700, 600);
  auto* list = view->findChild<QListView*>(QString::fromLatin1(listName));
  if (!list)
    return -1;
  RbPainted painted;
  list->viewport()->installEventFilter(&painted);
  view->show();
  while (!painted.done && t.elapsed() < 20000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  if (!painted.done || list->model()->rowCount() == 0)
    return -1;
  return double(t.nsecsElapsed()) / 1e6;
}

double rbViewer(int n) {
  const TranspondRows rows = ConversationTranspondPage::rowsOf(rbRows(n));
  return rbOpen(
      [&rows] {
        return ConversationTranspondPage::create()->build(
            {{"title", "群聊的聊天记录"}, {"viewId", "v"}, {"content", QVariant::fromValue(rows)}});
      },
      "transpondList");
}

double rbDetail(int n) {
  const Json card{{"title", "群聊的聊天记录"}, {"isNewTranspond", true}, {"extendInfo", rbRows(n)}};
  const Json fav{{"id", 1},
                 {"type", 666},
                 {"msgid", "fav"},
                 {"name", "林晓雨"},
                 {"content", "[聊天记录]"},
                 {"extendInfo", card.dump()}};
  const QString message = QString::fromStdString(fav.dump());
  return rbOpen(
      [&message] {
        return CollectionMessageDetailPagePage::create()->build({{"message", message}});
      },
      "collectionDetailRecords");
}

double rbBest(const std::function<double()>& once) {
  double best = 1e18;
  for (int i = 0; i < 5; ++i) {
    const double ms = once();
    if (ms < 0)
      return -1;
    best = std::min(best, ms);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Log::setLogLevel(800);  // debug logging off
  // One warm-up so that fonts and the first layouts are not counted.
  rbViewer(10);
  rbDetail(10);
  std::printf("record viewer, 10 messages: %.1f ms\n", rbBest([] { return rbViewer(10); }));
  std::printf("record viewer, 500 messages: %.1f ms (target < 200)\n",
              rbBest([] { return rbViewer(500); }));
  std::printf("favourite detail, 10 messages: %.1f ms\n", rbBest([] { return rbDetail(10); }));
  std::printf("favourite detail, 500 messages: %.1f ms (target < 200)\n",
              rbBest([] { return rbDetail(500); }));
  return 0;
}
