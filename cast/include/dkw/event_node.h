// One event of the platform's data-collection reporting. Every producer (the services, the
// casting app) builds one and hands it to the report service, which queues a copy and later
// sends it as one report row ("api_key", "error_code", "extra_one", "tm").
#pragma once

#include <cstdint>
#include <string>

namespace lumora::platform {

struct EventNode {
  // Stamps `time` with the platform clock's wall-clock milliseconds.
  EventNode(int32_t event_code, int32_t result_code, const std::string& extra);

  int32_t event_code;   // what happened; an identifier, not a key
  int32_t result_code;  // 0, a platform or server result code, or the producer's own value
  std::string extra;    // free text, often empty (event 108: the cast's PIN)
  int64_t time;         // milliseconds since 1970, UTC
};

// The event whose extra text is the cast's PIN, masked in every log form.
constexpr int32_t kEventInvitation = 108;

}  // namespace lumora::platform
