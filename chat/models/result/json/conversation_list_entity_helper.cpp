#include "models/result/json/conversation_list_entity_helper.h"

#include "models/result/json/base/json_fields.h"
#include "module/recent_conversation_list.h"

using namespace json_fields;

namespace {

constexpr Field kRecentConversationFields[] = {
    field<RecentConversation, &RecentConversation::conversationid>("conversationid", Kind::Text),
    field<RecentConversation, &RecentConversation::convname>("convname", Kind::Text),
    field<RecentConversation, &RecentConversation::convhead>("convhead", Kind::Text),
    field<RecentConversation, &RecentConversation::realjid>("realjid", Kind::Text),
    field<RecentConversation, &RecentConversation::chat_type>("chat_type",
                                                              Kind::LenientInt,
                                                              kDecimal),
    field<RecentConversation, &RecentConversation::content>("content", Kind::Text),
    field<RecentConversation, &RecentConversation::m_from>("m_from", Kind::Text),
    field<RecentConversation, &RecentConversation::lastMsgFromName>("lastMsgFromName", Kind::Text),
    field<RecentConversation, &RecentConversation::type>("type", Kind::LenientInt, kDecimal),
    field<RecentConversation, &RecentConversation::status>("status", Kind::LenientInt, kDecimal),
    field<RecentConversation, &RecentConversation::count>("count", Kind::LenientInt, kDecimal),
    field<RecentConversation, &RecentConversation::time>("time", Kind::LenientInt, kDecimal),
    field<RecentConversation, &RecentConversation::top>("top", Kind::LenientInt, kDecimal),
    field<RecentConversation, &RecentConversation::star>("star", Kind::LenientInt, kDecimal),
    field<RecentConversation, &RecentConversation::isToDo>("isToDo", Kind::LenientInt, kDecimal),
    field<RecentConversation, &RecentConversation::remind>("remind", Kind::LenientInt, kDecimal),
    field<RecentConversation, &RecentConversation::isUnread>("isUnread",
                                                             Kind::LenientInt,
                                                             kDecimal),
    field<RecentConversation, &RecentConversation::extend_info>("extend_info", Kind::Text),
    field<RecentConversation, &RecentConversation::backup_info>("backup_info", Kind::Text),
};
constexpr const char* kRecentConversationOrder[] = {
    "conversationid",  "convname", "convhead",    "realjid",    "chat_type", "content", "m_from",
    "lastMsgFromName", "type",     "status",      "count",      "time",      "top",     "star",
    "remind",          "isUnread", "extend_info", "backup_info"};
constexpr FieldTable kRecentConversationTable{"RecentConversation", kRecentConversationFields,
                                              kRecentConversationOrder};

}  // namespace

RecentConversation& conversationListEntityFromJson(RecentConversation& data, const Json& json) {
  readFields(&data, kRecentConversationTable, json);
  return data;
}

Json conversationListEntityToJson(const RecentConversation& entity) {
  return writeFields(&entity, kRecentConversationTable);
}
