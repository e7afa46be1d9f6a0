#include "utils/emotion/emotion_util.h"

namespace {
const EmotionUtil::Registry* g_registry = nullptr;
}  // namespace

void EmotionUtil::install(const Registry* registry) {
  g_registry = registry;
}

bool EmotionUtil::isExistsEmotion(const QString& shortCut,
                                  const std::optional<QString>& packageId) {
  return g_registry && g_registry->isExistsEmotion(shortCut, packageId);
}
