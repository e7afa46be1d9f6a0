// The chat-history pane's keyword search on the heavy user's 300,000-message
// group, off-screen with debug logging off; one figure a line, each the median
// of --runs runs:
//   filter_all_ms[kw]          the bare IMDbManager::filterAllMessagesById
//   history_filter_all_ms[kw]  the pane's own query of the all tab (no range,
//                              no sender)
//   pane_tabs_ms[kw]           from the keyword typed into the pane to the
//                              first page of all four tabs answered and painted
//   pane_tabs_max_ms           the slowest keyword (target 300)
// Options: --scale S (default 1), --runs N (default 5), --cache DIR.
#include "heavy_user.h"

#include "../bench_load.h"

#include "manager/im_database_manager.h"
#include "page_pc/message_history_page_page/message_history_page.h"
#include "utils/log.h"

#include "platform/async/test_support.h"
#include "platform/pages/page.h"

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using HbClock = std::chrono::steady_clock;

double hbMs(HbClock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double hbMedian(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool hbAllHold(const RecordRows& rows, const QString& keyword) {
  return std::all_of(rows.begin(), rows.end(), [&](const auto& r) {
    return QString::fromStdString(r->content.value_or("")).contains(keyword, Qt::CaseInsensitive);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const heavy_user::BenchOptions options = heavy_user::benchOptions(argc, argv, 5);
  const int runs = options.runs;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qargc = 1;
  char name[] = "bench_chat_history";
  char* qargv[] = {name, nullptr};
  QApplication app(qargc, qargv);
  Log::setLogLevel(800);
  QTemporaryDir home;
  const auto summary = heavy_user::openForBench(options, home.path().toStdString());
  auto& db = IMDbManager::instance();
  const std::string group = summary.bigGroup;
  bench_print_load("before");

  // Words of the generator's sentences and file names (会议.pdf, ...), and a
  // Latin one that also matches inside longer words.
  const std::vector<std::string> keywords = {"会议", "评审", "release", "e"};
  for (const std::string& kw : keywords) {
    std::vector<double> bare;
    std::vector<double> pane;
    for (int r = 0; r < runs; ++r) {
      auto t0 = HbClock::now();
      auto rows = platform::async::testing::wait(db.filterAllMessagesById(kw, group, 0));
      bare.push_back(hbMs(HbClock::now() - t0));
      t0 = HbClock::now();
      rows = platform::async::testing::wait(
          db.messageHitoryFilterAllMessagesById(kw, group, 0, {}, std::string()));
      pane.push_back(hbMs(HbClock::now() - t0));
    }
    std::printf("filter_all_ms[%s] %.1f\n", kw.c_str(), hbMedian(bare));
    std::printf("history_filter_all_ms[%s] %.1f\n", kw.c_str(), hbMedian(pane));
  }

  // The pane as the home shows it: 350 wide, open on the big group.
  auto component = MessageHistoryComponent::create();
  auto page = std::make_shared<platform::pages::Page<MessageHistoryPageState>>();
  page->reducers = component->reducers;
  page->effects = component->effects;
  page->view = component->view;
  page->initState = [&](const QVariantMap&) {
    MessageHistoryPageState s;
    s.tabs.convId = group;
    s.tabs.chatType = 1;
    s.isOpenPage = true;
    s.loadedConvId = group;
    return s;
  };
  auto* view = page->build();
  view->resize(MessageHistoryComponent::kPanelWidth, 900);
  view->show();
  auto* field = view->findChild<QLineEdit*>("historySearch");
  const char* const lists[] = {"recordAllList", "recordPhotoList", "recordFileList",
                               "recordLinkList"};
  double worst = 0;
  for (const std::string& kw : keywords) {
    const QString text = QString::fromStdString(kw);
    std::vector<double> t;
    for (int r = 0; r < runs; ++r) {
      field->clear();
      platform::async::testing::wait(db.filterAllMessagesById(std::string(), group, 0));
      QCoreApplication::processEvents();
      const auto t0 = HbClock::now();
      field->setText(text);
      auto ready = [&] {
        const auto& tabs = view->context().state().tabs;
        return tabs.keyword == text && !tabs.allResults.empty() &&
               hbAllHold(tabs.allResults, text) && hbAllHold(tabs.fileResults, text);
      };
      const auto limit = t0 + std::chrono::seconds(60);
      while (!ready() && HbClock::now() < limit)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      if (!ready()) {
        std::printf("pane_tabs_failed[%s]\n", kw.c_str());
        break;
      }
      // The store answers in the order asked: once this query is answered,
      // so are the photos' and the links' of the round.
      platform::async::testing::wait(db.filterLinkMessagesById(std::string("\x01"), group, 0));
      QCoreApplication::processEvents();
      for (const char* l : lists)
        if (auto* list = view->findChild<QListView*>(l))
          list->viewport()->grab();
      t.push_back(hbMs(HbClock::now() - t0));
    }
    if (t.empty())
      continue;
    const double m = hbMedian(t);
    worst = std::max(worst, m);
    const auto& tabs = view->context().state().tabs;
    std::printf("pane_tabs_ms[%s] %.1f (all %zu, photo days %zu, files %zu, links %zu)\n",
                kw.c_str(), m, tabs.allResults.size(), tabs.photoResults.size(),
                tabs.fileResults.size(), tabs.linkResults.size());
  }
  std::printf("pane_tabs_max_ms %.1f\n", worst);
  bench_print_load("after");
  delete view;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return 0;
}
