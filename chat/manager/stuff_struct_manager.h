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
  // The department of `path` below `root` (segments matched exactly, the path's first empty
  // segment dropped), or null; every node passed on the way is opened, the one found is not.
  // An empty path gives the root.
  static StuffStructInfo* findStructByName(StuffStructInfo& root, const std::string& path);
};
