#include "heavy_user.h"

#include "common/zorvi_nav_config.h"
#include "database/database_helper.h"
#include "database/database_schema.h"
#include "manager/im_database_manager.h"
#include "platform/async/test_support.h"
#include "platform/sql/bigram_tokenizer.h"
#include "platform/sql/database.h"
#include "suite_test_path.h"
#include "utils/preference_store.h"
#include "utils/storage_util.h"

// SQLCipher declares its key call only with this defined.
#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace heavy_user {
namespace {

// Bump when the content of a generated file changes: cached files of older
// versions are then made again.
constexpr int kGeneratorVersion = 6;
// Pictures, files and links of the generated data live on loopback (a closed port):
// a benchmark never asks the resolver for a name outside this machine.
const std::string kPictureBase = "https://127.0.0.1:9/img";
const std::string kFileBase = "https://127.0.0.1:9/file";
const std::string kLinkBase = "https://127.0.0.1:9/link";
constexpr std::int64_t kBaseTime = 1640995200000;  // 2022-01-01

std::int64_t scaled(double scale, std::int64_t full, std::int64_t least) {
  return std::max(least,
                  static_cast<std::int64_t>(std::llround(static_cast<double>(full) * scale)));
}

// splitmix64: one well-mixed number per (seed, stream, index).
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}
std::uint64_t hash(std::uint64_t seed, std::uint64_t stream, std::uint64_t index) {
  return mix(seed ^ mix(stream * 0x100000001b3ULL ^ mix(index)));
}

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() { return state_ = mix(state_); }
  std::uint64_t below(std::uint64_t n) { return next() % n; }

 private:
  std::uint64_t state_;
};

const char* const kSurnames[][2] = {
    {"王", "wang"}, {"李", "li"},    {"张", "zhang"}, {"刘", "liu"}, {"陈", "chen"},
    {"杨", "yang"}, {"黄", "huang"}, {"赵", "zhao"},  {"吴", "wu"},  {"周", "zhou"},
    {"徐", "xu"},   {"孙", "sun"},   {"马", "ma"},    {"朱", "zhu"}, {"胡", "hu"},
    {"郭", "guo"},  {"何", "he"},    {"高", "gao"},   {"林", "lin"}, {"罗", "luo"},
};
const char* const kGiven[][2] = {
    {"伟", "wei"},   {"芳", "fang"}, {"娜", "na"},   {"敏", "min"},  {"静", "jing"}, {"丽", "li"},
    {"强", "qiang"}, {"磊", "lei"},  {"军", "jun"},  {"洋", "yang"}, {"勇", "yong"}, {"艳", "yan"},
    {"杰", "jie"},   {"涛", "tao"},  {"明", "ming"}, {"超", "chao"}, {"秀", "xiu"},  {"霞", "xia"},
    {"平", "ping"},  {"刚", "gang"}, {"桂", "gui"},  {"英", "ying"}, {"华", "hua"},  {"玉", "yu"},
    {"萍", "ping"},  {"红", "hong"}, {"飞", "fei"},  {"鹏", "peng"}, {"宇", "yu"},   {"浩", "hao"},
    {"凯", "kai"},   {"晨", "chen"}, {"欣", "xin"},  {"悦", "yue"},  {"琳", "lin"},  {"雪", "xue"},
    {"婷", "ting"},  {"博", "bo"},   {"文", "wen"},  {"斌", "bin"},
};
const char* const kWords[] = {
    "会议",    "项目",    "进度",   "明天",   "今天",     "发布",    "版本",     "测试",
    "修复",    "需求",    "设计",   "文档",   "评审",     "上线",    "服务器",   "数据库",
    "客户",    "合同",    "报价",   "周报",   "计划",     "预算",    "方案",     "确认",
    "收到",    "好的",    "谢谢",   "辛苦",   "安排",     "时间",    "地点",     "电话",
    "邮件",    "release", "build",  "deploy", "review",   "merge",   "branch",   "ticket",
    "bug",     "crash",   "login",  "upload", "download", "meeting", "schedule", "report",
    "invoice", "design",  "api",    "server", "client",   "latency", "cache",    "index",
    "query",   "backup",  "budget", "ok",     "thanks",   "sure",    "later",    "tomorrow",
    "today",   "done",    "todo",   "please", "check",
};
const char* const kDepartments[] = {"研发中心", "产品部",     "市场部", "销售部",
                                    "财务部",   "人力资源部", "运营部", "客服中心"};
const char* const kTeams[] = {"平台组", "客户端组", "服务端组", "测试组", "设计组", "数据组"};

template <typename T, std::size_t N>
constexpr std::size_t count(const T (&)[N]) {
  return N;
}

std::string hex32(std::uint64_t a, std::uint64_t b) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b));
  return buf;
}

std::string userJid(std::int64_t i, const std::string& domain) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "u%06lld@", static_cast<long long>(i));
  return buf + domain;
}

std::string groupJid(std::int64_t j, const std::string& domain) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "g%04lld@conference.", static_cast<long long>(j));
  return buf + domain;
}

// Thin checked wrappers over SQLCipher's C interface, for the bulk load only.
class Conn {
 public:
  Conn(const std::string& path, const std::string& password) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      fail("open");
    if (!password.empty() &&
        sqlite3_key(db_, password.data(), static_cast<int>(password.size())) != SQLITE_OK)
      fail("key");
    if (platform::sql::registerBigramTokenizer(db_) != SQLITE_OK)
      fail("tokenizer");
  }
  ~Conn() { sqlite3_close_v2(db_); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  void exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      fail(sql);
  }
  std::vector<std::string> texts(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      fail(sql);
    while (sqlite3_step(st) == SQLITE_ROW)
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return out;
  }
  [[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("heavy user: " + what + ": " + sqlite3_errmsg(db_));
  }
  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class Stmt {
 public:
  Stmt(Conn& c, const char* sql) : conn_(c) {
    if (sqlite3_prepare_v2(c.handle(), sql, -1, &st_, nullptr) != SQLITE_OK)
      c.fail(sql);
  }
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& text(int i, const std::string& v) {
    sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& integer(int i, std::int64_t v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  Stmt& null(int i) {
    sqlite3_bind_null(st_, i);
    return *this;
  }
  void run() {
    if (sqlite3_step(st_) != SQLITE_DONE)
      conn_.fail("step");
    sqlite3_reset(st_);
  }

 private:
  Conn& conn_;
  sqlite3_stmt* st_ = nullptr;
};

struct Person {
  std::string name;
  std::string search;
};

Person person(std::uint64_t h) {
  const auto& s = kSurnames[h % count(kSurnames)];
  const auto& g1 = kGiven[(h >> 8) % count(kGiven)];
  const bool two = (h >> 16) % 3 != 0;
  const auto& g2 = kGiven[(h >> 24) % count(kGiven)];
  Person p;
  p.name = std::string(s[0]) + g1[0] + (two ? g2[0] : "");
  const std::string full = std::string(s[1]) + g1[1] + (two ? g2[1] : "");
  const std::string initials =
      std::string(1, s[1][0]) + g1[1][0] + (two ? std::string(1, g2[1][0]) : std::string());
  p.search = full + "|" + initials;
  return p;
}

std::string sentence(Rng& r) {
  const int n = 3 + static_cast<int>(r.below(12));
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i)
      out += ' ';
    out += kWords[r.below(count(kWords))];
  }
  return out;
}

// Per session: how many messages, its members (groups) or its peer (singles).
struct Session {
  std::string jid;
  bool group = false;
  std::int64_t messages = 0;
  std::vector<std::int64_t> members;  // user indexes
  std::int64_t peer = -1;
};

std::vector<Session> plan(const Params& p, const Summary& s) {
  std::vector<Session> sessions;
  for (const auto& g : s.groups) {
    Session x;
    x.jid = g;
    x.group = true;
    sessions.push_back(std::move(x));
  }
  for (std::size_t i = 0; i < s.singles.size(); ++i) {
    Session x;
    x.jid = s.singles[i];
    x.peer = static_cast<std::int64_t>((i * 7 + 1) % s.userJids.size());
    sessions.push_back(std::move(x));
  }
  // Stable interleave so group and single sizes mix: rank by a hash.
  std::vector<std::size_t> rank(sessions.size() - 1);
  for (std::size_t i = 0; i < rank.size(); ++i)
    rank[i] = i + 1;
  std::sort(rank.begin(), rank.end(),
            [&](std::size_t a, std::size_t b) { return hash(p.seed, 1, a) < hash(p.seed, 1, b); });
  sessions[0].messages = p.bigGroupMessages();
  const std::int64_t rest = p.messages() - sessions[0].messages;
  double total = 0;
  for (std::size_t k = 0; k < rank.size(); ++k)
    total += 1.0 / static_cast<double>(k + 8);
  std::int64_t given = 0;
  for (std::size_t k = 0; k < rank.size(); ++k) {
    const auto n = std::max<std::int64_t>(
        1,
        static_cast<std::int64_t>(static_cast<double>(rest) / static_cast<double>(k + 8) / total));
    sessions[rank[k]].messages = n;
    given += n;
  }
  for (std::size_t k = 0; given < rest; k = (k + 1) % rank.size(), ++given)
    ++sessions[rank[k]].messages;
  const auto users = static_cast<std::uint64_t>(s.userJids.size());
  for (std::size_t j = 0; j < s.groups.size(); ++j) {
    Session& g = sessions[j];
    const std::int64_t n = j == 0 ? std::min<std::int64_t>(users, scaled(p.scale, 2000, 50))
                                  : 3 + static_cast<std::int64_t>(hash(p.seed, 2, j) % 150);
    const std::uint64_t start = hash(p.seed, 3, j) % users;
    for (std::int64_t m = 0; m < n && m < static_cast<std::int64_t>(users); ++m)
      g.members.push_back(
          static_cast<std::int64_t>((start + static_cast<std::uint64_t>(m) * 13) % users));
  }
  return sessions;
}

}  // namespace

std::int64_t Params::messages() const {
  return scaled(scale, 2'000'000, 1000);
}
std::int64_t Params::sessions() const {
  return scaled(scale, 3'000, 20);
}
std::int64_t Params::groups() const {
  return std::max<std::int64_t>(2, sessions() / 5);
}
std::int64_t Params::bigGroupMessages() const {
  return std::min(messages() / 2, scaled(scale, 300'000, 100));
}
std::int64_t Params::users() const {
  return std::max(scaled(scale, 100'000, 200), sessions());
}
std::string Params::cacheName() const {
  char buf[96];
  std::snprintf(buf, sizeof buf, "heavy_user_v%d_scale%.4f_seed%llu.db", kGeneratorVersion, scale,
                static_cast<unsigned long long>(seed));
  return buf;
}

Summary describe(const Params& params) {
  Summary s;
  s.params = params;
  s.userName = "heavy";
  s.domain = "zorvi.bench";
  s.ownJid = s.userName + "@" + s.domain;
  for (std::int64_t i = 0; i < params.users(); ++i)
    s.userJids.push_back(userJid(i, s.domain));
  for (std::int64_t j = 0; j < params.groups(); ++j)
    s.groups.push_back(groupJid(j, s.domain));
  s.bigGroup = s.groups.front();
  const std::int64_t singles = params.sessions() - params.groups();
  for (std::int64_t i = 0; i < singles; ++i)
    s.singles.push_back(s.userJids[static_cast<std::size_t>((i * 7 + 1) % params.users())]);
  for (const auto& session : plan(params, s))
    s.members += static_cast<std::int64_t>(session.members.size());
  return s;
}

Summary generate(const std::string& path, const Params& params, const std::string& password) {
  const auto started = std::chrono::steady_clock::now();
  Summary s = describe(params);
  s.path = path;
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-journal");

  // The schema exactly as the client makes it.
  {
    platform::sql::OpenOptions o;
    o.version = db_schema::kVersion;
    o.password = password;
    o.singleInstance = false;
    o.onCreate = [](platform::sql::Transaction txn, int) -> QCoro::Task<void> {
      co_await db_schema::createSchema(txn, {});
    };
    auto db = platform::async::testing::wait(platform::sql::openDatabase(path, std::move(o)));
    platform::async::testing::wait(db.close());
  }

  Conn c(path, password);
  c.exec("PRAGMA cache_size = -600000");
  c.exec("PRAGMA synchronous = OFF");
  c.exec("PRAGMA journal_mode = MEMORY");
  // Indexes and triggers of the message table are made again after the load:
  // one sort per index instead of two million scattered inserts.
  const auto deferred = c.texts(
      "select sql from sqlite_master where tbl_name = 'IM_Message' and type in ('index', "
      "'trigger') and sql is not null");
  const auto names = c.texts(
      "select type || ' ' || name from sqlite_master where tbl_name = 'IM_Message' and type in "
      "('index', 'trigger') and sql is not null");
  c.exec("BEGIN");
  for (const auto& n : names)
    c.exec("DROP " + n);

  const auto sessions = plan(params, s);
  {
    Stmt user(c,
              "insert into IM_User (userid, xmppid, name, gender, descinfo, headsrc, search_index, "
              "mood, type, last_update_time, increment_version, isvisible) values "
              "(?,?,?,?,?,?,?,?,?,?,?,1)");
    for (std::size_t i = 0; i < s.userJids.size(); ++i) {
      const std::uint64_t h = hash(params.seed, 10, i);
      const Person p = person(h);
      Rng mood(h);
      const std::string& jid = s.userJids[i];
      const std::string id = jid.substr(0, jid.find('@'));
      const std::string desc = std::string("Zorvi/") +
                               kDepartments[(h >> 32) % count(kDepartments)] + "/" +
                               kTeams[(h >> 40) % count(kTeams)];
      user.text(1, id)
          .text(2, jid)
          .text(3, p.name)
          .text(4, (h >> 48) % 2 ? "1" : "2")
          .text(5, desc)
          .text(6, kPictureBase + "/u/" + id + ".png")
          .text(7, id + "|" + p.search)
          .text(8, (h >> 52) % 4 == 0 ? sentence(mood) : "")
          .text(9, "0")
          .integer(10, kBaseTime)
          .integer(11, static_cast<std::int64_t>(i))
          .run();
    }
    user.text(1, s.userName)
        .text(2, s.ownJid)
        .text(3, "重度用户")
        .text(4, "1")
        .text(5, "Zorvi/研发中心/平台组")
        .text(6, kPictureBase + "/u/heavy.png")
        .text(7, "heavy|zhongduyonghu|zdyh")
        .text(8, "")
        .text(9, "0")
        .integer(10, kBaseTime)
        .integer(11, 0)
        .run();
  }
  {
    Stmt group(c,
               "insert into IM_Group (groupid, name, introduce, headsrc, topic, increment_version, "
               "last_update_time) values (?,?,?,?,?,?,?)");
    Stmt member(c,
                "insert or ignore into IM_Group_Member (memberid, groupid, name, affiliation, "
                "last_update_time) values (?,?,?,?,?)");
    for (std::size_t j = 0; j < s.groups.size(); ++j) {
      const std::uint64_t h = hash(params.seed, 20, j);
      Rng r(h);
      const std::string name = j == 0 ? std::string("全员大群")
                                      : std::string(kDepartments[h % count(kDepartments)]) +
                                            kTeams[(h >> 8) % count(kTeams)] +
                                            kWords[(h >> 16) % 33] + std::to_string(j);
      group.text(1, s.groups[j])
          .text(2, name)
          .text(3, sentence(r))
          .text(4, kPictureBase + "/g/" + std::to_string(j) + ".png")
          .text(5, sentence(r))
          .integer(6, static_cast<std::int64_t>(j))
          .integer(7, kBaseTime)
          .run();
      member.text(1, s.ownJid)
          .text(2, s.groups[j])
          .text(3, "重度用户")
          .text(4, "2")
          .integer(5, kBaseTime)
          .run();
      for (std::size_t m = 0; m < sessions[j].members.size(); ++m) {
        const auto u = static_cast<std::size_t>(sessions[j].members[m]);
        member.text(1, s.userJids[u])
            .text(2, s.groups[j])
            .text(3, person(hash(params.seed, 10, u)).name)
            .text(4, m == 0  ? "0"
                     : m < 3 ? "1"
                             : "2")
            .integer(5, kBaseTime)
            .run();
      }
    }
  }

  std::int64_t newest = 0;
  {
    Stmt msg(
        c,
        "insert into IM_Message (msgid, xmppid, platform, m_from, m_to, content, type, status, "
        "direction, read_flag, last_update_time, messasge_raw, realjid, backup_info, "
        "extend_info, extend_flag) values (?,?,?,?,?,?,?,2,?,?,?,'',?,'',?,'')");
    Stmt row(c,
             "insert into IM_SessionList (conversationid, realjid, last_message_id, chat_type, "
             "last_update_time, unread_count) values (?,?,?,?,?,?)");
    std::uint64_t serial = 0;
    for (std::size_t k = 0; k < sessions.size(); ++k) {
      const Session& x = sessions[k];
      Rng r(hash(params.seed, 30, k));
      std::int64_t t = kBaseTime + static_cast<std::int64_t>(r.below(180ULL * 24 * 3600 * 1000));
      // A few conversations end with unread messages of others.
      const std::int64_t unreadTail = k % 5 == 1 ? static_cast<std::int64_t>(r.below(40)) : 0;
      std::int64_t unread = 0;
      std::string lastId;
      for (std::int64_t i = 0; i < x.messages; ++i, ++serial) {
        // One step in 25 repeats the time: paging must order such ties.
        if (r.below(25) != 0)
          t += 1000 + static_cast<std::int64_t>(r.below(x.group ? 300000 : 3000000));
        const std::string id = hex32(hash(params.seed, 40, serial), hash(params.seed, 41, serial));
        const bool mine = r.below(x.group ? 10 : 3) == 0;
        std::string from;
        if (mine)
          from = s.ownJid;
        else if (x.group)
          from = x.members.empty()
                     ? s.userJids[0]
                     : s.userJids[static_cast<std::size_t>(x.members[r.below(x.members.size())])];
        else
          from = s.userJids[static_cast<std::size_t>(x.peer)];
        const std::uint64_t kind = r.below(100);
        std::int64_t type = 1;
        std::string content;
        std::string extend;
        std::int64_t direction = mine ? 1 : 0;
        if (kind < 83) {
          content = sentence(r);
        } else if (kind < 84) {
          // A link inside a sentence, marked up as the client sends it.
          content = sentence(r) + " [obj type=\"url\" value=\"" + kLinkBase + "/" +
                    id.substr(0, 8) + "\"]";
        } else if (kind < 88) {
          type = 3;
          content = "[obj type=\"image\" value=\"" + kPictureBase + "/m/" + id.substr(0, 8) +
                    ".jpg\" width=640 height=480]";
        } else if (kind < 91) {
          type = 5;
          // The file body under the client's own keys, in the content too, as
          // the client stores a file it sends.
          const std::string file = std::string(kWords[r.below(33)]) + ".pdf";
          const std::uint64_t md5High = r.next();
          const std::uint64_t md5Low = r.next();
          extend = nlohmann::json{{"FILEID", id},
                                  {"FILEMD5", hex32(md5High, md5Low)},
                                  {"FileName", file},
                                  {"FileSize", std::to_string(r.below(50'000'000))},
                                  {"HttpUrl", kFileBase + "/" + id}}
                       .dump();
          content = extend;
        } else if (kind < 93) {
          type = 12;
          content = "@" + person(r.next()).name + " " + sentence(r);
        } else if (kind < 94) {
          type = 64;
          content = "int main() { return 0; }";
        } else if (kind < 96) {
          type = 30;
          content = "[obj type=\"emoticon\" value=\"[/smile]\"]";
        } else if (kind < 97) {
          type = -1;
          direction = 2;
          content = "撤回了一条消息";
        } else {
          type = 15;
          direction = 2;
          content = "群公告: " + sentence(r);
        }
        const bool others = !mine && direction != 1;
        const bool isUnread = others && i >= x.messages - unreadTail;
        unread += isUnread ? 1 : 0;
        msg.text(1, id)
            .text(2, x.jid)
            .integer(3, 1 + static_cast<std::int64_t>(r.below(4)))
            .text(4, from)
            .text(5, x.group ? std::string() : (mine ? x.jid : s.ownJid))
            .text(6, content)
            .integer(7, type)
            .integer(8, direction)
            .integer(9, isUnread ? 1 : 2)
            .integer(10, t)
            .text(11, x.jid);
        if (extend.empty())
          msg.text(12, "");
        else
          msg.text(12, extend);
        msg.run();
        lastId = id;
      }
      newest = std::max(newest, t);
      row.text(1, x.jid)
          .text(2, x.jid)
          .text(3, lastId)
          .integer(4, x.group ? 1 : 0)
          .integer(5, t)
          .integer(6, unread)
          .run();
    }
  }
  {
    Stmt cache(c,
               "insert or replace into IM_Cache_Data (cache_key, type, cache_value, valueInt) "
               "values (?,?,?,?)");
    cache.text(1, "USER_ID").integer(2, 1).text(3, s.ownJid).integer(4, 0).run();
    cache.text(1, "lastMessageTime").integer(2, 3).null(3).integer(4, newest).run();
    Stmt config(
        c, "insert or replace into IM_USER_CONFIG (pkey, subkey, value, isdel) values (?,?,?,0)");
    for (std::size_t i = 0; i < 12 && i < s.singles.size(); ++i)
      config.text(1, "kStickJidDic")
          .text(2, s.singles[i * 3 % s.singles.size()] + "<>" + s.singles[i * 3 % s.singles.size()])
          .text(3, R"({"topType":"1","chatType":"0"})")
          .run();
    for (std::size_t j = 1; j < s.groups.size(); j += 9)
      config.text(1, "kNoticeStickJidDic").text(2, s.groups[j]).text(3, "1").run();
    for (std::size_t i = 0; i < s.singles.size(); i += 40)
      config.text(1, "kStarContact").text(2, s.singles[i]).text(3, "1").run();
    Stmt todo(c,
              "insert or replace into IM_Message_Todo_V2 (msgid, conversation_id, delete_status, "
              "complete_status, source) select msgid, xmppid, 0, ?, 1 from IM_Message where "
              "rowid = ?");
    const std::int64_t total = params.messages();
    for (std::int64_t i = 0; i < 200; ++i)
      todo.integer(1, i % 3 == 0 ? 1 : 0)
          .integer(2, 1 + static_cast<std::int64_t>(
                              hash(params.seed, 50, static_cast<std::uint64_t>(i)) %
                              static_cast<std::uint64_t>(total)))
          .run();
  }
  for (const auto& sql : deferred)
    c.exec(sql);
  c.exec(db_schema::searchIndexBackfill());
  // The client's open makes these when missing; made here so that open stays quick.
  for (const std::string& sql : db_schema::queryIndexStatements())
    c.exec(sql);
  c.exec("COMMIT");
  c.exec("ANALYZE");
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return s;
}

Summary cached(const std::string& cacheDir, const Params& params, const std::string& password) {
  std::filesystem::create_directories(cacheDir);
  const std::string path = cacheDir + "/" + params.cacheName();
  const std::string ready = path + ".ready";
  if (std::filesystem::exists(path) && std::filesystem::exists(ready)) {
    Summary s = describe(params);
    s.path = path;
    s.fromCache = true;
    return s;
  }
  std::filesystem::remove(ready);
  Summary s = generate(path, params, password);
  std::FILE* f = std::fopen(ready.c_str(), "w");
  if (f)
    std::fclose(f);
  return s;
}

QCoro::Task<void> openAsManager(Summary summary, std::string dataHome) {
  QDir().mkpath(QString::fromStdString(dataHome));
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dataHome + "/data"));
  auto store = PreferenceStore::open(QString::fromStdString(dataHome + "/prefs.json"));
  if (!store)
    throw std::runtime_error("heavy user: no preference store");
  StorageUtil::_ins().init(std::move(store));
  ZorviNavConfig::domain = QString::fromStdString(summary.domain);
  const QString user = QString::fromStdString(summary.userName);
  co_await IMDbManager::instance().initDB(user);
  const QString target = co_await IMDbManager::instance().helper()->getDBPath();
  QDir().mkpath(QFileInfo(target).path());
  QFile::remove(target);
  if (!QFile::copy(QString::fromStdString(summary.path), target))
    throw std::runtime_error("heavy user: cannot copy the file into place");
  co_await IMDbManager::instance().insertUserConfig(summary.ownJid);
}

BenchOptions benchOptions(int argc, char** argv, int defaultRuns) {
  BenchOptions o;
  o.cacheDir = HEAVY_USER_CACHE_DIR;
  o.runs = defaultRuns;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--scale"))
      o.params.scale = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--runs"))
      o.runs = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--cache"))
      o.cacheDir = argv[i + 1];
  }
  return o;
}

Summary openForBench(const BenchOptions& options, const std::string& dataHome) {
  Summary summary = cached(options.cacheDir, options.params, DbHelper::passphrase().toStdString());
  platform::async::testing::wait(openAsManager(summary, dataHome));
  return summary;
}

}  // namespace heavy_user
