// Unpacks a downloaded sticker package archive into the emoticon folder. Every
// entry must land inside that folder: an archive with a "..", absolute, drive
// or link entry (or an encrypted one) is refused whole and nothing is written.
#pragma once

#include <QString>

namespace EmotionArchive {

struct Result {
  bool ok = false;
  // The package's folder name inside the target folder (a plain name).
  QString packageFolder;
  QString error;
};

// Unpacks `zipPath` into `targetDir`. Entries whose path begins with "_" or
// "." are skipped. The first directory entry names the package folder, which is
// replaced when it exists already; an archive without a directory entry unpacks
// into a folder named `fallbackFolder` (made a plain name first).
Result unpack(const QString& zipPath, const QString& targetDir, const QString& fallbackFolder);

// True for a name that is one path component: not empty, not "." or "..",
// without a separator.
bool isPlainName(const QString& name);

}  // namespace EmotionArchive
