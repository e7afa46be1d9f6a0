// The window's registry of emoticon packages: the two built-in packages, the
// favourites and the downloaded extension packages, with lookups by
// short-cut and the token that writes an emoticon into text.
#pragma once

#include "utils/emotion/emotion_map.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class EmotionUtil {
 public:
  static inline const QString emotionStartFlag = QStringLiteral("\u2264");
  static inline const QString emotionSeparator = QStringLiteral("\u2260");
  static inline const QString emotionEndFlag = QStringLiteral("\u2265");

  // Extension packages by name, in insertion order.
  using ExtMap = std::vector<std::pair<QString, std::shared_ptr<EmotionMap>>>;

  static QCoro::Task<void> initEmotion();
  static QCoro::Task<void> initNoMainWindowEmotion();
  static QCoro::Task<std::shared_ptr<EmotionMap>> getDefaultEmotion();
  static QCoro::Task<std::shared_ptr<EmotionMap>> getDefaultNewIPEmotion();
  static QCoro::Task<std::shared_ptr<EmotionMap>> getFavorEmotion(bool force);
  // A package that cannot be read or parsed is logged, reported and skipped.
  static QCoro::Task<ExtMap> getExtEmotionsMap(bool force);
  static std::vector<std::map<QString, QString>> getEmotions();
  static QCoro::Task<void> putEmotions(QString name, QString pkgId, QString path, QString xml);
  // Deletes the package's folder only when it lies inside the emotion folder.
  static QCoro::Task<void> removeEmotions(QString pkgId);
  static QCoro::Task<void> loadSpecialExtEmot(QString name, QString pkgId, QString directory);
  static QCoro::Task<std::vector<std::shared_ptr<EmotionMap>>> getLocalEmotions();
  static bool isFavoriteEmotion(const QString& pkgId);
  // True when a loaded package has the short-cut: with a package id only
  // that package, without one the default package or an extension package.
  static bool isExistsEmotion(const QString& shortcut,
                              const std::optional<QString>& pkgId = std::nullopt);
  static std::shared_ptr<EmotionEntity> getEmotionByShortCut(const QString& shortcut,
                                                             const QString& pkgId);
  static QString getEmotionMessageByPkgShortcut(const QString& pkgId, const QString& shortcut);

  // Package ids compared as paths ("zx/" matches "zx").
  static bool idMatches(const QString& a, const QString& b);
  // The folder downloaded packages live in (a setting for tests; default the
  // user's "emotion" folder).
  static QString emotionFolder();
  static void setEmotionFolderForTest(const QString& folder);
  // What a stand-in registry answers instead of the loaded packages (tests of
  // the text markup); nullptr goes back to the loaded packages. Not owned.
  class Registry {
   public:
    virtual ~Registry() = default;
    virtual bool isExistsEmotion(const QString& shortCut,
                                 const std::optional<QString>& packageId) const = 0;
  };
  static void install(const Registry* registry);

  // Empties the registry (a fresh window, or between tests).
  static void resetForTest();

  static std::shared_ptr<EmotionMap> defaultEmotion;
  static std::shared_ptr<EmotionMap> defaultNewIPEmotion;
  static std::shared_ptr<EmotionMap> favorEmotion;
  static ExtMap extEmotions;
  static std::map<QString, QString> pkgIdToName;
};
