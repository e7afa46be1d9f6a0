// The resume preferences of WebSocketManager: before the first connection the
// times from which the post-login synchronisation fetches history, group read
// marks and moments notices are seeded from the local database.
#include "manager/web_socket_manager_internal.h"

#include "manager/im_database_manager.h"
#include "models/json_value.h"
#include "utils/log.h"
#include "utils/storage_util.h"

#include <exception>
#include <string>
#include <utility>

namespace {

constexpr std::int64_t kResumeSeedWindowMs = 604'800'000;

// A stored integer of a notice row: the store keeps a missing value as the
// text "null".
std::int64_t resumeRowInt(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end())
    return 0;
  if (it->is_number_integer())
    return it->get<std::int64_t>();
  if (it->is_string()) {
    bool ok = false;
    const std::int64_t v = QString::fromStdString(it->get<std::string>()).toLongLong(&ok);
    return ok ? v : 0;
  }
  return 0;
}

// A store that cannot be read leaves the key absent, so the next connection
// seeds it again; the connection itself goes on.
template <typename T>
QCoro::Task<std::optional<T>> readResumeStore(const char* what, QCoro::Task<T> task) {
  try {
    co_return co_await std::move(task);
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("SocketManager ") + QString::fromUtf8(what) +
           QStringLiteral(" 读取失败: ") + QString::fromUtf8(e.what()));
    co_return std::nullopt;
  }
}

}  // namespace

QCoro::Task<void> WebSocketManager::_seedResumePreferences() {
  auto& prefs = StorageUtil::_ins();
  auto& db = IMDbManager::instance();
  const QString lastUpdate = QStringLiteral("lastUpdateTime");
  const QString lastReadMark = QStringLiteral("lastReadMarkTime");
  const QString lastMomentTime = QStringLiteral("lastMomentTime");
  const QString lastMomentId = QStringLiteral("lastMomentId");

  if (!prefs.containsKey(lastUpdate)) {
    Log::d("上次没有获取历史失败记录");
    auto read = db.getLastMessageTime();
    auto guarded = readResumeStore("getLastMessageTime", std::move(read));
    const auto stored = co_await std::move(guarded);
    if (stored) {
      std::int64_t value = *stored;
      if (value < 1)
        value = ws_manager::nowWall() - kResumeSeedWindowMs;
      prefs.putInt(lastUpdate, value);
      Log::d(QStringLiteral("保存本次获取历史记录时间戳 ") + QString::number(value));
    }
  }
  if (!prefs.containsKey(lastReadMark)) {
    Log::d("上次没有获取群阅读指针记录");
    auto read = db.getGroupReadMarkTime();
    auto guarded = readResumeStore("getGroupReadMarkTime", std::move(read));
    const auto stored = co_await std::move(guarded);
    if (stored) {
      prefs.putInt(lastReadMark, *stored);
      Log::d(QStringLiteral("保存本次获取群阅读指针时间戳 ") + QString::number(*stored));
    }
  }
  if (!prefs.containsKey(lastMomentTime) || !prefs.containsKey(lastMomentId)) {
    Log::d("上次没有获取鹭圈通知记录");
    auto read = db.getLastMomentNotice();
    auto guarded = readResumeStore("getLastMomentNotice", std::move(read));
    const auto notice = co_await std::move(guarded);
    if (notice) {
      const std::int64_t time = resumeRowInt(*notice, "createTime");
      auto uuid = notice->find("uuid");
      const QString id = uuid != notice->end() && uuid->is_string()
                             ? QString::fromStdString(uuid->get<std::string>())
                             : QString();
      prefs.putInt(lastMomentTime, time);
      prefs.putString(lastMomentId, id);
      Log::d(QStringLiteral("保存本次获取鹭圈通知时间戳 ") + QString::number(time) +
             QStringLiteral(" ， id ") + id);
    }
  }
}
