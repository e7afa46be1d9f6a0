// One loaded emoticon package: entities by short-cut and the short-cuts in the
// order they were added (an index names the i-th one added).
#pragma once

#include "utils/emotion/emotion_entity.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>

struct EmotionMap {
  QString pkgId;
  QString name;
  int count = 0;
  int showAll = 0;
  int rows = 3;
  int columns = 6;
  std::map<QString, std::shared_ptr<EmotionEntity>> entities;
  QStringList shortcuts;

  void putEntity(const QString& shortcut, std::shared_ptr<EmotionEntity> entity) {
    shortcuts << shortcut;
    entities[shortcut] = std::move(entity);
    count = int(shortcuts.size());
  }
  std::shared_ptr<EmotionEntity> getEntity(const QString& shortcut) const {
    auto it = entities.find(shortcut);
    return it == entities.end() ? nullptr : it->second;
  }
  std::shared_ptr<EmotionEntity> getEntityByIndex(int index) const {
    if (index < 0 || index >= shortcuts.size())
      return nullptr;
    return getEntity(shortcuts[index]);
  }
  bool containKey(const QString& shortcut) const { return entities.count(shortcut) != 0; }
};
