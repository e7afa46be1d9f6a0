#include "res/theme_manager.h"

#include "utils/storage_util.h"

#include <stdexcept>

namespace {
const QString kKey = QStringLiteral("app_theme_mode");

QColor argb(std::uint32_t v) {
  return QColor::fromRgba(v);
}

QColor pick(bool dark, std::uint32_t d, std::uint32_t l) {
  return argb(dark ? d : l);
}
}  // namespace

QString ThemeModeValueExtension::value(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::system:
      return QStringLiteral("System");
    case ThemeMode::light:
      return QStringLiteral("Light");
    case ThemeMode::dark:
      return QStringLiteral("Dark");
  }
  return QStringLiteral("System");
}

namespace {
ThemeManager::ModeHolder& tmModeHolder() {
  static ThemeManager::ModeHolder holder;
  return holder;
}
}  // namespace

void ThemeManager::installModeHolder(ModeHolder holder) {
  tmModeHolder() = std::move(holder);
}

ThemeMode ThemeManager::getThemeMode() {
  const auto v = StorageUtil::_ins().getString(kKey, true);
  return v && *v == QLatin1String("Dark") ? ThemeMode::dark : ThemeMode::light;
}

bool ThemeManager::setThemeMode(ThemeMode mode) {
  const bool stored =
      StorageUtil::_ins().putString(kKey, ThemeModeValueExtension::value(mode), true);
  if (const auto& changed = tmModeHolder().changed)
    changed(mode);
  return stored;
}

AppTheme ThemeManager::getTheme(bool dark) {
  AppTheme t;
  t.dark = dark;
  t.primary = pick(dark, 0xFF37D1CE, 0xFF00CABE);
  t.indicator = t.primary;
  t.cursor = t.primary;
  t.scaffoldBackground = pick(dark, 0xFF35393D, 0xFFF3F3F3);
  t.canvas = pick(dark, 0xFF35393D, 0xFFFFFFFF);
  t.textSelection = pick(dark, 0xFF6F576F, 0xFFAEC0E8);
  t.textSelection.setAlphaF(0.6f);
  t.mediumText = argb(0xFF222222);
  t.appBarBackground = pick(dark, 0xFF35393D, 0xFFFFFFFF);
  t.divider = pick(dark, 0xFF262626, 0xFFE5E5E5);
  t.switchThumbSelected = QColor(Qt::blue);
  t.switchThumb = QColor(Qt::white);
  t.switchTrackSelected = argb(0xFF5DC8FF);
  t.switchTrack = argb(0xFF8C8C8C);
  t.secondary = QColor(Qt::black);
  return t;
}

QPalette AppTheme::palette() const {
  QPalette p;
  p.setColor(QPalette::Window, scaffoldBackground);
  p.setColor(QPalette::Base, canvas);
  p.setColor(QPalette::Button, canvas);
  p.setColor(QPalette::Highlight, textSelection);
  p.setColor(QPalette::Link, primary);
  p.setColor(QPalette::Text, mediumText);
  p.setColor(QPalette::WindowText, mediumText);
  p.setColor(QPalette::ButtonText, mediumText);
  return p;
}

ThemeModeData::ThemeModeData(std::optional<ThemeMode> mode, QWidget* parent)
    : QWidget(parent), mode_(mode) {}

void ThemeModeData::setThemeMode(std::optional<ThemeMode> mode) {
  mode_ = mode;
  emit themeModeChanged();
}

ThemeModeData* ThemeModeData::of(const QWidget* context) {
  for (const QWidget* w = context; w; w = w->parentWidget()) {
    if (auto* data = qobject_cast<ThemeModeData*>(const_cast<QWidget*>(w)))
      return data;
  }
  return nullptr;
}

bool ZVColors::isDark(const QWidget* context) {
  if (context) {
    if (const ThemeModeData* data = ThemeModeData::of(context))
      return data->themeMode() == ThemeMode::dark;
  }
  const auto& current = tmModeHolder().current;
  return current && current() == ThemeMode::dark;
}

QColor ZVColors::adjustToThemeColor(const QWidget* context, QColor dark, QColor light) {
  return isDark(context) ? dark : light;
}

QColor ZVColors::getPrimaryColor(std::optional<bool> isDarkMode) {
  return pick(isDarkMode.value_or(isDark()), 0xFF37D1CE, 0xFF00CABE);
}

QColor ZVColors::getBubbleBgColor() {
  return pick(isDark(), 0xFF272B30, 0xFFFFFFFF);
}

QColor ZVColors::getConvListTitleColor(const QWidget* c) {
  return pick(isDark(c), 0xFFE9E9E9, 0xFF000000);
}

QColor ZVColors::getConvListBgColor(const QWidget* c) {
  return pick(isDark(c), 0xFF272B30, 0xFFFEFEFE);
}

QColor ZVColors::getConvListBgColorSelected(const QWidget* c) {
  return pick(isDark(c), 0x0FF2B458, 0xFFD5F2F0);
}

QColor ZVColors::getConvListRedColor(const QWidget* c) {
  return pick(isDark(c), 0xFFF75356, 0xFFEB524A);
}

QColor ZVColors::getConvListLastmsgColor(const QWidget* c) {
  return pick(isDark(c), 0xFF636363, 0xFFCCCCCC);
}

QColor ZVColors::getConvListBgColorTop(const QWidget* c) {
  return pick(isDark(c), 0xFF272B30, 0xFFF0F0F0);
}

std::uint32_t ZVColors::stringColorToInt(const QString& text) {
  QString t = text;
  if (!t.startsWith(QLatin1String("0xff")) && t.size() == 6)
    t = QStringLiteral("0xff") + t;
  if (t.startsWith(QLatin1String("0x")) && t.size() == 8)
    t = QStringLiteral("0xff") + t.mid(2);
  if (t.startsWith(QLatin1Char('#')) && t.size() == 7)
    t = QStringLiteral("0xff") + t.mid(1);
  bool ok = false;
  const qulonglong v = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                           ? t.mid(2).toULongLong(&ok, 16)
                           : t.toULongLong(&ok, 10);
  if (!ok)
    throw std::invalid_argument("not a colour: " + text.toStdString());
  return static_cast<std::uint32_t>(v);
}

QColor ThemeExtension::backgroundColor(const QWidget* context) {
  return ThemeManager::getTheme(ZVColors::isDark(context)).scaffoldBackground;
}
