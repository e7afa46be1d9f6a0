#include "manager/draft_storage_manager.h"

DraftStorageManager& DraftStorageManager::instance() {
  static DraftStorageManager manager;
  return manager;
}

void DraftStorageManager::saveDraftContent(std::optional<DraftInfo> draft,
                                           const QString& conversationId) {
  if (!draft) {
    drafts_.erase(conversationId);
    return;
  }
  drafts_[conversationId] = std::move(*draft);
}

std::optional<DraftInfo> DraftStorageManager::getDraftContent(const QString& conversationId) const {
  if (conversationId.isEmpty())
    return std::nullopt;
  const auto it = drafts_.find(conversationId);
  if (it == drafts_.end())
    return std::nullopt;
  return it->second;
}
