// The message store under the heavy user, one figure a line:
//   receive_one_p50_ms / receive_one_p99_ms  one received message with its session row
//   burst_1000_ms                            1,000 received messages one after another
//   session_list_ms                          the list of every session, converted for the list
//   big_group_first_screen_ms                newest 20 of the 300,000-message group
//   big_group_offset_5000_ms                 the page of 20 at offset 5,000 of that group
// Options: --scale S (default 1: 2,000,000 messages), --cache DIR.
#include "heavy_user.h"

#include "database/database_helper.h"
#include "manager/im_database_manager.h"
#include "models/conversation.h"
#include "module/recent_conversation_list.h"
#include "platform/async/test_support.h"
#include "utils/log.h"

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "suite_test_path.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

ZVMessageModel incoming(const heavy_user::Summary& s, int i, std::int64_t time) {
  const std::string& peer = s.singles[static_cast<std::size_t>(i * 37) % s.singles.size()];
  ZVMessageModel m;
  m.msgid = "bench" + std::to_string(i) + "x" + std::to_string(time);
  m.xmppid = peer;
  m.mFrom = peer;
  m.mTo = s.ownJid;
  m.content = "benchmark message " + std::to_string(i);
  m.type = 1;
  m.status = 2;
  m.direction = 0;
  m.readFlag = 1;
  m.platform = 3;
  m.time = time;
  return m;
}

QCoro::Task<void> run(heavy_user::Summary s) {
  IMDbManager& db = IMDbManager::instance();
  const std::int64_t now = 1900000000000;

  // Warm the connection and the file cache the way a running client has them.
  co_await db.selectSessionList();

  std::vector<double> one;
  for (int i = 0; i < 1000; ++i) {
    const ZVMessageModel m = incoming(s, i, now + i);
    const auto start = Clock::now();
    co_await db.insertChatMessage(m, true);
    co_await db.insertSessionList(m);
    one.push_back(ms(Clock::now() - start));
  }
  std::printf("receive_one_p50_ms %.3f\n", percentile(one, 0.5));
  std::printf("receive_one_p99_ms %.3f\n", percentile(one, 0.99));

  const auto burst = Clock::now();
  for (int i = 1000; i < 2000; ++i) {
    const ZVMessageModel m = incoming(s, i, now + i);
    co_await db.insertChatMessage(m, true);
    co_await db.insertSessionList(m);
  }
  std::printf("burst_1000_ms %.1f\n", ms(Clock::now() - burst));

  std::vector<double> lists;
  std::size_t sessions = 0;
  for (int r = 0; r < 7; ++r) {
    const auto start = Clock::now();
    const auto rows = co_await db.selectSessionList();
    std::vector<Conversation> items;
    items.reserve(rows.size());
    for (const auto& row : rows)
      items.push_back(
          Conversation::fromRecent(row, QString::fromStdString(row.convname.value_or("")),
                                   QString::fromStdString(row.convhead.value_or("")),
                                   QString::fromStdString(row.content.value_or("")), QString()));
    lists.push_back(ms(Clock::now() - start));
    sessions = items.size();
  }
  std::printf("session_list_ms %.1f\n", percentile(lists, 0.5));
  std::printf("session_list_rows %zu\n", sessions);

  std::vector<double> first, deep;
  for (int r = 0; r < 9; ++r) {
    std::vector<bool> more;
    auto start = Clock::now();
    const auto screen =
        co_await db.selectGroupHistoryMessagesFirstTime(s.bigGroup, s.bigGroup, 20, more);
    first.push_back(ms(Clock::now() - start));
    start = Clock::now();
    // The smoke sizes have a smaller group: the deepest full page instead.
    const int offset =
        static_cast<int>(std::min<std::int64_t>(5000, s.params.bigGroupMessages() - 20));
    const auto page = co_await db.selectGroupHistoryMessages(s.bigGroup, s.bigGroup, offset);
    deep.push_back(ms(Clock::now() - start));
    if (screen.size() != 20 || page.size() != 20)
      std::printf("unexpected page sizes %zu %zu\n", screen.size(), page.size());
  }
  std::printf("big_group_first_screen_ms %.2f\n", percentile(first, 0.5));
  std::printf("big_group_offset_5000_ms %.2f\n", percentile(deep, 0.5));
  co_await db.closeDB();
}

}  // namespace

int main(int argc, char** argv) {
  heavy_user::Params params;
  std::string cacheDir = HEAVY_USER_CACHE_DIR;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--scale"))
      params.scale = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--cache"))
      cacheDir = argv[i + 1];
  }
  platform::async::testing::app();
  Log::setLogLevel(800);  // the stores' finest lines would time the log, not the store
  const auto summary = heavy_user::cached(cacheDir, params, DbHelper::passphrase().toStdString());
  std::printf("messages %lld\n", static_cast<long long>(params.messages()));
  std::printf("sessions %lld\n", static_cast<long long>(params.sessions()));
  std::printf("generate_s %.1f%s\n", summary.seconds, summary.fromCache ? " (cached)" : "");
  QTemporaryDir home;
  platform::async::testing::wait(heavy_user::openAsManager(summary, home.path().toStdString()));
  platform::async::testing::wait(run(summary));
  return 0;
}
