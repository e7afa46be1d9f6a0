#include "manager/stuff_struct_manager.h"

#include "manager/im_database_manager.h"
#include "models/dbmodel/user_info_db_entity.h"

#include <nlohmann/json.hpp>
#include "models/stuff_struct_info.h"

#include <string_view>

QCoro::Task<std::unique_ptr<StuffStructInfo>> StuffStructManager::getRootStuffStruct() {
  std::vector<UserInfoDbEntity> users = co_await IMDbManager::instance().getAllUser();
  co_return buildTree(std::move(users));
}

std::unique_ptr<StuffStructInfo> StuffStructManager::buildTree(
    std::vector<UserInfoDbEntity> users) {
  auto root = std::make_unique<StuffStructInfo>();
  for (auto& u : users) {
    // A view of the user's own path: the user is moved only after the walk.
    std::string_view rest = u.descinfo ? std::string_view(*u.descinfo) : std::string_view();
    StuffStructInfo* node = root.get();
    std::string_view last;
    while (true) {
      const std::size_t cut = rest.find('/');
      last = rest.substr(0, cut);
      if (!last.empty())
        node = &node->childOrAdd(std::string(last));
      if (cut == std::string_view::npos)
        break;
      rest.remove_prefix(cut + 1);
    }
    if (!last.empty())
      node->users.push_back(std::make_shared<UserInfoDbEntity>(std::move(u)));
  }
  return root;
}

StuffStructInfo* StuffStructManager::findStructByName(StuffStructInfo& root,
                                                      const std::string& path) {
  std::vector<std::string> pieces;
  std::string_view rest = path;
  while (true) {
    const std::size_t cut = rest.find('/');
    pieces.emplace_back(rest.substr(0, cut));
    if (cut == std::string_view::npos)
      break;
    rest.remove_prefix(cut + 1);
  }
  // Only the first empty piece goes (the one before a leading slash); a later one, as after a
  // trailing slash, matches no department.
  for (auto it = pieces.begin(); it != pieces.end(); ++it)
    if (it->empty()) {
      pieces.erase(it);
      break;
    }
  StuffStructInfo* node = &root;
  for (const std::string& piece : pieces) {
    StuffStructInfo* next = nullptr;
    for (const auto& [name, child] : node->children)
      if (name == piece) {
        next = child.get();
        break;
      }
    if (!next)
      return nullptr;
    node->open = true;
    node = next;
  }
  return node;
}
