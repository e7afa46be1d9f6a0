#include "VantleKlipsetPlugin.h"

#include "platform/channel/channel.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QStringList>
#include <QSysInfo>
#include <QUrl>

#include <memory>
#include <optional>

using platform::channel::MethodCall;
using platform::channel::MethodChannel;
using platform::channel::MethodResult;
using platform::channel::Registrar;

namespace {

const QString kPng = QStringLiteral("image/png");

bool isText(const QVariant& v) {
  return v.metaType().id() == QMetaType::QString;
}

// The first local file of the offer's URI list, if any.
std::optional<QString> firstLocalFile(const QMimeData& mime) {
  if (!mime.hasUrls())
    return std::nullopt;
  for (const QUrl& url : mime.urls())
    if (url.isLocalFile())
      return url.toLocalFile();
  return std::nullopt;
}

// The image formats of the offer, PNG first when it is there.
QStringList imageFormats(const QMimeData& mime) {
  QStringList out;
  for (const QString& f : mime.formats())
    if (f.startsWith(QLatin1String("image/")))
      out << f;
  if (out.removeAll(kPng))
    out.prepend(kPng);
  return out;
}

QByteArray encodePng(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG"))
    return {};
  return png;
}

}  // namespace

void VantleKlipsetPlugin::registerWith(Registrar& registrar) {
  auto plugin = std::make_shared<VantleKlipsetPlugin>();
  registrar.keep(plugin);
  std::weak_ptr<VantleKlipsetPlugin> weak = plugin;
  MethodChannel channel(registrar.messenger(), QStringLiteral("klipset"));
  channel.setMethodCallHandler([weak](const MethodCall& call, MethodResult result) {
    if (auto p = weak.lock())
      p->handle(call, std::move(result));
  });
}

void VantleKlipsetPlugin::handle(const MethodCall& call, MethodResult result) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (call.method == QLatin1String("getPlatformVersion")) {
    result.success(platformVersion());
  } else if (call.method == QLatin1String("Klipset.hasData")) {
    result.success(clipboard && hasData(*clipboard));
  } else if (call.method == QLatin1String("Klipset.getData")) {
    result.success(clipboard ? getData(*clipboard) : QVariantList());
  } else if (call.method == QLatin1String("Klipset.setData")) {
    // Never answered: App does not wait for this one.
    if (clipboard)
      setData(*clipboard, call.arguments);
  } else {
    result.notImplemented();
  }
}

QString VantleKlipsetPlugin::platformVersion() {
  return QStringLiteral("Linux ") + QSysInfo::prettyProductName();
}

bool VantleKlipsetPlugin::hasData(const QClipboard& clipboard) {
  const QMimeData* mime = clipboard.mimeData();
  if (!mime)
    return false;
  return firstLocalFile(*mime).has_value() || !imageFormats(*mime).isEmpty() || mime->hasImage();
}

QVariantList VantleKlipsetPlugin::getData(const QClipboard& clipboard) {
  const QMimeData* mime = clipboard.mimeData();
  if (!mime)
    return {};
  if (auto path = firstLocalFile(*mime))
    return {QVariantMap{{"type", QStringLiteral("filePath")}, {"value", *path}}};

  const QStringList images = imageFormats(*mime);
  if (!images.isEmpty()) {
    QVariantMap entry{{"type", QStringLiteral("image")}};
    const QByteArray data = mime->data(images.front());
    if (images.front() == kPng) {
      // Passed on as it is, not decoded and encoded again.
      if (!data.isEmpty())
        entry["value"] = QString::fromLatin1(data.toBase64());
    } else {
      const QImage image = QImage::fromData(data);
      if (!image.isNull())
        entry["value"] = QString::fromLatin1(encodePng(image).toBase64());
    }
    return {entry};
  }
  if (mime->hasImage()) {
    // Our own offer, held as an image rather than as encoded bytes.
    QVariantMap entry{{"type", QStringLiteral("image")}};
    const QImage image = qvariant_cast<QImage>(mime->imageData());
    if (!image.isNull())
      entry["value"] = QString::fromLatin1(encodePng(image).toBase64());
    return {entry};
  }

  if (mime->hasText())
    return {QVariantMap{{"type", QStringLiteral("text")}, {"value", mime->text()}}};
  return {};
}

void VantleKlipsetPlugin::setData(QClipboard& clipboard, const QVariant& entries) {
  QStringList texts;
  QImage image;
  const QVariantList list =
      entries.metaType().id() == QMetaType::QVariantList ? entries.toList() : QVariantList();
  for (const QVariant& element : list) {
    if (element.metaType().id() != QMetaType::QVariantMap)
      continue;  // not an entry
    const QVariantMap entry = element.toMap();
    const QVariant typeValue = entry.value(QStringLiteral("type"), QString());
    const QVariant valueValue = entry.value(QStringLiteral("value"), QString());
    if (!isText(typeValue) || !isText(valueValue))
      continue;  // malformed entry
    const QString type = typeValue.toString();
    const QString value = valueValue.toString();
    // An empty type or value ends the list; what came before is kept.
    if (type.isEmpty() || value.isEmpty())
      break;
    if (type == QLatin1String("text")) {
      texts << value;
    } else if (type == QLatin1String("image") && image.isNull()) {
      const auto decoded =
          QByteArray::fromBase64Encoding(value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
      if (!decoded)
        continue;
      image = QImage::fromData(*decoded);  // an unreadable image is skipped
    }
  }
  if (texts.isEmpty() && image.isNull()) {
    clipboard.clear();
    return;
  }
  // The whole offer at once: no reader ever sees half of it. The text entries are the pieces
  // of one text (words, links, mentions, emoticons), so they join as they stand.
  auto* mime = new QMimeData;
  if (!texts.isEmpty())
    mime->setText(texts.join(QString()));
  if (!image.isNull())
    mime->setImageData(image);
  clipboard.setMimeData(mime);
}

ZORVI_PLUGIN_EXPORT void zorvi_plugin_register(platform::channel::Registrar* registrar) {
  if (registrar)
    VantleKlipsetPlugin::registerWith(*registrar);
}
