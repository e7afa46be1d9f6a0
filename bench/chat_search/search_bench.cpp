// The search overlay's type-ahead under the heavy user (100,000 users,
// 2,000,000 messages), the REST peer answering the server search; one figure
// a line, each the median of --runs runs:
//   store_typeahead_ms[kw]       the store's own user and group search for the
//                                keyword (the reference, as bench_chat_directory)
//   tab_rows_ms[tab kw]          from the quiet period's end to the tab's rows
//                                painted (the server's and the records' answers in)
//   tab_rows_max_ms[tab]         the slowest keyword of a tab
//   typeahead_max_ms             the slowest of the four tabs (target 300)
// Options: --scale S (default 1), --runs N (default 3), --cache DIR.
#include "heavy_user.h"

#include "common/zorvi_nav_config.h"
#include "database/database_helper.h"
#include "manager/im_database_manager.h"
#include "models/search_response_simple/info.h"
#include "page/search_page/search_page.h"
#include "page/search_page/search_tab_component/search_tab_component.h"
#include "tools/net_settings.h"
#include "utils/log.h"

#include "suite_test_path.h"

#include "peers/chat_rest/rest_peer.h"
#include "platform/async/clock.h"
#include "platform/async/test_support.h"
#include "platform/pages/page.h"

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QTabBar>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using SbClock = std::chrono::steady_clock;

double sbMs(SbClock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double sbMedian(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool sbHas(const std::vector<Info>& rows, std::int64_t type) {
  return std::any_of(rows.begin(), rows.end(),
                     [type](const Info& r) { return r.resultType.value_or(0) == type; });
}

}  // namespace

int main(int argc, char** argv) {
  const heavy_user::BenchOptions options = heavy_user::benchOptions(argc, argv, 3);
  const int runs = options.runs;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qargc = 1;
  char name[] = "bench_chat_search";
  char* qargv[] = {name, nullptr};
  QApplication app(qargc, qargv);
  Log::setLogLevel(800);
  QTemporaryDir home;
  const auto summary = heavy_user::openForBench(options, home.path().toStdString());

  peers::RestPeer::Options o;
  o.demo = true;
  peers::RestPeer rest(o);
  NetSettings::setCaFile(QString::fromStdString(rest.caFile()));
  ZorviNavConfig::newSearchurl = QString::fromStdString(rest.base()) + "/search";

  // The quiet period runs on a hand-driven clock, so its end is a known moment.
  platform::async::ManualClock clock;
  platform::async::Clock::setCurrent(&clock);

  // Each keyword finds users and groups of the peer and records of the heavy user.
  const std::vector<std::string> keywords = {"li", "an", "ha", "e"};
  for (const std::string& kw : keywords) {
    std::vector<double> t;
    for (int r = 0; r < runs; ++r) {
      const auto t0 = SbClock::now();
      auto found = platform::async::testing::wait(
          IMDbManager::instance().searchUserAndGroupByKeyword(std::string(kw)));
      t.push_back(sbMs(SbClock::now() - t0));
    }
    std::printf("store_typeahead_ms[%s] %.1f\n", kw.c_str(), sbMedian(t));
  }

  auto page = SearchPage::create();
  auto* view = static_cast<platform::pages::View<SearchState>*>(page->build());
  view->resize(500, 700);
  view->show();
  auto* field = view->findChild<QLineEdit*>("searchField");
  auto* tabs = view->findChild<QTabBar*>("searchTabBar");
  const std::pair<const char*, SearchTabType> tabList[] = {{"all", SearchTabType::all},
                                                           {"user", SearchTabType::user},
                                                           {"group", SearchTabType::group},
                                                           {"recoder", SearchTabType::recoder}};
  double overall = 0;
  for (const auto& [tabName, type] : tabList) {
    tabs->setCurrentIndex(int(type));
    QWidget* tabWidget = view->findChild<QWidget*>(QStringLiteral("searchTab%1").arg(int(type)));
    QListView* list = tabWidget->findChild<QListView*>("searchRows");
    double tabMax = 0;
    for (const std::string& kw : keywords) {
      std::vector<double> t;
      for (int r = 0; r < runs; ++r) {
        field->clear();
        clock.advance(SearchPage::quietPeriodMs);
        field->setText(QString::fromStdString(kw));
        const QString text = QString::fromStdString(kw);
        auto ready = [&] {
          const SearchTabState& s = view->context().state().tab(type);
          if (s.text != text)
            return false;
          switch (type) {
            case SearchTabType::all:
              return sbHas(s.convertData, 11) && sbHas(s.convertData, 8);
            case SearchTabType::recoder:
              return sbHas(s.convertData, 8);
            default:
              return !s.convertData.empty();
          }
        };
        const auto t0 = SbClock::now();
        clock.advance(SearchPage::quietPeriodMs);
        const auto limit = t0 + std::chrono::seconds(30);
        while (!ready() && SbClock::now() < limit)
          QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (!ready()) {
          std::printf("tab_rows_failed[%s %s]\n", tabName, kw.c_str());
          break;
        }
        list->viewport()->grab();  // the visible rows painted now
        t.push_back(sbMs(SbClock::now() - t0));
      }
      if (t.empty())
        continue;
      const double m = sbMedian(t);
      tabMax = std::max(tabMax, m);
      std::printf("tab_rows_ms[%s %s] %.1f\n", tabName, kw.c_str(), m);
    }
    std::printf("tab_rows_max_ms[%s] %.1f\n", tabName, tabMax);
    overall = std::max(overall, tabMax);
  }
  std::printf("typeahead_max_ms %.1f\n", overall);
  delete view;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  platform::async::Clock::setCurrent(nullptr);
  return 0;
}
