// A company's UI configuration applied to the PIN screen's elements.
#include "app/dkw_config_center.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>

#include "app/hover_button.h"
#include "app/pin_value_text_field.h"
#include "peers/harness/temp_dir.h"

namespace lumora::app {
namespace {

class ConfigCenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = QString::fromStdString(dir_.path()) + "/Custom/";
    QDir().mkpath(folder_);
    center_.setCustomFolder(folder_);
    QDir().mkpath(QString::fromStdString(dir_.path()) + "/x");
  }
  void Image(const QString& name, QSize size, QColor color, const QString& folder = {}) {
    QImage img(size, QImage::Format_ARGB32);
    img.fill(color);
    ASSERT_TRUE(img.save((folder.isEmpty() ? folder_ : folder) + name));
  }
  void Parse(const char* entries) {
    center_.parseUIConfigJson(QString("{\"template_config\":[%1]}").arg(entries));
  }
  peers::TempDir dir_{"lumora-config"};
  QString folder_;
  DKWConfigCenter center_;
};

TEST_F(ConfigCenterTest, ParseKeepsKnownIdsUntilAnEntryWithoutId) {
  Parse(R"({"id":"welcome_text","type":"text","text":"a"},{"id":"unknown","type":"text"},
           {"id":"logo_img","type":"image","src":"first"},{"id":"logo_img","type":"image","src":"later"},
           {"type":"text"},{"id":"help_text","type":"text"})");
  EXPECT_EQ(center_.castUIElementArray().size(), 12);
  EXPECT_EQ(center_.templateUIElementConfigArray().size(), 6);
  EXPECT_EQ(center_.castConfigDictionary().size(), 2);  // help_text comes after the break
  EXPECT_EQ(center_.castConfigDictionary().value("logo_img").value("src").toString(), "later");
  center_.parseUIConfigJson(std::nullopt);  // no text: nothing changes
  EXPECT_EQ(center_.castConfigDictionary().size(), 2);
  center_.parseUIConfigJson(QString("{broken"));
  EXPECT_TRUE(center_.castConfigDictionary().isEmpty());
  center_.parseUIConfigJson(QString(R"({"template_config":{"id":"x"}})"));
  EXPECT_TRUE(center_.templateUIElementConfigArray().isEmpty());
  center_.parseUIConfigJson(QString(R"({"template_config":[3,{"id":"help_text","type":"text"}]})"));
  EXPECT_TRUE(center_.castConfigDictionary().isEmpty());  // a non-object ends the list too
}

TEST_F(ConfigCenterTest, ColoursReadAsHexUpToTheFirstOtherCharacter) {
  const std::pair<const char*, unsigned> rows[] = {
      {"0x0000ff", 0xff}, {"ff0000", 0xff0000}, {"12zz", 0x12}, {"zz", 0}, {"", 0}};
  for (const auto& [text, want] : rows)
    EXPECT_EQ(DKWConfigCenter::ParseColor(text), want) << text;
  const std::pair<const char*, bool> names[] = {{"cast", true},
                                                {"../x", false},
                                                {"a/b", false},
                                                {"a\\b", false},
                                                {"", false},
                                                {"a\nb", false},
                                                {"logo_img_white_it", true}};
  for (const auto& [name, want] : names)
    EXPECT_EQ(DKWConfigCenter::IsPlainName(name), want) << name;
}

TEST_F(ConfigCenterTest, EntriesRestyleTheirElements) {
  Image("B_normal@2x.png", {40, 20}, Qt::red);
  Image("B_pressed@2x.png", {40, 20}, Qt::green);
  Image("logo@2x.png", {91, 20}, Qt::white);
  Image("logo_img_white_it@2x.png", {10, 10}, Qt::white);
  Image("x@2x.png", {10, 10}, Qt::white, QString::fromStdString(dir_.path()) + "/");
  Parse(R"({"id":"cast_button","type":"button","src":"B"},
           {"id":"main_background","type":"image","src":"0x0000ff"},
           {"id":"welcome_text","type":"text","text":"欢迎","text_color":""},
           {"id":"pin_edit","type":"text","text":"42","is_show":false,"text_color":"00ff00"},
           {"id":"cast_text","type":"text","text":"not used","text_color":"0xff0000","is_show":true},
           {"id":"logo_img","type":"image","src":"logo"},
           {"id":"brush_frame","type":"image","src":"../x"},
           {"id":"help_text","type":"view","is_show":false},
           {"id":"error_text","type":"editor","text_color":"ff0000"},
           {"id":"version_text","type":"image","src":"logo_img_white_it"})");
  QWidget screen;
  screen.resize(360, 500);
  auto* button = new VKMulStatusHoverButton(&screen);
  button->setDrawText("投屏", Qt::white, QFont(), {10, 2});
  center_.setUIElement(button, "cast_button");
  EXPECT_EQ(button->normalImage().toImage().pixelColor(0, 0), QColor(Qt::red));
  EXPECT_EQ(button->alternateImage().toImage().pixelColor(0, 0), QColor(Qt::green));
  center_.setUIElement(button, "cast_text");
  EXPECT_EQ(button->getDrawText(), "投屏");
  EXPECT_EQ(button->drawTextColor(), QColor(255, 0, 0));

  auto* bg = new QLabel(&screen);
  bg->setPixmap(QPixmap(5, 5));
  center_.setUIElement(bg, "main_background");
  EXPECT_TRUE(bg->pixmap().isNull());
  EXPECT_EQ(bg->palette().color(QPalette::Window), QColor(0, 0, 255));

  auto* title = new QLabel("old", &screen);
  const QColor before = title->palette().color(QPalette::WindowText);
  center_.setUIElement(title, "welcome_text");
  EXPECT_EQ(title->text(), "欢迎");
  EXPECT_EQ(title->palette().color(QPalette::WindowText), before);

  auto* pin = new PinValueTextField(&screen);
  pin->show();
  center_.setUIElement(pin, "pin_edit");
  EXPECT_EQ(pin->text(), "42");
  EXPECT_TRUE(pin->isHidden());
  EXPECT_EQ(pin->pinTextFieldColor(), QColor(0, 255, 0));

  center_.setUIElement(pin, "error_text");  // "editor" recolours digits and caret
  EXPECT_EQ(pin->pinTextFieldColor(), QColor(255, 0, 0));
  EXPECT_EQ(pin->cell().pinValueTextFieldCellColor(), QColor(255, 0, 0));

  auto* logo = new QLabel(&screen);
  center_.setUIElement(logo, "logo_img");
  EXPECT_EQ(logo->geometry(), QRect(135, 500 - 10 - 20, 91, 20));  // x 134.5, rounded
  auto* white = new QLabel(&screen);
  center_.setUIElement(white, "version_text");
  EXPECT_EQ(white->geometry(), QRect(89, 500 - 12 - 15, 186, 15));

  auto* frame = new QLabel(&screen);
  center_.setUIElement(frame, "brush_frame");  // a name with ".." is never read
  EXPECT_TRUE(frame->pixmap().isNull());

  auto* help = new QLabel("help", &screen);
  help->show();
  center_.setUIElement(help, "help_text");  // a "view" changes nothing
  EXPECT_FALSE(help->isHidden());
  center_.setUIElement(help, "report_text");  // no entry
  EXPECT_EQ(help->text(), "help");
}

}  // namespace
}  // namespace lumora::app
