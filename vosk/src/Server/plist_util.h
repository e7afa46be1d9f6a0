// Small owning helpers over libplist for the control service's bodies.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

typedef void* plist_t;

namespace vosk::plist {

struct Deleter {
  void operator()(void* node) const;
};
using Node = std::unique_ptr<void, Deleter>;

struct Parsed {
  Node root;
  bool binary = true;
};

// A body of any property-list format; nullopt when it is none.
std::optional<Parsed> parse(const std::string& body);
std::string write(plist_t root, bool binary);

// Lookups that tolerate any shape: a missing key or a node of another type gives nullopt.
plist_t dictItem(plist_t dict, const char* key);
plist_t arrayItem(plist_t array, std::uint32_t index);
std::optional<std::uint64_t> uintValue(plist_t node);
std::optional<std::string> dataOrStringValue(plist_t node);

// A one-line description for logs; the values of `redactKeys` (comma separated) show only
// their length.
std::string describe(plist_t root, const char* redactKeys);

}  // namespace vosk::plist
