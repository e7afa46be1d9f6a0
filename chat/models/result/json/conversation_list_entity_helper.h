#pragma once

#include "models/json_value.h"

class RecentConversation;

RecentConversation& conversationListEntityFromJson(RecentConversation& data, const Json& json);
Json conversationListEntityToJson(const RecentConversation& entity);
