// Rich copies of message text: the markup split into its parts and written to
// the clipboard as text and image entries through the clipboard plug-in.
#pragma once

#include <QString>
#include <QVariantList>

#include <QCoro/QCoroTask>

#include <optional>

class ImageCacheManager;

class CustomTextSelectionControls {
 public:
  // The clipboard entries of message markup, in order: pictures as Base64 of
  // their bytes (an "http" address through the image cache, else a file the
  // client itself stored), emoticons as the editor's inline emoticon text,
  // every other part as its text. Parts without a type or value and
  // emoticons without a package or name are left out. None when a picture
  // cannot be had.
  static QCoro::Task<std::optional<QVariantList>> clipboardEntries(QString text);
  // Writes the entries with one clipboard call, also when there are none.
  // When a picture cannot be had nothing is written, so what the clipboard
  // held (a selection's plain text) stays there.
  static QCoro::Task<bool> copyAndCutToClipboard(QString text);
  // The cache pictures come from (the window's by default; tests give theirs).
  static void setImageCacheForTest(ImageCacheManager* cache);
};
