#include "models/request/single_chat_message_request.h"

#include <nlohmann/json.hpp>

Json SingleChatMessageRequest::toJson() const {
  Json out = Json::object();
  out["from"] = from_ ? Json(*from_) : Json(nullptr);
  out["to"] = to ? Json(*to) : Json(nullptr);
  out["direction"] = direction ? Json(*direction) : Json(nullptr);
  out["time"] = time ? Json(*time) : Json(nullptr);
  out["domain"] = domain ? Json(*domain) : Json(nullptr);
  out["num"] = num ? Json(*num) : Json(nullptr);
  out["f"] = f ? Json(*f) : Json(nullptr);
  out["fhost"] = fhost ? Json(*fhost) : Json(nullptr);
  out["thost"] = thost ? Json(*thost) : Json(nullptr);
  return out;
}
