#include "models/result/json/chat_read_status_entity_helper.h"

#include "models/result/chat_read_status_entity.h"
#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kChatReadFlagEntityFields[] = {
    field<ChatReadFlagEntity, &ChatReadFlagEntity::readflag>("readflag",
                                                             Kind::LenientInt,
                                                             kDecimal),
    field<ChatReadFlagEntity, &ChatReadFlagEntity::msgid>("msgid", Kind::Text),
    field<ChatReadFlagEntity, &ChatReadFlagEntity::id>("id", Kind::LenientInt, kDecimal),
    field<ChatReadFlagEntity, &ChatReadFlagEntity::updatetime>("updatetime", Kind::StrictReal),
};
constexpr FieldTable kChatReadFlagEntityTable{"ChatReadFlagEntity", kChatReadFlagEntityFields};

}  // namespace

ChatReadFlagEntity& chatReadFlagEntityFromJson(ChatReadFlagEntity& data, const Json& json) {
  readFields(&data, kChatReadFlagEntityTable, json);
  return data;
}

Json chatReadFlagEntityToJson(const ChatReadFlagEntity& entity) {
  return writeFields(&entity, kChatReadFlagEntityTable);
}
