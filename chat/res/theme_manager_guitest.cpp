#include "res/theme_manager.h"

#include "manager/global_store.h"
#include "models/zorvi_base_info.h"
#include "testing/widget_app.h"
#include "utils/storage_util.h"

#include "peers/harness/temp_dir.h"

#include <gtest/gtest.h>
#include <QApplication>

namespace {

class Theme : public ::testing::Test {
 protected:
  void SetUp() override {
    GlobalStore::reset();
    ZorviBaseInfo::_instance().reset();
    StorageUtil::_ins().init(PreferenceStore::open(QString::fromStdString(dir.file("p.json"))));
  }
  void TearDown() override {
    StorageUtil::_ins().close();
    GlobalStore::reset();
  }
  // The process's one application object (a second one beside it breaks
  // the widget globals that Qt keeps in the first).
  QApplication& app = testing_support::widgetApp();
  peers::TempDir dir;
};

TEST_F(Theme, ModeIsKeptInTheCommonPreference) {
  EXPECT_EQ(ThemeManager::getThemeMode(), ThemeMode::light) << "absent";
  ASSERT_TRUE(ThemeManager::setThemeMode(ThemeMode::dark));
  EXPECT_EQ(ThemeManager::getThemeMode(), ThemeMode::dark);
  EXPECT_EQ(StorageUtil::_ins().getString("app_theme_mode", true), "Dark");
  EXPECT_EQ(GlobalStore::state().themeMode, ThemeMode::dark);
  // A signed-in user reads the same common value.
  ZorviBaseInfo::_instance().userName = "alice";
  EXPECT_EQ(ThemeManager::getThemeMode(), ThemeMode::dark);
  for (const char* stored : {"System", "Light", "dark", ""}) {
    StorageUtil::_ins().putString("app_theme_mode", stored, true);
    EXPECT_EQ(ThemeManager::getThemeMode(), ThemeMode::light) << stored;
  }
  ZorviBaseInfo::_instance().reset();
}

TEST_F(Theme, ThemeModeDataOverridesTheGlobalMode) {
  GlobalStore::dispatch(GlobalActionCreator::updateThemeMode(ThemeMode::light));
  QWidget root;
  auto* data = new ThemeModeData(ThemeMode::dark, &root);
  auto* inner = new QWidget(new QWidget(data));
  auto* outside = new QWidget(&root);
  EXPECT_EQ(ThemeModeData::of(inner), data);
  EXPECT_EQ(ThemeModeData::of(outside), nullptr);
  EXPECT_TRUE(ZVColors::isDark(inner));
  EXPECT_FALSE(ZVColors::isDark(outside));
  EXPECT_FALSE(ZVColors::isDark());
  EXPECT_EQ(ZVColors::getConvListBgColor(inner), QColor::fromRgba(0xFF272B30));
  EXPECT_EQ(ZVColors::getConvListBgColor(outside), QColor::fromRgba(0xFFFEFEFE));
  EXPECT_EQ(ZVColors::adjustToThemeColor(inner, Qt::red, Qt::green), QColor(Qt::red));

  int rebuilt = 0;
  QObject::connect(data, &ThemeModeData::themeModeChanged, [&] { ++rebuilt; });
  data->setThemeMode(ThemeMode::light);
  EXPECT_EQ(rebuilt, 1);
  EXPECT_FALSE(ZVColors::isDark(inner));

  GlobalStore::dispatch(GlobalActionCreator::updateThemeMode(ThemeMode::dark));
  EXPECT_TRUE(ZVColors::isDark(outside));
  EXPECT_EQ(ZVColors::getBubbleBgColor(), QColor::fromRgba(0xFF272B30));
  EXPECT_EQ(ZVColors::getPrimaryColor(), QColor::fromRgba(0xFF37D1CE));
  EXPECT_EQ(ZVColors::getPrimaryColor(false), QColor::fromRgba(0xFF00CABE));
  // The selected row in dark mode is almost transparent.
  EXPECT_EQ(ZVColors::getConvListBgColorSelected(outside).alpha(), 0x0F);
  EXPECT_EQ(ThemeExtension::backgroundColor(outside), QColor::fromRgba(0xFF35393D));
}

TEST_F(Theme, LightAndDarkThemes) {
  const AppTheme light = ThemeManager::getTheme();
  const AppTheme dark = ThemeManager::getTheme(true);
  EXPECT_EQ(light.primary.rgba(), 0xFF00CABEu);
  EXPECT_EQ(dark.primary.rgba(), 0xFF37D1CEu);
  EXPECT_EQ(light.scaffoldBackground.rgba(), 0xFFF3F3F3u);
  EXPECT_EQ(dark.canvas.rgba(), 0xFF35393Du);
  EXPECT_EQ(light.divider.rgba(), 0xFFE5E5E5u);
  EXPECT_EQ(dark.divider.rgba(), 0xFF262626u);
  EXPECT_NEAR(light.textSelection.alphaF(), 0.6, 0.01);
  EXPECT_EQ(light.palette().color(QPalette::Window), light.scaffoldBackground);
}

TEST(ZVColors, StringColorToInt) {
  const struct {
    const char* text;
    std::uint32_t argb;
  } cases[] = {
      {"00CABE", 0xFF00CABE},     {"0x00CABE", 0xFF00CABE},   {"#00cabe", 0xFF00CABE},
      {"0xff123456", 0xFF123456}, {"0xFF123456", 0xFF123456},  // 10 characters: unchanged
      {"0x80123456", 0x80123456},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ZVColors::stringColorToInt(c.text), c.argb) << c.text;
  for (const char* bad : {"zzzzzz", "#12", "0xABCD", ""})
    EXPECT_THROW(ZVColors::stringColorToInt(bad), std::invalid_argument) << bad;
}

}  // namespace
