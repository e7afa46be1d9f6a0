// The theme: the mode kept in the common preference "app_theme_mode", the light
// and dark themes, and the colours that differ between them.
#pragma once

#include "res/theme_mode.h"

#include <QColor>
#include <QPalette>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

// The colours and metrics of one theme.
struct AppTheme {
  bool dark = false;
  QColor primary, indicator, scaffoldBackground, canvas, cursor, textSelection;
  QColor mediumText;  // medium title and body text, 14 points
  int mediumTextPoints = 14;
  QColor appBarBackground, divider;
  double dividerThickness = 0.6;
  QColor switchThumbSelected, switchThumb, switchTrackSelected, switchTrack;
  QColor secondary;  // black in both

  // The theme as a widget palette.
  QPalette palette() const;
};

class ThemeManager {
 public:
  // Dark for "Dark", light for every other value and when absent.
  static ThemeMode getThemeMode();
  // Stores the mode's value text (common key) and dispatches it to the global store.
  static bool setThemeMode(ThemeMode mode);
  // Where the application keeps its current mode: read by colours asked for
  // without a context, told of the user's changes. The owner of the
  // application state installs it once; until then the mode reads light.
  struct ModeHolder {
    std::function<std::optional<ThemeMode>()> current;
    std::function<void(ThemeMode)> changed;
  };
  static void installModeHolder(ModeHolder holder);
  static AppTheme getTheme(bool isDarkMode = false);
};

// Hands a page's theme mode down its view tree: views inside it take their
// colours from this mode instead of the global one.
class ThemeModeData : public QWidget {
  Q_OBJECT
 public:
  explicit ThemeModeData(std::optional<ThemeMode> mode, QWidget* parent = nullptr);
  std::optional<ThemeMode> themeMode() const { return mode_; }
  // Dependants rebuild on every change.
  void setThemeMode(std::optional<ThemeMode> mode);
  // The nearest ThemeModeData above (or at) `context`, or null.
  static ThemeModeData* of(const QWidget* context);

 signals:
  void themeModeChanged();

 private:
  std::optional<ThemeMode> mode_;
};

class ZVColors {
 public:
  // With a ThemeModeData above `context`: its mode is dark. Otherwise the
  // global store's mode is dark.
  static bool isDark(const QWidget* context = nullptr);
  static QColor adjustToThemeColor(const QWidget* context, QColor dark, QColor light);

  static QColor getPrimaryColor(std::optional<bool> isDarkMode = std::nullopt);
  static QColor getBubbleBgColor();  // the global mode
  static QColor getConvListTitleColor(const QWidget* context = nullptr);
  static QColor getConvListBgColor(const QWidget* context = nullptr);
  static QColor getConvListBgColorSelected(const QWidget* context = nullptr);
  static QColor getConvListRedColor(const QWidget* context = nullptr);
  static QColor getConvListLastmsgColor(const QWidget* context = nullptr);
  static QColor getConvListBgColorTop(const QWidget* context);

  // "RRGGBB", "0xRRGGBB", "#RRGGBB" -> alpha FF; "0xff..." as it is. Throws
  // std::invalid_argument when the result is not a number.
  static std::uint32_t stringColorToInt(const QString& text);
};

// The scaffold background of the theme in use at `context`.
struct ThemeExtension {
  static QColor backgroundColor(const QWidget* context);
};
