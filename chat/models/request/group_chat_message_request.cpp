#include "models/request/group_chat_message_request.h"

#include <nlohmann/json.hpp>

Json GroupChatMessageRequest::toJson() const {
  Json out = Json::object();
  out["muc"] = muc ? Json(*muc) : Json(nullptr);
  out["direction"] = direction ? Json(*direction) : Json(nullptr);
  out["time"] = time ? Json(*time) : Json(nullptr);
  out["domain"] = domain ? Json(*domain) : Json(nullptr);
  out["num"] = num ? Json(*num) : Json(nullptr);
  return out;
}
