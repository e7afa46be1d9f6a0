#include "models/request/send_mail_request.h"

#include <nlohmann/json.hpp>

SendMailRequest SendMailRequest::feedback(const std::string& text,
                                          const std::string& logUrl,
                                          const std::string& fullJid,
                                          const std::string& clientVersion) {
  SendMailRequest r;
  r.body = text + "   日志地址:" + logUrl;
  r.subject = fullJid;
  r.version = clientVersion;
  return r;
}

Json SendMailRequest::toJson() const {
  auto text = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(); };
  Json out = Json::object();
  out["from"] = nullptr;
  out["from_name"] = nullptr;
  out["body"] = text(body);
  out["subject"] = text(subject);
  out["alt_body"] = nullptr;
  out["is_html"] = nullptr;
  out["plat"] = text(plat);
  out["version"] = text(version);
  return out;
}
