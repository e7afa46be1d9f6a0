// Unsent composer contents by conversation id, in memory for the life of the
// window's engine.
#pragma once

#include "models/draft_info.h"

#include <QString>

#include <map>
#include <optional>

class DraftStorageManager {
 public:
  static DraftStorageManager& instance();

  // none removes the conversation's draft; a draft replaces it.
  void saveDraftContent(std::optional<DraftInfo> draft, const QString& conversationId);
  // none for the empty id and for a conversation without a draft.
  std::optional<DraftInfo> getDraftContent(const QString& conversationId) const;

  // Forgets every draft (between tests).
  void clear() { drafts_.clear(); }

 private:
  std::map<QString, DraftInfo> drafts_;
};
