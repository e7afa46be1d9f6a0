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
#include "models/todo_status.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace im_http {

namespace store {

namespace {
IMDbManager& db() {
  return IMDbManager::instance();
}
}  // namespace

QCoro::Task<bool> updateUserConfig(const ClientConfigResult& result) {
  ClientConfigResult copy = result;
  auto task = db().updateUserConfig(std::move(copy));
  co_return co_await std::move(task);
}

QCoro::Task<void> updateSessionListByTop(std::vector<Infos> infos) {
  auto task = db().updateSessionListByTop(std::move(infos));
  co_await std::move(task);
}

QCoro::Task<void> updatePushSettingState(std::int64_t pushFlag) {
  auto task = db().updatePushSettingState(pushFlag);
  co_await std::move(task);
}

QCoro::Task<void> setPushFlag(int index, int status) {
  auto task = db().setPushFlag(index, status);
  co_await std::move(task);
}

QCoro::Task<bool> batchInsertChatMessages(std::vector<ChatMessageData> page,
                                          QString self,
                                          bool flag) {
  const std::string own = self.toStdString();
  auto task = db().batchInsertChatMessages(std::move(page), own, flag);
  co_return co_await std::move(task);
}

QCoro::Task<bool> batchInsertGroupMessages(std::vector<GroupMessageData> page,
                                           QString self,
                                           bool flag,
                                           bool second) {
  const std::string own = self.toStdString();
  auto task = db().batchInsertGroupMessages(std::move(page), own, flag, second);
  co_return co_await std::move(task);
}

QCoro::Task<bool> updateChatReadFlag(std::vector<ChatReadFlagEntity> flags) {
  auto task = db().updateChatReadFlag(std::move(flags));
  co_return co_await std::move(task);
}

QCoro::Task<bool> updateGroupReadMark(std::vector<GroupReadMarkEntity> marks) {
  auto task = db().updateGroupReadMark(std::move(marks));
  co_return co_await std::move(task);
}

QCoro::Task<bool> insertIncrementUserInfo(IncrementUserEntity entity, std::int64_t version) {
  auto task = db().insertIncrementUserInfo(std::move(entity), version);
  co_return co_await std::move(task);
}

QCoro::Task<bool> batchInsertOrUpdateGroupInfo(std::vector<GroupInfoDbEntity> groups) {
  auto task = db().batchInsertOrUpdateGroupInfo(std::move(groups));
  co_return co_await std::move(task);
}

QCoro::Task<void> updataGroupList(std::vector<GroupData> joined, std::vector<GroupData> left) {
  auto task = db().updataGroupList(std::move(joined), std::move(left));
  co_await std::move(task);
}

QCoro::Task<void> insertTodoStatus(Json items) {
  // A server item that does not fit the record fails the whole page.
  std::vector<TodoStatus> statuses;
  statuses.reserve(items.size());
  for (const auto& item : items)
    statuses.push_back(TodoStatus::fromMap(item));
  auto task = db().insertTodoStatus(std::move(statuses));
  co_await std::move(task);
}

QCoro::Task<void> inserCalendarScheduleTimes(QString json) {
  const std::string text = json.toStdString();
  auto task = db().inserCalendarScheduleTimes(text);
  co_await std::move(task);
}

}  // namespace store
}  // namespace im_http
