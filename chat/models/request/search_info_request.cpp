#include "models/request/search_info_request.h"

#include <nlohmann/json.hpp>

Json SearchInfoRequest::toJson() const {
  auto text = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(); };
  Json out = Json::object();
  out["start"] = text(start);
  out["length"] = text(length);
  out["key"] = text(key);
  out["zorviId"] = text(zorviId);
  out["action"] = text(action);
  return out;
}
