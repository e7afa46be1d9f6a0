#include "utils/emotion/emotion_util.h"

namespace {
const EmotionUtil::Registry* g_emotionRegistry = nullptr;
}  // namespace

void EmotionUtil::install(const Registry* registry) {
  g_emotionRegistry = registry;
}

bool EmotionUtil::isExistsEmotion(const QString& shortCut,
                                  const std::optional<QString>& packageId) {
  return g_emotionRegistry && g_emotionRegistry->isExistsEmotion(shortCut, packageId);
}
