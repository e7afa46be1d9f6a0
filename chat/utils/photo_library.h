// The photo library on the Linux desktop: the user's XDG Pictures folder. New
// pictures are stored there under their title (never over an earlier one).
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class PhotoLibrary {
 public:
  // The folder (created when missing); a test may put its own in.
  static QString folder();
  static void setFolderForTest(const QString& folder);
  // Stores the encoded picture as a new asset titled `title` (the extension
  // follows the bytes' format); its file path, or none when it cannot be written.
  static std::optional<QString> saveImage(const QByteArray& bytes, const QString& title);
};
