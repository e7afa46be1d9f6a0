#pragma once

#include "models/json_value.h"

class ChatReadFlagEntity;

ChatReadFlagEntity& chatReadFlagEntityFromJson(ChatReadFlagEntity& data, const Json& json);
Json chatReadFlagEntityToJson(const ChatReadFlagEntity& entity);
