// The one copy of the JSON library's classes that json_instances.h declares.
#include "models/json_instances.h"

CHAT_JSON_INSTANCES(template, nlohmann::ordered_map)
CHAT_JSON_INSTANCES(template, std::map)
