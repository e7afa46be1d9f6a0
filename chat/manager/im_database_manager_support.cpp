#include "manager/im_database_manager_support.h"

#include "platform/async/spawn.h"
#include "platform/sql/bigram_tokenizer.h"
#include "utils/log.h"
#include "utils/text_utils.h"

#include <charconv>
#include <exception>
#include <functional>
#include <iterator>

namespace im_store {

std::vector<std::string> filterListIds(const std::vector<std::string>& ids) {
  std::vector<std::string> kept;
  kept.reserve(ids.size());
  for (const auto& id : ids) {
    const QString text = QString::fromStdString(id);
    if (TextUtil::containsChinese(text) || TextUtil::containsSqlSpecialChars(text))
      continue;
    kept.push_back(id);
  }
  return kept;
}

QCoro::Task<platform::sql::Rows> queryIdsInParts(platform::sql::Database db,
                                                 std::string prefix,
                                                 std::vector<std::string> ids) {
  using platform::sql::Args;
  using platform::sql::Rows;
  const auto parts = chunks(ids);
  if (parts.size() == 1) {
    std::string sql = prefix + platform::sql::placeholders(static_cast<int>(ids.size())) + ")";
    Args args(ids.begin(), ids.end());
    co_return co_await db.rawQuery(std::move(sql), std::move(args));
  }
  Rows rows;
  auto body = [&](platform::sql::Transaction txn) -> QCoro::Task<void> {
    for (const auto& part : parts) {
      std::string sql = prefix + platform::sql::placeholders(static_cast<int>(part.size())) + ")";
      Args args(part.begin(), part.end());
      Rows some = co_await txn.rawQuery(std::move(sql), std::move(args));
      rows.insert(rows.end(), std::make_move_iterator(some.begin()),
                  std::make_move_iterator(some.end()));
    }
  };
  const std::function<QCoro::Task<void>(platform::sql::Transaction)> fn = body;
  co_await db.transaction(fn);
  co_return rows;
}

void issueUnawaited(QCoro::Task<std::int64_t> statement, QString what) {
  auto watch = [task = std::move(statement),
                what = std::move(what)]() mutable -> QCoro::Task<void> {
    try {
      co_await std::move(task);
    } catch (const std::exception& e) {
      Log::error(what + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
      throw;
    }
  };
  platform::async::spawn(std::move(watch));
}

std::optional<std::int64_t> intValue(const Json& value) {
  if (value.is_number_integer())
    return value.get<std::int64_t>();
  if (value.is_number_float())
    return static_cast<std::int64_t>(value.get<double>());
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    std::int64_t out = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    if (ec == std::errc() && ptr == end && !text.empty())
      return out;
  }
  return std::nullopt;
}

std::string containsPattern(const std::string& text) {
  std::string pattern = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\')
      pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

std::string containsKey(const std::string& text) {
  std::string key = text;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return key;
}

QCoro::Task<std::string> searchCandidates(platform::sql::Database db, std::string keyword) {
  std::string match = platform::sql::bigramMatchQuery(keyword);
  if (match.empty())
    co_return std::string();
  // Counted over both columns: the library reads a common keyword's rows only
  // until the count is reached, whereas a count in one column that seldom
  // holds it (a file name) would read every row of its pairs.
  std::string sql =
      "select count(*) as n from (select docid from IM_Message_Search where IM_Message_Search "
      "match ? limit ?)";
  platform::sql::Args args{match, kMostSearchCandidates + 1};
  const platform::sql::Rows rows = co_await db.rawQuery(std::move(sql), std::move(args));
  const std::optional<std::int64_t> n =
      rows.empty() ? std::nullopt : intValue(rows.front().begin().value());
  if (!n || *n > kMostSearchCandidates)
    co_return std::string();
  co_return match;
}

}  // namespace im_store
