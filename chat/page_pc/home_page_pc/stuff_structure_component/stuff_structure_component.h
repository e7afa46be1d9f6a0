// The desktop organisation panel (the home's slot "SLOT_STUFF_STRUCTURE_COMPONENT"): the tree of
// departments and people built from the stored users on the left, the card of the person chosen
// on the right.
#pragma once

#include "platform/pages/page.h"

#include <cstdint>
#include <memory>
#include <string>

class StuffStructInfo;
class UserInfoDbEntity;
struct UserCardState;

struct StuffStructureState {
  // Nodes are shared by reference between copies; opening and closing changes the node itself.
  std::shared_ptr<StuffStructInfo> rootStruct;
  // The selection, compared by identity. A selected node keeps the tree it belongs to alive, so a
  // selection from before a rebuild points at no row of the new tree.
  std::shared_ptr<StuffStructInfo> currentStruct;
  std::shared_ptr<UserInfoDbEntity> currentUser;
  // Counts the changes made to the nodes in place, so the view knows to read the tree again.
  std::uint64_t treeRevision = 0;
  // The panel exists (the home shows the organisation structure to this user).
  bool shown = false;
  // The embedded card's state (the slot "cardInfoPage"); shared between copies until the card
  // changes it.
  std::shared_ptr<const UserCardState> cardState;
};

namespace StuffStructureAction {
inline constexpr const char* action = "stuffStructure/action";
// std::shared_ptr<StuffStructInfo>
inline constexpr const char* setRootStruct = "stuffStructure/setRootStruct";
// std::shared_ptr<StuffStructInfo>
inline constexpr const char* switchDepartmentOpened = "stuffStructure/switchDepartmentOpened";
// std::shared_ptr<StuffStructInfo> or std::shared_ptr<UserInfoDbEntity>
inline constexpr const char* setCurrentSelectedItem = "stuffStructure/setCurrentSelectedItem";
inline constexpr const char* openUserPath = "stuffStructure/openUserPath";      // std::string
inline constexpr const char* openStructPath = "stuffStructure/openStructPath";  // std::string
}  // namespace StuffStructureAction

class StuffStructureActionCreator {
 public:
  static platform::pages::Action action();
  static platform::pages::Action setRootStruct(std::shared_ptr<StuffStructInfo> root);
  static platform::pages::Action switchDepartmentOpened(std::shared_ptr<StuffStructInfo> node);
  static platform::pages::Action setCurrentSelectedItem(std::shared_ptr<StuffStructInfo> node);
  static platform::pages::Action setCurrentSelectedItem(std::shared_ptr<UserInfoDbEntity> user);
  static platform::pages::Action openUserPath(std::string userId);
  static platform::pages::Action openStructPath(std::string path);
};

class StuffStructureComponent {
 public:
  static std::shared_ptr<platform::pages::Component<StuffStructureState>> create();
  // A fresh tree of every stored user with its root open (null when the users cannot be read).
  static QCoro::Task<std::shared_ptr<StuffStructInfo>> openRoot();
  // The action the embedded user card takes to show a person (payload: the JID as QString).
  static constexpr const char* kCardShowUser = "userCard/changeShowingUserFromStructure";
};
