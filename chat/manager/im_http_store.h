// The store writes of the IM REST calls, in one place: each forwards to the
// IMDbManager operation of the same name, adapting the calls' types to the
// store's. A store failure is passed on, so the call reports it.
#pragma once

#include "models/result/json/base/json_convert_content.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <cstdint>
#include <vector>

class ChatMessageData;
class ChatReadFlagEntity;
class ClientConfigResult;
class GroupData;
class GroupInfoDbEntity;
class GroupMessageData;
class GroupReadMarkEntity;
class IncrementUserEntity;
class Infos;

namespace im_http {

namespace store {

// Configuration, push and directory.
QCoro::Task<bool> updateUserConfig(const ClientConfigResult& result);
QCoro::Task<void> updateSessionListByTop(std::vector<Infos> infos);
QCoro::Task<bool> insertIncrementUserInfo(IncrementUserEntity entity, std::int64_t version);
QCoro::Task<void> updatePushSettingState(std::int64_t pushFlag);
QCoro::Task<void> setPushFlag(int index, int status);

// Messages and read states.
QCoro::Task<bool> batchInsertChatMessages(std::vector<ChatMessageData> page,
                                          QString self,
                                          bool flag);
QCoro::Task<bool> batchInsertGroupMessages(std::vector<GroupMessageData> page,
                                           QString self,
                                           bool flag,
                                           bool second = false);
QCoro::Task<bool> updateChatReadFlag(std::vector<ChatReadFlagEntity> flags);
QCoro::Task<bool> updateGroupReadMark(std::vector<GroupReadMarkEntity> marks);

// Groups.
QCoro::Task<bool> batchInsertOrUpdateGroupInfo(std::vector<GroupInfoDbEntity> groups);
QCoro::Task<void> updataGroupList(std::vector<GroupData> joined, std::vector<GroupData> left);

// To-do states (one server page of raw items) and the calendar.
QCoro::Task<void> insertTodoStatus(Json items);
QCoro::Task<void> inserCalendarScheduleTimes(QString json);

}  // namespace store
}  // namespace im_http
