// Helpers shared by the message, session, read-mark and small stores of
// IMDbManager: value binding and the writes that nobody awaits.
#pragma once

#include "platform/async/spawn.h"
#include "platform/sql/database.h"
#include "utils/log.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace im_store {

using platform::sql::Args;
using platform::sql::Value;

inline QString qstr(const std::string& s) {
  return QString::fromStdString(s);
}

// Text of a present value, SQL null for an absent one.
inline Value textOrNull(const std::optional<std::string>& v) {
  return v ? Value(*v) : Value(nullptr);
}
inline Value textOrNull(const std::optional<std::int64_t>& v) {
  return v ? Value(std::to_string(*v)) : Value(nullptr);
}
inline Value textOrEmpty(const std::optional<std::string>& v) {
  return Value(v.value_or(std::string()));
}

// Read flags above 2 (such as the 6 of a read-and-played mark) are stored as 2.
inline std::int64_t capReadFlag(std::int64_t flag) {
  return std::min<std::int64_t>(flag, 2);
}

inline QString argsText(const Args& args) {
  return QString::fromStdString(Value(args).dump());
}

inline std::string storeErrorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

template <typename T>
QCoro::Task<void> reportFailure(QString what, QCoro::Task<T> task) {
  std::exception_ptr error;
  try {
    co_await std::move(task);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    Log::w(what + QStringLiteral(" 失败: ") + QString::fromStdString(storeErrorText(error)));
    platform::async::reportUnhandled(error);
  }
}

// Starts a statement whose caller does not wait for it: it still reaches the
// database in issue order, and its failure goes to the log and the handler.
template <typename T>
void startWrite(QString what, QCoro::Task<T>&& task) {
  platform::async::spawn(reportFailure(std::move(what), std::move(task)));
}

// One "?" per element for an IN list; callers split lists longer than the
// bound-parameter limit.
inline std::vector<std::vector<std::string>> chunks(const std::vector<std::string>& ids,
                                                    std::size_t size = 900) {
  std::vector<std::vector<std::string>> out;
  for (std::size_t i = 0; i < ids.size(); i += size)
    out.emplace_back(ids.begin() + static_cast<std::ptrdiff_t>(i),
                     ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), i + size)));
  return out;
}

}  // namespace im_store
