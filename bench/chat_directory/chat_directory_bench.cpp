// The directory stores under the heavy user, one figure a line (each search
// the median of a few runs; the "_max_" lines the slowest keyword):
//   typeahead_ms[kw]               the search box's user and group search, per keystroke
//   typeahead_max_ms / _p50_ms     over every keystroke of the typing runs (target 300)
//   picker_ms[kw], picker_max_ms   the member picker's user search against the big group
//   record_ms[kw kind page]        the chat-record search over every conversation
//   record_max_ms                  the slowest of them (target 3000)
//   record_loop_max_gap_ms         the longest the event loop went without a 5 ms tick
//                                  while those searches ran (the store runs them off it)
//   loop_idle_max_gap_ms           the same over two idle seconds, for comparison
//   record_table_scan_ms           one bare pass over the message table, for comparison
//   open_ms                        signing the store in (the first open of a file
//                                  without the search index builds it)
//   scan_*                         (--only scan) where the search's time goes: the file's
//                                  page layout, table passes that read every row without
//                                  a match test, with LIKE and with instr, the first two
//                                  again on a plaintext copy of the same file (what the
//                                  encryption costs), and the search's page query on its
//                                  index
//   org_full_parse_ms              the full organisation reply, JSON to entity
//   org_full_load_ms               storing it into an empty user table (target 10000)
//   org_increment_ms               storing an increment of 1,000 users (target 500)
//   org_all_users_ms               reading every user back, as the organisation tree does
// Options: --scale S (default 1: 100,000 users, 2,000,000 messages; 0.01 runs in
// seconds), --cache DIR, --only typeahead|record|scan|scan-plain|org
// (scan-plain adds the plaintext copy). The environment variable
// BENCH_SCALE sets the default scale.
#include "heavy_user.h"

#include "database/database_helper.h"
#include "manager/im_database_manager.h"
#include "models/dbmodel/converstation_recoder_db_entity.h"
#include "models/dbmodel/user_info_db_entity.h"
#include "models/result/increment_user_entity.h"
#include "models/result/json/increment_user_entity_helper.h"
#include "models/search_response_simple/info.h"
#include "module/recent_conversation_list.h"
#include "platform/async/test_support.h"
#include "platform/sql/database.h"
#include "utils/log.h"

#include <QCoro/QCoroTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// The longest wait between two ticks of a 5 ms timer on this thread's loop.
class LoopWatch {
 public:
  LoopWatch() {
    timer_.setInterval(5);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      maxGap_ = std::max(maxGap_, ms(now - last_));
      last_ = now;
    });
  }
  void start() {
    last_ = Clock::now();
    timer_.start();
  }
  // The longest gap since the last call.
  double take() {
    const auto now = Clock::now();
    const double gap = std::max(maxGap_, ms(now - last_));
    overall_ = std::max(overall_, gap);
    maxGap_ = 0;
    last_ = now;
    return gap;
  }
  double stop() {
    take();
    timer_.stop();
    return overall_;
  }

 private:
  QTimer timer_;
  Clock::time_point last_;
  double maxGap_ = 0;
  double overall_ = 0;
};

constexpr int kRuns = 3;

QCoro::Task<void> typeahead(const heavy_user::Summary& s) {
  IMDbManager& db = IMDbManager::instance();

  // Typing runs: pinyin, initials, characters, a user id, group names.
  const std::vector<std::vector<std::string>> typed = {
      {"z", "zh", "zha", "zhan", "zhang"},
      {"w", "wf", "wfl"},
      {"王", "王芳"},
      {"u", "u00", "u001", "u0012"},
      {"平", "平台", "平台组"},
      {"全员"},
      {"nobodyhere"},
  };
  std::vector<double> all;
  for (const auto& run : typed) {
    for (const auto& kw : run) {
      std::vector<double> t;
      std::size_t users = 0, groups = 0;
      for (int r = 0; r < kRuns; ++r) {
        const auto start = Clock::now();
        std::string keyword = kw;
        const std::vector<Info> found = co_await db.searchUserAndGroupByKeyword(std::move(keyword));
        t.push_back(ms(Clock::now() - start));
        users = static_cast<std::size_t>(std::count_if(
            found.begin(), found.end(), [](const Info& i) { return i.resultType == 1; }));
        groups = found.size() - users;
      }
      all.push_back(median(t));
      std::printf("typeahead_ms[%s] %.1f (users %zu, groups %zu)\n", kw.c_str(), median(t), users,
                  groups);
    }
  }
  std::printf("typeahead_max_ms %.1f\n", *std::max_element(all.begin(), all.end()));
  std::printf("typeahead_p50_ms %.1f\n", percentile(all, 0.5));

  std::vector<double> picker;
  for (const char* kw : {"z", "zhang", "王", "u01"}) {
    std::vector<double> t;
    std::size_t rows = 0;
    for (int r = 0; r < kRuns; ++r) {
      const auto start = Clock::now();
      std::string group = s.bigGroup;
      std::string text = kw;
      const auto found = co_await db.selectUserListBySearchText(std::move(group), std::move(text));
      t.push_back(ms(Clock::now() - start));
      rows = found.size();
    }
    picker.push_back(median(t));
    std::printf("picker_ms[%s] %.1f (rows %zu)\n", kw, median(t), rows);
  }
  std::printf("picker_max_ms %.1f\n", *std::max_element(picker.begin(), picker.end()));
}

QCoro::Task<void> records() {
  IMDbManager& db = IMDbManager::instance();

  struct RecordCase {
    const char* keyword;
    std::int64_t kind;
    std::int64_t offset;
    std::int64_t pageSize;
  };
  // A common word, a rarer one, one that is nowhere (the whole table is read),
  // the files and links tabs, the first tab's preview and a later page.
  const RecordCase cases[] = {
      {"会议", 0, 0, 20},  {"latency", 0, 0, 20}, {"不存在的词", 0, 0, 20}, {"pdf", 2, 0, 20},
      {"https", 1, 0, 20}, {"会议", 0, 0, 5},     {"deploy", 0, 100, 20},
  };
  std::vector<double> figures;
  LoopWatch watch;
  watch.start();
  // The same watch over an idle loop first: what this machine's load alone gives.
  co_await QCoro::sleepFor(std::chrono::seconds(2));
  std::printf("loop_idle_max_gap_ms %.1f\n", watch.take());
  for (const auto& c : cases) {
    watch.take();
    std::vector<double> t;
    std::size_t hits = 0;
    for (int r = 0; r < kRuns; ++r) {
      const auto start = Clock::now();
      std::string keyword = c.keyword;
      const auto found =
          co_await db.selectConverstationRecoder(std::move(keyword), c.offset, c.kind, c.pageSize);
      t.push_back(ms(Clock::now() - start));
      hits = found.size();
    }
    figures.push_back(median(t));
    std::printf(
        "record_ms[%s kind%lld offset%lld size%lld] %.1f (hits %zu, first run %.1f, loop gap "
        "%.1f)\n",
        c.keyword, static_cast<long long>(c.kind), static_cast<long long>(c.offset),
        static_cast<long long>(c.pageSize), median(t), hits, t.front(), watch.take());
  }
  std::printf("record_max_ms %.1f\n", *std::max_element(figures.begin(), figures.end()));
  std::printf("record_loop_max_gap_ms %.1f\n", watch.stop());

  // What reading the message table costs by itself: no sort, no join, no rows.
  platform::sql::Database conn = co_await db.getDatabase();
  std::vector<double> scan;
  for (int r = 0; r < kRuns; ++r) {
    const auto start = Clock::now();
    std::string sql = "select count(*) as n from IM_Message where content like ?";
    platform::sql::Args args{"%不存在的词%"};
    co_await conn.rawQuery(std::move(sql), std::move(args));
    scan.push_back(ms(Clock::now() - start));
  }
  std::printf("record_table_scan_ms %.1f\n", median(scan));
}

// The median of `runs` runs of one query on `conn`.
QCoro::Task<double> scanMs(platform::sql::Database conn,
                           std::string sql,
                           platform::sql::Args args,
                           int runs = kRuns) {
  std::vector<double> t;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    co_await conn.rawQuery(sql, args);
    t.push_back(ms(Clock::now() - start));
  }
  co_return median(t);
}

QCoro::Task<std::int64_t> scanScalar(platform::sql::Database conn, std::string sql) {
  const platform::sql::Rows rows = co_await conn.rawQuery(std::move(sql));
  if (rows.empty() || rows.front().empty())
    co_return -1;
  const auto& v = rows.front().begin().value();
  co_return v.is_number() ? v.get<std::int64_t>() : std::atoll(v.get<std::string>().c_str());
}

QCoro::Task<void> scans(bool withPlain) {
  IMDbManager& db = IMDbManager::instance();
  platform::sql::Database conn = co_await db.getDatabase();
  const std::int64_t pageSize = co_await scanScalar(conn, "PRAGMA page_size");
  const std::int64_t pages = co_await scanScalar(conn, "PRAGMA page_count");
  std::printf("scan_page_size %lld\n", static_cast<long long>(pageSize));
  std::printf("scan_file_mb %.1f\n", static_cast<double>(pageSize * pages) / 1048576.0);
  const std::int64_t cacheSize = co_await scanScalar(conn, "PRAGMA cache_size");
  std::printf("scan_cache_kib %lld\n", static_cast<long long>(-cacheSize));
  const platform::sql::Rows cipher = co_await conn.rawQuery("PRAGMA cipher_version");
  if (!cipher.empty())
    std::printf("scan_cipher_version %s\n", cipher.front().begin().value().dump().c_str());

  // The row pass alone: every row of the table is read and its type column
  // tested (the "+" keeps the type index out), nothing matches.
  const std::string rowPass =
      "select count(*) as n from IM_Message not indexed where +type = -12345";
  const std::string likePass =
      "select count(*) as n from IM_Message not indexed where content LIKE ? ESCAPE '\\'";
  const std::string instrPass =
      "select count(*) as n from IM_Message not indexed where instr(lower(content), ?) > 0";
  const platform::sql::Args none{"%不存在的词%"};
  const double rowMs = co_await scanMs(conn, rowPass, platform::sql::Args());
  std::printf("scan_row_pass_ms %.1f\n", rowMs);
  const double likeMs = co_await scanMs(conn, likePass, none);
  std::printf("scan_like_pass_ms %.1f\n", likeMs);
  platform::sql::Args key{"不存在的词"};
  const double instrMs = co_await scanMs(conn, instrPass, std::move(key));
  std::printf("scan_instr_pass_ms %.1f\n", instrMs);

  // Interleaved, so the machine's load falls on each alike: the page query of
  // a word found nowhere over the table, and over the search index with LIKE
  // and with instr.
  const std::string pageOnTable =
      "select rowid from IM_Message not indexed where content LIKE ? ESCAPE '\\' "
      "order by last_update_time desc, msgid desc limit 0, 20";
  const std::string pageLikeOnIndex =
      "select rowid from IM_Message indexed by IX_IM_MESSAGE_RECORD_SEARCH where content LIKE ? "
      "ESCAPE '\\' order by last_update_time desc, msgid desc limit 0, 20";
  const std::string pageInstrOnIndex =
      "select rowid from IM_Message indexed by IX_IM_MESSAGE_RECORD_SEARCH where "
      "instr(lower(content), ?) > 0 order by last_update_time desc, msgid desc limit 0, 20";
  std::vector<double> onTable, likeOnIndex, instrOnIndex;
  for (int r = 0; r < kRuns; ++r) {
    onTable.push_back(co_await scanMs(conn, pageOnTable, none, 1));
    likeOnIndex.push_back(co_await scanMs(conn, pageLikeOnIndex, none, 1));
    platform::sql::Args key{"不存在的词"};
    instrOnIndex.push_back(co_await scanMs(conn, pageInstrOnIndex, std::move(key), 1));
  }
  std::printf("scan_page_like_on_table_ms %.1f\n", median(onTable));
  std::printf("scan_page_like_on_index_ms %.1f\n", median(likeOnIndex));
  std::printf("scan_page_instr_on_index_ms %.1f\n", median(instrOnIndex));

  if (withPlain) {
    // The same file without encryption: a plaintext copy attached beside it.
    const platform::sql::Rows list = co_await conn.rawQuery("PRAGMA database_list");
    std::string file;
    for (const auto& row : list)
      if (row.value("name", "") == "main")
        file = row.value("file", "");
    const std::string plain = file + ".plain";
    std::remove(plain.c_str());
    auto start = Clock::now();
    co_await conn.execute("ATTACH DATABASE '" + plain + "' AS plain KEY ''");
    co_await conn.rawQuery("SELECT sqlcipher_export('plain')");
    const std::int64_t version = co_await scanScalar(conn, "PRAGMA user_version");
    co_await conn.execute("PRAGMA plain.user_version = " + std::to_string(version));
    co_await conn.execute("DETACH DATABASE plain");
    std::printf("scan_plain_export_ms %.1f\n", ms(Clock::now() - start));
    {
      platform::sql::OpenOptions options;
      options.version = static_cast<int>(version);
      options.singleInstance = false;
      platform::sql::Database p = co_await platform::sql::openDatabase(plain, std::move(options));
      co_await p.execute("PRAGMA cache_size = -65536");
      const double plainRowMs = co_await scanMs(p, rowPass, platform::sql::Args());
      std::printf("scan_plain_row_pass_ms %.1f\n", plainRowMs);
      const double plainLikeMs = co_await scanMs(p, likePass, none);
      std::printf("scan_plain_like_pass_ms %.1f\n", plainLikeMs);
      co_await p.close();
    }
    std::remove(plain.c_str());
  }

  // The search's page query on its index: read in page order, it stops at
  // the page's end; a word found nowhere reads the whole index.
  const std::string indexed =
      "select rowid from IM_Message where instr(lower(content), ?) > 0 "
      "order by last_update_time desc, msgid desc limit 0, 20";
  static const char* const kScanKeywords[] = {"不存在的词", "会议", "latency"};
  for (const char* kw : kScanKeywords) {
    platform::sql::Args args{std::string(kw)};
    const double t = co_await scanMs(conn, indexed, std::move(args));
    std::printf("scan_index_page_ms[%s] %.1f\n", kw, t);
  }
}

IncrementUser entry(std::string user, std::string name, std::string dept, std::string pinyin) {
  IncrementUser u;
  u.U = std::move(user);
  u.N = std::move(name);
  u.D = std::move(dept);
  u.pinyin = std::move(pinyin);
  u.visibleFlag = true;
  return u;
}

QCoro::Task<void> organisation() {
  IMDbManager& db = IMDbManager::instance();
  platform::sql::Database conn = co_await db.getDatabase();

  // The organisation as the server would send it on a first login: every
  // generated user, taken from the heavy user's own table.
  const std::vector<UserInfoDbEntity> known = co_await db.getAllUser();
  nlohmann::json update = nlohmann::json::array();
  for (const auto& u : known) {
    update.push_back({{"U", u.userid.value_or("")},
                      {"N", u.name.value_or("")},
                      {"D", u.descinfo.value_or("")},
                      {"pinyin", u.searchIndex.value_or("")},
                      {"visibleFlag", true},
                      {"hire_flag", 1},
                      {"sex", 1},
                      {"uType", "U"}});
  }
  const nlohmann::json reply = {{"update", update},
                                {"delete", nlohmann::json::array()},
                                {"version", 1000},
                                {"invisible", false}};
  std::printf("org_users %zu\n", known.size());

  // A new account's table: no users, no stored version.
  co_await conn.execute("delete from IM_User");
  co_await conn.execute(
      "delete from IM_Cache_Data where cache_key = 'lastestIncrementUserVersion'");

  auto start = Clock::now();
  IncrementUserEntity full;
  incrementUserEntityFromJson(full, reply);
  std::printf("org_full_parse_ms %.1f\n", ms(Clock::now() - start));

  const std::int64_t sent = co_await db.getLastestIncrementUserVersion();
  start = Clock::now();
  co_await db.insertIncrementUserInfo(std::move(full), sent);
  std::printf("org_full_load_ms %.1f\n", ms(Clock::now() - start));
  const platform::sql::Rows count = co_await conn.rawQuery("select count(*) as n from IM_User");
  std::printf("org_rows_after_full %lld\n", count.front()["n"].get<long long>());

  // An increment: 800 users changed (new name and department), 200 new.
  IncrementUserEntity inc;
  inc.version = 1001;
  inc.update.emplace();
  for (std::size_t i = 0; i < 800; ++i) {
    const UserInfoDbEntity& u = known[(i * 97) % known.size()];
    inc.update->push_back(entry(u.userid.value_or(""), u.name.value_or("") + "二",
                                "Zorvi/新部门/" + std::to_string(i % 7),
                                u.searchIndex.value_or("") + "|er"));
  }
  for (std::size_t i = 0; i < 200; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "n%06zu", i);
    inc.update->push_back(entry(id, "新同事" + std::to_string(i), "Zorvi/新部门/入职",
                                std::string(id) + "|xintongshi|xts"));
  }
  const std::int64_t before = co_await db.getLastestIncrementUserVersion();
  start = Clock::now();
  co_await db.insertIncrementUserInfo(std::move(inc), before);
  std::printf("org_increment_ms %.1f\n", ms(Clock::now() - start));

  start = Clock::now();
  const std::vector<UserInfoDbEntity> after = co_await db.getAllUser();
  std::printf("org_all_users_ms %.1f (rows %zu)\n", ms(Clock::now() - start), after.size());
  const std::int64_t version = co_await db.getLastestIncrementUserVersion();
  std::printf("org_version %lld\n", static_cast<long long>(version));
}

QCoro::Task<void> run(heavy_user::Summary s, std::string only) {
  // Warm the connection the way a running client has it.
  co_await IMDbManager::instance().selectSessionList();
  if (only.empty() || only == "typeahead")
    co_await typeahead(s);
  if (only.empty() || only == "record")
    co_await records();
  if (only == "scan" || only == "scan-plain")
    co_await scans(only == "scan-plain");
  if (only.empty() || only == "org")
    co_await organisation();
  co_await IMDbManager::instance().closeDB();
}

}  // namespace

int main(int argc, char** argv) {
  heavy_user::Params params;
  if (const char* env = std::getenv("BENCH_SCALE"))
    params.scale = std::atof(env);
  std::string cacheDir = HEAVY_USER_CACHE_DIR;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--scale"))
      params.scale = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--cache"))
      cacheDir = argv[i + 1];
    else if (!std::strcmp(argv[i], "--only"))
      only = argv[i + 1];
  }
  if (!(params.scale > 0)) {
    std::fprintf(stderr, "bench_chat_directory: the scale must be above 0\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
  platform::async::testing::app();
  Log::setLogLevel(800);  // debug logging off: the figures are the store's, not the log's
  const auto summary = heavy_user::cached(cacheDir, params, DbHelper::passphrase().toStdString());
  std::printf("users %lld\n", static_cast<long long>(params.users()));
  std::printf("groups %lld\n", static_cast<long long>(params.groups()));
  std::printf("messages %lld\n", static_cast<long long>(params.messages()));
  std::printf("generate_s %.1f%s\n", summary.seconds, summary.fromCache ? " (cached)" : "");
  QTemporaryDir home;
  const auto opening = Clock::now();
  platform::async::testing::wait(heavy_user::openAsManager(summary, home.path().toStdString()));
  std::printf("open_ms %.1f\n", ms(Clock::now() - opening));
  platform::async::testing::wait(run(summary, only));
  return 0;
}
