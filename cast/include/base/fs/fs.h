// File-system helpers on POSIX paths. Failures are logged at level 3.
#pragma once

#include <cstdint>
#include <string>

namespace lumora::fs {

bool IsExist(const std::string& path);
// Creates the directory with every missing parent (mode 0755); true when it exists at the end.
bool CreatePath(const std::string& path);
// Removes a file, a symbolic link (never what it points to) or a directory tree. True when
// nothing is left (also for a missing path); false for an empty path or when something could
// not be removed (each failure is logged).
bool RemovePath(const std::string& path);
// Everything before the last separator ('/', else '\'), ignoring one trailing separator.
std::string GetParentDir(const std::string& path);
// Size in bytes (a link's own size), 0 on failure.
uint64_t GetFileSize(const std::string& path);

}  // namespace lumora::fs
