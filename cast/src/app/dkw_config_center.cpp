#include "app/dkw_config_center.h"

#include <QColor>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <cstdio>

#include "app/app_log.h"
#include "app/dkw_window.h"
#include "app/hover_button.h"
#include "app/pin_value_text_field.h"

namespace lumora::app {

namespace {

constexpr const char* kConfigSource =
    "src/app/mac/Lumora/Lumora/Modal/ConfigCenter/DKWConfigCenter";

QColor ColorOf(const QString& text, double alpha) {
  const unsigned v = DKWConfigCenter::ParseColor(text);
  QColor c((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
  c.setAlphaF(static_cast<float>(std::min(alpha, 1.0)));
  return c;
}

// A member with a boolean reading: a boolean, a number, or a text such as "true" or "1".
std::optional<bool> BoolOf(const QJsonObject& entry, const char* key) {
  const QJsonValue v = entry.value(QLatin1String(key));
  if (v.isBool())
    return v.toBool();
  if (v.isDouble())
    return v.toDouble() != 0;
  if (v.isString()) {
    const QString s = v.toString().trimmed();
    if (s.isEmpty())
      return false;
    const QChar c = s.front().toLower();
    return c == QLatin1Char('y') || c == QLatin1Char('t') ||
           (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
  }
  return std::nullopt;
}

std::optional<QString> StringOf(const QJsonObject& entry, const char* key) {
  const QJsonValue v = entry.value(QLatin1String(key));
  if (!v.isString())
    return std::nullopt;
  return v.toString();
}

void ApplyShow(QWidget* element, const QJsonObject& entry) {
  if (auto show = BoolOf(entry, "is_show"))
    element->setVisible(*show);
}

void SetTextColor(QWidget* w, const QColor& c) {
  if (auto* pin = qobject_cast<PinValueTextField*>(w)) {
    pin->setPinTextFieldColor(c);
    return;
  }
  QPalette p = w->palette();
  p.setColor(qobject_cast<QLabel*>(w) ? QPalette::WindowText : QPalette::Text, c);
  w->setPalette(p);
}

QColor TextColor(QWidget* w) {
  if (auto* pin = qobject_cast<PinValueTextField*>(w))
    return pin->pinTextFieldColor();
  return w->palette().color(qobject_cast<QLabel*>(w) ? QPalette::WindowText : QPalette::Text);
}

}  // namespace

DKWConfigCenter& DKWConfigCenter::sharedInstance() {
  static DKWConfigCenter* instance = new DKWConfigCenter();
  return *instance;
}

const QStringList& DKWConfigCenter::KnownIds() {
  static const QStringList ids = {"main_background", "welcome_text", "close_button", "pin_edit",
                                  "brush_frame",     "error_text",   "cast_button",  "cast_text",
                                  "logo_img",        "version_text", "help_text",    "report_text"};
  return ids;
}

unsigned DKWConfigCenter::ParseColor(const QString& text) {
  const QByteArray b = text.trimmed().toLatin1();
  return static_cast<unsigned>(std::strtoul(b.constData(), nullptr, 16));
}

bool DKWConfigCenter::IsPlainName(const QString& src) {
  if (src.isEmpty() || src.contains(QLatin1String("..")))
    return false;
  for (QChar c : src) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
      return false;
  }
  return true;
}

void DKWConfigCenter::parseUIConfigJson(const std::optional<QString>& json) {
  if (!json)
    return;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json->toUtf8(), &error);
  if (error.error != QJsonParseError::NoError)
    std::fprintf(stderr, "json解析失败：%s\n", error.errorString().toUtf8().constData());
  cast_ids_ = KnownIds();
  config_.clear();
  const QJsonValue list =
      doc.isObject() ? doc.object().value(QLatin1String("template_config")) : QJsonValue();
  templates_ = list.isArray() ? list.toArray() : QJsonArray();
  for (const QJsonValue& v : templates_) {
    const QJsonObject entry = v.toObject();
    const QJsonValue id = entry.value(QLatin1String("id"));
    // An entry without an id ends the list.
    if (!v.isObject() || !id.isString())
      break;
    if (cast_ids_.contains(id.toString()))
      config_.insert(id.toString(), entry);
  }
}

void DKWConfigCenter::setUIElement(QWidget* element, const QString& id) {
  if (!element)
    return;
  auto it = config_.constFind(id);
  if (it == config_.constEnd())
    return;
  const QJsonObject& entry = *it;
  const QString type = StringOf(entry, "type").value_or(QString());
  const std::optional<QString> color = StringOf(entry, "text_color");
  const bool has_color = color && !color->isEmpty();
  if (type == QLatin1String("text")) {
    if (auto* button = qobject_cast<VKMulStatusHoverButton*>(element)) {
      if (has_color)
        button->resetDrawText(button->getDrawText(), ColorOf(*color, 1.0));
      ApplyShow(element, entry);
      return;
    }
    auto* label = qobject_cast<QLabel*>(element);
    auto* edit = qobject_cast<QLineEdit*>(element);
    if (!label && !edit)
      return;
    if (auto text = StringOf(entry, "text")) {
      if (label)
        label->setText(*text);
      else
        edit->setText(*text);
    }
    ApplyShow(element, entry);
    if (has_color)
      SetTextColor(element, ColorOf(*color, TextColor(element).alphaF()));
    return;
  }
  if (type == QLatin1String("editor")) {
    ApplyShow(element, entry);
    if (auto* pin = qobject_cast<PinValueTextField*>(element); pin && has_color) {
      pin->setPinTextFieldColor(ColorOf(*color, 1.0));
      pin->cell().setPinValueTextFieldCellColor(ColorOf(*color, 1.0));
    }
    return;
  }
  const QString src = StringOf(entry, "src").value_or(QString());
  auto load = [&](const QString& file, QPixmap* out) {
    // Only a plain name is read, and only from the Custom folder.
    return IsPlainName(src) && out->load(custom_folder_ + file);
  };
  if (type == QLatin1String("button")) {
    ApplyShow(element, entry);
    auto* button = qobject_cast<VKMulStatusHoverButton*>(element);
    if (!button)
      return;
    QPixmap normal, pressed;
    if (!load(src + QStringLiteral("_normal@2x.png"), &normal)) {
      APP_LOG(3, kConfigSource) << "UIConfigCenter setUIElement: button bundle does not contain "
                                << src.toStdString();
      return;
    }
    button->setNormalImage(normal);
    if (load(src + QStringLiteral("_pressed@2x.png"), &pressed))
      button->setAlternateImage(pressed);
    else
      APP_LOG(3, kConfigSource) << "UIConfigCenter setUIElement: button bundle does not contain "
                                << src.toStdString();
    return;
  }
  if (type == QLatin1String("image")) {
    ApplyShow(element, entry);
    auto* view = qobject_cast<QLabel*>(element);
    if (!view)
      return;
    if (src.startsWith(QLatin1String("0x"))) {
      view->setPixmap(QPixmap());
      view->setAutoFillBackground(true);
      QPalette p = view->palette();
      p.setColor(QPalette::Window, ColorOf(src, 1.0));
      view->setPalette(p);
      return;
    }
    QPixmap image;
    if (!load(src + QStringLiteral("@2x.png"), &image)) {
      APP_LOG(3, kConfigSource) << "UIConfigCenter setUIElement: image bundle does not contain "
                                << src.toStdString();
      return;
    }
    view->setPixmap(image);
    const int parent_h = view->parentWidget() ? view->parentWidget()->height() : 0;
    if (id == QLatin1String("logo_img"))
      SetFlippedFrame(view, QRectF((360.0 - image.width()) / 2, 10, image.width(), image.height()),
                      parent_h);
    if (src == QLatin1String("logo_img_white_it"))
      SetFlippedFrame(view, QRectF(89, 12, 186, 15), parent_h);
  }
  // "view", "window" and other types change nothing.
}

}  // namespace lumora::app
