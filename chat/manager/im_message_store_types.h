// The types that the message, session, read-mark and small stores of
// IMDbManager name in their declarations; forward declarations where the
// declaration allows, so the manager's header stays light.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/json_value.h"
#include "models/zv_message_model.h"

class ChatMessageData;
class ChatReadFlagEntity;
class ClientConfigData;
class ClientConfigResult;
class GroupMessageData;
class GroupReadMarkEntity;
class Infos;
class RecentConversation;
class TodoStatus;
