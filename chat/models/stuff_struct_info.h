// A node of the organisation tree: the root stands for the company, every
// other node for one department with the users directly in it.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class UserInfoDbEntity;

class StuffStructInfo {
 public:
  StuffStructInfo() = default;
  StuffStructInfo(const StuffStructInfo&) = delete;
  StuffStructInfo& operator=(const StuffStructInfo&) = delete;

  // Sub-departments in the order the builder first met them.
  std::vector<std::pair<std::string, std::unique_ptr<StuffStructInfo>>> children;
  // Users whose path ends here, in the order they were added; shared with the
  // list they came from.
  std::vector<std::shared_ptr<UserInfoDbEntity>> users;
  std::string name;
  // The ancestors' names below the root, joined by "/".
  std::string path;
  bool open = false;

  // The child of that name, or null.
  StuffStructInfo* child(const std::string& childName) const;
  // The child of that name, added at the end when missing.
  StuffStructInfo& childOrAdd(const std::string& childName);

  // The first user (own users first, then the children depth first) whose
  // userid equals `userName` exactly; opens every node below this one on the
  // way to it, and this one only when the user is among its own users.
  std::shared_ptr<UserInfoDbEntity> openUserPathById(const std::string& userName);

 private:
  std::unordered_map<std::string, std::size_t> index_;
};
