// A company's restyling of the PIN screens: the JSON UI configuration delivered with the
// configuration load keeps one entry per known element id, and each screen asks for the entry
// of each of its elements to be applied (texts, colours, images, background colours,
// visibility). Images come only from the bundle's Custom folder, by plain names.
#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace lumora::app {

class DKWConfigCenter {
 public:
  static DKWConfigCenter& sharedInstance();

  // The known ids, in order.
  static const QStringList& KnownIds();
  // Hexadecimal RGB ("0x" allowed), read up to the first non-hex character; none gives 0.
  static unsigned ParseColor(const QString& text);
  // True for a name that may become a file name: not empty, no separators, no "..", no
  // control characters.
  static bool IsPlainName(const QString& src);

  // Replaces the configuration; no text changes nothing.
  void parseUIConfigJson(const std::optional<QString>& json);
  // Applies the entry of `id` to `element`.
  void setUIElement(QWidget* element, const QString& id);

  // Where the company's images are (the bundle's Custom folder).
  QString customFolder() const { return custom_folder_; }
  void setCustomFolder(const QString& folder) { custom_folder_ = folder; }

  const QStringList& castUIElementArray() const { return cast_ids_; }
  const QJsonArray& templateUIElementConfigArray() const { return templates_; }
  const QHash<QString, QJsonObject>& castConfigDictionary() const { return config_; }

 private:
  QStringList cast_ids_;
  QJsonArray templates_;
  QHash<QString, QJsonObject> config_;
  QString custom_folder_ = QStringLiteral(":/LumoraBundleMac/Contents/Resources/Custom/");
};

}  // namespace lumora::app
