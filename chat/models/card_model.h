// The card of a user or a group as lists, cards, pickers, the conversation
// list's name cache and the messages between desktop windows carry it.
#pragma once

#include <optional>
#include <string>

#include "models/json_value.h"

class UserInfoDbEntity;
class GroupInfoDbEntity;

class CardInfo {
 public:
  std::optional<std::string> name;
  std::optional<std::string> headsrc;
  bool isInGroup = false;  // the user already belongs to the group a picker works on
  std::optional<std::string> mark;
  // Department path as the star-contact list fills it; `descInfo` is the one
  // the user conversion fills. The two keys differ only in case.
  std::optional<std::string> descinfo;
  std::optional<std::string> userId;  // user name without domain
  std::optional<std::string> xmppId;
  std::optional<std::string> descInfo;
  std::optional<std::string> searchIndex;
  std::optional<std::string> mood;
  std::optional<std::string> gender;
  std::optional<std::string> groupId;
  std::optional<std::string> introduce;
  std::optional<std::string> topic;
  std::optional<std::string> version;

  // The 15 keys, absent fields as null.
  Json toMap() const;
  // A card from its map form: texts must be text, "isInGroup" a boolean.
  static CardInfo fromJson(const Json& map);
};

CardInfo convertUserInfoToCard(const UserInfoDbEntity& user);
CardInfo converGroupInfoToCard(const GroupInfoDbEntity& group);
