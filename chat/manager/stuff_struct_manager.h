// Builds the organisation tree from the stored users.
#pragma once

#include <QCoro/QCoroTask>

#include <memory>
#include <vector>

class StuffStructInfo;
class UserInfoDbEntity;

class StuffStructManager {
 public:
  // A new tree of every stored user (IMDbManager::getAllUser).
  static QCoro::Task<std::unique_ptr<StuffStructInfo>> getRootStuffStruct();
  // The tree of `users`, in their order: each user's department path is split
  // at "/", empty segments skipped; a user whose path is empty or ends with
  // "/" belongs to no node.
  static std::unique_ptr<StuffStructInfo> buildTree(std::vector<UserInfoDbEntity> users);
};
