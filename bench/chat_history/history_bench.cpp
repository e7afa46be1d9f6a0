// The chat-history pane's keyword search on the heavy user's 300,000-message
// group, off-screen with debug logging off; one figure a line, each the median
// of --runs rounds (a round takes every keyword once, so load drift spreads
// over all of them):
//   filter_all_ms[kw]          the bare IMDbManager::filterAllMessagesById
//   history_filter_all_ms[kw]  the pane's own query of the all tab (no range,
//                              no sender)
//   scan_filter_all_ms[kw]     the reference: the same page read without the
//                              record search's index, newest first through
//                              the conversation (the store's road before it)
//   store_tabs_ms[kw]          the pane's four store queries (all, files,
//                              photos, links), one after the other
//   logic_tabs_ms[kw]          the same through the records' logic: rows
//                              parsed, files checked, photo days grouped
//   pane_tabs_ms[kw]           from the keyword typed into the pane to the
//                              first page of all four tabs answered and painted
//   paint_ms[kw]               of which painting the four lists
//   pane_tabs_max_ms           the slowest keyword (target 300); a keyword
//                              that did not answer in 60 s counts as 60,000
// A keyword that did not answer, showed wrong rows or left out rows of the
// tabs' first pages that the store holds for it (read without the index)
// fails the run: it says why and exits with status 1.
// Options: --scale S (default 1), --runs N (default 5), --cache DIR.
#include "heavy_user.h"
#include "history_verdict.h"

#include "../bench_load.h"

#include "manager/im_database_manager.h"
#include "manager/im_database_manager_support.h"
#include "models/local_search_result.h"
#include "page/conversation_record_page/conversation_record_logic.h"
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
#include <map>
#include <string>
#include <vector>

namespace {

using HbClock = std::chrono::steady_clock;
using platform::async::testing::wait;

double hbMs(HbClock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double hbMedian(std::vector<double> v) {
  return history_bench::median(std::move(v));
}

bool hbHolds(const std::optional<std::string>& text, const QString& keyword) {
  return QString::fromStdString(text.value_or("")).contains(keyword, Qt::CaseInsensitive);
}

// What the pane shows must be what was asked for: every row of the all tab
// holds the keyword in its content or its extension data, every file in its
// extension data, every link in its content.
bool hbRightRows(const RecordTabsState& tabs, const QString& kw) {
  const auto all = std::all_of(tabs.allResults.begin(), tabs.allResults.end(), [&](auto& r) {
    return hbHolds(r->content, kw) || hbHolds(r->extendInfo, kw);
  });
  const auto files = std::all_of(tabs.fileResults.begin(), tabs.fileResults.end(),
                                 [&](auto& r) { return hbHolds(r->extendInfo, kw); });
  const auto links = std::all_of(tabs.linkResults.begin(), tabs.linkResults.end(),
                                 [&](auto& r) { return hbHolds(r->content, kw); });
  return all && files && links;
}

// A tab's first page without the index: the statement the store ran before it.
QCoro::Task<std::vector<std::string>> hbScanTab(im_store::RecordFilter tab,
                                                std::string kw,
                                                std::string group) {
  platform::sql::Database db = co_await IMDbManager::instance().getDatabase();
  im_store::Statement s = im_store::recordTabStatement(tab, true, kw, group, 0);
  const platform::sql::Rows rows = co_await db.rawQuery(std::move(s.sql), std::move(s.args));
  std::vector<std::string> ids;
  for (const auto& row : rows)
    if (auto id = LocalSearchResult::fromJson(row).msgid)
      ids.push_back(*id);
  co_return ids;
}

QCoro::Task<std::size_t> hbScanAll(std::string kw, std::string group) {
  co_return (co_await hbScanTab(im_store::RecordFilter::all, std::move(kw), std::move(group)))
      .size();
}

// The tab's name before each row id, so that the tabs' rows are told apart.
void hbTabRows(std::vector<std::string>& out,
               const char* tab,
               const std::vector<std::string>& ids) {
  for (const std::string& id : ids)
    out.push_back(std::string(tab) + ":" + id);
}
void hbTabRows(std::vector<std::string>& out, const char* tab, const RecordRows& rows) {
  for (const auto& r : rows)
    if (r->msgid)
      out.push_back(std::string(tab) + ":" + *r->msgid);
}

// The rows the store holds for the keyword on the first page of the all,
// files and links tabs, read without the index.
QCoro::Task<std::vector<std::string>> hbHeldRows(std::string kw, std::string group) {
  std::vector<std::string> out;
  hbTabRows(out, "all", co_await hbScanTab(im_store::RecordFilter::all, kw, group));
  hbTabRows(out, "file", co_await hbScanTab(im_store::RecordFilter::file, kw, group));
  hbTabRows(out, "link", co_await hbScanTab(im_store::RecordFilter::link, kw, group));
  co_return out;
}

std::vector<std::string> hbShownRows(const RecordTabsState& tabs) {
  std::vector<std::string> out;
  hbTabRows(out, "all", tabs.allResults);
  hbTabRows(out, "file", tabs.fileResults);
  hbTabRows(out, "link", tabs.linkResults);
  return out;
}

QCoro::Task<std::size_t> hbStoreTabs(std::string kw, std::string group) {
  IMDbManager& db = IMDbManager::instance();
  std::size_t n = (co_await db.messageHitoryFilterAllMessagesById(kw, group, 0, {}, "")).size();
  n += (co_await db.messageHitoryFilterFileMessagesById(kw, group, 0, {}, "")).size();
  n += (co_await db.messageHitoryFilterImageMessageById(group, 0, {})).size();
  n += (co_await db.messageHitoryFilterLinkMessagesById(kw, group, 0, {}, "")).size();
  co_return n;
}

QCoro::Task<std::size_t> hbLogicTabs(std::string kw, std::string group) {
  RecordQuery q;
  q.history = true;
  q.convId = group;
  q.keyword = kw;
  using namespace ConversationRecordLogic;
  RecordRows all = co_await queryTab(RecordTab::all, q, 0);
  RecordRows files = co_await queryTab(RecordTab::file, q, 0);
  processFilesDownloadStatus(files);
  RecordRows photos = co_await queryTab(RecordTab::photo, q, 0);
  PhotoGroups groups;
  QStringList images;
  convertPhotoResultsToModel(groups, std::move(photos), images, true);
  RecordRows links = co_await queryTab(RecordTab::link, q, 0);
  co_return all.size() + files.size() + groups.size() + links.size();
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

  // Words of the generator's sentences and file names (会议.pdf, ...), a Latin
  // one that also matches inside longer words, and one that no message holds.
  const std::vector<std::string> keywords = {"会议", "评审", "release", "e", "不存在的词"};
  std::map<std::string, std::vector<double>> bare, pane, scan, store, logic;
  for (int r = 0; r < runs; ++r) {
    for (const std::string& kw : keywords) {
      auto t0 = HbClock::now();
      wait(db.filterAllMessagesById(kw, group, 0));
      bare[kw].push_back(hbMs(HbClock::now() - t0));
      t0 = HbClock::now();
      wait(db.messageHitoryFilterAllMessagesById(kw, group, 0, {}, std::string()));
      pane[kw].push_back(hbMs(HbClock::now() - t0));
      t0 = HbClock::now();
      wait(hbScanAll(kw, group));
      scan[kw].push_back(hbMs(HbClock::now() - t0));
      t0 = HbClock::now();
      wait(hbStoreTabs(kw, group));
      store[kw].push_back(hbMs(HbClock::now() - t0));
      t0 = HbClock::now();
      wait(hbLogicTabs(kw, group));
      logic[kw].push_back(hbMs(HbClock::now() - t0));
    }
  }
  for (const std::string& kw : keywords) {
    std::printf("filter_all_ms[%s] %.1f\n", kw.c_str(), hbMedian(bare[kw]));
    std::printf("history_filter_all_ms[%s] %.1f\n", kw.c_str(), hbMedian(pane[kw]));
    std::printf("scan_filter_all_ms[%s] %.1f\n", kw.c_str(), hbMedian(scan[kw]));
    std::printf("store_tabs_ms[%s] %.1f\n", kw.c_str(), hbMedian(store[kw]));
    std::printf("logic_tabs_ms[%s] %.1f\n", kw.c_str(), hbMedian(logic[kw]));
  }

  // The pane as the home shows it: 350 wide, open on the big group.
  auto component = MessageHistoryComponent::create();
  auto page = std::make_shared<platform::pages::Page<MessageHistoryPageState>>();
  page->reducers = component->reducers;
  page->effects = component->effects;
  page->view = component->view;
  // A round of the four tabs ends with the links' answer (the last tab asked).
  if (page->effects.handles(MessageHistoryPageAction::setLinkResults)) {
    std::printf("bench: the pane has an effect of its own on the links' answer\n");
    return 1;
  }
  int linkAnswers = 0;
  page->effects.on(
      MessageHistoryPageAction::setLinkResults,
      [&](const platform::pages::Action&,
          const platform::pages::Context<MessageHistoryPageState>&) { ++linkAnswers; });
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
  // Waits for the round of `text` to answer its links; false after the limit.
  constexpr int kRoundLimitMs = 60000;
  const auto roundOf = [&](const QString& text, int answersBefore) {
    const auto limit = HbClock::now() + std::chrono::milliseconds(kRoundLimitMs);
    while (!(linkAnswers > answersBefore && view->context().state().tabs.keyword == text) &&
           HbClock::now() < limit)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return linkAnswers > answersBefore;
  };
  std::map<std::string, std::vector<double>> typed, painted;
  std::map<std::string, RecordTabsState> shown;
  std::map<std::string, bool> failed;
  for (int r = 0; r < runs; ++r) {
    for (const std::string& kw : keywords) {
      if (failed[kw])
        continue;
      const QString text = QString::fromStdString(kw);
      int before = linkAnswers;
      field->clear();
      roundOf(QString(), before);
      QCoreApplication::processEvents();
      before = linkAnswers;
      const auto t0 = HbClock::now();
      field->setText(text);
      if (!roundOf(text, before)) {
        std::printf("pane_tabs_failed[%s]\n", kw.c_str());
        failed[kw] = true;
        continue;
      }
      QCoreApplication::processEvents();
      const auto t1 = HbClock::now();
      for (const char* l : lists)
        if (auto* list = view->findChild<QListView*>(l))
          list->viewport()->grab();
      const auto t2 = HbClock::now();
      typed[kw].push_back(hbMs(t2 - t0));
      painted[kw].push_back(hbMs(t2 - t1));
      shown[kw] = view->context().state().tabs;
    }
  }
  std::vector<history_bench::KeywordRounds> rounds;
  for (const std::string& kw : keywords) {
    history_bench::KeywordRounds k;
    k.keyword = kw;
    k.typedMs = typed[kw];
    k.timedOut = failed[kw];
    if (!typed[kw].empty()) {
      const RecordTabsState& tabs = shown[kw];
      k.rightRows = hbRightRows(tabs, QString::fromStdString(kw));
      const std::vector<std::string> held = wait(hbHeldRows(kw, group));
      k.heldRows = held.size();
      k.missingRows = history_bench::missingRows(held, hbShownRows(tabs));
      std::printf(
          "pane_tabs_ms[%s] %.1f (all %zu, photo days %zu, files %zu, links %zu, held %zu%s%s)\n",
          kw.c_str(), hbMedian(typed[kw]), tabs.allResults.size(), tabs.photoResults.size(),
          tabs.fileResults.size(), tabs.linkResults.size(), k.heldRows,
          k.rightRows ? "" : ", WRONG ROWS", k.missingRows ? ", MISSING ROWS" : "");
      std::printf("paint_ms[%s] %.1f\n", kw.c_str(), hbMedian(painted[kw]));
    }
    rounds.push_back(std::move(k));
  }
  const history_bench::Verdict verdict = history_bench::judge(rounds, kRoundLimitMs);
  std::printf("pane_tabs_max_ms %.1f\n", verdict.slowestMs);
  bench_print_load("after");
  delete view;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (const std::string& fault : verdict.faults)
    std::printf("bench_failed %s\n", fault.c_str());
  return verdict.holds() ? 0 : 1;
}
