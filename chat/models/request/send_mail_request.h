// The body of the request that mails the user's feedback with the address of
// an uploaded log.
#pragma once

#include <optional>
#include <string>

#include "models/json_value.h"

class SendMailRequest {
 public:
  std::optional<std::string> body;
  std::optional<std::string> subject;  // the signed-in user's full JID
  std::optional<std::string> plat = std::string("Mac");
  std::optional<std::string> version;  // the client's version text

  // The body is the feedback text (empty when none), "   日志地址:" and the log's address.
  static SendMailRequest feedback(const std::string& text,
                                  const std::string& logUrl,
                                  const std::string& fullJid,
                                  const std::string& clientVersion);
  // Always the eight keys; "from", "from_name", "alt_body" and "is_html" null.
  Json toJson() const;
};
