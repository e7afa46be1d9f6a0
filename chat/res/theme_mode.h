// The toolkit's theme mode and its stored value text.
#pragma once

#include <QString>

enum class ThemeMode { system, light, dark };

// "System", "Light", "Dark": the value kept in "app_theme_mode".
struct ThemeModeValueExtension {
  static QString value(ThemeMode mode);
};
