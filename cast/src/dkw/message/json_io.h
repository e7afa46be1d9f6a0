// Compact JSON writing and default-settings parsing shared by the message kinds.
#pragma once

#include <string>

namespace Json {
class Value;
}

namespace lumora::message::internal {

// No comments, no indentation, members in byte order of keys.
std::string WriteCompact(const Json::Value& value);
// Parses [begin, end) through the guarded reader of outside texts (platform/jsontext):
// `error` says why a text was refused (empty after a clean parse). Never throws.
bool ParseJson(const char* begin, const char* end, Json::Value& out, std::string& error);

}  // namespace lumora::message::internal
