// The JSON library's parser, serializer and value types for the two document kinds the
// client uses (ordered_json keeps a server's key order, json sorts keys), instantiated once
// in json_instances.cpp instead of in every file that parses or prints a document.
// Included through the library's precompiled header; a file compiled without it
// instantiates its own copies, which link the same.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace json_instances {
using StringInput = nlohmann::detail::iterator_input_adapter<std::string::const_iterator>;
using CharsInput = nlohmann::detail::iterator_input_adapter<const char*>;
}  // namespace json_instances

// Iterators are left out: the library's iterator cannot be instantiated whole.
#define CHAT_JSON_INSTANCES(KIND, MAP)                                                         \
  KIND class nlohmann::basic_json<MAP>;                                                        \
  KIND class std::vector<nlohmann::basic_json<MAP>>;                                           \
  KIND class nlohmann::detail::serializer<nlohmann::basic_json<MAP>>;                          \
  KIND class nlohmann::detail::lexer<nlohmann::basic_json<MAP>, json_instances::StringInput>;  \
  KIND class nlohmann::detail::parser<nlohmann::basic_json<MAP>, json_instances::StringInput>; \
  KIND class nlohmann::detail::lexer<nlohmann::basic_json<MAP>, json_instances::CharsInput>;   \
  KIND class nlohmann::detail::parser<nlohmann::basic_json<MAP>, json_instances::CharsInput>;  \
  KIND class nlohmann::detail::json_sax_dom_parser<nlohmann::basic_json<MAP>>;                 \
  KIND class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::basic_json<MAP>>;

CHAT_JSON_INSTANCES(extern template, nlohmann::ordered_map)
CHAT_JSON_INSTANCES(extern template, std::map)
