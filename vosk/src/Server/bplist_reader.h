// A bounded reader of binary property lists. Bodies come from any sender, and the system
// library's reader aborts the process on some malformed inputs; this one checks every offset,
// reference, count and nesting level and builds the tree through the library's constructors.
#pragma once

#include <string>

typedef void* plist_t;

namespace vosk::plist {

// The root of a new tree (free it with plist_free), or nullptr when `data` is no well-formed
// binary property list.
plist_t readBinary(const std::string& data);

}  // namespace vosk::plist
