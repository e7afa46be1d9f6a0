#include "models/result/json/base/json_convert_content.h"

#include <typeindex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "models/extend_message_entity.h"
#include "models/result/chat_message_entity.h"
#include "models/result/group_message_entity.h"
#include "models/result/json/chat_message_entity_helper.h"
#include "models/result/json/extend_message_entity_helper.h"
#include "models/result/json/group_message_entity_helper.h"
#include "models/result/json/message_list_entity_helper.h"
#include "models/result/revoke_info.h"
#include "models/zv_message_model.h"

Json JsonConvertBase::toJson() const {
  return json_convert::writeByClass(*this);
}

namespace json_convert {
namespace {

struct Entry {
  const char* name;
  const std::type_info* type;
  const std::type_info* base;  // intermediate base, or null
  std::unique_ptr<JsonModel> (*make)();
  JsonModel& (*fromJson)(JsonModel&, const Json&);
  Json (*toJson)(const JsonModel&);                    // null: no to-JSON function
  std::unique_ptr<JsonModel> (*ownCtor)(const Json&);  // the two configuration classes
};

template <class C>
std::unique_ptr<JsonModel> makeNew() {
  return std::make_unique<C>();
}

template <class C, C& (*From)(C&, const Json&)>
JsonModel& fromThunk(JsonModel& object, const Json& map) {
  return From(static_cast<C&>(object), map);
}

template <class C, Json (*To)(const C&)>
Json toThunk(const JsonModel& object) {
  return To(static_cast<const C&>(object));
}

template <class C>
std::unique_ptr<JsonModel> ownThunk(const Json& input) {
  return std::make_unique<C>(C::fromJson(input));
}

template <class C, C& (*From)(C&, const Json&), Json (*To)(const C&)>
Entry entry(const char* name, const std::type_info* base = nullptr) {
  return Entry{name, &typeid(C), base, &makeNew<C>, &fromThunk<C, From>, &toThunk<C, To>, nullptr};
}

template <class C>
Entry ownEntry(const char* name) {
  return Entry{name, &typeid(C), nullptr, nullptr, nullptr, nullptr, &ownThunk<C>};
}

// The fixed order matters: the list path takes the first acceptable entry.
const std::vector<Entry>& registry() {
  static const std::vector<Entry> kEntries = {
      entry<ChatMessageData, chatMessageDataFromJson, chatMessageDataToJson>("ChatMessageData"),
      entry<ChatMessageDataTime, chatMessageDataTimeFromJson, chatMessageDataTimeToJson>(
          "ChatMessageDataTime"),
      entry<ChatMessageDataMessage, chatMessageDataMessageFromJson, chatMessageDataMessageToJson>(
          "ChatMessageDataMessage"),
      entry<ChatMessageDataBody, chatMessageDataBodyFromJson, chatMessageDataBodyToJson>(
          "ChatMessageDataBody"),
      entry<GroupMessageData, groupMessageDataFromJson, groupMessageDataToJson>("GroupMessageData"),
      entry<GroupMessageDataTime, groupMessageDataTimeFromJson, groupMessageDataTimeToJson>(
          "GroupMessageDataTime"),
      entry<GroupMessageDataMessage, groupMessageDataMessageFromJson,
            groupMessageDataMessageToJson>("GroupMessageDataMessage"),
      entry<GroupMessageDataBody, groupMessageDataBodyFromJson, groupMessageDataBodyToJson>(
          "GroupMessageDataBody"),
      // 9 RecentConversation
      entry<ZVMessageModel, messageListEntityFromJson, messageListEntityToJson>("ZVMessageModel"),
      entry<ExtendMessageEntity, extendMessageEntityFromJson, extendMessageEntityToJson>(
          "ExtendMessageEntity"),
      // 12 LoginEntity, 13 CheckLoginResult
      entry<RevokeInfo, revokeInfoFromJson, revokeInfoToJson>("RevokeInfo"),
  };
  return kEntries;
}

const Entry* byClass(const std::type_info& type) {
  static const auto kIndex = [] {
    std::unordered_map<std::type_index, const Entry*> index;
    for (const Entry& e : registry()) {
      index.emplace(*e.type, &e);
    }
    return index;
  }();
  auto it = kIndex.find(type);
  return it == kIndex.end() ? nullptr : it->second;
}

std::unique_ptr<JsonModel> build(const Entry& e, const Json& input) {
  if (e.ownCtor) {
    return e.ownCtor(input);
  }
  if (!input.is_object()) {
    throw JsonTypeError(std::string(e.name) + ": expected a map, got " + input.type_name());
  }
  auto object = e.make();
  e.fromJson(*object, input);
  return object;
}

}  // namespace

JsonModel& fillByClass(JsonModel& object, const Json& map) {
  const Entry* e = byClass(typeid(object));
  if (!e || !e->fromJson) {
    return object;
  }
  if (!map.is_object()) {
    throw JsonTypeError(std::string(e->name) + ": expected a map, got " + map.type_name());
  }
  return e->fromJson(object, map);
}

Json writeByClass(const JsonModel& object) {
  const Entry* e = byClass(typeid(object));
  if (!e || !e->toJson) {
    throw JsonTypeError(std::string("no to-JSON function for ") + typeid(object).name());
  }
  return e->toJson(object);
}

std::unique_ptr<JsonModel> makeSingle(const std::type_info& type, const Json& input) {
  // Names are unique and one to one with classes, so matching the class is
  // matching the name.
  const Entry* e = byClass(type);
  if (!e) {
    return nullptr;
  }
  return build(*e, input);
}

std::vector<std::unique_ptr<JsonModel>> makeList(const std::type_info& elem,
                                                 bool exact,
                                                 bool requestIsList,
                                                 const Json& input) {
  const Entry* chosen = nullptr;
  if (requestIsList) {
    const bool anything = !exact && elem == typeid(JsonModel);
    for (const Entry& e : registry()) {
      if (*e.type == elem || (!exact && e.base && *e.base == elem) || anything) {
        chosen = &e;
        break;
      }
    }
  }
  if (!chosen) {
    throw JsonListTypeError();
  }
  std::vector<std::unique_ptr<JsonModel>> out;
  out.reserve(input.size());
  for (const auto& element : input) {
    out.push_back(build(*chosen, element));
  }
  return out;
}

bool isList(const Json& value) {
  return value.is_array();
}

void failAbsent(const std::type_info& type) {
  throw JsonTypeError(std::string("no registered class for ") + type.name());
}

std::vector<std::string> registryNames() {
  std::vector<std::string> names;
  for (const Entry& e : registry()) {
    names.emplace_back(e.name);
  }
  return names;
}

}  // namespace json_convert
