// Reads one package file: an asset of the application or a file of a
// downloaded package's folder.
#pragma once

#include "utils/emotion/emotion_map.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class EmotionFileUtil {
 public:
  EmotionFileUtil(QString path, QString fileName)
      : path(std::move(path)), fileName(std::move(fileName)) {}

  QString path;  // the base folder, ending in "/"
  QString fileName;

  // The asset path + fileName, parsed. An unreadable asset is reported and
  // logged and reads as empty text, which then fails to parse (throws).
  QCoro::Task<std::shared_ptr<EmotionMap>> getEmotionMap() const;
  // The file path + fileName when it exists, parsed; null when it does not.
  QCoro::Task<std::shared_ptr<EmotionMap>> getExtEmotionMap() const;
  // The package of `xml` with image paths under `path`; null when the
  // document holds no package. Throws emotion_xml::ParseError when malformed.
  std::shared_ptr<EmotionMap> parseXml(const QByteArray& xml) const;
  // An asset's text (":/" resources of the application).
  static QCoro::Task<QByteArray> loadAsset(QString assetPath);
};
