#include "models/request/group_read_mark_request.h"

#include <nlohmann/json.hpp>

Json GroupReadMarkRequest::toJson() const {
  Json out = Json::object();
  out["time"] = time ? Json(*time) : Json(nullptr);
  out["user"] = user ? Json(*user) : Json(nullptr);
  out["host"] = host ? Json(*host) : Json(nullptr);
  return out;
}
