// The conversation list of the heavy user (3,000 sessions, 2,000,000
// messages), one figure a line (medians of --runs runs):
//   select_session_list_ms   the bare session query
//   list_published_ms        from the rebuild's start to the converted list
//   rows_painted_ms          from the rebuild's start to the rows painted in the view
//   rss_mb_before / rss_mb_after  resident memory before the first rebuild and after the last
// Options: --scale S (default 1), --runs N (default 5), --cache DIR.
#include "heavy_user.h"

#include "database/database_helper.h"
#include "manager/conversation_list_data_manager.h"
#include "manager/im_database_manager.h"
#include "module/recent_conversation_list.h"
#include "page/conversation_list_page/conversation_list_component/conversation_list_component.h"
#include "page/conversation_list_page/conversation_list_component/conversation_widget.h"
#include "utils/event_bus.h"
#include "utils/log.h"

#include "platform/async/spawn.h"
#include "platform/async/test_support.h"

#include <QApplication>
#include <QListView>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include "suite_test_path.h"

namespace {

using BenchClock = std::chrono::steady_clock;

double hbMs(BenchClock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double hbMedian(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double hbRssMb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kb = 0;
      status >> kb;
      return kb / 1024.0;
    }
    std::getline(status, key);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const heavy_user::BenchOptions options = heavy_user::benchOptions(argc, argv, 5);
  const heavy_user::Params& params = options.params;
  const int runs = options.runs;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qargc = 1;
  char name[] = "bench_chat_home";
  char* qargv[] = {name, nullptr};
  QApplication app(qargc, qargv);
  Log::setLogLevel(800);
  QTemporaryDir home;
  const auto summary = heavy_user::openForBench(options, home.path().toStdString());
  std::printf("sessions %lld\n", static_cast<long long>(params.sessions()));
  std::printf("messages %lld\n", static_cast<long long>(params.messages()));

  std::vector<double> bare;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = BenchClock::now();
    auto rows = platform::async::testing::wait(IMDbManager::instance().selectSessionList());
    bare.push_back(hbMs(BenchClock::now() - t0));
  }
  std::printf("select_session_list_ms %.1f\n", hbMedian(bare));

  QListView view;
  view.resize(280, 720);
  auto* model = new ConversationListModel(&view);
  auto* delegate = new ConversationWidget(&view);
  view.setModel(model);
  view.setItemDelegate(delegate);
  view.setUniformItemSizes(true);
  view.show();
  auto& manager = ConversationListDataManager::instance();
  const double rssBefore = hbRssMb();
  std::vector<double> published, painted;
  for (int r = 0; r < runs; ++r) {
    // Each run starts from an empty view, as after the login.
    model->setConversations({});
    bool done = false;
    // A rebuild publishes twice: its list, then the list with the cards patched in.
    int publications = 0;
    BenchClock::time_point publishedAt;
    auto h = EventBus::instance().addEvent("CONVERSATION_UPDATED",
                                           [&](const QString&, const std::any& p, const std::any&) {
                                             const int* f = std::any_cast<int>(&p);
                                             if (f && *f == 0)
                                               ++publications;
                                             if (!done && f && *f == 0) {
                                               publishedAt = BenchClock::now();
                                               model->setConversations(manager.conversationList);
                                               view.grab();  // paints the visible rows now
                                               done = true;
                                             }
                                           });
    const auto t0 = BenchClock::now();
    platform::async::spawn(manager.updateConversationList());
    while (!done)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const auto t1 = BenchClock::now();
    published.push_back(hbMs(publishedAt - t0));
    painted.push_back(hbMs(t1 - t0));
    // Let the card and split steps of this run finish before the next: a late card
    // publication would otherwise be taken for the next rebuild's list.
    const auto settleStart = BenchClock::now();
    while (publications < 2 && hbMs(BenchClock::now() - settleStart) < 10000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EventBus::instance().removeEvent("CONVERSATION_UPDATED", h);
    for (int i = 0; i < 50; ++i)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  std::printf("list_rows %d\n", model->rowCount());
  std::printf("list_published_ms %.1f\n", hbMedian(published));
  std::printf("rows_painted_ms %.1f\n", hbMedian(painted));
  std::printf("rss_mb_before %.1f\n", rssBefore);
  std::printf("rss_mb_after %.1f\n", hbRssMb());
  return 0;
}
