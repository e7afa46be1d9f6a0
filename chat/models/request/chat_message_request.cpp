#include "models/request/chat_message_request.h"

#include <nlohmann/json.hpp>

Json ChatMessageRequest::toJson() const {
  Json out = Json::object();
  out["time"] = time ? Json(*time) : Json(nullptr);
  out["user"] = user ? Json(*user) : Json(nullptr);
  out["host"] = host ? Json(*host) : Json(nullptr);
  out["domain"] = domain ? Json(*domain) : Json(nullptr);
  out["num"] = num ? Json(*num) : Json(nullptr);
  out["f"] = f ? Json(*f) : Json(nullptr);
  return out;
}
