// The emoticon lookups that the message text conversions need. The loaded
// packages belong to the sticker registry, which installs itself here when it
// has loaded them; until then no package has any short-cut.
#pragma once

#include <QString>

#include <optional>

class EmotionUtil {
 public:
  // What the loaded packages answer.
  class Registry {
   public:
    virtual ~Registry() = default;
    virtual bool isExistsEmotion(const QString& shortCut,
                                 const std::optional<QString>& packageId) const = 0;
  };
  // Installs `registry` (not owned); nullptr: no packages loaded.
  static void install(const Registry* registry);

  // True when a loaded package has the short-cut: with a package id only
  // that package, without one the default package or an extension package.
  static bool isExistsEmotion(const QString& shortCut,
                              const std::optional<QString>& packageId = std::nullopt);
};
