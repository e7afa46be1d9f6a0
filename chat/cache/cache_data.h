// The window's in-memory caches; never written to disk.
#pragma once

#include "cache/lru_map.h"

#include <QString>

#include <map>
#include <memory>

class CardInfo;
class RecentConversation;

class CacheData {
 public:
  // A user's or group's id -> its card (at most 500).
  static inline LruMap<QString, std::shared_ptr<const CardInfo>> nickCache{500};
  // Text of a pasted image in the composer -> its file path.
  static inline std::map<QString, QString> pasteImageCache;
  // Source image key -> path of its resized JPEG copy (at most 2000).
  static inline LruMap<QString, QString> resizeImage{2000};
  // Path of a resized copy -> the original image's path.
  static inline std::map<QString, QString> resizeImageOriginPath;
  // Conversation id -> its conversation row.
  static inline std::map<QString, std::shared_ptr<const RecentConversation>> tempConversationCache;
};
