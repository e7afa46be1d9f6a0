// Which local files a message may make the client read, show, copy, open or
// upload. A message names paths (markup values, its backup info, its file
// and video bodies) that come from outside; only files the client itself
// stored count. Every reader of such a path asks here and uses the path it
// is given back.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class LocalFilePolicy {
 public:
  // The folders the client stores in, resolved: the per-user data folder,
  // the temporary image folder and the download folder (those that exist).
  static std::vector<QString> clientFolders();

  // The local paths the type-10002 blocks of a backup info name: "localPath",
  // "filePath", "localVideoPath" and the values of the "localPaths" map text.
  static std::vector<QString> pathsNamedByBackup(const std::string& backupInfo);

  // The resolved path of the file that `pathOrAddress` (an absolute path or
  // a "file://" address) names, when the client may use it: an existing
  // regular file inside the client's folders, or, in the user's own message
  // (direction 1), one that the message's own type-10002 block names.
  // Otherwise none: the message has no local copy.
  static std::optional<QString> usableLocalFile(const QString& pathOrAddress,
                                                std::int64_t direction,
                                                const std::string& backupInfo);
};
