#include "manager/im_http_store.h"

#include "manager/im_database_manager.h"
#include "models/client_config_result.h"
#include "models/dbmodel/group_info_db_entity.h"
#include "models/result/chat_message_entity.h"
#include "models/result/chat_read_status_entity.h"
#include "models/result/group_list_data_response.h"
#include "models/result/group_message_entity.h"
#include "models/result/group_read_mark_entity.h"
#include "models/result/increment_user_entity.h"
#include "utils/log.h"

#include <nlohmann/json.hpp>

#include <string>

namespace im_http {

StoreUnavailable::StoreUnavailable(const char* operation)
    : std::runtime_error(std::string("store operation not available: ") + operation) {}

namespace {
// WAITS FOR THE STORE: the database operation is not built yet.
[[noreturn]] void unavailable(const char* operation) {
  Log::w(QStringLiteral("数据库操作尚不可用: ") + QString::fromLatin1(operation));
  throw StoreUnavailable(operation);
}
}  // namespace

namespace store {

QCoro::Task<bool> updateUserConfig(const ClientConfigResult&) {
  unavailable("updateUserConfig");
  co_return false;
}
QCoro::Task<void> updateSessionListByTop(std::vector<Infos>) {
  unavailable("updateSessionListByTop");
  co_return;
}
QCoro::Task<bool> insertIncrementUserInfo(const IncrementUserEntity& entity, std::int64_t version) {
  IncrementUserEntity copy = entity;
  auto task = IMDbManager::instance().insertIncrementUserInfo(std::move(copy), version);
  co_return co_await std::move(task);
}
QCoro::Task<void> updatePushSettingState(std::int64_t) {
  unavailable("updatePushSettingState");
  co_return;
}
QCoro::Task<void> setPushFlag(int, int) {
  unavailable("setPushFlag");
  co_return;
}
QCoro::Task<bool> batchInsertChatMessages(std::vector<ChatMessageData>, QString, bool) {
  unavailable("batchInsertChatMessages");
  co_return false;
}
QCoro::Task<bool> batchInsertGroupMessages(std::vector<GroupMessageData>, QString, bool, bool) {
  unavailable("batchInsertGroupMessages");
  co_return false;
}
QCoro::Task<bool> updateChatReadFlag(std::vector<ChatReadFlagEntity>) {
  unavailable("updateChatReadFlag");
  co_return false;
}
QCoro::Task<bool> updateGroupReadMark(std::vector<GroupReadMarkEntity>) {
  unavailable("updateGroupReadMark");
  co_return false;
}
QCoro::Task<bool> batchInsertOrUpdateGroupInfo(std::vector<GroupInfoDbEntity> groups) {
  auto task = IMDbManager::instance().batchInsertOrUpdateGroupInfo(std::move(groups));
  co_return co_await std::move(task);
}
QCoro::Task<void> updataGroupList(std::vector<GroupData> joined, std::vector<GroupData> left) {
  auto task = IMDbManager::instance().updataGroupList(std::move(joined), std::move(left));
  co_await std::move(task);
}
QCoro::Task<void> insertTodoStatus(Json) {
  unavailable("insertTodoStatus");
  co_return;
}
QCoro::Task<void> inserCalendarScheduleTimes(QString) {
  unavailable("inserCalendarScheduleTimes");
  co_return;
}

}  // namespace store
}  // namespace im_http
