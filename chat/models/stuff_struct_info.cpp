#include "models/stuff_struct_info.h"

#include "models/dbmodel/user_info_db_entity.h"

#include <nlohmann/json.hpp>

StuffStructInfo* StuffStructInfo::child(const std::string& childName) const {
  auto it = index_.find(childName);
  return it == index_.end() ? nullptr : children[it->second].second.get();
}

StuffStructInfo& StuffStructInfo::childOrAdd(const std::string& childName) {
  if (StuffStructInfo* found = child(childName))
    return *found;
  auto node = std::make_unique<StuffStructInfo>();
  node->name = childName;
  node->path = path.empty() ? name : path + "/" + name;
  index_.emplace(childName, children.size());
  children.emplace_back(childName, std::move(node));
  return *children.back().second;
}

std::shared_ptr<UserInfoDbEntity> StuffStructInfo::openUserPathById(const std::string& userName) {
  for (const auto& user : users) {
    if (user && user->userid && *user->userid == userName) {
      open = true;
      return user;
    }
  }
  for (auto& [childName, node] : children) {
    if (auto user = node->openUserPathById(userName)) {
      node->open = true;
      return user;
    }
  }
  return nullptr;
}
