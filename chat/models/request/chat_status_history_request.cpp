#include "models/request/chat_status_history_request.h"

#include <nlohmann/json.hpp>

Json ChatReadFlagHistoryRequest::toJson() const {
  Json out = Json::object();
  out["time"] = time ? Json(*time) : Json(nullptr);
  out["domain"] = domain ? Json(*domain) : Json(nullptr);
  return out;
}
