// File-system helpers on POSIX paths. Failures are logged at level 3.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace lumora::fs {

bool IsExist(const std::string& path);
// Creates the directory with every missing parent; the folders it makes are the user's alone
// (0700, whatever the umask). True when it exists at the end.
bool CreatePath(const std::string& path);
// Opens `path` for appending or writing (creating it), the file the user's alone (0600,
// whatever the umask; an existing file is narrowed too). Null on failure.
FILE* OpenPrivateFile(const std::string& path, const char* mode);
// Makes `path` a file of the user's alone: created empty (0600) when missing, narrowed to
// 0600 when there. False on failure.
bool MakePrivateFile(const std::string& path);
// Removes a file, a symbolic link (never what it points to) or a directory tree. True when
// nothing is left (also for a missing path); false for an empty path or when something could
// not be removed (each failure is logged).
bool RemovePath(const std::string& path);
// Everything before the last separator ('/', else '\'), ignoring one trailing separator.
std::string GetParentDir(const std::string& path);
// Size in bytes (a link's own size), 0 on failure.
uint64_t GetFileSize(const std::string& path);

}  // namespace lumora::fs
